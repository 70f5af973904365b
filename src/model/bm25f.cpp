#include "model/bm25f.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "core/column_arithmetic.h"
#include "core/column_builder.h"
#include "core/term_text.h"

namespace rankvale {

namespace {

std::string str(uint64_t v) { return std::to_string(v); }

// One field's normalisation of a count, and what it gives where the field lacks the term.
struct FieldNorm {
  double w = 0.0;
  double b = 0.0;
  double avg = 0.0;
  const std::vector<uint64_t>* dl = nullptr;
  AbsentRow absent;

  double of_length(double count, uint64_t length) const {
    return (count * w) / ((static_cast<double>(length) * b) / avg + (1.0 - b));
  }
  double at(double count, uint64_t doc) const { return of_length(count, (*dl)[doc]); }
};

// Per term, the fields below field_n whose field_df holds it, ascending (CSR).
class TermFields {
 public:
  TermFields(const std::vector<TermTable<double>>& field_df, size_t fields, size_t terms)
      : begin_(terms + 1, 0) {
    for (size_t f = 0; f < fields; ++f)
      field_df[f].for_each([&](TermId id, double) { ++begin_[id + 1]; });
    for (size_t t = 0; t < terms; ++t) begin_[t + 1] += begin_[t];
    fields_.resize(begin_[terms]);
    std::vector<uint64_t> next(begin_.begin(), begin_.end() - 1);
    for (size_t f = 0; f < fields; ++f) {
      field_df[f].for_each(
          [&](TermId id, double) { fields_[next[id]++] = static_cast<uint32_t>(f); });
    }
  }
  const uint32_t* begin(TermId t) const { return fields_.data() + begin_[t]; }
  const uint32_t* end(TermId t) const { return fields_.data() + begin_[t + 1]; }
  size_t size(TermId t) const { return begin_[t + 1] - begin_[t]; }
  size_t position(TermId t, uint32_t field) const {
    return static_cast<size_t>(std::lower_bound(begin(t), end(t), field) - begin(t));
  }

 private:
  std::vector<uint64_t> begin_;
  std::vector<uint32_t> fields_;
};

struct FieldSet {
  const uint32_t* begin;
  const uint32_t* end;
};

void add_union(std::vector<uint32_t>& docs, const std::vector<uint32_t>& more) {
  std::vector<uint32_t> merged;
  merged.reserve(docs.size() + more.size());
  std::set_union(docs.begin(), docs.end(), more.begin(), more.end(), std::back_inserter(merged));
  docs.swap(merged);
}

// What tf held before the fields are added at the documents where the column shows its
// fill or its shared row.
struct Before {
  double fill;
  const SparseRow* row;  // may be null
};

// X at the documents where no field of the set holds the term: the fields' absent values
// summed in field order (onto `base` when the term had a column). It depends on the
// document only through its field lengths (and the base's row), so terms held by the same
// fields (over the same base) share it.
AbsentRow absent_of_fields(const std::vector<FieldNorm>& norms, FieldSet set,
                           const Before* base) {
  AbsentRow result;
  const uint32_t* first = set.begin;
  result.fill = base ? base->fill : norms[*first++].absent.fill;
  std::vector<uint32_t> docs;
  if (base && base->row) docs = base->row->docs;
  for (const uint32_t* f = set.begin; f != set.end; ++f) {
    if (f >= first) result.fill = norms[*f].absent.fill + result.fill;
    if (norms[*f].absent.row) add_union(docs, norms[*f].absent.row->docs);
  }
  if (docs.empty()) return result;
  auto row = std::make_shared<SparseRow>();
  size_t b = 0;
  for (uint32_t doc : docs) {
    double x;
    if (base) {
      x = base->fill;
      if (base->row) {
        const SparseRow& r = *base->row;
        while (b < r.docs.size() && r.docs[b] < doc) ++b;
        if (b < r.docs.size() && r.docs[b] == doc) x = r.values[b];
      }
    } else {
      x = norms[*set.begin].at(0.0, doc);
    }
    for (const uint32_t* f = first; f != set.end; ++f) x = norms[*f].at(0.0, doc) + x;
    if (same_bits(x, result.fill)) continue;
    row->docs.push_back(doc);
    row->values.push_back(x);
  }
  if (!row->docs.empty()) result.row = std::move(row);
  return result;
}

// Shared absent rows by (base, fields).
class AbsentRows {
 public:
  const AbsentRow& get(const std::vector<FieldNorm>& norms, FieldSet set, const Before* base,
                       const std::shared_ptr<const SparseRow>& keep) {
    Probe probe{base != nullptr, base ? base->row : nullptr, base ? bits_of(base->fill) : 0, set};
    auto it = rows_.find(probe);
    if (it == rows_.end()) {
      Key key{probe.has_base, probe.row, probe.fill_bits,
              std::vector<uint32_t>(set.begin, set.end)};
      // The base row is kept alive: its address must not come back as another row's.
      it = rows_.emplace(std::move(key), Entry{keep, absent_of_fields(norms, set, base)}).first;
    }
    return it->second.absent;
  }

