#include "net/toss.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "board/users.h"
#include "host/cp437.h"
#include "msgareas/messages.h"
#include "net/dirs.h"
#include "net/interbbs_link.h"
#include "net/ledger.h"
#include "net/packet.h"
#include "net/text.h"

namespace quor::net {
namespace {

// Why a packet is refused; it is then moved aside whole.
struct Refused {
  std::string reason;
};

std::vector<std::string> Packets(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".pkt") == 0) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    error = "not a regular file that can be read";
    return std::nullopt;
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxPacket) {
    ::close(fd);
    error = "packet of " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(kMaxPacket);
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// Moved into dir under its own name, or name.1, name.2, ... when taken.
void SetAside(const std::string& from, const std::string& dir, const std::string& name) {
  MakeDirectories(dir);
  std::string target = dir + name;
  for (int n = 1; ::link(from.c_str(), target.c_str()) != 0 && errno == EEXIST; ++n) {
    target = dir + name + "." + std::to_string(n);
  }
  ::unlink(from.c_str());
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// A message without MSGID is known by its header and text.
std::string Digest(const std::string& tag, const PackedMessage& m) {
  unsigned char hash[16];
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof hash);
  for (const std::string* part : {&tag, &m.from, &m.to, &m.subject, &m.dateTime, &m.text}) {
    const std::uint64_t size = part->size();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part->data()), part->size());
  }
  crypto_generichash_final(&state, hash, sizeof hash);
  return Hex(hash, sizeof hash);
}

