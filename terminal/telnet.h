// The caller's line as a telnet connection on a socket that a BBS hands to
// its door.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/line.h"

struct telnet_t;
union telnet_event_t;

namespace quor::terminal {

// Offers the options a door needs (WILL ECHO, WILL SUPPRESS-GO-AHEAD, BINARY
// both ways, DO NAWS) at once and never waits for the answers, so a client
// that does not negotiate still gets its visit. Any other option a client
// asks for is refused. Commands are taken out of the input, 0xFF is doubled
// in the output. A subnegotiation other than a window report is dropped
// whole, and so is what the telnet parser cannot read: only a closed socket
// or a failed write is carrier loss. A subnegotiation without its end holds
// the input for a second at most. The socket stays open: it belongs to
// the BBS.
class TelnetLine final : public Line {
 public:
  // Output is sent once this much has gathered, or at a Flush: a screenful
  // costs one system call, not one per 4 KiB.
  static constexpr std::size_t kSendBytes = 64 * 1024;

  explicit TelnetLine(int socket);
  ~TelnetLine() override;
  TelnetLine(const TelnetLine&) = delete;
  TelnetLine& operator=(const TelnetLine&) = delete;

  int Read(int timeoutMs) override;
  bool Write(std::string_view bytes) override;
  bool WriteText(const TerminalEncoder& encoder, std::string_view cp437) override;
  void Flush() override;
  int PollDescriptor() const override { return fd_; }

  // Rows of the client's window as it last reported them (NAWS); 0 before.
  int WindowRows() const { return rows_; }
  // Called with the rows each time the client reports its window size.
  void OnWindowRows(std::function<void(int)> callback) { onRows_ = std::move(callback); }
  // Asks the client for its terminal type (DO TTYPE, then SEND when it
  // agrees); the answer comes in with later reads.
  void AskTerminalType();
  // The type the client named ("xterm", "ANSI"), empty until then.
  const std::string& TerminalType() const { return ttype_; }

 private:
  static void Event(telnet_t* telnet, telnet_event_t* event, void* self);
  void Receive();  // one read from the socket into the parser
  // Takes the subnegotiations out of what the client sent and passes the
  // rest to the parser. Done here, as the parser would start inflating the
  // input on a client's COMPRESS2 marker whatever its option table says.
  void Filter(std::string_view bytes);
  void FilterByte(unsigned char b, std::string& out);  // passed-on bytes to out
  void AfterIac(unsigned char b, std::string& out);
  void BeginSubnegotiation(unsigned char option);
  void Collect(unsigned char b);  // a byte of the open subnegotiation
  void AfterSubIac(unsigned char b, std::string& out);
  void EndSubnegotiation();
  void WindowReport(std::string_view data);
  void TypeReport(std::string_view data);

  int fd_;
  telnet_t* telnet_ = nullptr;
  bool closed_ = false;
  std::string input_;
  std::size_t next_ = 0;
  // Output on its way to the socket, IAC doubled, written straight into.
  // n bytes free after what is there; inline, as every piece of text asks.
  char* Room(std::size_t n) { return outUsed_ + n <= outSize_ ? out_.get() + outUsed_ : Grow(n); }
  char* Grow(std::size_t n);
  void Append(std::string_view bytes);  // as it is
  void AppendDoubled(std::string_view bytes);  // IAC doubled
  std::unique_ptr<char[]> out_;
  std::size_t outSize_ = 0;
  std::size_t outUsed_ = 0;
  int rows_ = 0;
  std::string ttype_;
  bool askedType_ = false;
  std::function<void(int)> onRows_;
  // Where the client's byte stream stands, as far as finding its
  // subnegotiations needs; the subnegotiation read so far, unescaped.
  enum class Stream : unsigned char { Data, Iac, Option, SubOption, Sub, SubIac };
  Stream stream_ = Stream::Data;
  int subOption_ = -1;
  std::string sub_;
  bool subTooLong_ = false;
  // When the bytes being filtered came, and when the open subnegotiation
  // began: one left open is given up after a moment.
  std::chrono::steady_clock::time_point receivedAt_{};
  std::chrono::steady_clock::time_point subStart_{};
};

// True when fd is an open socket.
bool IsSocket(int fd);


}  // namespace quor::terminal
