#include "web/ansi_html.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <tuple>

#include "host/cp437.h"

namespace quor::web {
namespace {

constexpr int kColumns = 80;
// A file that moves the cursor far down would make a page of blank lines
// without end; art never needs more.
constexpr int kMaxRows = 100000;
// Parameters of one sequence past this many are ignored.
constexpr std::size_t kMaxParams = 16;

// ANSI colour order (red first) to PC order (blue first).
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Attr {
  std::uint8_t fg = 7;  // PC colour 0..15
  std::uint8_t bg = 0;  // PC colour 0..7
  bool operator==(const Attr&) const = default;
};

struct Cell {
  char32_t glyph = U' ';
  Attr attr;
};

class Screen {
 public:
  void Put(char32_t glyph) {
    if (column_ >= kColumns) {
      column_ = 0;
      Down(1);
    }
    Row(row_)[static_cast<std::size_t>(column_)] = Cell{glyph, Shown()};
    ++column_;
  }
  void Down(int n) { row_ = std::min(row_ + std::max(n, 1), kMaxRows - 1); }
  void Up(int n) { row_ = std::max(row_ - std::max(n, 1), 0); }
  void Right(int n) { column_ = std::min(column_ + std::max(n, 1), kColumns - 1); }
  void Left(int n) { column_ = std::max(std::min(column_, kColumns - 1) - std::max(n, 1), 0); }
  void MoveTo(int row, int column) {
    row_ = std::clamp(row - 1, 0, kMaxRows - 1);
    column_ = std::clamp(column - 1, 0, kColumns - 1);
  }
  void CarriageReturn() { column_ = 0; }
  void Tab() { column_ = std::min((column_ / 8 + 1) * 8, kColumns - 1); }
  void Save() { saved_ = {row_, column_}; }
  void Restore() { std::tie(row_, column_) = saved_; }

  void EraseLine(int how) {
    auto& line = Row(row_);
    const int from = how == 0 ? std::min(column_, kColumns) : 0;
    const int to = how == 1 ? std::min(column_ + 1, kColumns) : kColumns;
    for (int c = from; c < to; ++c) line[static_cast<std::size_t>(c)] = Cell{U' ', Shown()};
  }
  // ESC[2J clears the whole screen; a drawing is new from there on.
  void EraseScreen(int how) {
    if (how == 2) {
      rows_.clear();
      row_ = column_ = 0;
      return;
    }
    EraseLine(how);
    if (how == 0) rows_.resize(std::min(rows_.size(), static_cast<std::size_t>(row_) + 1));
  }

  void Sgr(const std::vector<int>& params);
  std::string Html() const;

 private:
  std::vector<Cell>& Row(int row) {
    if (rows_.size() <= static_cast<std::size_t>(row)) rows_.resize(static_cast<std::size_t>(row) + 1);
    auto& line = rows_[static_cast<std::size_t>(row)];
    if (line.empty()) line.resize(kColumns);
    return line;
  }
  Attr Shown() const {
    Attr a{static_cast<std::uint8_t>(fg_ | (bold_ ? 8 : 0)), bg_};
    if (reverse_) a = Attr{bg_, static_cast<std::uint8_t>(fg_)};
    return a;
  }

