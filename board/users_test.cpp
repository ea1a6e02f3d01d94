#include "board/users.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "testing/testing.h"

namespace quor::board {
namespace {

// Read fills records straight from the rows; List and ToRecord go through
// User. Both must give the same record for every shape a row can have.
TEST(UserBase, ReadGivesWhatListAndToRecordGive) {
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  {
    UserBase base(path);
    std::string error;
    ASSERT_TRUE(base.Add({.name = "First"}, error)) << error;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string longText(200, 'x');
  const std::string rows =
      "INSERT INTO users (name, alias, level, comment, screen_length, last_call) VALUES"
      " ('Stored Date', 'al', 20, 'c', 25, '2026-12-23T08:26'),"
      " ('Loose Date', '', 30, '', 24, '2026-1-2T3:4'),"
      " ('Long Tail', '', 30, '', 24, '2026-12-23T08:26:59'),"
      " ('Bad Date', '', -5, '', 24, '2026-12-23X08:26'),"
      " ('Old Date', '', 70000, '', 70000, '1899-12-31T23:59'),"
      " ('Late Date', '', 1, '', 24, '2156-01-01T00:00'),"
      " ('Short Date', '', 1, '', 24, '2026-12'),"
      " ('" + longText.substr(0, 60) + "', '" + longText + "', 1, '" + longText + "', 24, NULL)";
  ASSERT_EQ(sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  UserBase base(path);
  const auto users = base.List();
  ASSERT_EQ(base.Count(), 9);
  for (int i = 0; i < base.Count(); ++i) {
    UserRecord read, expected;
    std::memset(&read, 0xAA, sizeof read);
    ASSERT_TRUE(base.Read(i, read));
    ToRecord(users[static_cast<std::size_t>(i)], expected);
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << "row " << i << " " << users[i].name;
  }
  UserRecord stored;
  base.Read(1, stored);
  EXPECT_EQ(stored.lastCall.year, 126);
  EXPECT_EQ(stored.lastCall.minute, 26);
}

// Out of order, as a random pick reads: the same users whether the ids run
// 1..n without a gap (the cursor starts at the id) or have gaps.
TEST(UserBase, ReadAtAnyIndexWithAndWithoutGapsInTheIds) {
  for (const bool gaps : {false, true}) {
    testing::TestBoard board;
    const std::string path = board.home() + "users.db";
    {
      UserBase base(path);
      std::string error;
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(base.Add({.name = "User " + std::to_string(i)}, error)) << error;
    }
    if (gaps) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "DELETE FROM users WHERE id IN (1, 7, 8, 30)", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    UserBase base(path);
    const auto users = base.List();
    ASSERT_EQ(base.Count(), gaps ? 36 : 40);
    for (const int index : {5, 0, 35, 6, 7, 8, 2, 35, 20, 21, 19}) {
      UserRecord record;
      ASSERT_TRUE(base.Read(index, record)) << index;
      EXPECT_EQ(std::string(record.name), users[static_cast<std::size_t>(index)].name) << "gaps " << gaps;
    }
    UserRecord record;
    EXPECT_FALSE(base.Read(base.Count(), record));
  }
}

}  // namespace
}  // namespace quor::board
