// Three boards on loopback, each with its own binkd: a hub whose tosser is
// Debian's crashmail, and two QUOR leaves. Mail is posted and read as a
// sysop would, and travels the real way: scan, binkd, crashmail, binkd,
// binkd's exec of quor net toss.
//
// crashmail writes over its own outbound packets when two runs fall in one
// clock second, and cannot read JAM bases on amd64: the hub runs it under
// a lock with a second's rest after each run, and keeps *.MSG areas.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <regex>
#include <algorithm>
#include <cstring>
#include <thread>

#include "board/file_service.h"
#include "msgareas/messages.h"
#include "testing/processes.h"
#include "testing/testing.h"
#include "graffiti/wallfiles.h"
#include "vote/changes.h"
#include "vote/votedata.h"

namespace quor::net {
namespace {

using testing::TestBoard;

// A port nobody listens on now, from the kernel.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Waits for done, at most timeoutMs; true once it holds. The bound is for a
// two-core machine that builds beside the tests, where binkd's calls and
// crashmail's tosses of three boards queue behind the compiler.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 120000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool Installed(const char* program) {
  return ::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

// One program of a node (binkd, the hub's tosser), started and stopped by
// its PID, its output appended to a file.
class Daemon {
 public:
  Daemon(std::vector<std::string> args, std::string out) : args_(std::move(args)), out_(std::move(out)) {}
  ~Daemon() { Stop(); }
  void Start() {
    const int log = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    child_ = testing::SpawnProgram(args_, 0, log, log);
    ::close(log);
  }
  void Stop() {
    if (child_.pid <= 0) return;
    ::kill(child_.pid, SIGTERM);
    if (child_.Wait(5000) < 0) ::kill(child_.pid, SIGKILL);
    child_.pid = -1;
  }

