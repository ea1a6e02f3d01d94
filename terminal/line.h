// The caller's line: raw bytes in and out. Everything the host does with
// them (keys, colours, charsets) is built on these few calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quor::terminal {

class TerminalEncoder;

class Line {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kClosed = -1;   // carrier lost: no byte will come
  static constexpr int kTimeout = -2;  // nothing arrived in time
  // What made the line give up on a caller who stopped taking output.
  enum class Stall { None, Time, Idle };

  // Milliseconds from now until when, rounded up, as poll takes them: 0
  // once it has passed, and never more than an int holds.
  static int MillisecondsUntil(Clock::time_point when);

  virtual ~Line() = default;
  // Next byte (0..255), kClosed, or kTimeout after timeoutMs (< 0 waits).
  virtual int Read(int timeoutMs) = 0;
  // False when the bytes cannot be delivered (carrier lost, or a stall).
  virtual bool Write(std::string_view bytes) = 0;
  // Module text as encoder makes it for the caller, as Write would send
  // encoder.Text(cp437); a line with a buffer of its own encodes into it.
  virtual bool WriteText(const TerminalEncoder& encoder, std::string_view cp437);
  virtual void Flush() {}
  // The descriptor that turns readable when input comes, for a caller that
  // waits on the line and on something else at once (a file transfer); -1
  // when there is none. Bytes already buffered are not seen there: take
  // them with Read(0) first.
  virtual int PollDescriptor() const { return -1; }

  // Bounds every wait for the caller to take output: none goes past
  // deadline (the end of the caller's time), none lasts longer than idle
  // without a byte taken (zero: no such bound). A wait that reaches one
  // gives up and the line is closed from then on; stall() tells which.
  // Virtual for a line that hands its bytes on to another.
  virtual void LimitWrites(std::optional<Clock::time_point> deadline, std::chrono::milliseconds idle) {
    deadline_ = deadline;
    idle_ = idle;
  }
  virtual Stall stall() const { return stall_; }

 protected:
  // A write to a descriptor that never blocks: what write(2) returns, with
  // EAGAIN when the descriptor takes no more for now.
  using NonBlockingWrite = ssize_t (*)(int fd, const char* bytes, std::size_t size);
  // Writes all of bytes to fd, waiting within the bounds above whenever it
  // takes no more. False when the line must close: a hang-up signal came,
  // a bound passed, or a write or a wait failed.
  bool WriteAll(int fd, std::string_view bytes, NonBlockingWrite write);
  // Waits within the bounds above until fd is ready for events (poll's
  // flags; POLLOUT: it takes output again). Idleness counts from since, when
  // the caller last took a byte. False as for WriteAll.
  bool WaitForCaller(int fd, short events, Clock::time_point since);

 private:

  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds idle_{0};
  Stall stall_ = Stall::None;
  std::string text_;  // WriteText's bytes, kept for the capacity
};

// Bytes played from a script; everything written is kept. End of the
// script is carrier loss.
class ScriptLine final : public Line {
 public:
  explicit ScriptLine(std::string input) : input_(std::move(input)) {}
  int Read(int timeoutMs) override;
  bool Write(std::string_view bytes) override;
  const std::string& output() const { return output_; }

 private:
  std::string input_;
  std::size_t next_ = 0;
  std::string output_;
};

// A file descriptor pair (a terminal, a pipe or a pty). A terminal is put
// into raw mode and restored when the line goes away.
class FdLine final : public Line {
 public:
  FdLine(int in, int out);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;
  int Read(int timeoutMs) override;
  bool Write(std::string_view bytes) override;
  bool WriteText(const TerminalEncoder& encoder, std::string_view cp437) override;
  void Flush() override;
  int PollDescriptor() const override { return in_; }
  bool IsTerminal() const { return raw_; }
  // Rows of the terminal window, 0 when unknown.
  int WindowRows() const;

 private:
  int in_;
  int out_;
  bool raw_ = false;
  bool closed_ = false;
  std::string pending_;
  struct Saved;
  Saved* saved_ = nullptr;
  unsigned char buffer_[512];
  std::size_t bufferLength_ = 0;
  std::size_t bufferNext_ = 0;
};

// Called from a hang-up signal's handler (see CatchCallerSignals): every
// line reads as closed.
void SignalHangup();
bool HangupSignalled();

// Restores every terminal put into raw mode; safe to call from a signal
// handler path before _exit.
void RestoreTerminals();

// The signals of a process that serves a caller, set up in this one place
// for every kind of line: SIGHUP, SIGTERM and SIGINT end the visit as a
// hang-up (a waiting read or write wakes up), a broken pipe is a failed
// write rather than the end of the process, and a crash restores the
// terminal before the process dies of it.
void CatchCallerSignals();

}  // namespace quor::terminal
