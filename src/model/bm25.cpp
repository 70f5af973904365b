/*
 * Builds Okapi BM25 weights: set_model stores k and b and rebuilds the statistics and idf, then
 * set_tf fills tf using the avgdl that init has just computed.
 */
#include "model/bm25.h"

#include "model/single_field.h"

namespace rankvale {

void BM25::set_tf(double k, double b) {
  const double k1 = k + 1;
  const double b1 = 1 - b;
  const double avg = avgdl;
  fill_single_field_tf(*this, [=](double f, uint64_t dl) {
    // b = 1 gives the BM11 weight and b = 0 the BM15 one. Example with k = 1.2, b = 0.75, f = 2
    // and dl = 2 * avgdl: (1.5 + 0.25) * 1.2 + 2 = 4.1, so the weight is 4.4 / 4.1 ≈ 1.073.
    return (f * k1) / (((static_cast<double>(dl) * b) / avg + b1) * k + f);
  });
}

void BM25::set_model(const TokenBatch& corpus, double k, double b) {
  this->k = k;
  this->b = b;
  clear_build();
  init(corpus);
  set_idf();
  set_tf(k, b);
}

FileLayout BM25::file_layout() {
  return same_order_layout({{"k", &k},
                            {"b", &b},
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
