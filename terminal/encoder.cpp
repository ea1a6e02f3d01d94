/*
 * Turns module bytes into caller bytes along two paths. Text looks each byte up in a table built
 * at compile time, so a byte's result depends on that byte alone. Raw carries a state from byte to
 * byte, because escape sequences and CR LF pairs span several. The constructor picks a table and
 * its matching fast way once for each value of doubleIac, and later calls only index them. The
 * remaining methods build control sequences from the mode.
 */
#include "terminal/encoder.h"

#include <array>
#include <cstdint>

#include "host/cp437.h"

namespace quor::terminal {
namespace {

// Host colour codes 1..7 as SGR, bright colours that read well on black.
constexpr const char* kColorSgr[8] = {
    "",          "\x1b[0;37m", "\x1b[0;1;33m", "\x1b[0;1;36m",
    "\x1b[0;1;34m", "\x1b[0;1;35m", "\x1b[0;1;32m", "\x1b[0;1;37m",
};

// PC colour order (blue first) to ANSI order (red first).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Telnet's IAC, which a telnet line sends doubled when it is data.
constexpr unsigned char kTelnetIac = 0xFF;

// The form holds three bytes, so code must lie below U+10000: U+2592 fills it with E2 96 92.
constexpr TextForm Utf8Form(char32_t code) {
  TextForm form;
  form.length = static_cast<std::uint8_t>(EncodeUtf8(code, form.bytes));
  return form;
}

// The order of the tests matters: a doubled 0xFF must be caught before the CP437 case that passes
// bytes singly, and ESC for a plain caller before the case that lets it through. A tab stays a tab
// in CP437 but becomes its glyph in UTF-8.
constexpr TextForm FormOf(int c, bool ansi, bool utf8, bool doubleIac) {
  TextForm form;
  if (c == '\n') {
    form.bytes[0] = '\r';
    form.bytes[1] = '\n';
    form.length = 2;
  } else if (c == kTelnetIac && doubleIac && !utf8) {
    form.bytes[0] = form.bytes[1] = static_cast<char>(c);
    form.length = 2;
  } else if (c == 0 || (c == 0x1B && !ansi)) {
    form.length = 0;
  } else if (c == '\r' || c == '\b' || c == '\a' || c == 0x1B || !utf8 || (c >= 0x20 && c < 0x7F)) {
    form.bytes[0] = static_cast<char>(c);
    form.length = 1;
  } else {
    form = Utf8Form(Cp437Glyph(static_cast<unsigned char>(c)));
  }
  return form;
}

constexpr TextTable MakeTextTable(bool ansi, bool utf8, bool doubleIac = false) {
  TextTable table;
  table.ansi = ansi;
  table.utf8 = utf8;
  table.doubleIac = doubleIac && !utf8;
  for (int c = 0; c < 256; ++c) {
    const TextForm form = FormOf(c, ansi, utf8, doubleIac);
    table.forms[c] = form;
    for (int k = 0; k < 3; ++k) table.planes[k][c] = static_cast<unsigned char>(form.bytes[k]);
    table.planes[3][c] = form.length;
  }
  return table;
}

// Indexed by ansi + 2 * utf8.
constexpr TextTable kTextTables[4] = {MakeTextTable(false, false), MakeTextTable(true, false),
                                      MakeTextTable(false, true), MakeTextTable(true, true)};
// CP437 for a telnet line, 0xFF doubled; indexed by ansi. UTF-8 makes no
// 0xFF.
constexpr TextTable kIacTables[2] = {MakeTextTable(false, false, true), MakeTextTable(true, false, true)};

// The tables have static storage, so the pointers the encoder keeps stay valid. ANSI with UTF-8
// picks index 1 + 2 = 3.
const TextTable& TableFor(TerminalMode mode, bool doubleIac) {
  if (doubleIac && !mode.utf8) return kIacTables[mode.ansi ? 1 : 0];
  return kTextTables[(mode.ansi ? 1 : 0) + (mode.utf8 ? 2 : 0)];
}

}  // namespace

TerminalEncoder::TerminalEncoder(TerminalMode mode, FastWay most) : mode_(mode) {
  for (const bool doubleIac : {false, true}) {
    tables_[doubleIac] = &TableFor(mode, doubleIac);
    encode_[doubleIac] = FastEncoder(*tables_[doubleIac], most);
  }
}

std::string TerminalEncoder::Text(std::string_view cp437) const {
  std::string out;
  AppendText(out, cp437);
  return out;
}

void TerminalEncoder::AppendText(std::string& out, std::string_view cp437) const {
  // Gathered on the stack a part at a time and appended at once: a module
  // printing line by line costs one append per line.
  constexpr std::size_t kPart = 4096;
  // Three bytes for each of 4096 plus the slack make 12352, enough for a part whose every byte
  // takes the longest form.
  char gathered[kPart * 3 + kEncodeSlack];
  for (std::size_t at = 0; at < cp437.size(); at += kPart) {
    const std::string_view part = cp437.substr(at, kPart);
    out.append(gathered, static_cast<std::size_t>(EncodeTo(gathered, part) - gathered));
  }
}

std::string TerminalEncoder::Raw(std::string_view cp437) const {
  RawState state;
  return Raw(cp437, state);
}

std::string TerminalEncoder::Raw(std::string_view cp437, RawState& state) const {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 8);
  const auto* p = reinterpret_cast<const unsigned char*>(cp437.data());
  const std::size_t n = cp437.size();
  for (std::size_t i = 0; i < n;) {
    // Printable bytes go out as they are (for a UTF-8 caller, ASCII only):
    // a run of them at once.
    const std::size_t run = state.inEscape ? 0 : PlainRun(p + i, n - i, mode_.utf8);
    if (run > 0) {
      out.append(cp437.data() + i, run);
      // Kept as RawByte would keep it: in CR, A, LF the LF must still gain a CR, which a stale CR
      // here would suppress.
      state.previous = p[i + run - 1];
      i += run;
    } else {
      RawByte(out, p[i++], state);
    }
  }
  return out;
}