 private:
  std::vector<std::string> args_;
  std::string out_;
  testing::Child child_;
};

class Binkd : public Daemon {
 public:
  explicit Binkd(const std::string& config) : Daemon({"binkd", config}, config + ".out") {}
};

class Leaf : public TestBoard {
 public:
  Leaf(const std::string& address, const std::string& password, int port, int hubPort) {
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"Address", address}, {"Uplink", "2:5020/1"}, {"Password", password}, {"Inbound", "net/in"},
             {"Outbound", "net/out"}, {"Origin", "Leaf " + address},
             {"UplinkHost", "127.0.0.1:" + std::to_string(hubPort)},
             {"Listen", "127.0.0.1:" + std::to_string(port)}}) {
      Setting("Network FidoNet", key, value);
    }
    Setting("MessageArea MAIN", "Echo", "TEST");
    Setting("MessageArea MAIN", "Network", "FidoNet");
    Setting("MessageArea MAIL", "Network", "FidoNet");
    EXPECT_EQ(Quor("net setup").status, 0);
    // Calls at once and again every second, never held: a test's pace.
    std::string cfg = Read("binkd.cfg");
    cfg = std::regex_replace(cfg, std::regex("call-delay 5"), "call-delay 1");
    cfg = std::regex_replace(cfg, std::regex("rescan-delay 3"), "rescan-delay 1");
    cfg = std::regex_replace(cfg, std::regex("try 10\nhold 600"), "try 1000\nhold 1");
    Write("binkd.cfg", cfg);
    binkd_ = std::make_unique<Binkd>(home() + "binkd.cfg");
  }
  Binkd& binkd() { return *binkd_; }
  testing::QuorRun Quor(const std::string& args, const std::string& input = "") const {
    return testing::RunQuor(args + " --home " + home(), input);
  }
  std::vector<msgareas::Message> Messages(const std::string& area) const {
    return msgareas::MessageBase(home() + msgareas::kMessageBaseFile).List(area);
  }
  const msgareas::Message* Find(const std::vector<msgareas::Message>& in, const std::string& subject) const {
    for (const auto& m : in) {
      if (m.subject == subject) return &m;
    }
    return nullptr;
  }
  bool Has(const std::string& area, const std::string& subject) const {
    return Find(Messages(area), subject) != nullptr;
  }
  void Post(const std::string& area, const std::string& subject, const std::string& to = "All") const {
    ASSERT_EQ(Quor("messages post " + area + " --subject '" + subject + "' --to '" + to + "'", subject + "\n").status,
              0);
    ASSERT_EQ(Quor("net scan").status, 0);
  }
  // The board's booth shared in QUOR.VOTE under name.
  void ShareBooth(const std::string& name) const {
    Setting("MessageArea VOTE", "Echo", "QUOR.VOTE");
    Setting("MessageArea VOTE", "Network", "FidoNet");
    Setting("InterBBS", "Network", "FidoNet");
    Setting("InterBBS", "BoothArea", "QUOR.VOTE");
    Setting("InterBBS", "Name", name);
  }
  // The board's wall shared in QUOR.WALL under name.
  void ShareWall(const std::string& name) const {
    Setting("MessageArea WALL", "Echo", "QUOR.WALL");
    Setting("MessageArea WALL", "Network", "FidoNet");
    Setting("InterBBS", "Network", "FidoNet");
    Setting("InterBBS", "WallArea", "QUOR.WALL");
    Setting("InterBBS", "Name", name);
  }
  // A caller writes lines (each ended by Enter) on the wall and saves.
  void WriteOnWall(const std::string& lines, const std::string& user = "Jane Doe") const {
    testing::RunVisit(*this, {.module = "graffiti", .keys = "W" + lines + "\rYE\r", .user = user});
  }
  // A wall as the module reads it, LF line ends; "unsound" unless the
  // three walls are entries and separators, as many on each.
  std::string Wall(graffiti::WallFile which = graffiti::kPlainWall) const {
    std::vector<graffiti::WallEntry> entries[3];
    std::string error;
    for (const auto wall : {graffiti::kPlainWall, graffiti::kAnsiWall, graffiti::kSysopWall}) {
      if (!graffiti::ReadWallEntries(text(), wall, entries[wall], error)) return "unsound: " + error;
    }
    if (entries[1].size() != entries[0].size() || entries[2].size() != entries[0].size()) return "unsound";
    std::string seen;
    for (const auto& entry : entries[which]) seen += entry.text;
    return seen;
  }

 private:
  std::unique_ptr<Binkd> binkd_;
};

// A leaf as the hub knows it.
struct HubLeaf {
  std::string address;
  std::string password;
  int port;
};

