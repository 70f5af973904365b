/*
 * Converts dense score vectors to ScoreColumn form and reads them back. from_dense takes the most
 * common bit pattern as the fill, keeps every other value as an ascending own exception, and
 * refreshes the pruning bound. at and to_dense rebuild values with own entries over row entries
 * over the fill.
 */
#include "core/score_column.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace rankvale {

namespace {

// The most common bit pattern: a majority vote first (one pass, no memory), a count of
// every pattern only when no value holds the majority.
double most_common(const double* values, uint64_t n) {
  if (n == 0) return 0.0;
  uint64_t candidate = bits_of(values[0]);
  uint64_t votes = 0;
  // A Boyer-Moore vote ends on the only pattern that could hold a strict majority, so the second
  // pass only has to count that one pattern.
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t b = bits_of(values[i]);
    if (votes == 0) {
      candidate = b;
      votes = 1;
    } else {
      votes += b == candidate ? 1 : -1;
    }
  }
  uint64_t hits = 0;
  for (uint64_t i = 0; i < n; ++i) hits += bits_of(values[i]) == candidate;
  // Example [a, b, c, a]: the vote ends on c with one hit, and 2 <= 4, so counting runs; a reaches
  // 2 at its second occurrence, passes hits = 1 and becomes the fill. A tie never displaces the
  // current candidate.
  if (hits * 2 <= n) {
    std::unordered_map<uint64_t, uint64_t> counts;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t c = ++counts[bits_of(values[i])];
      if (c > hits) hits = c, candidate = bits_of(values[i]);
    }
  }
  double fill;
  std::memcpy(&fill, &candidate, sizeof fill);
  return fill;
}

}  // namespace

ScoreColumn ScoreColumn::from_dense(const double* values, uint64_t length) {
  // Exception documents are stored as uint32_t, so longer lists cannot be indexed.
  if (length > UINT32_MAX) throw std::length_error("a score list holds more than 4294967295 values");
  ScoreColumn column;
  column.length = length;
  column.fill = most_common(values, length);
  const uint64_t fill_bits = bits_of(column.fill);
  for (uint64_t i = 0; i < length; ++i) {
    if (bits_of(values[i]) != fill_bits) {
      column.docs.push_back(static_cast<uint32_t>(i));
      column.values.push_back(values[i]);
    }
  }
  column.docs.shrink_to_fit();
  column.values.shrink_to_fit();
  column.refresh_upper();
  return column;
}

void ScoreColumn::refresh_upper() {
  double high = 0.0;
  for (double v : values) {
    // NaN fails the first test and infinity the second, so one such value makes the bound NaN; a
    // column with no own values gets 0.0.
    if (!(v >= 0.0 && v <= std::numeric_limits<double>::max())) {
      upper = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    if (v > high) high = v;
  }
  upper = high;
}

double ScoreColumn::at(uint64_t doc) const {
  auto it = std::lower_bound(docs.begin(), docs.end(), doc);
  if (it != docs.end() && *it == doc) return values[it - docs.begin()];
  if (row) {
    auto rt = std::lower_bound(row->docs.begin(), row->docs.end(), doc);
    if (rt != row->docs.end() && *rt == doc) return row->values[rt - row->docs.begin()];
  }
  return fill;
}

void ScoreColumn::to_dense(double* out) const {
  std::fill(out, out + length, fill);
  for_each_exception(length, [out](uint32_t doc, double value) { out[doc] = value; });
}

}  // namespace rankvale
