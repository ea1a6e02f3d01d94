#include "app/sample_board.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "areas/messages.h"
#include "board/board.h"
#include "board/files.h"
#include "board/names.h"
#include "board/users.h"
#include "flame/flame.h"
#include "graffiti/wallfiles.h"
#include "host/cp437.h"
#include "vote/votedata.h"

namespace quor {
namespace {

// ---------------------------------------------------------------------------
// Screens are written here in UTF-8 with colour marks in braces ({lblue},
// {cls}), one source for both forms: the ANSI form turns a mark into its
// escape sequence, the plain form drops it ({cls} becomes a form feed, which
// the host turns into a cleared screen). A text starts on the line after its
// opening quote. Lines stay within 79 columns: a full 80-column line makes
// many terminals wrap before the line end arrives, and the screen scrolls.

struct ColourMark {
  std::string_view name;
  std::string_view sgr;  // parameters of ESC [ ... m
};

// Every mark sets the whole attribute, so a colour never inherits a
// background or brightness from the mark before it.
constexpr ColourMark kColourMarks[] = {
    {"reset", "0"},         {"gray", "0;37"},     {"white", "0;1;37"},  {"dgray", "0;1;30"},
    {"blue", "0;34"},       {"lblue", "0;1;34"},  {"green", "0;32"},    {"lgreen", "0;1;32"},
    {"cyan", "0;36"},       {"lcyan", "0;1;36"},  {"red", "0;31"},      {"lred", "0;1;31"},
    {"magenta", "0;35"},    {"lmagenta", "0;1;35"}, {"brown", "0;33"},  {"yellow", "0;1;33"},
};

constexpr char kEsc = '\x1b';

constexpr const char* kDefaultSysop = "Sysop Person";
constexpr const char* kDefaultBbs = "Quorvale Sample Board";
constexpr char kFormFeed = '\f';

enum class Form { Ansi, Plain };

// The names the sample speaks of: {bbs} and {sysop} in a text, {cbbs} the
// BBS name centred on an 80-column line (a line that starts with it). Each
// is its CP437 form (see RecordText), cut to what the host records hold, so
// that no name breaks a screen's columns.
struct Names {
  std::string bbs, sysop;  // UTF-8 of that CP437 form
};

Names ShownNames(const std::string& bbsName, const std::string& sysopName) {
  auto shown = [](const std::string& name, std::size_t most) {
    const std::string cp437 = board::RecordText(name);
    return Cp437ToUtf8(std::string_view(cp437).substr(0, most));
  };
  return {shown(bbsName, sizeof SystemConfigRecord::bbsName - 1), shown(sysopName, sizeof SystemConfigRecord::sysopName - 1)};
}

// The text of a name mark, or nullptr for another mark.
const std::string* NameMark(std::string_view mark, const Names& names, std::string& centred) {
  if (mark == "bbs") return &names.bbs;
  if (mark == "sysop") return &names.sysop;
  if (mark != "cbbs") return nullptr;
  centred = std::string((80 - std::min<std::size_t>(Utf8Length(names.bbs), 79)) / 2, ' ') + names.bbs;
  return &centred;
}

// Appends utf8 as CP437 bytes with CR LF line ends. False, with the reason,
// for a character that CP437 lacks.
bool AppendCp437(std::string& out, std::string_view utf8, std::string& error) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const int byte = UnicodeToCp437(NextUtf8(utf8, i));  // -1 for broken UTF-8 too
    if (byte < 0) {
      error = "sample text has a character outside code page 437";
      return false;
    }
    if (byte == '\n') out += '\r';
    out += static_cast<char>(byte);
  }
  return true;
}

bool AppendMark(std::string& out, std::string_view name, Form form, const Names& names, std::string& error) {
  std::string centred;
  if (const std::string* text = NameMark(name, names, centred)) return AppendCp437(out, *text, error);
  if (name == "cls") {
    if (form == Form::Plain) {
      out += kFormFeed;
    } else {
      out += kEsc;
      out += "[0m";
      out += kEsc;
      out += "[2J";
      out += kEsc;
      out += "[H";
    }
    return true;
  }
  for (const auto& mark : kColourMarks) {
    if (mark.name != name) continue;
    if (form == Form::Ansi) {
      out += kEsc;
      out += '[';
      out += mark.sgr;
      out += 'm';
    }
    return true;
  }
  error = "sample screen has an unknown mark {" + std::string(name) + "}";
  return false;
}

// The bytes of a screen in the given form.
bool RenderScreen(std::string_view markup, Form form, const Names& names, std::string& out, std::string& error) {
  if (!markup.empty() && markup.front() == '\n') markup.remove_prefix(1);
  out.clear();
  while (!markup.empty()) {
    const std::size_t open = markup.find('{');
    if (!AppendCp437(out, markup.substr(0, open), error)) return false;
    if (open == std::string_view::npos) break;
    const std::size_t close = markup.find('}', open);
    if (close == std::string_view::npos) {
      error = "sample screen has an unclosed mark";
      return false;
    }
    if (!AppendMark(out, markup.substr(open + 1, close - open - 1), form, names, error)) return false;
    markup.remove_prefix(close + 1);
  }
  // Whatever the host or module prints next starts from plain colours.
  return AppendMark(out, "reset", form, names, error);
}

