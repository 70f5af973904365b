// The state every model shares and the generic passes over it: corpus statistics (`init`),
// the generic idf (`set_idf`) and the query operations, which read only the document count,
// `tf` and `idf`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/doc_terms.h"
#include "core/file_layout.h"
#include "core/score_column.h"
#include "core/scoring.h"
#include "core/term_table.h"
#include "core/token_batch.h"
#include "core/vocabulary.h"

namespace rankvale {

struct TopN {
  std::vector<double> scores;
  std::vector<uint64_t> docs;
};

class Base {
 public:
  Base() : doc_n(std::make_unique<uint64_t>(0)) {}
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;
  virtual ~Base() = default;

  // Corpus statistics: document count, lengths, per-document counts, df, average length.
  void init(const TokenBatch& corpus);
  // idf[t] = ln(N + 1) - ln(df[t] + 0.5) for every term of df.
  void set_idf();

  virtual void set_tf(double /*k*/, double /*b*/) {}
  virtual void set_model(const TokenBatch& /*corpus*/, double /*k*/, double /*b*/) {}
  // The keys of the class's model file, with the field each comes from and goes to. A plain
  // Base has none, so its save_model and load_model touch no file.
  virtual FileLayout file_layout() { return {}; }

  // Resolves a batch of queries; throws std::out_of_range when a used tf list is short.
  ResolvedQueries resolve(const TokenBatch& queries) const;
  // Throws std::out_of_range("Parameter 'n' exceeds the document length.") when n > doc_n.
  void require_rank(uint64_t n) const;
  void top_n(const ResolvedQueries& queries, size_t q, uint64_t n, TopN& out) const;

  // Empties what a build produces, so a rebuild equals a build on a fresh object.
  void clear_build();

  std::unique_ptr<uint64_t> doc_n;
  double avgdl = 0.0;
  std::vector<uint64_t> dl;
  TermTable<double> df;
  TermTable<double> idf;
  TermTable<ScoreColumn> tf;
  DocTerms freq;
  // Interns the terms of every term-keyed table above (and of a subclass's tables).
  Vocabulary vocab;

 private:
  mutable RankScratch scratch_;
};

// Raises std::out_of_range when `docs` holds fewer entries than the document count.
void require_docs(uint64_t held, uint64_t doc_n);

}  // namespace rankvale