// The hub: binkd, and crashmail tossing on each arrival; it carries each of
// echoes to every leaf.
class Hub : public TestBoard {
 public:
  Hub(int port, const std::vector<HubLeaf>& leaves, const std::vector<std::string>& echoes = {"TEST"}) {
    for (const char* dir : {"in", "out", "tmp", "pkt", "insecure", "partial", "msg", "msg/bad", "msg/net"}) {
      ::mkdir((home() + dir).c_str(), 0755);
    }
    const std::string h = home();
    std::string nodes, areas, exports = "EXPORT", links;
    for (const HubLeaf& leaf : leaves) {
      nodes += "NODE " + leaf.address + ".0 \"\" \"" + leaf.password + "\" PACKNETMAIL\n";
      nodes += "ROUTE \"" + leaf.address + ".*\" \"" + leaf.address + ".0\" 2:5020/1.0\n";
      exports += " " + leaf.address + ".0";
      links += "node " + leaf.address + "@fidonet 127.0.0.1:" + std::to_string(leaf.port) + " " + leaf.password + "\n";
    }
    for (const std::string& echo : echoes) {
      const std::string dir = "msg/" + echo;
      ::mkdir((h + dir).c_str(), 0755);
      areas += "AREA \"" + echo + "\" 2:5020/1.0 MSG \"" + h + dir + "\"\n" + exports + "\n";
    }
    Write("crashmail.prefs",
          "SYSOP \"Hub Sysop\"\nLOGFILE \"" + h + "crashmail.log\"\nLOGLEVEL 5\nDUPEFILE \"" + h +
              "dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + h + "in\"\nOUTBOUND \"" + h +
              "out\"\nTEMPDIR \"" + h + "tmp\"\nCREATEPKTDIR \"" + h + "tmp\"\nPACKETDIR \"" + h +
              "pkt\"\nSTATSFILE \"" + h + "stats\"\nFORCEINTL\nAKA 2:5020/1.0\nDOMAIN \"fidonet\"\n" + nodes +
              "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + h + "msg/net\"\nAREA \"BAD\" 2:5020/1.0 MSG \"" + h +
              "msg/bad\"\n" + areas);
    // crashmail keeps a packet for a leaf binkd is talking to (its busy
    // flag) in its packet directory and adds it at its next run; run only on
    // arrivals, as binkd's exec would, that packet would wait for more mail.
    // So the hub tosses whenever anything waits in its inbound or there, a
    // second apart: crashmail names the packets it writes by the second, and
    // a second run within one would write over the first run's packets.
    Write("toss.sh", "while :; do\n  if ls " + h + "in " + h + "pkt " + h +
                         "tmp | grep -qv -e ':$' -e '^$'; then\n    crashmail SETTINGS " + h +
                         "crashmail.prefs TOSS SCAN\n  fi\n  sleep 1\ndone\n");
    tosser_ = std::make_unique<Daemon>(std::vector<std::string>{"/bin/sh", h + "toss.sh"}, h + "toss.out");
    tosser_->Start();
    Write("binkd.cfg", "domain fidonet " + h + "out 2\naddress 2:5020/1@fidonet\nsysname \"Hub\"\n"
                       "sysop \"Hub Sysop\"\nlocation \"Loopback\"\nnodeinfo 115200,TCP,BINKP\nlisten 127.0.0.1:" +
                           std::to_string(port) + "\ncall-delay 1\nrescan-delay 1\ntry 1000\nhold 1\nlog " + h +
                           "binkd.log\nloglevel 6\nconlog 0\npid-file " + h + "binkd.pid\ninbound " + h +
                           "in\ninbound-nonsecure " + h + "insecure\ntemp-inbound " + h + "partial\n" + links);
    binkd_ = std::make_unique<Binkd>(home() + "binkd.cfg");
  }
  Binkd& binkd() { return *binkd_; }
  std::string Log() const { return Exists("binkd.log") ? Read("binkd.log") : ""; }
  // The first packet the hub holds for the leaf whose flow file is flo.
  std::string Queued(const std::string& flo) const {
    const std::string listed = Read("out/" + flo);
    return Read(listed.substr(1, listed.find('\n') - 1).substr(home().size()));
  }

 private:
  std::unique_ptr<Binkd> binkd_;
  std::unique_ptr<Daemon> tosser_;
};

