#include "serve/services.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "board/call_date.h"
#include "board/users.h"
#include "fileareas/files.h"
#include "host/cp437.h"
#include "serve/external_door.h"
#include "session/local_services.h"
#include "suite/modules.h"

namespace quor::serve {
namespace {

class ServerServices final : public services::BoardServices {
 public:
  ServerServices(NodeTable& nodes, int node, std::string module, session::EventLog log)
      : nodes_(nodes), node_(node), module_(std::move(module)), log_(std::move(log)), console_(session::MakeConsoleServices()) {}

  // The board's own areas, as on the console; files go over the caller's
  // line, as a door sends them.
  void ReadMessages(services::CallerLink& caller, const char* area) override {
    const Doing doing(*this, "message areas");
    console_->ReadMessages(caller, area);
  }
  void WriteMessage(services::CallerLink& caller, const char* area) override {
    const Doing doing(*this, "message areas");
    console_->WriteMessage(caller, area);
  }
  void ListFiles(services::CallerLink& caller, const char* area) override {
    const Doing doing(*this, "file areas");
    fileareas::ListFiles(caller, area);
  }
  void Download(services::CallerLink& caller, const char* data) override {
    const Doing doing(*this, "file areas");
    fileareas::Download(caller, data, fileareas::TransferMode::OverTheLine, Log());
  }
  void Upload(services::CallerLink& caller, const char* directory) override {
    const Doing doing(*this, "file areas");
    fileareas::Upload(caller, directory, fileareas::TransferMode::OverTheLine, Log());
  }

  std::vector<OnlineNode> Online(services::CallerLink&) override {
    std::vector<OnlineNode> online;
    for (const NodeRow& row : nodes_.List()) {
      OnlineNode node{};
      node.node = static_cast<std::int16_t>(row.node);
      services::CopyField(node.name, sizeof node.name, board::RecordText(row.caller));
      services::CopyField(node.activity, sizeof node.activity, row.caller.empty() ? "logging in" : row.module);
      node.you = row.node == node_;
      online.push_back(node);
    }
    return online;
  }

  std::vector<RecentLogin> RecentLogins(services::CallerLink&, int max) override {
    std::vector<RecentLogin> recent;
    for (const LoginRow& row : nodes_.Logins(StartOfToday(), max)) {
      RecentLogin login{};
      login.node = static_cast<std::int16_t>(row.node);
      services::CopyField(login.name, sizeof login.name, board::RecordText(row.caller));
      login.at = board::CallDateAt(row.at);
      recent.push_back(login);
    }
    return recent;
  }

  // Stored as UTF-8 as it came; shown with its control bytes made visible,
  // so a caller's text never colours, moves or clears another's screen.
  int SendNodeMessage(services::CallerLink& caller, int node, std::string_view text) override {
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
  bool NodeMessages(services::CallerLink&, int turn) override {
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

  // The page waits [Serve] PageSeconds (default 60) for the sysop's `quor
  // chat`; a key gives up sooner.
  int PageSysop(services::CallerLink& caller) override {
    nodes_.Page(node_);
    log_.Write("page the sysop");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(PageSeconds(caller.Board()));
    caller.Show("\n\6Paging the sysop (a key stops it)...\n");
    while (std::chrono::steady_clock::now() < giveUp) {
      if (nodes_.PageState(node_) == "chat") {
        Chat(caller);
        return 1;
      }
      if (caller.KeyWithin(1000, false) >= 0) break;
    }
    const bool answered = nodes_.PageState(node_) == "chat";  // at the last moment
    if (answered) {
      Chat(caller);
      return 1;
    }
    nodes_.EndPage(node_);
    log_.Write("page not answered");
    return 0;
  }

  void RunModule(services::CallerLink& caller, const char* command) override {
    const std::string text = command != nullptr ? command : "";
    const std::string word = text.substr(0, text.find(' '));
    const session::SuiteModule* module = session::FindModule(suite::SuiteModules(), word);
    std::string error;
    const auto door = module == nullptr ? FindDoorSection(caller.Board(), word, error) : std::nullopt;
    if (!error.empty()) log_.Write("error " + error);
    const Doing doing(*this, module != nullptr ? module->name : door ? door->name : module_);
    if (door) {
      RunExternalDoor(caller, *door, node_, OnTelnet());
    } else {
      services::BoardServices::RunModule(caller, command);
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

  static int PageSeconds(const board::BoardConfig& board) {
    const auto it = board.values.find("serve.pageseconds");
    const int seconds = it != board.values.end() ? std::atoi(it->second.c_str()) : 60;
    return seconds > 0 ? seconds : 60;
  }

  // Line by line: what the caller types goes to the sysop at Enter; the
  // sysop's lines are shown when the caller's own line is empty, never in
  // the middle of it. The sysop ends the chat (or leaves it).
  void Chat(services::CallerLink& caller) {
    const auto started = std::chrono::steady_clock::now();
    log_.Write("chat with the sysop");
    caller.Show("\n\6The sysop is here. Type a line and press Enter; the sysop ends the chat.\n\7");
    std::string typed;
    // Credited as it goes, so that the call's end never comes in a chat.
    struct Credit {
      services::CallerLink& caller;
      std::chrono::steady_clock::time_point started;
      std::int64_t given = 0;
      void Now() {
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        caller.CreditTime(spent.count() - given);
        given = spent.count();
      }
      ~Credit() { Now(); }
    } credit{caller, started};
    for (;; credit.Now()) {
      if (typed.empty()) {
        for (const std::string& line : nodes_.Hear(node_, true)) caller.Show("\5Sysop: \7" + Visible(ToCp437(line)) + "\n");
        if (nodes_.PageState(node_) != "chat") break;
      }
      const int key = caller.KeyWithin(500, !typed.empty());
      if (key < 0) continue;
      if (key == kKeyEnter) {
        caller.Show("\n");
        if (!typed.empty()) nodes_.Say(node_, false, Cp437ToUtf8(typed));
        typed.clear();
      } else if (key == kKeyBackspace) {
        if (!typed.empty()) {
          typed.pop_back();
          caller.Show("\b \b");
        }
      } else if (((key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFE)) && typed.size() < 78) {
        typed.push_back(static_cast<char>(key));
        caller.Show(std::string(1, static_cast<char>(key)));
      }
    }
    nodes_.EndPage(node_);
    caller.Show("\n\6The chat is over.\n");
    log_.Write("chat over");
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
  session::EventLog log_;
  std::unique_ptr<services::BoardServices> console_;
};

}  // namespace

std::shared_ptr<services::BoardServices> MakeServerServices(NodeTable& nodes, int node, std::string startModule, session::EventLog log) {
  return std::make_shared<ServerServices>(nodes, node, std::move(startModule), std::move(log));
}

}  // namespace quor::serve
