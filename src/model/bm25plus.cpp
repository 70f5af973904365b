/*
 * Builds BM25+ weights: set_model stores k, b and delta and rebuilds the statistics and idf, then
 * set_tf fills tf; file_layout adds delta to the BM25 keys.
 */
#include "model/bm25plus.h"

#include "model/single_field.h"

namespace rankvale {

void BM25Plus::set_tf(double k, double b, double delta) {
  const double avg = avgdl;
  fill_single_field_tf(*this, [=](double f, uint64_t dl) {
    const double length = (static_cast<double>(dl) * b) / avg + (1.0 - b);
    // delta is added after the saturation, so f = 0 gives exactly delta wherever L * k is finite
    // and nonzero. Example with k = 1.2, b = 0.75, delta = 1 and dl = avgdl: f = 2 gives 1.375 + 1
    // = 2.375.
    return (f * (k + 1.0)) / (length * k + f) + delta;
  });
}

void BM25Plus::set_model(const TokenBatch& corpus, double k, double b, double delta) {
  this->k = k;
  this->b = b;
  this->delta = delta;
  clear_build();
  init(corpus);
  set_idf();
  set_tf(k, b, delta);
}

FileLayout BM25Plus::file_layout() {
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