TEST(Network, ThreeBoardsThroughACrashmailHubWithBinkd) {
  ASSERT_TRUE(Installed("binkd") && Installed("crashmail")) << "binkd and crashmail: scripts/deps installs them";
  const int hubPort = FreePort(), portA = FreePort(), portB = FreePort();
  Hub hub(hubPort, {{"2:5020/1042", "APASS", portA}, {"2:5020/2000", "BPASS", portB}});
  Leaf a("2:5020/1042", "APASS", portA, hubPort), b("2:5020/2000", "BPASS", portB, hubPort);
  b.AddUser("Bea Reader");
  hub.binkd().Start();
  a.binkd().Start();
  b.binkd().Start();

  // Echomail from A is read on B; netmail from A reaches B's sysop privately.
  a.Post("MAIN", "Hello from A");
  a.Post("MAIL", "Private to the sysop of B", "Sysop Person@2:5020/2000");
  ASSERT_TRUE(WaitFor([&] { return b.Has("MAIN", "Hello from A") && b.Has("MAIL", "Private to the sysop of B"); }))
      << hub.Log();
  const auto onB = b.Messages("MAIN");
  const msgareas::Message original = *b.Find(onB, "Hello from A");
  EXPECT_EQ(original.origin, "2:5020/1042");
  const msgareas::Message mail = *b.Find(b.Messages("MAIL"), "Private to the sysop of B");
  EXPECT_EQ(mail.to, "Sysop Person");
  EXPECT_EQ(mail.origin, "2:5020/1042");
  EXPECT_FALSE(a.Quor("messages show MAIN 1").out.empty());

  // B's reply threads back on A.
  {
    msgareas::MessageBase base(b.home() + msgareas::kMessageBaseFile);
    msgareas::Message reply{.area = "MAIN", .from = "Bea Reader", .to = original.from, .subject = "Re: Hello from A",
                         .date = std::time(nullptr), .replyTo = original.number, .body = "Hello back"};
    base.Post(reply);
  }
  ASSERT_EQ(b.Quor("net scan").status, 0);
  ASSERT_TRUE(WaitFor([&] { return a.Has("MAIN", "Re: Hello from A"); })) << hub.Log();
  const auto onA = a.Messages("MAIN");
  EXPECT_EQ(a.Find(onA, "Re: Hello from A")->replyTo, a.Find(onA, "Hello from A")->number);
  EXPECT_EQ(a.Find(onA, "Re: Hello from A")->origin, "2:5020/2000");

  // B is down: the hub keeps B's mail, and B gets it when it is back.
  b.binkd().Stop();
  a.Post("MAIN", "While B was down");
  ASSERT_TRUE(WaitFor([&] { return hub.Exists("out/139c07d0.flo"); })) << "the hub tossed it for B";
  const std::string packet = hub.Queued("139c07d0.flo");
  EXPECT_FALSE(b.Has("MAIN", "While B was down"));
  b.binkd().Start();
  ASSERT_TRUE(WaitFor([&] { return b.Has("MAIN", "While B was down"); })) << hub.Log();

  // That packet, a crashmail-made one, replayed: nothing is stored twice.
  const std::size_t before = b.Messages("MAIN").size();
  b.Write("net/in/replayed.pkt", packet);
  ASSERT_EQ(b.Quor("net toss").status, 0);
  EXPECT_EQ(b.Messages("MAIN").size(), before);

  // A wrong session password is refused and the mail waits in A's outbound.
  a.binkd().Stop();
  const std::string right = a.Read("binkd.cfg");
  a.Write("binkd.cfg", std::regex_replace(right, std::regex(" APASS\n"), " WRONG\n"));
  a.binkd().Start();
  a.Post("MAIN", "After a wrong password");
  ASSERT_TRUE(WaitFor([&] { return hub.Log().find("': incorrect password") != std::string::npos; })) << hub.Log();
  EXPECT_TRUE(a.Exists("net/out/139c0001.flo")) << "the mail waits";
  a.binkd().Stop();
  a.Write("binkd.cfg", right);
  a.binkd().Start();
  ASSERT_TRUE(WaitFor([&] { return b.Has("MAIN", "After a wrong password"); })) << hub.Log();

  hub.binkd().Stop();
  a.binkd().Stop();
  b.binkd().Stop();
}

