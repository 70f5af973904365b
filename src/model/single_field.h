// The score pass shared by the single-field models: every entry is entry(f, dl) of the
// term's count f in the document and the document's length.
#pragma once

#include "core/column_builder.h"
#include "model/base.h"

namespace rankvale {

// Replaces the column of every term of `df` with entry(f, dl) per document. Raises
// std::out_of_range, before anything changes, when dl or freq are shorter than doc_n.
template <class Entry>
void fill_single_field_tf(Base& model, Entry&& entry) {
  const uint64_t n = *model.doc_n;
  require_statistics(model.dl, model.freq, n);
  const LengthClasses classes(model.dl, n);
  const AbsentRow absent =
      absent_row(classes, model.dl, n, [&](uint64_t length) { return entry(0.0, length); });
  const std::vector<uint64_t>& dl = model.dl;
  build_columns(
      model.freq, n, model.df, model.tf, model.vocab.size(),
      [&](TermId) -> const AbsentRow& { return absent; },
      [&](TermId, double f, uint64_t doc) { return entry(f, dl[doc]); });
}

}  // namespace rankvale
