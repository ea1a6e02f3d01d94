// Every file a module writes, under every way a disk can fail: the caller
// is told where the module has words for it, and no stored file is lost or
// torn. What a failed write leaves behind is what was there before.
#include "testing/faults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor::testing {
namespace {

enum class Fault { FullDisk, ReadOnlyDir, ReadOnlyFs, FileIsDir, TempIsDir, RenameExdev, RenameEio, SyncEio };

const char* Name(Fault f) {
  switch (f) {
    case Fault::FullDisk: return "full disk";
    case Fault::ReadOnlyDir: return "read-only directory";
    case Fault::ReadOnlyFs: return "read-only file system";
    case Fault::FileIsDir: return "file replaced by a directory";
    case Fault::TempIsDir: return "temporary replaced by a directory";
    case Fault::RenameExdev: return "rename EXDEV";
    case Fault::RenameEio: return "rename EIO";
    case Fault::SyncEio: return "sync EIO";
  }
  return "";
}

// One file that a module writes, and the visit that writes it.
struct Store {
  std::string file;  // relative to the board's home
  std::string temp;  // where it is staged; empty when written in place
  bool tempStays;    // a temporary that may stay behind (the walls')
  std::string module;
  std::string keys;  // up to the first message that waits for Enter
  std::string rest;  // after the Enter for each
  std::string user;
  session::EndHow end;
  // Brings the board to where the visit changes the file.
  std::function<void(const TestBoard&)> prepare;
  // What else must hold after the faulted visit.
  std::function<void(const VisitResult&)> after = [](const VisitResult&) {};
};

struct Case {
  Fault fault;
  bool fresh = false;                // the file is not there yet
  std::vector<std::string> opening = {};  // files named by "Error opening %s \t", in order
  std::string text = {};                  // any other message
  bool stored = false;  // the fault no longer stands in the way: the file is written
};

bool IsDirectory(const TestBoard& board, const std::string& relative) {
  struct stat st;
  return ::stat((board.home() + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ino_t Inode(const TestBoard& board, const std::string& relative) {
  struct stat st;
  return ::stat((board.home() + relative).c_str(), &st) == 0 ? st.st_ino : 0;
}

board::FaultHook Hook(Fault fault, const std::string& dir) {
  switch (fault) {
    case Fault::FullDisk: return FullDisk(dir);
    case Fault::ReadOnlyDir: return ReadOnlyDirectory(dir, EACCES);
    case Fault::ReadOnlyFs: return ReadOnlyDirectory(dir, EROFS);
    case Fault::RenameExdev: return FailedRename(dir, EXDEV);
    case Fault::RenameEio: return FailedRename(dir, EIO);
    case Fault::SyncEio:  // the disk cannot promise the bytes are there
      return [dir](std::string_view operation, const std::string& path) {
        return operation == "sync" && path.compare(0, dir.size(), dir) == 0 ? EIO : 0;
      };
    default: return nullptr;
  }
}

std::string Dir(const TestBoard& board, const std::string& file) {
  return board.home() + file.substr(0, file.find('/') + 1);
}

std::string Opening(const TestBoard& board, const std::string& file) {
  return "Error opening " + board.home() + file + " \\t";
}

void Check(const Store& store, const Case& c) {
  SCOPED_TRACE(std::string(store.file) + ", " + Name(c.fault) + (c.fresh ? ", not there yet" : ""));
  TestBoard board;
  store.prepare(board);
  if (c.fresh) board.Remove(store.file);
  if (c.fault == Fault::FileIsDir) {
    board.Remove(store.file);
    ::mkdir((board.home() + store.file).c_str(), 0755);
  }
  if (c.fault == Fault::TempIsDir) ::mkdir((board.home() + store.temp).c_str(), 0755);
  const bool tempExisted = !store.temp.empty() && board.Exists(store.temp);
  const bool existed = board.Exists(store.file);
  const std::string before = board.Read(store.file);
  const ino_t inode = Inode(board, store.file);
  ASSERT_TRUE(c.fresh || c.fault == Fault::FileIsDir || !before.empty());

  VisitResult r;
  {
    FaultScope scope(Hook(c.fault, Dir(board, store.file)));
    const std::size_t waits = c.opening.size() + (c.text.find("\\t") != std::string::npos ? 1 : 0);
    const std::string keys = store.keys + std::string(waits, '\r') + store.rest;
    r = RunVisit(board, {.module = store.module, .keys = keys, .user = store.user});
  }
  // The visit went on to its end: the module's own goodbye, not a crash.
  EXPECT_EQ(r.how, store.end) << r.Printed();
  const std::string printed = r.Printed();
  std::size_t at = 0;
  for (const auto& file : c.opening) {
    at = printed.find(Opening(board, file), at);
    EXPECT_NE(at, std::string::npos) << "no \"" << Opening(board, file) << "\" in order in " << printed;
  }
  if (!c.text.empty()) {
    EXPECT_NE(printed.find(c.text), std::string::npos) << printed;
  }
  if (c.opening.empty()) {
    EXPECT_EQ(printed.find("Error opening"), std::string::npos) << printed;
  }

  if (c.fault == Fault::FileIsDir) {
    EXPECT_TRUE(IsDirectory(board, store.file));
  } else if (c.stored) {
    // Written anew: replaced (another inode) or written over in place.
    EXPECT_TRUE(Inode(board, store.file) != inode || board.Read(store.file) != before);
  } else {
    EXPECT_EQ(board.Exists(store.file), existed);
    EXPECT_EQ(board.Read(store.file), before);
  }
  if (!store.temp.empty() && !store.tempStays && !tempExisted) {
    EXPECT_FALSE(board.Exists(store.temp));
  }
  if (!c.stored) store.after(r);
}

void Visit(const TestBoard& board, const std::string& module, const std::string& keys, const std::string& user = "") {
  RunVisit(board, {.module = module, .keys = keys, .user = user});
}

// A booth with one question, voted on with a write-in, and its results
// downloaded.
void Booth(const TestBoard& board) {
  Visit(board, "vote", "AWhy?\ryes\rno\r\rYQ\r");
  Visit(board, "vote", "V1\rO\rfirst write-in\r \r\rFQ\r", "Joe Bloggs");
  ASSERT_TRUE(board.Exists("data/Vote.Log"));
  ASSERT_TRUE(board.Exists("data/results.txt"));
}

const std::vector<Case> kEverything = {
    {Fault::FullDisk}, {Fault::ReadOnlyDir}, {Fault::ReadOnlyFs}, {Fault::FileIsDir},
    {Fault::TempIsDir}, {Fault::RenameExdev}, {Fault::RenameEio},
};

TEST(Faults, TheBoothsRecordIsNeverLostNorTorn) {
  // No text of the booth's speaks of its record: it goes on quietly. A
  // temporary of its own is not stopped by whatever stands at the old fixed
  // name, and a directory that allows no new file has the record written
  // in place.
  const Store record{"data/braevote.dat", "data/braevote.tmp", false, "vote", "AOther?\ra\rb\r\rYQ\r", "", "",
                     session::EndHow::Return, Booth};
  for (Case c : kEverything) {
    c.stored = c.fault == Fault::TempIsDir || c.fault == Fault::ReadOnlyDir;
    Check(record, c);
  }
}

TEST(Faults, AWriteInThatCannotBeLoggedIsStillCounted) {
  const Store log{"data/Vote.Log", "", false, "vote", "V1\rO\rsecond write-in\r", " \r\rQ\r",
                  "Jane Doe",
                  session::EndHow::Return, Booth, [](const VisitResult& r) {
                    EXPECT_NE(r.Printed().find(" 50%     \\u0002second write-in"), std::string::npos);
                  }};
  const std::vector<Case> cases = {
      {Fault::FullDisk},
      {Fault::ReadOnlyDir, true, {"data/Vote.Log"}},
      {Fault::ReadOnlyFs, true, {"data/Vote.Log"}},
      {Fault::FileIsDir, false, {"data/Vote.Log"}},
  };
  for (const Case& c : cases) Check(log, c);
}

TEST(Faults, ResultsThatCannotBeWrittenAreNeitherSentNorTorn) {
  const Store results{"data/results.txt", "data/results.tmp", false, "vote", "F", "\rQ\r", "Jane Doe",
                      session::EndHow::Return, Booth, [](const VisitResult& r) {
                        for (const auto& call : r.Calls("HostMenuFunction")) {
                          EXPECT_EQ(call.find(R"("number":32)"), std::string::npos) << call;
                        }
                      }};
  const std::vector<std::string> named = {"data/results.txt"};
  const std::string writing = "Error writing ";
  for (const Case& c : std::vector<Case>{
           {Fault::FullDisk, false, {}, writing},
           {Fault::ReadOnlyDir, false, named},
           {Fault::ReadOnlyFs, false, named},
           {Fault::FileIsDir, false, {}, writing},
           {Fault::TempIsDir, false, {}, "", true},  // the results' temporary is their own
           {Fault::RenameExdev, false, {}, writing},
           {Fault::RenameEio, false, {}, writing},
       }) {
    Check(results, c);
  }
}

// Each wall with the temporary that becomes it. A wall that cannot be
// opened is named, and the caller is told the entry was not saved; no wall
// loses an entry.
TEST(Faults, NoWallLosesAnEntry) {
  const std::vector<std::string> temps = {"text/Graffiti.tmp", "text/Graffiti.tmk", "text/Graffiti.Tms"};
  const std::string notSaved = "\\n\\nGraffiti was not saved!  Please inform sysop. ";
  for (const auto& [wall, temp] : {std::pair{"text/Graffiti.ans", "text/Graffiti.tmp"},
                                   std::pair{"text/GraffSys.ans", "text/Graffiti.Tms"},
                                   std::pair{"text/Graffiti.asc", "text/Graffiti.tmk"}}) {
    const Store store{wall, temp, true, "graffiti", "W", "new words\r\rYE\r", "", session::EndHow::Exit,
                      [](const TestBoard& board) { Visit(board, "graffiti", "Wold words\r\rYE\r"); }};
    for (Case c : std::vector<Case>{
             {Fault::FullDisk},
             {Fault::ReadOnlyDir, false, temps},
             {Fault::ReadOnlyFs, false, temps},
             {Fault::FileIsDir, false, {wall}},
             {Fault::TempIsDir, false, {temp}},
             {Fault::RenameExdev},
             {Fault::RenameEio},
             {Fault::SyncEio},
         }) {
      c.text = notSaved;
      Check(store, c);
    }
  }
}

TEST(Faults, AFlameThatCannotBeSavedLeavesTheOldOneAndSaysSo) {
  const Store flame{"text/FlameMsg.Asc", "text/FlameMsg.Tmp", false, "flame", "Fnew flame\ry\r", "", "Joe Bloggs",
                    session::EndHow::Exit,
                    [](const TestBoard& board) { board.Write("text/FlameMsg.Asc", "Jane Doe\r\nold flame\r\n"); }};
  const std::string notSaved = "Message was not saved!  Please inform sysop. ";
  std::vector<Case> cases = kEverything;
  cases.push_back({Fault::SyncEio});
  for (Case c : cases) {
    c.text = notSaved;
    Check(flame, c);
  }
}

// A link planted at a fixed temporary, or at the walls' marker, points out
// of the board. Saving or declining goes on as if nothing stood there; the
// file outside is never written, and no file of the board becomes a link.
TEST(Faults, ALinkAtATemporaryIsNeverWrittenThrough) {
  struct LinkCase {
    const char* link;
    const char* module;
    const char* keys;
    const char* stored;  // the file the visit then holds
    const char* holds;   // its content, in part ("" for empty)
  };
  const char* save = "Wnew words\r\rYE\r";
  const char* decline = "Wnew words\r\rNE\r";
  const LinkCase cases[] = {
      {"text/Graffiti.tmp", "graffiti", save, "text/Graffiti.ans", "new words\r\n"},
      {"text/Graffiti.tmk", "graffiti", save, "text/Graffiti.asc", "new words\r\n"},
      {"text/Graffiti.Tms", "graffiti", save, "text/GraffSys.ans", "new words\r\n"},
      {"text/Graffiti.set", "graffiti", save, "text/Graffiti.asc", "new words\r\n"},
      {"text/Graffiti.tmp", "graffiti", decline, "text/Graffiti.tmp", ""},
      {"text/Graffiti.tmk", "graffiti", decline, "text/Graffiti.tmk", ""},
      {"text/Graffiti.Tms", "graffiti", decline, "text/Graffiti.Tms", ""},
      {"text/FlameMsg.Tmp", "flame", "Fnew words\ry\r", "text/FlameMsg.Asc", "Sysop Person\r\nnew words\r\n"},
  };
  for (const LinkCase& c : cases) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.link) + (c.keys == decline ? ", declined" : "") + (dangling ? ", dangling" : ""));
      TestBoard board;
      TestBoard outside;
      if (!dangling) outside.Write("data/victim", "not the board's");
      ASSERT_EQ(::symlink((outside.data() + "victim").c_str(), (board.home() + c.link).c_str()), 0);
      Visit(board, c.module, c.keys);

      EXPECT_EQ(outside.Exists("data/victim"), !dangling);
      if (!dangling) {
        EXPECT_EQ(outside.Read("data/victim"), "not the board's");
      }
      const std::string stored = board.Read(c.stored);
      EXPECT_TRUE(*c.holds == '\0' ? stored.empty() : stored.find(c.holds) != std::string::npos) << stored;
      for (const auto& entry : std::filesystem::directory_iterator(board.text())) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace quor::testing
