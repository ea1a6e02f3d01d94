#include "session/visit.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/files.h"
#include "board/names.h"
#include "session/local_services.h"

namespace quor::session {
namespace {

void CopyField(char* field, std::size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

// Names from quor.ini are UTF-8; the records hold CP437.
SystemConfigRecord MakeConfig(const board::BoardConfig& board) {
  SystemConfigRecord config{};
  CopyField(config.sysopName, sizeof config.sysopName, board::RecordText(board.sysopName));
  CopyField(config.bbsName, sizeof config.bbsName, board::RecordText(board.bbsName));
  CopyField(config.textPath, sizeof config.textPath, board.textDir);
  CopyField(config.dataPath, sizeof config.dataPath, board.dataDir);
  CopyField(config.ripPath, sizeof config.ripPath, board.ripDir);
  return config;
}

// text, cut to maxLength characters, into value (maxLength + 1 bytes);
// how many went.
std::size_t CopyCut(char* value, int maxLength, std::string_view text) {
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(std::max(maxLength, 0)));
  std::memcpy(value, text.data(), length);
  value[length] = '\0';
  return length;
}

CallLimits Limits(const VisitOptions& options) {
  return {options.minutes.value_or(options.board.minutesLeft), options.enforceTime, options.idleSeconds};
}

std::string ArgsJson(const std::vector<std::string>& args) {
  std::string json = ",\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) json += ',';
    json += JsonString(args[i]);
  }
  return json + ']';
}

std::time_t Now(const VisitOptions& options) { return options.fixedTime ? *options.fixedTime : std::time(nullptr); }

}  // namespace

const SuiteModule* FindModule(std::span<const SuiteModule> modules, std::string_view word) {
  std::string name(word);
  if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".pex") == 0) {
    name.resize(name.size() - 4);
  }
  for (const auto& module : modules) {
    if (::strcasecmp(module.name, name.c_str()) == 0) return &module;
  }
  return nullptr;
}

static_assert(sizeof(SystemConfigRecord::textPath) == board::kMaxDirectory);

Visit::Visit(VisitOptions options, terminal::Line& line)
    : options_(std::move(options)),
      line_(line),
      trace_(options_.trace),
      ownUsers_(options_.users ? nullptr : std::make_unique<board::UserBase>(options_.board.home + "users.db")),
      users_(options_.users ? *options_.users : *ownUsers_),
      services_(options_.services ? options_.services : MakeConsoleServices()),
      config_(MakeConfig(options_.board)),
      timer_(Limits(options_), options_.clock, Now(options_)),
      output_(line, options_.terminal),
      input_(line, output_, timer_, options_.terminal.utf8, options_.clock),
      screens_(output_, input_, user_, options_.board.textDir, GraphicsMode()) {
  TakeCaller();
  timer_.LimitWrites(line_);
  if (services_->TakesNodeMessages()) input_.WatchMessages([this] { return services_->TakeNodeMessages(); });
}

Visit::~Visit() { line_.Flush(); }

void Visit::TakeCaller() {
  const auto& board = options_.board;
  const std::string name = options_.userName.empty() ? board.sysopName : options_.userName;
  const auto known = users_.Find(name);
  level_ = known ? known->level : options_.level.value_or(0);
  // Names from a drop file and the user base are UTF-8 (a drop file's may
  // be CP437); the record holds CP437, made from the one stored form.
  callerName_ = known ? known->name : board::NormalName(name);
  CopyField(user_.name, sizeof user_.name, board::RecordText(callerName_));
  int length = known ? known->screenLength : board.screenLength;
  if (options_.screenLength) length = *options_.screenLength;
  user_.screenLength = static_cast<std::uint16_t>(std::clamp(length, 0, 65535));
  if (options_.lastCall) {
    user_.previousCall = *options_.lastCall;
  } else if (known && known->lastCall) {
    user_.previousCall = *known->lastCall;
  }
}

