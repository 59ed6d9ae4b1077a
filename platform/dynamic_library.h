#pragma once

#include <string>
#include <utility>

namespace vellod {

// DynamicLibrary
//
// Owns one shared library loaded at run time and unloads it once. A moved-from owner holds none.
class DynamicLibrary {
 public:
  // How Open() loads: Unload lets the destructor unload the library; KeepLoaded leaves it (and
  // what it pulled in) mapped until the process ends, for libraries that start threads or exit
  // handlers of their own, which must never find their code gone.
  enum class Lifetime { kUnload, kKeepLoaded };

  DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
      Reset(std::exchange(other.handle_, nullptr));
    }
    return *this;
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() { Reset(nullptr); }

  // Open()
  //
  // Loads the library at `path` with every symbol bound at once (a missing dependency fails here,
  // not at a later call). Returns true when it is loaded; otherwise the owner holds none and
  // `error` says why in the loader's words.
  bool Open(const std::string& path, Lifetime lifetime, std::string& error);

  // Symbol()
  //
  // The address of the exported symbol `name`, or null when the library (or the owner) has none.
  // Valid while the library stays loaded.
  void* Symbol(const char* name) const;
  // The same, with the loader's words for a missing symbol in `error`.
  void* Symbol(const char* name, std::string& error) const;

  bool loaded() const { return handle_ != nullptr; }

 private:
  void Reset(void* handle);

  void* handle_ = nullptr;
};

}  // namespace vellod
