#include "net/interbbs_wall.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "graffiti/line_wrap.h"
#include "graffiti/wallfiles.h"
#include "host/text.h"

namespace quor::net::interbbs {
namespace {

constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS ibbs_wall (msgid TEXT NOT NULL UNIQUE, origin TEXT NOT NULL, okey TEXT NOT NULL,"
    " time INTEGER NOT NULL, serial INTEGER NOT NULL, board TEXT NOT NULL, author TEXT NOT NULL,"
    " text TEXT NOT NULL, sysop TEXT NOT NULL, state INTEGER NOT NULL, sent INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ibbs_wall_removal (entry TEXT PRIMARY KEY, msgid TEXT NOT NULL,"
    " origin TEXT NOT NULL, sent INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS ibbs_wall_joined (at INTEGER NOT NULL);"
    // Entries to put up (kind 0) or take off (1) at the next writing of the
    // walls, apart from the entries' rows, which then stay as they are.
    "CREATE TABLE IF NOT EXISTS ibbs_wall_pending (msgid TEXT PRIMARY KEY, kind INTEGER NOT NULL) WITHOUT ROWID;"
    // The walls' files as the last sync left them, under their lock.
    "CREATE TABLE IF NOT EXISTS ibbs_wall_version (version TEXT NOT NULL);";

// An entry's place in the state base's idea of the walls. Stored: kOnWall
// (or to be put up, when pending) and kOff; the others come of the pending.
enum State {
  kToPutUp = 0,    // received, not on the walls yet
  kOnWall = 1,
  kOff = 2,        // off for good: its board took it back, or this board's sysop did
  kToTakeOff = 3,  // its board took it back; still on the walls
};

// The editor's limits for an entry (the write command's).
constexpr int kLines = 4;
constexpr int kWidth = 71;
constexpr std::size_t kMaxAuthor = 35;
// What the wall held before the board joined: kept, never sent, written
// (as far as the board knows) when the wall was last saved.
constexpr const char* kLocalPrefix = "local ";

// Origins compare as addresses, zone first, whatever their text.
std::string OriginKey(const Address& a) {
  char key[32];
  std::snprintf(key, sizeof key, "%05u:%05u/%05u.%05u", a.zone, a.net, a.node, a.point);
  return key;
}

// The serial of an MSGID ("2:5020/1042 0a1b2c3d"): a board's entries of
// one second keep the order they were written in.
std::int64_t Serial(const std::string& msgid) {
  const auto space = msgid.find(' ');
  if (space == std::string::npos) return 0;
  const std::string hex = msgid.substr(space + 1);
  if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return 0;
  return std::stoll(hex, nullptr, 16);
}

struct Row {
  std::string msgid, origin, okey;
  std::int64_t time = 0, serial = 0;
  std::string board, author, text, sysop;
  int state = kToPutUp;

  // Newest first.
  bool operator<(const Row& other) const {
    return std::tie(other.time, other.okey, other.serial, other.msgid) < std::tie(time, okey, serial, msgid);
  }
};

std::vector<std::string> SplitText(const std::string& text, bool& openEnd) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) {
      openEnd = true;
      return lines;
    }
    at = end + 1;
  }
  openEnd = false;
  return lines;
}

// The editor's keys for an entry's lines from the wire: Enter after each,
// ESC after the last when it was left so.
std::string Keys(const std::vector<std::string>& lines, bool openEnd) {
  std::string keys;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    keys += msgareas::Utf8ToCp437(lines[i]);
    keys += (openEnd && i + 1 == lines.size()) ? '\x1b' : '\r';
  }
  return lines.empty() ? std::string("\x1b") : keys;
}

// A caller's name from the wire as it may stand on the sysop's wall.
std::optional<std::string> Author(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  const std::string cp437 = msgareas::Utf8ToCp437(*field);
  const std::string name(TrimBlanks(cp437));
  if (name.empty() || name.size() > kMaxAuthor || std::any_of(name.begin(), name.end(), IsControl)) return std::nullopt;
  return name;
}

class WallPart : public Part {
 public:
  WallPart(const board::BoardConfig& board, const Settings& settings)
      : textDir_(board.textDir), settings_(settings), own_(settings.address.Text()),
        ownKey_(OriginKey(settings.address)) {}

  std::string Tag() const override { return settings_.wallArea; }
  bool Takes(std::string_view kind) const override { return kind == kWallEntry || kind == kWallRemoval; }