std::int32_t Visit::CountUsers() { return users_.Count(); }

EndHow Visit::Run(const SuiteModule& module, const std::vector<std::string>& args) {
  trace_.Event("enter", {{"module", std::string_view(module.name)}}, ArgsJson(args));
  auto [how, endsVisit] = Call(module, args);
  // The BBS's next screen must not inherit the module's last colour.
  if (depth_ == 0) output_.RestoreAttributes();
  line_.Flush();
  if (line_.stall() != terminal::Line::Stall::None) {
    how = LineGone();  // the caller never took the module's last output
    endsVisit = true;
  }
  trace_.Event("end", {{"module", std::string_view(module.name)}, {"how", std::string_view(EndName(how))}});
  // A dropped call, log-off or hang-up in a module started by another one
  // ends the module that started it too.
  if (depth_ > 0 && (endsVisit || how == EndHow::Hangup)) throw CallEnd{how};
  return how;
}

Visit::Ended Visit::Call(const SuiteModule& module, const std::vector<std::string>& args) {
  std::vector<std::string> storage{module.name};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  ActiveHostScope scope(*this);
  const bool hungBefore = output_.hungUp();
  Ended ended{EndHow::Return, false};
  ++depth_;
  try {
    module.main(static_cast<int>(storage.size()), argv.data());
    if (output_.hungUp() && !hungBefore) ended.how = EndHow::Hangup;
  } catch (const ModuleExit&) {
    ended.how = EndHow::Exit;
  } catch (const CallEnd& end) {
    // A line that gave up on the caller reads and writes as closed.
    ended = {end.how == EndHow::Carrier ? LineGone() : end.how, true};
  }
  --depth_;
  return ended;
}

EndHow Visit::LineGone() const {
  switch (line_.stall()) {
    case terminal::Line::Stall::Time: return EndHow::Time;
    case terminal::Line::Stall::Idle: return EndHow::Idle;
    case terminal::Line::Stall::None: break;
  }
  return EndHow::Carrier;
}

void Visit::Emit(std::string_view text) {
  while (output_.SendModuleText(text)) input_.WaitForEnter();
}

void Visit::Print(std::string_view formatted) {
  trace_.Call("HostPrint", {{"text", formatted}});
  Emit(formatted);
}

void Visit::PutChar(int c) {
  const char byte = static_cast<char>(c);
  trace_.Call("HostPutChar", {{"text", std::string_view(&byte, 1)}});
  Emit(std::string_view(&byte, 1));
}

void Visit::PutString(const char* s) {
  const std::string_view text = s != nullptr ? s : "";
  trace_.Call("HostPutString", {{"text", text}});
  Emit(text);
}

void Visit::SetColor(int code) {
  trace_.Call("HostSetColor", {{"code", std::int64_t{code}}});
  output_.Send(output_.encoder().Color(code));
}

void Visit::SetAttribute(int attr) {
  trace_.Call("HostSetAttribute", {{"attr", std::int64_t{attr}}});
  output_.Send(output_.encoder().Attribute(attr & 0xFF));
}

void Visit::GotoXY(int column, int row) {
  trace_.Call("HostGotoXY", {{"column", std::int64_t{column}}, {"row", std::int64_t{row}}});
  output_.GotoXY(column, row);
}

void Visit::ClearEol() {
  trace_.Call("HostClearEol");
  output_.Send(output_.encoder().ClearEol());
}

int Visit::WaitKey() {
  const int key = input_.Key();
  trace_.Call("HostWaitKey", {{"result", std::int64_t{key}}});
  return key;
}

int Visit::GetKey() {
  const int key = input_.Key();
  trace_.Call("HostGetKey", {{"result", std::int64_t{key}}});
  return key;
}

