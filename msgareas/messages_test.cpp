// The message base and the area settings, without a caller.
#include "msgareas/messages.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor::msgareas {
namespace {

using testing::TestBoard;

// The number is left at 0 for Post to give, and replyTo stays 0, so the result is an ordinary
// local message until a test changes it. The fixed date keeps the tests free of the clock.
Message Note(const std::string& area, const std::string& from = "Jane Doe", const std::string& to = "All") {
  Message m;
  m.area = area;
  m.from = from;
  m.to = to;
  m.subject = "Subject";
  m.date = 1798000000;
  m.body = "Body";
  return m;
}

// Post writes to the message it is handed, so a named local is needed. Only the number comes back,
// which is all the numbering tests compare.
std::int64_t PostIn(MessageBase& base, const std::string& area) {
  Message m = Note(area);
  return base.Post(m);
}

// One value from the database file itself, past the class under test.
std::string Raw(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* query = nullptr;
  // This value stands when the statement can't be prepared or gives no row, so a missing table or
  // area shows up as a failed comparison.
  std::string value = "(none)";
  if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
    // The text belongs to the statement and goes away with sqlite3_finalize, so it is copied into
    // value first.
    value = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
  }
  // The statement goes before the connection: sqlite3_close refuses to close while one is still
  // open.
  sqlite3_finalize(query);
  sqlite3_close(db);
  return value;
}

TEST(MessageBase, NumbersRisePerAreaAndAreNeverGivenTwice) {
  TestBoard board;
  const std::string path = board.home() + kMessageBaseFile;
  {
    MessageBase base(path);
    EXPECT_EQ(PostIn(base, "MAIN"), 1);
    EXPECT_EQ(PostIn(base, "MAIN"), 2);
    EXPECT_EQ(PostIn(base, "OTHER"), 1);
    EXPECT_EQ(PostIn(base, "MAIN"), 3);
    // The newest goes, then all of them: the numbers stay used.
    EXPECT_TRUE(base.Delete("MAIN", 3));
    EXPECT_EQ(PostIn(base, "MAIN"), 4);
    // 3 is already gone, so these three deletes empty the area.
    for (std::int64_t n : {1, 2, 4}) EXPECT_TRUE(base.Delete("MAIN", n));
    EXPECT_FALSE(base.Delete("MAIN", 4));
    EXPECT_EQ(base.Newest("MAIN"), 0);
  }
  // The block above has closed the first base, so the next number can come only from the file. The
  // area holds no message, yet its stored high of 4 makes the next one 5.
  MessageBase reopened(path);
  EXPECT_EQ(PostIn(reopened, "MAIN"), 5);
  EXPECT_EQ(reopened.Numbers("MAIN", {}), std::vector<std::int64_t>{5});
  // WAL mode is recorded in the database file, so Raw's separate connection sees what the base
  // set.
  EXPECT_EQ(Raw(path, "PRAGMA journal_mode"), "wal");
}

TEST(MessageBase, PostsInOneTransactionNumberOnAndAnAbandonedOneGivesItsNumbersAgain) {
  TestBoard board;
  const std::string path = board.home() + kMessageBaseFile;
  MessageBase base(path);
  EXPECT_EQ(PostIn(base, "MAIN"), 1);
  base.Begin();
  EXPECT_EQ(PostIn(base, "MAIN"), 2);
  EXPECT_EQ(PostIn(base, "OTHER"), 1);
  EXPECT_EQ(PostIn(base, "MAIN"), 3);
  // Takes back 2 and 3 in MAIN and 1 in OTHER. The highs kept in memory must go with the rows, or
  // the next post in MAIN would be 4 instead of 2.
  base.Abandon();
  EXPECT_EQ(base.Newest("MAIN"), 1);
  base.Begin();
  EXPECT_EQ(PostIn(base, "MAIN"), 2);
  // A delete inside the batch doesn't lower the area's high: 2 is gone, and the next post is still
  // 3.
  EXPECT_TRUE(base.Delete("MAIN", 2));
  EXPECT_EQ(PostIn(base, "MAIN"), 3);
  EXPECT_EQ(PostIn(base, "NEW"), 1);
  base.Commit();
  // Read over another connection, so this shows that Commit wrote the high gathered during the
  // batch.
  EXPECT_EQ(Raw(path, "SELECT high FROM areas WHERE name = 'MAIN'"), "3");
  EXPECT_TRUE(base.Delete("MAIN", 3));
  MessageBase other(path);
  EXPECT_EQ(PostIn(other, "MAIN"), 4);
  EXPECT_EQ(PostIn(other, "NEW"), 2);
  // The other connection gave out 4 in the meantime. A high of 3 left over in base from its batch
  // would give 4 again, so outside a batch the number must come from the file.
  EXPECT_EQ(PostIn(base, "MAIN"), 5);
}

