// BM25F, BM25 over documents made of weighted fields (Robertson, Zaragoza and Taylor,
// CIKM 2004; per-field length normalisation as in Zaragoza et al., TREC-13, 2004):
//   X(t, d)  = sum over fields f, ascending, of (tf_f * w_f) / ((dl_f * b_f) / avgdl_f + (1 - b_f))
//   tf(t, d) = ((1 + k) * X) / (k + X)
//   idf(t)   = ln(N + 1) - ln(total_df + 0.5), total_df counting documents over all fields
#pragma once

#include <cstdint>
#include <vector>

#include "model/base.h"

namespace rankvale {

class BM25F : public Base {
 public:
  // corpus[field][document], taken by value so that each field's tokens are freed once
  // counted. Every field holds the same documents: throws std::invalid_argument, before
  // anything changes, when their counts differ.
  void set_model(std::vector<TokenBatch> corpus, double k, std::vector<double> b,
                 std::vector<double> w);
  // Adds the weights of the first field_n fields into tf, then saturates every tf column.
  // Throws std::invalid_argument when field_n exceeds the fields held or b, w are shorter,
  // std::out_of_range when a table to read is shorter than doc_n; both before any change.
  void set_tf(uint64_t field_n, double k, std::vector<double> b, std::vector<double> w);
  void set_idf();
  FileLayout file_layout() override;

  double k = 0.0;
  std::vector<double> b;
  std::vector<double> w;
  std::vector<std::vector<uint64_t>> field_dl;
  std::vector<double> field_avgdl;
  TermTable<double> total_df;
  std::vector<TermTable<double>> field_df;
  std::vector<DocTerms> field_freq;
};

}  // namespace rankvale