  void Take(const std::vector<Received>& received, Context& context) override {
    context.state.Exec(kTables);
    for (const Received& r : received) {
      const std::string why = r.record.kind == kWallEntry ? TakeEntry(r, context) : TakeRemoval(r, context);
      if (!why.empty()) context.log("interbbs " + r.msgid + " in " + Tag() + " refused: " + why);
    }
  }

  std::vector<Outgoing> Sync(Context& context) override {
    context.state.Exec(kTables);
    if (!Quiet(context)) Rewrite(context);
    return Unsent(context);
  }

  void Sent(const std::vector<std::string>& msgids, Context& context) override {
    board::Transaction transaction(context.state.db());
    context.state.Check(transaction.ok());
    for (const auto& msgid : msgids) {
      context.state.Check(context.state.Cached("UPDATE ibbs_wall SET sent = 1 WHERE msgid = ?").Bind(1, msgid).Run());
      context.state.Check(
          context.state.Cached("UPDATE ibbs_wall_removal SET sent = 1 WHERE msgid = ?").Bind(1, msgid).Run());
    }
    context.state.Check(transaction.Commit());
  }

 private:
  // Nothing to put up or take off, and the walls are the files the last
  // sync left: a sync would read them only to find them as they are.
  bool Quiet(Context& context) {
    if (!Joined(context)) return false;
    board::Statement& pending = context.state.Cached("SELECT 1 FROM ibbs_wall_pending LIMIT 1");
    const bool any = pending.Step();
    context.state.Check(!pending.failed());
    pending.Reset();
    if (any) return false;
    board::Statement& stored = context.state.Cached("SELECT version FROM ibbs_wall_version");
    const std::string version = stored.Step() ? stored.Text(0) : std::string();
    context.state.Check(!stored.failed());
    stored.Reset();
    return !version.empty() && version == WallsVersion();
  }

