/*
 * These functions rewrite a ScoreColumn's exceptions in place. absorb_row folds the shared row
 * into the column's own entries, and keep_tail copies an older column's values back for documents
 * from a given point on. Both finish with refresh_upper.
 */
#include "core/column_arithmetic.h"

namespace rankvale {

void absorb_row(ScoreColumn& column) {
  if (!column.row) return;
  std::vector<uint32_t> docs;
  std::vector<double> values;
  docs.reserve(column.docs.size() + column.row->size());
  values.reserve(docs.capacity());
  column.for_each_exception(column.length, [&](uint32_t doc, double v) {
    docs.push_back(doc);
    values.push_back(v);
  });
  column.docs = std::move(docs);
  column.values = std::move(values);
  column.row.reset();
  column.refresh_upper();
}

void keep_tail(ScoreColumn& column, const ScoreColumn& old, uint64_t from) {
  const bool fill_differs = !same_bits(old.fill, column.fill);
  uint64_t next = from;
  auto gap_to = [&](uint64_t end) {
    if (fill_differs) {
      for (; next < end; ++next) {
        column.docs.push_back(static_cast<uint32_t>(next));
        column.values.push_back(old.fill);
      }
    }
    next = end;
  };
  // Example: with from = 2, old length 5, old fill 0, new fill 1 and one old exception doc 3 = 7,
  // the column gains own entries 2 = 0, 3 = 7 and 4 = 0.
  old.for_each_exception(old.length, [&](uint32_t doc, double v) {
    if (doc < from) return;
    gap_to(doc);
    if (!same_bits(v, column.fill)) {
      column.docs.push_back(doc);
      column.values.push_back(v);
    }
    next = uint64_t{doc} + 1;
  });
  gap_to(old.length);
  column.refresh_upper();
}

}  // namespace rankvale
