#include "flame/flame.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "host/banner.h"
#include "host/cp437.h"
#include "host/host.h"

namespace quor::flame {
namespace {

// Written first and renamed over the flame file, so a crash mid-save
// never leaves a half-written flame behind.
constexpr const char* kTempName = "FlameMsg.Tmp";
constexpr int kFlameLength = 80;

constexpr auto kRule = Cp437(
    "\1──────────────────────────────────────────────────────────────────────\6\n");
constexpr auto kBullet = Cp437("■");

// What the previous flamer left, read once at the start of the visit.
struct Flame {
  char author[sizeof CurrentUserRecord::name] = {};
  char text[kFlameLength + 1] = {};
};

// Keeps what fits of line in field. Control bytes are dropped: a
// hand-edited or damaged file must not clear the screen, switch colours or
// wait for Enter in the middle of the flame.
void Keep(const std::string& line, char* field, int size) {
  int length = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7F;
    if (!control && length < size - 1) field[length++] = c;
  }
  field[length] = '\0';
}

void ReadFlame(Flame& flame) {
  StoredFlame stored;
  if (ReadFlameFile(SystemConfig().textPath, stored) != FlameRead::kRead) {
    HostPrint("Error Reading Message File, inform sysop!");
    return;
  }
  Keep(stored.author, flame.author, sizeof flame.author);
  Keep(stored.text, flame.text, sizeof flame.text);
}

// One line of file, without its LF and CRs.
std::string StoredLine(std::FILE* file) {
  std::string line;
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
    if (c != '\r') line += static_cast<char>(c);
  }
  return line;
}

}  // namespace

FlameRead ReadFlameFile(const std::string& textDir, StoredFlame& flame) {
  const std::string path = textDir + kFlameFile;
  flame = {};
  std::FILE* file = HostOpen(path.c_str(), "rb");
  if (file == nullptr) {
    std::time_t ignored;
    return HostFileTime(path.c_str(), ignored) ? FlameRead::kUnreadable : FlameRead::kMissing;
  }
  flame.author = StoredLine(file);
  flame.text = StoredLine(file);
  std::fclose(file);
  return FlameRead::kRead;
}

bool StoreFlame(const std::string& textDir, const char* author, const char* text) {
  const std::string temp = textDir + kTempName;
  const std::string path = textDir + kFlameFile;
  // Two callers saving at once would otherwise share the temporary.
  HostFileLock lock(textDir.c_str());
  // Made afresh, so that a link planted at the name is never written through.
  HostRemove(temp.c_str());
  std::FILE* file = HostOpen(temp.c_str(), "wx");
  if (file == nullptr) return false;
  const bool written = std::fprintf(file, "%s\n%s\n", author, text) > 0;
  // On the disk before it takes the flame file's name, so a power cut
  // leaves the old flame or the new one.
  const bool synced = HostSync(file) == 0;
  if (std::fclose(file) != 0 || !written || !synced || HostRename(temp.c_str(), path.c_str()) != 0) {
    HostRemove(temp.c_str());
    return false;
  }
  HostSyncDir(temp.c_str());
  return true;
}

namespace {

bool SaveFlame(const char* text) { return StoreFlame(SystemConfig().textPath, CurrentUser().name, text); }

[[noreturn]] void LeaveFlame() {
  HostPrint("\f\7QUOR Flame Thrower is available free from Quorvale\n\6Call for the latest version\n");
  HostPrint("\n\3Returning you to \1%s..\n\6Press [\3Enter\6] to return \t\n", SystemConfig().bbsName);
  HostExit();
}

// Asks for the retort; returns only when the caller does not save it.
void WriteFlame() {
  HostPrint("\f\n\n\7(* Alright! Let's get that user back!  What shall we say? *)\n");
  HostPrint("\1*--------------------------------------------------------------------------*\n ");
  char text[kFlameLength + 1] = {};
  HostInputLine(text, kFlameLength, kInputNoField);
  HostPrint("\n\n\n\3Is this the message you wish to save (Y/n)? \n");
  HostPrint("\2----------------------------------------------------------------------\n\6[%s]\n", text);
  const int key = HostGetKey();
  if (key == 'N' || key == 'n') return;
  if (SaveFlame(text)) {
    HostPrint("\f\n\nMessage was saved!  Thank you. ");
    HostPause(1);
  } else {
    HostPrint("\f\n\nMessage was not saved!  Please inform sysop. ");
    HostPause(2);
  }
  LeaveFlame();
}

void DrawScreen(const Flame& flame) {
  HostPrint("\f\n\n");
  HostPrint("%s", kBannerLine1.c_str());
  HostPrint("%s", kBannerLine2.c_str());
  HostPrint("\n\n\n");
  // A single character is no retort.
  if (flame.text[0] != '\0' && flame.text[1] != '\0') {
    HostPrint("\5%s, were you aware of what fellow user\n", CurrentUser().name);
    HostPrint("\4%s \6%s said to you? \4%s \6\n", kBullet.c_str(), flame.author, kBullet.c_str());
    HostPrint("%s", kRule.c_str());
    HostPrint("\5 %s\n", flame.text);
  } else {
    HostPrint("  \4%s \6%s \4%s\n", kBullet.c_str(), CurrentUser().name, kBullet.c_str());
    HostPrint("%s", kRule.c_str());
    HostPrint(" \5%s said, \"You're all a bunch of puny wimps!\"  \n", SystemConfig().sysopName);
  }
  HostPrint("%s", kRule.c_str());
  HostPrint("\n\1Are you gonna take that sitting down ?\n\n");
  HostPrint("                \4[\6F\4]lame Em'Back !   or     [\6W\4]imp out, Chicken    \n");
}

}  // namespace

int main(int, char*[]) {
  Flame flame;
  ReadFlame(flame);
  for (;;) {
    DrawScreen(flame);
    const char key = HostWaitForKeys("FfWw\r");
    if (key == 'F' || key == 'f') {
      HostPrint(" Flame that user");
      HostPause(1);
      WriteFlame();
    } else if (key == 'W' || key == 'w') {
      HostPrint("\n                   \5Wimp \2You Chickened out!!");
      HostPause(1);
      LeaveFlame();
    }
  }
}

}  // namespace quor::flame
