#include "board/credentials.h"

#include <sodium.h>
#include <sqlite3.h>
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

bool HasColumn(sqlite3* db, const char* table, const char* column) {
  sqlite3_stmt* query = nullptr;
  bool found = false;
  const std::string sql = std::string("PRAGMA table_info(") + table + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
    while (!found && sqlite3_step(query) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
      found = name != nullptr && std::string(name) == column;
    }
  }
  sqlite3_finalize(query);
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

Credentials::~Credentials() {
  if (db_ != nullptr) sqlite3_close(db_);
}

bool Credentials::Open(std::string& error) {
  if (db_ != nullptr) return true;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0 ||
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open the user base " + path_;
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  if (!HasColumn(db_, "users", "name")) {
    error = path_ + " holds no users";
    return false;
  }
  // Older bases have no column for it. Two processes may add it at once:
  // the loser's error is fine as long as the column is there afterwards.
  if (!HasColumn(db_, "users", "password")) {
    sqlite3_exec(db_, "ALTER TABLE users ADD COLUMN password TEXT", nullptr, nullptr, nullptr);
    if (!HasColumn(db_, "users", "password")) {
      error = "cannot add passwords to " + path_ + ": " + sqlite3_errmsg(db_);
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
  sqlite3_stmt* update = nullptr;
  bool ok = sqlite3_prepare_v2(db_, "UPDATE users SET password = ? WHERE name = ?", -1, &update, nullptr) ==
            SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(update, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(update, 2, stored->c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(update) == SQLITE_DONE;
    if (!ok) error = std::string("cannot store the password: ") + sqlite3_errmsg(db_);
  }
  if (ok && sqlite3_changes(db_) == 0) {
    error = "no user " + name + " in the user base";
    ok = false;
  }
  sqlite3_finalize(update);
  return ok;
}

LoginCheck Credentials::Check(const std::string& name, std::string_view password, std::string& storedName) {
  std::string error;
  if (!Open(error)) return LoginCheck::Unusable;
  bool readable = false;
  const auto stored = StoredName(name, readable);
  std::string hash;
  if (stored) {
    sqlite3_stmt* query = nullptr;
    readable = sqlite3_prepare_v2(db_, "SELECT password FROM users WHERE name = ?", -1, &query, nullptr) == SQLITE_OK;
    if (readable) {
      sqlite3_bind_text(query, 1, stored->c_str(), -1, SQLITE_TRANSIENT);
      const int step = sqlite3_step(query);
      readable = step == SQLITE_ROW || step == SQLITE_DONE;
      const auto* text = step == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(query, 0)) : nullptr;
      hash = text != nullptr ? text : "";
      storedName = *stored;
    }
    sqlite3_finalize(query);
  }
  if (!readable) return LoginCheck::Unusable;
  if (hash.empty()) {
    VerifyPassword(DecoyHash(), password);
    return LoginCheck::Refused;
  }
  if (!VerifyPassword(hash, password)) return LoginCheck::Refused;
  // Asked only now, so a locked user's refusal takes as long as any other.
  // A base without the column (`quor users lock` adds it) locks nobody.
  sqlite3_stmt* lock = nullptr;
  bool locked = false;
  if (sqlite3_prepare_v2(db_, "SELECT locked FROM users WHERE name = ?", -1, &lock, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(lock, 1, storedName.c_str(), -1, SQLITE_TRANSIENT);
    locked = sqlite3_step(lock) == SQLITE_ROW && sqlite3_column_int(lock, 0) != 0;
  }
  sqlite3_finalize(lock);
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
