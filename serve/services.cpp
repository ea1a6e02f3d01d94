#include "serve/services.h"

#include <ctime>
#include <string>

#include "app/modules.h"
#include "areas/files.h"
#include "board/call_date.h"
#include "board/users.h"
#include "serve/external_door.h"

namespace quor::serve {
namespace {

class ServerServices final : public BoardServices {
 public:
  ServerServices(NodeTable& nodes, int node, std::string module, EventLog log)
      : nodes_(nodes), node_(node), module_(std::move(module)), log_(std::move(log)), console_(MakeConsoleServices()) {}

  // The board's own areas, as on the console; files go over the caller's
  // line, as a door sends them.
  void ReadMessages(CallerLink& caller, const char* area) override {
    const Doing doing(*this, "message areas");
    console_->ReadMessages(caller, area);
  }
  void WriteMessage(CallerLink& caller, const char* area) override {
    const Doing doing(*this, "message areas");
    console_->WriteMessage(caller, area);
  }
  void ListFiles(CallerLink& caller, const char* area) override {
    const Doing doing(*this, "file areas");
    fileareas::ListFiles(caller, area);
  }
  void Download(CallerLink& caller, const char* data) override {
    const Doing doing(*this, "file areas");
    fileareas::Download(caller, data, fileareas::TransferMode::OverTheLine, Log());
  }
  void Upload(CallerLink& caller, const char* directory) override {
    const Doing doing(*this, "file areas");
    fileareas::Upload(caller, directory, fileareas::TransferMode::OverTheLine, Log());
  }

  std::vector<OnlineNode> Online(CallerLink&) override {
    std::vector<OnlineNode> online;
    for (const NodeRow& row : nodes_.List()) {
      OnlineNode node{};
      node.node = static_cast<std::int16_t>(row.node);
      CopyField(node.name, sizeof node.name, board::RecordText(row.caller));
      CopyField(node.activity, sizeof node.activity, row.caller.empty() ? "logging in" : row.module);
      node.you = row.node == node_;
      online.push_back(node);
    }
    return online;
  }

  std::vector<RecentLogin> RecentLogins(CallerLink&, int max) override {
    std::vector<RecentLogin> recent;
    for (const LoginRow& row : nodes_.Logins(StartOfToday(), max)) {
      RecentLogin login{};
      login.node = static_cast<std::int16_t>(row.node);
      CopyField(login.name, sizeof login.name, board::RecordText(row.caller));
      login.at = board::CallDateAt(row.at);
      recent.push_back(login);
    }
    return recent;
  }

  void RunModule(CallerLink& caller, const char* command) override {
    const std::string text = command != nullptr ? command : "";
    const std::string word = text.substr(0, text.find(' '));
    const SuiteModule* module = FindModule(SuiteModules(), word);
    std::string error;
    const auto door = module == nullptr ? FindDoorSection(caller.Board(), word, error) : std::nullopt;
    if (!error.empty()) log_.Write("error " + error);
    const Doing doing(*this, module != nullptr ? module->name : door ? door->name : module_);
    if (door) {
      RunExternalDoor(caller, *door, node_, OnTelnet());
    } else {
      BoardServices::RunModule(caller, command);
    }
  }

 private:
  bool OnTelnet() {
    for (const NodeRow& row : nodes_.List()) {
      if (row.node == node_) return row.line == "telnet";
    }
    return false;
  }
  // `quor who` and the on-line screen show what a caller does, and the menu
  // again after it.
  struct Doing {
    Doing(ServerServices& services, std::string now) : self(services), previous(services.module_) {
      self.module_ = std::move(now);
      self.nodes_.SetModule(self.node_, self.module_);
    }
    ~Doing() {
      self.module_ = previous;
      self.nodes_.SetModule(self.node_, previous);
    }
    Doing(const Doing&) = delete;
    Doing& operator=(const Doing&) = delete;
    ServerServices& self;
    std::string previous;
  };

  static std::time_t StartOfToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
  }

  fileareas::EventSink Log() const {
    return [this](const std::string& event) { log_.Write(event); };
  }

  NodeTable& nodes_;
  int node_;
  std::string module_;
  EventLog log_;
  std::unique_ptr<BoardServices> console_;
};

}  // namespace

std::shared_ptr<BoardServices> MakeServerServices(NodeTable& nodes, int node, std::string startModule, EventLog log) {
  return std::make_shared<ServerServices>(nodes, node, std::move(startModule), std::move(log));
}

}  // namespace quor::serve
