// The text of an FTN message: its kludge lines (FTS-0009, FTS-5003), the
// AREA line of echomail, SEEN-BY and PATH (FTS-0004), and the body between.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/address.h"

namespace quor::net {

struct MessageText {
  std::string area;  // the echo tag; empty for netmail
  // ^A lines as name and value: "MSGID" "2:1/2 0a1b2c3d", "INTL" "2:1/3 2:1/2".
  std::vector<std::pair<std::string, std::string>> kludges;
  std::vector<std::string> lines;  // the body, tearline and Origin line included
  std::vector<std::string> seenBy;  // the text after "SEEN-BY: " of each line
  std::vector<std::string> path;    // the text of each ^APATH

  // The first kludge called name, or nullopt.
  std::optional<std::string> Kludge(std::string_view name) const;
};

// Splits a packed message's text at CR (an LF after it, or alone, also
// ends a line; 0x8D soft returns are kept as they are).
MessageText ParseText(std::string_view text);

// The address in an " * Origin: ... (2:5020/1042)" line among lines, or
// nullopt when there is none or it has no zone.
std::optional<Address> OriginAddress(const std::vector<std::string>& lines);

// Text as it may be shown and stored: bytes below 0x20 other than LF and
// DEL dropped, TAB as a blank. A caller's terminal never gets a command
// out of a stranger's text.
std::string StripControls(std::string_view text);

// UTF-8 text as the bytes of a message and the FTS-5003 ^ACHRS value that
// names them: CP437 when every character has a CP437 form, else UTF-8.
std::pair<std::string, std::string> EncodeText(std::string_view utf8);
// Bytes of a message as UTF-8, by its ^ACHRS value: "UTF-8" is taken as it
// is (broken sequences become '?'), anything else as CP437.
std::string DecodeText(std::string_view bytes, std::string_view chrs);

}  // namespace quor::net
