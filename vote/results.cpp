// The results of one question on the screen, and of every question in a
// text file sent to the caller: the same lines, the file's without colours.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/banner.h"
#include "host/cp437.h"
#include "host/host.h"
#include "vote/booth.h"

namespace quor::vote {
namespace {

constexpr auto kDoubleRule = Cp437(
    "\5════════════════════════════════════════════════════════════════════════\n\n");
constexpr auto kColumnRule = Cp437(
    "\5 ────── ──────  ───────────────────────────────────────────────────────── \n");
constexpr std::string_view kColumnTitles = "\3  Votes %Votes  Answer Chosen\n";

// Text as the screen shows it (colours), or as a file holds it: no colour codes.
std::string Shaped(std::string_view text, bool colours) {
  if (colours) return std::string(text);
  std::string plain;
  for (const char c : text) {
    if (c < 1 || c > 7) plain.push_back(c);
  }
  return plain;
}

template <typename... Args>
std::string Printed(const std::string& format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), args...);
  text.pop_back();
  return text;
}

// Question q's results up to the first answer, a piece per HostPrint.
std::vector<std::string> ResultsHeading(const VoteData& data, int q, bool colours) {
  return {Printed(Shaped("\n\2Question: \4 %s", colours), data.question[q]),
          Printed(Shaped("\n\2  Author: \4 %s \n", colours), data.author[q]),
          Shaped(kDoubleRule.view(), colours), Shaped(kColumnTitles, colours), Shaped(kColumnRule.view(), colours)};
}

std::string ResultsRow(const VoteData& data, int q, int a, bool colours) {
  return Printed(Shaped("\7    %-3d   \1%3d%%     \2%s\n", colours), ShownVotes(data, q, a), Percent(data, q, a),
                 data.answer[q][a]);
}

void WriteQuestion(std::FILE* file, const VoteData& data, int q) {
  for (const std::string& piece : ResultsHeading(data, q, false)) std::fputs(piece.c_str(), file);
  for (int a = 0; a < data.answerCount[q]; ++a) std::fputs(ResultsRow(data, q, a, false).c_str(), file);
  std::fputs("\n\n\n\n", file);
}

void WriteResults(std::FILE* file, const VoteData& data) {
  std::fputs(Shaped(kBannerLine1.view(), false).c_str(), file);
  std::fputs(Shaped(kBannerLine2.view(), false).c_str(), file);
  std::fputs("\n", file);
  std::fputs("  The QUOR (PEX) Voting Booth for ProBoard can be downloaded\n", file);
  std::fprintf(file, "  from %s at %s!\n\n", kSupportBbsUpper, kSupportPhone);
  for (int q = 0; q < data.questionCount; ++q) WriteQuestion(file, data, q);
}

// The results file's bytes. It is a text file of the board's (CR LF line
// ends), put together here because the temporary that becomes it is binary.
bool ResultsText(const VoteData& data, std::string& text) {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* memory = ::open_memstream(&bytes, &size);
  if (memory == nullptr) return false;
  WriteResults(memory, data);
  const bool written = std::fclose(memory) == 0;
  text.clear();
  for (std::size_t i = 0; written && i < size; ++i) {
    if (bytes[i] == '\n') text += '\r';
    text += bytes[i];
  }
  std::free(bytes);
  return written;
}

}  // namespace

void ResultsScreen(Booth& booth, int q) {
  const VoteData& data = booth.data;
  Header();
  for (const std::string& piece : ResultsHeading(data, q, true)) HostPrint("%s", piece.c_str());
  HostSetColor(7);
  for (int a = 0; a < data.answerCount[q]; ++a) HostPrint("%s", ResultsRow(data, q, a, true).c_str());
  HostSetColor(1);
  HostPrint("\n   Press any key to continue... ");
  HostWaitKey();
  HostPrint("\n\n");
}

void Download(Booth& booth) {
  const std::string dir = SystemConfig().dataPath;
  const std::string path = dir + kResultsFile;
  // Written beside the old file under a name of this process's own and
  // swapped in whole: a full disk must not send the caller a torn file,
  // nor spoil the last good one, and nodes pressing F at once each send a
  // whole file.
  std::string text;
  const ReplaceResult result = ResultsText(booth.data, text)
                                   ? ReplaceFile(path, "results.tmp.", text.data(), text.size())
                                   : ReplaceResult::Failed;
  if (result == ReplaceResult::NotReplaceable) {
    // Nothing to send; a stale file from an earlier call would mislead.
    HostPrint("Error opening %s \t", path.c_str());
    return;
  }
  if (result == ReplaceResult::Failed) {
    HostPrint("Error writing %s \t", path.c_str());
    return;
  }
  const std::string request = "/F" + dir + "RESULTS.TXT";
  HostMenuFunction(kMenuDownload, request.c_str());
}

}  // namespace quor::vote
