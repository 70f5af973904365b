// One term's per-document values (`tf`), stored sparsely: a fill value, an optional shared
// row of documents whose value differs from the fill, and the column's own sorted
// exceptions, which take precedence over the row. The dense vector it stands for is
// `length` values: fill everywhere, row entries over it, own entries over those.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace rankvale {

inline uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
inline bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

// Documents whose value differs from a fill, sorted by document.
struct SparseRow {
  std::vector<uint32_t> docs;
  std::vector<double> values;
  size_t size() const { return docs.size(); }
};

struct ScoreColumn {
  uint64_t length = 0;
  double fill = 0.0;
  std::shared_ptr<const SparseRow> row;  // may be null
  std::vector<uint32_t> docs;            // own exceptions, ascending
  std::vector<double> values;
  // The largest own value when every own value is finite and >= 0, else NaN. Ranking may
  // prune with it, so whatever changes `values` must call refresh_upper() (a NaN, the
  // default, only makes ranking exhaustive).
  double upper = std::numeric_limits<double>::quiet_NaN();

  void refresh_upper();

  // The column a dense vector stands for: its most common value becomes the fill.
  static ScoreColumn from_dense(const double* values, uint64_t length);

  double at(uint64_t doc) const;
  void to_dense(double* out) const;  // writes `length` values
  size_t stored_values() const { return docs.size(); }

  // Calls f(doc, value) for every document below `limit` whose value may differ from the
  // fill, ascending; own entries hide row entries of the same document.
  template <class F>
  void for_each_exception(uint64_t limit, F&& f) const {
    const uint32_t* od = docs.data();
    const uint32_t* oe = od + docs.size();
    const double* ov = values.data();
    if (!row || row->docs.empty()) {
      for (; od != oe && *od < limit; ++od, ++ov) f(*od, *ov);
      return;
    }
    const uint32_t* rd = row->docs.data();
    const uint32_t* re = rd + row->docs.size();
    const double* rv = row->values.data();
    while (true) {
      const bool own_left = od != oe && *od < limit;
      const bool row_left = rd != re && *rd < limit;
      if (!own_left && !row_left) return;
      if (own_left && (!row_left || *od <= *rd)) {
        if (row_left && *rd == *od) ++rd, ++rv;
        f(*od++, *ov++);
      } else {
        f(*rd++, *rv++);
      }
    }
  }
};

}  // namespace rankvale
