// BM25T, BM25 with a saturation parameter k_t of its own per term (Lv and Zhai, CIKM 2012).
// k_t is where g(k) = k ln(k) / (k - 1) meets the target (1 + sum ln c) / df, found by a
// damped Newton iteration from the starting k, with c = f / ((dl / avgdl) * b + (1 - b))
// over the term's documents (c > 0 only). Then
//   tf(t, d) = (f * (1 + k_t)) / (((dl * b) / avgdl + (1 - b)) * k_t + f)
//   idf(t)   = ln(N + 1) - ln(df + 0.5)
#pragma once

#include <cstdint>
#include <string_view>

#include "model/base.h"

namespace rankvale {

// The iteration itself, for a term of document frequency `df`.
double optimal_k(double k, double sum_log_c, double eps, uint32_t max_iter, double df);

class BM25T : public Base {
 public:
  void set_tf(double k, double b, double eps, uint32_t max_iter);
  // Reads the df of `word` (0.0 when it has none); changes nothing.
  double compute_optimal_k(std::string_view word, double k, double sum_log_c, double eps,
                           uint32_t max_iter) const;
  void set_model(const TokenBatch& corpus, double k, double b, double eps, uint32_t max_iter);
  FileLayout file_layout() override;

  double k = 0.0;
  double b = 0.0;
  double eps = 0.0;
  uint32_t max_iter = 0;
  TermTable<double> optk_set;
};

}  // namespace rankvale
