// Every term a model has seen, interned once: term bytes -> dense id in first-seen order.
// All term-keyed tables are indexed by these ids, so their key order is first-seen order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rankvale {

using TermId = uint32_t;
inline constexpr TermId kNoTerm = UINT32_MAX;

class Vocabulary {
 public:
  Vocabulary();

  // The id of `term`, adding it when new.
  TermId intern(std::string_view term);
  // The id of `term`, or kNoTerm.
  TermId find(std::string_view term) const;

  std::string_view term(TermId id) const {
    const uint64_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(arena_.data() + begin, ends_[id] - begin);
  }
  size_t size() const { return ends_.size(); }
  void clear();

 private:
  void grow();
  size_t slot_of(std::string_view term, uint64_t hash) const;

  std::string arena_;
  std::vector<uint64_t> ends_;
  std::vector<uint64_t> hashes_;
  std::vector<TermId> slots_;  // open addressing; kNoTerm marks an empty slot
  uint64_t mask_ = 0;
};

uint64_t hash_bytes(std::string_view bytes);

}  // namespace rankvale