  std::vector<std::vector<Cell>> rows_;
  int row_ = 0;
  int column_ = 0;
  std::pair<int, int> saved_{0, 0};
  std::uint8_t fg_ = 7;
  std::uint8_t bg_ = 0;
  bool bold_ = false;
  bool reverse_ = false;
};

void Screen::Sgr(const std::vector<int>& params) {
  if (params.empty()) {
    Sgr({0});
    return;
  }
  for (const int p : params) {
    if (p == 0) {
      fg_ = 7, bg_ = 0, bold_ = false, reverse_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 22) {
      bold_ = false;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = static_cast<std::uint8_t>(kAnsiToPc[p - 30]);
    } else if (p == 39) {
      fg_ = 7;
    } else if (p >= 40 && p <= 47) {
      bg_ = static_cast<std::uint8_t>(kAnsiToPc[p - 40]);
    } else if (p == 49) {
      bg_ = 0;
    } else if (p >= 90 && p <= 97) {
      fg_ = static_cast<std::uint8_t>(kAnsiToPc[p - 90]);
      bold_ = true;
    }
    // 5 and 25 (blink) change nothing: blink is not a bright background.
  }
}

void AppendGlyph(std::string& out, char32_t glyph) {
  switch (glyph) {
    case U'&': out += "&amp;"; break;
    case U'<': out += "&lt;"; break;
    case U'>': out += "&gt;"; break;
    default: AppendUtf8(out, glyph);
  }
}

std::string Screen::Html() const {
  std::string out = "<pre class=\"ansi\">";
  for (const auto& line : rows_) {
    // Blanks on the default background at the end of a line draw nothing.
    std::size_t end = line.size();
    while (end > 0 && line[end - 1].glyph == U' ' && line[end - 1].attr.bg == 0) --end;
    std::size_t i = 0;
    while (i < end) {
      const Attr attr = line[i].attr;
      out += "<span class=\"f" + std::to_string(attr.fg) + " b" + std::to_string(attr.bg) + "\">";
      for (; i < end && line[i].attr == attr; ++i) AppendGlyph(out, line[i].glyph);
      out += "</span>";
    }
    out += '\n';
  }
  out += "</pre>";
  return out;
}

// Reads one CSI sequence after "ESC [" from text at i; returns where it ends.
std::size_t Csi(Screen& screen, std::string_view text, std::size_t i) {
  std::vector<int> params;
  int value = -1;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= '0' && c <= '9') {
      value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 100000);
    } else if (c == ';') {
      if (params.size() < kMaxParams) params.push_back(value < 0 ? 0 : value);
      value = -1;
    } else if (c >= 0x40 && c <= 0x7E) {
      if (value >= 0 && params.size() < kMaxParams) params.push_back(value);
      const int n = params.empty() ? 1 : params[0];
      const int first = params.empty() ? 0 : params[0];
      switch (c) {
        case 'A': screen.Up(n); break;
        case 'B': screen.Down(n); break;
        case 'C': screen.Right(n); break;
        case 'D': screen.Left(n); break;
        case 'H':
        case 'f': screen.MoveTo(params.empty() ? 1 : std::max(params[0], 1), params.size() < 2 ? 1 : std::max(params[1], 1)); break;
        case 'J': screen.EraseScreen(first); break;
        case 'K': screen.EraseLine(first); break;
        case 'm': screen.Sgr(params); break;
        case 's': screen.Save(); break;
        case 'u': screen.Restore(); break;
        default: break;  // modes and the rest draw nothing
      }
      return i + 1;
    } else if (c < 0x20 || c > 0x7E) {
      return i;  // not a sequence after all: the byte is drawn
    }
    // Private markers and intermediates ('?', ' ') are skipped.
  }
  return i;
}

}  // namespace

std::string EscapeHtml(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string AnsiToHtml(std::string_view cp437) {
  Screen screen;
  for (std::size_t i = 0; i < cp437.size();) {
    const auto c = static_cast<unsigned char>(cp437[i]);
    ++i;
    switch (c) {
      case 0x1A: return screen.Html();  // end of file for DOS, SAUCE follows
      case '\r': screen.CarriageReturn(); break;
      case '\n':
        screen.CarriageReturn();
        screen.Down(1);
        break;
      case '\t': screen.Tab(); break;
      case '\b': screen.Left(1); break;
      case 0x07:
      case 0x00: break;
      case 0x1B:
        if (i < cp437.size() && cp437[i] == '[') i = Csi(screen, cp437, i + 1);
        break;
      default: screen.Put(Cp437Glyph(c));
    }
  }
  return screen.Html();
}

const char* const kAnsiCss = R"(pre.ansi{display:inline-block;width:80ch;margin:0;padding:0.5em;
background:#000;color:#aaa;line-height:1.15;white-space:pre;overflow:hidden;
font-family:"DejaVu Sans Mono","Liberation Mono","Cascadia Mono",Consolas,monospace;
font-size:clamp(7px,calc((100vw - 4em) / 49.5),16px)}
.f0{color:#000}.f1{color:#00a}.f2{color:#0a0}.f3{color:#0aa}.f4{color:#a00}.f5{color:#a0a}
.f6{color:#a50}.f7{color:#aaa}.f8{color:#555}.f9{color:#55f}.f10{color:#5f5}.f11{color:#5ff}
.f12{color:#f55}.f13{color:#f5f}.f14{color:#ff5}.f15{color:#fff}
.b0{background:#000}.b1{background:#00a}.b2{background:#0a0}.b3{background:#0aa}
.b4{background:#a00}.b5{background:#a0a}.b6{background:#a50}.b7{background:#aaa})";

}  // namespace quor::web
