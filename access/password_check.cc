#include "access/password_check.h"

#include <crypt.h>

#include <cstring>
#include <string>

namespace vellod {
namespace {

// crypt_rn() works in this scratch area; it is large (tens of kilobytes), so each thread keeps
// one instead of putting it on the stack for every check.
thread_local crypt_data t_crypt_data;

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Every byte of `b` is visited; an index past the end of `a` reads a's first byte (or a zero)
  // and the length difference alone decides the result.
  volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char mine = a.empty() ? 0 : static_cast<unsigned char>(a[i < a.size() ? i : 0]);
    difference = difference | (mine ^ static_cast<unsigned char>(b[i]));
  }
  return difference == 0;
}

bool IsPasswordHash(std::string_view stored) {
  return stored.starts_with("$y$") || stored.starts_with("$6$") || stored.starts_with("$5$");
}

bool PasswordMatches(std::string_view stored, std::string_view supplied) {
  if (!IsPasswordHash(stored)) {
    return ConstantTimeEquals(stored, supplied);
  }
  // crypt wants zero-terminated texts; the supplied password never holds a zero byte here.
  std::string setting(stored);
  std::string phrase(supplied);
  std::memset(&t_crypt_data, 0, sizeof t_crypt_data);
  const char* hashed =
      crypt_rn(phrase.c_str(), setting.c_str(), &t_crypt_data, sizeof t_crypt_data);
  bool matched = hashed != nullptr && hashed[0] != '*' && ConstantTimeEquals(stored, hashed);
  explicit_bzero(phrase.data(), phrase.size());
  explicit_bzero(&t_crypt_data, sizeof t_crypt_data);
  return matched;
}

}  // namespace vellod
