// The user base as a sysop's own SQL could leave it: rows of any text and
// number, written straight into users.db, under the modules that read it
// (the club roster, the gossip's random user, the caller's own record and
// last call in the news and the booth). Rows are split at 0x1E, their
// fields (name, alias, level, comment, screen length, last call) at 0x1F.
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

namespace {

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find(at, from)) != std::string::npos; from = end + 1) {
    parts.push_back(text.substr(from, end - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

// The table as the board makes it; values go in as the text given, so a
// level may be "12", "-99999999999" or "abc".
void WriteBase(const std::string& path, const std::vector<std::string>& rows) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db,
               "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
               " alias TEXT NOT NULL DEFAULT '', level INTEGER NOT NULL DEFAULT 0,"
               " comment TEXT NOT NULL DEFAULT '', screen_length INTEGER NOT NULL DEFAULT 24, last_call TEXT);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO users (name, alias, level, comment, screen_length, last_call)"
                         " VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
  for (const auto& row : rows) {
    const auto fields = Split(row, '\x1f');
    for (int i = 0; i < 6; ++i) {
      if (i < static_cast<int>(fields.size())) {
        sqlite3_bind_text(insert, i + 1, fields[i].data(), static_cast<int>(fields[i].size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(insert, i + 1);
      }
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& board = quor::fuzz::Board();
  const auto rows = Split(quor::fuzz::Bytes(data, size), '\x1e');
  WriteBase(board.home() + "users.db", rows);
  const auto first = Split(rows.front(), '\x1f');
  board.Write("data/Club.Ini", "CLUB1=First\nLEVL1=" + (first.size() > 2 ? first[2] : "0") + "\nCLUB2=Nobody\nLEVL2=0\n");
  board.Write("text/QUORNEWS.ANS", "news\r\n");
  quor::testing::RunVisit(board, {.module = "club", .keys = "Ayyyyc\r", .screenLength = 6});
  quor::testing::RunVisit(board, {.module = "club", .keys = "B\r"});
  quor::testing::RunVisit(board, {.module = "gossip", .keys = "\r"});
  quor::testing::RunVisit(board, {.module = "news", .keys = "\r", .user = first[0]});
  quor::testing::RunVisit(board, {.module = "vote", .keys = "V\rQ\r", .user = first[0]});
  return 0;
}
