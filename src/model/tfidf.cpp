/*
 * Builds a TF-IDF model: set_model clears the previous build, gathers counts with init, then fills
 * idf from df and doc_n and each term's tf column from freq and dl.
 */
#include "model/tfidf.h"

#include <cmath>

#include "model/single_field.h"

namespace rankvale {

void TFIDF::set_tf() {
  fill_single_field_tf(*this, [](double f, uint64_t dl) { return f / static_cast<double>(dl); });
}

void TFIDF::set_idf() {
  const double log_n = std::log(static_cast<double>(*doc_n));
  // With N = 10 and df = 4, idf = ln 10 - ln 5 ≈ 0.693; a term in every document gets ln(N / (N +
  // 1)), just below zero.
  df.for_each([&](TermId id, double count) { idf.set(id, log_n - std::log(1.0 + count)); });
}

void TFIDF::set_model(const TokenBatch& corpus) {
  clear_build();
  init(corpus);
  set_idf();
  set_tf();
}

// avgdl is not in the file: TF-IDF never reads it.
FileLayout TFIDF::file_layout() {
  return same_order_layout({{"dl", &dl},
                            {"doc_n", doc_n.get()},
                            {"freq", &freq},
                            {"df", &df},
                            {"tf", &tf},
                            {"idf", &idf}},
                           /*replaces_every_term_table=*/true);
}

}  // namespace rankvale
