// The booth across 100 boards, each with 20 questions of 4 answers and a
// tally of every question this board holds:
//   booth_merge take DIR   the 4 000 records into DIR/interbbs.db, as a toss hands them on
//   booth_merge sync DIR   braevote.dat in DIR synced with that base
//   booth_merge store DIR  floor: plain SQLite storing the same rows in DIR/floor.db
//   booth_merge read DIR   floor: plain SQLite reading every row of DIR/interbbs.db
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "board/file_service.h"
#include "net/interbbs_booth.h"
#include "net/interbbs_link.h"

namespace {

using quor::net::BoothRecord;

constexpr int kBoards = 100;
constexpr int kQuestions = 20;
constexpr int kAnswers = 4;
constexpr const char* kSelf = "2:5020/1";

std::string Address(int board) { return "2:5020/" + std::to_string(1000 + board); }

std::string Id(int board, int q) {
  char serial[9];
  std::snprintf(serial, sizeof serial, "%08x", q + 1);
  return Address(board) + " " + serial;
}

struct Taken {
  BoothRecord record;
  std::string origin;
  std::string name;
};

// Every board's questions, then every board's tallies of the newest
// board's 20 questions (the ones a full booth holds).
std::vector<Taken> Records() {
  std::vector<Taken> out;
  for (int b = 1; b <= kBoards; ++b) {
    for (int q = 0; q < kQuestions; ++q) {
      BoothRecord r{.kind = BoothRecord::Kind::Question,
                    .question = Id(b, q),
                    .author = "Caller " + std::to_string(q),
                    .date = 1798000000 + b * kQuestions + q,
                    .text = "Question " + std::to_string(q) + " of board " + std::to_string(b) + "?"};
      for (int a = 0; a < kAnswers; ++a) r.answers.push_back("Answer " + std::to_string(a + 1));
      out.push_back({r, Address(b), "Board " + std::to_string(b)});
    }
  }
  for (int b = 1; b <= kBoards; ++b) {
    for (int q = 0; q < kQuestions; ++q) {
      BoothRecord r{.kind = BoothRecord::Kind::Tally, .question = Id(kBoards, q), .serial = 1};
      for (int a = 0; a < kAnswers; ++a) r.counts.emplace_back(std::to_string(a + 1), 1 + (b + q + a) % 10);
      out.push_back({r, Address(b), "Board " + std::to_string(b)});
    }
  }
  return out;
}

int Take(const std::string& dir) {
  quor::net::interbbs::StateBase state(dir + "interbbs.db");
  quor::net::BoothNetwork booth(state.db(), kSelf, "Bench");
  quor::board::Transaction transaction(state.db());
  std::string why;
  for (const Taken& t : Records()) {
    if (booth.Take(t.record, t.origin, t.name, why) == quor::net::BoothNetwork::Taken::Refused) {
      std::fprintf(stderr, "booth_merge: refused: %s\n", why.c_str());
      return 1;
    }
  }
  return transaction.Commit() ? 0 : 1;
}

int Sync(const std::string& dir) {
  quor::board::UseBoardFilesOutsideVisits();
  quor::net::interbbs::StateBase state(dir + "interbbs.db");
  quor::net::BoothNetwork booth(state.db(), kSelf, "Bench");
  int serial = 0;
  const auto result = booth.Sync(
      dir + "braevote.dat", 1798100000, [&] { return std::string(kSelf) + " " + std::to_string(++serial); },
      [](const std::string&) {});
  return result == quor::vote::SaveResult::Stored ? 0 : 1;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The same rows as the booth's tables hold, stored as plainly as SQLite can.
int Store(const std::string& dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "floor.db").c_str(), &db) != SQLITE_OK ||
      !Exec(db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
            "CREATE TABLE q (id TEXT PRIMARY KEY, board TEXT, author BLOB, text BLOB, date INTEGER) WITHOUT ROWID;"
            "CREATE TABLE a (question TEXT, id TEXT, text BLOB, PRIMARY KEY (question, id)) WITHOUT ROWID;"
            "CREATE TABLE t (question TEXT, board TEXT, serial INTEGER, PRIMARY KEY (question, board)) WITHOUT ROWID;"
            "CREATE TABLE c (question TEXT, board TEXT, answer TEXT, votes INTEGER,"
            " PRIMARY KEY (question, board, answer)) WITHOUT ROWID;") ||
      !Exec(db, "BEGIN IMMEDIATE")) {
    return 1;
  }
  sqlite3_stmt *q, *a, *t, *c;
  sqlite3_prepare_v2(db, "INSERT INTO q VALUES (?, ?, ?, ?, ?)", -1, &q, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO a VALUES (?, ?, ?)", -1, &a, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &t, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO c VALUES (?, ?, ?, ?)", -1, &c, nullptr);
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  auto step = [](sqlite3_stmt* s) {
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return done;
  };
  for (const Taken& taken : Records()) {
    const BoothRecord& r = taken.record;
    if (r.kind == BoothRecord::Kind::Question) {
      text(q, 1, r.question), text(q, 2, taken.name), text(q, 3, r.author), text(q, 4, r.text);
      sqlite3_bind_int64(q, 5, r.date);
      if (!step(q)) return 1;
      for (std::size_t i = 0; i < r.answers.size(); ++i) {
        text(a, 1, r.question), text(a, 2, std::to_string(i + 1)), text(a, 3, r.answers[i]);
        if (!step(a)) return 1;
      }
    } else {
      text(t, 1, r.question), text(t, 2, taken.origin);
      sqlite3_bind_int64(t, 3, r.serial);
      if (!step(t)) return 1;
      for (const auto& [answer, votes] : r.counts) {
        text(c, 1, r.question), text(c, 2, taken.origin), text(c, 3, answer);
        sqlite3_bind_int64(c, 4, votes);
        if (!step(c)) return 1;
      }
    }
  }
  for (sqlite3_stmt* s : {q, a, t, c}) sqlite3_finalize(s);
  const bool ok = Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok ? 0 : 1;
}

// Every row of the booth's tables, every column read.
int Read(const std::string& dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((dir + "interbbs.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  long bytes = 0;
  for (const char* sql : {"SELECT * FROM booth_questions", "SELECT * FROM booth_answers", "SELECT * FROM booth_tallies",
                          "SELECT * FROM booth_counts"}) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return 1;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        sqlite3_column_blob(s, i);
        bytes += sqlite3_column_bytes(s, i);
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return bytes > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: booth_merge take|sync|store|read DIR\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string dir = std::string(argv[2]) + "/";
  try {
    if (mode == "take") return Take(dir);
    if (mode == "sync") return Sync(dir);
    if (mode == "store") return Store(dir);
    if (mode == "read") return Read(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "booth_merge: %s\n", e.what());
    return 1;
  }
  return 2;
}
