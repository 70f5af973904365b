/*
 * Builds BM15 weights, which ignore document length: set_model resets the build, counts the
 * corpus, sets idf and then tf, and file_layout names the saved keys.
 */
#include "model/bm15.h"

#include "model/single_field.h"

namespace rankvale {

void BM15::set_tf(double k) {
  // The length argument is ignored. Example with k = 1.2: f = 2 gives 4.4 / 3.2 = 1.375 in every
  // document, and f = 0 gives 0.
  fill_single_field_tf(*this, [=](double f, uint64_t) { return (f * (1.0 + k)) / (f + k); });
}

void BM15::set_model(const TokenBatch& corpus, double k) {
  this->k = k;
  clear_build();
  init(corpus);
  set_idf();
  set_tf(k);
}

FileLayout BM15::file_layout() {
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
