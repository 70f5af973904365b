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
  const uint32_t* doc;  // cursor
  const uint32_t* end;
  const double* value;  // parallel to doc
  const uint32_t* first;
  double idf;
  double upper;  // largest contribution
};

// Moves a list's cursor to its first document >= target (galloping, then binary search).
inline void seek(List& list, uint32_t target) {
  if (list.doc == list.end || *list.doc >= target) return;
  size_t step = 1;
  const uint32_t* low = list.doc;
  while (low + step < list.end && low[step] < target) {
    low += step;
    step *= 2;
  }
  const uint32_t* high = std::min(low + step + 1, list.end);
  const uint32_t* at = std::lower_bound(low, high, target);
  list.value += at - list.doc;
  list.doc = at;
}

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
    lists[i] = List{first, last, c.values.data(), first, t.idf, c.upper * t.idf};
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

  // Seed the threshold with the best documents of the list that weighs most, so that
  // frequent terms drop out of the walk early. Seeded documents are marked and skipped.
  scratch.prepare(total);
  scratch.reserve_generations(1);
  const uint32_t seeded = scratch.next_generation();
  {
    const List& top = lists[by_bound[m - 1]];
    const size_t size = static_cast<size_t>(top.end - top.doc);
    std::vector<uint32_t> picks(size);
    std::iota(picks.begin(), picks.end(), 0);
    const size_t want = std::min(size, static_cast<size_t>(std::max<uint64_t>(64, 4 * n)));
    if (want < size) {
      std::nth_element(picks.begin(), picks.begin() + want, picks.end(),
                       [&](uint32_t a, uint32_t b) { return top.value[a] > top.value[b]; });
      picks.resize(want);
    }
    for (uint32_t i : picks) {
      const uint32_t doc = top.doc[i];
      scratch.seen[doc] = seeded;
      offer(Entry{exact_score(doc), doc});
    }
  }

  while (essential < m) {
    uint32_t doc = UINT32_MAX;
    bool any = false;
    for (size_t i = essential; i < m; ++i) {
      const List& l = lists[by_bound[i]];
      if (l.doc != l.end && (!any || *l.doc < doc)) doc = *l.doc, any = true;
    }
    if (!any) break;
    // Bound from the walked lists at doc, tightened by probing the others from the top.
    double known = 0.0;
    for (size_t i = essential; i < m; ++i) {
      const List& l = lists[by_bound[i]];
      if (l.doc != l.end && *l.doc == doc) known += *l.value * l.idf;
    }
    bool open = scratch.seen[doc] != seeded && (known + prefix[essential]) * kMargin >= threshold;
    for (size_t i = essential; open && i-- > 0;) {
      List& l = lists[by_bound[i]];
      seek(l, doc);
      if (l.doc != l.end && *l.doc == doc) known += *l.value * l.idf;
      open = (known + prefix[i]) * kMargin >= threshold;
    }
    if (open) {
      double score = 0.0;
      for (size_t i = 0; i < m; ++i) {
        List& l = lists[i];
        seek(l, doc);
        if (l.doc != l.end && *l.doc == doc) score = *l.value * l.idf + score;
      }
      offer(Entry{score, doc});
    }
    for (size_t i = essential; i < m; ++i) {
      List& l = lists[by_bound[i]];
      if (l.doc != l.end && *l.doc == doc) ++l.doc, ++l.value;
    }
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