// Plain CP437 text (INI files, lists), with CR LF line ends; {bbs} and
// {sysop} stand for the names.
bool RenderText(std::string_view utf8, std::string& out, std::string& error, const Names& names = {}) {
  if (!utf8.empty() && utf8.front() == '\n') utf8.remove_prefix(1);
  std::string text(utf8);
  for (const auto& [mark, name] : {std::pair{"{bbs}", &names.bbs}, std::pair{"{sysop}", &names.sysop}}) {
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += name->size()) {
      text.replace(at, std::strlen(mark), *name);
    }
  }
  out.clear();
  return AppendCp437(out, text, error);
}

// ---------------------------------------------------------------------------
// The booth's menu. The booth prints no menu of its own and waits for a key
// as soon as this is shown, so the screen ends in the prompt.
constexpr std::string_view kVoteMenu = R"(
{cls}
  {lcyan}▄▀▀▀▄ █   █ ▄▀▀▀▄ █▀▀▀▄    {lblue}╔═════════════════════════════════════════════╗
  {cyan}█   █ █   █ █   █ █▄▄▄▀    {lblue}║{white}       T h e   V o t i n g   B o o t h       {lblue}║
  {blue}▀▄▄█▄ ▀▄▄▄▀ ▀▄▄▄▀ █   █    {lblue}╚═════════════════════════════════════════════╝
{blue}  ──────────────────────────────────────────────────────────────────────────

{white}             ┌─────────┐
{white}             │ {lgreen}√{white}  Yes  │          {lcyan}Ask the board.  Answer the board.
{white}             │ {dgray}·{white}  No   │
{lblue}       ▄▄▄▄▄▄{white}█{lblue}▄▄▄▄▄▄▄▄▄{white}█{lblue}▄▄▄▄▄▄     {lgreen}Every caller has one vote on each
{lblue}       █{blue}▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓{lblue}█     {lgreen}question.  Put up one of your own,
{lblue}       █{blue}▓▓▓▓▓▓{yellow} V O T E {blue}▓▓▓▓▓▓{lblue}█     {lgreen}with up to twenty answers, and see
{lblue}       ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀     {lgreen}which way the board is leaning.

{lblue}  ╔════════════════════════════════════════════════════════════════════════╗
{lblue}  ║   [{lmagenta}V{lblue}] {lgreen}Vote in the booth                [{lmagenta}F{lblue}] {lgreen}Download results            {lblue}║
{lblue}  ║   [{lmagenta}R{lblue}] {lgreen}Results of voting                [{lmagenta}I{lblue}] {lgreen}Information                 {lblue}║
{lblue}  ║   [{lmagenta}A{lblue}] {lgreen}Add a ballot                     [{lmagenta}G{lblue}] {lgreen}Hang up, goodbye!           {lblue}║
{lblue}  ║   [{lmagenta}D{lblue}] {lgreen}Delete a question {dgray}(sysop)        {lblue}[{lmagenta}Q{lblue}] {lgreen}Quit to the BBS             {lblue}║
{lblue}  ╚════════════════════════════════════════════════════════════════════════╝

  {white}Your choice {lblue}[{lmagenta}V R A D F I G Q{lblue}]{white}: )";

// The graffiti wall's menu; like the booth's, it ends in the prompt.
constexpr std::string_view kWallMenu = R"(
{cls}
  {lcyan}▄▀▀▀▄ █   █ ▄▀▀▀▄ █▀▀▀▄    {lblue}╔═════════════════════════════════════════════╗
  {cyan}█   █ █   █ █   █ █▄▄▄▀    {lblue}║{white}      T h e   G r a f f i t i   W a l l      {lblue}║
  {blue}▀▄▄█▄ ▀▄▄▄▀ ▀▄▄▄▀ █   █    {lblue}╚═════════════════════════════════════════════╝

{red}  ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀
{red}  ▀▀▀▀ ▀▀▀▀▀{yellow} Kilroy was here {red}▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀{lmagenta} QUOR RULEZ! {red}▀▀ ▀▀▀▀▀▀▀▀
{red}  ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀
{red}  ▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀{lcyan} 2400 baud 4 life {red}▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀
{red}  ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀{lred} J+M {red}▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀
{red}  ▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀ ▀▀▀▀▀▀▀▀

  {lgreen}Say it loud and say it anonymously: the wall keeps every word, newest
  {lgreen}on top, and nobody but the sysop knows who wrote what.

{lblue}       ╔═══════════════════════════════════════════════════════════════╗
{lblue}       ║     [{lmagenta}R{lblue}] {lgreen}Read the wall                                         {lblue}║
{lblue}       ║     [{lmagenta}W{lblue}] {lgreen}Write graffiti on the wall   {dgray}(up to four lines)       {lblue}║
{lblue}       ║     [{lmagenta}E{lblue}] {lgreen}Exit back to the BBS                                  {lblue}║
{lblue}       ╚═══════════════════════════════════════════════════════════════╝

  {white}Your choice {lblue}[{lmagenta}R W E{lblue}]{white}: )";

