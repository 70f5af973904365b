// Exact arithmetic on score columns whose first `n` documents change while documents from
// `n` on (a column assigned longer than the document count) keep their values. A column
// keeps its sparse form: the fill and every exception go through the same function, and a
// shared row is mapped once for all the columns that share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/score_column.h"

namespace rankvale {

// Moves the shared row into the column's own exceptions (own entries hide row entries).
void absorb_row(ScoreColumn& column);

// Adds own exceptions so that documents from `from` to old.length - 1 read what `old` holds
// there. `column` has old.length values, no exception and no row entry at or after `from`.
void keep_tail(ScoreColumn& column, const ScoreColumn& old, uint64_t from);

// Shared rows already mapped by one function, so columns that shared a row still do.
class RowMaps {
 public:
  // The row mapped by g, without the entries that equal `fill` (g of the old fill).
  template <class F>
  std::shared_ptr<const SparseRow> map(const std::shared_ptr<const SparseRow>& row,
                                       uint64_t old_fill_bits, double fill, F&& g) {
    const auto key = std::make_pair(row.get(), old_fill_bits);
    auto it = mapped_.find(key);
    if (it != mapped_.end()) return it->second.second;
    auto out = std::make_shared<SparseRow>();
    for (size_t i = 0; i < row->docs.size(); ++i) {
      const double v = g(row->values[i]);
      if (same_bits(v, fill)) continue;
      out->docs.push_back(row->docs[i]);
      out->values.push_back(v);
    }
    std::shared_ptr<const SparseRow> result;
    if (!out->docs.empty()) {
      out->docs.shrink_to_fit();
      out->values.shrink_to_fit();
      result = std::move(out);
    }
    // The source is kept alive so that its address cannot come back as another row's.
    mapped_.emplace(key, std::make_pair(row, result));
    return result;
  }

 private:
  std::map<std::pair<const SparseRow*, uint64_t>,
           std::pair<std::shared_ptr<const SparseRow>, std::shared_ptr<const SparseRow>>>
      mapped_;
};

// column[j] = g(column[j]) for every j < n (n <= column.length), the rest unchanged.
template <class F>
void map_prefix(ScoreColumn& column, uint64_t n, F&& g, RowMaps& rows) {
  struct RefreshUpper {
    ScoreColumn& column;
    ~RefreshUpper() { column.refresh_upper(); }
  } refresh{column};
  if (column.row && !column.row->docs.empty() && column.row->docs.back() >= n)
    absorb_row(column);
  const double old_fill = column.fill;
  column.fill = g(old_fill);
  const size_t prefix = static_cast<size_t>(
      std::lower_bound(column.docs.begin(), column.docs.end(), n) - column.docs.begin());
  size_t kept = prefix;
  if (column.row) {
    // Own entries hide row entries, so none is dropped.
    for (size_t i = 0; i < prefix; ++i) column.values[i] = g(column.values[i]);
    column.row = rows.map(column.row, bits_of(old_fill), column.fill, g);
  } else {
    kept = 0;
    for (size_t i = 0; i < prefix; ++i) {
      const double v = g(column.values[i]);
      if (same_bits(v, column.fill)) continue;
      column.docs[kept] = column.docs[i];
      column.values[kept++] = v;
    }
  }
  if (same_bits(old_fill, column.fill) || n >= column.length) {
    // Entries from n on keep their values.
    if (kept != prefix) {
      column.docs.erase(column.docs.begin() + kept, column.docs.begin() + prefix);
      column.values.erase(column.values.begin() + kept, column.values.begin() + prefix);
    }
    return;
  }
  // The fill changed: documents from n on that held the old fill keep it as exceptions.
  std::vector<uint32_t> docs(column.docs.begin(), column.docs.begin() + kept);
  std::vector<double> values(column.values.begin(), column.values.begin() + kept);
  docs.reserve(kept + (column.length - n));
  values.reserve(kept + (column.length - n));
  size_t i = prefix;
  for (uint64_t doc = n; doc < column.length; ++doc) {
    docs.push_back(static_cast<uint32_t>(doc));
    values.push_back(i < column.docs.size() && column.docs[i] == doc ? column.values[i++]
                                                                     : old_fill);
  }
  column.docs = std::move(docs);
  column.values = std::move(values);
}

}  // namespace rankvale
