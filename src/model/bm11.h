// BM11, BM25 with full length normalisation (b = 1) (Robertson and Walker, SIGIR 1994):
//   tf(t, d) = f * (k + 1) / ((dl / avgdl) * k + f)
//   idf(t)   = ln(N + 1) - ln(df + 0.5)
#pragma once

#include "model/base.h"

namespace rankvale {

class BM11 : public Base {
 public:
  void set_tf(double k);
  void set_model(const TokenBatch& corpus, double k);
  FileLayout file_layout() override;

  double k = 0.0;
};

}  // namespace rankvale
