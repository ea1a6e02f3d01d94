// Trace lines built the way the host writes them, for comparing a visit's
// trace exactly. Texts are given as the module writes them: CP437 bytes,
// colour codes as \1 to \7 (write box-drawing text in UTF-8 through
// Cp437("...") or ToCp437), and escaped here as the trace escapes them. A
// whole line that never changes reads best as a literal string instead:
// R"({"call":"HostExit"})".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "session/trace.h"

namespace quor::testing::trace {

inline std::string Print(std::string_view cp437) {
  return R"({"call":"HostPrint","text":)" + session::JsonString(cp437) + "}";
}
inline std::string PutChar(char c) { return R"({"call":"HostPutChar","text":)" + session::JsonString({&c, 1}) + "}"; }
inline std::string SetColor(int code) { return R"({"call":"HostSetColor","code":)" + std::to_string(code) + "}"; }
inline std::string WaitForKeys(std::string_view keys, char result) {
  return R"({"call":"HostWaitForKeys","keys":)" + session::JsonString(keys) + R"(,"result":)" + session::JsonString({&result, 1}) +
         "}";
}
inline std::string InputLine(int max, int mode, std::string_view result) {
  return R"({"call":"HostInputLine","max":)" + std::to_string(max) + R"(,"mode":)" + std::to_string(mode) +
         R"(,"result":)" + session::JsonString(result) + "}";
}
inline std::string WaitKey(int key) { return R"({"call":"HostWaitKey","result":)" + std::to_string(key) + "}"; }
inline std::string GetKey(int key) { return R"({"call":"HostGetKey","result":)" + std::to_string(key) + "}"; }
inline std::string Pause(int seconds) { return R"({"call":"HostPause","seconds":)" + std::to_string(seconds) + "}"; }
inline std::string MenuFunction(int number, std::string_view data) {
  return R"({"call":"HostMenuFunction","number":)" + std::to_string(number) + R"(,"data":)" + session::JsonString(data) +
         "}";
}

// The parts one after the other, for a visit told screen by screen.
inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace quor::testing::trace
