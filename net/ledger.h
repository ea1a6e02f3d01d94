// What the network part keeps in messages.db beside the messages: every
// MSGID and digest it has seen (for good: a dupe years later is still one),
// its counters, how far each area was scanned, and packets on their way
// into the outbound. Tables made on first use; calls throw
// msgareas::MessageBaseError.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board/sqlite.h"

namespace quor::net {

class Ledger {
 public:
  explicit Ledger(board::Database& db);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // Records key; false when it was recorded before.
  bool Remember(const std::string& key);
  // The counter's next value; a counter new to the base starts at start.
  std::uint32_t Next(const std::string& counter, std::uint32_t start) { return Take(counter, 1, start); }
  // count values of the counter at once; the first of them.
  std::uint32_t Take(const std::string& counter, std::uint32_t count, std::uint32_t start);
  std::int64_t Scanned(const std::string& area);
  void SetScanned(const std::string& area, std::int64_t number);
  // Packets written but not yet queued: their names.
  std::vector<std::string> Pending();
  void AddPending(const std::string& name);
  void RemovePending(const std::string& name);
  // The number of the message in area whose MSGID is msgid, or 0.
  std::int64_t FindMsgid(const std::string& area, const std::string& msgid);
  // Each message of area by number gets its MSGID, in one statement that
  // walks the area's rows once: a scan gives thousands at a time.
  // numbered: rising numbers, each with its MSGID.
  using Msgids = std::vector<std::pair<std::int64_t, std::string>>;
  void SetMsgids(const std::string& area, const Msgids& numbered);

 private:
  board::Statement& Statement(int which, const char* sql);
  [[noreturn]] void Fail();
  board::Database& db_;
  board::Statement statements_[10];
};

}  // namespace quor::net
