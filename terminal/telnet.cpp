#include "terminal/telnet.h"

#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "terminal/encoder.h"

namespace quor::terminal {
namespace {


// What this end agrees to when the client asks: we echo and suppress
// go-ahead, both sides may go binary, the client may report its window.
// Every option not listed is refused; compression is named only to say so,
// as only a server may start it.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_COMPRESS2, TELNET_WONT, TELNET_DONT},
    {-1, 0, 0},
};

// The longest subnegotiation read; a window report needs four bytes, a
// terminal type a few dozen.
constexpr std::size_t kMaxSubnegotiation = 64;

// A client sends a subnegotiation whole; one still open after this long
// was never going to end, and what comes after it is the caller's again.
constexpr std::chrono::milliseconds kSubnegotiationTime{1000};

// Sixteen bytes at once (SSE2, NEON).
using Block = unsigned char __attribute__((vector_size(16)));

}  // namespace

bool IsSocket(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

TelnetLine::TelnetLine(int socket) : fd_(socket) {
  telnet_ = telnet_init(kOptions, &TelnetLine::Event, 0, this);
  if (telnet_ == nullptr) {
    closed_ = true;
    return;
  }
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  Flush();
}

void TelnetLine::AskTerminalType() {
  if (telnet_ == nullptr) return;
  askedType_ = true;
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  Flush();
}

TelnetLine::~TelnetLine() {
  Flush();
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetLine::Event(telnet_t*, telnet_event_t* event, void* self) {
  auto& line = *static_cast<TelnetLine*>(self);
  switch (event->type) {
    case TELNET_EV_DATA: line.input_.append(event->data.buffer, event->data.size); break;
    case TELNET_EV_SEND: line.Append({event->data.buffer, event->data.size}); break;
    // An error or warning drops what the parser could not read; the caller
    // is still there as long as the socket is.
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(line.telnet_);
      break;
    default: break;
  }
}

void TelnetLine::Filter(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) FilterByte(static_cast<unsigned char>(ch), out);
  if (!out.empty()) telnet_recv(telnet_, out.data(), out.size());
}

void TelnetLine::FilterByte(unsigned char b, std::string& out) {
  switch (stream_) {
    case Stream::Data:
      if (b == TELNET_IAC) {
        stream_ = Stream::Iac;  // passed on with the byte after it
      } else {
        out.push_back(static_cast<char>(b));
      }
      break;
    case Stream::Iac: AfterIac(b, out); break;
    case Stream::Option:
      out.push_back(static_cast<char>(b));
      stream_ = Stream::Data;
      break;
    case Stream::SubOption: BeginSubnegotiation(b); break;
    case Stream::Sub:
      if (b == TELNET_IAC) {
        stream_ = Stream::SubIac;
      } else {
        Collect(b);
      }
      break;
    case Stream::SubIac: AfterSubIac(b, out); break;
  }
}

void TelnetLine::BeginSubnegotiation(unsigned char option) {
  // IAC SB SE and IAC SB IAC ... name no option: the SB was a stray.
  if (option == TELNET_SE) {
    stream_ = Stream::Data;
    return;
  }
  if (option == TELNET_IAC) {
    stream_ = Stream::Iac;
    return;
  }
  subOption_ = option;
  sub_.clear();
  subTooLong_ = false;
  stream_ = Stream::Sub;
}

void TelnetLine::Collect(unsigned char b) {
  if (sub_.size() < kMaxSubnegotiation) {
    sub_.push_back(static_cast<char>(b));
  } else {
    subTooLong_ = true;
  }
}

void TelnetLine::AfterSubIac(unsigned char b, std::string& out) {
  if (b == TELNET_IAC) {  // a doubled IAC is data
    Collect(b);
    stream_ = Stream::Sub;
    return;
  }
  // IAC SE ends it; so does IAC and any other command, which then counts,
  // as the parser would take it.
  EndSubnegotiation();
  if (b == TELNET_SE) {
    stream_ = Stream::Data;
  } else {
    AfterIac(b, out);
  }
}

void TelnetLine::AfterIac(unsigned char b, std::string& out) {
  if (b == TELNET_SB) {
    stream_ = Stream::SubOption;
    subStart_ = receivedAt_;
    return;
  }
  out.push_back(static_cast<char>(TELNET_IAC));
  out.push_back(static_cast<char>(b));
  stream_ = b >= TELNET_WILL && b <= TELNET_DONT ? Stream::Option : Stream::Data;
}

void TelnetLine::EndSubnegotiation() {
  if (subTooLong_) return;
  if (subOption_ == TELNET_TELOPT_NAWS) WindowReport(sub_);
  if (subOption_ == TELNET_TELOPT_TTYPE && askedType_) TypeReport(sub_);
}

void TelnetLine::TypeReport(std::string_view data) {
  // IS, then the name; only printable ASCII is kept of what a client says.
  if (data.empty() || data[0] != 0) return;
  std::string name;
  for (const char c : data.substr(1)) {
    if (c > 0x20 && c < 0x7F && name.size() < 40) name.push_back(c);
  }
  ttype_ = name;
}

void TelnetLine::WindowReport(std::string_view data) {
  if (data.size() != 4) return;  // width and height, two bytes each
  const int rows = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
  if (rows == 0) return;  // the client does not know
  rows_ = rows;
  if (onRows_) onRows_(rows);
}

void TelnetLine::Receive() {
  char buffer[1024];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    closed_ = true;
    return;
  }
  receivedAt_ = std::chrono::steady_clock::now();
  const bool inSub = stream_ == Stream::SubOption || stream_ == Stream::Sub || stream_ == Stream::SubIac;
  if (inSub && receivedAt_ - subStart_ > kSubnegotiationTime) stream_ = Stream::Data;  // dropped as it is
  Filter({buffer, static_cast<std::size_t>(n)});
  Flush();  // answers to the client's negotiation
}

