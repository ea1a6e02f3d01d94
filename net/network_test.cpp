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
#include <thread>

#include "areas/messages.h"
#include "testing/processes.h"
#include "testing/testing.h"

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

// Waits for done, at most timeoutMs; true once it holds.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 40000) {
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

// One binkd, started and stopped by its PID.
class Binkd {
 public:
  explicit Binkd(std::string config) : config_(std::move(config)) {}
  ~Binkd() { Stop(); }
  void Start() {
    const int log = ::open((config_ + ".out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    child_ = testing::SpawnProgram({"binkd", config_}, 0, log, log);
    ::close(log);
  }
  void Stop() {
    if (child_.pid <= 0) return;
    ::kill(child_.pid, SIGTERM);
    if (child_.Wait(5000) < 0) ::kill(child_.pid, SIGKILL);
    child_.pid = -1;
  }

 private:
  std::string config_;
  testing::Child child_;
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
  std::vector<areas::Message> Messages(const std::string& area) const {
    return areas::MessageBase(home() + areas::kMessageBaseFile).List(area);
  }
  const areas::Message* Find(const std::vector<areas::Message>& in, const std::string& subject) const {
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

 private:
  std::unique_ptr<Binkd> binkd_;
};

// The hub: binkd, and crashmail tossing on each arrival.
class Hub : public TestBoard {
 public:
  Hub(int port, int portA, int portB) {
    for (const char* dir : {"in", "out", "tmp", "pkt", "insecure", "partial", "msg", "msg/test", "msg/bad", "msg/net"}) {
      ::mkdir((home() + dir).c_str(), 0755);
    }
    const std::string h = home();
    Write("crashmail.prefs",
          "SYSOP \"Hub Sysop\"\nLOGFILE \"" + h + "crashmail.log\"\nLOGLEVEL 5\nDUPEFILE \"" + h +
              "dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + h + "in\"\nOUTBOUND \"" + h +
              "out\"\nTEMPDIR \"" + h + "tmp\"\nCREATEPKTDIR \"" + h + "tmp\"\nPACKETDIR \"" + h +
              "pkt\"\nSTATSFILE \"" + h + "stats\"\nFORCEINTL\nAKA 2:5020/1.0\nDOMAIN \"fidonet\"\n"
              "NODE 2:5020/1042.0 \"\" \"APASS\" PACKNETMAIL\nNODE 2:5020/2000.0 \"\" \"BPASS\" PACKNETMAIL\n"
              "ROUTE \"2:5020/1042.*\" \"2:5020/1042.0\" 2:5020/1.0\n"
              "ROUTE \"2:5020/2000.*\" \"2:5020/2000.0\" 2:5020/1.0\n"
              "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + h + "msg/net\"\nAREA \"BAD\" 2:5020/1.0 MSG \"" + h +
              "msg/bad\"\nAREA \"TEST\" 2:5020/1.0 MSG \"" + h + "msg/test\"\nEXPORT 2:5020/1042.0 2:5020/2000.0\n");
    Write("toss.sh", "exec flock " + h + "toss.lock sh -c 'crashmail SETTINGS " + h +
                         "crashmail.prefs TOSS SCAN >>" + h + "toss.out 2>&1; sleep 1'\n");
    Write("binkd.cfg", "domain fidonet " + h + "out 2\naddress 2:5020/1@fidonet\nsysname \"Hub\"\n"
                       "sysop \"Hub Sysop\"\nlocation \"Loopback\"\nnodeinfo 115200,TCP,BINKP\nlisten 127.0.0.1:" +
                           std::to_string(port) + "\ncall-delay 1\nrescan-delay 1\ntry 1000\nhold 1\nlog " + h +
                           "binkd.log\nloglevel 6\nconlog 0\npid-file " + h + "binkd.pid\ninbound " + h +
                           "in\ninbound-nonsecure " + h + "insecure\ntemp-inbound " + h + "partial\n"
                           "exec \"/bin/sh " + h + "toss.sh\" *.pkt *.PKT\n"
                           "node 2:5020/1042@fidonet 127.0.0.1:" + std::to_string(portA) + " APASS\n"
                           "node 2:5020/2000@fidonet 127.0.0.1:" + std::to_string(portB) + " BPASS\n");
    binkd_ = std::make_unique<Binkd>(home() + "binkd.cfg");
  }
  Binkd& binkd() { return *binkd_; }
  std::string Log() const { return Exists("binkd.log") ? Read("binkd.log") : ""; }

 private:
  std::unique_ptr<Binkd> binkd_;
};

TEST(Network, ThreeBoardsThroughACrashmailHubWithBinkd) {
  ASSERT_TRUE(Installed("binkd") && Installed("crashmail")) << "binkd and crashmail: scripts/deps installs them";
  const int hubPort = FreePort(), portA = FreePort(), portB = FreePort();
  Hub hub(hubPort, portA, portB);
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
  const areas::Message original = *b.Find(onB, "Hello from A");
  EXPECT_EQ(original.origin, "2:5020/1042");
  const areas::Message mail = *b.Find(b.Messages("MAIL"), "Private to the sysop of B");
  EXPECT_EQ(mail.to, "Sysop Person");
  EXPECT_EQ(mail.origin, "2:5020/1042");
  EXPECT_FALSE(a.Quor("messages show MAIN 1").out.empty());

  // B's reply threads back on A.
  {
    areas::MessageBase base(b.home() + areas::kMessageBaseFile);
    areas::Message reply{.area = "MAIN", .from = "Bea Reader", .to = original.from, .subject = "Re: Hello from A",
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
  const std::string queued = hub.Read("out/139c07d0.flo");
  const std::string packet = hub.Read(queued.substr(1, queued.find('\n') - 1).substr(hub.home().size()));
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

}  // namespace
}  // namespace quor::net
