// Toss and scan on throw-away boards, through the quor command in real
// processes. A hub is played by readdressing a leaf's packet to the other
// leaf, as a hub's tosser would forward it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "msgareas/messages.h"
#include "net/packet.h"
#include "testing/processes.h"
#include "testing/testing.h"

namespace quor::net {
namespace {

using testing::RunQuor;
using testing::TestBoard;

// The uplink of both leaves. Flow and busy files are named after it in hex, net then node: 5020 is
// 139c and 1 is 0001, hence out/139c0001.flo.
constexpr const char* kHub = "2:5020/1";

// Sorted, because readdir gives no order. A directory that does not exist gives an empty list, the
// same as an empty one.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A leaf of the hub with one echo area, TEST in MAIN, and netmail in MAIL.
class Leaf : public TestBoard {
 public:
  // MAIN has an Echo tag and MAIL has none, which makes MAIL the netmail area. Only the inbound is
  // made here; a test that puts files into the outbound before the first scan must make that
  // directory itself.
  Leaf(const std::string& address, const std::string& password) : address_(address), password_(password) {
    Setting("Network FidoNet", "Address", address);
    Setting("Network FidoNet", "Uplink", kHub);
    Setting("Network FidoNet", "Password", password);
    Setting("Network FidoNet", "Inbound", "in");
    Setting("Network FidoNet", "Outbound", "out");
    Setting("Network FidoNet", "Origin", "Leaf " + address);
    Setting("MessageArea MAIN", "Echo", "TEST");
    Setting("MessageArea MAIN", "Network", "FidoNet");
    Setting("MessageArea MAIL", "Network", "FidoNet");
    ::mkdir((home() + "in").c_str(), 0755);
  }

  testing::QuorRun Quor(const std::string& args, const std::string& input = "") const {
    return RunQuor(args + " --home " + home(), input);
  }
  void Post(const std::string& area, const std::string& subject, const std::string& text,
            const std::string& to = "All") const {
    // Subject and recipient stand in single quotes on the command line, so neither may hold one. A
    // failed ASSERT leaves only Post, and the calling test runs on.
    const auto run = Quor("messages post " + area + " --subject '" + subject + "' --to '" + to + "'", text);
    ASSERT_EQ(run.status, 0) << run.out;
  }
  // Scans and hands back the packets queued in the outbound, each once.
  std::vector<std::string> Scan() const {
    const auto run = Quor("net scan");
    // EXPECT and not ASSERT, since ASSERT needs a function that returns nothing.
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> packets;
    // A scan with nothing to send leaves no flow file, which reads here as an empty list of
    // packets.
    std::istringstream flow(Exists("out/139c0001.flo") ? Read("out/139c0001.flo") : "");
    for (std::string line; std::getline(flow, line);) {
      // Each flow line is a ^ followed by the packet's full path; substr(1) drops the mark.
      std::ifstream in(line.substr(1), std::ios::binary);
      packets.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      ::unlink(line.substr(1).c_str());  // sent: binkd removes what ^ marks
    }
    // With the flow file gone, the next Scan hands back only what was queued after this one. Tests
    // that look at the outbound itself therefore run "net scan" through Quor.
    Remove("out/139c0001.flo");
    return packets;
  }
  // A packet as the hub passes it on to this leaf.
  std::string FromHub(const std::string& bytes) const {
    std::string error;
    auto packet = ReadPacket(bytes, error);
    EXPECT_TRUE(packet) << error;
    // Only the packet header changes: sender, receiver and password. The messages keep the text,
    // MSGID and PATH their writer gave them, so the receiving leaf sees the true origin behind the
    // hub.
    packet->header.from = *ParseAddress(kHub);
    packet->header.to = *ParseAddress(address_);
    packet->header.password = password_;
    return WritePacket(*packet);
  }
  void Arrive(const std::string& name, const std::string& bytes) const { Write("in/" + name, bytes); }
  testing::QuorRun Toss() const { return Quor("net toss"); }
  std::vector<msgareas::Message> Messages(const std::string& area) const {
    // Opened anew for each call, after the quor process has ended, so it reads what that process
    // committed.
    msgareas::MessageBase base(home() + msgareas::kMessageBaseFile);
    return base.List(area);
  }
  std::string Log() const { return Exists("quor.log") ? Read("quor.log") : ""; }
  // Shares the wall and the booth in QUOR.WALL and QUOR.VOTE as name.
  void JoinInterbbs(const std::string& name) const {
    Setting("MessageArea WALL", "Echo", "QUOR.WALL");
    Setting("MessageArea WALL", "Network", "FidoNet");
    Setting("MessageArea VOTE", "Echo", "QUOR.VOTE");
    Setting("MessageArea VOTE", "Network", "FidoNet");
    Setting("InterBBS", "Network", "FidoNet");
    Setting("InterBBS", "WallArea", "QUOR.WALL");
    Setting("InterBBS", "BoothArea", "QUOR.VOTE");
    Setting("InterBBS", "Name", name);
  }
  // A caller writes lines (each ended by Enter) on the wall.
  void WriteOnWall(const std::string& lines, const std::string& user = "Jane Doe") const {
    // The lines bring their own Enter; the \r after them enters an empty line, and that ends the
    // entry.
    testing::RunVisit(*this, {.module = "graffiti", .keys = "W" + lines + "\rYE\r", .user = user});
  }
  // A wall as the module reads it (LF line ends; CR LF on the disk).
  std::string Wall(const char* name = "Graffiti.asc") const {
    std::string wall = Exists(std::string("text/") + name) ? Read(std::string("text/") + name) : "";
    // Erasing the CR leaves at on the LF, so the search goes on from there and the next pair is
    // found.
    for (auto at = wall.find("\r\n"); at != std::string::npos; at = wall.find("\r\n", at)) wall.erase(at, 1);
    return wall;
  }

