// The two commands that keep the board on the network, as quor runs them.
// Their libraries (libssh, cpp-httplib and OpenSSL under both) take a
// process milliseconds and megabytes to load, which every short visit would
// pay: quor links none of them and puts quor-serve, the same program with
// them, in its own place for these. The process stays the same one (its id,
// descriptors and signals), so a service manager or a script sees no
// difference.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/web_serve.h"
#include "listener/listener.h"

namespace quor {
namespace {

// The arguments this process was started with, each NUL-terminated.
std::string OwnArguments() {
  std::string args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  char block[4096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) args.append(block, static_cast<std::size_t>(n));
  ::close(fd);
  return args;
}

// quor-serve beside this program; empty when this program's own place is
// unknown.
std::string ServerProgram() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  const std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "quor-serve";
}

int RunServerProgram() {
  const std::string program = ServerProgram();
  if (program.empty()) return Fail("cannot find quor-serve: this program's own path is unknown", kUnusable);
  std::string args = OwnArguments();
  std::vector<char*> argv;
  for (std::size_t at = 0; at < args.size(); at += std::strlen(args.data() + at) + 1) argv.push_back(args.data() + at);
  if (argv.empty()) return Fail("cannot read this process's arguments", kUnusable);
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return Fail("cannot run " + program + " (quor-serve is installed beside quor): " + std::strerror(errno),
              kUnusable);
}

}  // namespace

int listener::RunServer(const std::string&, const serve::Overrides&) { return RunServerProgram(); }

int ServeWebPages(const board::BoardConfig&, const std::string&) { return RunServerProgram(); }

}  // namespace quor

// quor is linked statically, and SQLite's one call of dlopen comes here (see
// app/CMakeLists.txt): the user base never loads an extension.
extern "C" void* __wrap_dlopen(const char*, int) { return nullptr; }
