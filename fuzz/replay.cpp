// Runs a fuzz target's entry over kept inputs, without libFuzzer, so that
// any compiler's build replays them as a test: replay DIR_OR_FILE...
// Every file in a directory (not below it, dot files left out) is one input;
// a directory that is not there has none. A failed check aborts, and the
// input being run is named on stderr first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const fs::path& where) {
  std::error_code error;
  if (!fs::is_directory(where, error)) return fs::exists(where, error) ? std::vector{where} : std::vector<fs::path>{};
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(where)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

bool Replay(const fs::path& input) {
  std::ifstream in(input, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
    return false;
  }
  std::fprintf(stderr, "replay: %s\n", input.c_str());
  // A copy of its exact size, as libFuzzer gives, so a read past the end is
  // seen; never a null pointer, even for no bytes.
  const auto data = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  std::copy(bytes.begin(), bytes.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& input : Inputs(argv[i])) {
      if (!Replay(input)) return 1;
      ++count;
    }
  }
  std::printf("replay: %zu inputs\n", count);
  return 0;
}
