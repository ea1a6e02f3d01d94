/*
 * Turns FTN packets into structures and back. ReadPacket checks the size, has ReadHeader pick
 * header words at fixed offsets, then walks the messages with one forward cursor held in Reader
 * until it meets a type word of 0. The first failure ends the read with a reason in error and no
 * packet. Writing runs in the same byte order: WriteHeader once, AppendMessage per message,
 * AppendEnd last, all appending to a string the caller may empty in between. FtnDate and
 * ParseFtnDate handle the date text apart from this and share no state with it.
 */
#include "net/packet.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace quor::net {
namespace {

constexpr std::uint16_t kPacketVersion = 2;
constexpr std::uint16_t kMessageType = 2;
constexpr std::uint16_t kCapability = 0x0001;  // Type 2+
// FTSC product code: QUOR has none assigned, and 0xFE says so.
constexpr std::uint8_t kProductLow = 0xFE;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Little-endian fields over bytes that are checked before each read.
class Reader {
 public:
  // The cursor at_ starts at kHeaderSize, past the header: ReadHeader uses absolute offsets
  // through U16 and Raw, while messages go through the Next16 and Field calls that move at_. The
  // view is not a copy, so the bytes must outlive the Reader.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  // Low byte first: 0x9C 0x13 reads as 0x139C, 5020. There is no bounds check here; the caller
  // must know that offset + 1 lies inside the bytes, by the header size check or by left().
  std::uint16_t U16(std::size_t offset) const {
    return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
  }
  std::uint16_t Next16() {
    const auto value = U16(at_);
    at_ += 2;
    return value;
  }
  // A NUL-ended field of at most limit bytes with its NUL; false when the
  // NUL is missing within the limit or the bytes end first.
  bool Field(std::size_t limit, std::string& out) {
    const std::size_t end = bytes_.find('\0', at_);
    // The limit counts the NUL, so a limit of 20 takes at most 19 characters. On failure neither
    // out nor the cursor changes.
    if (end == std::string_view::npos || end - at_ >= limit) return false;
    out.assign(bytes_.substr(at_, end - at_));
    at_ = end + 1;
    return true;
  }
  // The limit is one more than the bytes left, so length cannot fail the text, only a missing NUL.
  bool Text(std::string& out) { return Field(bytes_.size() - at_ + 1, out); }
  std::string_view Raw(std::size_t offset, std::size_t size) const { return bytes_.substr(offset, size); }

 private:
  // The cast keeps bytes of 0x80 and up positive; a signed char would spread its sign over the
  // high byte in U16.
  unsigned Byte(std::size_t offset) const { return static_cast<unsigned char>(bytes_[offset]); }
  std::string_view bytes_;
  std::size_t at_ = kHeaderSize;
};

void Put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Cuts at the first NUL or at limit - 1 bytes, whichever comes first, which leaves room for the
// closing NUL. With a limit of 20, a 25-byte date becomes 19 bytes and a NUL. limit must be at
// least 1.
void PutField(std::string& out, std::string_view text, std::size_t limit) {
  text = text.substr(0, std::min(text.find('\0'), limit - 1));
  out.append(text);
  out.push_back('\0');
}

// Needs kHeaderSize bytes behind in, which ReadPacket has checked, as the offsets here go up to
// 53.
bool ReadHeader(const Reader& in, PacketHeader& header, std::string& error) {
  if (in.U16(18) != kPacketVersion) {
    error = "packet version " + std::to_string(in.U16(18)) + ", not 2";
    return false;
  }
  // Type 2+ when the capability word has bit 0 and its byte-swapped copy
  // agrees (FSC-0039); else a plain Type-2 header with its zones at 34/36.
  const std::uint16_t word = in.U16(44);
  // 0x0001 must be paired with 0x0100. The cast drops the bits that the shift pushes above 16,
  // since the arithmetic is done in int.
  const bool plus = (word & kCapability) != 0 && in.U16(40) == static_cast<std::uint16_t>((word >> 8) | (word << 8));
  header.from = {in.U16(34), in.U16(20), in.U16(0), 0};
  header.to = {in.U16(36), in.U16(22), in.U16(2), 0};
  if (plus) {
    // A zero here keeps the zone already taken from 34 or 36.
    if (in.U16(46) != 0) header.from.zone = in.U16(46);
    if (in.U16(48) != 0) header.to.zone = in.U16(48);
    header.from.point = in.U16(50);
    header.to.point = in.U16(52);
    // FSC-0048: a point's packet says net -1 and keeps the net beside it.
    if (header.from.net == 0xFFFF && header.from.point != 0) header.from.net = in.U16(38);
  }
  if (header.from.zone == 0 || header.to.zone == 0) {
    error = "packet addresses without a zone";
    return false;
  }
  const auto password = in.Raw(26, 8);
  // A password that fills all eight bytes has no NUL; find then gives npos and the minimum keeps
  // all 8.
  header.password.assign(password.substr(0, std::min<std::size_t>(password.find('\0'), 8)));
  header.year = in.U16(4);
  header.month = in.U16(6);
  header.day = in.U16(8);
  header.hour = in.U16(10);
  header.minute = in.U16(12);
  header.second = in.U16(14);
  return true;
}

bool ReadMessage(Reader& in, PackedMessage& m, std::string& error) {
  // Six words of two bytes follow; this one check covers all the Next16 calls below.
  if (in.left() < 12) {
    error = "cut short in a message header";
    return false;
  }
  m.origNode = in.Next16();
  m.destNode = in.Next16();
  m.origNet = in.Next16();
  m.destNet = in.Next16();
  m.attribute = in.Next16();
  m.cost = in.Next16();
  struct Part {
    std::string* field;
    std::size_t limit;
    const char* name;
  } parts[] = {{&m.dateTime, kDateField, "date"}, {&m.to, kNameField, "to"},
               {&m.from, kNameField, "from"}, {&m.subject, kSubjectField, "subject"}};
  // The table's order is the byte order of the packet: each Field starts where the one before it
  // ended.
  for (const Part& part : parts) {
    if (!in.Field(part.limit, *part.field)) {
      error = std::string("its ") + part.name + " field has no NUL within " + std::to_string(part.limit) + " bytes";
      return false;
    }
  }
  if (!in.Text(m.text)) {
    error = "its text has no NUL before the end of the packet";
    return false;
  }
  return true;
}

}  // namespace

