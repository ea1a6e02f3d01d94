#include "door/dropfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/call_date.h"
#include "board/files.h"
#include "host/cp437.h"
#include "host/text.h"

namespace quor::door {
namespace {

constexpr std::size_t kFileMax = 64 * 1024;  // the largest DOOR.SYS is under 2 KiB
constexpr long long kMinutesMax = 366LL * 24 * 60;

// A bit of a bad field for an error message, safe to print.
std::string Shown(std::string_view raw) {
  std::string out;
  for (const char c : raw.substr(0, 20)) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x20 || b >= 0x7F ? '?' : c);
  }
  return "\"" + out + (raw.size() > 20 ? "...\"" : "\"");
}

// "COM0", "COM1:" and so on; port 0 is the local console.
bool IsComPort(std::string_view field, bool& local) {
  std::string text = Upper(Trim(field));
  if (!text.empty() && text.back() == ':') text.pop_back();
  if (text.size() < 4 || text.compare(0, 3, "COM") != 0) return false;
  if (!std::all_of(text.begin() + 3, text.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  local = std::all_of(text.begin() + 3, text.end(), [](char c) { return c == '0'; });
  return true;
}

class Lines {
 public:
  explicit Lines(std::string_view content) {
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    while (!content.empty()) {
      const std::size_t end = content.find('\n');
      std::string_view line = content.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::string_view::npos) break;
      content.remove_prefix(end + 1);
    }
  }

  int Count() const { return static_cast<int>(lines_.size()); }
  std::string_view Raw(int n) const { return n >= 1 && n <= Count() ? lines_[n - 1] : std::string_view(); }

  std::optional<long long> Number(int n) const {
    std::string_view text = Trim(Raw(n));
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return StrictNumber<long long>(text);
  }

  // A text field without control bytes or surrounding blanks; false with a
  // reason when the line is too long to be one.
  bool Text(int n, const char* what, std::string& out, std::string& error) const {
    const std::string_view raw = Raw(n);
    if (raw.size() > kDropLineMax) {
      error = "has " + std::to_string(raw.size()) + " characters on line " + std::to_string(n) + " (" + what +
              "); a drop file line holds at most " + std::to_string(kDropLineMax);
      return false;
    }
    std::string clean;
    for (const char c : raw) {
      if (!IsControl(c)) clean.push_back(c);
    }
    out = AsUtf8(Trim(clean));
    return true;
  }

  // First and last name on two lines, joined by one blank.
  bool Name(int first, int last, const char* what, std::string& out, std::string& error) const {
    std::string a, b;
    if (!Text(first, what, a, error) || !Text(last, what, b, error)) return false;
    out = b.empty() ? a : a.empty() ? b : a + " " + b;
    return true;
  }

  bool Minutes(int n, int& out, std::string& error) const {
    const auto value = Number(n);
    if (!value || *value < 0) {
      error = "has " + Shown(Raw(n)) + " on line " + std::to_string(n) +
              " (minutes left), not a number of minutes from 0 up";
      return false;
    }
    out = static_cast<int>(std::min(*value, kMinutesMax));
    return true;
  }

 private:
  std::vector<std::string_view> lines_;
};

int Clamp(long long value) { return static_cast<int>(std::clamp<long long>(value, -32768, 32767)); }

std::optional<int> NodeNumber(const Lines& lines, int n) {
  const auto value = lines.Number(n);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

bool TooShort(const Lines& lines, int needed, const char* format, std::string& error) {
  if (lines.Count() >= needed) return false;
  error = "has " + std::to_string(lines.Count()) + (lines.Count() == 1 ? " line" : " lines") + "; a " + format +
          " needs at least " + std::to_string(needed);
  return true;
}

bool ReadDoor32(const Lines& lines, DropFile& drop, std::string& error) {
  if (TooShort(lines, 9, "DOOR32.SYS", error)) return false;
  const auto comm = lines.Number(1);
  if (!comm || *comm < 0 || *comm > 2) {
    error = "has " + Shown(lines.Raw(1)) + " on line 1 (comm type), not 0, 1 or 2";
    return false;
  }
  drop.local = *comm == 0;
  drop.telnet = *comm == 2;
  const auto handle = lines.Number(2);
  if (drop.telnet && !handle) {
    error = "has " + Shown(lines.Raw(2)) + " on line 2 (socket handle), not a number";
    return false;
  }
  drop.handle = handle && *handle >= 0 && *handle <= 65535 ? static_cast<int>(*handle) : -1;
  if (!lines.Text(4, "BBS software", drop.bbsSoftware, error) || !lines.Text(6, "real name", drop.realName, error) ||
      !lines.Text(7, "alias", drop.alias, error) || !lines.Minutes(9, drop.minutes, error)) {
    return false;
  }
  drop.level = Clamp(lines.Number(8).value_or(0));
  // 1 ANSI, 2 Avatar, 4 Max Graphics: ANSI is what those terminals share.
  const auto emulation = lines.Number(10);
  drop.ansi = !(emulation && *emulation == 0);
  drop.rip = emulation && *emulation == 3;
  drop.node = NodeNumber(lines, 11);
  return true;
}

// Line 17 "MM/DD/YY" (or a four-digit year), and in the long form line 45
// "HH:MM"; nothing unless the date is one. Two-digit years from 80 on are
// 19xx. A date alone is taken from its first minute: news written that day
// is shown again rather than missed.
std::optional<CallDate> LastCall(const Lines& lines) {
  const std::string date(Trim(lines.Raw(17)));
  int month, day, year, hour = 0, minute = 0;
  char tail;
  if (std::sscanf(date.c_str(), "%2d%*[/-]%2d%*[/-]%4d%c", &month, &day, &year, &tail) != 3) return std::nullopt;
  const std::size_t digits = date.size() - date.find_last_of("/-") - 1;
  if (digits == 2) {
    year += year >= 80 ? 1900 : 2000;
  } else if (digits != 4) {
    return std::nullopt;
  }
  const std::string time(Trim(lines.Raw(45)));
  if (std::sscanf(time.c_str(), "%2d:%2d", &hour, &minute) != 2) hour = minute = 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) hour = minute = 0;
  return board::MakeCallDate(year, month, day, hour, minute);
}

bool ReadDoorSys(const Lines& lines, DropFile& drop, std::string& error) {
  if (TooShort(lines, 19, "DOOR.SYS", error)) return false;
  IsComPort(lines.Raw(1), drop.local);
  drop.node = NodeNumber(lines, 4);
  if (!lines.Text(10, "user name", drop.realName, error)) return false;
  drop.level = Clamp(lines.Number(15).value_or(0));
  // Minutes are what the host counts in; the seconds line is the fallback.
  if (!lines.Minutes(19, drop.minutes, error)) {
    const auto seconds = lines.Number(18);
    if (!seconds || *seconds < 0) return false;
    drop.minutes = static_cast<int>(std::min(*seconds / 60, kMinutesMax));
    error.clear();
  }
  const std::string graphics = Upper(Trim(lines.Raw(20)));
  drop.ansi = graphics != "NG";
  drop.rip = graphics == "RIP";
  drop.lastCall = LastCall(lines);
  if (const auto length = lines.Number(21); length && *length >= 1 && *length <= 1000) {
    drop.screenLength = static_cast<int>(*length);
  }
  return lines.Text(35, "sysop name", drop.sysopName, error) && lines.Text(36, "alias", drop.alias, error);
}

bool ReadDorInfo(const Lines& lines, DropFile& drop, std::string& error) {
  if (TooShort(lines, 12, "DORINFO.DEF", error)) return false;
  if (!lines.Text(1, "BBS name", drop.bbsName, error) || !lines.Name(2, 3, "sysop name", drop.sysopName, error) ||
      !lines.Name(7, 8, "user name", drop.realName, error) || !lines.Minutes(12, drop.minutes, error)) {
    return false;
  }
  IsComPort(lines.Raw(4), drop.local);
  drop.ansi = Trim(lines.Raw(10)) != "0";
  drop.level = Clamp(lines.Number(11).value_or(0));
  return true;
}

std::optional<DropFormat> FormatByName(std::string_view fileName, std::optional<int>& node) {
  const std::string name = Upper(fileName);
  if (name == "DOOR32.SYS") return DropFormat::Door32;
  if (name == "DOOR.SYS") return DropFormat::DoorSys;
  if (name == "DORINFO.DEF") return DropFormat::DorInfo;
  // DORINFOn.DEF is written for node n.
  if (name.size() == 12 && name.compare(0, 7, "DORINFO") == 0 && name.compare(8, 4, ".DEF") == 0 &&
      std::isalnum(static_cast<unsigned char>(name[7]))) {
    if (name[7] >= '1' && name[7] <= '9') node = name[7] - '0';
    return DropFormat::DorInfo;
  }
  return std::nullopt;
}

std::optional<DropFormat> FormatByContent(const Lines& lines) {
  bool local = false;
  if (lines.Count() >= 19 && IsComPort(lines.Raw(1), local)) return DropFormat::DoorSys;
  const std::string_view first = Trim(lines.Raw(1));
  if (lines.Count() >= 9 && lines.Count() <= 13 && first.size() == 1 && first[0] >= '0' && first[0] <= '2') {
    return DropFormat::Door32;
  }
  if (lines.Count() >= 12 && IsComPort(lines.Raw(4), local)) return DropFormat::DorInfo;
  return std::nullopt;
}

bool HasCaller(const DropFile& drop, std::string& error) {
  if (!drop.realName.empty() || !drop.alias.empty()) return true;
  error = drop.format == DropFormat::Door32    ? "names no caller (lines 6 and 7 are empty)"
          : drop.format == DropFormat::DoorSys ? "names no caller (line 10 is empty)"
                                               : "names no caller (lines 7 and 8 are empty)";
  return false;
}

}  // namespace

