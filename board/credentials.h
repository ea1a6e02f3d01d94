// Passwords of the user base, for callers who log in over the network. Kept
// in users.db beside the rest of a user's record, as libsodium Argon2id
// hashes only: no clear password is stored, and none leaves these calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/sqlite.h"
#include "board/users.h"

namespace quor::board {

enum class LoginCheck {
  Ok,          // the password is the user's
  Refused,     // no such user, no password set, the wrong one, or a locked user
  Unusable,    // the base cannot be read
};

// Shortest password a caller may choose.
inline constexpr std::size_t kMinPassword = 8;
// Longest password the login reads; longer input is cut off there.
inline constexpr std::size_t kMaxPassword = 64;

class Credentials {
 public:
  // Opens users.db at path; adds the password column to an older file.
  explicit Credentials(std::string path);
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // Replaces the password of an existing user (the name in any form, see
  // UserBase::Find). error never holds the password.
  bool SetPassword(const std::string& name, std::string_view password, std::string& error);
  // Checks a login. A user without a password cannot log in. Unknown
  // names cost the same hash as known ones, so the time of the answer does
  // not tell which names exist. storedName gets the name as the base
  // spells it.
  LoginCheck Check(const std::string& name, std::string_view password, std::string& storedName);
  // A new user with a password; false with error "taken" when the name is
  // one with another user's (NameKey).
  bool AddUser(const User& user, std::string_view password, std::string& error);

 private:
  bool Open(std::string& error);
  // The name as the base spells it, of the user whose name is one with name.
  std::optional<std::string> StoredName(const std::string& name, bool& readable);
  std::string path_;
  Database db_;
};

// The Argon2id hash of password (interactive limits), or "" when libsodium
// cannot make one.
std::string HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);
// What Check verifies for a name without a hash: made once per process, at
// HashPassword's parameters, so a refusal takes as long as a wrong password.
const std::string& DecoyHash();

}  // namespace quor::board
