#include "suite/modules.h"

#include "bull/bull.h"
#include "club/club.h"
#include "flame/flame.h"
#include "fortune/fortune.h"
#include "gossip/gossip.h"
#include "graffiti/graffiti.h"
#include "news/news.h"
#include "randscreen/randscreen.h"
#include "support/support.h"
#include "vote/vote.h"
#include "who/who.h"

namespace quor::suite {
namespace {

constexpr session::SuiteModule kModules[] = {
    {"vote", vote::main},       {"graffiti", graffiti::main}, {"flame", flame::main},
    {"support", support::main}, {"club", club::main},         {"gossip", gossip::main},
    {"fortune", fortune::main}, {"BULL", bull::main},         {"news", news::main},
    {"randscreen", randscreen::main}, {"who", who::main},
};

}  // namespace

std::span<const session::SuiteModule> SuiteModules() { return kModules; }

std::string SuiteModuleNames() {
  std::string names;
  for (const session::SuiteModule& module : kModules) names += (names.empty() ? "" : ", ") + std::string(module.name);
  return names;
}

}  // namespace quor::suite
