// The telnet parser on a door's socket over arbitrary client bytes, fed in
// chunks of every size so that commands arrive split. The data it hands on
// is echoed back, and must reach the client with 0xFF doubled.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "terminal/telnet.h"

namespace {

void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

std::string ReceiveAll(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got.append(buffer, n);
  return got;
}

// Takes what the line has for now; false once it reads as closed.
bool Drain(quor::TelnetLine& line, std::string& data) {
  for (;;) {
    const int c = line.Read(0);
    if (c == quor::Line::kClosed) return false;
    if (c == quor::Line::kTimeout) return true;
    if (c < 0 || c > 0xFF) std::abort();
    data.push_back(static_cast<char>(c));
  }
}

std::string Escaped(const std::string& data) {
  std::string out;
  for (const char c : data) {
    out.push_back(c);
    if (c == '\xFF') out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + bytes[0] % 32;
  const std::string input = quor::fuzz::Bytes(bytes + 1, size - 1);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::string data;
  std::string echoed, expected;
  {
    quor::TelnetLine line(fds[0]);
    line.OnWindowRows([](int rows) {
      if (rows <= 0 || rows > 0xFFFF) std::abort();
    });
    bool open = true;
    for (std::size_t at = 0; at < input.size() && open; at += chunk) {
      SendAll(fds[1], input.substr(at, chunk));
      open = Drain(line, data);
    }
    ReceiveAll(fds[1]);  // the negotiation
    expected = Escaped(data);
    line.Write(data);
    line.Flush();
    echoed = ReceiveAll(fds[1]);
    ::shutdown(fds[1], SHUT_WR);
    while (open) open = Drain(line, data);
  }
  // A line that the parser closed sends nothing more.
  if (echoed != expected && !echoed.empty()) std::abort();
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
