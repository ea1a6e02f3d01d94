// What the host reads of the ZMODEM stream that it carries between the
// caller's program and rz: the file names a sender offers, so that one that
// would leave the upload directory is skipped instead of ending the whole
// batch, and rz's end of the session, which some senders never answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::transfer::zmodem {

// A receiver's ZSKIP as a hex header: the sender goes on with its next file.
std::string SkipHeader();

// The caller's bytes on their way to rz. A frame that offers a file (ZFILE
// and its data subpacket) is held until it is whole; one whose name refuse
// turns down never reaches rz and is answered with ZSKIP. Everything else
// passes at once, unchanged. A stream the filter loses track of passes
// unchanged too: rz's own checks stay behind it.
class OfferFilter {
 public:
  explicit OfferFilter(std::function<bool(std::string_view name)> refuse) : refuse_(std::move(refuse)) {}

  // Takes the caller's bytes; appends what goes on to rz to toProgram and
  // any answer of the host's own to toCaller.
  void Take(std::string_view bytes, std::string& toProgram, std::string& toCaller);
  // The names skipped, in the order offered (a name offered again counts once).
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  enum class State { Hunt, Pads, AfterZdle, Header, Data, DataCrc };
  void Byte(unsigned char c, std::string& toProgram, std::string& toCaller);
  void Step(unsigned char c, std::string& toProgram, std::string& toCaller);
  // The byte a ZDLE sequence stands for, once it is whole; -1 while not,
  // -2 for a frame end (ZCRCE..ZCRCW, kept in end_), -3 for no valid one.
  int Decode(unsigned char c);
  void Release(std::string& toProgram);
  void Offered(std::string& toProgram, std::string& toCaller);

  std::function<bool(std::string_view)> refuse_;
  State state_ = State::Hunt;
  std::string held_;        // raw bytes kept from rz for now
  bool holding_ = false;    // the frame is a file's offer
  bool escaped_ = false;    // a ZDLE came last
  int crcLength_ = 2;       // 2 (CRC-16) or 4 (CRC-32), by the header's kind
  int type_ = -1;
  std::size_t headerBytes_ = 0;
  int crcLeft_ = 0;
  unsigned char end_ = 0;   // the frame end that began the CRC
  std::string data_;        // the offer's subpacket, decoded
  std::vector<std::string> refused_;
};

// rz's bytes on their way to the caller: true from the moment rz has sent
// its ZFIN, when every file is closed and only the sender's "OO" is awaited.
class EndWatch {
 public:
  bool Take(std::string_view bytes);
  bool ended() const { return ended_; }

 private:
  std::string tail_;
  bool ended_ = false;
};

}  // namespace quor::transfer::zmodem
