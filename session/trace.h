// The call trace: one JSON object per line for every host call and for the
// start and end of every module.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace quor::session {

// Module bytes as a JSON string: 0x00-0x7F as themselves (escaped where JSON
// needs it), 0x80-0xFF decoded from CP437.
std::string JsonString(std::string_view cp437);

struct TraceNull {};
using TraceValue = std::variant<TraceNull, bool, std::int64_t, std::string_view>;
struct TraceField {
  const char* key;
  TraceValue value;
};

class Trace {
 public:
  explicit Trace(std::ostream* out) : out_(out) {}
  bool on() const { return out_ != nullptr; }
  // {"call":name, fields...}
  void Call(const char* name, std::initializer_list<TraceField> fields = {});
  // {"event":name, fields...}
  void Event(const char* name, std::initializer_list<TraceField> fields, std::string_view extra = {});

 private:
  void Write(const char* kind, const char* name, std::initializer_list<TraceField> fields,
             std::string_view extra);
  std::ostream* out_;
};

}  // namespace quor::session
