#include "board/display.h"

#include <sys/stat.h>

#include "board/files.h"

namespace quor::board {

bool IsSafeBaseName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::optional<std::string> FindDisplayFile(const std::string& textDir, std::string_view name,
                                           Graphics graphics) {
  if (!IsSafeBaseName(name)) return std::nullopt;
  const char* plain[] = {".ASC"};
  const char* ansi[] = {".ANS", ".ASC"};
  const char* rip[] = {".RIP", ".ANS", ".ASC"};
  const char** order = graphics == Graphics::Rip ? rip : graphics == Graphics::Ansi ? ansi : plain;
  const std::size_t count = graphics == Graphics::Rip ? 3 : graphics == Graphics::Ansi ? 2 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = ResolveCase(textDir + std::string(name) + order[i]);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::nullopt;
}

std::string_view ShownPart(std::string_view content) {
  if (const auto eof = content.find('\x1a'); eof != std::string_view::npos) {
    content = content.substr(0, eof);
  }
  // A SAUCE record (128 bytes from "SAUCE00") may follow without a ^Z.
  if (content.size() >= 128) {
    const auto tail = content.substr(content.size() - 128);
    if (tail.substr(0, 7) == "SAUCE00") content = content.substr(0, content.size() - 128);
  }
  return content;
}

}  // namespace quor::board
