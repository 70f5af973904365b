// BM25+, BM25 with a lower bound delta on every document's term weight (Lv and Zhai,
// CIKM 2011):
//   L = (dl * b) / avgdl + (1 - b)
//   tf(t, d) = (f * (k + 1)) / (L * k + f) + delta
//   idf(t)   = ln(N + 1) - ln(df + 0.5)
#pragma once

#include "model/base.h"

namespace rankvale {

class BM25Plus : public Base {
 public:
  void set_tf(double k, double b, double delta);
  void set_model(const TokenBatch& corpus, double k, double b, double delta);
  FileLayout file_layout() override;

  double k = 0.0;
  double b = 0.0;
  double delta = 0.0;
};

}  // namespace rankvale
