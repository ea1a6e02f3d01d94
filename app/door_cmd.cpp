#include "app/door_cmd.h"

#include <cstdlib>
#include <memory>

#include "app/cli.h"
#include "door/door.h"
#include "suite/modules.h"

namespace quor {

void AddDoorCommand(CLI::App& app) {
  auto args = std::make_shared<door::DoorArgs>();
  auto* door = app.add_subcommand("door", "Run a module as a door of another BBS, from the drop file it wrote");
  door->add_option("module", args->module, suite::SuiteModuleNames())->required();
  door->add_option("params", args->params, "The menu entry's parameter text");
  door->add_option("--dropfile", args->dropFile, "DOOR32.SYS, DOOR.SYS or DORINFOn.DEF from the BBS")->required();
  AddHomeOption(*door, args->home);
  door->add_option("--node", args->node, "Node number for the log (else the drop file's)")
      ->check(CLI::Range(1, 65535));
  auto* socket = door->add_option("--socket", args->socket, "Telnet socket descriptor (else DOOR32.SYS's)")
                     ->check(CLI::Range(0, 65535));
  door->add_flag("--stdio", args->stdio, "The caller is on standard input and output")->excludes(socket);
  door->add_option("--charset", args->charset, "cp437 (default) or utf8")->check(CLI::IsMember({"cp437", "utf8"}));
  door->add_option("--idle", args->idleSeconds, "Seconds without a key before the call ends (default 300, 0: never)")
      ->check(CLI::Range(0, 86400));
  door->add_option("--trace", args->trace, "Write a JSON Lines call trace to FILE");
  door->callback([args] { std::exit(door::RunDoor(*args)); });
}

}  // namespace quor
