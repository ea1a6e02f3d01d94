#include "session/trace.h"

#include <cstdio>

#include "host/cp437.h"

namespace quor::session {

std::string JsonString(std::string_view cp437) {
  std::string out = "\"";
  for (const char ch : cp437) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          AppendUtf8(out, Cp437ToUnicode(c));
        }
    }
  }
  out += '"';
  return out;
}

void Trace::Call(const char* name, std::initializer_list<TraceField> fields) {
  Write("call", name, fields, {});
}

void Trace::Event(const char* name, std::initializer_list<TraceField> fields, std::string_view extra) {
  Write("event", name, fields, extra);
}

void Trace::Write(const char* kind, const char* name, std::initializer_list<TraceField> fields,
                  std::string_view extra) {
  if (out_ == nullptr) return;
  std::string line = "{\"";
  line += kind;
  line += "\":\"";
  line += name;
  line += '"';
  for (const auto& field : fields) {
    line += ",\"";
    line += field.key;
    line += "\":";
    if (std::holds_alternative<TraceNull>(field.value)) {
      line += "null";
    } else if (const bool* b = std::get_if<bool>(&field.value)) {
      line += *b ? "true" : "false";
    } else if (const auto* n = std::get_if<std::int64_t>(&field.value)) {
      line += std::to_string(*n);
    } else {
      line += JsonString(std::get<std::string_view>(field.value));
    }
  }
  line += extra;
  line += "}\n";
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

}  // namespace quor::session