 private:
  std::string address_;
  std::string password_;
};

TEST(Net, EchomailTravelsOutAndInAndTheReplyThreadsBack) {
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000", "BPASS");
  // The literal is split before the e because a hex escape takes in all hex digits that follow it:
  // \x9F and e together would be one number too large for a char.
  a.Post("MAIN", "Gr\xC3\xBC\xC3\x9F" "e", "Hallo \xC3\xA4\xC3\xB6\xC3\xBC\nand a second line");
  {  // a caller on a UTF-8 terminal may store what CP437 lacks
    msgareas::MessageBase base(a.home() + msgareas::kMessageBaseFile);
    msgareas::Message euro{.area = "MAIN", .from = "Eve", .to = "All", .subject = "Euro", .date = 1798000000,
                        .body = "costs 5 \xE2\x82\xAC"};
    base.Post(euro);
  }
  const auto out = a.Scan();
  // Both posts go to the same uplink and share one packet, each marked with its own character set:
  // CP437 where the text fits it, UTF-8 for the euro sign.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("AREA:TEST\r\x01MSGID: 2:5020/1042 "), std::string::npos);
  EXPECT_NE(out[0].find("\x01" "CHRS: CP437 2\r"), std::string::npos);
  EXPECT_NE(out[0].find("\x01" "CHRS: UTF-8 4\r"), std::string::npos);
  // SEEN-BY names the hub and this leaf, the net written once for both nodes; PATH names this leaf
  // alone, as nobody has passed the message on yet.
  EXPECT_NE(out[0].find(" * Origin: Leaf 2:5020/1042 (2:5020/1042)\rSEEN-BY: 5020/1 1042\r\x01PATH: 5020/1042\r"),
            std::string::npos);

  b.Arrive("00000001.pkt", b.FromHub(out[0]));
  ASSERT_EQ(b.Toss().status, 0);
  auto got = b.Messages("MAIN");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].from, "Sysop Person");
  EXPECT_EQ(got[0].origin, "2:5020/1042");
  EXPECT_EQ(got[0].subject, "Gr\xC3\xBC\xC3\x9F" "e");
  // The tear line and the Origin line stay in the stored body, while SEEN-BY and the lines that
  // start with \x01 do not.
  EXPECT_EQ(got[0].body, "Hallo \xC3\xA4\xC3\xB6\xC3\xBC\nand a second line\n--- QUOR 0.1\n"
                         " * Origin: Leaf 2:5020/1042 (2:5020/1042)");
  // Eleven bytes: eight for "costs 5 " and three for the euro sign in UTF-8. The rest of the body
  // is the tear and Origin lines.
  EXPECT_EQ(got[1].body.substr(0, 11), "costs 5 \xE2\x82\xAC");
  EXPECT_TRUE(Files(b.home() + "in").empty());
  EXPECT_NE(b.Log().find("net toss 00000001.pkt from 2:5020/1: 2 stored, 0 dupes"), std::string::npos);
  EXPECT_TRUE(b.Scan().empty()) << "what came from the network does not go back out";

  // B answers the first; the reply carries ^AREPLY and threads on A.
  msgareas::MessageBase base(b.home() + msgareas::kMessageBaseFile);
  // replyTo is a number in B's own base and means nothing on A. The scan turns it into the MSGID
  // of the message answered, and A's toss looks that MSGID up to find its own number.
  msgareas::Message reply{.area = "MAIN", .from = "Bea", .to = got[0].from, .subject = "Re: x", .date = 1798000000,
                       .replyTo = got[0].number, .body = "Yes."};
  base.Post(reply);
  const auto back = b.Scan();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_NE(back[0].find("\x01REPLY: " + got[0].msgid + "\r"), std::string::npos);
  a.Arrive("00000002.pkt", a.FromHub(back[0]));
  ASSERT_EQ(a.Toss().status, 0);
  const auto onA = a.Messages("MAIN");
  ASSERT_EQ(onA.size(), 3u);
  EXPECT_EQ(onA[2].from, "Bea");
  EXPECT_EQ(onA[2].origin, "2:5020/2000");
  // On A, message 1 is the first post, 2 the one with the euro sign and 3 Bea's reply, so the
  // thread leads back to 1.
  EXPECT_EQ(onA[2].replyTo, 1);

  const auto shown = a.Quor("messages show MAIN 3");
  EXPECT_NE(shown.out.find("From:    Bea (2:5020/2000)"), std::string::npos) << shown.out;
}

TEST(Net, AReplayedPacketStoresNothingTwiceWithOrWithoutMsgid) {
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000", "BPASS");
  a.Post("MAIN", "One", "first");
  const std::string packet = b.FromHub(a.Scan().at(0));
  std::string error;
  auto plain = *ReadPacket(packet, error);
  // Without a MSGID the toss has to know the message again by its content.
  plain.messages[0].text = "AREA:TEST\rno msgid here\r";
  const std::string noMsgid = WritePacket(plain);
  for (int round = 0; round < 2; ++round) {
    // The names run 0 and 1 in the first round, 2 and 3 in the second, so a replay arrives under a
    // new name and can be recognised only by what it holds.
    b.Arrive("0000000" + std::to_string(2 * round) + ".pkt", packet);
    b.Arrive("0000000" + std::to_string(2 * round + 1) + ".pkt", noMsgid);
    ASSERT_EQ(b.Toss().status, 0);
  }
  // One message with a MSGID and one without, each stored in the first round only.
  EXPECT_EQ(b.Messages("MAIN").size(), 2u);
  EXPECT_NE(b.Log().find("0 stored, 1 dupes"), std::string::npos);
}

TEST(Net, PacketsThatCannotBeTakenAreSetAsideWithTheirReasonAndTheRestIsTossed) {
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000", "BPASS");
  a.Post("MAIN", "One", "first");
  const std::string good = b.FromHub(a.Scan().at(0));
  std::string error;
  const Packet parsed = *ReadPacket(good, error);
  // Every change is made to a fresh copy of the good packet, so each case is wrong in one respect
  // and its logged reason can come from nothing else.
  auto with = [&](auto change) {
    Packet p = parsed;
    change(p);
    return WritePacket(p);
  };
  // The two cut packets are built from the raw bytes, since WritePacket would give them a whole
  // header and a closing NUL. The large text is 10 << 20 = 10485760 bytes plus the 10 of
  // "AREA:TEST\r", which gives the 10485770 of its reason.
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {good.substr(0, 40), "packet of 40 bytes, shorter than its header"},
      {good.substr(0, good.size() - 10), "its text has no NUL before the end of the packet"},
      {with([](Packet& p) { p.header.password = "GUESS"; }), "wrong packet password"},
      {with([](Packet& p) { p.header.to.node = 3; }), "addressed to 2:5020/3, not to this board"},
      {with([](Packet& p) { p.header.from.node = 9; }), "from 2:5020/9, which is not the uplink"},
      {with([](Packet& p) { p.messages[0].text = "AREA:SECRET\rhi\r"; }), "area 'SECRET' is not carried here"},
      {with([](Packet& p) { p.messages[0].text = "AREA:TEST\r" + std::string(10 << 20, 'x'); }),
       "text of 10485770 bytes, more than 65536"},
      {with([](Packet& p) { p.messages[0].text = "\x01INTL 2:5020/7 2:5020/1042\rfor someone else\r"; }),
       "netmail for 2:5020/7, not for this board"},
  };
  int n = 0;
  for (const Case& c : cases) b.Arrive("bad" + std::to_string(n++) + ".pkt", c.bytes);
  b.Arrive("good.pkt", good);
  ASSERT_EQ(b.Toss().status, 0);
  EXPECT_EQ(b.Messages("MAIN").size(), 1u) << "the good packet is tossed all the same";
  EXPECT_TRUE(Files(b.home() + "in").empty());
  // One file for each case: none is lost, and none is overwritten by another.
  EXPECT_EQ(Files(b.home() + "net/bad").size(), std::size(cases));
  const std::string log = b.Log();
  for (const Case& c : cases) EXPECT_NE(log.find(c.reason), std::string::npos) << c.reason << "\n" << log;
  EXPECT_EQ(log.find("BPASS"), std::string::npos) << "the password is never logged";
  EXPECT_EQ(log.find("GUESS"), std::string::npos);
  // The number in the name is the index in cases, so bad2.pkt is the packet with the wrong
  // password.
  EXPECT_EQ(b.Read("net/bad/bad2.pkt"), cases[2].bytes) << "kept as it came";
}

