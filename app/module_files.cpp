#include "app/module_files.h"

#include <cstdlib>
#include <ctime>

#include "app/cli.h"
#include "board/console_text.h"
#include "board/file_service.h"
#include "board/files.h"
#include "host/cp437.h"

namespace quor {

CLI::App* AddBoardCommand(CLI::App& parent, const char* name, const char* help, std::string& home,
                          std::function<int(const board::BoardConfig&)> run) {
  auto* command = parent.add_subcommand(name, help);
  AddHomeOption(*command, home);
  command->callback([&home, run = std::move(run)] {
    // The modules' own file code runs here, outside any visit.
    board::UseBoardFilesOutsideVisits();
    std::string error;
    const auto board = board::LoadBoard(board::ChooseHome(home), error);
    std::exit(board ? run(*board) : Fail(error, kUnusable));
  });
  return command;
}

void AddFormat(CLI::App* command, std::string& format, std::vector<std::string> formats) {
  command->add_option("--format", format, "Output: " + CLI::detail::join(formats, " or "))
      ->check(CLI::IsMember(formats));
}

std::optional<std::string> ReadStored(const std::string& path, bool& unreadable) {
  const std::string found = board::ResolveCase(path);
  std::time_t ignored;
  unreadable = false;
  if (!board::FileTime(found, ignored)) return std::nullopt;
  std::string content;
  if (!board::ReadWholeFile(found, content)) {
    unreadable = true;
    return std::nullopt;
  }
  return content;
}

bool ReadStored(const std::string& path, std::optional<std::string>& content, int& status) {
  bool unreadable = false;
  content = ReadStored(path, unreadable);
  if (unreadable) status = Fail("cannot read " + board::ResolveCase(path), kUnusable);
  return !unreadable;
}

void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& take) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    take(text.substr(at, end - at));
    at = end + 1;
  }
}

std::string ConsoleCp437(std::string_view cp437) { return board::ForConsole(Cp437ToUtf8(cp437)); }

}  // namespace quor
