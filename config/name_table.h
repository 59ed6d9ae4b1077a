#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_tree.h"

namespace vellod {

// NameTable
//
// A StringTree of names compared without regard to case, each referring to a `T` that the table
// does not own (the configuration's module list or the table's own entries, see Adopt). A name
// already present is refused. Read-only after loading, so lookups need no lock.
template <typename T>
class NameTable {
 public:
  explicit NameTable(int chunk)
      : tree_(chunk, StringTree::kRejectDuplicates, StringTree::kTextKey) {}

  // Insert()
  //
  // Adds `name` -> `value`; false (nothing added) when the name is already there.
  bool Insert(std::string_view name, T* value) {
    auto record = MakeKey(name, value);
    if (tree_.Insert(record.get()) != 0) {
      return false;
    }
    keys_.push_back(std::move(record));
    return true;
  }

  // Find()
  //
  // The value stored under `name` (case-insensitive), or nullptr. A name of a request (a path
  // segment or extension, at most 260 bytes) is looked up without allocating.
  T* Find(std::string_view name) const {
    char small[512];
    std::string large;
    const char* key = small;
    if (name.size() < sizeof small) {
      std::memcpy(small, name.data(), name.size());
      small[name.size()] = '\0';
    } else {
      large.assign(name);
      key = large.c_str();
    }
    void* stored = tree_.Find(key);
    return stored != nullptr ? ValueOf(stored) : nullptr;
  }

  // Adopt()
  //
  // Keeps `value` alive for the table's life and returns it, for tables that own their entries.
  T* Adopt(std::unique_ptr<T> value) {
    owned_.push_back(std::move(value));
    return owned_.back().get();
  }

  // ForEach()
  //
  // Calls `visit(value)` for every entry, in the order of the names.
  template <typename Visit>
  void ForEach(Visit visit) const {
    tree_.Visit(
        [](void* key, void* context) {
          (*static_cast<Visit*>(context))(*ValueOf(key));
          return true;
        },
        &visit);
  }

  int size() const { return tree_.node_count(); }
  const StringTree& tree() const { return tree_; }

 private:
  // A key record is the name, its zero, padding, then the value pointer.
  static size_t ValueOffset(size_t name_size) {
    size_t offset = name_size + 1;
    return (offset + alignof(T*) - 1) / alignof(T*) * alignof(T*);
  }
  static std::unique_ptr<char[]> MakeKey(std::string_view name, T* value) {
    size_t offset = ValueOffset(name.size());
    auto record = std::make_unique<char[]>(offset + sizeof(T*));
    std::memcpy(record.get(), name.data(), name.size());
    record[name.size()] = '\0';
    std::memcpy(record.get() + offset, &value, sizeof value);
    return record;
  }
  static T* ValueOf(void* stored) {
    const char* text = static_cast<const char*>(stored);
    T* value;
    std::memcpy(&value, text + ValueOffset(std::strlen(text)), sizeof value);
    return value;
  }

  StringTree tree_;
  std::vector<std::unique_ptr<char[]>> keys_;
  std::vector<std::unique_ptr<T>> owned_;
};

}  // namespace vellod
