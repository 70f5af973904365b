/*
 * Builds and rescores BM11 weights: set_model runs clear_build, init, set_idf and set_tf in that
 * order, and file_layout names the keys a model file holds.
 */
#include "model/bm11.h"

#include "model/single_field.h"

namespace rankvale {

void BM11::set_tf(double k) {
  const double avg = avgdl;
  fill_single_field_tf(*this, [=](double f, uint64_t dl) {
    // Example with k = 1.2 and f = 2: dl = avgdl gives 4.4 / 3.2 = 1.375, and dl = 2 * avgdl gives
    // 4.4 / 4.4 = 1.0.
    return (f * (k + 1.0)) / ((static_cast<double>(dl) / avg) * k + f);
  });
}

void BM11::set_model(const TokenBatch& corpus, double k) {
  this->k = k;
  clear_build();
  init(corpus);
  set_idf();
  set_tf(k);
}

FileLayout BM11::file_layout() {
  return same_order_layout({{"k", &k},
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