TEST(Net, ControlBytesAndEscapesFromTheNetworkAreNeverStored) {
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000", "BPASS");
  a.Post("MAIN", "One", "first");
  std::string error;
  Packet p = *ReadPacket(b.FromHub(a.Scan().at(0)), error);
  p.messages[0].from = "Evil\x1b[2J";
  // \x9b is split from the 1 so that the escape ends there. As a control byte it opens a terminal
  // sequence just as ESC [ does, which is why it must not reach the base as it came.
  p.messages[0].subject = "Hi\x1b]0;owned\x07\x9b" "1m";
  p.messages[0].text = "AREA:TEST\r\x01MSGID: 2:5020/1042 00000bad\rtext\x1b[5m\x08\x0c\r";
  b.Arrive("x.pkt", WritePacket(p));
  ASSERT_EQ(b.Toss().status, 0);
  const auto got = b.Messages("MAIN").at(0);
  // Only the control byte goes; the printable rest of the sequence stays behind as plain text.
  EXPECT_EQ(got.from, "Evil[2J");
  EXPECT_EQ(got.subject, "Hi]0;owned\xC2\xA2" "1m");  // 0x9B is CP437's cent sign
  // Backspace and form feed are dropped like ESC, and the closing \r leaves no line end in the
  // body.
  EXPECT_EQ(got.body, "text[5m");
}

