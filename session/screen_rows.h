// Where display-file bytes leave the cursor of an 80-column terminal, so
// that a file taller than the caller's screen can be shown a screen at a
// time.
#pragma once

#include <cstddef>
#include <string_view>

namespace quor::session {

// Rows are counted as a terminal draws them: a line feed moves down, a
// printable byte after the 80th column wraps, a clear screen (form feed,
// CSI 2 J) or a cursor position (CSI row;column H) moves the cursor there.
// Other escape sequences, CR, BEL and NUL take no room; cursor movement
// other than those is not followed.
class ScreenRows {
 public:
  static constexpr int kColumns = 80;

  // A page of rows (> 0) below which nothing may be drawn before the
  // caller has read it; the cursor starts at row (0 is the top).
  ScreenRows(int rows, int row) : rows_(rows), row_(row) {}

  // How much of text fits on the page: everything before the first byte
  // that would draw below it or move the cursor further down. What fits
  // is counted as drawn; the rest is not looked at.
  std::size_t Fit(std::string_view text);
  // The caller read the page; the cursor's row is the next page's top.
  void NextPage() {
    row_ = 0;
    column_ = 0;
  }
  int row() const { return row_; }

 private:
  void InEscape(unsigned char c);  // a byte of an escape sequence
  // A byte outside one; false when it would draw below the page.
  bool Takes(unsigned char c);
  void EndSequence(unsigned char final);

  int rows_;
  int row_;
  int column_ = 0;  // kColumns: the last column was drawn, a wrap is due
  enum class Escape { None, Started, Csi } escape_ = Escape::None;
  int parameters_[2] = {};
  int parameter_ = 0;  // which one the digits go to
};

}  // namespace quor::session
