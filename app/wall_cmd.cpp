/*
 * Shows one of the three graffiti wall files on the console and removes an entry by its number.
 * WallShow picks the file from the flags, reads it as entries and numbers them in the order
 * WallRemove counts them, newest first. A wall that can be read but not split into entries goes to
 * WallWhole, which prints it unnumbered and still returns an error status.
 */
#include "app/wall_cmd.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/module_files.h"
#include "board/board.h"
#include "board/console_text.h"
#include "board/display.h"
#include "graffiti/wallfiles.h"
#include "host/cp437.h"

namespace quor {
namespace {

struct WallArgs {
  std::string home;
  int number = 0;
  bool ansi = false;
  bool signedWall = false;
};

// Drops carriage returns so that only line feeds end the lines on the console.
std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The wall as it is stored, unnumbered: for a wall that is not entries and
// separators (made by hand), which no entry number can name.
int WallWhole(const WallArgs& args, const board::BoardConfig& board, const char* name, const std::string& why) {
  int status = 0;
  std::optional<std::string> wall;
  // A wall that is missing by now is no error here and prints as empty text.
  if (!ReadStored(board.textDir + name, wall, status)) return status;
  const board::ConsoleForm form{.lines = true, .colours = args.ansi ? board::Colours::kKept : board::Colours::kShown};
  std::fputs(board::ForConsole(Cp437ToUtf8(WithoutCr(std::string(board::ShownPart(wall.value_or(""))))), form).c_str(),
             stdout);
  // Ends any colour the wall left on, so that it does not run on into the shell's prompt.
  if (args.ansi) std::fputs("\x1b[0m", stdout);
  return Fail(why + "; shown without entry numbers", kUnusable);
}

// Each entry numbered as `wall remove N` takes it; the signed wall shows
// who wrote each.
int WallShow(const WallArgs& args, const board::BoardConfig& board) {
  // --signed wins over --ansi in the choice of file. With both given, the signed wall is shown and
  // its colours are kept.
  const graffiti::WallFile wall = args.signedWall ? graffiti::kSysopWall
                                  : args.ansi     ? graffiti::kAnsiWall
                                                  : graffiti::kPlainWall;
  std::vector<graffiti::WallEntry> entries;
  std::string error;
  if (!graffiti::ReadWallEntries(board.textDir, wall, entries, error)) {
    // The error's opening words tell the cases apart: a file that cannot be read has nothing to
    // show, any other error leaves text that WallWhole can print. A change to that wording changes
    // the path taken here.
    if (error.starts_with("cannot read")) return Fail(error, kUnusable);
    return WallWhole(args, board, graffiti::kWallFileNames[wall], error);
  }
  if (entries.empty()) {
    std::printf("The wall is empty.\n");
    return 0;
  }
  const board::ConsoleForm form{.lines = true,
                                .colours = args.ansi         ? board::Colours::kKept
                                           : args.signedWall ? board::Colours::kDropped
                                                             : board::Colours::kShown};
  // Digits of the highest number: with 12 entries the width is 2, and entry 3 is printed as " 3".
  const int width = static_cast<int>(std::to_string(entries.size()).size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool first = true;
    ForEachLine(board::ForConsole(Cp437ToUtf8(WithoutCr(entries[i].text)), form), [&](std::string_view line) {
      if (first) {
        std::printf("%*zu  ", width, i + 1);
      } else if (!line.empty()) {
        // Further lines of an entry are indented to stand under its first; empty ones get no
        // trailing blanks.
        std::printf("%*s  ", width, "");
      }
      first = false;
      std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
  if (args.ansi) std::fputs("\x1b[0m", stdout);
  return 0;
}

int WallRemove(const WallArgs& args, const board::BoardConfig& board) {
  std::string error;
  if (!graffiti::RemoveWallEntry(board.textDir, args.number, error)) {
    // A number no entry has is the caller's mistake and gives kUsage; other failures give
    // kUnusable. This too goes by the error's opening words.
    return Fail("entry " + std::to_string(args.number) + " was not removed: " + error,
                error.starts_with("there is no entry") ? kUsage : kUnusable);
  }
  LogSysop(board.home, "wall remove " + std::to_string(args.number));
  std::printf("Entry %d is off the wall.\n", args.number);
  return 0;
}

}  // namespace

// Both callbacks share args, which has to outlive this function because they run only after the
// command line is parsed.
void AddWallCommand(CLI::App& app) {
  auto args = std::make_shared<WallArgs>();
  auto* wall = app.add_subcommand("wall", "The graffiti wall");
  wall->require_subcommand(1);
  auto* wallShow =
      AddBoardCommand(*wall, "show", "The wall as a caller sees it, each entry numbered as remove takes it", args->home,
                      [args](const board::BoardConfig& board) { return WallShow(*args, board); });
  wallShow->add_flag("--ansi", args->ansi, "With its colours, for a terminal");
  wallShow->add_flag("--signed", args->signedWall, "The sysop's signed wall: who wrote each entry");
  AddBoardCommand(*wall, "remove", "Removes entry N (1 = newest) from all three walls", args->home,
                  [args](const board::BoardConfig& board) { return WallRemove(*args, board); })
      ->add_option("N", args->number, "Entry number as the wall shows it")
      ->required();
}

}  // namespace quor
