// A table keyed by vocabulary id: a value slot per id and a presence flag, iterated in id
// (first-seen) order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/vocabulary.h"

namespace rankvale {

template <class T>
class TermTable {
 public:
  bool contains(TermId id) const { return id < present_.size() && present_[id]; }
  const T* find(TermId id) const { return contains(id) ? &values_[id] : nullptr; }
  T* find(TermId id) { return contains(id) ? &values_[id] : nullptr; }
  const T& at(TermId id) const { return values_[id]; }

  // The entry of `id`, created with T{} when missing.
  T& slot(TermId id) {
    if (id >= present_.size()) {
      values_.resize(static_cast<size_t>(id) + 1);
      present_.resize(static_cast<size_t>(id) + 1, 0);
    }
    if (!present_[id]) {
      present_[id] = 1;
      values_[id] = T{};
      ++count_;
    }
    return values_[id];
  }
  void set(TermId id, T value) { slot(id) = std::move(value); }

  void clear() {
    values_.clear();
    values_.shrink_to_fit();
    present_.clear();
    present_.shrink_to_fit();
    count_ = 0;
  }
  size_t size() const { return count_; }
  // One past the largest id that may be present.
  size_t id_bound() const { return present_.size(); }

  template <class F>
  void for_each(F&& f) const {
    for (size_t id = 0; id < present_.size(); ++id)
      if (present_[id]) f(static_cast<TermId>(id), values_[id]);
  }

  void swap(TermTable& other) noexcept {
    values_.swap(other.values_);
    present_.swap(other.present_);
    std::swap(count_, other.count_);
  }

 private:
  std::vector<T> values_;
  std::vector<uint8_t> present_;
  size_t count_ = 0;
};

}  // namespace rankvale
