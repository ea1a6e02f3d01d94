// io_floor's work done by a C++ program with its standard library, linked
// the way quor is: what the runtime's start-up adds to the least a process
// can do for one booth visit.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  const std::string temporary = path + ".tmp";
  std::string record(29604, '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(record.data(), static_cast<std::streamsize>(record.size()))) return 1;
  {
    std::ofstream out(temporary, std::ios::binary);
    if (!out.write(record.data(), static_cast<std::streamsize>(record.size()))) return 1;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : 1;
}
