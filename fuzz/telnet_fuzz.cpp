// The key reader behind the telnet line on a door's socket, over arbitrary
// client bytes fed in chunks of every size, so that commands, escape
// sequences and UTF-8 arrive split, on a clock that moves on between chunks.
// The first byte picks the chunk size, the charset and the clock's step.
// What comes out must be keys (never NUL, LF or DEL) and never more keys
// than bytes sent (nothing may inflate the input); the line closes only when
// the client has gone; keys echoed back reach the client with 0xFF doubled.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "terminal/telnet.h"
#include "terminal/terminal.h"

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

// Takes the keys there are for now; false once the line reads as closed.
bool Drain(quor::terminal::KeyReader& keys, std::string& got) {
  for (;;) {
    const int key = keys.Next(0);
    if (key == quor::terminal::Line::kClosed) return false;
    if (key == quor::terminal::Line::kTimeout) return true;
    if (key <= 0 || key > 0xFF || key == '\n' || key == 0x7F) std::abort();
    got.push_back(static_cast<char>(key));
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
  const bool utf8 = (bytes[0] & 0x80) != 0;
  constexpr std::int64_t kSteps[4] = {0, 10, 60, 600};
  const std::int64_t step = kSteps[(bytes[0] >> 5) & 3];
  const std::string input = quor::fuzz::Bytes(bytes + 1, size - 1);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::string got;
  std::string echoed, expected;
  {
    quor::terminal::TelnetLine line(fds[0]);
    line.OnWindowRows([](int rows) {
      if (rows <= 0 || rows > 0xFFFF) std::abort();
    });
    std::int64_t now = 0;
    quor::terminal::KeyReader keys(line, utf8, [&now] { return now; });
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      SendAll(fds[1], input.substr(at, chunk));
      if (!Drain(keys, got)) std::abort();  // the client is still there
      // A client reads the answers to its negotiation as it goes; unread,
      // hundreds of small sends fill a socket long before its bytes would.
      ReceiveAll(fds[1]);
      now += step;
    }
    ReceiveAll(fds[1]);  // the negotiation, when no chunk came
    expected = Escaped(got);
    line.Write(got);
    line.Flush();
    echoed = ReceiveAll(fds[1]);
    ::shutdown(fds[1], SHUT_WR);
    while (Drain(keys, got)) {
    }
  }
  if (echoed != expected) std::abort();
  if (got.size() > input.size()) std::abort();
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
