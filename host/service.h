// The one object behind the host contract. A host back end implements this;
// the free Host* functions of host.h forward to the active one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "host/host.h"

namespace quor {

// Thrown by HostExit and caught where the host entered the module, so the
// module ends from any depth. Modules never catch it.
struct ModuleExit {};

// The file layer behind HostOpen and its kin. A visit has one; so has the
// process, for when no visit is active, so that sysop commands and web pages
// read and write the module files through the modules' own code, under the
// same locks.
class FileService {
 public:
  virtual ~FileService() = default;
  virtual std::FILE* Open(const char* path, const char* mode) = 0;
  virtual int Remove(const char* path) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual bool FileTime(const char* path, std::time_t& mtime) = 0;
  virtual int Sync(std::FILE* f) = 0;
  virtual bool Copy(std::FILE* from, std::FILE* to) = 0;
  virtual int SyncDir(const char* path) = 0;
  virtual std::FILE* CreateTemp(const char* dir, char* nameOut, int nameMax) = 0;
  virtual int FileTarget(const char* path, char* out, int outMax) = 0;
  virtual int KeepOwner(std::FILE* f, const char* like) = 0;
  // An exclusive advisory lock on path (a file, made when missing, or a
  // directory): the descriptor that holds it, or -1.
  virtual int Lock(const char* path) = 0;
};

// The file layer HostOpen and its kin use outside a visit; without one they
// abort as every other host service does.
void SetProcessFiles(FileService* files);

class HostService {
 public:
  virtual ~HostService() = default;

  virtual CurrentUserRecord& User() = 0;
  virtual const SystemConfigRecord& Config() = 0;
  virtual std::int32_t CountUsers() = 0;

  virtual void Print(std::string_view formatted) = 0;
  virtual void PutChar(int c) = 0;
  virtual void PutString(const char* s) = 0;
  virtual void SetColor(int code) = 0;
  virtual void SetAttribute(int attr) = 0;
  virtual void GotoXY(int column, int row) = 0;
  virtual void ClearEol() = 0;
  virtual int WaitKey() = 0;
  virtual int GetKey() = 0;
  virtual char WaitForKeys(const char* keys) = 0;
  virtual void InputLine(char* buffer, int maxLength, int mode) = 0;
  virtual int MinutesLeft() = 0;
  virtual void Pause(std::int32_t seconds) = 0;
  virtual void HangUp() = 0;
  virtual bool RipActive() = 0;
  virtual int MenuFunction(int number, const char* data) = 0;
  virtual bool ReadUser(UserRecord& record, std::int32_t index) = 0;
  virtual int IniValue(const char* file, const char* key, char* value, int maxLength) = 0;
  [[noreturn]] virtual void Exit() = 0;
  virtual int BoardSetting(const char* section, const char* key, char* value, int maxLength) = 0;
  virtual int OnlineNodes(OnlineNode* nodes, int max) = 0;
  virtual int RecentLogins(RecentLogin* logins, int max) = 0;
  virtual int SendNodeMessage(int node, const char* text) = 0;
  virtual bool NodeMessages(int turn) = 0;
  virtual int PageSysop() = 0;

  virtual std::time_t Time() = 0;
  virtual void Srand(unsigned seed) = 0;
  virtual int Rand() = 0;
  // The module's files during the visit.
  virtual FileService& Files() = 0;
};

// The host serving the current visit; nullptr between visits. There is one
// for the whole process, which serves one visit at a time.
HostService* ActiveHost();

// Makes host the active one for its lifetime and restores the previous one.
class ActiveHostScope {
 public:
  explicit ActiveHostScope(HostService& host);
  ~ActiveHostScope();
  ActiveHostScope(const ActiveHostScope&) = delete;
  ActiveHostScope& operator=(const ActiveHostScope&) = delete;

 private:
  HostService* previous_;
};

}  // namespace quor
