#include "serve/services.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "app/modules.h"
#include "areas/files.h"
#include "board/call_date.h"
#include "board/users.h"
#include "host/cp437.h"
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

  // Stored as UTF-8 as it came; shown with its control bytes made visible,
  // so a caller's text never colours, moves or clears another's screen.
  int SendNodeMessage(CallerLink& caller, int node, std::string_view text) override {
    const std::string shown = Cp437ToUtf8(text.substr(0, std::min<std::size_t>(text.size(), kNodeMessageLength)));
    const int to = node == kAllNodes ? NodeTable::kToAll : node;
    const int result = nodes_.PostMessage(node_, caller.CallerName(), to, shown);
    if (result > 0) {
      log_.Write(node == kAllNodes ? "message to all nodes (" + std::to_string(result) + ")"
                                   : "message to node " + std::to_string(node));
    }
    if (result == NodeTable::kQuiet) return kNodeQuiet;
    return result < 0 ? kNodeNotInUse : result;
  }
  bool NodeMessages(CallerLink&, int turn) override {
    if (turn >= 0) nodes_.SetQuiet(node_, turn == 0);
    return !nodes_.Quiet(node_);
  }
  bool TakesNodeMessages() const override { return true; }
  std::vector<std::string> TakeNodeMessages() override {
    std::vector<std::string> lines;
    for (const NodeMessage& message : nodes_.TakeMessages(node_)) {
      const std::string text = Visible(ToCp437(message.text));
      lines.push_back(message.returned ? text
                                       : "Message from " + Visible(ToCp437(message.sender)) + " (node " +
                                             std::to_string(message.fromNode) + "): " + text);
    }
    return lines;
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

  // CP437 text with its control bytes as "^[" and the like, as less shows them.
  static std::string Visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        out += '^';
        out += static_cast<char>(byte == 0x7F ? '?' : byte + 0x40);
      } else {
        out += c;
      }
    }
    return out;
  }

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
