// What a model file holds for one class: each key with the field it is written from and
// read into. The classes only list their keys; the file engine (python/model_files) does
// the writing, reading and converting for all of them.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/doc_terms.h"
#include "core/score_column.h"
#include "core/term_table.h"

namespace rankvale {

// One field kind per alternative. A uint64_t* is the model's document count: a load writes
// into that integer in place, so it stays the same object.
using FileField =
    std::variant<double*, uint64_t*, uint32_t*, std::vector<uint64_t>*, DocTerms*,
                 TermTable<double>*, TermTable<ScoreColumn>*, std::vector<double>*,
                 std::vector<std::vector<uint64_t>>*, std::vector<DocTerms>*,
                 std::vector<TermTable<double>>*>;

struct FileKey {
  const char* name;
  FileField field;
};

struct FileLayout {
  std::vector<FileKey> write;  // insertion order of the file's dict
  std::vector<FileKey> read;   // order in which a load looks keys up
  // True when the keys cover every term-keyed table of the model, so a load may intern
  // into a fresh vocabulary; otherwise it extends a copy of the model's one, since the
  // tables the file leaves out keep their term ids.
  bool replaces_every_term_table = false;

  bool empty() const { return write.empty() && read.empty(); }
};

// The layout of a class that reads its keys in the order it writes them.
inline FileLayout same_order_layout(std::vector<FileKey> keys, bool replaces_every_term_table) {
  FileLayout layout;
  layout.read = keys;
  layout.write = std::move(keys);
  layout.replaces_every_term_table = replaces_every_term_table;
  return layout;
}

}  // namespace rankvale
