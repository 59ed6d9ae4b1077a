#pragma once

#include <string_view>

namespace vellod {

// PasswordMatches()
//
// Whether `supplied` is the password that `stored` (a user_group member's password) stands for.
// A stored text beginning "$y$", "$6$" or "$5$" is a crypt(3) hash (yescrypt, SHA-512, SHA-256)
// and is checked by hashing `supplied` with it; any other stored text is the clear password and
// must equal `supplied` exactly, letter case included. The comparison takes the same time
// wherever the texts differ.
bool PasswordMatches(std::string_view stored, std::string_view supplied);

// IsPasswordHash()
//
// Whether `stored` is written in one of the hashed forms PasswordMatches() verifies.
bool IsPasswordHash(std::string_view stored);

// ConstantTimeEquals()
//
// Whether `a` and `b` are equal. Its time depends on the length of `b` only, never on where the
// texts differ or on the contents of `a`; the length of `a` is compared without an early return.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace vellod
