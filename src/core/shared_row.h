// Score lists that arrive dense (from a model file) made sparse. Lists of one length mostly
// agree at the documents where their terms are absent, and not always on one value: TF-IDF
// gives NaN for every term at every empty document, and so do the BM25 models with b = 1 or
// other degenerate parameters, where the f = 0 entry depends on the document's length.
// Taken one by one, each list would keep an exception at every such document, for every
// term. So the value that most lists hold at each document becomes one row shared by those
// columns, and a column keeps only the documents where it differs from that row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/score_column.h"

namespace rankvale {

class SharedRow {
 public:
  // Lists of `length` values may vote; lists of other lengths are taken on their own.
  explicit SharedRow(uint64_t length) : length_(length) {}

  uint64_t length() const { return length_; }
  // One list of length() values votes, per document, for the value it holds there.
  void vote(const double* values);
  // Settles the row from the votes cast so far.
  void finish();

  // The column of a dense list: against the shared row, against the row's fill alone, or
  // on its own (ScoreColumn::from_dense), whichever stores fewest values.
  ScoreColumn column(const double* values, uint64_t length) const;

 private:
  uint64_t length_;
  std::vector<double> expected_;  // per document: the majority candidate
  std::vector<uint32_t> votes_;
  double fill_ = 0.0;
  std::shared_ptr<const SparseRow> row_;
};

}  // namespace rankvale
