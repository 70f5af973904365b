/*
 * Scores resolved queries, either densely or as a top-n selection. ResolvedQueries flattens a
 * batch into one QueryTerm array with per-query end offsets. score_query and top_n walk the same
 * tokens in the same order and form the same sums. When scratch allows it, top_n tries
 * pruned_top_n first. Otherwise it accumulates only each token's exceptions in RankScratch buffers
 * stamped with generations, so no buffer is cleared between queries.
 */
#include "core/scoring.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/pruned_ranking.h"
#include "core/term_text.h"

namespace rankvale {

ResolvedQueries::ResolvedQueries(const TokenBatch& queries, const Vocabulary& vocab,
                                 const TermTable<ScoreColumn>& tf, const TermTable<double>& idf,
                                 uint64_t docs)
    : docs_(docs) {
  ends_.reserve(queries.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    for (size_t t = queries.doc_begin(q); t < queries.doc_end(q); ++t) {
      const TermId id = vocab.find(queries.token(t));
      // Tokens unknown to the vocabulary or lacking a tf column are dropped; a missing idf weighs
      // the token 0.0.
      if (id == kNoTerm) continue;
      const ScoreColumn* column = tf.find(id);
      if (column == nullptr) continue;
      if (column->length < docs) {
        throw std::out_of_range("The tf list of " + quote_term(vocab.term(id)) + " holds " +
                                std::to_string(column->length) + " values but doc_n is " +
                                std::to_string(docs) + ".");
      }
      const double* weight = idf.find(id);
      terms_.push_back(QueryTerm{column, weight ? *weight : 0.0});
    }
    // ends_[q] is one past query q's last term, so a query with no resolved tokens gets an empty
    // range.
    ends_.push_back(terms_.size());
  }
}

void score_query(const ResolvedQueries& queries, size_t q, std::vector<double>& out) {
  const uint64_t n = queries.docs();
  out.assign(n, 0.0);
  double* s = out.data();
  for (const QueryTerm* t = queries.begin(q); t != queries.end(q); ++t) {
    const double idf = t->idf;
    const double shared = t->column->fill * idf;
    if (shared == 0.0) {
      // Adding a zero product changes no score: scores start at +0.0 and never become -0.0.
      t->column->for_each_exception(n, [&](uint32_t doc, double v) { s[doc] = v * idf + s[doc]; });
    } else {
      uint64_t next = 0;
      t->column->for_each_exception(n, [&](uint32_t doc, double v) {
        // Example: n = 5, fill 1, idf 2, and one exception v = 3 at doc 2. Docs 0 and 1 get +2,
        // doc 2 gets +6, and the tail loop gives docs 3 and 4 +2.
        for (; next < doc; ++next) s[next] = shared + s[next];
        s[doc] = v * idf + s[doc];
        next = uint64_t{doc} + 1;
      });
      for (; next < n; ++next) s[next] = shared + s[next];
    }
  }
}

void RankScratch::prepare(uint64_t docs) {
  if (acc.size() < docs) {
    acc.resize(docs);
    // Buffers only grow, and new entries start at generation 0, which next_generation never
    // returns, so they count as untouched.
    seen.resize(docs, 0);
    mark.resize(docs, 0);
  }
}

void RankScratch::reserve_generations(uint64_t count) {
  // A query uses one generation for itself and one per token. When fewer than that remain, every
  // stamp is zeroed so that no stale stamp can equal a new one.
  if (UINT32_MAX - generation_ <= count) {
    std::fill(seen.begin(), seen.end(), 0);
    std::fill(mark.begin(), mark.end(), 0);
    generation_ = 0;
  }
}

namespace {

inline bool ranks_before(const RankScratch::Candidate& a, const RankScratch::Candidate& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  // NaN ranks after every number, and two NaNs, like equal numbers, fall back to ascending
  // document order, which keeps the ordering a strict weak one.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.doc < b.doc;
}

}  // namespace

void top_n(const ResolvedQueries& queries, size_t q, uint64_t n, RankScratch& scratch,
           std::vector<double>& scores, std::vector<uint64_t>& docs) {
  const uint64_t total = queries.docs();
  scores.clear();
  docs.clear();
  if (n == 0) return;
  if (scratch.allow_pruning && pruned_top_n(queries, q, n, scratch, scores, docs)) return;
  // Every document no token holds an exception for shares this running score.
  double base = 0.0;
  auto& touched = scratch.touched;
  touched.clear();
  uint32_t query_gen = 0;
  if (queries.begin(q) != queries.end(q)) {
    scratch.prepare(total);
    scratch.reserve_generations(static_cast<uint64_t>(queries.end(q) - queries.begin(q)) + 1);
    query_gen = scratch.next_generation();
  }
  double* acc = scratch.acc.data();
  uint32_t* seen = scratch.seen.data();
  uint32_t* mark = scratch.mark.data();
  for (const QueryTerm* t = queries.begin(q); t != queries.end(q); ++t) {
    const double idf = t->idf;
    const double shared = t->column->fill * idf;
    const uint32_t token_gen = scratch.next_generation();
    const size_t before = touched.size();
    t->column->for_each_exception(total, [&](uint32_t doc, double v) {
      if (seen[doc] != query_gen) {
        seen[doc] = query_gen;
        // A document first touched here starts from base, which already holds the earlier tokens'
        // shared additions in order, so its sum matches score_query's.
        acc[doc] = base;
        touched.push_back(doc);
      }
      acc[doc] = v * idf + acc[doc];
      mark[doc] = token_gen;
    });
    if (shared != 0.0) {
      // Documents touched by earlier tokens but not by this one take the shared addition.
      for (size_t i = 0; i < before; ++i) {
        const uint32_t doc = touched[i];
        if (mark[doc] != token_gen) acc[doc] = shared + acc[doc];
      }
      base = shared + base;
    }
  }

  auto& candidates = scratch.candidates;
  candidates.clear();
  candidates.reserve(touched.size() + std::min<uint64_t>(n, total - touched.size()));
  for (uint32_t doc : touched) candidates.push_back({acc[doc], doc});
  // Every untouched document scores base, and ties go to the lower document, so only the lowest
  // min(n, untouched) of them can be selected.
  uint64_t wanted = std::min<uint64_t>(n, total - touched.size());
  for (uint64_t doc = 0; wanted > 0; ++doc) {
    if (query_gen != 0 && doc < scratch.seen.size() && seen[doc] == query_gen) continue;
    candidates.push_back({base, doc});
    --wanted;
  }
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, candidates.size()));
  if (keep < candidates.size()) {
    // Example: n = 2 with candidates (3, doc 4), (NaN, doc 1), (5, doc 0) and (3, doc 2) yields
    // doc 0 with 5, then doc 2 with 3.
    std::nth_element(candidates.begin(), candidates.begin() + keep, candidates.end(), ranks_before);
  }
  std::sort(candidates.begin(), candidates.begin() + keep, ranks_before);
  scores.reserve(keep);
  docs.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    scores.push_back(candidates[i].score);
    docs.push_back(candidates[i].doc);
  }
}

}  // namespace rankvale