int TelnetLine::Read(int timeoutMs) {
  Flush();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (next_ < input_.size()) {
      const auto byte = static_cast<unsigned char>(input_[next_++]);
      if (next_ == input_.size()) {
        input_.clear();
        next_ = 0;
      }
      return byte;
    }
    if (closed_ || HangupSignalled()) return kClosed;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs < 0 ? -1 : MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      closed_ = true;
      continue;
    }
    if (ready == 0) return kTimeout;
    Receive();
  }
}

namespace {

// Whether the n bytes at p hold an IAC, sixteen at a time.
bool HasIac(const char* p, std::size_t n) {
  if (n < sizeof(Block)) return std::memchr(p, TELNET_IAC, n) != nullptr;
  Block any{};
  for (std::size_t i = 0;; i += sizeof(Block)) {
    const std::size_t at = std::min(i, n - sizeof(Block));  // the last block overlaps the one before
    Block v;
    std::memcpy(&v, p + at, sizeof v);
    any |= static_cast<Block>(v == TELNET_IAC);
    if (at == n - sizeof(Block)) break;
  }
  std::uint64_t half[2];
  std::memcpy(half, &any, sizeof half);
  return (half[0] | half[1]) != 0;
}

}  // namespace

char* TelnetLine::Grow(std::size_t n) {
  // Room for a send's worth and the most a piece of text becomes; more
  // only for a bigger write.
  const std::size_t size = std::max(outUsed_ + n, kSendBytes + 16 * 1024);
  std::unique_ptr<char[]> bigger(new char[size]);  // not zeroed: written before it is sent
  if (outUsed_ > 0) std::memcpy(bigger.get(), out_.get(), outUsed_);
  out_ = std::move(bigger);
  outSize_ = size;
  return out_.get() + outUsed_;
}

void TelnetLine::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  outUsed_ += bytes.size();
}

void TelnetLine::AppendDoubled(std::string_view bytes) {
  for (std::size_t at; (at = bytes.find(static_cast<char>(TELNET_IAC))) != std::string_view::npos;) {
    Append(bytes.substr(0, at + 1));
    Append(bytes.substr(at, 1));
    bytes.remove_prefix(at + 1);
  }
  Append(bytes);
}

bool TelnetLine::Write(std::string_view bytes) {
  if (closed_ || HangupSignalled()) return false;
  // Data doubles IAC and is otherwise sent as it is, as telnet_send would
  // do it, but a run at a time rather than through a call per run; an IAC
  // is rare but for CP437 0xFF.
  if (HasIac(bytes.data(), bytes.size())) {
    AppendDoubled(bytes);
  } else {
    Append(bytes);
  }
  if (outUsed_ >= kSendBytes) Flush();
  return !closed_;
}

bool TelnetLine::WriteText(const TerminalEncoder& encoder, std::string_view cp437) {
  if (closed_ || HangupSignalled()) return false;
  // Encoded straight into the output, a part at a time, the encoder
  // doubling IAC (a CP437 caller's 0xFF) as it goes.
  constexpr std::size_t kPart = 16 * 1024;
  for (std::size_t at = 0; at < cp437.size(); at += kPart) {
    const std::string_view part = cp437.substr(at, kPart);
    char* const start = Room(encoder.MostBytes(part.size()));
    outUsed_ += static_cast<std::size_t>(encoder.EncodeTo(start, part, true) - start);
    if (outUsed_ >= kSendBytes) Flush();
  }
  return !closed_;
}

void TelnetLine::Flush() {
  // Never blocks in the kernel: a caller who stops reading is waited for
  // only within the line's bounds.
  const auto send = [](int fd, const char* bytes, std::size_t size) {
    return ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  };
  if (!closed_ && !WriteAll(fd_, {out_.get(), outUsed_}, send)) closed_ = true;
  outUsed_ = 0;
}

}  // namespace quor::terminal
