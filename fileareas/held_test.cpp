// Uploads that wait for the sysop: held under numbers that are never given
// again, approved into their directory without replacing anything there,
// rejected; and `quor files` deciding the same upload twice at once.
#include "fileareas/held.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/processes.h"
#include "testing/testing.h"

namespace quor::fileareas {
namespace {

namespace fs = std::filesystem;
using testing::TestBoard;

struct Holding {
  TestBoard board;
  std::string pending = board.home() + "pending/";
  std::string area = board.home() + "area/";
  std::string inbox = board.home() + "pending/.inbox/";
  Holding() {
    fs::create_directories(inbox);
    fs::create_directories(area);
  }
  // A received file held for area; its number.
  std::optional<int> Hold(const std::string& name, const std::string& content) const {
    std::ofstream(inbox + name, std::ios::binary) << content;
    return HoldUpload(pending, inbox + name, HeldUpload{0, name, area, "AREA", "Jörg Müller", 1798000000});
  }
  std::map<std::string, std::string> Area() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(area)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
};

TEST(HeldUploads, HeldListedThenApprovedOrRejected) {
  Holding h;
  std::ofstream(h.area + "same.txt") << "the sysop's";
  EXPECT_EQ(h.Hold("same.txt", "first"), 1);
  EXPECT_EQ(h.Hold("other.bin", "second!"), 2);
  EXPECT_EQ(h.Hold("gone.txt", "third"), 3);
  EXPECT_TRUE(h.Area().size() == 1) << "nothing is public before the sysop says so";

  auto listed = ListHeld(h.pending);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].number, 2);
  EXPECT_EQ(listed[1].name, "other.bin");
  EXPECT_EQ(listed[1].size, 7u);
  EXPECT_EQ(listed[1].uploader, "Jörg Müller");
  EXPECT_EQ(listed[1].directory, h.area);

  std::string error;
  bool unknown = false;
  auto approved = ApproveHeld(h.pending, 1, error, unknown);
  ASSERT_TRUE(approved) << error;
  EXPECT_EQ(approved->placedAs, "same-2.txt");  // the name there stays the sysop's
  ASSERT_TRUE(RejectHeld(h.pending, 2, error, unknown));
  ASSERT_TRUE(RejectHeld(h.pending, 3, error, unknown));
  EXPECT_EQ(h.Area(), (std::map<std::string, std::string>{{"same.txt", "the sysop's"}, {"same-2.txt", "first"}}));
  EXPECT_TRUE(ListHeld(h.pending).empty());

  // Decided and unknown numbers are told apart from failures.
  for (const int number : {1, 2, 4, 0}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(ApproveHeld(h.pending, number, error, unknown));
    EXPECT_TRUE(unknown);
    EXPECT_FALSE(RejectHeld(h.pending, number, error, unknown));
    EXPECT_TRUE(unknown);
  }
  EXPECT_EQ(h.Hold("later.txt", "later"), 4) << "numbers are never given again";
}

// A slot a sysop's hand (or a cut write) left without its description, or
// whose description names something else than a plain file in it, is no
// upload: it is neither listed nor moved anywhere.
TEST(HeldUploads, ABrokenSlotIsNoUpload) {
  Holding h;
  ASSERT_EQ(h.Hold("ok.txt", "ok"), 1);
  fs::create_directory(h.pending + "7");
  fs::create_directory(h.pending + "8");
  std::ofstream(h.pending + "8/.upload") << "name=../../etc/passwd\ndirectory=" << h.area << "\n";
  fs::create_directory(h.pending + "9");
  std::ofstream(h.pending + "9/.upload") << "name=link.txt\ndirectory=" << h.area << "\n";
  fs::create_symlink("/etc/passwd", h.pending + "9/link.txt");
  const auto listed = ListHeld(h.pending);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "ok.txt");
  std::string error;
  bool unknown = false;
  for (const int number : {7, 8, 9}) EXPECT_FALSE(ApproveHeld(h.pending, number, error, unknown)) << number;
  EXPECT_TRUE(h.Area().empty());
  EXPECT_EQ(h.Hold("next.txt", "next"), 10);
}

// Two sysops (or a script run twice) approving the same uploads at once:
// each upload lands once, one command says it did and the other that there
// is no such upload waiting.
TEST(HeldUploads, TwoApprovesAtOnceLandEachUploadOnce) {
  Holding h;
  const int uploads = 6;
  for (int i = 1; i <= uploads; ++i) ASSERT_EQ(h.Hold("file.txt", "upload " + std::to_string(i)), i);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int i = 1; i <= uploads; ++i) {
    SCOPED_TRACE(i);
    std::vector<testing::Child> twice;
    for (int copy = 0; copy < 2; ++copy) {
      twice.push_back(testing::SpawnProgram(
          {testing::QuorBinary(), "files", "approve", std::to_string(i), "--home", h.board.home()}, null, null, null));
    }
    std::multiset<int> statuses;
    for (auto& child : twice) statuses.insert(child.Wait());
    EXPECT_EQ(statuses, (std::multiset<int>{0, 2}));
  }
  ::close(null);
  std::set<std::string> contents;
  for (const auto& [name, content] : h.Area()) contents.insert(content);
  EXPECT_EQ(h.Area().size(), static_cast<std::size_t>(uploads));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(uploads));
  EXPECT_TRUE(ListHeld(h.pending).empty());
}

TEST(HeldUploads, TheCommandListsApprovesRejectsAndLogs) {
  Holding h;
  ASSERT_EQ(h.Hold("report.zip", "zip"), 1);
  ASSERT_EQ(h.Hold("junk.exe", "junk"), 2);
  const std::string home = " --home " + h.board.home();
  const auto listed = testing::RunQuor("files pending" + home);
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("report.zip"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Jörg Müller"), std::string::npos) << listed.out;
  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"files approve 1", 0, "Upload 1 is in " + h.area + " as report.zip.\n"},
      {"files reject 2", 0, "Upload 2 (junk.exe) was deleted.\n"},
      {"files approve 1", 2, "quor: no upload 1 is waiting (see quor files pending)\n"},
      {"files reject 9", 2, "quor: no upload 9 is waiting (see quor files pending)\n"},
      {"files pending", 0, "No uploads are waiting.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto run = testing::RunQuor(c.args + home);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
  for (const char* bad : {"files approve", "files approve x", "files approve -1", "files nosuch"}) {
    EXPECT_EQ(testing::RunQuor(std::string(bad) + home).status, 2) << bad;
  }
  EXPECT_EQ(h.Area(), (std::map<std::string, std::string>{{"report.zip", "zip"}}));
  const std::string log = h.board.Read("quor.log");
  EXPECT_NE(log.find("sysop files approve 1 \"report.zip\" to AREA as \"report.zip\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("sysop files reject 2 \"junk.exe\" to AREA\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace quor::fileareas
