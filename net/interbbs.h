// Boards that share their graffiti wall and voting booth over an FTN
// network: the [InterBBS] settings, and the records that travel as
// echomail in the two linked areas.
//
// A record is one message marked by the kludge line "^AQUORIBBS: 1 WALL"
// (format version, kind); its text is "Key: value" header lines, one empty
// line, then the record's text lines, plain enough for a sysop who reads the
// echo with another reader.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.h"
#include "net/address.h"
#include "net/config.h"

namespace quor::net::interbbs {

// The format this board writes and the newest it reads.
inline constexpr int kVersion = 1;
// The kludge's name, without ^A and colon.
inline constexpr const char* kKludge = "QUORIBBS";

// Kinds of record; each part of the board owns its own.
inline constexpr const char* kWallEntry = "WALL";
inline constexpr const char* kWallRemoval = "WALLDEL";

// Limits of the strict reader: anything past them is no record of ours.
inline constexpr std::size_t kMaxFields = 32;
inline constexpr std::size_t kMaxFieldName = 32;
inline constexpr std::size_t kMaxFieldValue = 240;
inline constexpr std::size_t kMaxLines = 64;
inline constexpr std::size_t kMaxLine = 240;
inline constexpr std::size_t kMaxKind = 16;
inline constexpr std::size_t kMaxBoardName = 20;

// [InterBBS] of quor.ini.
struct Settings {
  std::string network;    // a [Network] section's name, upper case
  std::string wallArea;   // echo tags, upper case; empty: not shared
  std::string boothArea;
  std::string name;       // the board's short name, shown with its entries
  Address address;        // the network's address of this board
};

// nullopt with an empty error when quor.ini has no [InterBBS] section;
// nullopt with one line in error when a setting is wrong.
std::optional<Settings> LoadSettings(const board::BoardConfig& board, const NetConfig& config, std::string& error);

// A board's short name as it may travel and be shown: 1 to 20 of letters,
// digits, blanks and "-_.'", no blank at either end.
bool ValidBoardName(std::string_view name);

struct Record {
  int version = kVersion;
  std::string kind;  // upper-case letters
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> lines;

  // The first field called name (letter case as written), or nullopt.
  std::optional<std::string> Field(std::string_view name) const;
  void Set(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
};

// The kludge's value ("1 WALL") and the message text (LF between lines).
std::string KludgeValue(const Record& record);
std::string Body(const Record& record);

enum class ReadResult {
  kRecord,  // record holds it
  kNewer,   // a format version above kVersion: record holds version and kind only
  kBad,     // error says why
};

// The strict reader: the kludge's value and the message text (LF between
// lines, no tearline or Origin line). Every field name is letters, digits
// and '-', each at most once; values and lines are printable (no byte below
// 0x20 or DEL) and within the limits above; the empty line after the
// fields is required.
ReadResult ReadRecord(std::string_view kludge, std::string_view body, Record& record, std::string& error);

// "2027-01-01T04:15:00Z" and back; nullopt for anything else.
std::string FormatTime(std::time_t when);
std::optional<std::time_t> ParseTime(std::string_view text);
// A count on the wire: decimal digits, no sign, no leading zero, at most max.
std::optional<std::int64_t> ParseCount(std::string_view text, std::int64_t max);

}  // namespace quor::net::interbbs