// SIGKILL at ever later moments of a toss of 3 000 messages; whatever the
// moment, the toss run afterwards leaves each message stored exactly once.
TEST(Net, ATossKilledAtAnyPointLosesNothingAndStoresNothingTwice) {
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000", "BPASS");
  a.Post("MAIN", "One", "first");
  std::string error;
  Packet p = *ReadPacket(b.FromHub(a.Scan().at(0)), error);
  // A message from a real scan serves as the pattern, so its header fields are valid and only the
  // text is replaced.
  const PackedMessage one = p.messages[0];
  p.messages.clear();
  for (int i = 0; i < 3000; ++i) {
    PackedMessage m = one;
    // Serials run from 100000 to 102999: unique within the packet, but the same in each of the
    // five packets sent below.
    m.text = "AREA:TEST\r\x01MSGID: 2:5020/1042 " + std::to_string(100000 + i) + "\rtext\r";
    p.messages.push_back(m);
  }
  const std::string big = WritePacket(p);
  // Each round adds another copy to whatever the killed tosses left in the inbound. Earlier delays
  // can hit the start of a toss, later ones the middle of storing, depending on the machine's
  // speed.
  for (int delayMs : {0, 5, 20, 60, 150}) {
    b.Arrive("big" + std::to_string(delayMs) + ".pkt", big);
    auto child = testing::SpawnProgram({testing::QuorBinary(), "net", "toss", "--home", b.home()}, -1, -1, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(child.pid, SIGKILL);
    // Reaps the killed process before the next one starts, so that two tosses do not overlap.
    child.Wait();
  }
  ASSERT_EQ(b.Toss().status, 0);
  // The exact number covers both faults: fewer would be a loss, more would be a message stored
  // again from one of the other copies.
  EXPECT_EQ(b.Messages("MAIN").size(), 3000u);
  EXPECT_TRUE(Files(b.home() + "in").empty());
}

TEST(Net, ScansNeverReuseAPacketNameAndNeverSendAMessageTwice) {
  Leaf a("2:5020/1042", "APASS");
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {  // well within one second
    a.Post("MAIN", "Post " + std::to_string(i), "text");
    // Not Scan(), which would delete the packets and the flow file whose growth is checked here.
    ASSERT_EQ(a.Quor("net scan").status, 0);
  }
  ASSERT_EQ(a.Quor("net scan").status, 0);  // nothing new: no packet
  const std::string flow = a.Read("out/139c0001.flo");
  std::istringstream lines(flow);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  EXPECT_EQ(names.size(), 3u) << flow;
  EXPECT_EQ(Files(a.home() + "out/quor").size(), 3u);
  // The set alone would hide a packet queued twice; the line count shows that each name stands in
  // the flow file once.
  EXPECT_EQ(std::count(flow.begin(), flow.end(), '\n'), 3);

  // One of them arrives back under its own name: a stranger's packet like
  // any other, set aside, and the one waiting in the outbound is untouched.
  const std::string ours = *names.begin();
  const std::string name = ours.substr(ours.rfind('/') + 1);
  // The packet is still addressed to the hub, as FromHub was not applied. That is the reason the
  // toss gives for setting it aside.
  const std::string bytes = a.Read("out/quor/" + name);
  a.Arrive(name, bytes);
  ASSERT_EQ(a.Toss().status, 0);
  EXPECT_NE(a.Log().find("net toss " + name + " set aside in net/bad: addressed to 2:5020/1, not to this board"),
            std::string::npos);
  EXPECT_EQ(a.Read("out/quor/" + name), bytes);
  EXPECT_EQ(a.Messages("MAIN").size(), 3u);
}

TEST(Net, EachSentMessageKeepsTheMsgidItsPacketCarriesAndNoOtherGetsOne) {
  Leaf a("2:5020/1042", "APASS");
  a.Post("MAIN", "One", "first");
  {  // tossed earlier: it keeps the MSGID it came with
    msgareas::MessageBase base(a.home() + msgareas::kMessageBaseFile);
    // Having an origin marks this message as one from the network, so the scan must neither send
    // it nor give it a new MSGID.
    msgareas::Message foreign{.area = "MAIN", .from = "Far", .to = "All", .subject = "In", .date = 1798000000,
                           .body = "from afar", .origin = "2:5020/7", .msgid = "2:5020/7 0000abcd"};
    base.Post(foreign);
  }
  a.AddUser("Bea Reader");
  a.Post("MAIL", "Local", "stays here", "Bea Reader");
  // The address after the @ is what sends this netmail out; the one above names a user of this
  // board and stays.
  a.Post("MAIL", "Out", "goes out", "Bea@2:5020/2000");
  a.Post("MAIN", "Two", "second");
  const auto out = a.Scan();
  ASSERT_EQ(out.size(), 1u);
  std::set<std::string> msgids;
  for (const std::string area : {"MAIN", "MAIL"}) {
    for (const msgareas::Message& m : a.Messages(area)) {
      // Leaves three sent messages: One and Two in MAIN, Out in MAIL.
      const bool sent = m.origin.empty() && m.subject != "Local";
      if (!sent) {
        // The message that stayed local has no MSGID at all, and the foreign one still has its
        // own.
        EXPECT_EQ(m.msgid, m.origin.empty() ? "" : "2:5020/7 0000abcd") << m.subject;
        continue;
      }
      EXPECT_EQ(m.msgid.rfind("2:5020/1042 ", 0), 0u) << m.subject;
      EXPECT_NE(out[0].find("\x01MSGID: " + m.msgid + "\r"), std::string::npos) << m.subject;
      // The set would shrink if two messages shared a MSGID, so its size of 3 below proves them
      // distinct across both areas.
      msgids.insert(m.msgid);
    }
  }
  EXPECT_EQ(msgids.size(), 3u);
  EXPECT_EQ(out[0].find("2:5020/7 0000abcd"), std::string::npos);
}

TEST(Net, AScanKilledAfterItsCommitIsQueuedByTheNext) {
  Leaf a("2:5020/1042", "APASS");
  a.Post("MAIN", "One", "first");
  // Run through Quor so that the packet stays in the outbound, to be put back into its unfinished
  // state by hand.
  ASSERT_EQ(a.Quor("net scan").status, 0);
  // As if killed between the commit and the rename: the packet back under
  // its temporary name, its flow line not written, its name pending.
  const std::string name = Files(a.home() + "out/quor").at(0);
  ::rename((a.home() + "out/quor/" + name).c_str(), (a.home() + "out/quor/" + name + ".tmp").c_str());
  a.Remove("out/139c0001.flo");
  {
    msgareas::MessageBase base(a.home() + msgareas::kMessageBaseFile);
    // The pending name is the network's name in capitals, a slash and the packet's final name
    // without .tmp. The next scan needs all of it to find the file and finish the rename and the
    // flow line.
    ASSERT_EQ(sqlite3_exec(base.Handle(), ("INSERT INTO net_pending VALUES ('FIDONET/" + name + "')").c_str(),
                           nullptr, nullptr, nullptr),
              0);
  }
  ASSERT_EQ(a.Quor("net scan").status, 0);
  EXPECT_EQ(a.Read("out/139c0001.flo"), "^" + a.home() + "out/quor/" + name + "\n");
  // The packet has its final name again and no .tmp is left beside it; nor was a second packet
  // made, as the message already counts as scanned.
  EXPECT_EQ(Files(a.home() + "out/quor"), std::vector<std::string>{name});
}

// binkd holds the uplink's busy flag while it talks to it: a scan meanwhile
// waits for the flag instead of leaving its packet for the next scan.
TEST(Net, AScanWhileBinkdTalksToTheUplinkQueuesItsPacketOnceTheTalkEnds) {
  Leaf a("2:5020/1042", "APASS");
  a.Post("MAIN", "One", "first");
  ::mkdir((a.home() + "out").c_str(), 0755);
  // An empty file is enough: the flag is its presence, not its content.
  a.Write("out/139c0001.bsy", "");
  // Releases the flag half a second later from a second thread, because the scan below blocks this
  // one until it ends.
  std::thread binkd([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    a.Remove("out/139c0001.bsy");
  });
  const auto run = a.Quor("net scan");
  // Joined before any ASSERT can leave the test: destroying a thread that is still joinable ends
  // the whole program.
  binkd.join();
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string name = Files(a.home() + "out/quor").at(0);
  EXPECT_EQ(a.Read("out/139c0001.flo"), "^" + a.home() + "out/quor/" + name + "\n");
  // The scan takes the same flag for its own work on the flow file and must have given it back.
  EXPECT_FALSE(a.Exists("out/139c0001.bsy"));
  EXPECT_EQ(a.Log().find("the uplink is busy"), std::string::npos) << a.Log();
}

TEST(Net, NetmailReachesItsUserPrivatelyOrTheSysop) {
  // B is a point here. Its number travels apart from the address: INTL carries 2:5020/2000 and
  // TOPT the 3.
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000.3", "BPASS");
  b.AddUser("Bea Reader");
  a.Post("MAIL", "For Bea", "Hello Bea", "Bea Reader@2:5020/2000.3");
  a.Post("MAIL", "For nobody", "Hello?", "Nobody Here@2:5020/2000.3");
  const auto out = a.Scan();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("\x01INTL 2:5020/2000 2:5020/1042\r\x01TOPT 3\r\x01MSGID: 2:5020/1042 "), std::string::npos);
  b.Arrive("n.pkt", b.FromHub(out[0]));
  ASSERT_EQ(b.Toss().status, 0) << b.Log();
  const auto mail = b.Messages("MAIL");
  ASSERT_EQ(mail.size(), 2u) << b.Log();
  EXPECT_EQ(mail[0].to, "Bea Reader");
  EXPECT_EQ(mail[0].origin, "2:5020/1042");
  EXPECT_EQ(mail[1].to, "Sysop Person");
  // The 48 bytes are the whole note with its line end. It tells the sysop whom the mail was for,
  // since the To field now names the sysop.
  EXPECT_EQ(mail[1].body.substr(0, 48), "(To Nobody Here, who is no user of this board.)\n");
  // A netmail address has to name its zone; without one the post is refused with status 2 and
  // nothing is stored to be sent.
  EXPECT_EQ(a.Quor("messages post MAIL --subject x --to 'X@5020/1'", "t").status, 2) << "no zone";
}