// "+0100" / "-0500" (FTS-4008's TZUTC, a leading '+' optional) in seconds.
std::int64_t UtcOffset(const std::optional<std::string>& tzutc) {
  if (!tzutc || tzutc->empty()) return 0;
  std::string_view text = *tzutc;
  const int sign = text.front() == '-' ? -1 : 1;
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  if (text.size() != 4 || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
  return sign * (hours * 3600 + minutes * 60);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

// A header field or the text as stored: UTF-8 by its charset, no controls.
std::string Clean(std::string_view bytes, const std::string& chrs, std::size_t maxChars = 0) {
  std::string text = StripControls(DecodeText(bytes, chrs));
  if (maxChars > 0) text = std::string(quor::Utf8Prefix(text, maxChars));
  return text;
}

class PacketToss {
 public:
  PacketToss(const board::BoardConfig& board, const NetConfig& config, const Network& network,
             msgareas::MessageBase& base, Ledger& ledger, interbbs::Inbox& inbox)
      : board_(board), config_(config), network_(network), base_(base), ledger_(ledger), inbox_(inbox) {}

  // Stores the packet's messages; throws Refused for a packet not taken.
  void Store(const Packet& packet, TossCounts& counts) {
    CheckHeader(packet.header);
    for (std::size_t i = 0; i < packet.messages.size(); ++i) {
      try {
        StoreMessage(packet, packet.messages[i]) ? ++counts.stored : ++counts.dupes;
      } catch (const Refused& refused) {
        throw Refused{"message " + std::to_string(i + 1) + ": " + refused.reason};
      }
    }
  }

 private:
  void CheckHeader(const PacketHeader& h) {
    if (!(h.to == network_.address)) throw Refused{"addressed to " + h.to.Text() + ", not to this board"};
    if (!(h.from == network_.uplink)) throw Refused{"from " + h.from.Text() + ", which is not the uplink"};
    if (::strcasecmp(h.password.c_str(), network_.password.c_str()) != 0) throw Refused{"wrong packet password"};
  }

  bool StoreMessage(const Packet& packet, const PackedMessage& m) {
    if (m.text.size() > kMaxMessageText) {
      throw Refused{"text of " + std::to_string(m.text.size()) + " bytes, more than " +
                    std::to_string(kMaxMessageText)};
    }
    const MessageText text = ParseText(m.text);
    const std::string chrs = text.Kludge("CHRS").value_or("");
    msgareas::Message message;
    message.from = Clean(m.from, chrs, msgareas::kMaxName);
    message.to = Clean(m.to, chrs, msgareas::kMaxName);
    message.subject = Clean(m.subject, chrs, 71);
    message.body = Clean(Joined(text.lines), chrs);
    message.msgid = StripControls(text.Kludge("MSGID").value_or(""));
    const auto date = ParseFtnDate(m.dateTime);
    message.date = static_cast<std::time_t>(date ? *date - UtcOffset(text.Kludge("TZUTC")) : std::time(nullptr));
    std::string key, tag;
    if (!text.area.empty()) {
      const EchoArea* echo = config_.FindEcho(network_.name, text.area);
      if (echo == nullptr) throw Refused{"area '" + StripControls(text.area) + "' is not carried here"};
      message.area = echo->area;
      const auto origin = OriginAddress(text.lines);
      message.origin = origin ? origin->Text() : MsgidAddress(message.msgid, packet.header.from);
      key = tag = echo->tag;
    } else {
      Netmail(packet, m, text, message);
      key = "netmail";
    }
    key += message.msgid.empty() ? " digest " + Digest(key, m) : " msgid " + message.msgid;
    if (!ledger_.Remember(key)) return false;
    if (const auto reply = text.Kludge("REPLY")) message.replyTo = ledger_.FindMsgid(message.area, *reply);
    base_.Post(message);
    if (!text.area.empty()) inbox_.Add(tag, text, message.msgid);
    return true;
  }

  static std::string MsgidAddress(const std::string& msgid, const Address& fallback) {
    const auto address = ParseAddress(msgid.substr(0, msgid.find(' ')));
    return (address ? *address : fallback).Text();
  }

  // Netmail for this board: to the user it names, else to the sysop.
  void Netmail(const Packet& packet, const PackedMessage& m, const MessageText& text, msgareas::Message& message) {
    if (config_.mailNetwork != network_.name) throw Refused{"netmail, which MAIL does not carry for this network"};
    Address from{packet.header.from.zone, m.origNet, m.origNode, 0};
    Address to{packet.header.to.zone, m.destNet, m.destNode, 0};
    if (const auto intl = text.Kludge("INTL")) {
      const auto space = intl->find(' ');
      const auto dest = ParseAddress(intl->substr(0, space));
      const auto orig = space == std::string::npos ? std::nullopt : ParseAddress(intl->substr(space + 1));
      if (dest) to = *dest;
      if (orig) from = *orig;
    }
    auto point = [](const std::optional<std::string>& value) {
      const auto address = value ? ParseAddress("1:1/1." + *value) : std::nullopt;
      return address ? address->point : std::uint16_t{0};
    };
    from.point = point(text.Kludge("FMPT"));
    to.point = point(text.Kludge("TOPT"));
    if (!(to == network_.address)) throw Refused{"netmail for " + to.Text() + ", not for this board"};
    message.area = msgareas::kMailArea;
    message.origin = from.Text();
    const auto user = board::UserBase(board_.home + "users.db").Find(message.to);
    if (user) {
      message.to = user->name;
    } else {
      message.body = "(To " + message.to + ", who is no user of this board.)\n\n" + message.body;
      message.to = board_.sysopName;
    }
  }

  const board::BoardConfig& board_;
  const NetConfig& config_;
  const Network& network_;
  msgareas::MessageBase& base_;
  Ledger& ledger_;
  interbbs::Inbox& inbox_;
};

}  // namespace

TossCounts Toss(const board::BoardConfig& board, const NetConfig& config,
                const std::function<void(const std::string&)>& log) {
  TossCounts counts;
  if (sodium_init() < 0) throw msgareas::MessageBaseError("libsodium cannot be used");
  // One toss at a time: binkd's exec and the sysop's may meet.
  const int lock = ::open((board.home + "net.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  msgareas::MessageBase base(board.home + msgareas::kMessageBaseFile);
  Ledger ledger(base.Connection());
  interbbs::Inbox inbox(board, config, base.Handle(), log);
  for (const Network& network : config.networks) {
    for (const std::string& name : Packets(network.inbound)) {
      const std::string path = network.inbound + name;
      ++counts.packets;
      std::string error;
      const auto bytes = ReadFile(path, error);
      const auto packet = bytes ? ReadPacket(*bytes, error) : std::nullopt;
      TossCounts mine;
      if (packet) {
        base.Begin();
        try {
          PacketToss(board, config, network, base, ledger, inbox).Store(*packet, mine);
          base.Commit();
        } catch (const Refused& refused) {
          base.Abandon();
          error = refused.reason;
        } catch (...) {
          base.Abandon();
          if (lock >= 0) ::close(lock);
          throw;
        }
      }
      if (!error.empty()) {
        SetAside(path, config.badDir, name);
        ++counts.setAside;
        log("net toss " + name + " set aside in net/bad: " + error);
        continue;
      }
      ::unlink(path.c_str());
      counts.stored += mine.stored;
      counts.dupes += mine.dupes;
      log("net toss " + name + " from " + packet->header.from.Text() + ": " + std::to_string(mine.stored) +
          " stored, " + std::to_string(mine.dupes) + " dupes");
    }
  }
  try {
    interbbs::Exchange(board, config, base, std::time(nullptr), log);
  } catch (...) {
    if (lock >= 0) ::close(lock);
    throw;
  }
  if (lock >= 0) ::close(lock);
  return counts;
}

}  // namespace quor::net
