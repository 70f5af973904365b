// BM25L, BM25 with a shifted length-normalised frequency (Lv and Zhai, CIKM 2011):
//   L = (dl * b) / avgdl + (1 - b),  c = f / L
//   tf(t, d) = ((c + delta) * (k + 1)) / ((c + delta) + k)
//   idf(t)   = ln(N + 1) - ln(df + 0.5)
// Every document gets the shift, also where the term is absent.
#pragma once

#include "model/base.h"

namespace rankvale {

class BM25L : public Base {
 public:
  void set_tf(double k, double b, double delta);
  void set_model(const TokenBatch& corpus, double k, double b, double delta);
  FileLayout file_layout() override;

  double k = 0.0;
  double b = 0.0;
  double delta = 0.0;
};

}  // namespace rankvale