// An InterBBS record as another board's scan sends it, LF between lines.
struct Wire {
  // The defaults describe a sound record from 2:5020/1042 on the wall's echo, so that a test names
  // just the fields it wants to be different.
  std::string msgid;
  std::string kludge;
  std::string body;
  std::string origin = "2:5020/1042";  // of the Origin line
  std::string path = "5020/1042";
  std::string area = "QUOR.WALL";
};

// Body must end in a line end, or the tear line would run on from its last line. Line ends become
// \r, as packets have them.
std::string WireText(const Wire& w) {
  std::string body = w.body;
  std::replace(body.begin(), body.end(), '\n', '\r');
  return "AREA:" + w.area + "\r\x01MSGID: " + w.msgid + "\r\x01QUORIBBS: " + w.kludge + "\r" + body +
         "--- QUOR 0.1\r * Origin: Leaf (" + w.origin + ")\rSEEN-BY: 5020/1 1042 2000\r\x01PATH: " + w.path + "\r";
}

// The wires as one packet from the hub for leaf to.
std::string RecordPacket(const Leaf& to, const std::vector<Wire>& wires) {
  // The receiver set here is only a placeholder, as FromHub puts in the leaf's own address and
  // password. Each message header says node 1042 whatever its wire's origin, so the origin under
  // test is the one in the text.
  Packet p;
  p.header.from = *ParseAddress(kHub);
  p.header.to = *ParseAddress("2:5020/2000");
  for (const Wire& w : wires) {
    PackedMessage m{.origNode = 1042, .destNode = 1, .origNet = 5020, .destNet = 5020, .dateTime = FtnDate(1798000000),
                    .to = "All", .from = "Leaf A", .subject = "InterBBS record", .text = WireText(w)};
    p.messages.push_back(m);
  }
  return to.FromHub(WritePacket(p));
}

int AsideCount(const Leaf& leaf) {
  sqlite3* db = nullptr;
  // Stays -1 when the base cannot be opened or has no such table, so a failed look is not mistaken
  // for an empty table.
  int count = -1;
  if (sqlite3_open((leaf.data() + "interbbs.db").c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, "SELECT count(*) FROM ibbs_aside", [](void* out, int, char** v, char**) {
      *static_cast<int*>(out) = std::atoi(v[0]);
      return 0;
    }, &count, nullptr);
  }
  // SQLite gives out a handle even when opening fails, and it has to be closed all the same.
  sqlite3_close(db);
  return count;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // Searching on from at + 1 also counts overlapping finds: "aa" stands twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Net, InterbbsRecordsAreCheckedForTheirOriginAndEachIsLookedAtOnce) {
  Leaf b("2:5020/2000", "BPASS");
  b.JoinInterbbs("Leaf B");
  const std::string head = "Board: Leaf A\nTime: 2027-01-01T04:15:00Z\n";
  struct Case {
    Wire wire;
    const char* why;
  } cases[] = {
      {{"2:5020/1042 00000001", "1 WALL", "Origin: 2:5020/1043\n" + head + "\nhi\n"},
       "its MSGID is not of its Origin: address"},
      {{"2:5020/1042 00000002", "1 WALL", "Origin: 2:5020/1042\n" + head + "\nhi\n", "2:5020/1043"},
       "its Origin line is not of its Origin: address"},
      {{"2:5020/1042 00000003", "1 WALL", "Origin: 2:5020/1042\n" + head + "\nhi\n", "2:5020/1042", "5020/1043"},
       "its PATH does not begin at its Origin: address"},
      {{"2:5020/2000 00000004", "1 WALL", "Origin: 2:5020/2000\n" + head + "\nhi\n", "2:5020/2000", "5020/2000"},
       "it claims to come from this board"},
      {{"2:5020/1042 00000005", "1 WALL", head + "\nhi\n"}, "no Origin: address"},
      {{"2:5020/1042 00000006", "1 WALL", "Origin: 2:5020/1042\nBoard: A@B\n\nhi\n"}, "no valid Board: name"},
      {{"2:5020/1042 00000007", "1 WALL", "Origin: 2:5020/1042\n" + head + "hi\n"}, "header line 4 is not 'Name: value'"},
      {{"2:5020/1042 00000008", "1 WALL", "Origin: 2:5020/1042\n" + head + "\nhi\n", "2:5020/1042", "5020/1042",
        "QUOR.VOTE"},
       "kind WALL does not travel in QUOR.VOTE"},
      {{"2:5020/1042 00000009", "1 GRAFFITO", "Origin: 2:5020/1042\n" + head + "\nhi\n"}, "kind GRAFFITO is unknown"},
  };
  std::vector<Wire> wires;
  for (const Case& c : cases) wires.push_back(c.wire);
  // The second round brings the same records in a new packet; they must not be looked at, or
  // logged, again.
  for (int round = 0; round < 2; ++round) {
    b.Arrive("r" + std::to_string(round) + ".pkt", RecordPacket(b, wires));
    ASSERT_EQ(b.Toss().status, 0);
  }
  const std::string log = b.Log();
  for (const Case& c : cases) {
    // Exactly 1 after two rounds: the record was refused for this reason, and its replay passed
    // without another line.
    EXPECT_EQ(Occurrences(log, "interbbs " + c.wire.msgid + " in " + c.wire.area + " refused: " + c.why), 1)
        << c.why << "\n" << log;
  }
  // Eight of the nine wires name QUOR.WALL and one QUOR.VOTE. A refused record is still stored as
  // a message of its area, once despite the replay.
  EXPECT_EQ(b.Messages("WALL").size(), 8u) << "a sysop reads the echo as it came";
}

TEST(Net, AnInterbbsRecordOfANewerFormatIsKeptAsideWithALogLine) {
  Leaf b("2:5020/2000", "BPASS");
  b.JoinInterbbs("Leaf B");
  // Its header and text follow no rule of version 1, so the version has to be judged before
  // anything else in the record is read.
  const Wire newer{"2:5020/1042 0000000a", "2 WALL", "Whatever: version 2 says\n\nand its text\n"};
  for (int round = 0; round < 2; ++round) {
    b.Arrive("n" + std::to_string(round) + ".pkt", RecordPacket(b, {newer}));
    ASSERT_EQ(b.Toss().status, 0);
  }
  EXPECT_EQ(Occurrences(b.Log(), "interbbs 2:5020/1042 0000000a kept aside: format version 2 is newer than 1"), 1)
      << b.Log();
  // One row after two arrivals: the replay is not put aside a second time.
  EXPECT_EQ(AsideCount(b), 1);
}

