#include "testing/testing.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/users.h"
#include "suite/modules.h"

namespace quor::testing {

TestBoard::TestBoard() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quor-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern + "/";
  for (const char* dir : {"text", "data", "rip"}) std::filesystem::create_directory(home_ + dir);
  Write("quor.ini",
        "[System]\nSysopName=Sysop Person\nBBSName=Test Board\nTextDir=text/\nDataDir=data/\n"
        "RipDir=rip/\n[Caller]\nScreenLength=24\nMinutesLeft=60\n");
}

TestBoard::~TestBoard() {
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

void TestBoard::Write(const std::string& relative, const std::string& bytes) const {
  std::ofstream out(home_ + relative, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TestBoard::Read(const std::string& relative) const {
  std::ifstream in(home_ + relative, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool TestBoard::Exists(const std::string& relative) const {
  struct stat st;
  return ::stat((home_ + relative).c_str(), &st) == 0;
}

void TestBoard::Remove(const std::string& relative) const {
  std::error_code ignored;
  std::filesystem::remove_all(home_ + relative, ignored);
}

void TestBoard::Setting(const std::string& section, const std::string& key,
                        const std::string& value) const {
  std::ofstream out(home_ + "quor.ini", std::ios::app);
  out << "[" << section << "]\n" << key << "=" << value << "\n";
}

void TestBoard::AddUser(const std::string& name, int level, const std::string& comment,
                        int screenLength) const {
  board::UserBase users(home_ + "users.db");
  board::User user;
  user.name = name;
  user.level = level;
  user.comment = comment;
  user.screenLength = screenLength;
  std::string error;
  if (!users.Add(user, error)) throw std::runtime_error("cannot add user: " + error);
}

std::vector<std::string> VisitResult::Calls(const std::string& service) const {
  std::vector<std::string> calls;
  const std::string prefix = "{\"call\":\"" + service + "\"";
  for (const auto& line : trace) {
    if (line.rfind(prefix, 0) == 0 && (line[prefix.size()] == ',' || line[prefix.size()] == '}')) {
      calls.push_back(line);
    }
  }
  return calls;
}

std::string VisitResult::Printed() const {
  std::string text;
  for (const auto& line : trace) {
    const auto at = line.find(",\"text\":\"");
    if (at == std::string::npos || line.rfind("{\"call\":\"HostP", 0) != 0) continue;
    const auto start = at + 9;
    text += line.substr(start, line.size() - start - 2);  // drop the closing "}
  }
  return text;
}

namespace {

// The script's keys, with the test's hook before each.
class HookedLine final : public terminal::Line {
 public:
  HookedLine(terminal::ScriptLine& script, const std::function<void(std::size_t)>& hook) : script_(script), hook_(hook) {}
  int Read(int timeoutMs) override {
    if (hook_ && called_ != next_) {  // once for each key, whatever reads again
      called_ = next_;
      hook_(next_);
    }
    const int key = script_.Read(timeoutMs);
    if (key >= 0) ++next_;
    return key;
  }
  bool Write(std::string_view bytes) override { return script_.Write(bytes); }

 private:
  terminal::ScriptLine& script_;
  const std::function<void(std::size_t)>& hook_;
  std::size_t next_ = 0;
  std::size_t called_ = static_cast<std::size_t>(-1);
};

}  // namespace

VisitResult RunVisit(const TestBoard& boardDir, const VisitSpec& spec) {
  std::string error;
  auto config = board::LoadBoard(boardDir.home(), error);
  if (!config) throw std::runtime_error(error);
  const session::SuiteModule* module = session::FindModule(suite::SuiteModules(), spec.module);
  if (module == nullptr) throw std::runtime_error("no module " + spec.module);

  std::ostringstream trace;
  session::VisitOptions options;
  options.board = *config;
  options.userName = spec.user;
  options.fixedTime = spec.time;
  options.minutes = spec.minutes;
  options.screenLength = spec.screenLength;
  options.lastCall = spec.lastCall;
  options.rip = spec.rip;
  options.terminal.ansi = !spec.plain;
  options.terminal.utf8 = spec.utf8;
  options.noPause = true;
  options.modules = suite::SuiteModules();
  options.trace = &trace;
  options.services = spec.services;
  const session::EventLog log(boardDir.home() + "quor.log", "1");
  if (spec.log) options.log = &log;

  terminal::ScriptLine line(spec.keys);
  HookedLine hooked(line, spec.beforeKey);
  VisitResult result;
  {
    session::Visit visit(options, hooked);
    result.how = visit.Run(*module, spec.args);
  }
  result.output = line.output();
  std::istringstream lines(trace.str());
  for (std::string l; std::getline(lines, l);) result.trace.push_back(l);
  return result;
}

std::string QuorBinary() {
  const char* path = std::getenv("QUOR_BIN");
  return path != nullptr ? path : QUOR_BIN_PATH;
}

std::string SourceDir() { return QUOR_SOURCE_PATH; }

QuorRun RunQuor(const std::string& args, const std::string& input, bool stderrToo) {
  // The input goes through a file: any byte, quotes included, arrives as it is.
  char inputPath[] = "/tmp/quor-input-XXXXXX";
  const int fd = ::mkstemp(inputPath);
  if (fd < 0 || ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("cannot write the input file");
  }
  ::close(fd);
  const std::string command = QuorBinary() + " " + args + " <" + inputPath + (stderrToo ? " 2>&1" : " 2>/dev/null");
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  ::unlink(inputPath);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace quor::testing
