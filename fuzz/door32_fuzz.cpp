// The DOOR32.SYS reader over arbitrary bytes, and a door visit from what it accepts.
#include "fuzz/drop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::fuzz::FuzzDropFile("DOOR32.SYS", data, size);
  return 0;
}
