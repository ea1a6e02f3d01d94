// File areas and the transfers behind menu functions 31, 32 and 33: the
// areas of quor.ini, their listings, which file a caller may have, and the
// names uploads are kept under. Every kind of board calls the same three
// functions; only the transfer mode tells the sysop at the console from a
// caller on a line.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "services/services.h"
#include "transfer/transfer.h"

namespace quor::fileareas {

enum class TransferMode {
  LocalConsole,  // the sysop at the board's machine: told where files are
  OverTheLine,   // a caller on a line: ZMODEM
};

// Where a transfer's lines for quor.log go ("download ...", "upload ...").
using EventSink = std::function<void(const std::string& event)>;

// Function 31: lists the files of the area the selection names.
void ListFiles(services::CallerLink& caller, const char* selection);
// Function 32: data "/F" + full path sends that file (a module's own
// request, honoured inside the board's directories only); any other data
// is an area selection, and the caller names a file of that area.
void Download(services::CallerLink& caller, const char* data, TransferMode mode, const EventSink& log = {});
// Function 33: takes files into the directory (relative to the board's
// home unless absolute). A caller below [Files] PublicUploadLevel uploads
// into the holding directory instead, for the sysop to approve (held.h).
// The transfer starts only with room on the disk: [Files] MinFree stays
// free, and the call may bring at most what is left above it.
void Upload(services::CallerLink& caller, const char* directory, TransferMode mode, const EventSink& log = {});

// Removes what uploads and downloads of killed processes left behind: their
// private directories in every file area, the support menu's upload
// directory (FPATH), the holding directory and $TMPDIR. Says in log how
// many, when there were any.
void RemoveTransferLeftovers(const board::BoardConfig& board, const EventSink& log = {});

// --- The parts, for tests and other boards --------------------------------

// [FileArea NAME] in quor.ini: Path= (relative to the home unless
// absolute), Title= (else the name), Level= (lowest caller level that sees
// the area, 0 when absent). An area without a Path, or with a Level that
// is not a number, is not offered to anybody.
struct FileArea {
  std::string name;   // upper case
  std::string title;
  std::string path;   // absolute, ends in '/'
  int level = 0;
};
// The areas a caller of the level may see, by name.
std::vector<FileArea> AreasFor(const board::BoardConfig& board, int level);
// The area the selection names (any letter case) among areas, or null.
const FileArea* FindArea(const std::vector<FileArea>& areas, std::string_view selection);

struct FileEntry {
  std::string name;                      // as on disk
  std::string path;                      // the regular file it is, symbolic links resolved
  std::uint64_t size = 0;
  std::time_t modified = 0;
  std::vector<std::string> description;  // FILES.BBS or DESCRIPT.ION lines, CP437
};
// What a caller may see of an area's directory: regular files, and links
// to regular files inside the area, that can be read; never dot files,
// FILES.BBS or DESCRIPT.ION, nor a name with control characters. In
// FILES.BBS order, then by name.
std::vector<FileEntry> ListArea(const FileArea& area);
// The listing as one line a file (and a line for each further line of its
// description), at most 79 columns.
std::string ListingText(const FileArea& area, const std::vector<FileEntry>& entries);
// The entry named by what the caller typed (any letter case), or null: a
// name the listing does not show is never a file.
const FileEntry* FindEntry(const std::vector<FileEntry>& entries, std::string_view typed);

// The file behind a module's "/F" request (full path, name in any letter
// case) when it is a regular file inside the board's text, data or RIP
// directory or an area the caller may see; its resolved path.
std::optional<std::string> TrustedFile(const board::BoardConfig& board, int level, std::string_view path);

// The name an upload sent as `sent` is kept under: its base name only (after
// the last '/' or '\'), no leading dot, other characters than letters,
// digits and "._-" as '_', at most 64 characters with the extension kept;
// "upload" when nothing is left.
std::string SafeUploadName(std::string_view sent);
// Moves the file at from into directory under safe, or under safe with -2,
// -3, ... before its extension when a name is taken in any letter case
// (FILES.BBS and DESCRIPT.ION always are). Never replaces a file. The name
// it got, or nullopt.
std::optional<std::string> PlaceUpload(const std::string& from, const std::string& directory, const std::string& safe);

// [Files] TransferTimeout= (seconds, default 60), MaxUpload= (bytes, or
// with K, M or G; default 50M) and MinFree= (the same, default 100M).
transfer::Limits TransferLimits(const board::BoardConfig& board);
// What one upload into directory may bring: the limit, or less when the
// disk has less above MinFree (rounded down to whole kilobytes or
// megabytes); 0 when there is no room for one. nullopt when the free space
// cannot be found out.
std::optional<std::uint64_t> RoomFor(const std::string& directory, const transfer::Limits& limits);

}  // namespace quor::fileareas