TEST(MessageBase, AnAuthorsDeleteHoldsOnlyForTheNewestMessage) {
  TestBoard board;
  MessageBase base(board.home() + kMessageBaseFile);
  for (int i = 0; i < 3; ++i) PostIn(base, "MAIN");
  Message reply = Note("MAIN");
  reply.replyTo = 3;
  base.Post(reply);  // 4: 3 is answered and no longer the newest
  EXPECT_FALSE(base.Delete("MAIN", 3, true));
  EXPECT_TRUE(base.Delete("MAIN", 4, true));
  EXPECT_TRUE(base.Delete("MAIN", 3, true)) << "the newest again, and its answer is gone";
  // Without onlyNewest a message can go whatever its place in the area. 1 is the oldest here, and
  // 2 alone remains.
  EXPECT_TRUE(base.Delete("MAIN", 1));  // the sysop's way
  EXPECT_EQ(base.Numbers("MAIN", {}), std::vector<std::int64_t>{2});
}

TEST(MessageBase, SchemaIsBroughtUpToDateOnOpenAndANewerOneIsRefused) {
  TestBoard board;
  const std::string path = board.home() + kMessageBaseFile;
  board.Write(kMessageBaseFile, "");  // an empty file is a base at version 0
  {
    MessageBase base(path);
    EXPECT_EQ(PostIn(base, "MAIN"), 1);
  }
  EXPECT_EQ(Raw(path, "PRAGMA user_version"), "3");
  EXPECT_EQ(Raw(path, "SELECT high FROM areas WHERE name = 'MAIN'"), "1");

  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Any version above the 3 this code writes would do. The tables are untouched, so the number
  // alone causes the refusal.
  sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Constructing doesn't open the file, so this can stand outside the try. The version is checked
  // at the first call, Numbers.
  MessageBase newer(path);
  try {
    newer.Numbers("MAIN", {});
    ADD_FAILURE() << "a base of a newer schema was used";
  } catch (const MessageBaseError& e) {
    EXPECT_STREQ(e.what(), "messages.db: made by a newer quor (schema 7)");
  }
}

TEST(MessageBase, ABaseOfTheFirstSchemaKeepsItsMessagesAndGainsOriginAndMsgid) {
  TestBoard board;
  const std::string path = board.home() + kMessageBaseFile;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Builds the first schema by hand: messages has no origin or msgid column, and user_version 1
  // tells the base which steps are still to be done. The areas row has to match the message
  // already there, so that the next post is 2.
  sqlite3_exec(db,
               "CREATE TABLE areas (name TEXT PRIMARY KEY, high INTEGER NOT NULL);"
               "CREATE TABLE messages (area TEXT NOT NULL, number INTEGER NOT NULL, sender TEXT NOT NULL,"
               " recipient TEXT NOT NULL, subject TEXT NOT NULL, posted INTEGER NOT NULL,"
               " reply_to INTEGER NOT NULL DEFAULT 0, body TEXT NOT NULL, received INTEGER NOT NULL DEFAULT 0,"
               " PRIMARY KEY (area, number));"
               "CREATE TABLE last_read (user TEXT NOT NULL COLLATE NOCASE, area TEXT NOT NULL,"
               " number INTEGER NOT NULL, PRIMARY KEY (user, area));"
               "INSERT INTO areas VALUES ('MAIN', 1);"
               "INSERT INTO messages (area, number, sender, recipient, subject, posted, body)"
               " VALUES ('MAIN', 1, 'Old', 'All', 'Kept', 0, 'text');"
               "PRAGMA user_version = 1;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  MessageBase base(path);
  const auto old = base.Get("MAIN", 1);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->subject, "Kept");
  EXPECT_EQ(old->origin, "");
  Message network = Note("MAIN");
  network.origin = "2:5020/1042";
  network.msgid = "2:5020/1042 0a1b2c3d";
  base.Post(network);
  EXPECT_EQ(base.Get("MAIN", 2)->origin, "2:5020/1042");
  EXPECT_EQ(base.Get("MAIN", 2)->msgid, "2:5020/1042 0a1b2c3d");
}

