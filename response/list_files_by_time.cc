#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "response/list_directory.h"

namespace vellod {
namespace {

// Whether `name` matches `pattern`: "*" stands for any run of characters, "?" for one.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;  // the last "*" seen, to retry from
  size_t resume = 0;                     // where in `name` that "*" ends now
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

struct Found {
  int64_t created;
  int32_t created_nsec;
  std::string name;
};

}  // namespace

int ListFilesByTime(std::string_view directory, std::string_view pattern, std::span<char> output,
                    time_t from, time_t to) {
  Directory dir;
  if (!dir.Open(std::string(directory)).ok()) {
    return -1;
  }
  std::vector<Found> found;
  DirectoryEntry entry;
  while (dir.Next(entry)) {
    if (entry.kind == EntryKind::kFile && !entry.name.empty() && entry.name[0] != '.' &&
        MatchesPattern(pattern, entry.name)) {
      found.push_back(Found{entry.created, entry.created_nsec, std::string(entry.name)});
    }
  }
  if (found.empty()) {
    return -1;
  }
  // Nanoseconds order the files that one second made, as a rotating log makes them.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.created != b.created ? a.created < b.created : a.created_nsec < b.created_nsec;
  });
  int count = 0;
  size_t used = 0;
  const Found* previous = nullptr;
  for (const Found& file : found) {
    if (from != 0 && file.created < from) {
      continue;
    }
    // The files taken reach up to the first one created after `to`, so that it is included.
    if (to != 0 && previous != nullptr && previous->created > to) {
      break;
    }
    if (output.size() - used < file.name.size() + 1) {
      break;
    }
    std::memcpy(output.data() + used, file.name.data(), file.name.size());
    used += file.name.size();
    output[used++] = '\0';
    ++count;
    previous = &file;
  }
  return count;
}

}  // namespace vellod
