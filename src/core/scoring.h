// Batch scoring over score columns. A score is the dense sum, in query-token order, of
// tf x idf; documents where a column holds its fill all receive the same addition, so a
// query touches only the exceptions of its tokens (plus one shared value for the rest).
#pragma once

#include <cstdint>
#include <vector>

#include "core/score_column.h"
#include "core/term_table.h"
#include "core/token_batch.h"
#include "core/vocabulary.h"

namespace rankvale {

struct QueryTerm {
  const ScoreColumn* column;
  double idf;
};

// Every query of a batch with its tokens resolved to columns; tokens without a column
// contribute nothing and are dropped here.
class ResolvedQueries {
 public:
  // Throws std::out_of_range, before any scoring, when a used column is shorter than `docs`.
  ResolvedQueries(const TokenBatch& queries, const Vocabulary& vocab,
                  const TermTable<ScoreColumn>& tf, const TermTable<double>& idf, uint64_t docs);

  size_t size() const { return ends_.size(); }
  const QueryTerm* begin(size_t q) const { return terms_.data() + (q == 0 ? 0 : ends_[q - 1]); }
  const QueryTerm* end(size_t q) const { return terms_.data() + ends_[q]; }
  uint64_t docs() const { return docs_; }

 private:
  std::vector<QueryTerm> terms_;
  std::vector<size_t> ends_;
  uint64_t docs_;
};

// The dense score vector of query q: `queries.docs()` values.
void score_query(const ResolvedQueries& queries, size_t q, std::vector<double>& out);

// Reusable per-model buffers of the top-n selection, so a query costs its postings and
// not the document count.
class RankScratch {
 public:
  void prepare(uint64_t docs);
  // Makes sure `count` generations follow without the counter wrapping.
  void reserve_generations(uint64_t count);
  uint32_t next_generation() { return ++generation_; }

  std::vector<double> acc;
  std::vector<uint32_t> seen;  // generation of the query that touched the document
  std::vector<uint32_t> mark;  // generation of the token that holds an exception there
  std::vector<uint32_t> touched;
  struct Candidate {
    double score;
    uint64_t doc;
  };
  std::vector<Candidate> candidates;
  // Off only to compare the pruned selection with the exhaustive one.
  bool allow_pruning = true;

 private:
  uint32_t generation_ = 0;
};

// The n best documents of query q: higher score first, NaN after every number, equal
// scores in ascending document order. Requires n <= queries.docs().
void top_n(const ResolvedQueries& queries, size_t q, uint64_t n, RankScratch& scratch,
           std::vector<double>& scores, std::vector<uint64_t>& docs);

}  // namespace rankvale