TEST(Net, AWrongInterbbsSectionIsALogLineAndTheMailStillFlows) {
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000", "BPASS");
  // Names a network that has no section of its own. The fault must stay with the InterBBS part and
  // not stop the toss of ordinary echomail.
  b.Setting("InterBBS", "Network", "Elsewhere");
  a.Post("MAIN", "One", "first");
  b.Arrive("1.pkt", b.FromHub(a.Scan().at(0)));
  ASSERT_EQ(b.Toss().status, 0);
  EXPECT_EQ(b.Messages("MAIN").size(), 1u);
  EXPECT_NE(b.Log().find("interbbs: [InterBBS] Network=Elsewhere names no [Network] section"), std::string::npos)
      << b.Log();
}

// Nine of CP437's horizontal line and a blank line: what closes an entry on the unsigned wall.
constexpr const char* kRule = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\n\n";

// On the sysop's wall, GraffSys.ans, this stands where Graffiti.asc has the bare rule, so it
// follows the entry it signs.
std::string Signed(const std::string& who) {
  return "\x1b[1m\x1b[31m\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \x1b[0mAbove Graffiti By \x1b[1;36m" + who +
         " \x1b[0m\x1b[1m\n\n";
}

TEST(Net, WallEntriesTravelAndTheirRemovalFollows) {
  Leaf a("2:5020/1042", "APASS"), b("2:5020/2000", "BPASS");
  a.JoinInterbbs("Leaf A");
  b.JoinInterbbs("Leaf B");
  a.WriteOnWall("From before A joined\r");
  // The first scan after joining takes the entries it finds as known and sends none of them; only
  // what is written after it goes out.
  EXPECT_TRUE(a.Scan().empty()) << "what the wall held before it joined stays here";
  a.WriteOnWall("Hello from A\rsecond line\r");
  const auto out = a.Scan();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("\x01QUORIBBS: 1 WALL\r"), std::string::npos);
  EXPECT_NE(out[0].find("Origin: 2:5020/1042\rBoard: Leaf A\rTime: "), std::string::npos);
  EXPECT_NE(out[0].find("Author: Jane Doe\r\rHello from A\rsecond line\r--- "), std::string::npos);
  EXPECT_EQ(out[0].find("From before"), std::string::npos);

  b.WriteOnWall("B's own\r");
  // Arrives after B's own entry was written but before B has scanned it, so the merge must keep a
  // local entry the state base does not know yet.
  b.Arrive("1.pkt", b.FromHub(out[0]));
  ASSERT_EQ(b.Toss().status, 0) << b.Log();
  // The newest entry stands on top. Should both fall in the same second, B's still does, as
  // 2:5020/2000 sorts after 2:5020/1042.
  EXPECT_EQ(b.Wall(), "B's own\n" + std::string(kRule) + "Hello from A\nsecond line\n" + kRule) << b.Log();
  // Only the sysop's wall names authors: a local one plainly, one from the network with @ and the
  // name of its board.
  EXPECT_EQ(b.Wall("GraffSys.ans"), "B's own\n" + Signed("Jane Doe") + "Hello from A\nsecond line\n" +
                                        Signed("Jane Doe@Leaf A"));
  b.Arrive("2.pkt", b.FromHub(out[0]));
  ASSERT_EQ(b.Toss().status, 0);
  EXPECT_EQ(b.Wall(), "B's own\n" + std::string(kRule) + "Hello from A\nsecond line\n" + kRule) << "once";

  // A's sysop takes it back: it goes from B's wall too.
  ASSERT_EQ(a.Quor("wall remove 1").status, 0);
  // Nothing is recorded at the moment of removal; the scan finds the known entry missing from the
  // wall and makes the WALLDEL from that.
  const auto removal = a.Scan();
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_NE(removal[0].find("\x01QUORIBBS: 1 WALLDEL\r"), std::string::npos);
  b.Arrive("3.pkt", b.FromHub(removal[0]));
  ASSERT_EQ(b.Toss().status, 0);
  EXPECT_EQ(b.Wall(), "B's own\n" + std::string(kRule));
  // Entry 1 is the topmost and newest, so the older one from before A joined is what remains.
  EXPECT_EQ(a.Wall(), "From before A joined\n" + std::string(kRule));
}

// A WALL record from origin (its board's name and serial), written at when.
Wire WallWire(const std::string& origin, const std::string& serial, const std::string& when,
              const std::string& lines, const std::string& more = "") {
  // From 2:5020/1042 come the board name "Leaf 1042" and, by cutting the two characters "2:", the
  // PATH 5020/1042. The zone must therefore have one digit.
  const std::string board = "Leaf " + origin.substr(origin.find('/') + 1);
  return {origin + " " + serial, "1 WALL",
          "Origin: " + origin + "\nBoard: " + board + "\nTime: " + when + "\nAuthor: Jo\n" + more + "\n" + lines, origin,
          origin.substr(2)};
}

