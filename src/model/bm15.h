// BM15, BM25 without length normalisation (b = 0) (Robertson and Walker, SIGIR 1994):
//   tf(t, d) = f * (1 + k) / (f + k)
//   idf(t)   = ln(N + 1) - ln(df + 0.5)
#pragma once

#include "model/base.h"

namespace rankvale {

class BM15 : public Base {
 public:
  void set_tf(double k);
  void set_model(const TokenBatch& corpus, double k);
  FileLayout file_layout() override;

  double k = 0.0;
};

}  // namespace rankvale