  void Rewrite(Context& context) {
    const std::vector<Row> loaded = Load(context);
    // Sorted by address: the rows are large to move, and their order is
    // total (MSGIDs are unique), so the result is as sorting them would be.
    std::vector<const Row*> rows;
    rows.reserve(loaded.size());
    for (const Row& row : loaded) rows.push_back(&row);
    std::sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) { return *a < *b; });
    std::vector<std::string> putUp, takenOff;
    std::string error, version;
    const bool written = graffiti::RewriteWalls(
        textDir_, [&](graffiti::WallBlocks& walls) { return Merge(walls, rows, putUp, takenOff, context); }, error,
        [&] { version = WallsVersion(); });
    if (!written) context.log("interbbs wall: " + error);
    // Every entry pending is up or off now: all were loaded, and nothing
    // else adds to them while the network's lock is held.
    if (written && (!putUp.empty() || !takenOff.empty())) context.state.Exec("DELETE FROM ibbs_wall_pending");
    // Kept last: a sync cut short before this is not taken for a quiet one.
    context.state.Exec("DELETE FROM ibbs_wall_version");
    if (written && !version.empty()) {
      context.state.Check(
          context.state.Cached("INSERT INTO ibbs_wall_version (version) VALUES (?)").Bind(1, version).Run());
    }
  }

  std::string TakeEntry(const Received& r, Context& context) {
    const auto time = ParseTime(r.record.Field("Time").value_or(""));
    if (!time) return "no Time: of the form 2027-01-01T04:15:00Z";
    if (*time > context.now + kWallClockSlack) return "its Time: is more than a day ahead of this board's clock";
    const auto author = Author(r.record.Field("Author"));
    if (!author) return "no Author: of 1 to 35 printable characters";
    const auto openEnd = r.record.Field("Open-End");
    if (openEnd && *openEnd != "yes") return "Open-End: is 'yes' or absent";
    graffiti::Outbuf entry;
    graffiti::TypeEntry(entry, Keys(r.record.lines, openEnd.has_value()), kLines, kWidth);
    Row row{.msgid = r.msgid, .origin = r.origin.Text(), .okey = OriginKey(r.origin), .time = *time,
            .serial = Serial(r.msgid), .board = r.board, .author = *author, .text = graffiti::EntryText(entry), .sysop = {}};
    row.sysop = row.text + graffiti::WallSeparator(graffiti::kSysopWall, row.author + "@" + msgareas::Utf8ToCp437(r.board));
    board::Statement& removed = context.state.Cached("SELECT 1 FROM ibbs_wall_removal WHERE entry = ? AND origin = ?");
    row.state = removed.Bind(1, r.msgid).Bind(2, row.origin).Step() ? kOff : kOnWall;
    context.state.Check(!removed.failed());
    removed.Reset();
    Store(context, row, 1, /*signedHere=*/false);
    if (row.state == kOnWall && context.state.db().Changes() > 0) Pend(context, r.msgid, kToPutUp);
    return "";
  }

  std::string TakeRemoval(const Received& r, Context& context) {
    const std::string entry = r.record.Field("Entry").value_or("");
    const auto address = ParseAddress(entry.substr(0, entry.find(' ')));
    if (!address || entry.find(' ') == std::string::npos) return "no Entry: MSGID";
    if (!(*address == r.origin)) return "Entry: is not of its own board";
    context.state.Check(context.state
                            .Cached("INSERT OR IGNORE INTO ibbs_wall_removal (entry, msgid, origin, sent)"
                                    " VALUES (?, ?, ?, 1)")
                            .Bind(1, entry)
                            .Bind(2, r.msgid)
                            .Bind(3, r.origin.Text())
                            .Run());
    context.state.Check(context.state.Cached("UPDATE ibbs_wall SET state = 2 WHERE msgid = ? AND origin = ? AND state = 1")
                            .Bind(1, entry)
                            .Bind(2, r.origin.Text())
                            .Run());
    // Perhaps up already, perhaps not: taken off if it is.
    if (context.state.db().Changes() > 0) Pend(context, entry, kToTakeOff);
    return "";
  }

  // Under the walls' lock: what the walls hold now against what the state
  // base knows; true when the walls are to be written anew.
  bool Merge(graffiti::WallBlocks& walls, const std::vector<const Row*>& rows, std::vector<std::string>& putUp,
             std::vector<std::string>& takenOff, Context& context) {
    const auto& signedWall = walls.blocks[graffiti::kSysopWall];
    const std::size_t count = signedWall.size();
    std::unordered_map<std::string_view, std::vector<std::size_t>> at;
    for (std::size_t i = count; i-- > 0;) at[signedWall[i]].push_back(i);  // popped from the back: top first
    auto take = [&](const std::string& block) -> std::ptrdiff_t {
      const auto it = at.find(block);
      if (it == at.end() || it->second.empty()) return -1;
      const std::size_t index = it->second.back();
      it->second.pop_back();
      return static_cast<std::ptrdiff_t>(index);
    };
    std::vector<const Row*> owner(count, nullptr);
    std::vector<const Row*> gone, waiting;
    for (const Row* row : rows) {
      if (row->state == kToPutUp) continue;
      const auto index = take(row->sysop);
      if (index >= 0) {
        owner[static_cast<std::size_t>(index)] = row;
      } else {
        gone.push_back(row);
      }
    }
    for (const Row* row : rows) {
      if (row->state != kToPutUp) continue;
      const auto index = take(row->sysop);  // up already: a sync cut short after writing
      if (index >= 0) {
        owner[static_cast<std::size_t>(index)] = row;
      } else {
        waiting.push_back(row);
      }
    }
    std::vector<Row> found = Found(walls, owner, context);
    Note(gone, found, context);

    // The walls anew: every entry that stays, in order.
    struct Placed {
      const Row* row;
      std::ptrdiff_t index;  // on the walls now; -1 for one to put up
    };
    std::vector<Placed> placed;
    placed.reserve(count + waiting.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Row* row = owner[i] != nullptr ? owner[i] : &found[next++];
      if (row->state == kToTakeOff) {
        takenOff.push_back(row->msgid);
      } else {
        if (row->state == kToPutUp) putUp.push_back(row->msgid);
        placed.push_back({row, static_cast<std::ptrdiff_t>(i)});
      }
    }
    for (const Row* row : gone) {
      if (row->state == kToTakeOff) takenOff.push_back(row->msgid);
    }
    for (const Row* row : waiting) {
      putUp.push_back(row->msgid);
      placed.push_back({row, -1});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return *a.row < *b.row; });
    bool same = placed.size() == count;
    for (std::size_t i = 0; same && i < placed.size(); ++i) same = placed[i].index == static_cast<std::ptrdiff_t>(i);
    if (same) return false;
    graffiti::WallBlocks fresh;
    for (auto& blocks : fresh.blocks) blocks.reserve(placed.size());
    for (const Placed& p : placed) {
      for (const auto wall : {graffiti::kPlainWall, graffiti::kAnsiWall, graffiti::kSysopWall}) {
        if (p.index >= 0) {
          fresh.blocks[wall].push_back(std::move(walls.blocks[wall][static_cast<std::size_t>(p.index)]));
        } else {
          fresh.blocks[wall].push_back(wall == graffiti::kSysopWall ? p.row->sysop
                                                                    : p.row->text + graffiti::WallSeparator(wall, ""));
        }
      }
    }
    walls = std::move(fresh);
    return true;
  }

  // The entries on the walls that the state base does not know: written
  // here since the last look (before the board joined: kept here only).
  std::vector<Row> Found(const graffiti::WallBlocks& walls, const std::vector<const Row*>& owner, Context& context) {
    const bool joined = Joined(context);
    const std::string separator = graffiti::WallSeparator(graffiti::kPlainWall, "");
    const std::time_t written = std::min(context.now, WallTime());
    std::vector<std::size_t> unknown;
    for (std::size_t i = owner.size(); i-- > 0;) {
      if (owner[i] == nullptr) unknown.push_back(i);  // oldest first: serials rise up the wall
    }
    std::vector<Row> found(unknown.size());
    for (std::size_t n = 0; n < unknown.size(); ++n) {
      const std::size_t i = unknown[n];
      Row& row = found[unknown.size() - 1 - n];  // in wall order, as the caller walks them
      const std::string& plain = walls.blocks[graffiti::kPlainWall][i];
      row.msgid = joined ? context.newMsgid() : kLocalPrefix + std::to_string(n);
      row.origin = own_;
      row.okey = ownKey_;
      row.time = written;
      row.serial = joined ? Serial(row.msgid) : static_cast<std::int64_t>(n);
      row.board = settings_.name;
      row.author = walls.authors[i];
      row.text = plain.substr(0, plain.size() - separator.size());
      row.sysop = walls.blocks[graffiti::kSysopWall][i];
      row.state = kOnWall;
    }
    return found;
  }

  // What the walls told: entries found, entries the sysop took off. Stored
  // before the walls are written: they are so whether or not that works.
  void Note(const std::vector<const Row*>& gone, const std::vector<Row>& found, Context& context) {
    board::Transaction transaction(context.state.db());
    context.state.Check(transaction.ok());
    if (!Joined(context)) {
      context.state.Check(context.state.Cached("INSERT INTO ibbs_wall_joined (at) VALUES (?)").Bind(1, context.now).Run());
    }
    for (const Row& row : found) Store(context, row, row.msgid.starts_with(kLocalPrefix) ? 1 : 0, true);
    for (const Row* row : gone) {
      if (row->state != kOnWall) continue;
      SetState(context, row->msgid, kOff);
      if (row->origin != own_ || row->msgid.starts_with(kLocalPrefix)) continue;
      context.state.Check(context.state
                              .Cached("INSERT OR IGNORE INTO ibbs_wall_removal (entry, msgid, origin, sent)"
                                      " VALUES (?, ?, ?, 0)")
                              .Bind(1, row->msgid)
                              .Bind(2, context.newMsgid())
                              .Bind(3, own_)
                              .Run());
    }
    context.state.Check(transaction.Commit());
  }

  std::vector<Outgoing> Unsent(Context& context) {
    std::vector<Outgoing> out;
    board::Statement& entries =
        context.state.Cached("SELECT msgid, time, author, text FROM ibbs_wall WHERE sent = 0 ORDER BY serial");
    while (entries.Step()) {
      Outgoing o{.record = Common(kWallEntry), .msgid = entries.Text(0), .subject = "Graffiti from " + settings_.name};
      o.record.Set("Time", FormatTime(static_cast<std::time_t>(entries.Int(1))));
      o.record.Set("Author", msgareas::Cp437ToUtf8(entries.Text(2)));
      bool openEnd = false;
      for (const std::string& line : SplitText(entries.Text(3), openEnd)) {
        o.record.lines.push_back(msgareas::Cp437ToUtf8(line));
      }
      if (openEnd) o.record.Set("Open-End", "yes");
      out.push_back(std::move(o));
    }
    context.state.Check(!entries.failed());
    board::Statement& removals = context.state.Cached("SELECT entry, msgid FROM ibbs_wall_removal WHERE sent = 0");
    while (removals.Step()) {
      Outgoing o{.record = Common(kWallRemoval), .msgid = removals.Text(1), .subject = "Graffiti taken off"};
      o.record.Set("Entry", removals.Text(0));
      out.push_back(std::move(o));
    }
    context.state.Check(!removals.failed());
    return out;
  }

  Record Common(const char* kind) const {
    Record record;
    record.kind = kind;
    record.Set("Origin", own_);
    record.Set("Board", settings_.name);
    return record;
  }

  // The entries on the walls, to be put up, or to be taken off.
  std::vector<Row> Load(Context& context) {
    board::Statement s = context.state.db().Prepare(
        "SELECT msgid, origin, okey, time, serial, board, author, text, sysop, state, p.kind FROM ibbs_wall"
        " LEFT JOIN ibbs_wall_pending AS p USING (msgid) WHERE state = 1 OR p.kind = 1");
    context.state.Check(static_cast<bool>(s));
    std::vector<Row> rows;
    while (s.Step()) {
      Row& row = rows.emplace_back(Row{s.Text(0), s.Text(1), s.Text(2), s.Int(3), s.Int(4), s.Text(5), s.Text(6),
                                       s.Text(7), s.Text(8), kOnWall});
      if (!s.IsNull(10)) row.state = s.Int(10) == 1 ? kToTakeOff : kToPutUp;
      if (row.sysop.empty()) row.sysop = SignedBlock(row.text, row.author, row.board);
    }
    context.state.Check(!s.failed());
    return rows;
  }

  // An entry of another board on the sysop's wall.
  static std::string SignedBlock(const std::string& text, const std::string& author, const std::string& board) {
    return text + graffiti::WallSeparator(graffiti::kSysopWall, author + "@" + msgareas::Utf8ToCp437(board));
  }

  void Pend(Context& context, const std::string& msgid, State kind) {
    context.state.Check(context.state.Cached("INSERT OR REPLACE INTO ibbs_wall_pending (msgid, kind) VALUES (?, ?)")
                            .Bind(1, msgid)
                            .Bind(2, static_cast<std::int64_t>(kind == kToTakeOff ? 1 : 0))
                            .Run());
  }

  // signedHere: its block on the sysop's wall is kept, as it was found
  // there; another board's is made from its author and board.
  void Store(Context& context, const Row& row, int sent, bool signedHere) {
    context.state.Check(context.state
                            .Cached("INSERT OR IGNORE INTO ibbs_wall (msgid, origin, okey, time, serial, board, author,"
                                    " text, sysop, state, sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                            .Bind(1, row.msgid)
                            .Bind(2, row.origin)
                            .Bind(3, row.okey)
                            .Bind(4, row.time)
                            .Bind(5, row.serial)
                            .Bind(6, row.board)
                            .Bind(7, row.author)
                            .Bind(8, row.text)
                            .Bind(9, signedHere ? row.sysop : std::string())
                            .Bind(10, static_cast<std::int64_t>(row.state))
                            .Bind(11, static_cast<std::int64_t>(sent))
                            .Run());
  }

  void SetState(Context& context, const std::string& msgid, State state) {
    context.state.Check(context.state.Cached("UPDATE ibbs_wall SET state = ? WHERE msgid = ?")
                            .Bind(1, static_cast<std::int64_t>(state))
                            .Bind(2, msgid)
                            .Run());
  }

  bool Joined(Context& context) {
    board::Statement& s = context.state.Cached("SELECT 1 FROM ibbs_wall_joined");
    const bool joined = s.Step();
    context.state.Check(!s.failed());
    s.Reset();
    return joined;
  }

  // Every writer puts a wall in place by renaming a new file onto it, so
  // its inode, size and times tell one version from another. Empty (no
  // match) while a save is being made final or a wall cannot be looked at.
  std::string WallsVersion() const {
    struct stat st{};
    if (::stat((textDir_ + graffiti::kWallMarkerName).c_str(), &st) == 0 || errno != ENOENT) return "";
    std::string version;
    for (const auto wall : {graffiti::kPlainWall, graffiti::kAnsiWall, graffiti::kSysopWall}) {
      const std::string path = textDir_ + graffiti::kWallFileNames[wall];
      char text[160];
      if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return "";
        version += "- ";
        continue;
      }
      std::snprintf(text, sizeof text, "%ju:%ju:%jd:%jd.%09ld:%jd.%09ld ", static_cast<std::uintmax_t>(st.st_dev),
                    static_cast<std::uintmax_t>(st.st_ino), static_cast<std::intmax_t>(st.st_size),
                    static_cast<std::intmax_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                    static_cast<std::intmax_t>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
      version += text;
    }
    return version;
  }

  // When the walls were last saved: the writing time of what is new on them.
  std::time_t WallTime() const {
    struct stat st{};
    const std::string path = textDir_ + graffiti::kWallFileNames[graffiti::kPlainWall];
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
  }

  std::string textDir_;
  Settings settings_;
  std::string own_, ownKey_;
};

}  // namespace

std::unique_ptr<Part> MakeWallPart(const board::BoardConfig& board, const Settings& settings) {
  return std::make_unique<WallPart>(board, settings);
}

}  // namespace quor::net::interbbs