TEST(Net, AnEntryFromTheNetworkIsTakenAsTheWallsEditorTakesKeys) {
  Leaf b("2:5020/2000", "BPASS");
  b.JoinInterbbs("Leaf B");
  // The time without its last digit: each case adds its index and a Z, which puts the entries one
  // second apart and fixes their order.
  const std::string t = "2027-01-01T04:00:0";
  const std::string word = "abcdefghij ";
  std::string longLine;
  // Eight times eleven columns. The space at column index 65 ends the sixth word; the wall breaks
  // there and drops it, so the second line starts at 66 with the last two words.
  for (int i = 0; i < 8; ++i) longLine += word;  // 88 columns
  // The cases show what the editor would not have taken: text after an empty line, a fifth line,
  // and characters outside ASCII, so that "café €5" comes out as "caf 5". An entry with Open-End
  // keeps its last line without a line end.
  struct Case {
    std::string lines, more;
    std::string wall;  // "" when refused
  } cases[] = {
      {"one\ntwo\n", "", "one\ntwo\n"},
      {"left with ESC\n", "Open-End: yes\n", "left with ESC"},
      {longLine + "\n", "", longLine.substr(0, 65) + "\n" + longLine.substr(66) + "\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC" "5\n", "", "caf 5\n"},
      {"a\n\nafter an empty line\n", "", "a\n"},
      {"1\n22\n333\n4444\n55555\n", "", "1\n22\n333\n4444\n"},
  };
  std::vector<Wire> wires;
  int n = 0;
  for (const Case& c : cases) {
    wires.push_back(
        WallWire("2:5020/1042", "0000000" + std::to_string(n), t + std::to_string(n) + "Z", c.lines, c.more));
    ++n;
  }
  b.Arrive("1.pkt", RecordPacket(b, wires));
  ASSERT_EQ(b.Toss().status, 0) << b.Log();
  std::string wall;
  // Built from the last case to the first, since later times stand higher on the wall.
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) wall += c->wall + kRule;
  EXPECT_EQ(b.Wall(), wall) << b.Log();

  struct Refused {
    Wire wire;
    const char* why;
  } refused[] = {
      {WallWire("2:5020/1042", "00000010", "2027-01-01 04:00:00", "x\n"), "no Time: of the form"},
      {WallWire("2:5020/1042", "00000011", "2099-01-01T00:00:00Z", "x\n"), "its Time: is more than a day ahead"},
      {WallWire("2:5020/1042", "00000012", t + "0Z", "x\n", "Open-End: no\n"), "Open-End: is 'yes' or absent"},
      {WallWire("2:5020/1042", "00000013", t + "0Z", "\x1b[2Jx\n"), "text line 6 is long or unprintable"},
  };
  wires.clear();
  for (const auto& r : refused) wires.push_back(r.wire);
  b.Arrive("2.pkt", RecordPacket(b, wires));
  ASSERT_EQ(b.Toss().status, 0);
  for (const auto& r : refused) {
    EXPECT_NE(b.Log().find("interbbs " + r.wire.msgid + " in QUOR.WALL refused: " + r.why), std::string::npos)
        << r.why << "\n" << b.Log();
  }
  // None of the refused records left a trace on the wall.
  EXPECT_EQ(b.Wall(), wall);
}

TEST(Net, WallRecordsInAnyOrderAndTwiceGiveOneWall) {
  const std::string oldest = "2027-01-01T01:00:00Z", second = "2027-01-01T02:00:00Z";
  const Wire first = WallWire("2:5020/1042", "00000001", oldest, "first\n");
  const Wire sameSecondA = WallWire("2:5020/1042", "00000002", second, "A at two\n");
  const Wire sameSecondC = WallWire("2:5020/3000", "00000001", second, "C at two\n");
  // Written in the same second as two others, so its place among them must not be disturbed when
  // it is taken back.
  const Wire gone = WallWire("2:5020/1042", "00000003", second, "taken back\n");
  const Wire removal{"2:5020/1042 00000004", "1 WALLDEL",
                     "Origin: 2:5020/1042\nBoard: Leaf 1042\nEntry: 2:5020/1042 00000003\n\n"};
  // Comes soundly from 2:5020/3000 but names an entry of 2:5020/1042, which only that board may
  // take back. "first" must therefore stay on the wall.
  const Wire forged{"2:5020/3000 00000002", "1 WALLDEL",
                    "Origin: 2:5020/3000\nBoard: Leaf 3000\nEntry: 2:5020/1042 00000001\n\n", "2:5020/3000",
                    "5020/3000"};
  // Of the two entries from the same second, the one from 2:5020/3000 stands above that from
  // 2:5020/1042, its origin being the later in order.
  const std::string wall = std::string("C at two\n") + kRule + "A at two\n" + kRule + "first\n" + kRule;
  // The second order brings the removal before the entry it names. It has to be remembered, or the
  // entry would appear later and stay.
  const std::vector<std::vector<Wire>> orders = {
      {first, sameSecondA, sameSecondC, gone, removal, forged},
      {removal, forged, sameSecondC, gone, sameSecondA, first},
  };
  for (const auto& order : orders) {
    Leaf b("2:5020/2000", "BPASS");
    b.JoinInterbbs("Leaf B");
    int n = 0;
    for (const Wire& w : order) {  // one packet each, every one twice
      for (int round = 0; round < 2; ++round) {
        b.Arrive(std::to_string(n++) + ".pkt", RecordPacket(b, {w}));
        ASSERT_EQ(b.Toss().status, 0);
      }
      // A scan between the packets must take merged entries as known; if it took them for local
      // writing, it would record and send them as this board's own.
      b.Quor("net scan");
    }
    EXPECT_EQ(b.Wall(), wall) << b.Log();
    EXPECT_NE(b.Log().find("refused: Entry: is not of its own board"), std::string::npos) << b.Log();
    // rfind with position 0 can match only at the start, so this checks that the wall begins with
    // the entry and its signature.
    EXPECT_EQ(b.Wall("GraffSys.ans").rfind("C at two\n" + Signed("Jo@Leaf 3000"), 0), 0u);
    // The sysop here takes an entry off this wall only: nothing is sent,
    // and it does not come back.
    ASSERT_EQ(b.Quor("wall remove 2").status, 0);
    EXPECT_TRUE(b.Scan().empty());
    // The record was seen before, and its absence from the wall must not make the toss treat it as
    // new.
    b.Arrive("again.pkt", RecordPacket(b, {sameSecondA}));
    ASSERT_EQ(b.Toss().status, 0);
    EXPECT_EQ(b.Wall(), std::string("C at two\n") + kRule + "first\n" + kRule);
  }
}

