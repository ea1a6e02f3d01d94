#include "board/display.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>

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

bool ReadShownPart(const std::string& path, const std::function<void(std::string_view)>& take) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kSauce = 128;
  const std::unique_ptr<char[]> block(new char[kBlock]);  // not zeroed: read fills it
  // The last 128 bytes wait until it is known whether they are a SAUCE
  // record at the end.
  std::string held;
  for (bool ended = false; !ended && in;) {
    in.read(block.get(), kBlock);
    std::string_view got(block.get(), static_cast<std::size_t>(in.gcount()));
    if (got.empty()) break;
    if (const auto eof = got.find('\x1a'); eof != std::string_view::npos) {
      got = got.substr(0, eof);
      ended = true;
    }
    held.append(got);
    if (held.size() > kSauce) {
      take(std::string_view(held).substr(0, held.size() - kSauce));
      held.erase(0, held.size() - kSauce);
    }
  }
  if (held.size() < kSauce || held.compare(0, 7, "SAUCE00") != 0) take(held);
  return true;
}

}  // namespace quor::board
