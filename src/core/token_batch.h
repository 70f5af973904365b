// A batch of token lists (a corpus or a batch of queries) held flat: one byte arena,
// token end offsets and document end positions. Built once from the caller's lists so
// that no per-token string object exists on the native side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rankvale {

class TokenBatch {
 public:
  size_t size() const { return doc_end_.size(); }
  size_t token_count() const { return token_end_.size(); }

  size_t doc_begin(size_t d) const { return d == 0 ? 0 : doc_end_[d - 1]; }
  size_t doc_end(size_t d) const { return doc_end_[d]; }
  size_t doc_length(size_t d) const { return doc_end(d) - doc_begin(d); }

  std::string_view token(size_t t) const {
    const uint64_t begin = t == 0 ? 0 : token_end_[t - 1];
    return std::string_view(bytes_.data() + begin, token_end_[t] - begin);
  }

  void reserve(size_t docs, size_t tokens, size_t bytes) {
    doc_end_.reserve(docs);
    token_end_.reserve(tokens);
    bytes_.reserve(bytes);
  }
  void add_token(const char* data, size_t size) {
    bytes_.append(data, size);
    token_end_.push_back(bytes_.size());
  }
  void add_token(std::string_view token) { add_token(token.data(), token.size()); }
  void end_doc() { doc_end_.push_back(token_end_.size()); }

 private:
  std::string bytes_;
  std::vector<uint64_t> token_end_;
  std::vector<uint64_t> doc_end_;
};

}  // namespace rankvale
