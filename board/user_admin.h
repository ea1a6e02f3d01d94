// What the sysop changes in the user base from the shell: a user's fields,
// name, lock, or the user itself. A user is found by NameKey, as sign-up
// and logins compare names; nothing a visit reads is kept here.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "board/sqlite.h"
#include "board/users.h"

namespace quor::board {

// What a user holds beyond the host record's fields.
struct UserDetails {
  User user;
  bool hasPassword = false;
  bool locked = false;  // refused at every login, the password kept
};

// The fields `quor users set` changes; the others stay as stored.
struct UserChange {
  std::optional<int> level;
  std::optional<std::string> alias;
  std::optional<std::string> comment;
  std::optional<int> screenLength;
};

class UserAdmin {
 public:
  enum class Result {
    Done,
    Unknown,   // no user of that name
    Taken,     // the new name is another user's (in NameKey's sense)
    Unusable,  // the base cannot be read or written: see error()
  };

  // The base at path; a missing file is a base without users, and is not
  // created.
  explicit UserAdmin(std::string path);
  ~UserAdmin();
  UserAdmin(const UserAdmin&) = delete;
  UserAdmin& operator=(const UserAdmin&) = delete;

  // The stored name of the user called name, or nullopt (also when the base
  // cannot be used: see error()).
  std::optional<std::string> Resolve(const std::string& name);
  Result Show(const std::string& name, UserDetails& details);
  Result Set(const std::string& name, const UserChange& change);
  // Also a change of letter case or spelling of one user's own name.
  Result Rename(const std::string& from, const std::string& to);
  // The user's row only: posts, booth entries and wall signatures keep the
  // name as text and stay as they are.
  Result Delete(const std::string& name);
  Result Lock(const std::string& name, bool locked);

  // The name Resolve found last, as stored: for the sysop's messages.
  const std::string& stored() const { return stored_; }
  const std::string& error() const { return error_; }

 private:
  bool Open();
  std::optional<long long> Find(const std::string& name);  // the user's id
  std::optional<long long> FindOther(const std::string& name, long long self);
  bool HasColumn(const char* column);
  Result Write(const std::string& sql, long long id, const std::function<void(Statement&)>& bind);
  Result Failed();
  Result NotFound() const;  // Unknown, or Unusable when the look failed
  std::string path_;
  std::string error_;
  std::string stored_;
  Database db_;
};

}  // namespace quor::board
