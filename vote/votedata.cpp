#include "vote/votedata.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/host.h"

namespace quor::vote {
namespace {

// Reads the file image into a record, one field at a time.
class Reader {
 public:
  explicit Reader(const VoteBytes& bytes) : bytes_(bytes) {}
  void Count(std::int16_t& value) {
    value = static_cast<std::int16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
  }
  void Raw(void* field, std::size_t size) {
    std::memcpy(field, bytes_.data() + at_, size);
    at_ += size;
  }
  std::size_t at() const { return at_; }

 private:
  const VoteBytes& bytes_;
  std::size_t at_ = 0;
};

// Writes a record as its file image, one field at a time.
class Writer {
 public:
  explicit Writer(VoteBytes& bytes) : bytes_(bytes) {}
  void Count(const std::int16_t& value) {
    const auto bits = static_cast<std::uint16_t>(value);
    bytes_[at_] = static_cast<unsigned char>(bits & 0xFF);
    bytes_[at_ + 1] = static_cast<unsigned char>(bits >> 8);
    at_ += 2;
  }
  void Raw(const void* field, std::size_t size) {
    std::memcpy(bytes_.data() + at_, field, size);
    at_ += size;
  }
  std::size_t at() const { return at_; }

 private:
  VoteBytes& bytes_;
  std::size_t at_ = 0;
};

// The one list of fields in file order, shared by reading and writing so
// the two cannot drift apart. Record is VoteData or const VoteData.
template <typename Io, typename Record>
void Fields(Io& io, Record& data) {
  io.Count(data.questionCount);
  io.Raw(data.author, sizeof data.author);
  io.Raw(data.question, sizeof data.question);
  for (auto& count : data.answerCount) io.Count(count);
  io.Raw(data.answer, sizeof data.answer);
  for (auto& count : data.totalVotes) io.Count(count);
  for (auto& row : data.answerVotes) {
    for (auto& count : row) io.Count(count);
  }
  io.Count(data.voterCount);
  io.Raw(data.voter, sizeof data.voter);
  io.Raw(data.voted, sizeof data.voted);
}

std::int16_t Clamp(std::int16_t value, int low, int high) {
  return static_cast<std::int16_t>(std::clamp<int>(value, low, high));
}

// One more, without running over into negative counts.
void Bump(std::int16_t& count) {
  if (count < INT16_MAX) ++count;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The directory part of a path, separator included; "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool WriteAll(std::FILE* file, const VoteBytes& bytes) {
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  return written && flushed && closed;
}

StoredImage ReadImage(std::FILE* file) {
  StoredImage image;
  image.present = true;
  while (image.size < image.bytes.size()) {
    const std::size_t n = std::fread(image.bytes.data() + image.size, 1, image.bytes.size() - image.size, file);
    if (n == 0) break;
    image.size += n;
  }
  return image;
}

// The record over the old one, through the handle it was read by: for a
// file whose directory allows no replacing.
bool WriteInPlace(std::FILE* file, const VoteBytes& bytes) {
  return std::fseek(file, 0, SEEK_SET) == 0 &&
         std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && HostSync(file) == 0;
}

// The booth's lock: the data directory, which is there for as long as the
// booth is and, unlike the file, is never replaced by a save.
class BoothLock {
 public:
  explicit BoothLock(const std::string& path) : lock_(LockName(path).c_str()) {}

