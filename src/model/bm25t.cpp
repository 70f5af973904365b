/*
 * Computes BM25T weights, where each term gets its own k_t in place of a shared k. set_tf sums ln
 * of each term's length-normalised counts, fits k_t for every term of df with optimal_k, records
 * it in optk_set, then builds tf with the BM25 weight at k_t. set_model empties optk_set and the
 * build, recounts with init and sets idf before set_tf, which reads the dl, freq, df and avgdl
 * that init leaves. compute_optimal_k runs the same fit for one word against the stored df.
 */
#include "model/bm25t.h"

#include <cmath>
#include <unordered_map>

#include "model/single_field.h"

namespace rankvale {

// Damped Newton steps on the squared gap between g(k) = k ln k / (k - 1) and target = (1 +
// sum_log_c) / df, with step d / (2 * slope). Example with k = 2, df = 1 and sum_log_c = 0: g ≈
// 1.386, slope ≈ 0.307 and step ≈ 0.629, so k becomes ≈ 1.371.
double optimal_k(double k, double sum_log_c, double eps, uint32_t max_iter, double df) {
  double alpha = 1.0;
  double bound = k;
  for (uint32_t i = 0; i != max_iter; ++i) {
    double g = k;
    double slope = 0.0;
    if (k > 1.0) {
      g = (k / (k - 1.0)) * std::log(k);
      slope = ((k - 1.0) - std::log(k)) / ((k - 1.0) * (k - 1.0));
    }
    // For k <= 1, g is k itself with zero slope, so the input k comes back whenever eps is
    // positive.
    if (eps > std::fabs(slope)) return k;
    const double target = (1.0 + sum_log_c) / df;
    const double d = g - target;
    const double denominator = (d + d) * slope;
    // Past the previous check the slope is at least eps, so with a positive eps any g below target
    // (d < 0) ends here with k unchanged.
    if (eps > denominator) return k;
    const double step = (d * d) / denominator;
    const double next = k - step;
    if (eps > std::fabs(next - k)) return next;
    const double before_k = k, before_bound = bound, before_alpha = alpha;
    // bound is the smallest step taken so far, starting at the input k. A step that is no smaller
    // is replaced by alpha * step, with alpha halved each time.
    if (bound > std::fabs(next - k)) {
      bound = std::fabs(next - k);
      k = next;
    } else {
      alpha = alpha * 0.5;
      k = k - alpha * step;
    }
    // A state that repeats stays for every later iteration (NaN runs end here, not at
    // max_iter).
    if (same_bits(k, before_k) && same_bits(bound, before_bound) && same_bits(alpha, before_alpha))
      return k;
  }
  return k;
}

double BM25T::compute_optimal_k(std::string_view word, double k, double sum_log_c, double eps,
                                uint32_t max_iter) const {
  // A word outside vocab or outside df is fitted with df = 0.
  const TermId id = vocab.find(word);
  const double* count = id == kNoTerm ? nullptr : df.find(id);
  return optimal_k(k, sum_log_c, eps, max_iter, count ? *count : 0.0);
}

void BM25T::set_tf(double k, double b, double eps, uint32_t max_iter) {
  const uint64_t n = *doc_n;
  require_statistics(dl, freq, n);
  const double avg = avgdl;
  const auto length_factor = [&](uint64_t length) {
    return (static_cast<double>(length) * b) / avg + (1.0 - b);
  };

  // Sums of ln c per term, in document order; absent documents add nothing (c <= 0).
  std::vector<double> sum_log_c(vocab.size(), 0.0);
  for (uint64_t doc = 0; doc < n; ++doc) {
    const double norm = (static_cast<double>(dl[doc]) / avg) * b + (1.0 - b);
    for (uint64_t p = freq.begin(doc); p < freq.end(doc); ++p) {
      const TermId id = freq.term(p);
      if (!df.contains(id)) continue;
      const double c = static_cast<double>(freq.count(p)) / norm;
      if (c > 0.0) sum_log_c[id] += std::log(c);
    }
  }
  std::vector<double> term_k(vocab.size(), 0.0);
  df.for_each([&](TermId id, double count) {
    term_k[id] = optimal_k(k, sum_log_c[id], eps, max_iter, count);
    // optk_set only gains or overwrites entries here; it is a saved key of the model file.
    optk_set.set(id, term_k[id]);
  });

  // Absent entries are 0 / (L * k_t): +0.0 everywhere when every L * k_t is positive,
  // else computed per length class, once per distinct k_t.
  const LengthClasses classes(dl, n);
  bool lengths_positive = true;
  double min_length = INFINITY;
  for (uint64_t length : classes.lengths()) {
    const double l = length_factor(length);
    if (!(l > 0.0)) lengths_positive = false;
    if (l < min_length) min_length = l;
  }
  const AbsentRow zero;
  std::unordered_map<uint64_t, AbsentRow> rows;
  const auto absent = [&](TermId id) -> const AbsentRow& {
    const double kt = term_k[id];
    // The product test catches underflow: k_t = 1e-200 with min_length = 1e-200 multiplies to 0,
    // so that term takes the per-class path instead.
    if (lengths_positive && std::isfinite(kt) && kt > 0.0 && min_length * kt > 0.0) return zero;
    // Keyed by the bit pattern, so terms with identical k_t share one row.
    auto it = rows.find(bits_of(kt));
    if (it == rows.end()) {
      it = rows.emplace(bits_of(kt), absent_row(classes, dl, n, [&](uint64_t length) {
                          // This is the weight below at f = 0, so absent entries equal what a zero
                          // count would score, whatever k_t is.
                          return (0.0 * (1.0 + kt)) / (length_factor(length) * kt + 0.0);
                        })).first;
    }
    return it->second;
  };
  build_columns(freq, n, df, tf, vocab.size(), absent, [&](TermId id, double f, uint64_t doc) {
    const double kt = term_k[id];
    // Example with f = 2, k_t ≈ 1.371 and L = 1: 4.742 / 3.371 ≈ 1.407.
    return (f * (1.0 + kt)) / (length_factor(dl[doc]) * kt + f);
  });
}

void BM25T::set_model(const TokenBatch& corpus, double k, double b, double eps,
                      uint32_t max_iter) {
  this->k = k;
  this->b = b;
  this->eps = eps;
  this->max_iter = max_iter;
  // set_tf never drops terms missing from the new df, so this table is emptied here alongside
  // clear_build.
  optk_set.clear();
  clear_build();
  init(corpus);
  set_idf();
  set_tf(k, b, eps, max_iter);
}

FileLayout BM25T::file_layout() {
  return same_order_layout({{"k", &k},
                            {"b", &b},
                            {"eps", &eps},
                            {"max_iter", &max_iter},
                            {"optk_set", &optk_set},
                            {"dl", &dl},
                            {"avgdl", &avgdl},
                            {"doc_n", doc_n.get()},
                            {"freq", &freq},
                            {"df", &df},
                            {"tf", &tf},
                            {"idf", &idf}},
                           /*replaces_every_term_table=*/true);
}

}  // namespace rankvale
