// Directories of the network part made on first use, parents first.
#pragma once

#include <sys/stat.h>

#include <string>

namespace quor::net {

// Makes dir (ending in '/') and every missing parent; what exists stays.
inline void MakeDirectories(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0755);
  }
}

}  // namespace quor::net