// One caller's visit to a board's booth, saved at its end as the booth
// saves: what the caller did is put onto whatever a toss stored meanwhile.
class BoothVisit {
 public:
  BoothVisit(const Leaf& leaf, std::string name) : path_(leaf.data() + vote::kDataFile), name_(std::move(name)) {
    vote::LoadVoteData(path_, data_, loaded_);
    me_ = vote::Enrol(data_, name_.c_str());
  }
  ~BoothVisit() {
    EXPECT_EQ(vote::SaveVoteData(path_, data_, loaded_,
                                 [&](vote::VoteData& now) { vote::ApplyChanges(now, name_.c_str(), changes_); }),
              vote::SaveResult::Stored);
  }
  void PutUp(const char* text, std::initializer_list<const char*> answers) {
    const int q = data_.questionCount;
    vote::CopyText(data_.author[q], vote::kNameSize, name_.c_str());
    vote::CopyText(data_.question[q], vote::kTextSize, text);
    data_.answerCount[q] = 0;
    data_.totalVotes[q] = 0;
    for (const char* answer : answers) vote::AddAnswer(data_, q, answer);
    ++data_.questionCount;
    changes_.push_back(vote::AddChange(data_, q));
  }
  void Vote(const char* question, int a) {
    const int q = Slot(question);
    changes_.push_back(vote::VoteChange(data_, q, a));
    vote::RecordVote(data_, me_, q, a);
  }
  void WriteIn(const char* question, const char* text) {
    const int q = Slot(question);
    ASSERT_TRUE(vote::AddAnswer(data_, q, text));
    changes_.push_back(vote::WriteInChange(data_, q, text));
    vote::RecordVote(data_, me_, q, data_.answerCount[q] - 1);
  }
  void Delete(const char* question) {
    const int q = Slot(question);
    changes_.push_back(vote::DeleteChange(data_, q));
    vote::RemoveQuestion(data_, q);
  }

 private:
  int Slot(const char* question) const {
    for (int q = 0; q < data_.questionCount; ++q) {
      if (std::strcmp(data_.question[q], question) == 0) return q;
    }
    ADD_FAILURE() << "no question " << question;
    return 0;
  }
  std::string path_, name_;
  vote::VoteData data_;
  vote::StoredImage loaded_;
  int me_ = 0;
  std::vector<vote::Change> changes_;
};

// A board's booth as its callers see it, one line per question, sorted
// (the boards' slots may hold them in another order): text, answers with
// their votes. "unsound" when the file is no sound record.
std::string BoothSeen(const Leaf& leaf) {
  if (!leaf.Exists("data/braevote.dat")) return "";
  vote::VoteData data;
  if (!vote::FromFileImage(leaf.Read("data/braevote.dat"), data).empty()) return "unsound";
  std::vector<std::string> lines;
  for (int q = 0; q < data.questionCount; ++q) {
    std::string line = data.question[q];
    for (int a = 0; a < data.answerCount[q]; ++a) {
      line += std::string(" | ") + data.answer[q][a] + " " + std::to_string(data.answerVotes[q][a]);
    }
    lines.push_back(line + " = " + std::to_string(data.totalVotes[q]));
  }
  std::sort(lines.begin(), lines.end());
  std::string seen;
  for (const auto& line : lines) seen += line + "\n";
  return seen;
}

