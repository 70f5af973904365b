#include "model/base.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace rankvale {

void Base::init(const TokenBatch& corpus) {
  // Statistics describe the given corpus only, never a mix with an earlier one.
  dl.clear();
  freq.clear();
  df.clear();
  *doc_n = corpus.size();
  dl.reserve(corpus.size());
  freq.reserve(corpus.size(), corpus.token_count());
  // Per term: the last document it was seen in and its posting there.
  std::vector<uint64_t> last_doc;
  std::vector<uint64_t> posting;
  uint64_t total = 0;
  for (size_t d = 0; d < corpus.size(); ++d) {
    const size_t length = corpus.doc_length(d);
    total += length;
    dl.push_back(length);
    for (size_t t = corpus.doc_begin(d); t < corpus.doc_end(d); ++t) {
      const TermId id = vocab.intern(corpus.token(t));
      if (id >= last_doc.size()) {
        last_doc.resize(vocab.size() + vocab.size() / 2 + 16, UINT64_MAX);
        posting.resize(last_doc.size());
      }
      if (last_doc[id] != d) {
        last_doc[id] = d;
        posting[id] = freq.postings();
        freq.add(id, 1);
        df.slot(id) += 1.0;
      } else {
        freq.increment(posting[id]);
      }
    }
    freq.end_doc();
  }
  // Room was reserved for one posting per token; repeated terms leave the rest unused.
  freq.shrink_to_fit();
  avgdl = static_cast<double>(total) / static_cast<double>(corpus.size());
}

void Base::set_idf() {
  const double numerator = std::log(static_cast<double>(*doc_n + 1));
  df.for_each([&](TermId id, double count) { idf.set(id, numerator - std::log(count + 0.5)); });
}

void Base::clear_build() {
  dl.clear();
  dl.shrink_to_fit();
  freq.clear();
  df.clear();
  idf.clear();
  tf.clear();
  // Nothing refers to a term any longer: start the vocabulary afresh.
  vocab.clear();
}

ResolvedQueries Base::resolve(const TokenBatch& queries) const {
  return ResolvedQueries(queries, vocab, tf, idf, *doc_n);
}

void Base::require_rank(uint64_t n) const {
  if (n > *doc_n) throw std::out_of_range("Parameter 'n' exceeds the document length.");
}

void Base::top_n(const ResolvedQueries& queries, size_t q, uint64_t n, TopN& out) const {
  rankvale::top_n(queries, q, n, scratch_, out.scores, out.docs);
}

void require_docs(uint64_t held, uint64_t doc_n) {
  if (held < doc_n) {
    throw std::out_of_range("docs holds " + std::to_string(held) + " entries but doc_n is " +
                            std::to_string(doc_n) + ".");
  }
}

}  // namespace rankvale
