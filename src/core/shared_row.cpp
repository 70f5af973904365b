#include "core/shared_row.h"

#include <utility>

namespace rankvale {

void SharedRow::vote(const double* values) {
  if (expected_.empty() && length_ > 0) {
    expected_.assign(values, values + length_);
    votes_.assign(length_, 1);
    return;
  }
  // Boyer-Moore majority per document: bits decide, so NaN payloads and -0.0 stay apart.
  for (uint64_t d = 0; d < length_; ++d) {
    if (votes_[d] == 0) {
      expected_[d] = values[d];
      votes_[d] = 1;
    } else if (same_bits(values[d], expected_[d])) {
      ++votes_[d];
    } else {
      --votes_[d];
    }
  }
}

void SharedRow::finish() {
  votes_.clear();
  votes_.shrink_to_fit();
  if (expected_.empty()) return;
  // The candidates themselves, made sparse: their most common value is the fill and the
  // documents that differ are the row.
  ScoreColumn candidates = ScoreColumn::from_dense(expected_.data(), length_);
  fill_ = candidates.fill;
  if (candidates.docs.empty()) {
    expected_.clear();
    expected_.shrink_to_fit();
    return;
  }
  auto row = std::make_shared<SparseRow>();
  row->docs = std::move(candidates.docs);
  row->values = std::move(candidates.values);
  row_ = std::move(row);
}

ScoreColumn SharedRow::column(const double* values, uint64_t length) const {
  if (!row_ || length != length_) return ScoreColumn::from_dense(values, length);
  uint64_t off_fill = 0;
  uint64_t off_row = 0;
  for (uint64_t d = 0; d < length; ++d) {
    off_fill += !same_bits(values[d], fill_);
    off_row += !same_bits(values[d], expected_[d]);
  }
  const bool use_row = off_row < off_fill;
  const uint64_t stored = use_row ? off_row : off_fill;
  // A list unlike the others: its own most common value may serve better.
  if (stored * 2 > length) return ScoreColumn::from_dense(values, length);

  ScoreColumn column;
  column.length = length;
  column.fill = fill_;
  if (use_row) column.row = row_;
  column.docs.reserve(stored);
  column.values.reserve(stored);
  for (uint64_t d = 0; d < length; ++d) {
    const double base = use_row ? expected_[d] : fill_;
    if (!same_bits(values[d], base)) {
      column.docs.push_back(static_cast<uint32_t>(d));
      column.values.push_back(values[d]);
    }
  }
  return column;
}

}  // namespace rankvale
