// The booth's one record: every question, answer, count and voter mark, and
// its file "braevote.dat". The file is the record byte for byte, 29604 bytes,
// counts as little-endian signed 16-bit numbers, texts NUL-terminated inside
// fixed fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quor::vote {

inline constexpr int kMaxQuestions = 20;
inline constexpr int kMaxAnswers = 20;
inline constexpr int kMaxVoters = 50;
inline constexpr int kNameSize = 36;  // the host's user name field
inline constexpr int kTextSize = 60;  // a question or answer: 59 characters and NUL
inline constexpr std::size_t kVoteDataSize = 29604;

// The booth's files in the data directory: the record, and the results text
// a caller downloads (made afresh for each download).
inline constexpr const char* kDataFile = "braevote.dat";
inline constexpr const char* kResultsFile = "results.txt";

// Field order is file order.
struct VoteData {
  std::int16_t questionCount = 0;  // questions in use: slots 0 .. questionCount - 1
  char author[kMaxQuestions][kNameSize] = {};
  char question[kMaxQuestions][kTextSize] = {};
  std::int16_t answerCount[kMaxQuestions] = {};
  char answer[kMaxQuestions][kMaxAnswers][kTextSize] = {};
  std::int16_t totalVotes[kMaxQuestions] = {};
  std::int16_t answerVotes[kMaxQuestions][kMaxAnswers] = {};
  std::int16_t voterCount = 0;
  char voter[kMaxVoters][kNameSize] = {};  // in order of first visit; never shrinks
  std::uint8_t voted[kMaxVoters][kMaxQuestions] = {};  // 1: voter v voted on slot q
};

using VoteBytes = std::array<unsigned char, kVoteDataSize>;

// The file image of data, field by field, whatever the compiler's layout.
VoteBytes EncodeVoteData(const VoteData& data);
// The record held in bytes, exactly as stored (no range checks).
VoteData DecodeVoteData(const VoteBytes& bytes);

// Brings a record read from disk into range, so that nothing that follows
// can index or print outside it: counts clamped, every text ended at its
// field end, marks 0 or 1, and no marks in free slots (a question added
// there later must start with no voter marked).
void Sanitize(VoteData& data);

// How the load went; a file that exists but cannot be read must not be
// overwritten with an empty record.
enum class LoadResult { Read, Created, Unusable };

// The file's bytes as the booth read them, to tell at leaving whether
// another node has saved the booth in between.
struct StoredImage {
  bool present = false;
  std::size_t size = 0;  // bytes of the record's length that were there
  VoteBytes bytes{};
  bool operator==(const StoredImage&) const = default;
};

// Loads the file at path into data (sanitized) and image, under the
// booth's lock. A missing file is created all zero; a short file leaves
// the rest of the record zero; bytes beyond the record are ignored.
LoadResult LoadVoteData(const std::string& path, VoteData& data, StoredImage& image);

// Refused: the file is there, but this process may not write it.
enum class SaveResult { Stored, Refused, Failed };

// Stores a visit under the booth's lock, so that two nodes leaving at once
// cannot cross. The file is read again: while it is as loaded, record is
// written as it is; otherwise merge puts the visit's own changes onto the
// record now on disk, and that is written. The file is replaced whole
// (ReplaceFile), or, where its directory allows no replacing, written in
// place once the whole record is built.
SaveResult SaveVoteData(const std::string& path, const VoteData& record, const StoredImage& loaded,
                        const std::function<void(VoteData&)>& merge);

// For a writer beside the visits (the network): under the booth's lock,
// change gets the record as stored now (empty when there is none) and
// says whether it is to be written; it is then stored as a save stores.
// Refused, Failed: as for SaveVoteData; Stored also when nothing was to
// be written.
SaveResult UpdateVoteData(const std::string& path, const std::function<bool(VoteData&)>& change);

// Seated: name is in the stored voter list now; Full: the list filled up
// without it; Failed: the file could not be read or written.
enum class SeatResult { Seated, Full, Failed };

// A voter slot that SecureVoter wrote into the file: the file before and
// after, so that a visit that ends without saving can give it back.
struct Seat {
  bool taken = false;
  StoredImage before;
  VoteBytes written{};
};

// Writes name into the voter list of the file at path at once, under the
// booth's lock and onto whatever other nodes stored, so that the slot is
// the caller's when the visit is saved: a vote the caller is shown as
// counted then always finds its voter. Nothing else of the visit is
// written. When the file was still as loaded, loaded becomes the file as
// now written (the visit's record is that and its own changes).
SeatResult SecureVoter(const std::string& path, const char* name, StoredImage& loaded, Seat& seat);

// For a visit that ends without saving (a dropped call): the file goes back
// to what it was before seat, if it is still exactly as seat left it. Once
// another node has saved, the slot stays, with no votes.
void ReleaseSeat(const std::string& path, const Seat& seat);

// NotReplaceable: no temporary could be made beside the file, or it could
// not be given the file's owner, group and mode; the file is untouched.
enum class ReplaceResult { Replaced, NotReplaceable, Failed };

// Makes bytes the whole content of the file at path, crash-safe and
// durable: a temporary of this process's own (named stem and six random
// characters) in the file's directory is written, synced, given the file's
// owner, group and mode and renamed over it, and the directory is synced.
// A symbolic link at path stays: the file it names is the one replaced.
ReplaceResult ReplaceFile(const std::string& path, const char* stem, const void* bytes, std::size_t size);

// Names as the booth compares them: letter case ignored (ASCII), as the
// host's user base does. Both are read at most to their NUL or kNameSize - 1.
bool SameName(const char* a, const char* b);

// The caller's voter index; a newcomer is added with no marks. -1 when the
// list is full and the caller is new.
int Enrol(VoteData& data, const char* name);

// Copies text into a fixed field of size bytes, cut to size - 1 characters;
// the rest of the field is zeroed.
void CopyText(char* field, std::size_t size, const char* text);

// Adds an answer with no votes after the last one; false when the question
// has its 20 answers or text is empty.
bool AddAnswer(VoteData& data, int q, const char* text);

// One vote of voter me for answer a of question q.
void RecordVote(VoteData& data, int me, int q, int a);

// Removes question q; later slots move up with their answers, counts and
// every voter's marks, and the slot that becomes free keeps no marks.
void RemoveQuestion(VoteData& data, int q);

// Share of answer a in whole percent, rounded down; 0 for a question
// without votes, and never above 100 (a damaged file may count more votes
// for an answer than for its question).
int Percent(const VoteData& data, int q, int a);

// The record held in a file's bytes, for readers outside a visit (sysop
// commands, web pages): data is what the booth would load. Empty when the
// bytes are a sound record; else what is wrong with them, in a few words.
std::string FromFileImage(std::string_view bytes, VoteData& data);

// Votes of answer a as its three-column field can show them.
int ShownVotes(const VoteData& data, int q, int a);

}  // namespace quor::vote