std::optional<Packet> ReadPacket(std::string_view bytes, std::string& error) {
  if (bytes.size() < kHeaderSize) {
    error = "packet of " + std::to_string(bytes.size()) + " bytes, shorter than its header";
    return std::nullopt;
  }
  Reader in(bytes);
  Packet packet;
  if (!ReadHeader(in, packet.header, error)) return std::nullopt;
  for (;;) {
    // Two bytes are needed for the next type word, which is either a message's 2 or the end mark's
    // 0.
    if (in.left() < 2) {
      error = "packet ends without its end mark after " + std::to_string(packet.messages.size()) + " messages";
      return std::nullopt;
    }
    const std::uint16_t type = in.Next16();
    // Bytes after the end mark are not looked at.
    if (type == 0) return packet;
    const std::string which = "message " + std::to_string(packet.messages.size() + 1);
    if (type != kMessageType) {
      error = which + " has type " + std::to_string(type) + ", not 2";
      return std::nullopt;
    }
    // The reference holds only until the next emplace_back, so it is not kept beyond this round.
    PackedMessage& m = packet.messages.emplace_back();
    if (!ReadMessage(in, m, error)) {
      error = which + ": " + error;
      return std::nullopt;
    }
  }
}

std::string WritePacket(const Packet& packet) {
  std::string out = WriteHeader(packet.header);
  for (const PackedMessage& m : packet.messages) AppendMessage(out, m);
  AppendEnd(out);
  return out;
}

// The offsets come only from the order and width of these writes, which must add up to
// kHeaderSize. An added or dropped byte would shift every field after it.
std::string WriteHeader(const PacketHeader& h) {
  std::string out;
  const bool point = h.from.point != 0;
  Put16(out, h.from.node);
  Put16(out, h.to.node);
  for (int value : {h.year, h.month, h.day, h.hour, h.minute, h.second}) Put16(out, static_cast<std::uint16_t>(value));
  Put16(out, 0);  // baud
  Put16(out, kPacketVersion);
  // For a point at net 5020 this word is 0xFFFF and 5020 goes to offset 38, where ReadHeader
  // fetches it back.
  Put16(out, point ? 0xFFFF : h.from.net);
  Put16(out, h.to.net);
  out.push_back(static_cast<char>(kProductLow));
  out.push_back(0);  // revision, major
  std::string password = h.password.substr(0, 8);
  // Short passwords are padded with NULs to eight bytes, so the zones still land at 34 and 36.
  password.resize(8, '\0');
  out += password;
  Put16(out, h.from.zone);
  Put16(out, h.to.zone);
  Put16(out, point ? h.from.net : 0);  // FSC-0048's auxNet
  Put16(out, 0x0100);                  // the capability word, byte-swapped
  out.push_back(0);                    // product code, high
  out.push_back(1);                    // revision, minor
  Put16(out, kCapability);
  Put16(out, h.from.zone);
  Put16(out, h.to.zone);
  Put16(out, h.from.point);
  Put16(out, h.to.point);
  out.append(4, '\0');  // product data
  return out;
}

void AppendMessage(std::string& out, const PackedMessage& m) {
  Put16(out, kMessageType);
  for (auto value : {m.origNode, m.destNode, m.origNet, m.destNet, m.attribute, m.cost}) Put16(out, value);
  PutField(out, m.dateTime, kDateField);
  PutField(out, m.to, kNameField);
  PutField(out, m.from, kNameField);
  PutField(out, m.subject, kSubjectField);
  // The limit follows the text's own size, so only a NUL inside it can shorten it.
  PutField(out, m.text, m.text.size() + 1);
}

void AppendEnd(std::string& out) { Put16(out, 0); }

// Formats in UTC; LocalFtnDate adds the local offset to when before the call. A tm_year of 126
// prints as 26.
std::string FtnDate(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year % 100,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<std::int64_t> ParseFtnDate(std::string_view text) {
  // sscanf needs a NUL-ended string, which a view does not promise.
  const std::string copy(text.substr(0, 31));
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  // A blank in the format matches any run of blanks, so the two spaces before the time fit. Five
  // values are enough: without seconds, second stays 0.
  if (std::sscanf(copy.c_str(), "%2d %3s %2d %2d:%2d:%2d", &day, month, &year, &hour, &minute, &second) < 5) {
    return std::nullopt;
  }
  int index = 0;
  while (index < 12 && std::strcmp(kMonths[index], month) != 0) ++index;
  if (index == 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 0) return std::nullopt;
  std::tm tm{};
  tm.tm_mday = day;
  tm.tm_mon = index;
  // Two-digit years: 80..99 are the 1900s, the rest this century (FTS-0001).
  tm.tm_year = year >= 80 ? year : year + 100;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the process's time zone is.
  return static_cast<std::int64_t>(::timegm(&tm));
}

}  // namespace quor::net