// The news, shown as a bulletin: the host adds its own "Press Enter" line
// below, so the screen leaves room for it.
constexpr std::string_view kNews = R"(
{cls}
  {lcyan}▄▀▀▀▄ █   █ ▄▀▀▀▄ █▀▀▀▄    {lblue}╔═════════════════════════════════════════════╗
  {cyan}█   █ █   █ █   █ █▄▄▄▀    {lblue}║{white}        W h a t ' s   N e w   H e r e        {lblue}║
  {blue}▀▄▄█▄ ▀▄▄▄▀ ▀▄▄▄▀ █   █    {lblue}╚═════════════════════════════════════════════╝
{blue}  ──────────────────────────────────────────────────────────────────────────
  {white}News from {bbs}

  {lmagenta}■ {yellow}The voting booth is open.
    {lgreen}Put a question to the whole board, with up to twenty answers, or vote on
    {lgreen}what the others have asked.  The results are a download away.
  {lmagenta}■ {yellow}The graffiti wall is up.
    {lgreen}Four lines, no names.  Write what you like - the wall never forgets.
  {lmagenta}■ {yellow}Somebody left you a flame.
    {lgreen}The flame thrower holds the last caller's retort.  Answer it, or wimp out.
  {lmagenta}■ {yellow}Four clubs, one roster.
    {lgreen}See who sits on the Co-Sysop Council, who tests, who draws and who
    {lgreen}stays up all night, in the club roster.
  {lmagenta}■ {yellow}And every day: {lgreen}fresh gossip, a fortune cookie and the support menu.

{blue}  ──────────────────────────────────────────────────────────────────────────
  {dgray}This screen shows up once after each change.  Sysop: it is QUORNEWS.ANS
  {dgray}and QUORNEWS.ASC in the text directory.
)";

// The bulletin menu. The bulletin lister writes its own "Press [Enter] to
// exit" over the top line and waits for the key up there, so that line stays
// empty and the screen has no prompt of its own.
constexpr std::string_view kBulletinMenu = R"(
{cls}

  {lcyan}▄▀▀▀▄ █   █ ▄▀▀▀▄ █▀▀▀▄    {lblue}╔═════════════════════════════════════════════╗
  {cyan}█   █ █   █ █   █ █▄▄▄▀    {lblue}║{white}         B u l l e t i n   B o a r d         {lblue}║
  {blue}▀▄▄█▄ ▀▄▄▄▀ ▀▄▄▄▀ █   █    {lblue}╚═════════════════════════════════════════════╝
{blue}  ──────────────────────────────────────────────────────────────────────────
  {white}Bulletins of {bbs}
{brown}          ▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄
{brown}          █ {white}┌─{lred}■{white}─┐  {yellow}┌─{lred}■{yellow}─┐  {lcyan}┌─{lred}■{lcyan}─┐ {brown}█       {lgreen}Pinned up by the sysop for
{brown}          █ {white}│ 1 │  {yellow}│ 2 │  {lcyan}│ 3 │ {brown}█       {lgreen}everybody to read.  New here?
{brown}          █ {white}│≡≡≡│  {yellow}│≡≡≡│  {lcyan}│≡≡≡│ {brown}█       {lgreen}Start with the rules.
{brown}          █ {white}└───┘  {yellow}└───┘  {lcyan}└───┘ {brown}█
{brown}          ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀

{lblue}       ╔═══════════════════════════════════════════════════════════════╗
{lblue}       ║     [{lmagenta}1{lblue}] {lgreen}Board rules and etiquette                             {lblue}║
{lblue}       ║     [{lmagenta}2{lblue}] {lgreen}The clubs, and how to join one                        {lblue}║
{lblue}       ║     [{lmagenta}3{lblue}] {lgreen}The QUOR doors: what you will find on this board      {lblue}║
{lblue}       ╚═══════════════════════════════════════════════════════════════╝

  {white}Press the number of a bulletin to read it, or Enter to leave.
)";

constexpr std::string_view kRulesBulletin = R"(
{cls}
{lblue}  ╔════════════════════════════════════════════════════════════════════════╗
{lblue}  ║{yellow}  Bulletin 1                                              {white}Board Rules   {lblue}║
{lblue}  ╚════════════════════════════════════════════════════════════════════════╝
  {white}The rules of {bbs}
  {lmagenta}1.  {lgreen}Be civil.  Argue with ideas, not with people.
  {lmagenta}2.  {lgreen}One account each, under your real name: the club roster and the
      {lgreen}gossip column are about real people on this board.
  {lmagenta}3.  {lgreen}Nothing pirated in the file areas.  Every upload is checked.
  {lmagenta}4.  {lgreen}The graffiti wall is anonymous to callers, not to the sysop.  Write
      {lgreen}nothing you would not sign.
  {lmagenta}5.  {lgreen}Flames belong in the flame thrower.  Keep the message areas friendly.
  {lmagenta}6.  {lgreen}Before you add a question to the voting booth, look whether it is
      {lgreen}there already.  Twenty questions fill the booth.
  {lmagenta}7.  {lgreen}Don't hog the line.  Others are waiting for a free node.
  {lmagenta}8.  {lgreen}Have fun.  That one is not optional.

  {white}Break a rule and {sysop}
  {white}will have a word with you.  Break it twice and you will have plenty of
  {white}time to read the rules again - offline.
)";

