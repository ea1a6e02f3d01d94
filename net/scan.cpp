/*
 * Collects unsent local messages and hands them to binkd as packets. Scan holds net.lock and, for
 * each network, has Scanner::Build write a packet under a temporary name and note it as pending in
 * the ledger within one transaction. After the commit, Finish renames the packet, lists it in the
 * uplink's flow file and clears the pending entry, so a scan that stops halfway is completed by
 * the next. PacketBuilder turns messages into packet bytes and gives out their MSGIDs.
 * MarkLinkedAreas sets the starting marks for areas not scanned before.
 */
#include "net/scan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

#include "host/cp437.h"
#include "msgareas/messages.h"
#include "net/dirs.h"
#include "net/interbbs_link.h"
#include "net/ledger.h"
#include "net/packet.h"
#include "net/text.h"

namespace quor::net {
namespace {

// Marks a packet that Build has written but Finish has not yet renamed.
constexpr const char* kTemporary = ".tmp";

// The node's busy flag, taken; -1 when binkd still holds it after a while.
// binkd holds it for the length of a session, a second or so: a scan that
// gave up at once would leave its packet unsent until the next scan.
int TakeBusyFlag(const std::string& busy) {
  constexpr auto kWait = std::chrono::seconds(10);
  const auto until = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    // O_EXCL makes creating the file the test as well: just one process can succeed. Only EEXIST
    // is worth waiting for, tried every 100 ms for up to 10 seconds; another error returns -1 at
    // once. The caller closes the descriptor and unlinks the file.
    const int flag = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (flag >= 0 || errno != EEXIST || std::chrono::steady_clock::now() > until) return flag;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Eight lower-case digits with leading zeros and the NUL fill the nine chars: 26 gives "0000001a".
std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Writes all bytes and syncs them; flags adds to the open mode, such as O_APPEND for a flow file.
// False may still leave part of the bytes written.
bool WriteSynced(const std::string& path, const std::string& bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take fewer bytes than it was given, so the rest is offered again.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  // close stands first so that it runs even when the write failed.
  return ::close(fd) == 0 && ok;
}

// Makes a rename in dir last through a power loss; fsync on the file alone does not cover its
// name. Failure is ignored.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// "+0100" for the board's local offset at when.
std::string TzUtc(std::time_t when) {
  // East of UTC the text has no sign: an offset of 3600 seconds gives "0100", while -12600 gives
  // "-0330". Taking the absolute value before dividing keeps a second minus out of the minutes.
  std::tm tm{};
  ::localtime_r(&when, &tm);
  const long minutes = tm.tm_gmtoff / 60;
  char text[40];
  std::snprintf(text, sizeof text, "%s%02ld%02ld", minutes < 0 ? "-" : "", std::labs(minutes) / 60,
                std::labs(minutes) % 60);
  return text;
}

// Local time as the packed message's date wants it.
std::string LocalFtnDate(std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  // FtnDate formats in UTC, so the offset is added first: 12:00 UTC at +3600 seconds prints as
  // 13:00.
  return FtnDate(static_cast<std::int64_t>(when + tm.tm_gmtoff));
}

// Builds one packet for one network. The calls go in order: Reserve, Open, then Echo and Netmail,
// Close, and last StoreMsgids. It keeps references to the network and the ledger, which must
// outlive it.
class PacketBuilder {
 public:
  PacketBuilder(const Network& network, Ledger& ledger, std::time_t now)
      : network_(network), ledger_(ledger), now_(now) {}

  // Echomail of area (tag) from message, which gets its MSGID here.
  // A record of a shared part (marked) keeps the MSGID it was given and
  // carries its kludge line.
  void Echo(msgareas::Message& message, const std::string& tag, const std::string& reply,
            const std::optional<interbbs::Marked>& marked) {
    // The AREA line comes before all kludges, as it is what marks the message as echomail.
    std::string text = "AREA:" + tag + "\r";
    auto [body, chrs] = EncodeText(message.body);
    text += Kludges(message, reply, chrs, marked ? marked->msgid : "");
    if (marked) text += "\x01" + marked->kludge + "\r";
    text += Lines(body);
    text += std::string("--- ") + kProgram + "\r";
    std::string origin = network_.origin;
    const std::string address = " (" + network_.address.Text() + ")";
    // Keeps the origin line within 79 columns. For 2:5020/1042 the label takes 11 and the
    // bracketed address 14, which leaves 54 for the text.
    const std::size_t room = 79 - std::string(" * Origin: ").size() - address.size();
    origin = EncodeText(std::string(quor::Utf8Prefix(origin, room))).first;
    text += " * Origin: " + origin + address + "\r";
    text += "SEEN-BY: " + SeenBy() + "\r";
    // A point adds no PATH line.
    if (network_.address.point == 0) text += "\x01PATH: " + network_.address.NetNode() + "\r";
    // Echomail is addressed to the uplink's net and node, whoever the message is to.
    Add(message, message.to, text, network_.uplink, 0);
  }

  // Netmail to the NAME@ADDRESS of message.to.
  void Netmail(msgareas::Message& message, const std::string& name, const Address& to, const std::string& reply) {
    const Address& from = network_.address;
    // INTL names the receiver first, then the sender, both without their points. Mail to
    // 2:5020/1.7 from 2:5020/1042 gets "INTL 2:5020/1 2:5020/1042" and "TOPT 7", since the packed
    // message itself has room only for net and node.
    std::string text = "\x01INTL " + Address{to.zone, to.net, to.node, 0}.Text() + " " +
                       Address{from.zone, from.net, from.node, 0}.Text() + "\r";
    if (from.point != 0) text += "\x01" "FMPT " + std::to_string(from.point) + "\r";
    if (to.point != 0) text += "\x01TOPT " + std::to_string(to.point) + "\r";
    auto [body, chrs] = EncodeText(message.body);
    text += Kludges(message, reply, chrs);
    text += Lines(body);
    text += std::string("--- ") + kProgram + "\r";
    // This changes the caller's message, so name must not refer to message.to itself; Build passes
    // the name from a separate pair.
    message.to = name;
    Add(message, name, text, to, kPrivate | kLocal);
  }

  // The MSGID serials of the next count messages, taken at once.
  void Reserve(std::uint32_t count) {
    // Kludges counts up from this first serial, so count must cover every message that will need a
    // new MSGID.
    if (count > 0) serial_ = ledger_.Take("msgid", count, static_cast<std::uint32_t>(now_));
  }
  bool empty() const { return messages_ == 0; }
  // Stores the MSGIDs given so far, an area at a time.
  void StoreMsgids() {
    for (const auto& [area, numbered] : msgids_) ledger_.SetMsgids(area, numbered);
    msgids_.clear();
  }
  // Messages go to path as they come, a buffer at a time, so the packet is
  // never whole in memory; Close ends and syncs it.
  bool Open(const std::string& path) {
    // O_TRUNC clears what an earlier file of this name held, and O_NOFOLLOW refuses a symbolic
    // link in its place.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    std::tm tm{};
    ::localtime_r(&now_, &tm);
    // The header only goes into the buffer here. tm_year counts from 1900, while tm_mon is already
    // 0..11 as the format wants.
    bytes_ = WriteHeader({network_.address, network_.uplink, network_.password, tm.tm_year + 1900, tm.tm_mon,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
    return fd_ >= 0;
  }
  bool Close() {
    AppendEnd(bytes_);
    // Flush also reports a failure from an earlier write, so a packet with a gap cannot pass as
    // complete.
    const bool ok = Flush() && ::fsync(fd_) == 0;
    // The exchange leaves fd_ at -1, so the destructor does not close the descriptor a second
    // time.
    return ::close(std::exchange(fd_, -1)) == 0 && ok;
  }
  ~PacketBuilder() {
    // Reached with an open file when an exception cuts the build short; the temporary file stays
    // on disk.
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  std::string Kludges(msgareas::Message& message, const std::string& reply, const std::string& chrs,
                      const std::string& given = "") {
    // A given MSGID uses up no serial, so part of the reserved block may remain unused.
    message.msgid = given.empty() ? network_.address.Text() + " " + Hex8(serial_++) : given;
    // Kept in memory until StoreMsgids, which Build calls once the packet is closed without error.
    msgids_[message.area].emplace_back(message.number, message.msgid);
    std::string text = "\x01MSGID: " + message.msgid + "\r";
    if (!reply.empty()) text += "\x01REPLY: " + reply + "\r";
    text += "\x01TZUTC: " + TzUtc(message.date) + "\r";
    text += std::string("\x01PID: ") + kProgram + "\r";
    text += "\x01" "CHRS: " + chrs + "\r";
    return text;
  }

  static std::string Lines(const std::string& body) {
    std::string text;
    // Lines end in CR in a packet: "a\nb" becomes "a\rb\r". The CR added below keeps the tear line
    // off the body's last line, and an empty body adds nothing.
    for (const char c : body) text.push_back(c == '\n' ? '\r' : c);
    if (!body.empty()) text.push_back('\r');
    return text;
  }

  std::string SeenBy() const {
    const Address& us = network_.address;
    const Address& up = network_.uplink;
    // A point lists only its uplink.
    if (us.point != 0) return up.NetNode();
    // Entries are sorted by net, then node, and a second node in the same net drops the net:
    // 5020/1042 with uplink 5020/1 gives "5020/1 1042".
    const bool usFirst = us.net < up.net || (us.net == up.net && us.node < up.node);
    const Address& a = usFirst ? us : up;
    const Address& b = usFirst ? up : us;
    return a.NetNode() + " " + (a.net == b.net ? std::to_string(b.node) : b.NetNode());
  }

  // Appends one message to the buffer, sender and receiver given by net and node only. The header
  // strings are encoded here; text must come encoded already.
  void Add(const msgareas::Message& message, const std::string& to, const std::string& text, const Address& dest,
           std::uint16_t attribute) {
    PackedMessage m;
    m.origNet = network_.address.net;
    m.origNode = network_.address.node;
    m.destNet = dest.net;
    m.destNode = dest.node;
    m.attribute = attribute;
    m.dateTime = LocalFtnDate(message.date);
    m.from = EncodeText(message.from).first;
    m.to = EncodeText(to).first;
    m.subject = EncodeText(message.subject).first;
    m.text = text;
    AppendMessage(bytes_, m);
    ++messages_;
    // Once a write has failed, written_ stays false and no more are tried from here; Close reports
    // it.
    if (bytes_.size() >= kBuffer) written_ = written_ && Flush();
  }

  bool Flush() {
    std::size_t done = 0;
    while (done < bytes_.size()) {
      const ssize_t n = ::write(fd_, bytes_.data() + done, bytes_.size() - done);
      // The buffer is left as it was on failure and cleared only after all of it is written.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    bytes_.clear();
    return written_;
  }

  static constexpr std::size_t kBuffer = 1 << 20;

  const Network& network_;
  Ledger& ledger_;
  std::time_t now_;
  std::uint32_t serial_ = 0;
  std::string bytes_;  // not yet written
  int fd_ = -1;
  bool written_ = true;  // every write so far done whole
  std::size_t messages_ = 0;
  std::map<std::string, Ledger::Msgids> msgids_;  // by area, numbers rising as List gives them
};

// MAIL's recipient NAME@ZONE:NET/NODE[.POINT], split.
std::optional<std::pair<std::string, Address>> NetmailAddress(const std::string& to) {
  // The last '@' splits, so a name may hold one itself: "a@b@2:5020/1" gives "a@b". An '@' in
  // first place leaves no name and is refused.
  const auto at = to.rfind('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  const auto address = ParseAddress(std::string_view(to).substr(at + 1));
  if (!address) return std::nullopt;
  return std::pair{to.substr(0, at), *address};
}

// Build must run inside a transaction of the message base, and Finish after its commit. All four
// members are references to objects that the caller keeps alive.
class Scanner {
 public:
  Scanner(msgareas::MessageBase& base, Ledger& ledger, const NetConfig& config,
          const std::function<void(const std::string&)>& log)
      : base_(base), ledger_(ledger), config_(config), log_(log) {}

  // Queues the packets an earlier scan wrote but did not queue.
  void Finish(const Network& network) {
    for (const std::string& name : ledger_.Pending()) {
      // Pending names read "network/file"; the slash in the prefix keeps one network's name from
      // matching a longer one that begins the same way.
      if (name.rfind(network.name + "/", 0) != 0) continue;
      const std::string file = name.substr(network.name.size() + 1);
      const std::string path = PacketDir(network) + file;
      const std::string temporary = path + kTemporary;
      // No temporary file means that an earlier run already renamed it. A failed rename leaves the
      // entry pending for the next scan.
      if (::access(temporary.c_str(), F_OK) == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) continue;
      // The packet's final name is synced before the flow file mentions it.
      SyncDirectory(PacketDir(network));
      // Neither name exists, so there is nothing to send; if the entry stayed, each later scan
      // would come back to it.
      if (::access(path.c_str(), F_OK) != 0) {
        log_("net scan: packet " + file + " is gone from " + PacketDir(network));
        ledger_.RemovePending(name);
        continue;
      }
      // FTS-5005: the flow file is changed only under the node's busy flag,
      // which binkd holds while it talks to the uplink.
      const std::string flow = FlowFile(network);
      // Swaps the four characters of ".flo": 139c0001.flo gives 139c0001.bsy.
      const std::string busy = flow.substr(0, flow.size() - 4) + ".bsy";
      const int flag = TakeBusyFlag(busy);
      if (flag < 0) {
        log_("net scan: " + file + " waits, the uplink is busy (" + busy + ")");
        continue;
      }
      // An earlier run may have stopped after the append but before RemovePending; looking first
      // avoids listing the packet twice.
      const bool listed = Listed(flow, path) || WriteSynced(flow, "^" + path + "\n", O_APPEND);
      ::close(flag);
      ::unlink(busy.c_str());
      if (!listed) {
        log_("net scan cannot write " + flow);
        continue;
      }
      // Last of all, so that stopping at an earlier step leaves the packet pending.
      ledger_.RemovePending(name);
    }
  }

  // Gathers the messages of all areas first, as their number is needed to reserve the serials, and
  // only then writes. On a write failure it throws, and Scan abandons the transaction.
  ScanCounts Build(const Network& network, std::time_t now) {
    ScanCounts counts;
    PacketBuilder builder(network, ledger_, now);
    std::vector<std::pair<const EchoArea*, std::vector<msgareas::Message>>> echomail;
    std::uint32_t count = 0;
    for (const EchoArea& echo : config_.echoes) {
      if (echo.network != network.name) continue;
      // Keeps a pointer into config_.echoes, which must not change while this runs.
      echomail.emplace_back(&echo, Unsent(echo.area));
      count += static_cast<std::uint32_t>(echomail.back().second.size());
    }
    std::vector<msgareas::Message> netmail;
    if (config_.mailNetwork == network.name) {
      for (msgareas::Message& message : Unsent(msgareas::kMailArea)) {
        // Mail without a network address is local and stays where it is; Unsent has already moved
        // the mark past it.
        if (NetmailAddress(message.to)) netmail.push_back(std::move(message));
      }
    }
    const auto total = count + static_cast<std::uint32_t>(netmail.size());
    // No packet is made for nothing, but the marks that Unsent moved are still committed by Scan.
    if (total == 0) return counts;
    builder.Reserve(total);
    const std::string dir = PacketDir(network);
    MakeDirectories(dir);
    // A name in use (a board restored from an old base) is passed over.
    std::string name;
    // The temporary name is tested too, since an abandoned build leaves one behind that no pending
    // entry names.
    do {
      name = Hex8(ledger_.Next("packet", static_cast<std::uint32_t>(now))) + ".pkt";
    } while (::access((dir + name).c_str(), F_OK) == 0 || ::access((dir + name + kTemporary).c_str(), F_OK) == 0);
    if (!builder.Open(dir + name + kTemporary)) throw msgareas::MessageBaseError("cannot write a packet in " + dir);
    for (auto& [echo, messages] : echomail) {
      for (msgareas::Message& message : messages) {
        builder.Echo(message, echo->tag, ParentMsgid(message),
                     interbbs::FindMarked(base_.Handle(), message.area, message.number));
        ++counts.echomail;
      }
    }
    for (msgareas::Message& message : netmail) {
      // Cannot be empty: only messages that parsed were put in netmail.
      const auto target = NetmailAddress(message.to);
      builder.Netmail(message, target->first, target->second, ParentMsgid(message));
      ++counts.netmail;
    }
    // The packet must be whole and synced before the ledger calls it pending.
    if (!builder.Close()) throw msgareas::MessageBaseError("cannot write a packet in " + dir);
    builder.StoreMsgids();
    ledger_.AddPending(network.name + "/" + name);
    counts.packets = 1;
    return counts;
  }

 private:
  // Local messages of area after the last scan; the mark moves past them.
  std::vector<msgareas::Message> Unsent(const std::string& area) {
    const std::int64_t from = ledger_.Scanned(area);
    std::vector<msgareas::Message> unsent;
    std::int64_t high = from;
    for (msgareas::Message& message : base_.List(area, from)) {
      // Every listed message raises the mark, sent or not, so one that is passed over is not
      // looked at again.
      high = std::max(high, message.number);
      // An empty origin and msgid pick out messages written here that have not been given a MSGID
      // yet.
      if (message.origin.empty() && message.msgid.empty()) unsent.push_back(std::move(message));
    }
    if (high > from) ledger_.SetScanned(area, high);
    return unsent;
  }

  std::string ParentMsgid(const msgareas::Message& message) {
    // An empty result, for a message that is no reply or whose parent is gone, makes Kludges leave
    // out the REPLY line.
    if (message.replyTo <= 0) return "";
    const auto parent = base_.Get(message.area, message.replyTo);
    return parent ? parent->msgid : "";
  }

  static bool Listed(const std::string& flow, const std::string& path) {
    std::ifstream in(flow);
    std::string line;
    while (std::getline(in, line)) {
      // Compares the whole line with its caret. A flow file that does not exist gives no lines and
      // so false; WriteSynced then creates it.
      if (line == "^" + path) return true;
    }
    return false;
  }

  msgareas::MessageBase& base_;
  Ledger& ledger_;
  const NetConfig& config_;
  const std::function<void(const std::string&)>& log_;
};

}  // namespace

// Gives each linked area without a mark its newest message number, so that the first scan does not
// send all the old messages. Areas already marked are left alone, which makes repeated calls
// harmless to them. Returns how many were marked; an exception abandons them all.
int MarkLinkedAreas(const board::BoardConfig& board, const NetConfig& config) {
  msgareas::MessageBase base(board.home + msgareas::kMessageBaseFile);
  Ledger ledger(base.Connection());
  std::vector<std::string> linked;
  for (const EchoArea& echo : config.echoes) linked.push_back(echo.area);
  if (!config.mailNetwork.empty()) linked.push_back(msgareas::kMailArea);
  int marked = 0;
  base.Begin();
  try {
    for (const std::string& area : linked) {
      if (ledger.Scanned(area) != 0) continue;
      ledger.SetScanned(area, base.Newest(area));
      ++marked;
    }
    base.Commit();
  } catch (...) {
    base.Abandon();
    throw;
  }
  return marked;
}

// outbound must end in a slash, here and in FlowFile.
std::string PacketDir(const Network& network) { return network.outbound + "quor/"; }

std::string FlowFile(const Network& network) {
  char name[16];
  // Net and node as four hex digits each: 5020/1042 gives 139c0412.flo.
  std::snprintf(name, sizeof name, "%04x%04x.flo", network.uplink.net, network.uplink.node);
  // FTS-5005: another zone's outbound is the board's own with ".zzz" after it.
  std::string dir = network.outbound;
  if (network.uplink.zone != network.address.zone) {
    char zone[8];
    std::snprintf(zone, sizeof zone, ".%03x", network.uplink.zone);
    // Drops the final slash to add the zone in hex: "out/" with zone 3 becomes "out.003/".
    dir = dir.substr(0, dir.size() - 1) + zone + "/";
    MakeDirectories(dir);
  }
  return dir + name;
}

ScanCounts Scan(const board::BoardConfig& board, const NetConfig& config, std::time_t now,
                const std::function<void(const std::string&)>& log) {
  // Holds off other processes that lock the same file, waiting until they are done. Closing the
  // descriptor gives the lock up, hence the close on both ways out.
  const int lock = ::open((board.home + "net.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  ScanCounts total;
  msgareas::MessageBase base(board.home + msgareas::kMessageBaseFile);
  // Works on the message base's own connection, so marks, MSGIDs and pending entries are committed
  // or abandoned together with the base.
  Ledger ledger(base.Connection());
  Scanner scanner(base, ledger, config, log);
  try {
    interbbs::Exchange(board, config, base, now, log);
    for (const Network& network : config.networks) {
      // Each network has its own transaction, so a failure in a later one does not undo those
      // already committed.
      base.Begin();
      const ScanCounts counts = scanner.Build(network, now);
      base.Commit();
      // Runs after the commit, so a packet is offered to binkd only once the ledger has it as
      // pending. It also runs when Build made nothing, to retry packets left from before.
      scanner.Finish(network);
      total.echomail += counts.echomail;
      total.netmail += counts.netmail;
      total.packets += counts.packets;
      if (counts.packets > 0) {
        log("net scan " + network.name + ": " + std::to_string(counts.echomail) + " echomail, " +
            std::to_string(counts.netmail) + " netmail for " + network.uplink.Text());
      }
    }
  } catch (...) {
    base.Abandon();
    if (lock >= 0) ::close(lock);
    throw;
  }
  if (lock >= 0) ::close(lock);
  return total;
}

}  // namespace quor::net
