// Request targets through the dispatcher: absolute forms, queries, percent escapes, plus signs,
// runs of "/", "." and ".." segments, aliases. Whatever the target, the file path the request is
// mapped to stays under its root (the document root or the alias's target): it begins with the
// root and no segment of what follows climbs back out ("..").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

using vellod::fuzz::Check;

std::string g_root;
std::string g_alias;
vellod::fuzz::DispatchHost* g_host = nullptr;

// Whether `path` is `root` itself or a path below it without a ".." segment.
bool StaysUnder(std::string_view path, std::string_view root) {
  if (path.substr(0, root.size()) != root) {
    return false;
  }
  std::string_view rest = path.substr(root.size());
  if (!rest.empty() && rest.front() != '/') {
    return false;  // "/srv/www2" is not under "/srv/www"
  }
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    size_t end = rest.find('/');
    std::string_view segment = rest.substr(0, end);
    if (segment == "..") {
      return false;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using vellod::fuzz::WriteScratch;
  vellod::fuzz::PrepareProcess();
  g_root = vellod::fuzz::ScratchDir() + "/www";
  g_alias = vellod::fuzz::ScratchDir() + "/pictures";
  WriteScratch("/secret.txt", "outside");
  (void)::mkdir(g_root.c_str(), 0755);
  (void)::mkdir((g_root + "/dir").c_str(), 0755);
  (void)::mkdir(g_alias.c_str(), 0755);
  WriteScratch("/www/a.html", "A");
  WriteScratch("/www/dir/b.html", "B");
  WriteScratch("/pictures/p.gif", "P");
  static vellod::fuzz::DispatchHost host("doc_root " + g_root + "\nalias pics " + g_alias +
                                         "\ndefault_file index.html\ndir_index yes\n");
  g_host = &host;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A target as the parser leaves it: a zero-terminated text without zero bytes or line ends.
  std::string target(reinterpret_cast<const char*>(data), size);
  target = target.substr(0, target.find_first_of(std::string_view("\0\r\n", 3)));
  HttpRequest request{};
  request.method = kHttpGet;
  request.buffer = target.data();
  request.uri = target.data();
  request.http11 = 1;
  request.keep_alive = 1;
  std::string reply = g_host->Dispatch(request);
  // The handler's file path area holds the mapped path once the request reached its file (roots
  // are absolute); a refusal before may have used the area for its message text.
  std::string_view mapped = g_host->slot().file_path;
  if (!mapped.empty() && mapped.front() == '/') {
    Check(StaysUnder(mapped, g_root) || StaysUnder(mapped, g_alias),
          "the mapped path leaves its root", std::string(mapped) + " for " + target);
  }
  // A refusal may repeat the target in its page; a served file is the whole body of a 200.
  size_t body = reply.find("\r\n\r\n");
  Check(!(reply.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos &&
          reply.substr(body + 4) == "outside"),
        "a file outside the roots was served", target);
  return 0;
}
