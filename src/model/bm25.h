// Okapi BM25 (Robertson et al., TREC-3, 1994):
//   tf(t, d) = f * (k + 1) / (((dl * b) / avgdl + (1 - b)) * k + f)
//   idf(t)   = ln(N + 1) - ln(df + 0.5)
#pragma once

#include "model/base.h"

namespace rankvale {

class BM25 : public Base {
 public:
  void set_tf(double k, double b) override;
  void set_model(const TokenBatch& corpus, double k, double b) override;
  FileLayout file_layout() override;

  double k = 0.0;
  double b = 0.0;
};

}  // namespace rankvale
