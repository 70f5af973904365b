#include "core/term_input.h"

namespace rankvale {

TermTable<double> intern_values(Vocabulary& vocab, const TermValues& values) {
  TermTable<double> table;
  for (const auto& [term, value] : values) table.set(vocab.intern(term), value);
  return table;
}

TermTable<ScoreColumn> intern_columns(Vocabulary& vocab, TermColumns&& columns) {
  TermTable<ScoreColumn> table;
  for (auto& [term, column] : columns) table.set(vocab.intern(term), std::move(column));
  return table;
}

DocTerms intern_doc_terms(Vocabulary& vocab, const DocTermCounts& input) {
  DocTerms out;
  out.reserve(input.terms.size(), input.terms.token_count());
  std::vector<uint64_t> position;  // per term: its posting in the current document, plus one
  for (size_t d = 0; d < input.terms.size(); ++d) {
    const uint64_t first = out.postings();
    for (size_t t = input.terms.doc_begin(d); t < input.terms.doc_end(d); ++t) {
      const TermId id = vocab.intern(input.terms.token(t));
      if (id >= position.size()) position.resize(vocab.size() + 16, 0);
      // A str key and an equal bytes key name one term: the later count wins.
      if (position[id] > first) {
        out.set_count(position[id] - 1, input.counts[t]);
      } else {
        out.add(id, input.counts[t]);
        position[id] = out.postings();
      }
    }
    out.end_doc();
  }
  return out;
}

}  // namespace rankvale