// A scan that finds the walls as the last one left them reads them no
// more: every way they can change must still be seen by the next scan.
TEST(Net, AScanSeesEveryChangeOfTheWallsSinceTheLast) {
  Leaf a("2:5020/1042", "APASS");
  a.JoinInterbbs("Leaf A");
  EXPECT_TRUE(a.Scan().empty());  // joined
  a.WriteOnWall("Hello there\r");
  ASSERT_EQ(a.Scan().size(), 1u);
  EXPECT_TRUE(a.Scan().empty()) << "nothing new";

  // The sysop's wall edited in place, its size and time kept: the entry
  // changed is a new one, and the old one is taken back.
  const std::string path = a.home() + "text/GraffSys.ans";
  // Size and inode are noted first, to show further down that the edit changed neither.
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string signedWall = a.Read("text/GraffSys.ans");
  const auto at = signedWall.find("Hello there");
  ASSERT_NE(at, std::string::npos);
  // One letter for another keeps the length, so the file size gives the change away to nobody.
  signedWall[at] = 'J';
  std::string plain = a.Read("text/Graffiti.asc"), ansi = a.Read("text/Graffiti.ans");
  plain[plain.find("Hello there")] = 'J';
  ansi[ansi.find("Hello there")] = 'J';
  // All three walls get the same edit, as they hold the same entries in different dress and have
  // to agree.
  for (const auto& [name, text] : {std::pair{"text/GraffSys.ans", signedWall}, {"text/Graffiti.asc", plain},
                                   {"text/Graffiti.ans", ansi}}) {
    const std::string file = a.home() + name;
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Opening for reading and writing without truncation overwrites the bytes in place and keeps
    // the inode; a plain ofstream would empty the file first.
    std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << text;
    // Puts access and modification time back as they were. The change time still moves, and no
    // call can set that one.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // Checks the test itself: if size or inode had changed, the scan could have noticed the edit the
  // easy way.
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_ino, before.st_ino);
  // A single packet carries both records, the entry as it now reads and the removal of the one it
  // replaced.
  const auto edited = a.Scan();
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_NE(edited[0].find("\rJello there\r"), std::string::npos);
  EXPECT_NE(edited[0].find("\x01QUORIBBS: 1 WALLDEL\r"), std::string::npos);
  EXPECT_TRUE(a.Scan().empty());

  // Taken off by the sysop, then a caller's entry of the same length.
  ASSERT_EQ(a.Quor("wall remove 1").status, 0);
  // As long as the entry just removed, so the walls end up at their former size with other text in
  // them.
  a.WriteOnWall("Mello there\r");
  const auto again = a.Scan();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find("\x01QUORIBBS: 1 WALLDEL\r"), std::string::npos);
  EXPECT_NE(again[0].find("\x01QUORIBBS: 1 WALL\r"), std::string::npos);
}

// SIGKILL at ever later moments of tosses of 2 000 wall entries: whatever
// the moment, the toss run afterwards leaves each entry on the walls once,
// in order, and the three walls sound.
TEST(Net, AWallMergeKilledAtAnyPointLeavesEachEntryOnce) {
  Leaf b("2:5020/2000", "BPASS");
  b.JoinInterbbs("Leaf B");
  // Joins with empty walls first, so that what the killed tosses leave behind is not taken for
  // entries from before the board joined.
  ASSERT_EQ(b.Toss().status, 0);  // joined, the walls empty
  constexpr int kEntries = 2000;
  std::vector<Wire> wires;
  std::string wall;
  for (int i = 0; i < kEntries; ++i) {
    char serial[9], when[32];
    // Serials are eight hex digits from 00000001 up; the ninth char of the buffer is for the
    // closing NUL.
    std::snprintf(serial, sizeof serial, "%08x", i + 1);
    // One second apart, so the order follows from the times alone, with no ties to settle.
    const std::time_t at = 1798000000 + i;
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&at));
    wires.push_back(WallWire("2:5020/1042", serial, when, "entry " + std::to_string(i) + "\n"));
    // Each later entry goes in front, which builds the text with the newest on top.
    wall = "entry " + std::to_string(i) + "\n" + kRule + wall;
  }
  const std::string packet = RecordPacket(b, wires);
  for (int delayMs : {0, 10, 40, 100, 250}) {
    // Packets of killed rounds may still lie in the inbound, so a toss can meet the same 2000
    // records several times over.
    b.Arrive("big" + std::to_string(delayMs) + ".pkt", packet);
    auto child = testing::SpawnProgram({testing::QuorBinary(), "net", "toss", "--home", b.home()}, -1, -1, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(child.pid, SIGKILL);
    child.Wait();
  }
  ASSERT_EQ(b.Toss().status, 0) << b.Log();
  // Comparing the whole text shows loss, doubling and wrong order alike; the counts below do the
  // same for the two other walls by their closing rules and signatures.
  EXPECT_EQ(b.Wall(), wall);
  EXPECT_EQ(Occurrences(b.Wall("GraffSys.ans"), "Above Graffiti By \x1b[1;36mJo@Leaf 1042 "), kEntries);
  EXPECT_EQ(Occurrences(b.Wall("Graffiti.ans"), "\x1b[31m\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\x1b[0m"), kEntries);
  // Sent once more after a toss that ran to its end, to show that the records seen by killed
  // tosses were remembered as well.
  b.Arrive("again.pkt", packet);
  ASSERT_EQ(b.Toss().status, 0);
  EXPECT_EQ(b.Wall(), wall);
}

TEST(Net, SetupWritesBinkdCfgOnceForBinkdToRead) {
  Leaf a("2:5020/1042", "APASS");
  a.Setting("Network FidoNet", "UplinkHost", "127.0.0.1:24555");
  a.Post("MAIN", "Before", "from before the board joined");
  const auto run = a.Quor("net setup");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, a.home() + "binkd.cfg\n");
  struct stat st{};
  ASSERT_EQ(::stat((a.home() + "binkd.cfg").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the session password";
  const std::string cfg = a.Read("binkd.cfg");
  EXPECT_NE(cfg.find("address 2:5020/1042@fidonet\n"), std::string::npos);
  EXPECT_NE(cfg.find("node 2:5020/1@fidonet 127.0.0.1:24555 APASS\n"), std::string::npos);
  EXPECT_NE(cfg.find("exec \"" + testing::QuorBinary()), std::string::npos);
  // binkd itself reads it: -d parses the settings, prints them and ends.
  ASSERT_EQ(::system("command -v binkd >/dev/null"), 0) << "binkd is missing: scripts/deps installs it";
  EXPECT_EQ(::system(("binkd -d " + a.home() + "binkd.cfg >/dev/null 2>&1").c_str()), 0);
  // "Before" was posted ahead of setup, which takes the messages already there as scanned; "After"
  // is then the only one to go out.
  EXPECT_TRUE(a.Scan().empty()) << "what the board held before setup stays local";
  a.Post("MAIN", "After", "new");
  EXPECT_EQ(a.Scan().size(), 1u);
  // Stands for a file the sysop has edited: a second setup must say that it is there and leave its
  // content alone.
  a.Write("binkd.cfg", "mine\n");
  EXPECT_EQ(a.Quor("net setup").out, a.home() + "binkd.cfg is there already; left as it is\n");
  EXPECT_EQ(a.Read("binkd.cfg"), "mine\n");
}

}  // namespace
}  // namespace quor::net
