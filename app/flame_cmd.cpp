#include "app/flame_cmd.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/module_files.h"
#include "board/board.h"
#include "board/files.h"
#include "flame/flame.h"
#include "session/trace.h"

namespace quor {
namespace {

int FlameShow(const std::string& format, const board::BoardConfig& board) {
  flame::StoredFlame flame;
  if (flame::ReadFlameFile(board.textDir, flame) == flame::FlameRead::kUnreadable) {
    return Fail("cannot read " + board::ResolveCase(board.textDir + flame::kFlameFile), kUnusable);
  }
  const std::string& author = flame.author;
  const std::string& words = flame.text;
  if (format == "json") {
    std::printf("{\"author\":%s,\"flame\":%s}\n", words.empty() ? "null" : session::JsonString(author).c_str(),
                words.empty() ? "null" : session::JsonString(words).c_str());
  } else if (words.empty()) {
    std::printf("No flame is stored.\n");
  } else {
    std::printf("%s\n  by %s\n", ConsoleCp437(words).c_str(), ConsoleCp437(author).c_str());
  }
  return 0;
}

int FlameClear(const board::BoardConfig& board) {
  if (!flame::StoreFlame(board.textDir, "", "")) return Fail("the flame could not be cleared", kUnusable);
  LogSysop(board.home, "flame clear");
  std::printf("No flame is stored now.\n");
  return 0;
}

}  // namespace

void AddFlameCommand(CLI::App& app) {
  struct FlameArgs {
    std::string home;
    std::string format = "text";
  };
  auto args = std::make_shared<FlameArgs>();
  auto* flame = app.add_subcommand("flame", "The flame thrower's stored flame");
  flame->require_subcommand(1);
  AddFormat(AddBoardCommand(*flame, "show", "The stored flame and who left it", args->home,
                            [args](const board::BoardConfig& board) { return FlameShow(args->format, board); }),
            args->format, {"text", "json"});
  AddBoardCommand(*flame, "clear", "Removes the stored flame: the next caller sees the sysop's taunt", args->home,
                  FlameClear);
}

}  // namespace quor
