#pragma once

#include <time.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "extensions/sdk/isapi.h"
#include "platform/dynamic_library.h"

namespace vellod {

// How long a library found for a path is taken without looking at the path again.
inline constexpr time_t kIsapiLibraryRecheckSeconds = 1;

// IsapiEntry
//
// A loaded extension library: its real path (as the extension sees it) and its entry points.
struct IsapiEntry {
  std::string real_path;
  PFN_GETEXTENSIONVERSION get_version = nullptr;
  PFN_HTTPEXTENSIONPROC extension_proc = nullptr;
};

// IsapiLibraries
//
// The extension libraries of one start, found by the path a request names. Finding a library
// confines its path to the root (no "..", no link that leads out, a regular file), loads it and
// looks its entry points up; a library found is taken again for kIsapiLibraryRecheckSeconds
// before its path is looked at again, so that a request costs no file system walk and no loader
// call. Libraries stay loaded for the life of the process: an extension may keep threads of its
// own, which must never find their code gone.
class IsapiLibraries {
 public:
  // Find()
  //
  // The library `root` + `script_name` names (script_name begins with "/"): 0 with `entry` filled,
  // 404 when the path leads out of the root or is not a regular file, 500 with the loader's words
  // in `error` when the library cannot be loaded or lacks an entry point.
  int Find(const std::string& root, std::string_view script_name, IsapiEntry& entry,
           std::string& error);

 private:
  struct Found {
    IsapiEntry entry;
    DynamicLibrary library;
    time_t checked = 0;
  };

  std::mutex lock_;
  std::unordered_map<std::string, Found> found_;  // guarded by lock_; by root + script name
};

}  // namespace vellod