const char* DropFormatName(DropFormat format) {
  switch (format) {
    case DropFormat::Door32: return "DOOR32.SYS";
    case DropFormat::DoorSys: return "DOOR.SYS";
    case DropFormat::DorInfo: return "DORINFO.DEF";
  }
  return "DOOR32.SYS";
}

std::optional<DropFile> ParseDropFile(std::string_view fileName, std::string_view content, std::string& error) {
  const Lines lines(content);
  if (content.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    error = "is empty";
    return std::nullopt;
  }
  DropFile drop;
  auto format = FormatByName(fileName, drop.node);
  const bool byContent = !format;
  if (byContent) format = FormatByContent(lines);
  if (!format) {
    error = "is not a drop file this door knows (name it DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)";
    return std::nullopt;
  }
  drop.format = *format;
  const std::optional<int> nodeByName = drop.node;
  bool ok = false;
  switch (drop.format) {
    case DropFormat::Door32: ok = ReadDoor32(lines, drop, error); break;
    case DropFormat::DoorSys: ok = ReadDoorSys(lines, drop, error); break;
    case DropFormat::DorInfo: ok = ReadDorInfo(lines, drop, error); break;
  }
  if (!ok || !HasCaller(drop, error)) {
    if (byContent) error = std::string("(read as ") + DropFormatName(drop.format) + ") " + error;
    return std::nullopt;
  }
  if (!drop.node) drop.node = nodeByName;
  return drop;
}

std::optional<DropFile> ReadDropFile(const std::string& path, std::string& error) {
  const std::string found = board::ResolveCase(path);
  std::FILE* file = std::fopen(found.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read drop file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string content(kFileMax + 1, '\0');
  const std::size_t size = std::fread(content.data(), 1, content.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int code = errno;
  std::fclose(file);
  if (failed) {
    error = "cannot read drop file " + path + ": " + std::strerror(code);
    return std::nullopt;
  }
  if (size > kFileMax) {
    error = "drop file " + path + " is over 64 KiB, too big for a drop file";
    return std::nullopt;
  }
  content.resize(size);
  const std::size_t slash = found.rfind('/');
  auto drop = ParseDropFile(slash == std::string::npos ? found : found.substr(slash + 1), content, error);
  if (!drop) error = "drop file " + path + " " + error;
  return drop;
}

}  // namespace quor::door
