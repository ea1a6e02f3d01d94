#include "app/web_cmd.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "app/cli.h"
#include "app/web_serve.h"
#include "board/sqlite.h"
#include "serve/settings.h"

namespace quor {
namespace {

struct WebArgs {
  std::string home;
  std::string out;
  std::string serve;
  bool serving = false;
};

// A listening address as a caller dials it: an address of every interface
// is this machine's name; a port the system picks is nothing to tell.
std::optional<web::CallAddress> Dialled(const std::optional<serve::Address>& listen) {
  if (!listen || listen->port == 0) return std::nullopt;
  web::CallAddress at{listen->host, listen->port};
  if (at.host.empty() || at.host == "0.0.0.0" || at.host == "::") {
    char name[HOST_NAME_MAX + 1] = {};
    at.host = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
  }
  return at;
}

bool Alive(long pid) { return pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// The callers who logged in, in node order. nodes.db in WAL mode has its
// -wal file while the server holds it open; without one no server runs, and
// opening the base (even read-only) would make that file, so it is not
// opened at all. A row of a process that is gone (a server killed outright)
// is nobody.
std::vector<web::OnlineCaller> OnlineCallers(const std::string& nodes) {
  std::vector<web::OnlineCaller> callers;
  struct stat info {};
  if (::stat((nodes + "-wal").c_str(), &info) != 0) return callers;
  board::Database db;
  if (!db.Open(nodes, board::Access::ReadOnly, board::BusyPolicy::Timeout(200))) return callers;
  board::Statement query = db.Prepare("SELECT caller, module, pid FROM nodes WHERE caller <> '' ORDER BY node");
  while (query && query.Step()) {
    if (Alive(static_cast<long>(query.Int(2)))) callers.push_back({query.Text(0), query.Text(1)});
  }
  return callers;
}

int RunWeb(const WebArgs& args) {
  if (args.out.empty() == !args.serving) return Fail("quor web wants --out DIR or --serve [ADDR:PORT]", kUsage);
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) return Fail(error, kUnusable);
  if (args.serving) return ServeWebPages(*board, args.serve);
  if (!web::WritePages(web::MakePages(*board, std::time(nullptr), ReadLobby(*board)), args.out, error)) {
    return Fail(error, kUnusable);
  }
  return 0;
}

}  // namespace

web::Lobby ReadLobby(const board::BoardConfig& board) {
  web::Lobby lobby;
  serve::Settings settings;
  std::string error;
  if (serve::LoadSettings(board, {}, settings, error)) {
    lobby.telnet = Dialled(settings.telnet);
    lobby.ssh = Dialled(settings.ssh);
    lobby.newUsers = settings.newUsers;
  }
  lobby.online = OnlineCallers(board.home + "nodes.db");
  return lobby;
}

std::vector<std::string> LobbyFiles() { return {"nodes.db", "nodes.db-wal"}; }

void AddWebCommand(CLI::App& app) {
  auto args = std::make_shared<WebArgs>();
  auto* web = app.add_subcommand("web", "The board's public web pages: the booth, the wall, news, fortune");
  AddHomeOption(*web, args->home);
  web->add_option("--out", args->out, "Write the pages into DIR");
  web->add_option("--serve", args->serve, "Serve the pages read-only on ADDR:PORT (default 127.0.0.1:8080)")
      ->expected(0, 1)
      ->default_str("127.0.0.1:8080");
  web->callback([args, web] {
    args->serving = web->count("--serve") > 0;
    if (args->serving && args->serve.empty()) args->serve = "127.0.0.1:8080";
    std::exit(RunWeb(*args));
  });
}

}  // namespace quor