constexpr std::string_view kClubsBulletin = R"(
{cls}
{lblue}  ╔════════════════════════════════════════════════════════════════════════╗
{lblue}  ║{yellow}  Bulletin 2                                                {white}The Clubs   {lblue}║
{lblue}  ╚════════════════════════════════════════════════════════════════════════╝

  {lgreen}Four clubs meet on this board.  The club roster lists every member of
  {lgreen}each, with the reason they belong.

  {lblue}┌────────────────────────┬─────────────────────────────────────────────┐
  {lblue}│ {yellow}Co-Sysop Council       {lblue}│ {lgreen}The people who help run the board.          {lblue}│
  {lblue}│                        │ {dgray}By the sysop's invitation only.             {lblue}│
  {lblue}│ {yellow}QUOR Beta Testers      {lblue}│ {lgreen}They break new doors before you can.        {lblue}│
  {lblue}│ {yellow}ANSI Artists Guild     {lblue}│ {lgreen}Draw a screen for the board and you're in.  {lblue}│
  {lblue}│ {yellow}The Night Owls         {lblue}│ {lgreen}For those who call after midnight, often.   {lblue}│
  {lblue}└────────────────────────┴─────────────────────────────────────────────┘

  {lgreen}Membership comes with your security level, so the sysop sets it by
  {lgreen}hand.  Leave the sysop a message saying which club you would like to
  {lgreen}join, and why - your reason may well end up in the roster.
)";

constexpr std::string_view kDoorsBulletin = R"(
{cls}
{lblue}  ╔════════════════════════════════════════════════════════════════════════╗
{lblue}  ║{yellow}  Bulletin 3                                           {white}The QUOR Doors   {lblue}║
{lblue}  ╚════════════════════════════════════════════════════════════════════════╝

  {yellow}Voting Booth     {lgreen}Ask the board a question, vote, and see the results.
  {yellow}Graffiti Wall    {lgreen}Four anonymous lines on a wall that everybody reads.
  {yellow}Flame Thrower    {lgreen}Answer the last caller's retort - or chicken out.
  {yellow}Support Menu     {lgreen}Mail, bulletins, files and the other doors together.
  {yellow}Club Roster      {lgreen}Who belongs to which club, and why.
  {yellow}Gossip Column    {lgreen}Today's scandal about one of us, and the weather.
  {yellow}Fortune Cookie   {lgreen}A saying to take along; it changes every second.
  {yellow}Bulletins        {lgreen}What you are reading right now.
  {yellow}News             {lgreen}What is new here, shown once after every change.
  {yellow}Random Screen    {lgreen}A different picture now and then, just because.

  {lgreen}Find them in the doors menu, or all in one place in the support menu of
  {white}{bbs}

                                  {lblue}─── {lmagenta}Another Quorvale Production {lblue}───
)";

// Random screens: shown in passing, the caller goes straight on to the menu.
constexpr std::string_view kWelcomeScreen = R"(
{cls}


{lcyan}          ▄████▄   ██    ██   ▄████▄   ██████▄
{lcyan}         ██▀  ▀██  ██    ██  ██▀  ▀██  ██   ▀██
{cyan}         ██    ██  ██    ██  ██    ██  ██▄▄▄██▀
{cyan}         ██▄  ▀█▀  ██▄  ▄██  ██▄  ▄██  ██▀▀██▄
{blue}          ▀████▀█▄  ▀████▀    ▀████▀   ██   ▀██▄
{blue}                ▀▀

{lblue}       ════════════════════════════════════════════════════════════
{white}                    Ten doors.  One board.  Your move.
{lblue}       ════════════════════════════════════════════════════════════
{yellow}{cbbs}

  {lgreen}      Vote on tonight's question, scrawl on the graffiti wall, flame
  {lgreen}      the last caller, read the gossip and crack a fortune cookie.

{lmagenta}                       Another Quorvale Production
)";

constexpr std::string_view kTipScreen = R"(
{cls}

{yellow}          ▄▄▄▄▄
{yellow}        ▄█▀   ▀█▄          {lblue}╔═══════════════════════════════════════╗
{yellow}        █  {white}▄▀▄{yellow}  █          {lblue}║{white}          Tip  of  the  Call           {lblue}║
{yellow}        ▀█▄{white}▀ ▀{yellow}▄█▀          {lblue}╚═══════════════════════════════════════╝
{yellow}          ▐███▌
{gray}          ▐▀▀▀▌
{gray}           ▀▀▀

  {lmagenta}■ {lgreen}In the voting booth, {lblue}[{lmagenta}F{lblue}]{lgreen} sends you the results of every question
    {lgreen}as a text file, to read offline.
  {lmagenta}■ {lgreen}On the graffiti wall a line ends where you press Enter; an Enter on
    {lgreen}an empty line, or ESC, finishes your piece.
  {lmagenta}■ {lgreen}Changed your mind about a flame?  Answer N when it asks to save,
    {lgreen}and the old flame stays for the next caller.
  {lmagenta}■ {lgreen}The news screen only turns up when there is something new.

{dgray}    One of these turns up now and then.  The sysop keeps the list in ANSI.CFG.
)";

