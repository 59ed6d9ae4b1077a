/*
 * Builds and recognises the hidden names that uploads write to, and deletes stale ones.
 * RemoveStaleUploads gathers every root a request can write under into a set, so a root shared by
 * several hosts is scanned once. It then hands each root to RemoveOldFiles with IsUploadPartName
 * as the filter and now - upload_limit as the cutoff.
 */
#include "response/upload_parts.h"

#include <set>

#include "base/text.h"
#include "config/server_config.h"
#include "platform/directory.h"

namespace vellod {
namespace {

constexpr std::string_view kPartMark = ".part-";

bool AllDigits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The roots a request can write under: document roots and alias targets, each once.
void CollectRoots(const HostConfig& host, std::set<std::string>& roots) {
  if (host.doc_root[0] != '\0') {
    roots.insert(std::string(TextOf(host.doc_root)));
  }
  if (host.alias_table != nullptr) {
    host.alias_table->ForEach([&roots](const AliasEntry& alias) {
      if (!alias.target.empty()) {
        roots.insert(alias.target);
      }
    });
  }
}

}  // namespace

// For example, ("a.txt", 3, 17) gives ".a.txt.part-3-17".
std::string UploadPartName(std::string_view name, int handler, int connection) {
  std::string part = ".";
  part.append(name);
  part.append(kPartMark);
  part.append(std::to_string(handler));
  part.push_back('-');
  part.append(std::to_string(connection));
  return part;
}

bool IsUploadPartName(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') {
    return false;
  }
  // rfind takes the last mark, so ".x.part-1.part-3-7" still parses, with numbers "3-7".
  size_t mark = name.rfind(kPartMark);
  if (mark == std::string_view::npos || mark < 2) {
    return false;  // "." + a name of at least one character comes first
  }
  std::string_view numbers = name.substr(mark + kPartMark.size());
  // "12-5" passes; "12-" and "12-5-6" fail, because AllDigits rejects empty text and a second
  // dash.
  size_t dash = numbers.find('-');
  return dash != std::string_view::npos && AllDigits(numbers.substr(0, dash)) &&
         AllDigits(numbers.substr(dash + 1));
}

int RemoveStaleUploads(const ServerConfig& config, time_t now, int upload_limit) {
  std::set<std::string> roots;
  CollectRoots(config, roots);
  for (const auto& host : config.hosts) {
    CollectRoots(*host, roots);
  }
  int removed = 0;
  for (const std::string& root : roots) {
    // With now 1000 and upload_limit 600, the cutoff is 400.
    removed += RemoveOldFiles(root, &IsUploadPartName, static_cast<int64_t>(now) - upload_limit);
  }
  return removed;
}

}  // namespace vellod