TEST(Network, OneBoothOnThreeBoards) {
  ASSERT_TRUE(Installed("binkd") && Installed("crashmail")) << "binkd and crashmail: scripts/deps installs them";
  board::UseBoardFilesOutsideVisits();
  const int hubPort = FreePort(), portA = FreePort(), portB = FreePort(), portC = FreePort();
  Hub hub(hubPort, {{"2:5020/1042", "APASS", portA}, {"2:5020/2000", "BPASS", portB}, {"2:5020/3000", "CPASS", portC}},
          {"TEST", "QUOR.VOTE"});
  Leaf a("2:5020/1042", "APASS", portA, hubPort), b("2:5020/2000", "BPASS", portB, hubPort),
      c("2:5020/3000", "CPASS", portC, hubPort);
  a.ShareBooth("Alpha");
  b.ShareBooth("Beta");
  c.ShareBooth("Gamma");
  hub.binkd().Start();
  a.binkd().Start();
  b.binkd().Start();
  c.binkd().Start();
  const auto agree = [&](const std::string& seen) {
    return BoothSeen(a) == seen && BoothSeen(b) == seen && BoothSeen(c) == seen;
  };
  const auto scan = [](const Leaf& leaf) {
    const auto run = leaf.Quor("net scan");
    ASSERT_EQ(run.status, 0) << run.out;
  };

  // A question put up on A, with A's two votes, is on every board.
  BoothVisit(a, "Jane Doe").PutUp("Best editor?", {"vi", "Emacs"});
  BoothVisit(a, "Ann").Vote("Best editor?", 0);
  BoothVisit(a, "Al").Vote("Best editor?", 1);
  scan(a);
  ASSERT_TRUE(WaitFor([&] { return agree("Best editor? | vi 1 | Emacs 1 = 2\n"); })) << BoothSeen(b) << hub.Log();
  {
    vote::VoteData onB;
    vote::FromFileImage(b.Read("data/braevote.dat"), onB);
    EXPECT_STREQ(onB.author[0], "Jane Doe@Alpha");
  }

  // B's callers vote and write in while C is down; C catches up when it is
  // back, and the hub's packet for it, tossed again, changes nothing.
  c.binkd().Stop();
  BoothVisit(b, "Bea").Vote("Best editor?", 0);
  BoothVisit(b, "Bob").WriteIn("Best editor?", "nano");
  scan(b);
  const std::string after = "Best editor? | vi 2 | Emacs 1 | nano 1 = 4\n";
  ASSERT_TRUE(WaitFor([&] { return BoothSeen(a) == after; })) << BoothSeen(a) << hub.Log();
  ASSERT_TRUE(WaitFor([&] { return hub.Exists("out/139c0bb8.flo"); })) << "the hub tossed it for C";
  const std::string packet = hub.Queued("139c0bb8.flo");
  EXPECT_EQ(BoothSeen(c), "Best editor? | vi 1 | Emacs 1 = 2\n");
  c.binkd().Start();
  ASSERT_TRUE(WaitFor([&] { return agree(after); })) << BoothSeen(c) << hub.Log();
  const std::string stored = c.Read("data/braevote.dat");
  c.Write("net/in/replayed.pkt", packet);
  ASSERT_EQ(c.Quor("net toss").status, 0);
  EXPECT_EQ(c.Read("data/braevote.dat"), stored);

  // B and C put a question up in the same second, under the same text:
  // every board keeps both, and votes on each count for that one.
  BoothVisit(b, "Bea").PutUp("Tabs or spaces?", {"tabs", "spaces"});
  BoothVisit(c, "Cy").PutUp("Tabs or spaces?", {"tabs", "spaces"});
  BoothVisit(c, "Cy").Vote("Tabs or spaces?", 1);
  scan(b);
  scan(c);
  ASSERT_TRUE(WaitFor([&] {
    return agree(after + "Tabs or spaces? | tabs 0 | spaces 0 = 0\nTabs or spaces? | tabs 0 | spaces 1 = 1\n");
  })) << BoothSeen(a) << BoothSeen(b) << BoothSeen(c) << a.Read("quor.log") << hub.Read("crashmail.log")
      << hub.Read("toss.out");
  EXPECT_EQ(a.Read("data/braevote.dat").size(), vote::kVoteDataSize);

  // A deletes its question: it goes from every board.
  BoothVisit(a, "Sysop Person").Delete("Best editor?");
  scan(a);
  ASSERT_TRUE(WaitFor([&] {
    return agree("Tabs or spaces? | tabs 0 | spaces 0 = 0\nTabs or spaces? | tabs 0 | spaces 1 = 1\n");
  })) << BoothSeen(b) << BoothSeen(c) << hub.Log();

  hub.binkd().Stop();
  a.binkd().Stop();
  b.binkd().Stop();
  c.binkd().Stop();
}

constexpr const char* kRule = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\n\n";