constexpr std::string_view kNightOwlScreen = R"(
{cls}
      {white}·            {dgray}∙              {white}·                      {yellow}▄██▀▀          {white}·
             {white}·                 *               ·        {yellow}██▀         {white}*
    {dgray}∙                  {white}·                  ·             {yellow}██                 {white}·
          {white}*                           ·                 {yellow}██▄          {white}·
                     {white}·                        {dgray}∙          {yellow}▀██▄▄           {white}*
     {white}·                        {dgray}∙                             {white}·
                  {brown},___,
                  {yellow}(O,O)              {white}The Night Owls are on line.
                  {brown}/)__)
            {brown}═══════"═"═════          {lgreen}Call after midnight and you might
                                     {lgreen}meet them: quiet lines, long chats
                                     {lgreen}and the whole board to yourself.
{dgray}    ▄▄▄▄         ▄▄▄▄▄▄                                              ▄▄▄▄▄
{dgray}    █{yellow}■{dgray}·█  ▄▄▄▄   █{yellow}■{dgray}·{yellow}■{dgray}·█     ▄▄▄▄▄                                    █·{yellow}■{dgray}·█
{dgray}    █·{yellow}■{dgray}█  █··█   █····█  ▄▄ █{yellow}■{dgray}·{yellow}■{dgray}█   ▄▄▄▄▄▄▄▄   ▄▄▄▄      ▄▄▄▄▄▄      █{yellow}■{dgray}··█
{dgray}    █··█  █{yellow}■{dgray}·█   █{yellow}■{dgray}··{yellow}■{dgray}█  ██ █···█   █·{yellow}■{dgray}····█   █{yellow}■{dgray}·█      █{yellow}■{dgray}··{yellow}■{dgray}█      █··{yellow}■{dgray}█
{dgray}  ▄▄█··█▄▄█··█▄▄▄█····█▄▄██▄█·{yellow}■{dgray}·█▄▄▄█····{yellow}■{dgray}·█▄▄▄█··█▄▄▄▄▄▄█····█▄▄▄▄▄▄█·{yellow}■{dgray}·█▄▄
{blue}  ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀
)";

struct Screen {
  const char* name;  // base name: the host shows NAME.ANS or NAME.ASC
  std::string_view markup;
};

constexpr Screen kScreens[] = {
    {"QUORVOTE", kVoteMenu},      {"QuorWall", kWallMenu},       {"QUORNEWS", kNews},
    {"QUOR", kBulletinMenu},      {"QUOR1", kRulesBulletin},     {"QUOR2", kClubsBulletin},
    {"QUOR3", kDoorsBulletin},    {"RAND1", kWelcomeScreen},     {"RAND2", kTipScreen},
    {"RAND3", kNightOwlScreen},
};

// The random screen's list: names of the screens above, at most nine
// characters each.
constexpr std::string_view kScreenList = "RAND1\nRAND2\nRAND3\n";

// The last flame: its writer, then the flame itself (at most 80 characters).
constexpr std::string_view kFirstFlame =
    "Tom Kowalski\n"
    "Nice graffiti. Did you draw it with your elbows? Even my 2400 modem winced.\n";

constexpr std::string_view kClubIni = R"(
; The club roster's clubs. A caller whose security level equals LEVLn is a
; member of club n (A to D on the roster's menu); CLUBn is its name, at most
; 40 characters. A club without its LEVLn line is not offered.
CLUB1=Co-Sysop Council
LEVL1=200
CLUB2=QUOR Beta Testers
LEVL2=60
CLUB3=ANSI Artists Guild
LEVL3=50
CLUB4=The Night Owls
LEVL4=40
)";

// The support menu's configuration, up to the upload path, which depends on
// where the board is; the module entries follow it.
constexpr std::string_view kSupportIniHead = R"(
; The QUOR support menu.
; MSG and FIL (at most 5 characters) name the message area and the file area
; that mail and the file list, download and upload choices use; empty, the
; caller picks from the areas their level reaches (MAIL and every [MessageArea]
; and [FileArea] of quor.ini), so an area added there is on the menu at once.
; FPATH (at most 80) is the directory that uploads go to.
; PEXnNAME (n = 1 to 10) puts a module on the "Online Pex" menu: its file
; name (8.3), PEXnDESC the line shown for it, PEXnDATA its parameter text.
MSG=
FIL=
)";

constexpr std::string_view kSupportIniModules = R"(
PEX1NAME=VOTE.PEX
PEX1DESC=Voting Booth - ask the board, answer the board
PEX1DATA=
PEX2NAME=GRAFFITI.PEX
PEX2DESC=Graffiti Wall - four lines, no names
PEX2DATA=
PEX3NAME=FLAME.PEX
PEX3DESC=Flame Thrower - answer the last caller
PEX3DATA=
PEX4NAME=CLUB.PEX
PEX4DESC=Club Roster - who belongs where, and why
PEX4DATA=
PEX5NAME=GOSSIP.PEX
PEX5DESC=Gossip Column - today's scandal and the weather
PEX5DATA=
PEX6NAME=FORTUNE.PEX
PEX6DESC=Fortune Cookie - a saying to take along
PEX6DATA=
PEX7NAME=NEWS.PEX
PEX7DESC=What's New - the news, when there is any since your last call
PEX7DATA=
PEX8NAME=WHO.PEX
PEX8DESC=Who's On-line - the callers on the board now, and today's
PEX8DATA=
; PEX9NAME=BULL.PEX
; PEX9DESC=More bulletins
; PEX9DATA=QUOR
)";

