#include "app/net_cmd.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "app/cli.h"
#include "msgareas/messages.h"
#include "net/binkd.h"
#include "net/config.h"
#include "net/dirs.h"
#include "net/scan.h"
#include "net/toss.h"
#include "session/eventlog.h"

namespace quor {
namespace {

struct NetArgs {
  std::string home;
};

std::string Self() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "quor";
}

int Toss(const board::BoardConfig& board, const net::NetConfig& config, const session::EventLog& log) {
  const auto counts = net::Toss(board, config, [&](const std::string& line) { log.Write(line); });
  std::printf("%d packets: %d messages stored, %d dupes dropped, %d packets set aside\n", counts.packets,
              counts.stored, counts.dupes, counts.setAside);
  return 0;
}

int Scan(const board::BoardConfig& board, const net::NetConfig& config, const session::EventLog& log) {
  const auto counts = net::Scan(board, config, std::time(nullptr), [&](const std::string& line) { log.Write(line); });
  std::printf("%d echomail and %d netmail in %d packets\n", counts.echomail, counts.netmail, counts.packets);
  return 0;
}

// Writes each network's binkd.cfg unless one is there; mode 0600, as it
// holds the session password. The areas' messages so far stay local.
int Setup(const board::BoardConfig& board, const net::NetConfig& config, const session::EventLog&) {
  if (config.networks.empty()) return Fail("quor.ini has no [Network NAME] section", kUsage);
  for (const auto& network : config.networks) {
    const std::string path = net::BinkdConfigPath(board, config, network);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      std::printf("%s is there already; left as it is\n", path.c_str());
      continue;
    }
    const std::string text = net::BinkdConfig(board, network, Self());
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !ok) return Fail("cannot write " + path, kUnusable);
    for (const char* dir : {"net/insecure/", "net/partial/"}) net::MakeDirectories(board.home + dir);
    net::MakeDirectories(network.inbound);
    net::MakeDirectories(network.outbound);
    std::printf("%s\n", path.c_str());
  }
  net::MarkLinkedAreas(board, config);
  return 0;
}

using Action = int (*)(const board::BoardConfig&, const net::NetConfig&, const session::EventLog&);

int Run(const NetArgs& args, Action action) {
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) return Fail(error, kUnusable);
  const auto config = net::LoadNetConfig(*board, error);
  if (!config) return Fail(error, kUsage);
  session::EventLog log(board->home + "quor.log", "-");
  try {
    return action(*board, *config, log);
  } catch (const msgareas::MessageBaseError& e) {
    log.Write(std::string("net error: ") + e.what());
    return Fail(e.what(), kUnusable);
  }
}

}  // namespace

void AddNetCommand(CLI::App& app) {
  auto args = std::make_shared<NetArgs>();
  auto* net = app.add_subcommand("net", "The board on an FTN network: toss, scan, binkd's settings");
  net->require_subcommand(1);
  AddHomeOption(*net, args->home);
  auto add = [&](const char* name, const char* description, Action action) {
    auto* command = net->add_subcommand(name, description);
    AddHomeOption(*command, args->home);
    command->callback([args, action] { std::exit(Run(*args, action)); });
  };
  add("toss", "Store the packets of each network's secure inbound in the message areas", Toss);
  add("scan", "Pack new local messages and netmail for the uplink and queue them for binkd", Scan);
  add("setup", "Write binkd.cfg for the board from quor.ini (never over one that is there)", Setup);
}

}  // namespace quor
