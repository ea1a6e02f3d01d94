// The file layer's text mode over arbitrary bytes: whatever is on disk
// reads back with each CR LF as LF and nothing else changed, in reads of
// every size and kind, also after seeking back; whatever a module writes
// reaches the disk with each LF as CR LF; binary mode changes nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/files.h"
#include "fuzz/fuzz.h"

namespace {

// The references are not what is fuzzed: no coverage hooks in their loops.
#if defined(__clang__)
#define QUOR_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QUOR_NO_COVERAGE
#endif

// Plain loops over raw bytes: filler of up to 512 KiB through calls of
// std::string, whose code is instrumented, was most of an input's time.
QUOR_NO_COVERAGE std::string AsRead(const std::string& disk) {
  std::string text(disk.size(), '\0');
  const char* from = disk.data();
  const char* const end = from + disk.size();
  char* to = text.data();
  for (; from < end; ++from) {
    if (*from == '\r' && from + 1 < end && from[1] == '\n') continue;
    *to++ = *from;
  }
  text.resize(to - text.data());
  return text;
}

// Made of CRs, each LF put after the one left in its place.
QUOR_NO_COVERAGE std::string AsWritten(const std::string& text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  std::string disk(text.size() + lines, '\r');
  char* to = disk.data();
  for (const char c : text) {
    if (c == '\n') ++to;
    *to++ = c;
  }
  return disk;
}

// Bytes of filler that go in and out in one piece: the fuzzed steps start a
// little before the edge, or fuzzing would spend its time in the filler.
std::size_t bulk = 0;

// Reads to the end in pieces whose sizes and kinds come from pattern;
// fgets only when no NUL hides how much it read.
std::string ReadAll(std::FILE* file, unsigned pattern, bool lines) {
  static char buffer[70000];
  std::string got(bulk, '\0');
  got.resize(std::fread(got.data(), 1, bulk, file));
  for (unsigned step = pattern;; step = step * 1103515245u + 12345u) {
    const unsigned size = 1 + (step >> 16) % ((step & 8) ? sizeof buffer - 1 : 17);
    const unsigned kind = step % 3;
    if (kind == 0) {
      const int c = std::fgetc(file);
      if (c == EOF) return got;
      got.push_back(static_cast<char>(c));
    } else if (kind == 1 || !lines) {
      const std::size_t n = std::fread(buffer, 1, size, file);
      got.append(buffer, n);
      if (n < size) return got;
    } else {
      if (std::fgets(buffer, static_cast<int>(size) + 1, file) == nullptr) return got;
      got.append(buffer);
    }
  }
}

void CheckRead(const std::string& path, const std::string& disk, unsigned pattern) {
  std::FILE* file = quor::board::OpenFile(path, "rt");
  if (file == nullptr) std::abort();
  const bool lines = disk.find('\0') == std::string::npos;
  const std::string expected = AsRead(disk);
  if (ReadAll(file, pattern, lines) != expected) std::abort();
  std::rewind(file);
  if (ReadAll(file, pattern * 7u + 1u, lines) != expected) std::abort();
  std::fclose(file);
}

void WriteAll(std::FILE* file, const std::string& text, unsigned pattern) {
  std::size_t at = std::fwrite(text.data(), 1, std::min(bulk, text.size()), file);
  for (unsigned step = pattern; at < text.size(); step = step * 1103515245u + 12345u) {
    if (step % 2 == 0) {
      std::fputc(text[at++], file);
      continue;
    }
    const std::size_t size = std::min<std::size_t>(1 + (step >> 16) % ((step & 8) ? 70000 : 17), text.size() - at);
    std::fwrite(text.data() + at, 1, size, file);
    at += size;
  }
}

// As the wall's temporaries are used: written, read back from the start,
// then written on at the end.
void CheckWrite(const std::string& path, const std::string& text, unsigned pattern) {
  std::FILE* file = quor::board::OpenFile(path, "w+t");
  if (file == nullptr) std::abort();
  WriteAll(file, text, pattern);
  if (std::fseek(file, 0, SEEK_SET) != 0) std::abort();
  if (ReadAll(file, pattern + 3u, text.find('\0') == std::string::npos) != text) std::abort();
  if (std::fseek(file, 0, SEEK_END) != 0) std::abort();
  WriteAll(file, text, pattern + 5u);
  if (std::fclose(file) != 0) std::abort();
  std::string disk;
  if (!quor::board::ReadWholeFile(path, disk) || disk != AsWritten(text + text)) std::abort();
}

void CheckBinary(const std::string& path, const std::string& bytes) {
  std::FILE* file = quor::board::OpenFile(path, "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  file = quor::board::OpenFile(path, "rb");
  std::string back(bytes.size() + 1, '\0');
  back.resize(std::fread(back.data(), 1, back.size(), file));
  std::fclose(file);
  if (back != bytes) std::abort();
}

}  // namespace

// The first bytes choose the read and write pattern and a run of filler put
// before the rest, so that the rest meets the layer's buffer edges (at a
// power of two from 4 KiB to 512 KiB, give or take 15 bytes).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned pattern = data[0];
  std::string bytes;
  if ((data[1] & 0x80) == 0) {
    const std::size_t edge = std::size_t{1} << (12 + (data[1] & 7));
    const char filler = "x\n\r"[(data[1] >> 3) % 3];
    bytes.assign(edge - data[2] % 16, filler);
  }
  bulk = bytes.size() > 64 ? bytes.size() - 64 : 0;
  bytes += quor::fuzz::Bytes(data + 3, size - 3);
  const std::string path = quor::fuzz::Board().data() + "FUZZ.TXT";
  {
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), raw);
    std::fclose(raw);
  }
  CheckRead(path, bytes, pattern);
  CheckWrite(path, bytes, pattern);
  CheckBinary(path, bytes);
  return 0;
}