// The graffiti wall's menu for RIP callers (640 x 350, coordinates as
// two base-36 digits): a title plate, a brick wall with three tags, and three
// buttons whose mouse fields send the menu keys R, W and E.
constexpr std::string_view kWallRip = R"(
!|*|c0F|S0101|B0000HR9P
!|S0107|B0K0AH71E|c00|R0K0AH71E
!|Y01000400|c01|@4Q0CThe Graffiti Wall
!|s006V6V6V003J3J3J04|B0K1OH76O
!|Y03000400|c0E|@1O28Kilroy was here
!|Y04000500|c0D|@9G3WQUOR RULEZ!
!|Y02000600|c0B|@325A2400 baud 4 life
!|S0108|B0K73H79B
!|c0F|R1E7I5U8W|Y00000100|@1Q83[R] Read the wall
!|c0F|R6O7IB48W|Y00000100|@7083[W] Write on it
!|c0F|RBY7IGE8W|Y00000100|@CA83[E] Exit
!|1M001E7I5U8W1000000R
!|1M016O7IB48W1000000W
!|1M02BY7IGE8W1000000E
!|#|#|#
)";

// ---------------------------------------------------------------------------
// The user base holds the sysop and one example caller, who sits on the
// Co-Sysop Council so the roster has a row to show. The booth, the wall and the flame name
// made-up callers of a few weeks: they are text in those files, no users.
constexpr const char* kVoters[] = {"Jane Doe",     "Marcus Webb",     "Rita Okafor",
                                   "Tom Kowalski", "Lena Fischer",    "Dave Brennan",
                                   "Mia Santos",   "Oscar Lindqvist", "Kevin Marsh"};

struct SampleUser {
  const char* name;
  int level;
  const char* comment;
  int daysSinceLastCall;
};

constexpr SampleUser kExampleCaller = {"Jane Doe", 200, "Answers the chat page when the sysop sleeps", 1};

constexpr int kSysopLevel = 32000;

CallDate DaysAgo(int days, int minutesPast) {
  return board::CallDateAt(std::time(nullptr) - days * 86400L - minutesPast * 60L);
}

// ---------------------------------------------------------------------------
// The booth and the wall as a few weeks of callers left them, so a first
// caller finds something in every module.

struct SampleQuestion {
  const char* author;
  const char* question;
  std::array<const char*, 4> answers;  // nullptr after the last
  // The answer (0-based) each of the first callers chose, -1: no vote.
  std::array<int, 9> votes;
};

constexpr SampleQuestion kQuestions[] = {
    {"Rita Okafor", "Best modem speed for door games?",
     {"2400 baud: it builds character", "9600 baud", "14.4k", "28.8k or bust"}, {3, 2, 0, 3, 1, 3, -1, 2, 0}},
    {"Tom Kowalski", "Which door should the sysop put up next?",
     {"A trivia game", "A chess door", "A second graffiti wall", nullptr}, {0, -1, 1, 0, 2, 2, 0, 1, -1}},
    {"Mia Santos", "When do you call?", {"Before breakfast", "Lunch break", "After midnight", nullptr},
     {1, 0, -1, 2, 2, 1, 2, 2, 1}},
};

// Newest first, as the wall keeps them: lines, then who wrote them.
struct SampleGraffiti {
  const char* lines;
  const char* author;
};

constexpr SampleGraffiti kGraffiti[] = {
    {"Oscar was here at 3:12 am. Again.\n", "Oscar Lindqvist"},
    {"Whoever keeps voting for the chess door: meet me in the flame thrower.\n", "Tom Kowalski"},
    {"░▒▓█ QUOR RULEZ █▓▒░  -  ANSI by Dave, 1994 and forever\n", "Dave Brennan"},
    {"First!\n", "Kevin Marsh"},
};

std::string SampleBooth() {
  vote::VoteData data;
  for (const char* voter : kVoters) vote::Enrol(data, voter);
  for (const auto& q : kQuestions) {
    const int slot = data.questionCount++;
    vote::CopyText(data.author[slot], vote::kNameSize, q.author);
    vote::CopyText(data.question[slot], vote::kTextSize, q.question);
    for (const char* answer : q.answers) {
      if (answer != nullptr) vote::AddAnswer(data, slot, answer);
    }
    for (int voter = 0; voter < data.voterCount; ++voter) {
      if (q.votes[voter] >= 0) vote::RecordVote(data, voter, slot, q.votes[voter]);
    }
  }
  const vote::VoteBytes bytes = vote::EncodeVoteData(data);
  return std::string(bytes.begin(), bytes.end());
}

