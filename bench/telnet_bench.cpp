// Module output on its way to a telnet caller: the terminal encoder (LF to
// CR LF, CP437 to UTF-8 where asked) and the telnet line (IAC doubling, the
// socket), against the same bytes sent to the same socket as they are, and
// a plain copy.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/banner.h"
#include "host/cp437.h"
#include "terminal/telnet.h"
#include "terminal/terminal.h"

namespace {

constexpr std::size_t kOutputBytes = 50 * 1024 * 1024;

// QUOR_BENCH_WAY=portable or ssse3 holds the encoder to a slower way than
// the processor's best, to weigh one way against another.
quor::terminal::FastWay BenchWay() {
  const char* way = std::getenv("QUOR_BENCH_WAY");
  const std::string_view name = way == nullptr ? "" : way;
  if (name == "portable") return quor::terminal::FastWay::kPortable;
  if (name == "ssse3") return quor::terminal::FastWay::kShuffle;
  return quor::terminal::FastWay::kWide;
}

// What modules print, line by line: box-drawing rules and banners, roster
// rows, plain sentences, and now and then a 0xFF (a telnet IAC in CP437).
std::vector<std::string> SampleLines() {
  constexpr auto kRule = quor::Cp437("─ User Name ──────────────┬─Why this user is a member of the club───────────\n");
  constexpr auto kRow = quor::Cp437("Jane Doe                  │ Founding member, ran the first BBS meet\n");
  constexpr auto kBox = quor::Cp437("╔══════════════════════════════════╗ ░▒▓█ ü é ½\n");
  return {
      std::string(quor::kBannerLine1.view()),
      std::string(quor::kBannerLine2.view()),
      std::string(kRule.view()),
      std::string(kRow.view()),
      "    1.) Which modem did you call this board with first?\n",
      "Nice graffiti. Did you draw it with your elbows? Even my 2400 modem winced.\n",
      std::string(kBox.view()),
      "A penny saved is a penny earned \xFF and then spent.\n",
  };
}

// A colour byte goes out as its own escape sequence, apart from the text.
std::string WithoutColours(std::string line) {
  std::erase_if(line, [](char c) { return c >= 1 && c <= 7; });
  return line;
}

// The lines repeated up to 50 MB, each one piece as a module prints it.
struct Output {
  std::string bytes;
  std::vector<std::string_view> pieces;
};

const Output& ModuleOutput() {
  static const Output output = [] {
    Output out;
    const auto lines = SampleLines();
    out.bytes.reserve(kOutputBytes + 256);
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; out.bytes.size() < kOutputBytes; ++i) {
      out.bytes += WithoutColours(lines[i % lines.size()]);
      ends.push_back(out.bytes.size());
    }
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      out.pieces.emplace_back(out.bytes.data() + start, end - start);
      start = end;
    }
    return out;
  }();
  return output;
}

// A socket whose far end is read and thrown away, as a fast client would.
class DrainedSocket {
 public:
  DrainedSocket() {
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
    reader_ = std::thread([fd = fds_[1]] {
      std::vector<char> buffer(1 << 20);
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
    });
  }
  ~DrainedSocket() {
    ::shutdown(fds_[0], SHUT_WR);
    reader_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ModuleOutput().bytes.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const auto& in = ModuleOutput().bytes;
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// What goes out on the line for a caller: the module output encoded, IAC
// doubled.
const std::string& LineBytes(bool utf8) {
  static const std::array<std::string, 2> bytes = [] {
    std::array<std::string, 2> made;
    for (const bool u : {false, true}) {
      const quor::terminal::TerminalEncoder encoder({.ansi = true, .utf8 = u});
      std::string encoded;
      for (const auto piece : ModuleOutput().pieces) encoder.AppendText(encoded, piece);
      for (const char c : encoded) {
        made[u].push_back(c);
        if (c == '\xFF') made[u].push_back(c);
      }
    }
    return made;
  }();
  return bytes[utf8 ? 1 : 0];
}

// Those bytes straight to the socket, in sends of the line's size: what the
// kernel alone costs.
void BM_SocketFloor(benchmark::State& state) {
  const std::string& out = LineBytes(state.range(0) != 0);
  DrainedSocket socket;
  constexpr std::size_t kChunk = quor::terminal::TelnetLine::kSendBytes;
  for (auto _ : state) {
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = ::send(socket.fd(), out.data() + at, std::min(kChunk, out.size() - at), MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
  SetBytes(state);
}

// Encoder and telnet line together, one printed piece at a time, as the
// visit sends module text: encoded into the line's buffer.
void BM_TelnetOutput(benchmark::State& state) {
  const bool utf8 = state.range(0) != 0;
  const quor::terminal::TerminalEncoder encoder({.ansi = true, .utf8 = utf8}, BenchWay());
  DrainedSocket socket;
  quor::terminal::TelnetLine line(socket.fd());
  const auto& pieces = ModuleOutput().pieces;
  for (auto _ : state) {
    for (const auto piece : pieces) line.WriteText(encoder, piece);
    line.Flush();
  }
  SetBytes(state);
}

// The encoder alone, to tell its share from the line's.
void BM_Encoder(benchmark::State& state) {
  const bool utf8 = state.range(0) != 0;
  const quor::terminal::TerminalEncoder encoder({.ansi = true, .utf8 = utf8}, BenchWay());
  const auto& pieces = ModuleOutput().pieces;
  std::string out;
  for (auto _ : state) {
    for (const auto piece : pieces) {
      out.clear();
      encoder.AppendText(out, piece);
      benchmark::DoNotOptimize(out.data());
    }
  }
  SetBytes(state);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SocketFloor)->ArgName("utf8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TelnetOutput)->ArgName("utf8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encoder)->ArgName("utf8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