char Visit::WaitForKeys(const char* keys) {
  const std::string_view allowed = keys != nullptr ? keys : "";
  const char result = input_.KeyOf(allowed);
  trace_.Call("HostWaitForKeys", {{"keys", allowed}, {"result", std::string_view(&result, 1)}});
  return result;
}

void Visit::InputLine(char* buffer, int maxLength, int mode) {
  const std::string text = input_.EditLine(maxLength, mode);
  if (buffer != nullptr) CopyCut(buffer, maxLength, text);
  trace_.Call("HostInputLine", {{"max", std::int64_t{maxLength}}, {"mode", std::int64_t{mode}}, {"result", std::string_view(text)}});
}

int Visit::MinutesLeft() {
  const int left = timer_.MinutesLeft(Time());
  trace_.Call("HostMinutesLeft", {{"result", std::int64_t{left}}});
  return left;
}

void Visit::Pause(std::int32_t seconds) {
  trace_.Call("HostPause", {{"seconds", std::int64_t{seconds}}});
  line_.Flush();
  if (options_.noPause || seconds <= 0) return;
  // In steps, so a hang-up during a long pause ends the visit at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::min<std::int32_t>(seconds, 3600));
  while (std::chrono::steady_clock::now() < until) {
    if (terminal::HangupSignalled()) throw CallEnd{EndHow::Carrier};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Visit::HangUp() {
  trace_.Call("HostHangUp");
  line_.Flush();
  output_.HangUp();
}

bool Visit::RipActive() {
  trace_.Call("HostRipActive", {{"result", options_.rip}});
  return options_.rip;
}

void Visit::Exit() {
  trace_.Call("HostExit");
  throw ModuleExit{};
}

board::Graphics Visit::GraphicsMode() const {
  if (options_.rip) return board::Graphics::Rip;
  return options_.terminal.ansi ? board::Graphics::Ansi : board::Graphics::Plain;
}

void Visit::HeldNotice(std::string_view text) {
  // The module may clear the screen right after: give the caller time to read.
  output_.Notice(text);
  line_.Flush();
  if (!options_.noPause) std::this_thread::sleep_for(std::chrono::seconds(2));
}

terminal::Line& Visit::RawLine() {
  line_.Flush();
  return line_;
}

void Visit::EndAsLogoff() {
  line_.Flush();
  throw CallEnd{EndHow::Logoff};
}

void Visit::Log(const std::string& event) {
  if (options_.log != nullptr) options_.log->Write(event);
}

void Visit::RunCommand(const char* command) {
  const std::string text = command != nullptr ? command : "";
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = text.find(' ', at);
    const std::size_t end = next == std::string::npos ? text.size() : next;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const SuiteModule* module = words.empty() ? nullptr : FindModule(options_.modules, words[0]);
  if (module == nullptr) {
    HeldNotice(("Module \"" + (words.empty() ? std::string() : words[0]) + "\" is not installed on this board.").c_str());
    return;
  }
  Run(*module, std::vector<std::string>(words.begin() + 1, words.end()));
}

int Visit::MenuFunction(int number, const char* data) {
  if (data != nullptr) {
    trace_.Call("HostMenuFunction", {{"number", std::int64_t{number}}, {"data", std::string_view(data)}});
  } else {
    trace_.Call("HostMenuFunction", {{"number", std::int64_t{number}}, {"data", TraceNull{}}});
  }
  switch (number) {
    case kMenuShowFile: screens_.ShowDisplayFile(data, false); break;
    case kMenuBulletin: screens_.ShowDisplayFile(data, true); break;
    case kMenuRipScene:
      if (data != nullptr) screens_.SendFile(board::ResolveCase(data));
      break;
    case kMenuLogOff: services_->LogOff(*this); break;
    case kMenuReadMessages: services_->ReadMessages(*this, data); break;
    case kMenuWriteMessage: services_->WriteMessage(*this, data); break;
    case kMenuListFiles: services_->ListFiles(*this, data); break;
    case kMenuDownload: services_->Download(*this, data); break;
    case kMenuUpload: services_->Upload(*this, data); break;
    case kMenuRunModule: services_->RunModule(*this, data); break;
    default: break;
  }
  return 0;
}

bool Visit::ReadUser(UserRecord& record, std::int32_t index) {
  trace_.Call("HostReadUser", {{"index", std::int64_t{index}}});
  const bool ok = users_.Read(index, record);
  if (!ok) std::memset(&record, 0, sizeof record);
  return ok;
}

int Visit::IniValue(const char* file, const char* key, char* value, int maxLength) {
  std::string found;
  const bool ok = file != nullptr && key != nullptr && board::IniLookup(file, key, found);
  if (ok && value != nullptr && maxLength >= 0) found.resize(CopyCut(value, maxLength, found));
  trace_.Call("HostIniValue", {{"file", std::string_view(file ? file : "")},
                               {"key", std::string_view(key ? key : "")},
                               {"max", std::int64_t{maxLength}},
                               {"result", ok},
                               {"value", ok ? TraceValue(std::string_view(found)) : TraceValue(TraceNull{})}});
  return ok ? 1 : 0;
}

int Visit::BoardSetting(const char* section, const char* key, char* value, int maxLength) {
  if (section == nullptr || key == nullptr || value == nullptr || maxLength < 0) return 0;
  const std::string name = board::Lower(section) + "." + board::Lower(key);
  const auto it = options_.board.values.find(name);
  if (it == options_.board.values.end()) return 0;
  // The booth's maker right belongs to an account: a name the user base
  // does not hold is nobody's, or a stranger could sign up as it.
  const std::string text = name == "vote.makername" ? MakerAccount(it->second) : it->second;
  CopyCut(value, maxLength, board::RecordText(text));  // quor.ini is UTF-8, modules CP437
  return 1;
}

// Not traced: who else is on changes from call to call, and the screen that
// shows it is in the trace.
int Visit::OnlineNodes(OnlineNode* nodes, int max) {
  if (nodes == nullptr || max <= 0) return 0;
  const std::vector<OnlineNode> online = services_->Online(*this);
  const int count = std::min(max, static_cast<int>(online.size()));
  std::copy_n(online.begin(), count, nodes);
  return count;
}

int Visit::RecentLogins(RecentLogin* logins, int max) {
  if (logins == nullptr || max <= 0) return 0;
  const std::vector<RecentLogin> recent = services_->RecentLogins(*this, max);
  const int count = std::min(max, static_cast<int>(recent.size()));
  std::copy_n(recent.begin(), count, logins);
  return count;
}

int Visit::SendNodeMessage(int node, const char* text) {
  const std::string_view message = text != nullptr ? std::string_view(text) : std::string_view();
  const int result = services_->SendNodeMessage(*this, node, message);
  trace_.Call("HostSendNodeMessage",
              {{"node", std::int64_t{node}}, {"text", message}, {"result", std::int64_t{result}}});
  return result;
}

bool Visit::NodeMessages(int turn) {
  const bool on = services_->NodeMessages(*this, turn);
  trace_.Call("HostNodeMessages", {{"turn", std::int64_t{turn}}, {"result", on}});
  return on;
}

int Visit::PageSysop() {
  const int result = services_->PageSysop(*this);
  trace_.Call("HostPageSysop", {{"result", std::int64_t{result}}});
  return result;
}

void Visit::CreditTime(std::int64_t seconds) {
  timer_.Credit(seconds);
  timer_.LimitWrites(line_);
}

std::string Visit::MakerAccount(const std::string& setting) {
  if (board::NormalName(setting).empty()) return {};
  const auto maker = users_.Find(setting);
  return maker ? maker->name : std::string();
}

std::time_t Visit::Time() { return Now(options_); }
void Visit::Srand(unsigned seed) { std::srand(seed); }
int Visit::Rand() { return std::rand(); }

}  // namespace quor::session