// The wall in the module's own form, as a caller's save would have left it.
bool SampleWall(graffiti::WallFile wall, std::string& out, std::string& error) {
  out.clear();
  for (const auto& entry : kGraffiti) {
    if (!AppendCp437(out, entry.lines, error)) return false;
    for (const char c : graffiti::WallSeparator(wall, entry.author)) {
      if (c == '\n') out += '\r';
      out += c;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Files. Nothing that exists is ever replaced, whatever the letter case of
// its name: the host finds display files in any case, so a sysop's
// "quorvote.ans" must not get a "QUORVOTE.ANS" next to it that shadows it.

bool ExistsAnyCase(const std::string& path) {
  std::error_code code;
  return std::filesystem::exists(board::ResolveCase(path), code);
}

// Moves a finished temporary to path unless path exists by now: a link
// never replaces a file, and where there are no hard links a rename after a
// last look does nearly as well.
bool MoveIntoPlace(const std::string& temporary, const std::string& path, std::string& error) {
  if (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST || ExistsAnyCase(path)) {
    std::remove(temporary.c_str());
    return true;
  }
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  error = "cannot create " + path + ": " + std::strerror(errno);
  std::remove(temporary.c_str());
  return false;
}

// Writes bytes to a new file by way of a temporary, so that a failed write
// leaves no half file behind for a second init to keep.
bool WriteNew(const std::string& path, const std::string& bytes, std::string& error) {
  if (ExistsAnyCase(path)) return true;
  const std::string temporary = path + ".new";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return MoveIntoPlace(temporary, path, error);
}

struct Layout {
  std::string home, textDir, dataDir, ripDir;  // each ends in '/'
  std::string sysopName = kDefaultSysop;
  std::string bbsName = kDefaultBbs;
  Names names() const { return ShownNames(bbsName, sysopName); }
};

// The directories and sysop of the board as the board reads them from its
// quor.ini (ours, or the one that was there), so that a second init fills
// the directories the board uses. A line that is not valid INI is the
// board's to complain about; init reads what it can.
Layout ReadLayout(const std::string& home) {
  board::BoardConfig config;
  config.home = home;
  board::ReadIni(home + "quor.ini", config.values);
  board::SetDirectories(config);
  Layout layout{home, config.textDir, config.dataDir, config.ripDir};
  if (const std::string sysop = config.Setting("System", "SysopName"); !sysop.empty()) layout.sysopName = sysop;
  if (const std::string bbs = config.Setting("System", "BBSName"); !bbs.empty()) layout.bbsName = bbs;
  return layout;
}

bool MakeDirectory(const std::string& dir, std::string& error) {
  std::error_code code;
  std::filesystem::create_directories(dir, code);
  if (code) {
    error = "cannot create " + dir + ": " + code.message();
    return false;
  }
  return true;
}

bool WriteScreens(const Layout& layout, std::string& error) {
  std::string bytes;
  const Names names = layout.names();
  for (const auto& screen : kScreens) {
    const std::string base = layout.textDir + screen.name;
    if (!RenderScreen(screen.markup, Form::Ansi, names, bytes, error) || !WriteNew(base + ".ANS", bytes, error)) {
      return false;
    }
    if (!RenderScreen(screen.markup, Form::Plain, names, bytes, error) || !WriteNew(base + ".ASC", bytes, error)) {
      return false;
    }
  }
  return true;
}

bool WriteText(const std::string& path, std::string_view utf8, std::string& error, const Names& names = {}) {
  std::string bytes;
  return RenderText(utf8, bytes, error, names) && WriteNew(path, bytes, error);
}

bool WriteWalls(const Layout& layout, std::string& error) {
  std::string bytes;
  for (const auto wall : {graffiti::kPlainWall, graffiti::kAnsiWall, graffiti::kSysopWall}) {
    if (!SampleWall(wall, bytes, error) || !WriteNew(layout.textDir + graffiti::kWallFileNames[wall], bytes, error)) {
      return false;
    }
  }
  return true;
}

// Uploads go to the sample file area, named in full so the host needs no
// idea of where the board is; a home too deep for the 80-character field
// gets the path relative to it.
std::string UploadPath(const Layout& layout) {
  std::error_code code;
  std::string path = std::filesystem::absolute(layout.home + "files/", code).lexically_normal().string();
  if (code || path.size() > 80) path = "files/";
  return path;
}

// The file area [FileArea QUOR] of quor.ini: two small files and their
// FILES.BBS.
constexpr std::string_view kFilesBbs = R"(
QUORINFO.TXT  The QUOR modules and how to set them up
WELCOME.TXT   A few words for new callers
)";

constexpr std::string_view kQuorInfo = R"(
QUOR - ten small doors for a bulletin board: a voting booth, a graffiti
wall, a flame thrower, a support menu, a club roster, a gossip column, a
fortune cookie, bulletins, a news screen and a random screen.

A board is a directory: quor.ini, users.db, text/, data/ and rip/.
`quor init DIR` makes one like this one; `quor door MODULE --dropfile ...`
runs a module under another BBS.
)";

constexpr std::string_view kWelcome = R"(
Welcome to {bbs}!

Vote on a question or put up your own, leave your mark on the graffiti
wall, and answer the flame the last caller left you. Files you upload
land in this area for everybody to download.

Be kind, and have fun.
)";

bool WriteFileArea(const Layout& layout, std::string& error) {
  const std::string dir = layout.home + "files/";
  return MakeDirectory(dir, error) && WriteText(dir + "FILES.BBS", kFilesBbs, error) &&
         WriteText(dir + "QUORINFO.TXT", kQuorInfo, error) && WriteText(dir + "WELCOME.TXT", kWelcome, error, layout.names());
}

bool WriteSupportIni(const Layout& layout, std::string& error) {
  const std::string path = layout.dataDir + "QUORSUPT.INI";
  if (ExistsAnyCase(path)) return true;  // its upload directory is the sysop's now
  std::string text(kSupportIniHead);
  text += "FPATH=" + UploadPath(layout) + "\n";
  text += kSupportIniModules.substr(1);
  return WriteText(path, text, error);
}

bool AddUser(board::UserBase& users, const board::User& user, std::string& error) {
  if (users.Add(user, error)) return true;
  error = "cannot add " + user.name + ": " + error;
  return false;
}

