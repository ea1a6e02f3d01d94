#include "net/text.h"

#include <algorithm>

#include "host/cp437.h"
#include "host/text.h"

namespace quor::net {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "\x01NAME: value" or "\x01NAME value" (INTL, FMPT and TOPT have no colon).
std::pair<std::string, std::string> SplitKludge(std::string_view line) {
  line.remove_prefix(1);
  const std::size_t end = line.find_first_of(": ");
  if (end == std::string_view::npos) return {std::string(line), ""};
  std::string_view value = line.substr(end + 1);
  return {std::string(line.substr(0, end)), std::string(TrimBlanks(value))};
}

}  // namespace

std::optional<std::string> MessageText::Kludge(std::string_view name) const {
  for (const auto& [key, value] : kludges) {
    if (key == name) return value;
  }
  return std::nullopt;
}

MessageText ParseText(std::string_view text) {
  MessageText parsed;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    if (first && StartsWith(line, "AREA:")) {
      parsed.area = std::string(TrimBlanks(line.substr(5)));
    } else if (!line.empty() && line.front() == '\x01') {
      auto kludge = SplitKludge(line);
      if (kludge.first == "PATH") {
        parsed.path.push_back(kludge.second);
      } else {
        parsed.kludges.push_back(std::move(kludge));
      }
    } else if (StartsWith(line, "SEEN-BY:")) {
      parsed.seenBy.emplace_back(TrimBlanks(line.substr(8)));
    } else {
      parsed.lines.emplace_back(line);
    }
    first = false;
  }
  while (!parsed.lines.empty() && TrimBlanks(parsed.lines.back()).empty()) parsed.lines.pop_back();
  return parsed;
}

std::optional<Address> OriginAddress(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!StartsWith(*line, " * Origin:")) continue;
    const std::size_t close = line->rfind(')');
    const std::size_t open = line->rfind('(', close);
    if (close == std::string::npos || open == std::string::npos) return std::nullopt;
    return ParseAddress(std::string_view(*line).substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

std::string StripControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out.push_back(' ');
    } else if (c == '\n' || (byte >= 0x20 && byte != 0x7F)) {
      out.push_back(c);
    }
  }
  return out;
}

std::pair<std::string, std::string> EncodeText(std::string_view utf8) {
  std::string cp437;
  cp437.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const char32_t code = NextUtf8(utf8, at);
    int byte = code == kNotUtf8 ? -1 : code < 0x80 ? static_cast<int>(code) : UnicodeToCp437(code);
    // CP437's glyphs for control bytes (U+263A is 0x01, a kludge's mark) go as UTF-8.
    if (code >= 0x80 && byte >= 0 && byte < 0x20) byte = -1;
    if (byte < 0) return {std::string(utf8), "UTF-8 4"};
    cp437.push_back(static_cast<char>(byte));
  }
  return {cp437, "CP437 2"};
}

std::string DecodeText(std::string_view bytes, std::string_view chrs) {
  const std::string_view name = chrs.substr(0, chrs.find(' '));
  if (name != "UTF-8" && name != "UTF8") return Cp437ToUtf8(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char32_t code = NextUtf8(bytes, at);
    if (code == kNotUtf8) {
      out.push_back('?');
    } else {
      AppendUtf8(out, code);
    }
  }
  return out;
}

}  // namespace quor::net
