// Tables as they arrive from the caller, before their terms are interned into a model.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/doc_terms.h"
#include "core/score_column.h"
#include "core/term_table.h"
#include "core/token_batch.h"
#include "core/vocabulary.h"

namespace rankvale {

using TermValues = std::vector<std::pair<std::string, double>>;
using TermColumns = std::vector<std::pair<std::string, ScoreColumn>>;

// Per document, its terms (one "document" of `terms` each) and their counts, in order.
struct DocTermCounts {
  TokenBatch terms;
  std::vector<uint64_t> counts;
};

// Each function replaces the whole table; a term given twice keeps its last value.
TermTable<double> intern_values(Vocabulary& vocab, const TermValues& values);
TermTable<ScoreColumn> intern_columns(Vocabulary& vocab, TermColumns&& columns);
DocTerms intern_doc_terms(Vocabulary& vocab, const DocTermCounts& counts);

}  // namespace rankvale