TEST(MessageBase, PrivateMailShowsOnlyToItsSenderItsRecipientAndTheSysop) {
  TestBoard board;
  MessageBase base(board.home() + kMessageBaseFile);
  Message mail = Note(kMailArea, "Jane Doe", "Joe Caller");
  base.Post(mail);
  Message open = Note("MAIN");
  base.Post(open);
  struct Case {
    Viewer viewer;
    std::size_t mail;
  };
  // The recipient is given in capitals, since names match in any letter case. Ann is neither party
  // and sees nothing, while the sysop sees the mail without being named in it.
  const Case cases[] = {
      {{"Jane Doe", false}, 1}, {{"JOE CALLER", false}, 1}, {{"Ann Other", false}, 0}, {{"Sysop Person", true}, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(base.Numbers(kMailArea, c.viewer).size(), c.mail) << c.viewer.name;
    EXPECT_EQ(base.CountNew(kMailArea, c.viewer), static_cast<std::int64_t>(c.mail)) << c.viewer.name;
    EXPECT_EQ(base.Numbers("MAIN", c.viewer).size(), 1u) << c.viewer.name;
  }
  // Seen by the sender or the sysop it is still unread; by the recipient, read.
  for (const char* who : {"Jane Doe", "Sysop Person", "joe caller"}) {
    // Checked before the mark, so the last pass still finds the mail unread. Its own MarkRead is
    // the one that empties the list.
    EXPECT_EQ(base.UnreadMail("Joe Caller").size(), 1u) << who;
    base.MarkRead({who, false}, *base.Get(kMailArea, 1));
  }
  EXPECT_TRUE(base.UnreadMail("Joe Caller").empty());
  EXPECT_EQ(base.LastRead("JOE CALLER", kMailArea), 1);
}

// A base of an earlier schema, whose editor stored its callers' names as
// CP437 bytes: on open they become their UTF-8 stored form, so the mail a
// caller sent is theirs, and mail to them shows.
TEST(MessageBase, NamesStoredAsCp437AreRepairedOnOpen) {
  TestBoard board;
  const std::string path = board.home() + kMessageBaseFile;
  {
    MessageBase base(path);
    Message mail = Note(kMailArea, "Jane Doe", "Joe Caller");
    base.Post(mail);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // In CP437 \x94 is ö, \x81 is ü and \x89 is ë. The sender also has two blanks where last_read
  // has one, so the repair must bring both spellings to the same name. Setting the version back to
  // 2 makes the next open run it.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE messages SET sender = 'J\x94rg  M\x81ller', recipient = 'Zo\x89 Lee';"
                         "INSERT INTO last_read VALUES ('J\x94rg M\x81ller', 'MAIL', 1), ('Zo\x89 Lee', 'MAIL', 1);"
                         "PRAGMA user_version = 2",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  MessageBase base(path);
  const auto mail = base.Get(kMailArea, 1);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->from, "J\xc3\xb6rg M\xc3\xbcller");
  EXPECT_EQ(mail->to, "Zo\xc3\xab Lee");
  EXPECT_EQ(base.Numbers(kMailArea, {"J\xc3\xb6rg M\xc3\xbcller", false}).size(), 1u);
  EXPECT_EQ(base.UnreadMail("Zo\xc3\xab Lee").size(), 1u);
  EXPECT_EQ(base.LastRead("J\xc3\xb6rg M\xc3\xbcller", kMailArea), 1);
  // The CP437 form of the name is not another caller: it is the same one.
  EXPECT_EQ(base.Numbers(kMailArea, {"J\x94rg M\x81ller", false}).size(), 1u);
  EXPECT_EQ(Raw(path, "PRAGMA user_version"), "3");
  // Both rows are still there after the rename, neither lost nor doubled.
  EXPECT_EQ(Raw(path, "SELECT COUNT(*) FROM last_read"), "2");
}

TEST(MessageBase, LastReadOnlyRises) {
  TestBoard board;
  MessageBase base(board.home() + kMessageBaseFile);
  for (int i = 0; i < 3; ++i) PostIn(base, "MAIN");
  const Viewer joe{"Joe Caller", false};
  base.MarkRead(joe, *base.Get("MAIN", 3));
  // Going back to an older message leaves the mark at 3. If it fell to 1, messages 2 and 3 would
  // count as new again.
  base.MarkRead(joe, *base.Get("MAIN", 1));
  EXPECT_EQ(base.LastRead("Joe Caller", "MAIN"), 3);
  EXPECT_EQ(base.CountNew("MAIN", joe), 0);
  // Jane has no last-read number, so counting starts from 0. Her own posts count too.
  EXPECT_EQ(base.CountNew("MAIN", {"Jane Doe", false}), 3);
}

TEST(MessageBase, ADamagedFileIsOneLine) {
  TestBoard board;
  // Long enough to be read as a database page, but without SQLite's header. An empty file would be
  // taken as a new base instead.
  board.Write(kMessageBaseFile, std::string(4096, 'x'));
  MessageBase base(board.home() + kMessageBaseFile);
  try {
    PostIn(base, "MAIN");
    ADD_FAILURE() << "posted into a damaged file";
  } catch (const MessageBaseError& e) {
    EXPECT_STREQ(e.what(), "messages.db: file is not a database");
  }
}

TEST(MessageAreas, ComeFromTheBoardIniWithMailBuiltIn) {
  TestBoard board;
  board.Setting("MessageArea Main", "Title", "Main board");
  // Differs from the next section in blanks and letter case, yet both settle on one area, TECH. It
  // takes its read level from here, and with no title set it shows its name.
  board.Setting("MessageArea  Tech ", "ReadLevel", "20");
  board.Setting("MessageArea TECH", "WriteLevel", "oops");  // not a number: the default
  board.Setting("MessageArea mail", "WriteLevel", "0");
  board.Setting("FileArea MAIN", "Title", "Not a message area");
  std::string error;
  const auto config = board::LoadBoard(board.home(), error);
  ASSERT_TRUE(config) << error;
  const auto areas = MessageAreas(*config);
  ASSERT_EQ(areas.size(), 3u);
  struct Expected {
    const char* name;
    const char* title;
    int read, write;
    bool isPrivate;
  };
  // MAIL comes first, then name order. MAIN's write level of 10 is the default, while MAIL's 0
  // comes from its section, which leaves it private.
  const Expected expected[] = {
      {"MAIL", "Private mail", 0, 0, true}, {"MAIN", "Main board", 0, 10, false}, {"TECH", "TECH", 20, 10, false}};
  for (std::size_t i = 0; i < areas.size(); ++i) {
    EXPECT_EQ(areas[i].name, expected[i].name);
    EXPECT_EQ(areas[i].title, expected[i].title);
    EXPECT_EQ(areas[i].readLevel, expected[i].read) << areas[i].name;
    EXPECT_EQ(areas[i].writeLevel, expected[i].write) << areas[i].name;
    EXPECT_EQ(areas[i].isPrivate, expected[i].isPrivate) << areas[i].name;
  }
  // FindArea returns a pointer into the vector it was given, so addresses can be compared. It
  // holds only while areas is unchanged.
  EXPECT_EQ(FindArea(areas, " tech "), &areas[2]);
  EXPECT_EQ(FindArea(areas, "Mail"), &areas[0]);
  EXPECT_EQ(FindArea(areas, ""), nullptr);
  EXPECT_EQ(FindArea(areas, "MAI"), nullptr);
}

TEST(MessageText, Cp437AndUtf8RoundTripAndForeignTextIsShownSafely) {
  // Starts at 0x20 because controls are dropped on the way and couldn't come back.
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;
    const std::string cp437(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(cp437)), cp437) << byte;
  }
  EXPECT_EQ(Cp437ToUtf8("Caf\x82 \xC9\xCD\xBB"), "Café ╔═╗");
  struct Case {
    const char* utf8;
    const char* shown;
  };
  // Each character that can't be shown becomes one '?', however many bytes it took: three for the
  // euro, four for the emoji. A cut-off sequence costs one as well, and the blank after it is
  // kept. Without its ESC, the clear-screen code is plain text.
  const Case cases[] = {
      {"line\nnext", "line\nnext"},
      {"euro \xE2\x82\xAC!", "euro ?!"},          // not in CP437
      {"emoji \xF0\x9F\x98\x80.", "emoji ?."},    // beyond U+FFFF
      {"broken \xC3 end", "broken ? end"},
      {"\x1b[2Jclear\x07\r\tme", "[2Jclearme"},  // no control reaches a caller
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.shown) << c.utf8;
}

TEST(MessageText, LinesWrapAtTheLastWordWithin79Columns) {
  const std::string word70(70, 'a');
  const std::string full79(79, 'b');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // In the second case 70 + 1 + 5 makes 76 columns, and " more" would bring it to 81, so the cut
  // falls before "more" and the blank there is dropped. In the last, a line of blanks counts as
  // blank at either end, while the empty line inside stays.
  const Case cases[] = {
      {full79, {full79}},
      {word70 + " eight more", {word70 + " eight", "more"}},
      {full79 + "cc", {full79, "cc"}},  // no blank: cut at 79
      {"one\r\ntwo\n\n\n", {"one", "two"}},
      {"\n  \nafter blanks\n\ninside\n ", {"after blanks", "", "inside"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace quor::msgareas
