// Top-n by MaxScore (Turtle and Flood, 1995) for queries whose every contribution is finite
// and non-negative and whose absent documents add nothing: a threshold is seeded from the
// best documents of the heaviest lists, only the lists that can still lift a document past
// it are walked, the others are only probed, and every document that may enter is scored
// exactly, in token order. The result equals the exhaustive selection, ties and order
// included.
#pragma once

#include <cstdint>
#include <vector>

#include "core/scoring.h"

namespace rankvale {

// Fills scores/docs and returns true when the query qualifies and the result is settled;
// returns false (outputs unspecified) when the exhaustive selection must run instead.
bool pruned_top_n(const ResolvedQueries& queries, size_t q, uint64_t n, RankScratch& scratch,
                  std::vector<double>& scores, std::vector<uint64_t>& docs);

}  // namespace rankvale
