#include "session/services.h"

#include <algorithm>

#include "areas/files.h"
#include "areas/msgedit.h"
#include "areas/msgread.h"

namespace quor::session {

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

namespace {

class ConsoleServices final : public BoardServices {
 public:
  void ReadMessages(CallerLink& caller, const char* area) override {
    areas::MessageBase base(caller.Board().home + areas::kMessageBaseFile);
    areas::ReadMessages(caller, base, area);
  }
  void WriteMessage(CallerLink& caller, const char* area) override {
    areas::MessageBase base(caller.Board().home + areas::kMessageBaseFile);
    areas::WriteMessage(caller, base, area);
  }
  void ListFiles(CallerLink& caller, const char* area) override { fileareas::ListFiles(caller, area); }
  void Download(CallerLink& caller, const char* data) override {
    fileareas::Download(caller, data, fileareas::TransferMode::LocalConsole);
  }
  void Upload(CallerLink& caller, const char* directory) override {
    fileareas::Upload(caller, directory, fileareas::TransferMode::LocalConsole);
  }
};

// A door cannot reach the BBS's message areas: it says where they are. File
// areas and transfers it does itself, over its own line.
class DoorServices final : public BoardServices {
 public:
  DoorServices(std::string bbsMenu, EventLog log) : bbsMenu_(std::move(bbsMenu)), log_(std::move(log)) {}
  void ReadMessages(CallerLink& caller, const char*) override { Elsewhere(caller, "Message areas"); }
  void WriteMessage(CallerLink& caller, const char*) override { Elsewhere(caller, "Message areas"); }
  void ListFiles(CallerLink& caller, const char* area) override { fileareas::ListFiles(caller, area); }
  void Download(CallerLink& caller, const char* data) override {
    fileareas::Download(caller, data, fileareas::TransferMode::OverTheLine, Log());
  }
  void Upload(CallerLink& caller, const char* directory) override {
    fileareas::Upload(caller, directory, fileareas::TransferMode::OverTheLine, Log());
  }

 private:
  fileareas::EventSink Log() const {
    return [this](const std::string& event) { log_.Write(event); };
  }
  void Elsewhere(CallerLink& caller, std::string_view what) const {
    caller.HeldNotice(std::string(what) + " are in the " + bbsMenu_ + " menu.");
  }
  std::string bbsMenu_;
  EventLog log_;
};

}  // namespace

std::unique_ptr<BoardServices> MakeConsoleServices() { return std::make_unique<ConsoleServices>(); }
std::unique_ptr<BoardServices> MakeDoorServices(std::string bbsMenu, EventLog log) {
  return std::make_unique<DoorServices>(std::move(bbsMenu), std::move(log));
}

}  // namespace quor::session
