#include "model/bm15.h"

#include "model/single_field.h"

namespace rankvale {

void BM15::set_tf(double k) {
  fill_single_field_tf(*this, [=](double f, uint64_t) { return (f * (1.0 + k)) / (f + k); });
}

void BM15::set_model(const TokenBatch& corpus, double k) {
  this->k = k;
  clear_build();
  init(corpus);
  set_idf();
  set_tf(k);
}

}  // namespace rankvale
