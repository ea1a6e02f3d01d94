#include "transfer/zmodem.h"

#include <cstdint>

namespace quor::transfer::zmodem {
namespace {

constexpr unsigned char kPad = '*';
constexpr unsigned char kZdle = 0x18;
constexpr unsigned char kXon = 0x11;
// Frame types (the header's first byte).
constexpr int kZsinit = 2;
constexpr int kZfile = 4;
constexpr int kZskip = 5;
constexpr int kZdata = 10;
constexpr int kZcommand = 18;
constexpr std::size_t kHeaderFlags = 4;
// ZCRCE and ZCRCW end a frame; ZCRCG and ZCRCQ end a subpacket that more follow.
constexpr unsigned char kZcrce = 'h', kZcrcg = 'i', kZcrcq = 'j', kZcrcw = 'k';
constexpr unsigned char kZrub0 = 'l', kZrub1 = 'm';
// A file's offer is a name and a few numbers: past this it is no offer.
constexpr std::size_t kMostHeld = 8192;

bool HasData(int type) { return type == kZsinit || type == kZfile || type == kZdata || type == kZcommand; }

std::uint16_t Crc16(const unsigned char* bytes, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

}  // namespace

std::string SkipHeader() {
  const unsigned char header[5] = {kZskip, 0, 0, 0, 0};
  const std::uint16_t crc = Crc16(header, sizeof header);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "**\x18"
                    "B";
  auto hex = [&](unsigned byte) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  };
  for (const unsigned char byte : header) hex(byte);
  hex(crc >> 8);
  hex(crc & 0xFF);
  return out + "\r\x8a" + static_cast<char>(kXon);
}

void OfferFilter::Take(std::string_view bytes, std::string& toProgram, std::string& toCaller) {
  for (const char c : bytes) Byte(static_cast<unsigned char>(c), toProgram, toCaller);
  // Bytes that cannot belong to an offer go on now, not with the next read.
  if (!holding_ && state_ != State::Pads && state_ != State::AfterZdle && state_ != State::Header) Release(toProgram);
}

int OfferFilter::Decode(unsigned char c) {
  if (!escaped_) {
    if (c != kZdle) return c;
    escaped_ = true;
    return -1;
  }
  escaped_ = false;
  if (c == kZcrce || c == kZcrcg || c == kZcrcq || c == kZcrcw) {
    end_ = c;
    return -2;
  }
  if (c == kZrub0) return 0x7F;
  if (c == kZrub1) return 0xFF;
  if ((c & 0x60) == 0x40) return c ^ 0x40;
  return -3;
}

void OfferFilter::Release(std::string& toProgram) {
  toProgram += held_;
  held_.clear();
}

void OfferFilter::Byte(unsigned char c, std::string& toProgram, std::string& toCaller) {
  Step(c, toProgram, toCaller);
  // However long a run of pads or a header that is no offer, it goes on.
  if (!holding_ && held_.size() > kMostHeld) Release(toProgram);
}

void OfferFilter::Step(unsigned char c, std::string& toProgram, std::string& toCaller) {
  held_.push_back(static_cast<char>(c));
  auto lost = [&] {  // not a frame as expected: it passes as it is
    holding_ = false;
    escaped_ = false;
    state_ = State::Hunt;
  };
  switch (state_) {
    case State::Hunt:
      if (c != kPad) return;
      held_.pop_back();  // what came before this frame is no part of it
      Release(toProgram);
      held_.push_back(static_cast<char>(c));
      state_ = State::Pads;
      return;
    case State::Pads:
      if (c == kZdle) state_ = State::AfterZdle;
      else if (c != kPad) lost();
      return;
    case State::AfterZdle:
      if (c == 'A' || c == 'C') {
        crcLength_ = c == 'A' ? 2 : 4;
        headerBytes_ = 0;
        type_ = -1;
        escaped_ = false;
        state_ = State::Header;
      } else {
        lost();  // a hex header (or none) carries no offer
      }
      return;
    case State::Header: {
      const int byte = Decode(c);
      if (byte == -1) return;
      if (byte < 0) return lost();
      if (++headerBytes_ == 1) {
        type_ = byte;
        holding_ = type_ == kZfile;
        data_.clear();
      }
      if (headerBytes_ < 1 + kHeaderFlags + static_cast<std::size_t>(crcLength_)) return;
      state_ = HasData(type_) ? State::Data : State::Hunt;
      return;
    }
    case State::Data: {
      const int byte = Decode(c);
      if (byte == -1) return;
      if (byte == -3) return lost();
      if (byte == -2) {
        crcLeft_ = crcLength_;
        state_ = State::DataCrc;
        return;
      }
      if (holding_) data_.push_back(static_cast<char>(byte));
      if (holding_ && held_.size() > kMostHeld) holding_ = false;
      return;
    }
    case State::DataCrc: {
      const int byte = Decode(c);
      if (byte == -1) return;
      if (byte < 0) return lost();
      if (--crcLeft_ > 0) return;
      if (holding_) Offered(toProgram, toCaller);
      state_ = end_ == kZcrce || end_ == kZcrcw ? State::Hunt : State::Data;
      return;
    }
  }
}

void OfferFilter::Offered(std::string& toProgram, std::string& toCaller) {
  holding_ = false;
  const std::string name = data_.substr(0, data_.find('\0'));
  if (!refuse_ || !refuse_(name)) return Release(toProgram);
  held_.clear();
  toCaller += SkipHeader();
  if (refused_.empty() || refused_.back() != name) refused_.push_back(name);
}

bool EndWatch::Take(std::string_view bytes) {
  if (ended_) return true;
  // rz's output is hex headers only; ZFIN's begins ZDLE 'B' "08".
  tail_ += bytes;
  ended_ = tail_.find("\x18"
                      "B08") != std::string::npos;
  if (tail_.size() > 3) tail_.erase(0, tail_.size() - 3);
  return ended_;
}

}  // namespace quor::transfer::zmodem
