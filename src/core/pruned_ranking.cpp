#include "core/pruned_ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace rankvale {

namespace {

// Bounds are sums in another order than the exact scores; this margin covers the rounding.
constexpr double kMargin = 1.0 + 1e-9;

struct List {
  const uint32_t* doc;
  const uint32_t* end;
  const double* value;  // parallel to doc
  double idf;
  double upper;  // largest contribution
};

struct Entry {
  double score;
  uint32_t doc;
};

// Heap order: the worst entry on top (lower score, or equal score and higher index).
inline bool better(const Entry& a, const Entry& b) {
  return a.score > b.score || (a.score == b.score && a.doc < b.doc);
}

}  // namespace

bool pruned_top_n(const ResolvedQueries& queries, size_t q, uint64_t n, RankScratch& scratch,
                  std::vector<double>& scores, std::vector<uint64_t>& docs) {
  const uint64_t total = queries.docs();
  const QueryTerm* begin = queries.begin(q);
  const QueryTerm* end = queries.end(q);
  const size_t m = static_cast<size_t>(end - begin);
  if (n == 0 || m == 0 || total == 0 || total > UINT32_MAX) return false;
  std::vector<List> lists(m);
  for (size_t i = 0; i < m; ++i) {
    const QueryTerm& t = begin[i];
    const ScoreColumn& c = *t.column;
    if (!(t.idf >= 0.0 && t.idf <= std::numeric_limits<double>::max())) return false;
    if (!(c.fill * t.idf == 0.0) || std::isnan(c.upper)) return false;
    if (c.row && !c.row->docs.empty()) return false;
    const uint32_t* first = c.docs.data();
    const uint32_t* last = std::lower_bound(first, first + c.docs.size(), total);
    lists[i] = List{first, last, c.values.data(), t.idf, c.upper * t.idf};
  }
  // Lists by ascending bound; `order[k]` is the list of the k-th token.
  std::vector<size_t> by_bound(m);
  std::iota(by_bound.begin(), by_bound.end(), 0);
  std::stable_sort(by_bound.begin(), by_bound.end(),
                   [&](size_t a, size_t b) { return lists[a].upper < lists[b].upper; });
  std::vector<double> prefix(m + 1, 0.0);  // prefix[i]: bound of the i lowest lists
  for (size_t i = 0; i < m; ++i) prefix[i + 1] = prefix[i] + lists[by_bound[i]].upper;

  std::vector<Entry> heap;
  heap.reserve(static_cast<size_t>(std::min<uint64_t>(n, total)));
  double threshold = -std::numeric_limits<double>::infinity();
  size_t essential = 0;  // lists by_bound[essential..] are walked, the rest only probed
  // A document can be left out only when its bound is below the threshold: the heap is
  // seeded out of document order, so an equal score may still win on its index.
  auto raise_threshold = [&] {
    threshold = heap.front().score;
    while (essential < m && prefix[essential + 1] * kMargin < threshold) ++essential;
  };
  auto offer = [&](const Entry& e) {
    if (heap.size() < n) {
      heap.push_back(e);
      std::push_heap(heap.begin(), heap.end(), better);
      if (heap.size() == n) raise_threshold();
    } else if (better(e, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = e;
      std::push_heap(heap.begin(), heap.end(), better);
      raise_threshold();
    }
  };
  // The exact score, in token order, of a document; probing moves no cursor.
  auto exact_score = [&](uint32_t doc) {
    double score = 0.0;
    for (size_t i = 0; i < m; ++i) {
      const List& l = lists[i];
      const uint32_t* at = std::lower_bound(l.doc, l.end, doc);
      if (at != l.end && *at == doc) score = l.value[at - l.doc] * l.idf + score;
    }
    return score;
  };

  // Seed the threshold with the best documents of the lists that weigh most, so that
  // frequent terms drop out early. Seeded documents are scored exactly and marked.
  scratch.prepare(total);
  scratch.reserve_generations(2);
  const uint32_t seeded = scratch.next_generation();
  uint32_t* seen = scratch.seen.data();
  std::vector<uint32_t> picks;
  for (size_t r = m; r-- > 0 && (heap.size() < n || r == m - 1);) {
    const List& list = lists[by_bound[r]];
    const size_t size = static_cast<size_t>(list.end - list.doc);
    picks.resize(size);
    std::iota(picks.begin(), picks.end(), 0);
    const size_t want = std::min(size, static_cast<size_t>(std::max<uint64_t>(32, 3 * n)));
    if (want < size) {
      std::nth_element(picks.begin(), picks.begin() + want, picks.end(),
                       [&](uint32_t a, uint32_t b) { return list.value[a] > list.value[b]; });
      picks.resize(want);
    }
    for (uint32_t i : picks) {
      const uint32_t doc = list.doc[i];
      if (seen[doc] == seeded) continue;
      seen[doc] = seeded;
      offer(Entry{exact_score(doc), doc});
    }
  }
  if (heap.size() < n) return false;

  // Partial sums over the lists that can still lift a document (any order: they only
  // bound), then the bound of each touched document is tightened by probing the others,
  // and what may still enter is scored exactly.
  const size_t walked = essential;
  const uint32_t touched_gen = scratch.next_generation();
  double* acc = scratch.acc.data();
  auto& touched = scratch.touched;
  touched.clear();
  for (size_t i = walked; i < m; ++i) {
    const List& l = lists[by_bound[i]];
    const size_t size = static_cast<size_t>(l.end - l.doc);
    for (size_t j = 0; j < size; ++j) {
      const uint32_t doc = l.doc[j];
      const uint32_t mark = seen[doc];
      if (mark == seeded) continue;
      if (mark != touched_gen) {
        seen[doc] = touched_gen;
        acc[doc] = 0.0;
        touched.push_back(doc);
      }
      acc[doc] += l.value[j] * l.idf;
    }
  }
  for (uint32_t doc : touched) {
    double known = acc[doc];
    bool open = (known + prefix[walked]) * kMargin >= threshold;
    for (size_t i = walked; open && i-- > 0;) {
      const List& l = lists[by_bound[i]];
      const uint32_t* at = std::lower_bound(l.doc, l.end, doc);
      if (at != l.end && *at == doc) known += l.value[at - l.doc] * l.idf;
      open = (known + prefix[i]) * kMargin >= threshold;
    }
    if (open) offer(Entry{exact_score(doc), doc});
  }
  // Documents outside every list score 0.0 and win ties by index: only a full top n of
  // positive scores is settled here.
  if (heap.size() < n || !(threshold > 0.0)) return false;
  std::sort_heap(heap.begin(), heap.end(), better);
  scores.clear();
  docs.clear();
  for (const Entry& e : heap) {
    scores.push_back(e.score);
    docs.push_back(e.doc);
  }
  return true;
}

}  // namespace rankvale