TEST(Network, OneWallOnThreeBoards) {
  ASSERT_TRUE(Installed("binkd") && Installed("crashmail")) << "binkd and crashmail: scripts/deps installs them";
  board::UseBoardFilesOutsideVisits();
  const int hubPort = FreePort(), portA = FreePort(), portB = FreePort(), portC = FreePort();
  Hub hub(hubPort, {{"2:5020/1042", "APASS", portA}, {"2:5020/2000", "BPASS", portB}, {"2:5020/3000", "CPASS", portC}},
          {"TEST", "QUOR.WALL"});
  Leaf a("2:5020/1042", "APASS", portA, hubPort), b("2:5020/2000", "BPASS", portB, hubPort),
      c("2:5020/3000", "CPASS", portC, hubPort);
  a.ShareWall("Alpha");
  b.ShareWall("Beta");
  c.ShareWall("Gamma");
  for (const Leaf* leaf : {&a, &b, &c}) ASSERT_EQ(leaf->Quor("net scan").status, 0);  // joined, the walls empty
  hub.binkd().Start();
  a.binkd().Start();
  b.binkd().Start();
  c.binkd().Start();
  const auto agree = [&](const std::string& wall) {
    for (const Leaf* leaf : {&a, &b, &c}) {
      if (leaf->Wall() != wall || leaf->Wall(graffiti::kAnsiWall) != c.Wall(graffiti::kAnsiWall)) return false;
    }
    return true;
  };

  // An entry written on A stands on every wall; the sysop's walls say whose.
  a.WriteOnWall("Hello from Alpha\r");
  ASSERT_EQ(a.Quor("net scan").status, 0);
  std::string wall = std::string("Hello from Alpha\n") + kRule;
  ASSERT_TRUE(WaitFor([&] { return agree(wall); })) << b.Wall() << c.Wall() << hub.Log();
  EXPECT_NE(b.Wall(graffiti::kSysopWall).find("Jane Doe@Alpha "), std::string::npos);
  EXPECT_NE(a.Wall(graffiti::kSysopWall).find("Jane Doe "), std::string::npos);

  // C is down while B writes; C catches up when it is back, and the hub's
  // packet for it, tossed again, changes nothing.
  c.binkd().Stop();
  b.WriteOnWall("Beta was here\r", "Bea");
  ASSERT_EQ(b.Quor("net scan").status, 0);
  wall = std::string("Beta was here\n") + kRule + wall;
  ASSERT_TRUE(WaitFor([&] { return a.Wall() == wall; })) << a.Wall() << hub.Log();
  ASSERT_TRUE(WaitFor([&] { return hub.Exists("out/139c0bb8.flo"); })) << "the hub tossed it for C";
  const std::string packet = hub.Queued("139c0bb8.flo");
  EXPECT_EQ(c.Wall(), std::string("Hello from Alpha\n") + kRule);
  c.binkd().Start();
  ASSERT_TRUE(WaitFor([&] { return agree(wall); })) << c.Wall() << hub.Log();
  const std::string signedOnC = c.Wall(graffiti::kSysopWall);
  c.Write("net/in/replayed.pkt", packet);
  ASSERT_EQ(c.Quor("net toss").status, 0);
  EXPECT_EQ(c.Wall(graffiti::kSysopWall), signedOnC);
  EXPECT_TRUE(agree(wall));

  // A and C write at once, most likely in the same second: every wall
  // keeps both, C's above (written later, or in the same second with the
  // higher address), both above what came before.
  a.WriteOnWall("Same second, Alpha\r");
  c.WriteOnWall("Same second, Gamma\r");
  const std::string seconds = std::string("Same second, Gamma\n") + kRule + "Same second, Alpha\n" + kRule;
  ASSERT_EQ(a.Quor("net scan").status, 0);
  ASSERT_EQ(c.Quor("net scan").status, 0);
  ASSERT_TRUE(WaitFor([&] { return agree(seconds + wall); }))
      << a.Wall() << b.Wall() << c.Wall() << b.Read("quor.log") << hub.Read("crashmail.log");

  // A takes its first entry (the oldest, 4th) back: it goes from every wall.
  ASSERT_EQ(a.Quor("wall remove 4").status, 0);
  ASSERT_EQ(a.Quor("net scan").status, 0);
  ASSERT_TRUE(WaitFor([&] { return agree(seconds + "Beta was here\n" + kRule); })) << a.Wall() << b.Wall() << hub.Log();

  hub.binkd().Stop();
  a.binkd().Stop();
  b.binkd().Stop();
  c.binkd().Stop();
}

}  // namespace
}  // namespace quor::net
