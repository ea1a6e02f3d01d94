#include "serve/services.h"

#include <string>

#include "app/modules.h"
#include "areas/files.h"

namespace quor::serve {
namespace {

class ServerServices final : public BoardServices {
 public:
  ServerServices(NodeTable& nodes, int node, std::string module, EventLog log)
      : nodes_(nodes), node_(node), module_(std::move(module)), log_(std::move(log)), console_(MakeConsoleServices()) {}

  // The board's own areas, as on the console; files go over the caller's
  // line, as a door sends them.
  void ReadMessages(CallerLink& caller, const char* area) override { console_->ReadMessages(caller, area); }
  void WriteMessage(CallerLink& caller, const char* area) override { console_->WriteMessage(caller, area); }
  void ListFiles(CallerLink& caller, const char* area) override { fileareas::ListFiles(caller, area); }
  void Download(CallerLink& caller, const char* data) override {
    fileareas::Download(caller, data, fileareas::TransferMode::OverTheLine, Log());
  }
  void Upload(CallerLink& caller, const char* directory) override {
    fileareas::Upload(caller, directory, fileareas::TransferMode::OverTheLine, Log());
  }

  void RunModule(CallerLink& caller, const char* command) override {
    const std::string text = command != nullptr ? command : "";
    const SuiteModule* module = FindModule(SuiteModules(), text.substr(0, text.find(' ')));
    const std::string name = module != nullptr ? module->name : module_;
    // `quor who` shows the module a caller is in, and the menu again after.
    struct Back {
      ServerServices& self;
      std::string previous;
      ~Back() {
        self.module_ = previous;
        self.nodes_.SetModule(self.node_, previous);
      }
    } back{*this, module_};
    module_ = name;
    nodes_.SetModule(node_, name);
    BoardServices::RunModule(caller, command);
  }

 private:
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
