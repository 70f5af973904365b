/*
 * Builds BM25L weights: set_model stores k, b and delta and rebuilds the statistics and idf, then
 * set_tf fills tf from the counts and avgdl.
 */
#include "model/bm25l.h"

#include "model/single_field.h"

namespace rankvale {

void BM25L::set_tf(double k, double b, double delta) {
  const double avg = avgdl;
  fill_single_field_tf(*this, [=](double f, uint64_t dl) {
    const double c = f / ((static_cast<double>(dl) * b) / avg + (1.0 - b));
    // Example with k = 1.2, delta = 0.5 and dl = avgdl (L = 1): f = 0 still scores 1.1 / 1.7 ≈
    // 0.647, and f = 2 gives 5.5 / 3.7 ≈ 1.486.
    return ((c + delta) * (k + 1.0)) / ((c + delta) + k);
  });
}

void BM25L::set_model(const TokenBatch& corpus, double k, double b, double delta) {
  this->k = k;
  this->b = b;
  this->delta = delta;
  clear_build();
  init(corpus);
  set_idf();
  set_tf(k, b, delta);
}

FileLayout BM25L::file_layout() {
  return same_order_layout({{"k", &k},
                            {"b", &b},
                            {"delta", &delta},
                            {"dl", &dl},
                            {"avgdl", &avgdl},
                            {"doc_n", doc_n.get()},
                            {"freq", &freq},
                            {"df", &df},
                            {"tf", &tf},
                            {"idf", &idf}},
                           /*replaces_every_term_table=*/true);
}

}  // namespace rankvale
