#include "session/screens.h"

#include <strings.h>

#include "session/screen_rows.h"

namespace quor::session {
namespace {

bool IsRipFile(const std::string& path) {
  return path.size() >= 4 && ::strcasecmp(path.c_str() + path.size() - 4, ".rip") == 0;
}

}  // namespace

void Screens::ShowDisplayFile(const char* name, bool asBulletin) {
  if (name == nullptr) return;
  const auto path = board::FindDisplayFile(textDir_, name, graphics_);
  if (!path) return;
  // A RIP scene draws graphics: its lines are no screen rows.
  const bool shown = IsRipFile(*path) ? SendFile(*path) : Paged([&](const auto& take) {
    return board::ReadShownPart(*path, take);
  });
  if (shown && asBulletin) PressEnter();
}

bool Screens::SendFile(const std::string& path) {
  // A block at a time: a wall grown over years must not sit in memory whole.
  terminal::TerminalEncoder::RawState state;
  return board::ReadShownPart(path, [&](std::string_view block) { output_.Send(output_.encoder().Raw(block, state)); });
}

void Screens::ShowPaged(std::string_view text) {
  const bool shown = Paged([&](const auto& take) {
    take(text);
    return true;
  });
  if (shown) PressEnter();
}

void Screens::PressEnter() {
  output_.Send(output_.encoder().Color(7) + output_.encoder().Text("\nPress [Enter] to continue "));
  input_.WaitForEnter();
  output_.SendText("\r\n");
}

bool Screens::Paged(const BlockSource& read) {
  const terminal::TerminalEncoder& encoder = output_.encoder();
  const int page = user_.screenLength > 2 ? user_.screenLength - 1 : 0;
  terminal::TerminalEncoder::RawState state;
  if (page == 0) return read([&](std::string_view block) { output_.Send(encoder.Raw(block, state)); });
  // Rows module text put on the screen stay in view; once it is full
  // they scroll away anyway.
  ScreenRows rows(page, output_.row() < page ? output_.row() : 0);
  bool paged = false, stopped = false;
  const bool whole = read([&](std::string_view block) {
    while (!stopped && !block.empty()) {
      const std::size_t fit = rows.Fit(block);
      output_.Send(encoder.Raw(block.substr(0, fit), state));
      block.remove_prefix(fit);
      if (block.empty()) break;
      paged = true;
      if (More()) {
        rows.NextPage();
      } else {
        stopped = true;  // the rest of the file is read, not sent
      }
    }
  });
  output_.set_row(paged ? page : rows.row());
  return whole && !stopped;
}

bool Screens::More() {
  const terminal::TerminalEncoder& encoder = output_.encoder();
  output_.Send(encoder.Color(7) + encoder.Text("More (Y/n)? "));
  const int key = input_.Key();
  output_.Send(encoder.Text("\r") + encoder.ClearEol() + (encoder.mode().ansi ? "" : "\r\n"));
  return key != 'n' && key != 'N';
}

}  // namespace quor::session
