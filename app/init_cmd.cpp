#include "app/init_cmd.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/password_input.h"
#include "app/sample_board.h"
#include "board/board.h"
#include "board/credentials.h"
#include "board/files.h"
#include "board/names.h"
#include "board/users.h"
#include "host/cp437.h"
#include "host/host.h"
#include "serve/login.h"

namespace quor {
namespace {

struct InitArgs {
  std::string dir;
  std::optional<std::string> bbsName;
  std::optional<std::string> sysop;
};

// Why quor.ini cannot hold text as the BBS name, or empty: one line of
// UTF-8 without control characters (a line end would start another key),
// and no " ;", after which the INI reader takes the rest for a comment.
std::string BbsNameRefusal(const std::string& text) {
  constexpr std::size_t kMost = sizeof SystemConfigRecord::bbsName - 1;
  if (!IsUtf8(text)) return "the BBS name is not UTF-8 text";
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return "the BBS name holds a control character";
  }
  if (text.empty() || Utf8Length(text) > kMost) {
    return "a BBS name has 1 to " + std::to_string(kMost) + " characters, not " + std::to_string(Utf8Length(text));
  }
  return {};
}

std::string IniRefusal(const std::string& text) {
  const bool comment = text.find(" ;") != std::string::npos || text.find("\t;") != std::string::npos;
  return comment ? "quor.ini cannot hold \" ;\" in a name: the rest would be a comment" : "";
}

int Init(const InitArgs& args) {
  const std::string dir = board::ChooseHome(args.dir);
  const std::string home = board::WithSlash(dir);
  SampleNames names;
  if (args.bbsName || args.sysop) {
    names = {board::NormalName(args.bbsName.value_or("")), board::NormalName(args.sysop.value_or(""))};
    for (const std::string& refusal :
         {args.bbsName ? BbsNameRefusal(names.bbs) : std::string(), IniRefusal(names.bbs),
          args.sysop ? board::RefusalOf({.name = names.sysop}) : std::string(), IniRefusal(names.sysop)}) {
      if (!refusal.empty()) return Fail(refusal, kUsage);
    }
    // Names go into a new quor.ini only: the sysop's own stays as it is.
    std::error_code ignored;
    if (std::filesystem::exists(board::ResolveCase(home + "quor.ini"), ignored)) {
      return Fail(dir + " has a quor.ini already: set SysopName and BBSName in it", kUsage);
    }
  }
  // Asked before anything is made: no password, no board.
  std::string password, error;
  if (args.sysop && !ReadNewPassword(names.sysop, password, error)) return Fail(error, kUsage);
  if (!CreateSampleBoard(dir, error, names)) {
    serve::Forget(password);
    return Fail(error, kUnusable);
  }
  if (args.sysop) {
    const bool set = board::Credentials(home + "users.db").SetPassword(names.sysop, password, error);
    serve::Forget(password);
    if (!set) return Fail(error, kUnusable);
  }
  if (args.bbsName || args.sysop) {
    std::string command = "init";
    if (args.bbsName) command += " --bbs-name " + Quoted(names.bbs);
    if (args.sysop) command += " --sysop " + Quoted(names.sysop);
    LogSysop(home, command);
  }
  std::printf("Sample board ready in %s\n", dir.c_str());
  if (args.sysop) std::printf("%s logs in with the password just given.\n", names.sysop.c_str());
  return 0;
}

}  // namespace

void AddInitCommand(CLI::App& app) {
  auto args = std::make_shared<InitArgs>();
  auto* init = app.add_subcommand("init", "Create a sample board (never overwrites)");
  init->add_option("dir", args->dir, kHomeHelp);
  init->add_option("--bbs-name", args->bbsName, "The board's name, in the new quor.ini");
  init->add_option("--sysop", args->sysop,
                   "The sysop's name, in the new quor.ini and as a user; the password is read from the terminal "
                   "or one line of standard input");
  init->callback([args] { std::exit(Init(*args)); });
}

}  // namespace quor
