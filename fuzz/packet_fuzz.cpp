// The FTN packet reader over arbitrary bytes, as a stranger's mailer sends
// them: what it reads must write back to bytes that read the same, and the
// texts it hands on must hold no control bytes.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "net/packet.h"
#include "net/text.h"

namespace {

void CheckText(const quor::net::PackedMessage& m) {
  const auto text = quor::net::ParseText(m.text);
  const std::string shown = quor::net::StripControls(quor::net::DecodeText(m.text, text.Kludge("CHRS").value_or("")));
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) std::abort();
  }
  quor::net::OriginAddress(text.lines);
  quor::net::ParseFtnDate(m.dateTime);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = quor::fuzz::Bytes(data, size);
  std::string error;
  const auto packet = quor::net::ReadPacket(bytes, error);
  if (!packet) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const auto& m : packet->messages) CheckText(m);
  const auto again = quor::net::ReadPacket(quor::net::WritePacket(*packet), error);
  if (!again || again->messages.size() != packet->messages.size() ||
      !(again->header.from == packet->header.from) || !(again->header.to == packet->header.to) ||
      again->header.password != packet->header.password) {
    std::abort();
  }
  for (std::size_t i = 0; i < packet->messages.size(); ++i) {
    const auto& a = packet->messages[i];
    const auto& b = again->messages[i];
    if (a.text != b.text || a.from != b.from || a.to != b.to || a.subject != b.subject || a.dateTime != b.dateTime) {
      std::abort();
    }
  }
  return 0;
}