// Inside a sequence even LF and NUL skip the usual rules: they pass to an ANSI caller and vanish
// for a plain one. In ESC [ 1 m the bracket does not end the sequence, the m does.
void TerminalEncoder::RawByte(std::string& out, unsigned char c, RawState& state) const {
  const char ch = static_cast<char>(c);
  if (state.inEscape) {
    if (mode_.ansi) out.push_back(ch);
    if (EndsEscape(c)) state.inEscape = false;
  } else if (c == 0x1B) {
    state.inEscape = true;
    if (mode_.ansi) out.push_back(ch);
  } else if (c == '\n') {
    if (state.previous != '\r') out.push_back('\r');
    out.push_back('\n');
  } else if (c == '\f') {
    out += Clear();
  } else if (c == '\r' || c == '\b' || c == '\a' || c == '\t') {
    out.push_back(ch);
  } else if (c != 0) {
    if (mode_.utf8 && (c < 0x20 || c >= 0x7F)) {
      AppendUtf8(out, Cp437Glyph(c));
    } else {
      out.push_back(ch);
    }
  }
  state.previous = c;
}

std::string TerminalEncoder::Color(int code) const {
  if (!mode_.ansi || code < 1 || code > 7) return {};
  return kColorSgr[code];
}

// Starts from SGR 0 because only set bits add a code. 0x1E has the bright bit, foreground 6 (ANSI
// 3) and background 1 (ANSI 4), giving ESC[0;1;33;44m.
std::string TerminalEncoder::Attribute(int attr) const {
  if (!mode_.ansi) return {};
  std::string out = "\x1b[0";
  if (attr & 0x08) out += ";1";
  if (attr & 0x80) out += ";5";
  out += ";3" + std::to_string(kPcToAnsi[attr & 0x07]);
  out += ";4" + std::to_string(kPcToAnsi[(attr >> 4) & 0x07]);
  out += "m";
  return out;
}

std::string TerminalEncoder::Clear() const {
  if (!mode_.ansi) return "\r\n";
  // Attributes are reset first, since many terminals erase with the current background; the cursor
  // goes home last because erasing does not move it.
  return "\x1b[0m\x1b[2J\x1b[H";
}

std::string TerminalEncoder::Reset() const { return mode_.ansi ? "\x1b[0m" : ""; }

// The sequence takes the row first, counted from 1: column 10, row 5 gives ESC[5;10H.
std::string TerminalEncoder::GotoXY(int column, int row) const {
  if (!mode_.ansi) return {};
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string TerminalEncoder::ClearEol() const { return mode_.ansi ? "\x1b[K" : ""; }

}  // namespace quor::terminal
