// The user base: users.db (SQLite) in the board's home.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quor::board {

struct User {
  std::string name = {};
  std::string alias = {};
  int level = 0;
  std::string comment = {};
  int screenLength = 24;
  std::optional<CallDate> lastCall = {};
};

class UserBase {
 public:
  // Opens path read-only when it exists; a missing file is an empty base
  // until something is added.
  explicit UserBase(std::string path);
  ~UserBase();
  UserBase(const UserBase&) = delete;
  UserBase& operator=(const UserBase&) = delete;

  // Empty when the base works; else why it does not.
  const std::string& error() const { return error_; }

  std::int32_t Count();
  // Users in the order they were added. Reading index i + 1 after i steps
  // one cursor on, so a walk over the base is one pass.
  bool Read(std::int32_t index, UserRecord& record);
  std::optional<User> Find(const std::string& name);
  bool Add(const User& user, std::string& error);
  std::vector<User> List();
  // Records the start of a call as the user's last call.
  bool SetLastCall(const std::string& name, const CallDate& when);
  // The same for a caller the base may not know yet: an unknown caller is
  // added first with level and screen length.
  bool RecordCall(const User& caller, const CallDate& when, std::string& error);

 private:
  bool Open(bool create);
  void ResetCursor();
  bool DenseIds();  // ids are exactly 1..Count()
  std::string path_;
  std::string error_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* cursor_ = nullptr;
  std::int64_t nextIndex_ = 0;
  std::int64_t count_ = -1;
  int dense_ = -1;  // DenseIds: -1 not known yet
};

// Fills a host record from a user.
void ToRecord(const User& user, UserRecord& record);

}  // namespace quor::board
