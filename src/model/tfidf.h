// TF-IDF with length-normalised term frequency:
//   tf(t, d) = f / dl
//   idf(t)   = ln(N) - ln(1 + df)
#pragma once

#include "model/base.h"

namespace rankvale {

class TFIDF : public Base {
 public:
  void set_tf();
  void set_idf();
  void set_model(const TokenBatch& corpus);
  FileLayout file_layout() override;
};

}  // namespace rankvale
