/*
 * Owns one dlopen handle; Open loads, the two Symbol forms look names up with dlsym, and Reset is
 * the single place that calls dlclose before taking a new handle, used by Open, move assignment
 * and the destructor.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace vellod {

bool DynamicLibrary::Open(const std::string& path, Lifetime lifetime, std::string& error) {
  // Any library already held is released first, so a failed open leaves the owner holding none.
  Reset(nullptr);
  // RTLD_LOCAL keeps the library's symbols out of later lookups in other libraries; RTLD_NODELETE
  // makes dlclose leave it mapped.
  int flags = RTLD_NOW | RTLD_LOCAL | (lifetime == Lifetime::kKeepLoaded ? RTLD_NODELETE : 0);
  handle_ = ::dlopen(path.c_str(), flags);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    // Falls back to the path when the loader gives no message.
    error = why != nullptr ? why : path;
    return false;
  }
  error.clear();
  return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void* DynamicLibrary::Symbol(const char* name, std::string& error) const {
  if (handle_ == nullptr) {
    error = name;
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : name;
  }
  return address;
}

void DynamicLibrary::Reset(void* handle) {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
  }
  handle_ = handle;
}

}  // namespace vellod
