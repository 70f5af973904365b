// Builds the score columns of a single-field score pass. Every model's entry is a function
// of the count f of a term in a document and of the document's length, so the f = 0
// entries depend on the document only through its length: they are computed once per
// distinct length and shared by every column (a fill plus a shared row of the documents
// that differ), and only the postings are stored per column.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/doc_terms.h"
#include "core/score_column.h"
#include "core/term_table.h"

namespace rankvale {

// The distinct lengths among the first `docs` entries of `dl`, with how many documents
// have each.
class LengthClasses {
 public:
  LengthClasses(const std::vector<uint64_t>& dl, uint64_t docs);
  const std::vector<uint64_t>& lengths() const { return lengths_; }
  const std::vector<uint64_t>& counts() const { return counts_; }
  size_t index_of(uint64_t length) const { return index_.at(length); }

 private:
  std::vector<uint64_t> lengths_;
  std::vector<uint64_t> counts_;
  std::unordered_map<uint64_t, size_t> index_;
};

struct AbsentRow {
  double fill = 0.0;
  std::shared_ptr<const SparseRow> row;
};

// The f = 0 entries of every document, given that entry for each length class.
AbsentRow make_absent_row(const LengthClasses& classes, const std::vector<double>& class_values,
                          const std::vector<uint64_t>& dl, uint64_t docs);

template <class ValueOfLength>
AbsentRow absent_row(const LengthClasses& classes, const std::vector<uint64_t>& dl, uint64_t docs,
                     ValueOfLength&& value_of_length) {
  std::vector<double> values;
  values.reserve(classes.lengths().size());
  for (uint64_t length : classes.lengths()) values.push_back(value_of_length(length));
  return make_absent_row(classes, values, dl, docs);
}

// Raises std::out_of_range when `dl` or `freq` describe fewer than `docs` documents.
void require_statistics(const std::vector<uint64_t>& dl, const DocTerms& freq, uint64_t docs);

// How many of the first `docs` documents of `freq` hold each term.
std::vector<uint64_t> postings_per_term(const DocTerms& freq, uint64_t docs, size_t vocab_size);

// Replaces the column of every key of `terms` with `length` = docs, the fill and row that
// `absent(term)` gives, and value(term, f, doc) at each of the term's postings.
template <class Keys, class Absent, class Value>
void build_columns(const DocTerms& freq, uint64_t docs, const TermTable<Keys>& terms,
                   TermTable<ScoreColumn>& tf, size_t vocab_size, Absent&& absent,
                   Value&& value) {
  if (docs > UINT32_MAX) throw std::length_error("more than 4294967295 documents");
  const std::vector<uint64_t> counts = postings_per_term(freq, docs, vocab_size);
  terms.for_each([&](TermId id, const Keys&) {
    ScoreColumn column;
    column.length = docs;
    const AbsentRow& row = absent(id);
    column.fill = row.fill;
    column.row = row.row;
    const uint64_t c = id < counts.size() ? counts[id] : 0;
    column.docs.reserve(c);
    column.values.reserve(c);
    tf.set(id, std::move(column));
  });
  for (uint64_t doc = 0; doc < docs; ++doc) {
    for (uint64_t p = freq.begin(doc); p < freq.end(doc); ++p) {
      const TermId id = freq.term(p);
      if (!terms.contains(id)) continue;
      ScoreColumn& column = *tf.find(id);
      column.docs.push_back(static_cast<uint32_t>(doc));
      column.values.push_back(value(id, static_cast<double>(freq.count(p)), doc));
    }
  }
  terms.for_each([&](TermId id, const Keys&) { tf.find(id)->refresh_upper(); });
}

}  // namespace rankvale
