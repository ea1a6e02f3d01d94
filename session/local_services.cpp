/*
 * Supplies the two sets of board services for visits that work without a server, each built by its
 * own factory. Calls are passed to the message and file area functions with the caller's link; the
 * sets differ in how files are transferred and in whether messages are reached at all.
 */
#include "session/local_services.h"

#include "fileareas/files.h"
#include "msgareas/msgedit.h"
#include "msgareas/msgread.h"

namespace quor::session {

namespace {

// Holds no state: the message base is constructed for the one call and gone when it returns.
class ConsoleServices final : public services::BoardServices {
 public:
  void ReadMessages(services::CallerLink& caller, const char* area) override {
    // The two parts are joined as they are, so the separator has to be in one of them.
    msgareas::MessageBase base(caller.Board().home + msgareas::kMessageBaseFile);
    msgareas::ReadMessages(caller, base, area);
  }
  void WriteMessage(services::CallerLink& caller, const char* area) override {
    msgareas::MessageBase base(caller.Board().home + msgareas::kMessageBaseFile);
    msgareas::WriteMessage(caller, base, area);
  }
  void ListFiles(services::CallerLink& caller, const char* area) override { fileareas::ListFiles(caller, area); }
  void Download(services::CallerLink& caller, const char* data) override {
    // No event sink is passed here, unlike the door's transfers.
    fileareas::Download(caller, data, fileareas::TransferMode::LocalConsole);
  }
  void Upload(services::CallerLink& caller, const char* directory) override {
    fileareas::Upload(caller, directory, fileareas::TransferMode::LocalConsole);
  }
};

// A door cannot reach the BBS's message areas: it says where they are. File
// areas and transfers it does itself, over its own line.
class DoorServices final : public services::BoardServices {
 public:
  // The log is held by value: a node or peer set on the original after this does not show in the
  // lines written here, so set them before handing it over.
  DoorServices(std::string bbsMenu, EventLog log) : bbsMenu_(std::move(bbsMenu)), log_(std::move(log)) {}
  // The area is ignored, as reading and writing get the same answer. With a bbsMenu of "Main" it
  // is "Message areas are in the Main menu."
  void ReadMessages(services::CallerLink& caller, const char*) override { Elsewhere(caller, "Message areas"); }
  void WriteMessage(services::CallerLink& caller, const char*) override { Elsewhere(caller, "Message areas"); }
  void ListFiles(services::CallerLink& caller, const char* area) override { fileareas::ListFiles(caller, area); }
  void Download(services::CallerLink& caller, const char* data) override {
    fileareas::Download(caller, data, fileareas::TransferMode::OverTheLine, Log());
  }
  void Upload(services::CallerLink& caller, const char* directory) override {
    fileareas::Upload(caller, directory, fileareas::TransferMode::OverTheLine, Log());
  }

 private:
  // The sink captures this, so it must not be called once the services object is gone.
  fileareas::EventSink Log() const {
    return [this](const std::string& event) { log_.Write(event); };
  }
  void Elsewhere(services::CallerLink& caller, std::string_view what) const {
    caller.HeldNotice(std::string(what) + " are in the " + bbsMenu_ + " menu.");
  }
  std::string bbsMenu_;
  EventLog log_;
};

}  // namespace

std::unique_ptr<services::BoardServices> MakeConsoleServices() { return std::make_unique<ConsoleServices>(); }
// The result owns its copies of the menu name and the log, and the receiver owns the result.
std::unique_ptr<services::BoardServices> MakeDoorServices(std::string bbsMenu, EventLog log) {
  return std::make_unique<DoorServices>(std::move(bbsMenu), std::move(log));
}

}  // namespace quor::session
