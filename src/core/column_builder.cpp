/*
 * These helpers support single-field column building. They group documents by length, turn one
 * value per length into a fill plus a sparse row, check that dl and freq cover doc_n documents,
 * and count each term's postings.
 */
#include "core/column_builder.h"

namespace rankvale {

LengthClasses::LengthClasses(const std::vector<uint64_t>& dl, uint64_t docs) {
  for (uint64_t doc = 0; doc < docs; ++doc) {
    auto [it, added] = index_.emplace(dl[doc], lengths_.size());
    if (added) {
      lengths_.push_back(dl[doc]);
      counts_.push_back(0);
    }
    ++counts_[it->second];
  }
}

AbsentRow make_absent_row(const LengthClasses& classes, const std::vector<double>& class_values,
                          const std::vector<uint64_t>& dl, uint64_t docs) {
  AbsentRow result;
  // The fill is the value most documents hold; ties go to the first length seen.
  std::unordered_map<uint64_t, uint64_t> weight;
  uint64_t best = 0;
  for (size_t i = 0; i < class_values.size(); ++i) {
    const uint64_t w = weight[bits_of(class_values[i])] += classes.counts()[i];
    // Weights add up per distinct value, so lengths with equal values pool their counts. The
    // strict > keeps the earlier value on a tie: counts 2 and 2 with different values make the
    // first one the fill.
    if (w > best) best = w, result.fill = class_values[i];
  }
  // With at most one distinct value, every document holds the fill, so no row is made.
  if (weight.size() <= 1) return result;
  auto row = std::make_shared<SparseRow>();
  for (uint64_t doc = 0; doc < docs; ++doc) {
    const double v = class_values[classes.index_of(dl[doc])];
    if (!same_bits(v, result.fill)) {
      row->docs.push_back(static_cast<uint32_t>(doc));
      row->values.push_back(v);
    }
  }
  result.row = std::move(row);
  return result;
}

void require_statistics(const std::vector<uint64_t>& dl, const DocTerms& freq, uint64_t docs) {
  if (dl.size() < docs) {
    throw std::out_of_range("dl holds " + std::to_string(dl.size()) + " lengths but doc_n is " +
                            std::to_string(docs) + ".");
  }
  if (freq.docs() < docs) {
    throw std::out_of_range("freq holds " + std::to_string(freq.docs()) +
                            " documents but doc_n is " + std::to_string(docs) + ".");
  }
}

std::vector<uint64_t> postings_per_term(const DocTerms& freq, uint64_t docs, size_t vocab_size) {
  std::vector<uint64_t> counts(vocab_size, 0);
  // In the CSR layout, the end of document docs - 1 bounds all postings of the first docs
  // documents. The docs = 0 case is handled separately to avoid an unsigned underflow.
  const uint64_t end = docs == 0 ? 0 : freq.end(docs - 1);
  for (uint64_t p = 0; p < end; ++p) ++counts[freq.term(p)];
  return counts;
}

}  // namespace rankvale
