#include "app/files_cmd.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/cli.h"
#include "board/board.h"
#include "board/call_date.h"
#include "board/console_text.h"
#include "fileareas/held.h"

namespace quor {
namespace {

struct FilesArgs {
  std::string home;
  int number = 0;
};

std::optional<board::BoardConfig> Open(const FilesArgs& args, int& status) {
  std::string error;
  auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) status = Fail(error, kUnusable);
  return board;
}

int Pending(const board::BoardConfig& board, const FilesArgs&) {
  const auto uploads = fileareas::ListHeld(fileareas::PendingDirectory(board));
  if (uploads.empty()) {
    std::printf("No uploads are waiting.\n");
    return 0;
  }
  std::size_t nameWidth = 4, areaWidth = 4;
  for (const auto& upload : uploads) {
    nameWidth = std::max(nameWidth, board::ForConsole(upload.name).size());
    areaWidth = std::max(areaWidth, board::ForConsole(upload.area).size());
  }
  std::printf("%6s  %-16s  %10s  %s  %s  %s\n", "number", "uploaded", "bytes",
              board::ConsolePadded("name", nameWidth).c_str(), board::ConsolePadded("to", areaWidth).c_str(), "by");
  for (const auto& upload : uploads) {
    std::printf("%6d  %-16s  %10llu  %s  %s  %s\n", upload.number,
                board::LocalTimeText(upload.when, "%Y-%m-%d %H:%M").c_str(),
                static_cast<unsigned long long>(upload.size), board::ConsolePadded(upload.name, nameWidth).c_str(),
                board::ConsolePadded(upload.area, areaWidth).c_str(), board::ForConsole(upload.uploader).c_str());
  }
  return 0;
}

using Decide = std::optional<fileareas::Decided> (*)(const std::string&, int, std::string&, bool&);

int Decision(const board::BoardConfig& board, const FilesArgs& args, Decide decide, const char* verb) {
  std::string error;
  bool unknown = false;
  const auto decided = decide(fileareas::PendingDirectory(board), args.number, error, unknown);
  if (!decided) return Fail(error + (unknown ? " (see quor files pending)" : ""), unknown ? kUsage : kUnusable);
  const auto& upload = decided->upload;
  const std::string what = std::to_string(upload.number) + " " + Quoted(upload.name) + " to " + upload.area;
  LogSysop(board.home, std::string("files ") + verb + " " + what +
                           (decided->placedAs.empty() ? "" : " as " + Quoted(decided->placedAs)));
  if (decided->placedAs.empty()) {
    std::printf("Upload %d (%s) was deleted.\n", upload.number, board::ForConsole(upload.name).c_str());
  } else {
    std::printf("Upload %d is in %s as %s.\n", upload.number, board::ForConsole(upload.directory).c_str(),
                board::ForConsole(decided->placedAs).c_str());
  }
  return 0;
}

int Approve(const board::BoardConfig& board, const FilesArgs& args) {
  return Decision(board, args, fileareas::ApproveHeld, "approve");
}
int Reject(const board::BoardConfig& board, const FilesArgs& args) {
  return Decision(board, args, fileareas::RejectHeld, "reject");
}

using Action = int (*)(const board::BoardConfig&, const FilesArgs&);

int Run(const FilesArgs& args, Action action) {
  int status = 0;
  const auto board = Open(args, status);
  return board ? action(*board, args) : status;
}

}  // namespace

void AddFilesCommand(CLI::App& app) {
  auto args = std::make_shared<FilesArgs>();
  auto* files = app.add_subcommand("files", "Uploads that wait for the sysop: list, approve, reject");
  files->require_subcommand(1);
  AddHomeOption(*files, args->home);
  auto add = [&](const char* name, const char* description, Action action, bool numbered) {
    auto* command = files->add_subcommand(name, description);
    if (numbered) command->add_option("number", args->number, "The upload's number (quor files pending)")
                      ->required()->check(CLI::PositiveNumber);
    AddHomeOption(*command, args->home);
    command->callback([args, action] { std::exit(Run(*args, action)); });
  };
  add("pending", "List the uploads that wait: number, date, bytes, name, where to, by whom", Pending, false);
  add("approve", "Move an upload into its area (a name there is never replaced)", Approve, true);
  add("reject", "Delete an upload", Reject, true);
}

}  // namespace quor
