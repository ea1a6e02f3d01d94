#include "services/services.h"

#include <algorithm>

namespace quor::services {

void BoardServices::LogOff(CallerLink& caller) {
  caller.Show("\nLogging off. Thanks for calling!\n");
  caller.EndAsLogoff();
}

void BoardServices::RunModule(CallerLink& caller, const char* command) { caller.RunCommand(command); }

std::vector<OnlineNode> BoardServices::Online(CallerLink& caller) {
  OnlineNode self{};
  CopyField(self.name, sizeof self.name, caller.Caller().name);
  CopyField(self.activity, sizeof self.activity, "on-line");
  self.you = true;
  return {self};
}

std::vector<RecentLogin> BoardServices::RecentLogins(CallerLink&, int) { return {}; }
int BoardServices::SendNodeMessage(CallerLink&, int, std::string_view) { return kNoOtherNodes; }
bool BoardServices::NodeMessages(CallerLink&, int) { return false; }

void CopyField(char* field, std::size_t size, std::string_view text) {
  const std::size_t length = std::min(text.size(), size - 1);
  text.copy(field, length);
  field[length] = '\0';
}

}  // namespace quor::services