 private:
  struct Probe {
    bool has_base;
    const SparseRow* row;
    uint64_t fill_bits;
    FieldSet fields;
  };
  struct Key {
    bool has_base;
    const SparseRow* row;
    uint64_t fill_bits;
    std::vector<uint32_t> fields;
  };
  struct Entry {
    std::shared_ptr<const SparseRow> keep;
    AbsentRow absent;
  };
  template <class A, class B>
  static bool less(const A& a, const B& b) {
    if (a.has_base != b.has_base) return a.has_base < b.has_base;
    if (a.row != b.row) return std::less<const SparseRow*>()(a.row, b.row);
    if (a.fill_bits != b.fill_bits) return a.fill_bits < b.fill_bits;
    return std::lexicographical_compare(begin(a.fields), end(a.fields), begin(b.fields),
                                        end(b.fields));
  }
  static const uint32_t* begin(const FieldSet& s) { return s.begin; }
  static const uint32_t* end(const FieldSet& s) { return s.end; }
  static const uint32_t* begin(const std::vector<uint32_t>& v) { return v.data(); }
  static const uint32_t* end(const std::vector<uint32_t>& v) { return v.data() + v.size(); }
  struct Less {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const { return less(a, b); }
    bool operator()(const Key& a, const Probe& b) const { return less(a, b); }
    bool operator()(const Probe& a, const Key& b) const { return less(a, b); }
  };
  std::map<Key, Entry, Less> rows_;
};

}  // namespace

void BM25F::set_model(std::vector<TokenBatch> corpus, double k, std::vector<double> b,
                      std::vector<double> w) {
  for (size_t f = 1; f < corpus.size(); ++f) {
    if (corpus[f].size() != corpus[0].size()) {
      throw std::invalid_argument(
          "Every field must hold the same number of documents: field 0 holds " +
          str(corpus[0].size()) + ", field " + str(f) + " holds " + str(corpus[f].size()) + ".");
    }
  }
  const size_t fields = corpus.size();
  b.resize(fields, 0.75);
  w.resize(fields, 1.0);
  this->k = k;
  this->b = b;
  this->w = w;

  clear_build();
  field_dl.clear();
  field_avgdl.clear();
  total_df.clear();
  field_df.clear();
  field_freq.clear();
  *doc_n = 0;
  avgdl = 0.0;

  field_dl.reserve(fields);
  field_avgdl.reserve(fields);
  field_df.reserve(fields);
  field_freq.reserve(fields);
  for (size_t f = 0; f < fields; ++f) {
    init(corpus[f]);
    // The field's tokens are counted: its copy goes before the score pass needs memory.
    corpus[f] = TokenBatch();
    field_dl.push_back(std::move(dl));
    dl = std::vector<uint64_t>();
    field_avgdl.push_back(avgdl);
    avgdl = 0.0;
    field_df.emplace_back();
    field_df.back().swap(df);
    field_freq.emplace_back();
    field_freq.back().swap(freq);
  }

  // A document counts once per term, however many of its fields hold it.
  const uint64_t n = *doc_n;
  std::vector<uint64_t> last(vocab.size(), UINT64_MAX);
  for (uint64_t doc = 0; doc < n; ++doc) {
    for (const DocTerms& terms : field_freq) {
      for (uint64_t p = terms.begin(doc); p < terms.end(doc); ++p) {
        const TermId id = terms.term(p);
        if (last[id] == doc) continue;
        last[id] = doc;
        total_df.slot(id) += 1.0;
      }
    }
  }

  set_tf(fields, k, std::move(b), std::move(w));
  set_idf();
}

void BM25F::set_tf(uint64_t field_n, double k, std::vector<double> b, std::vector<double> w) {
  const uint64_t n = *doc_n;
  const size_t held =
      std::min({field_dl.size(), field_avgdl.size(), field_df.size(), field_freq.size()});
  if (field_n > held) {
    throw std::invalid_argument("field_n is " + str(field_n) + " but the model holds " +
                                str(held) + " fields.");
  }
  if (b.size() < field_n) {
    throw std::invalid_argument("b holds " + str(b.size()) + " values but field_n is " +
                                str(field_n) + ".");
  }
  if (w.size() < field_n) {
    throw std::invalid_argument("w holds " + str(w.size()) + " values but field_n is " +
                                str(field_n) + ".");
  }
  const size_t fields = static_cast<size_t>(field_n);
  for (size_t f = 0; f < fields; ++f) {
    if (field_dl[f].size() < n) {
      throw std::out_of_range("field_dl[" + str(f) + "] holds " + str(field_dl[f].size()) +
                              " lengths but doc_n is " + str(n) + ".");
    }
    if (field_freq[f].docs() < n) {
      throw std::out_of_range("field_freq[" + str(f) + "] holds " + str(field_freq[f].docs()) +
                              " documents but doc_n is " + str(n) + ".");
    }
  }
  tf.for_each([&](TermId id, const ScoreColumn& column) {
    if (column.length < n) {
      throw std::out_of_range("The tf list of " + quote_term(vocab.term(id)) + " holds " +
                              str(column.length) + " values but doc_n is " + str(n) + ".");
    }
  });
  if (n > UINT32_MAX) throw std::length_error("more than 4294967295 documents");

  size_t terms = vocab.size();
  for (size_t f = 0; f < fields; ++f) terms = std::max(terms, field_df[f].id_bound());
  std::vector<FieldNorm> norms(fields);
  for (size_t f = 0; f < fields; ++f) {
    FieldNorm& norm = norms[f];
    norm.w = w[f];
    norm.b = b[f];
    norm.avg = field_avgdl[f];
    norm.dl = &field_dl[f];
    // A field that holds no term contributes nothing, not even a division.
    if (field_df[f].size() == 0) continue;
    const LengthClasses classes(field_dl[f], n);
    norm.absent = absent_row(classes, field_dl[f], n,
                             [&](uint64_t length) { return norm.of_length(0.0, length); });
  }
  const TermFields held_by(field_df, fields, terms);

  // Per term, the documents where a field of its own holds it.
  std::vector<uint64_t> mark(terms, 0);
  std::vector<uint32_t> postings(terms, 0);
  for (uint64_t doc = 0; doc < n; ++doc) {
    for (size_t f = 0; f < fields; ++f) {
      const DocTerms& freq_f = field_freq[f];
      for (uint64_t p = freq_f.begin(doc); p < freq_f.end(doc); ++p) {
        const TermId id = freq_f.term(p);
        if (!field_df[f].contains(id) || mark[id] == doc + 1) continue;
        mark[id] = doc + 1;
        ++postings[id];
      }
    }
  }

  // Terms new to tf start from their fields' absent values and are built in place; terms
  // held before this call are built aside (the old column is read until the end) and
  // finished below, once every posting is in.
  std::vector<uint8_t> held_before(terms, 0);
  std::vector<ScoreColumn> aside;
  std::vector<uint32_t> aside_index(terms, 0);
  AbsentRows absent_rows;
  // Descending ids: tf grows once, to its final size.
  for (TermId id = static_cast<TermId>(terms); id-- > 0;) {
    if (held_by.size(id) == 0) continue;
    ScoreColumn column;
    column.length = n;
    column.docs.reserve(postings[id]);
    column.values.reserve(postings[id]);
    if (tf.contains(id)) {
      held_before[id] = 1;
      aside_index[id] = static_cast<uint32_t>(aside.size());
      aside.push_back(std::move(column));
      continue;
    }
    const AbsentRow& absent =
        absent_rows.get(norms, FieldSet{held_by.begin(id), held_by.end(id)}, nullptr, nullptr);
    column.fill = absent.fill;
    column.row = absent.row;
    tf.set(id, std::move(column));
  }
  postings = std::vector<uint32_t>();
  const auto built = [&](TermId id) -> ScoreColumn& {
    return held_before[id] ? aside[aside_index[id]] : *tf.find(id);
  };

  // X at every posting: the counts of the document's fields (0 where a field of the term
  // lacks it), normalised and summed in field order onto what tf held.
  std::fill(mark.begin(), mark.end(), 0);
  std::vector<uint64_t> offset(terms, 0);
  std::vector<TermId> touched;
  std::vector<double> counts;
  for (uint64_t doc = 0; doc < n; ++doc) {
    touched.clear();
    counts.clear();
    for (size_t f = 0; f < fields; ++f) {
      const DocTerms& freq_f = field_freq[f];
      for (uint64_t p = freq_f.begin(doc); p < freq_f.end(doc); ++p) {
        const TermId id = freq_f.term(p);
        if (!field_df[f].contains(id)) continue;
        if (mark[id] != doc + 1) {
          mark[id] = doc + 1;
          offset[id] = counts.size();
          touched.push_back(id);
          counts.resize(counts.size() + held_by.size(id), 0.0);
        }
        counts[offset[id] + held_by.position(id, static_cast<uint32_t>(f))] =
            static_cast<double>(freq_f.count(p));
      }
    }
    for (TermId id : touched) {
      const double* c = counts.data() + offset[id];
      const uint32_t* f = held_by.begin(id);
      double x = norms[*f].at(*c, doc);
      if (held_before[id]) x = x + tf.find(id)->at(doc);
      for (++f, ++c; f != held_by.end(id); ++f, ++c) x = norms[*f].at(*c, doc) + x;
      ScoreColumn& column = built(id);
      column.docs.push_back(static_cast<uint32_t>(doc));
      column.values.push_back(x);
    }
  }
  mark = std::vector<uint64_t>();
  offset = std::vector<uint64_t>();

  // Terms held before: where the old column shows its fill or a shared row that covers
  // only documents below n, the sum is shared as above, over that base; every other old
  // entry below n is computed exactly. Documents from n on keep the old values.
  for (TermId id = 0; id < terms; ++id) {
    if (!held_before[id]) continue;
    ScoreColumn& old = *tf.find(id);
    ScoreColumn& column = aside[aside_index[id]];
    const uint32_t* first = held_by.begin(id);
    const uint32_t* last = held_by.end(id);
    const bool share_row = old.row && (old.row->docs.empty() || old.row->docs.back() < n);
    const Before base{old.fill, share_row ? old.row.get() : nullptr};
    const AbsentRow& absent = absent_rows.get(norms, FieldSet{first, last}, &base,
                                              share_row ? old.row : nullptr);
    std::vector<uint32_t> others;
    if (share_row) {
      for (size_t i = 0; i < old.docs.size() && old.docs[i] < n; ++i)
        others.push_back(old.docs[i]);
    } else {
      old.for_each_exception(n, [&](uint32_t doc, double) { others.push_back(doc); });
    }
    std::vector<uint32_t> docs;
    std::vector<double> values;
    docs.reserve(column.docs.size() + others.size());
    values.reserve(docs.capacity());
    size_t i = 0;
    for (uint32_t doc : others) {
      for (; i < column.docs.size() && column.docs[i] <= doc; ++i) {
        docs.push_back(column.docs[i]);
        values.push_back(column.values[i]);
      }
      if (!docs.empty() && docs.back() == doc) continue;
      // Kept even when it equals the fill: an own entry hides the shared row.
      double x = old.at(doc);
      for (const uint32_t* f = first; f != last; ++f) x = norms[*f].at(0.0, doc) + x;
      docs.push_back(doc);
      values.push_back(x);
    }
    docs.insert(docs.end(), column.docs.begin() + i, column.docs.end());
    values.insert(values.end(), column.values.begin() + i, column.values.end());
    column.length = old.length;
    column.fill = absent.fill;
    column.row = absent.row;
    column.docs = std::move(docs);
    column.values = std::move(values);
    if (old.length > n) keep_tail(column, old, n);
    old = std::move(column);
  }
  aside = std::vector<ScoreColumn>();

  // Saturation, once per term, of every column tf holds.
  const double k1 = 1 + k;
  RowMaps rows;
  const auto saturate = [k, k1](double x) { return (k1 * x) / (k + x); };
  for (TermId id = 0; id < tf.id_bound(); ++id)
    if (ScoreColumn* column = tf.find(id)) map_prefix(*column, n, saturate, rows);
}

void BM25F::set_idf() {
  const double numerator = std::log(static_cast<double>(*doc_n + 1));
  total_df.for_each(
      [&](TermId id, double count) { idf.set(id, numerator - std::log(count + 0.5)); });
}

// A BM25F file keeps the per-field tables in place of dl, avgdl, df and freq, which a load
// leaves as they are (and their terms with them).
FileLayout BM25F::file_layout() {
  FileLayout layout;
  layout.write = {{"k", &k},
                  {"b", &b},
                  {"w", &w},
                  {"doc_n", doc_n.get()},
                  {"field_dl", &field_dl},
                  {"field_avgdl", &field_avgdl},
                  {"field_freq", &field_freq},
                  {"field_df", &field_df},
                  {"total_df", &total_df},
                  {"tf", &tf},
                  {"idf", &idf}};
  layout.read = {{"k", &k},
                 {"b", &b},
                 {"w", &w},
                 {"field_dl", &field_dl},
                 {"field_avgdl", &field_avgdl},
                 {"doc_n", doc_n.get()},
                 {"field_freq", &field_freq},
                 {"total_df", &total_df},
                 {"field_df", &field_df},
                 {"tf", &tf},
                 {"idf", &idf}};
  layout.replaces_every_term_table = false;
  return layout;
}

}  // namespace rankvale
