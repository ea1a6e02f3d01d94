// The results of every question as a text file, sent to the caller.
#include <cstdio>
#include <string>
#include <string_view>

#include "host/banner.h"
#include "host/cp437.h"
#include "host/host.h"
#include "vote/booth.h"

namespace quor::vote {
namespace {

constexpr auto kDoubleRule = Cp437(
    "════════════════════════════════════════════════════════════════════════\n\n");
constexpr auto kColumnRule = Cp437(
    " ────── ──────  ───────────────────────────────────────────────────────── \n");

// A file holds no colour codes: the banner without them.
std::string WithoutColours(std::string_view text) {
  std::string plain;
  for (const char c : text) {
    if (c < 1 || c > 7) plain.push_back(c);
  }
  return plain;
}

void WriteQuestion(std::FILE* file, const VoteData& data, int q) {
  std::fprintf(file, "\nQuestion:  %s", data.question[q]);
  std::fprintf(file, "\n  Author:  %s \n", data.author[q]);
  std::fputs(kDoubleRule.c_str(), file);
  std::fputs("  Votes %Votes  Answer Chosen\n", file);
  std::fputs(kColumnRule.c_str(), file);
  for (int a = 0; a < data.answerCount[q]; ++a) {
    std::fprintf(file, "    %-3d   %3d%%     %s\n", data.answerVotes[q][a], Percent(data, q, a),
                 data.answer[q][a]);
  }
  std::fputs("\n\n\n\n", file);
}

void WriteResults(std::FILE* file, const VoteData& data) {
  std::fputs(WithoutColours(kBannerLine1.view()).c_str(), file);
  std::fputs(WithoutColours(kBannerLine2.view()).c_str(), file);
  std::fputs("\n", file);
  std::fputs("  The QUOR (PEX) Voting Booth for ProBoard can be downloaded\n", file);
  std::fprintf(file, "  from %s at %s!\n\n", kSupportBbsUpper, kSupportPhone);
  for (int q = 0; q < data.questionCount; ++q) WriteQuestion(file, data, q);
}

}  // namespace

void Download(Booth& booth) {
  const std::string dir = SystemConfig().dataPath;
  const std::string path = dir + "results.txt";
  // Written beside the old file and swapped in whole: a full disk must not
  // send the caller a torn file, nor spoil the last good one.
  const std::string temporary = dir + "results.tmp";
  std::FILE* file = HostOpen(temporary.c_str(), "w");
  if (file == nullptr) {
    // Nothing to send; a stale file from an earlier call would mislead.
    HostPrint("Error opening %s \t", path.c_str());
    return;
  }
  WriteResults(file, booth.data);
  const bool written = std::fflush(file) == 0 && !std::ferror(file);
  if (std::fclose(file) != 0 || !written || HostRename(temporary.c_str(), path.c_str()) != 0) {
    HostRemove(temporary.c_str());
    HostPrint("Error writing %s \t", path.c_str());
    return;
  }
  const std::string request = "/F" + dir + "RESULTS.TXT";
  HostMenuFunction(32, request.c_str());
}

}  // namespace quor::vote
