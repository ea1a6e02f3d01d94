// FTN packets: the Type-2+ header (FSC-0039, with FSC-0048's point form)
// and the packed messages of FTS-0001, read from and written to bytes.
// Every packet from the network is a stranger's: the reader checks every
// length and never reads past the bytes it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"

namespace quor::net {

inline constexpr std::size_t kHeaderSize = 58;
// Field limits of a packed message, each with its NUL.
inline constexpr std::size_t kDateField = 20;
inline constexpr std::size_t kNameField = 36;
inline constexpr std::size_t kSubjectField = 72;

// Message attributes (FTS-0001) that the board reads or writes.
inline constexpr std::uint16_t kPrivate = 0x0001;
inline constexpr std::uint16_t kLocal = 0x0100;

struct PacketHeader {
  Address from;
  Address to;
  std::string password;  // at most 8 bytes
  // The time the packet was made; month 0..11 as the format has it.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A packed message. Its net/node pairs are the message's own; zone and
// point travel in the text's kludges.
struct PackedMessage {
  std::uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  std::uint16_t attribute = 0, cost = 0;
  std::string dateTime;  // "DD Mon YY  HH:MM:SS"
  std::string to, from, subject;
  std::string text;  // lines end in CR
};

struct Packet {
  PacketHeader header;
  std::vector<PackedMessage> messages;
};

// The packet in bytes, or nullopt with a one-line reason in error: a header
// that is short or not version 2, an address without a zone, a message cut
// short, a field without its NUL or over its length, a missing end.
std::optional<Packet> ReadPacket(std::string_view bytes, std::string& error);

// The packet as Type-2+ bytes. Fields longer than their limits are cut to
// fit; NUL bytes in the text end it, so the writer drops them.
std::string WritePacket(const Packet& packet);
// WritePacket in parts, for a writer that streams its messages: the
// kHeaderSize bytes of the header, one message appended, the end appended.
std::string WriteHeader(const PacketHeader& header);
void AppendMessage(std::string& out, const PackedMessage& message);
void AppendEnd(std::string& out);

// "DD Mon YY  HH:MM:SS" for when, and back to a time (UTC as given, the
// offset applied by the caller); nullopt for text that is not such a date.
std::string FtnDate(std::int64_t when);
std::optional<std::int64_t> ParseFtnDate(std::string_view text);

}  // namespace quor::net
