// Per-document (term id, count) runs in first-occurrence order (CSR): what `freq` holds,
// and from which every score pass derives its postings.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/vocabulary.h"

namespace rankvale {

class DocTerms {
 public:
  DocTerms() : offsets_{0} {}

  size_t docs() const { return offsets_.size() - 1; }
  size_t postings() const { return terms_.size(); }
  uint64_t begin(size_t doc) const { return offsets_[doc]; }
  uint64_t end(size_t doc) const { return offsets_[doc + 1]; }
  TermId term(uint64_t p) const { return terms_[p]; }
  uint64_t count(uint64_t p) const {
    const uint32_t c = counts_[p];
    return c != kWide ? c : wide_.at(p);
  }

  void add(TermId term, uint64_t count) {
    terms_.push_back(term);
    if (count >= kWide) {
      wide_[terms_.size() - 1] = count;
      counts_.push_back(kWide);
    } else {
      counts_.push_back(static_cast<uint32_t>(count));
    }
  }
  void set_count(uint64_t p, uint64_t count) {
    wide_.erase(p);
    if (count >= kWide) {
      wide_[p] = count;
      counts_[p] = kWide;
    } else {
      counts_[p] = static_cast<uint32_t>(count);
    }
  }
  // Counting within the current (last, unfinished) document.
  void increment(uint64_t p) {
    if (counts_[p] + 1u < kWide) {
      ++counts_[p];
    } else if (counts_[p] != kWide) {
      wide_[p] = uint64_t{counts_[p]} + 1;
      counts_[p] = kWide;
    } else {
      ++wide_[p];
    }
  }
  void end_doc() { offsets_.push_back(terms_.size()); }

  void reserve(size_t docs, size_t postings) {
    offsets_.reserve(docs + 1);
    terms_.reserve(postings);
    counts_.reserve(postings);
  }
  void shrink_to_fit() {
    offsets_.shrink_to_fit();
    terms_.shrink_to_fit();
    counts_.shrink_to_fit();
  }
  void clear() {
    offsets_.assign(1, 0);
    offsets_.shrink_to_fit();
    terms_.clear();
    terms_.shrink_to_fit();
    counts_.clear();
    counts_.shrink_to_fit();
    wide_.clear();
  }
  void swap(DocTerms& other) noexcept {
    offsets_.swap(other.offsets_);
    terms_.swap(other.terms_);
    counts_.swap(other.counts_);
    wide_.swap(other.wide_);
  }

 private:
  // Counts that do not fit 32 bits (only assigned or loaded tables hold them) live aside.
  static constexpr uint32_t kWide = UINT32_MAX;

  std::vector<uint64_t> offsets_;
  std::vector<TermId> terms_;
  std::vector<uint32_t> counts_;
  std::unordered_map<uint64_t, uint64_t> wide_;
};

}  // namespace rankvale
