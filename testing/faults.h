// Faults injected into the board's file layer, for tests of what a module
// does when the disk lets it down.
#pragma once

#include <string>

#include "board/files.h"

namespace quor::testing {

// Installs hook for the life of the scope; no hook afterwards.
class FaultScope {
 public:
  explicit FaultScope(board::FaultHook hook);
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

// Every write to a file in dir fails with ENOSPC.
board::FaultHook FullDisk(const std::string& dir);

// dir without write permission (EACCES): no file can be created, removed or
// renamed in it, while files already there may still be written. With
// EROFS (a read-only file system) every write fails as well; the hook does
// not see an open's mode, so an existing file fails at its first write
// rather than at its opening.
board::FaultHook ReadOnlyDirectory(const std::string& dir, int error);

// Every rename of a file in dir fails with error (EXDEV, EIO).
board::FaultHook FailedRename(const std::string& dir, int error);

}  // namespace quor::testing