 private:
  static std::string LockName(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    return dir.empty() ? "." : dir;
  }
  HostFileLock lock_;
};

}  // namespace

VoteBytes EncodeVoteData(const VoteData& data) {
  VoteBytes bytes{};
  Writer writer(bytes);
  Fields(writer, data);
  return bytes;
}

VoteData DecodeVoteData(const VoteBytes& bytes) {
  VoteData data;
  Reader reader(bytes);
  Fields(reader, data);
  return data;
}

void Sanitize(VoteData& data) {
  data.questionCount = Clamp(data.questionCount, 0, kMaxQuestions);
  data.voterCount = Clamp(data.voterCount, 0, kMaxVoters);
  for (int q = 0; q < kMaxQuestions; ++q) {
    data.author[q][kNameSize - 1] = '\0';
    data.question[q][kTextSize - 1] = '\0';
    data.answerCount[q] = Clamp(data.answerCount[q], 0, kMaxAnswers);
    data.totalVotes[q] = Clamp(data.totalVotes[q], 0, INT16_MAX);
    for (int a = 0; a < kMaxAnswers; ++a) {
      data.answer[q][a][kTextSize - 1] = '\0';
      data.answerVotes[q][a] = Clamp(data.answerVotes[q][a], 0, INT16_MAX);
    }
  }
  for (int v = 0; v < kMaxVoters; ++v) {
    data.voter[v][kNameSize - 1] = '\0';
    for (int q = 0; q < kMaxQuestions; ++q) {
      data.voted[v][q] = q < data.questionCount && data.voted[v][q] != 0 ? 1 : 0;
    }
  }
}

LoadResult LoadVoteData(const std::string& path, VoteData& data, StoredImage& image) {
  const BoothLock lock(path);  // no half-written record in place is read
  data = VoteData{};
  image = StoredImage{};
  if (std::FILE* file = HostOpen(path.c_str(), "rb")) {
    image = ReadImage(file);
    std::fclose(file);
    data = DecodeVoteData(image.bytes);
    Sanitize(data);
    return LoadResult::Read;
  }
  std::time_t ignored;
  if (HostFileTime(path.c_str(), ignored)) return LoadResult::Unusable;  // there, but unreadable
  std::FILE* file = HostOpen(path.c_str(), "w+b");
  if (file == nullptr) return LoadResult::Unusable;
  WriteAll(file, EncodeVoteData(data));
  image.present = true;
  image.size = kVoteDataSize;
  return LoadResult::Created;
}

ReplaceResult ReplaceFile(const std::string& path, const char* stem, const void* bytes, std::size_t size) {
  char target[4096];
  const int found = HostFileTarget(path.c_str(), target, sizeof target);
  if (found != 0 && found != ENOENT) return ReplaceResult::Failed;
  const bool exists = found == 0;
  std::time_t ignored;
  const bool regular = exists && HostFileTime(target, ignored);
  const std::string dir = DirectoryOf(target);
  char temporary[4096 + 64];
  std::FILE* file = HostCreateTemp((dir + stem).c_str(), temporary, sizeof temporary);
  if (file == nullptr) return ReplaceResult::NotReplaceable;
  if (regular && HostKeepOwner(file, target) != 0) {
    std::fclose(file);
    HostRemove(temporary);
    return ReplaceResult::NotReplaceable;
  }
  const bool written = std::fwrite(bytes, 1, size, file) == size && HostSync(file) == 0;
  if (std::fclose(file) != 0 || !written || HostRename(temporary, target) != 0) {
    HostRemove(temporary);
    return ReplaceResult::Failed;
  }
  HostSyncDir(dir.empty() ? "." : dir.c_str());
  return ReplaceResult::Replaced;
}

namespace {

// The record as bytes, whole, in place of the file at path (current: the
// file open for reading and writing, or null); false when it is not.
bool Store(const std::string& path, std::FILE* current, const VoteBytes& bytes) {
  switch (ReplaceFile(path, "braevote.tmp.", bytes.data(), bytes.size())) {
    case ReplaceResult::Replaced: return true;
    case ReplaceResult::NotReplaceable: return current != nullptr && WriteInPlace(current, bytes);
    case ReplaceResult::Failed: break;
  }
  return false;
}

}  // namespace

SaveResult SaveVoteData(const std::string& path, const VoteData& record, const StoredImage& loaded,
                        const std::function<void(VoteData&)>& merge) {
  const BoothLock lock(path);
  std::FILE* current = HostOpen(path.c_str(), "r+b");
  std::time_t ignored;
  if (current == nullptr && HostFileTime(path.c_str(), ignored)) return SaveResult::Refused;
  const StoredImage now = current != nullptr ? ReadImage(current) : StoredImage{};
  VoteBytes bytes = EncodeVoteData(record);
  if (!(now == loaded)) {
    // Another node saved since this visit came in.
    VoteData merged = DecodeVoteData(now.bytes);
    Sanitize(merged);
    merge(merged);
    bytes = EncodeVoteData(merged);
  }
  SaveResult result = Store(path, current, bytes) ? SaveResult::Stored : SaveResult::Failed;
  if (current != nullptr && std::fclose(current) != 0) result = SaveResult::Failed;
  return result;
}

SaveResult UpdateVoteData(const std::string& path, const std::function<bool(VoteData&)>& change) {
  const BoothLock lock(path);
  std::FILE* current = HostOpen(path.c_str(), "r+b");
  std::time_t ignored;
  if (current == nullptr && HostFileTime(path.c_str(), ignored)) return SaveResult::Refused;
  VoteData data;
  if (current != nullptr) {
    data = DecodeVoteData(ReadImage(current).bytes);
    Sanitize(data);
  }
  SaveResult result = SaveResult::Stored;
  if (change(data) && !Store(path, current, EncodeVoteData(data))) result = SaveResult::Failed;
  if (current != nullptr && std::fclose(current) != 0) result = SaveResult::Failed;
  return result;
}

SeatResult SecureVoter(const std::string& path, const char* name, StoredImage& loaded, Seat& seat) {
  const BoothLock lock(path);
  std::FILE* current = HostOpen(path.c_str(), "r+b");
  if (current == nullptr) return SeatResult::Failed;  // the save at leaving says so
  const StoredImage now = ReadImage(current);
  VoteData data = DecodeVoteData(now.bytes);
  Sanitize(data);
  const int voters = data.voterCount;
  SeatResult result = Enrol(data, name) < 0 ? SeatResult::Full : SeatResult::Seated;
  if (result == SeatResult::Seated && data.voterCount > voters) {
    const VoteBytes bytes = EncodeVoteData(data);
    if (!Store(path, current, bytes)) {
      result = SeatResult::Failed;
    } else {
      seat = Seat{.taken = true, .before = now, .written = bytes};
      if (now == loaded) loaded = StoredImage{.present = true, .size = bytes.size(), .bytes = bytes};
    }
  }
  std::fclose(current);
  return result;
}

void ReleaseSeat(const std::string& path, const Seat& seat) {
  if (!seat.taken) return;
  const BoothLock lock(path);
  std::FILE* current = HostOpen(path.c_str(), "r+b");
  if (current == nullptr) return;
  const StoredImage now = ReadImage(current);
  if (now == StoredImage{.present = true, .size = seat.written.size(), .bytes = seat.written}) {
    const ReplaceResult replaced = ReplaceFile(path, "braevote.tmp.", seat.before.bytes.data(), seat.before.size);
    // In place only a whole record can go back: a shorter file cannot be
    // made shorter again through the handle.
    if (replaced == ReplaceResult::NotReplaceable && seat.before.size == kVoteDataSize) {
      WriteInPlace(current, seat.before.bytes);
    }
  }
  std::fclose(current);
}

bool SameName(const char* a, const char* b) {
  for (int i = 0; i < kNameSize - 1; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

int Enrol(VoteData& data, const char* name) {
  for (int v = 0; v < data.voterCount; ++v) {
    if (SameName(data.voter[v], name)) return v;
  }
  if (data.voterCount >= kMaxVoters) return -1;
  const int v = data.voterCount++;
  CopyText(data.voter[v], kNameSize, name);
  std::memset(data.voted[v], 0, sizeof data.voted[v]);
  return v;
}

void CopyText(char* field, std::size_t size, const char* text) {
  const std::size_t length = strnlen(text, size - 1);
  std::memcpy(field, text, length);
  std::memset(field + length, 0, size - length);
}

bool AddAnswer(VoteData& data, int q, const char* text) {
  const int n = data.answerCount[q];
  if (n >= kMaxAnswers || text[0] == '\0') return false;
  data.answerVotes[q][n] = 0;
  CopyText(data.answer[q][n], kTextSize, text);
  ++data.answerCount[q];
  return true;
}

void RecordVote(VoteData& data, int me, int q, int a) {
  data.voted[me][q] = 1;
  Bump(data.totalVotes[q]);
  Bump(data.answerVotes[q][a]);
}

void RemoveQuestion(VoteData& data, int q) {
  if (q < 0 || q >= data.questionCount) return;
  --data.questionCount;
  const int moved = kMaxQuestions - 1 - q;  // slots q + 1 .. 19, all of them
  if (q < data.questionCount) {
    std::memmove(data.author[q], data.author[q + 1], moved * sizeof data.author[0]);
    std::memmove(data.question[q], data.question[q + 1], moved * sizeof data.question[0]);
    std::memmove(&data.answerCount[q], &data.answerCount[q + 1], moved * sizeof data.answerCount[0]);
    std::memmove(data.answer[q], data.answer[q + 1], moved * sizeof data.answer[0]);
    std::memmove(&data.totalVotes[q], &data.totalVotes[q + 1], moved * sizeof data.totalVotes[0]);
    std::memmove(data.answerVotes[q], data.answerVotes[q + 1], moved * sizeof data.answerVotes[0]);
    for (int v = 0; v < data.voterCount; ++v) {
      std::memmove(&data.voted[v][q], &data.voted[v][q + 1], moved);
    }
  }
  // The slot just freed is the one past the last question, whichever was
  // removed; clearing it (and not slot q) keeps the moved marks.
  for (int v = 0; v < data.voterCount; ++v) data.voted[v][data.questionCount] = 0;
}

int Percent(const VoteData& data, int q, int a) {
  const int total = data.totalVotes[q];
  return total > 0 ? std::min<int>(data.answerVotes[q][a], total) * 100 / total : 0;
}

std::string FromFileImage(std::string_view bytes, VoteData& data) {
  VoteBytes image{};
  std::memcpy(image.data(), bytes.data(), std::min(bytes.size(), image.size()));
  data = DecodeVoteData(image);
  Sanitize(data);
  if (bytes.size() != kVoteDataSize) {
    return std::to_string(bytes.size()) + " bytes instead of " + std::to_string(kVoteDataSize);
  }
  if (EncodeVoteData(data) != image) return "counts or texts out of range";
  return {};
}

int ShownVotes(const VoteData& data, int q, int a) { return std::min<int>(data.answerVotes[q][a], 999); }

}  // namespace quor::vote