bool AddUsers(const std::string& path, const std::string& sysopName, std::string& error) {
  board::UserBase users(path);
  board::User sysop;
  sysop.name = sysopName;
  sysop.level = kSysopLevel;
  sysop.comment = "Runs this board and keeps the lights on";
  if (!AddUser(users, sysop, error)) return false;
  if (board::IsSameName(sysopName, kExampleCaller.name)) return true;  // the sysop has the example's name
  board::User caller;
  caller.name = kExampleCaller.name;
  caller.level = kExampleCaller.level;
  caller.comment = kExampleCaller.comment;
  caller.lastCall = DaysAgo(kExampleCaller.daysSinceLastCall, 17);
  return AddUser(users, caller, error);
}

// The user base is filled in a temporary file and moved into place whole, so
// a failure leaves no half-filled base that a second init would keep (users
// are added only when there is no base yet).
bool WriteUsers(const Layout& layout, std::string& error) {
  const std::string path = layout.home + "users.db";
  if (ExistsAnyCase(path)) return true;
  const std::string temporary = path + ".new";
  std::remove(temporary.c_str());
  if (!AddUsers(temporary, layout.sysopName, error)) {
    std::remove(temporary.c_str());
    return false;
  }
  return MoveIntoPlace(temporary, path, error);
}

// The message areas: a general one, where the sysop's welcome waits, and mail.
constexpr std::string_view kMessageAreasIni =
    "\n[MessageArea MAIN]\nTitle=Main board: news, questions and chat\nReadLevel=0\nWriteLevel=10\n"
    "\n[MessageArea MAIL]\nTitle=Private mail\n";

constexpr std::string_view kWelcomeMessage =
    "Welcome to {bbs}!\n"
    "\n"
    "This is the main message area: news from the sysop, questions and chat.\n"
    "Press R below to answer this message, or choose Post Quor Mail in the support\n"
    "menu to start a topic of your own. Private mail goes to the MAIL area, where\n"
    "only you, the caller you write to and the sysop can read it.\n"
    "\n"
    "Be kind, stay on topic, and have fun.";

// Filled in a temporary file and moved into place whole, as the user base is.
bool WriteMessageBase(const Layout& layout, std::string& error) {
  const std::string path = layout.home + areas::kMessageBaseFile;
  if (ExistsAnyCase(path)) return true;
  const std::string temporary = path + ".new";
  std::remove(temporary.c_str());
  try {
    areas::MessageBase base(temporary);
    areas::Message welcome;
    welcome.area = "MAIN";
    welcome.from = layout.sysopName;
    welcome.to = "All";
    welcome.subject = "Welcome to the board";
    welcome.date = std::time(nullptr);
    welcome.body = std::string(kWelcomeMessage);
    welcome.body.replace(welcome.body.find("{bbs}"), 5, layout.bbsName);
    base.Post(welcome);
  } catch (const areas::MessageBaseError& e) {
    error = "cannot create " + path + ": " + e.what();
    std::remove(temporary.c_str());
    return false;
  }
  return MoveIntoPlace(temporary, path, error);
}

std::string BoardIni(const SampleNames& names) {
  return "[System]\nSysopName=" + (names.sysop.empty() ? std::string(kDefaultSysop) : names.sysop) +
         "\nBBSName=" + (names.bbs.empty() ? std::string(kDefaultBbs) : names.bbs) + "\nTextDir=text/\n"
         "DataDir=data/\nRipDir=rip/\n\n[Caller]\nScreenLength=24\nMinutesLeft=60\n\n"
         "; quor serve: where callers connect (SshListen empty: no SSH), how many at\n"
         "; once, the module they start in, and whether NEW callers may sign up.\n"
         "[Serve]\nTelnetListen=127.0.0.1:2323\nSshListen=\nNodes=8\nStartModule=support\nNewUsers=yes\n"
         "NewUserLevel=10\nIdleSeconds=300\n\n"
         "; Minutes per call by security level: the entry of the highest level at or\n"
         "; below the caller's; below them all, [Caller] MinutesLeft.\n"
         "[Levels]\n20=60\n200=120\n"
         "\n[FileArea QUOR]\nPath=files/\nTitle=QUOR Pex Files\nLevel=0\n"
         "\n[Files]\nTransferTimeout=60\nMaxUpload=50M\n" +
         std::string(kMessageAreasIni);
}

}  // namespace

bool CreateSampleBoard(const std::string& dirGiven, std::string& error, const SampleNames& names) {
  const std::string home = dirGiven.empty() ? std::string("./") : board::WithSlash(dirGiven);
  if (!MakeDirectory(home, error)) return false;
  if (!WriteNew(home + "quor.ini", BoardIni(names), error)) return false;
  const Layout layout = ReadLayout(home);
  for (const auto* dir : {&layout.textDir, &layout.dataDir, &layout.ripDir}) {
    if (!MakeDirectory(*dir, error)) return false;
  }
  return WriteScreens(layout, error) &&
         WriteText(layout.textDir + "ANSI.CFG", kScreenList, error) &&
         WriteText(layout.textDir + flame::kFlameFile, kFirstFlame, error) &&
         WriteWalls(layout, error) &&
         WriteNew(layout.dataDir + vote::kDataFile, SampleBooth(), error) &&
         WriteText(layout.dataDir + "Club.Ini", kClubIni, error) &&
         WriteFileArea(layout, error) && WriteSupportIni(layout, error) &&
         WriteText(layout.ripDir + "gwallb.rip", kWallRip, error) &&
         WriteUsers(layout, error) && WriteMessageBase(layout, error);
}

}  // namespace quor
