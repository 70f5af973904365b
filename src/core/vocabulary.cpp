/*
 * Interns terms with a linear-probing table. Term bytes go into one arena, and hashes_ caches each
 * hash, so probes compare hashes before bytes and grow reinserts without rehashing. The slot count
 * is a power of two and the table is kept under half full, so every probe reaches an empty slot.
 */
#include "core/vocabulary.h"

#include <cstring>
#include <stdexcept>

namespace rankvale {

namespace {

inline uint64_t mix(uint64_t a, uint64_t b) {
  // Takes the full 128-bit product and folds its two halves together by xor; __uint128_t is a GCC
  // and Clang extension.
  const __uint128_t r = static_cast<__uint128_t>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

inline uint64_t read8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr size_t kInitialSlots = 1024;

}  // namespace

// A small multiply-mix hash: tokens are short, so the tail handling dominates.
uint64_t hash_bytes(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  // The tail is zero-padded, so seeding with the length keeps a term apart from the same term
  // followed by zero bytes.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xA0761D6478BD642Full);
  while (n >= 8) {
    h = mix(h ^ read8(p), 0xE7037ED1A0B428DBull);
    p += 8;
    n -= 8;
  }
  uint64_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);
  return mix(h ^ tail, 0x8EBC6AF09C88C6E3ull) ^ h;
}

Vocabulary::Vocabulary() { clear(); }

void Vocabulary::clear() {
  arena_.clear();
  arena_.shrink_to_fit();
  ends_.clear();
  ends_.shrink_to_fit();
  hashes_.clear();
  hashes_.shrink_to_fit();
  slots_.assign(kInitialSlots, kNoTerm);
  mask_ = kInitialSlots - 1;
}

size_t Vocabulary::slot_of(std::string_view term, uint64_t hash) const {
  size_t slot = hash & mask_;
  while (true) {
    const TermId id = slots_[slot];
    // Returns either the slot holding term or the empty slot where it would be inserted.
    if (id == kNoTerm || (hashes_[id] == hash && this->term(id) == term)) return slot;
    slot = (slot + 1) & mask_;
  }
}

TermId Vocabulary::find(std::string_view term) const {
  return slots_[slot_of(term, hash_bytes(term))];
}

TermId Vocabulary::intern(std::string_view term) {
  const uint64_t hash = hash_bytes(term);
  size_t slot = slot_of(term, hash);
  if (slots_[slot] != kNoTerm) return slots_[slot];
  if (ends_.size() >= kNoTerm - 1) throw std::length_error("vocabulary exceeds 4294967294 terms");
  const TermId id = static_cast<TermId>(ends_.size());
  arena_.append(term.data(), term.size());
  ends_.push_back(arena_.size());
  hashes_.push_back(hash);
  slots_[slot] = id;
  // Growing after the insert keeps slots free: with 1024 slots, the table doubles when the 512th
  // term arrives.
  if ((ends_.size() + 1) * 2 > slots_.size()) grow();
  return id;
}

void Vocabulary::grow() {
  std::vector<TermId> slots(slots_.size() * 2, kNoTerm);
  const uint64_t mask = slots.size() - 1;
  for (TermId id = 0; id < ends_.size(); ++id) {
    size_t slot = hashes_[id] & mask;
    while (slots[slot] != kNoTerm) slot = (slot + 1) & mask;
    slots[slot] = id;
  }
  slots_.swap(slots);
  mask_ = mask;
}

}  // namespace rankvale
