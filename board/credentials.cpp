#include "board/credentials.h"

#include <sodium.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace quor::board {
namespace {

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string Base64(const unsigned char* bytes, std::size_t size) {
  char text[64];
  sodium_bin2base64(text, sizeof text, bytes, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return text;
}

}  // namespace

// Random salt and random hash bytes at the parameters HashPassword uses: no
// password has it, checking one costs what checking a real hash costs, and
// making it costs nothing (hashing it would take a second Argon2id run on
// the first unknown name).
const std::string& DecoyHash() {
  static const std::string hash = [] {
    if (!SodiumReady()) return std::string();
    unsigned char salt[crypto_pwhash_SALTBYTES];
    unsigned char digest[32];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(digest, sizeof digest);
    return std::string(crypto_pwhash_argon2id_STRPREFIX) + "v=19$m=" +
           std::to_string(crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024) +
           ",t=" + std::to_string(crypto_pwhash_OPSLIMIT_INTERACTIVE) + ",p=1$" + Base64(salt, sizeof salt) + "$" +
           Base64(digest, sizeof digest);
  }();
  return hash;
}

namespace {

bool HasColumn(Database& db, const char* table, const char* column) {
  Statement query = db.Prepare(std::string("PRAGMA table_info(") + table + ")");
  bool found = false;
  while (!found && query.Step()) found = !query.IsNull(1) && query.TextView(1) == column;
  return found;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  if (!SodiumReady()) return {};
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return {};
  }
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  return SodiumReady() && !hash.empty() &&
         crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

Credentials::Credentials(std::string path) : path_(std::move(path)) {}

Credentials::~Credentials() = default;

bool Credentials::Open(std::string& error) {
  if (db_.open()) return true;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0 || !db_.Open(path_, Access::ReadWrite, BusyPolicy::Timeout(5000))) {
    error = "cannot open the user base " + path_;
    return false;
  }
  if (!HasColumn(db_, "users", "name")) {
    error = path_ + " holds no users";
    return false;
  }
  // Older bases have no column for it. Two processes may add it at once:
  // the loser's error is fine as long as the column is there afterwards.
  if (!HasColumn(db_, "users", "password")) {
    db_.Exec("ALTER TABLE users ADD COLUMN password TEXT");
    if (!HasColumn(db_, "users", "password")) {
      error = "cannot add passwords to " + path_ + ": " + db_.Message();
      return false;
    }
  }
  return true;
}

std::optional<std::string> Credentials::StoredName(const std::string& name, bool& readable) {
  // The user base finds the user in any form of the name (and gives an
  // older base its keys first).
  UserBase users(path_, kRecordWaitMs);
  const auto user = users.Find(name);
  readable = users.error().empty() && !users.busy();
  if (!user) return std::nullopt;
  return user->name;
}

bool Credentials::SetPassword(const std::string& name, std::string_view password, std::string& error) {
  if (!Open(error)) return false;
  bool readable = false;
  const auto stored = StoredName(name, readable);
  if (!stored) {
    error = readable ? "no user " + name + " in the user base" : "cannot read the user base " + path_;
    return false;
  }
  const std::string hash = HashPassword(password);
  if (hash.empty()) {
    error = "cannot hash the password";
    return false;
  }
  Statement update = db_.Prepare("UPDATE users SET password = ? WHERE name = ?");
  bool ok = static_cast<bool>(update);
  if (ok) {
    ok = update.Bind(1, hash).Bind(2, *stored).Run();
    if (!ok) error = "cannot store the password: " + db_.Message();
  }
  if (ok && db_.Changes() == 0) {
    error = "no user " + name + " in the user base";
    ok = false;
  }
  return ok;
}

LoginCheck Credentials::Check(const std::string& name, std::string_view password, std::string& storedName) {
  std::string error;
  if (!Open(error)) return LoginCheck::Unusable;
  bool readable = false;
  const auto stored = StoredName(name, readable);
  std::string hash;
  if (stored) {
    Statement query = db_.Prepare("SELECT password FROM users WHERE name = ?");
    readable = static_cast<bool>(query);
    if (readable) {
      if (query.Bind(1, *stored).Step()) hash = query.Text(0);
      readable = !query.failed();
      storedName = *stored;
    }
  }
  if (!readable) return LoginCheck::Unusable;
  if (hash.empty()) {
    VerifyPassword(DecoyHash(), password);
    return LoginCheck::Refused;
  }
  if (!VerifyPassword(hash, password)) return LoginCheck::Refused;
  // Asked only now, so a locked user's refusal takes as long as any other.
  // A base without the column (`quor users lock` adds it) locks nobody.
  Statement lock = db_.Prepare("SELECT locked FROM users WHERE name = ?");
  const bool locked = lock && lock.Bind(1, storedName).Step() && lock.Int(0) != 0;
  return locked ? LoginCheck::Refused : LoginCheck::Ok;
}

bool Credentials::AddUser(const User& user, std::string_view password, std::string& error) {
  {
    UserBase users(path_);
    if (users.Find(user.name)) {
      error = "taken";
      return false;
    }
    if (!users.Add(user, error)) {
      // Two callers may sign up with one name at the same moment: the
      // unique key lets one of them in.
      if (UserBase(path_).Find(user.name)) error = "taken";
      return false;
    }
  }
  return SetPassword(user.name, password, error);
}

}  // namespace quor::board
