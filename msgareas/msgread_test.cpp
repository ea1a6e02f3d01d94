// Reading and writing messages as callers do: scripted visits to the
// support menu, whose keys 1 and 2 read and write in the area MSG names.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgareas/messages.h"
#include "testing/testing.h"

namespace quor::msgareas {
namespace {

using testing::RunVisit;
using testing::TestBoard;
using testing::VisitResult;

// Not a part of kPromptDelete, since the colon follows [Q]uit directly here. Count can therefore
// tell the two prompts apart.
constexpr const char* kPrompt = "[N]ext [P]revious [R]eply [A]gain [Q]uit: ";
constexpr const char* kPromptDelete = "[N]ext [P]revious [R]eply [A]gain [Q]uit [D]elete: ";
// Text from the support menu itself. Counting it shows how often the menu was drawn: twice means
// that the visit came back to it after a failure.
constexpr const char* kMenuRow = "Read Quor Mail";

// A board with the area MAIN and three callers; the sysop is not in the
// user base (level 0) and still has every right.
class Board : public TestBoard {
 public:
  // The argument is the area the menu keys open; a name that is no area makes the caller pick from
  // the list. MAIL needs no setting here. Tests that change the setting later rewrite the same
  // file between visits.
  explicit Board(const std::string& msg = "main") {
    Setting("MessageArea MAIN", "Title", "Main board");
    Write("data/QUORSUPT.INI", "MSG=" + msg + "\n");
    AddUser("Jane Doe", 20);
    AddUser("Joe Caller", 20);
    AddUser("Ann Other", 20);
  }
  // Opens the base anew, so a test sees what reached the disk and not what the visit showed. No
  // viewer is given, and private mail is therefore listed too.
  std::vector<Message> Stored(const std::string& area = "MAIN") const {
    MessageBase base(home() + kMessageBaseFile);
    return base.List(area);
  }
  // Puts a message straight into the base, past the prompts and the editor. It leaves replyTo and
  // origin unset, so tests that need a reply or netmail fill a Message themselves.
  std::int64_t Post(const std::string& area, const std::string& from, const std::string& to,
                    const std::string& subject, const std::string& body = "Body") const {
    Message m;
    m.area = area;
    m.from = from;
    m.to = to;
    m.subject = subject;
    m.date = 1798000000;
    m.body = body;
    MessageBase base(home() + kMessageBaseFile);
    return base.Post(m);
  }
};

struct Visit {
  session::EndHow how;
  std::string shown;  // what a plain caller saw, with LF line ends
};

// Runs the support menu with scripted keys. When the keys run out before the menu is left, the
// visit ends as carrier loss, which the test of interrupted writing relies on.
Visit Play(const Board& board, const std::string& user, const std::string& keys, int screen = 24) {
  const VisitResult r = RunVisit(board, {.module = "support", .keys = keys, .user = user, .screenLength = screen,
                                         .plain = true});
  std::string shown;
  // Drops a CR only when an LF follows. A lone CR stays, because the More prompt uses it to wipe
  // itself and a test looks for that.
  for (std::size_t i = 0; i < r.output.size(); ++i) {
    if (r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n') continue;
    shown += r.output[i];
  }
  return {r.how, shown};
}

// Key 1 of the support menu, keys, and "-" to leave the menu again.
Visit Read(const Board& board, const std::string& user, const std::string& keys, int screen = 24) {
  return Play(board, user, "1" + keys + "-", screen);
}
Visit Write(const Board& board, const std::string& user, const std::string& keys) {
  return Play(board, user, "2" + keys + "-");
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A row of the area list: name and title in their columns.
std::string AreaRow(const std::string& name, const std::string& title, const std::string& count = "") {
  // Name and title are padded to 8 and 46 columns. They must not be longer than that: the
  // subtraction is unsigned and would wrap to a huge count.
  return "  " + name + std::string(8 - name.size(), ' ') + title + std::string(46 - title.size(), ' ') + count;
}

bool Has(const Visit& v, const std::string& text) { return v.shown.find(text) != std::string::npos; }
int Count(const Visit& v, const std::string& text) {
  int n = 0;
  for (auto at = v.shown.find(text); at != std::string::npos; at = v.shown.find(text, at + 1)) ++n;
  return n;
}

// Follows one exchange from post to reply and back. In the first script Enter takes All, Hello is
// the subject, and two lines and /S follow; the stored body has a newline between the lines but
// none at the end.
TEST(Messages, PostReadAndReply) {
  Board board;
  const auto posted = Write(board, "Jane Doe", "\rHello\rline one\rline two\r/S\r");
  EXPECT_EQ(posted.how, session::EndHow::Exit);
  EXPECT_TRUE(Has(posted, "New message in MAIN - Main board\n\nTo (Enter for All): \nSubject: Hello\n"))
      << posted.shown;
  EXPECT_TRUE(Has(posted, "Message 1 saved in MAIN.")) << posted.shown;
  auto stored = board.Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].from, "Jane Doe");
  EXPECT_EQ(stored[0].to, "All");
  EXPECT_EQ(stored[0].subject, "Hello");
  EXPECT_EQ(stored[0].body, "line one\nline two");
  // Compose stamps the message with Now(), so this exact value holds only because the visit runs
  // on a fixed clock.
  EXPECT_EQ(stored[0].date, 1798000000);

  // Joe reads it and answers: To and subject are offered, Enter takes them.
  const auto read = Read(board, "Joe Caller", "r\r\rThanks!\r/s\rq");
  EXPECT_EQ(read.how, session::EndHow::Exit);
  // The whole screen is compared as one string, so the order of the header lines counts as well.
  // 0xC4 is the CP437 byte of the rule's character, and the 79 of them match kMaxLineWidth. The
  // prompt has an empty line above it because kChoices starts with a newline.
  const std::string header =
      "Area:    MAIN - Main board\nMessage: 1 of 1\nFrom:    Jane Doe\nTo:      All\nSubject: Hello\n"
      "Date:    2026-12-23 04:26\n" +
      std::string(79, '\xC4') + "\nline one\nline two\n\n" + kPrompt + "R\n";
  EXPECT_TRUE(Has(read, header)) << read.shown;
  EXPECT_TRUE(Has(read, "Reply in MAIN - Main board\n\nTo (Enter for Jane Doe): \nSubject (Enter for Re: Hello): \n"))
      << read.shown;
  EXPECT_TRUE(Has(read, "\nMessage 2 saved in MAIN.\n\n" + std::string(kPrompt) + "Q\n")) << read.shown;
  stored = board.Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].to, "Jane Doe");
  EXPECT_EQ(stored[1].subject, "Re: Hello");
  EXPECT_EQ(stored[1].replyTo, 1);
  EXPECT_EQ(stored[1].body, "Thanks!");

  // Jane starts where she has not read yet: her own message, then the reply.
  const auto jane = Read(board, "Jane Doe", "\r\r");
  // Posting does not mark a message as read, so an author meets her own message as new. The second
  // Enter moves past the last message, which ends the browsing with the notice below.
  EXPECT_TRUE(Has(jane, "Message: 1 of 2\n")) << jane.shown;
  EXPECT_TRUE(Has(jane, "Message: 2 of 2, reply to #1\nFrom:    Joe Caller\nTo:      Jane Doe\nSubject: Re: Hello\n"))
      << jane.shown;
  EXPECT_TRUE(Has(jane, "No more messages in MAIN.")) << jane.shown;
  // A reply of Re: stays one Re:.
  const auto again = Read(board, "Joe Caller", "r\r\rMore\r/s\rq");
  // Joe had read up to 1, so he now lands on his own message 2, whose subject already begins with
  // Re: and gets no second one.
  EXPECT_TRUE(Has(again, "Subject (Enter for Re: Hello): ")) << again.shown;
}

TEST(Messages, LastReadIsKeptAcrossVisitsAndPreviousGoesBackWithoutLosingIt) {
  Board board;
  for (const char* subject : {"First", "Second", "Third"}) board.Post("MAIN", "Jane Doe", "All", subject);
  // A message is marked as read when it has been shown, before the key is asked for. Quitting at
  // First is therefore enough to make Second the next one.
  const auto one = Read(board, "Joe Caller", "q");
  EXPECT_TRUE(Has(one, "Subject: First")) << one.shown;
  EXPECT_FALSE(Has(one, "Subject: Second"));

  const auto two = Read(board, "Joe Caller", "ppq");  // back to First, and no further
  // The visit starts at Second, the first p goes back to First, and the second p is refused with a
  // line and a new prompt instead of moving below index 0.
  EXPECT_TRUE(Has(two, "Message: 2 of 3\n"));
  EXPECT_TRUE(Has(two, "Subject: First\n"));
  EXPECT_TRUE(Has(two, "P\nThis is the first message.\n")) << two.shown;

  // Showing First again marked it as read after Second. The last-read number has to stay at 2 all
  // the same, so that this visit opens at Third.
  const auto three = Read(board, "Joe Caller", "n");
  EXPECT_TRUE(Has(three, "Subject: Third\n")) << three.shown;
  EXPECT_FALSE(Has(three, "Subject: Second\n")) << "the way back lowered the last-read number";
  EXPECT_TRUE(Has(three, "Message: 3 of 3\n")) << three.shown;

  const auto none = Read(board, "Joe Caller", "");
  EXPECT_EQ(none.how, session::EndHow::Exit);
  EXPECT_TRUE(Has(none, "\nNo new messages in MAIN.\n")) << none.shown;
  EXPECT_FALSE(Has(none, "Subject:"));
  // Somebody else still has all three to read.
  EXPECT_TRUE(Has(Read(board, "Ann Other", "q"), "Subject: First"));
}

// On 24 rows, 7 header lines and 16 body lines fill 23 and leave the last row for the More prompt.
// A screen length of 0 means no paging.
TEST(Messages, TheBodyIsPagedByTheCallersScreen) {
  std::string body;
  for (int i = 1; i <= 30; ++i) body += (i > 1 ? "\n" : "") + std::string("body line ") + std::to_string(i);
  struct Case {
    int screen;
    std::string keys;
    bool more;       // a More prompt after 7 header lines and 16 of the body
    bool restShown;  // lines 17 to 30
  };
  // A blank goes on to the rest, n skips it but still leads to the choices, and without paging q
  // goes straight to them. Each case gets a new board, since a message that has been read would
  // not be shown again.
  const Case cases[] = {{24, " q", true, true}, {24, "nq", true, false}, {0, "q", false, true}};
  for (const auto& c : cases) {
    Board board;
    board.Post("MAIN", "Jane Doe", "All", "Long", body);
    const auto v = Read(board, "Joe Caller", c.keys, c.screen);
    EXPECT_EQ(v.how, session::EndHow::Exit) << c.keys;
    // The prompt is 12 characters wide. CR, 12 blanks and CR wipe it, so the text that follows
    // starts on a clean row.
    EXPECT_EQ(Has(v, "body line 16\nMore (Y/n)? \r            \r"), c.more) << c.keys << v.shown;
    EXPECT_EQ(Has(v, "body line 30\n\n"), c.restShown) << c.keys;
    EXPECT_EQ(Has(v, "body line 17\n"), c.restShown) << c.keys;
    EXPECT_TRUE(Has(v, kPrompt)) << c.keys;
  }
}

TEST(Messages, PrivateMailIsSeenByItsTwoCallersAndTheSysopOnly) {
  Board board("xyz");  // not an area: the caller picks from the list
  // The script picks MAIL by name, lists the users with ?, is refused for an unknown name and
  // asked again, and then gives a known name in lower case. The sysop is missing from the list
  // because he is not in the user base.
  const auto sent = Write(board, "Jane Doe", "mail\r?\rnobody\rjoe caller\rSecret\rpsst\r/s\r");
  EXPECT_EQ(sent.how, session::EndHow::Exit);
  EXPECT_TRUE(Has(sent, AreaRow("MAIL", "Private mail") + "\n")) << sent.shown;
  EXPECT_TRUE(Has(sent, "To (? for a list): ?\n  Jane Doe\n  Joe Caller\n  Ann Other\n")) << sent.shown;
  EXPECT_TRUE(Has(sent, "No user nobody on this board.\n")) << sent.shown;
  const auto stored = board.Stored(kMailArea);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].to, "Joe Caller");  // as the user base spells it
  // Nor does the list of areas count it for anybody else.
  for (const auto& [user, count] : {std::pair{"Ann Other", "0 new"}, {"Joe Caller", "1 new"}, {"", "1 new"}}) {
    EXPECT_TRUE(Has(Read(board, user, "\r"), AreaRow("MAIL", "Private mail", count))) << user;
  }

  // Joe asks for MAIN and gets his new mail first; it is then read.
  board.Write("data/QUORSUPT.INI", "MSG=MAIN\n");
  // Enter moves past the one mail, and Browse returning true lets the visit go on to MAIN, which
  // is empty. Had he quit with q, MAIN would not have been opened.
  const auto joe = Read(board, "Joe Caller", "\r");
  EXPECT_TRUE(Has(joe, "Area:    MAIL - Private mail\nMessage: 1 of 1\nFrom:    Jane Doe\nTo:      Joe Caller\n"))
      << joe.shown;
  EXPECT_TRUE(Has(joe, "No new messages in MAIN.")) << joe.shown;
  EXPECT_FALSE(Has(Read(board, "Joe Caller", ""), "Secret")) << "read mail came first again";

  board.Write("data/QUORSUPT.INI", "MSG=MAIL\n");
  struct Case {
    const char* user;  // "": the sysop
    bool sees;
  };
  for (const Case c : {Case{"Jane Doe", true}, Case{"", true}, Case{"Ann Other", false}}) {
    // The sender finds the mail as new because she has not read it herself. For the third caller
    // the area looks empty, with no hint that hidden mail exists.
    const auto v = Read(board, c.user, "q");
    EXPECT_EQ(Has(v, "Subject: Secret"), c.sees) << c.user << v.shown;
    EXPECT_EQ(Has(v, "No new messages in MAIL."), !c.sees) << c.user;
  }
}

// Compose does not set an origin, so the incoming netmail is posted directly. Its origin is what
// turns the reply's default from a bare name into NAME@address.
TEST(Messages, NetmailShowsWhereItCameFromAndIsAnsweredThere) {
  Board board("mail");
  Message netmail;
  netmail.area = kMailArea;
  netmail.from = "Bo Remote";
  netmail.to = "Jane Doe";
  netmail.subject = "Hi";
  netmail.date = 1798000000;
  netmail.body = "From afar";
  netmail.origin = "2:5020/2000";
  MessageBase(board.home() + kMessageBaseFile).Post(netmail);

  // Before MAIL carries netmail, an address is no user.
  EXPECT_TRUE(Has(Write(board, "Jane Doe", "Al@1:2/3\r\r"), "No user Al@1:2/3 on this board.")) << "no network";
  board.Setting("MessageArea MAIL", "Network", "FidoNet");
  // Enter takes the offered address. It matches no user, so it gets through by the address check,
  // which needs the Network setting made just above.
  const auto read = Read(board, "Jane Doe", "r\r\rThanks\r/s\rq");
  EXPECT_TRUE(Has(read, "From:    Bo Remote (2:5020/2000)\n")) << read.shown;
  EXPECT_TRUE(Has(read, "To (Enter for Bo Remote@2:5020/2000, ? for a list): \n")) << read.shown;
  const auto wrote = Write(board, "Jane Doe", "Al Far@1:2/3.4\rNew\rtext\r/s\r");
  const auto stored = board.Stored(kMailArea);
  ASSERT_EQ(stored.size(), 3u) << wrote.shown;
  EXPECT_EQ(stored[1].to, "Bo Remote@2:5020/2000");
  EXPECT_EQ(stored[1].replyTo, 1);
  EXPECT_EQ(stored[2].to, "Al Far@1:2/3.4");
  // In order: no node, no zone, no name, zone 0, and a character after the node. After the refusal
  // a second Enter gives up, as a new mail has no default recipient.
  for (const char* wrong : {"Al@2:5020", "Al@5020/1", "@1:2/3", "Al@0:1/1", "Al@1:2/3x"}) {
    EXPECT_TRUE(Has(Write(board, "Jane Doe", std::string(wrong) + "\r\r"), "No user")) << wrong;
  }
}

TEST(Messages, ALongLineFromTheNetworkIsShownWrappedAsTheEditorWouldAndStoredAsItCame) {
  Board board;
  const std::string words = Repeat("word ", 15) + "tail";  // 79 columns, then a word more
  const std::string unbroken = Repeat("x", 100);
  // The blank after column 79 becomes the break and disappears, while the three blanks inside the
  // next line stay. The 100 x's have no blank to break at and are cut into 79 and 21.
  const std::string body = words + " next   after\n" + unbroken + "\nshort";
  Message echo{.area = "MAIN", .from = "Bo Remote", .to = "All", .subject = "Long", .date = 1798000000,
               .body = body, .origin = "2:5020/2000"};
  MessageBase(board.home() + kMessageBaseFile).Post(echo);
  const auto read = Read(board, "Jane Doe", "q");
  EXPECT_TRUE(Has(read, "\n" + words + "\nnext   after\n" + Repeat("x", 79) + "\n" + Repeat("x", 21) + "\nshort\n"))
      << read.shown;
  // Wrapping is done for display alone; the stored body still has its long lines.
  EXPECT_EQ(board.Stored()[0].body, body);
}

TEST(Messages, LevelsDecideWhoReadsAndWhoWrites) {
  Board board;
  board.Setting("MessageArea STAFF", "ReadLevel", "50");
  board.Setting("MessageArea STAFF", "WriteLevel", "60");
  board.AddUser("Low Level", 5);
  board.AddUser("Staff Member", 50);
  board.Post("MAIN", "Jane Doe", "All", "Open");
  board.Post("STAFF", "Jane Doe", "All", "Staff only");

  // MSG names STAFF: a caller who may not read it gets the list without it.
  board.Write("data/QUORSUPT.INI", "MSG=staff\n");
  const auto low = Read(board, "Low Level", "staff\r\r");
  EXPECT_TRUE(Has(low, AreaRow("MAIN", "Main board", "1 new"))) << low.shown;
  // Looks for the row with its two leading blanks in capitals, because the typed name is echoed
  // and repeated in the refusal.
  EXPECT_FALSE(Has(low, "  STAFF"));
  EXPECT_TRUE(Has(low, "No area staff in this list.\n")) << low.shown;
  EXPECT_FALSE(Has(low, "Staff only"));
  // Level 50 is enough to read but not to write, so R is refused with a line and the prompt comes
  // back for q.
  const auto staff = Read(board, "Staff Member", "rq");
  EXPECT_TRUE(Has(staff, "Subject: Staff only")) << staff.shown;
  EXPECT_TRUE(Has(staff, "R\nYou may not write in STAFF.\n")) << staff.shown;

  struct Case {
    const char* user;
    const char* keys;
    const char* shown;
  };
  // The three outcomes are no writable area at all, a list without STAFF, and the sysop writing
  // despite the levels. His message is number 2 after the one posted above.
  const Case cases[] = {
      {"Low Level", "", "There are no message areas you may write in."},
      {"Staff Member", "staff\r\r", "No area staff in this list."},
      {"", "\rBy the sysop\rtext\r/s\r", "Message 2 saved in STAFF."},
  };
  for (const auto& c : cases) {
    const auto v = Write(board, c.user, c.keys);
    EXPECT_EQ(v.how, session::EndHow::Exit) << c.user;
    EXPECT_TRUE(Has(v, c.shown)) << c.user << v.shown;
  }
  EXPECT_EQ(board.Stored("STAFF").size(), 2u);
}

// The echo that carries the shared wall names each entry's writer: no caller
// but the sysop reads or writes it, whatever the levels say.
TEST(Messages, TheSharedWallsEchoIsTheSysopsAlone) {
  Board board;
  // The two settings differ in letter case and in a trailing blank on purpose: they must still be
  // taken as the same echo.
  board.Setting("MessageArea WALL", "Echo", "quor.wall ");
  board.Setting("InterBBS", "WallArea", "QUOR.WALL");
  board.AddUser("Top Level", 255);
  board.Post("WALL", "Alpha", "All", "Graffiti from Alpha");
  board.Write("data/QUORSUPT.INI", "MSG=wall\n");
  // Level 255 does not open the area, neither for reading here nor for writing below.
  const auto top = Read(board, "Top Level", "wall\r\r");
  EXPECT_TRUE(Has(top, "No area wall in this list.\n")) << top.shown;
  EXPECT_FALSE(Has(top, "Graffiti from Alpha"));
  EXPECT_TRUE(Has(Read(board, "", "rq"), "Subject: Graffiti from Alpha"));
  EXPECT_TRUE(Has(Write(board, "Top Level", "wall\r\r"), "No area wall in this list."));
}

TEST(Messages, EditorCommandsWrapAndLimits) {
  const std::string longWords = std::string(70, 'a') + " bbbbbbbbbbbb";
  const std::string noBlank(100, 'x');
  std::string full;
  // One line more than the limit, so the 201st has to be refused.
  for (int i = 0; i < 201; ++i) full += "l\r";
  struct Case {
    const char* what;
    std::string keys;  // after To and subject
    std::vector<std::string> body;  // empty: nothing stored
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"list and help", "one\rtwo\r/l\r/?\r/S\r", {"one", "two"},
       {"/l\none\ntwo\n/?\nEnter ends a line; words wrap at 79 columns; at most 200 lines.\n"
        "On a line of its own: /S saves, /A aborts, /L lists, /? shows this help.\n/S\n"}},
      {"abort", "text\r /a \r", {}, {"Message aborted: nothing was saved."}},
      {"backspace within the line", "\x08hellp\x08o\r/s\r", {"hello"}, {"hellp\b \bo\n"}},
      {"nothing to save yet", "/s\r\r \r/s\rnow\r\r/s\r", {"now"},
       {"/s\nNothing to save yet: type your message, or /A to abort.\n"}},
      {"a command inside a line is text", "type /s to save\r/s\r", {"type /s to save"}, {}},
      {"word wrap at 79", longWords + "\r/s\r", {std::string(70, 'a'), "bbbbbbbbbbbb"},
       {std::string(70, 'a') + " " + std::string(8, 'b') + Repeat("\b \b", 8) + "\n" + std::string(12, 'b') + "\n"}},
      {"no blank to wrap at", noBlank + "\r/s\r", {std::string(79, 'x'), std::string(21, 'x')}, {}},
      {"200 lines at most", full + "/s\r", std::vector<std::string>(200, "l"),
       {"The message is full (200 lines): /S saves it, /A aborts.\nl\nThe message is full"}},
  };
  for (const auto& c : cases) {
    Board board;
    const auto v = Write(board, "Jane Doe", "\rSubject\r" + c.keys);
    EXPECT_EQ(v.how, session::EndHow::Exit) << c.what;
    const auto stored = board.Stored();
    if (c.body.empty()) {
      EXPECT_TRUE(stored.empty()) << c.what;
    } else {
      std::string body;
      // Joins the lines as Compose does, with a newline between them and none at the end.
      for (std::size_t i = 0; i < c.body.size(); ++i) body += (i > 0 ? "\n" : "") + c.body[i];
      ASSERT_EQ(stored.size(), 1u) << c.what;
      EXPECT_EQ(stored[0].body, body) << c.what;
    }
    for (const auto& text : c.shown) EXPECT_TRUE(Has(v, text)) << c.what << ": " << text << "\n" << v.shown;
  }
}

TEST(Messages, AQuitToPromptsAndAnEmptySubjectStoreNothing) {
  Board board("mail");
  // The first script gives up at To, which has no default in private mail; the second names a user
  // and leaves the subject empty.
  for (const char* keys : {"\r", "Joe Caller\r\r"}) {
    const auto v = Write(board, "Jane Doe", keys);
    EXPECT_EQ(v.how, session::EndHow::Exit) << keys;
    EXPECT_TRUE(Has(v, "Message aborted: nothing was saved.")) << keys;
  }
  EXPECT_TRUE(board.Stored(kMailArea).empty());
}

TEST(Messages, CarrierLossWhileWritingStoresNothing) {
  // The scripts stop in the subject, within a line, in a half-typed command and after a listing.
  // Play is used directly because Write would add a "-", which the editor would take as text.
  for (const char* keys : {"2\rSub", "2\rSubject\rhalf a line", "2\rSubject\rone\rtwo\r/", "2\rSubject\rone\r/l\r"}) {
    Board board;
    const auto v = Play(board, "Jane Doe", keys);
    EXPECT_EQ(v.how, session::EndHow::Carrier) << keys;
    EXPECT_TRUE(board.Stored().empty()) << keys;
  }
}

TEST(Messages, TheNewestUnansweredMessageMayBeDeletedByItsAuthorAnyByTheSysop) {
  Board board;
  board.Post("MAIN", "Jane Doe", "All", "Older");
  board.Post("MAIN", "Joe Caller", "All", "Answered");
  board.Post("MAIN", "Jane Doe", "All", "Re: Answered");
  // Removes the answer the helper posted without replyTo, so that the real one can take its place.
  // The number 3 stays unused and the reply becomes 4.
  MessageBase(board.home() + kMessageBaseFile).Delete("MAIN", 3);
  {
    Message reply;
    reply.area = "MAIN";
    reply.from = "Jane Doe";
    reply.to = "Joe Caller";
    reply.subject = "Re: Answered";
    reply.replyTo = 2;
    MessageBase(board.home() + kMessageBaseFile).Post(reply);  // number 4
  }
  struct Case {
    const char* user;
    const char* keys;  // through messages 1, 2 and 4
    int plain, withDelete;
  };
  // Message 1 is also Jane's, but it is not the newest, so she is offered the plain prompt there.
  // The same rule covers an answered message, since its answer has a higher number.
  const Case cases[] = {
      {"Joe Caller", "nnq", 3, 0},  // author of 2, which has an answer
      {"Jane Doe", "nnd", 2, 1},    // 4 is her newest, unanswered: she deletes it
  };
  for (const auto& c : cases) {
    const auto v = Read(board, c.user, c.keys);
    EXPECT_EQ(Count(v, kPrompt), c.plain) << c.user << v.shown;
    EXPECT_EQ(Count(v, kPromptDelete), c.withDelete) << c.user;
    if (c.withDelete > 0) {
      EXPECT_TRUE(Has(v, "[D]elete: D\n\nMessage 4 deleted.\n\nNo more messages in MAIN.")) << v.shown;
    }
  }
  // The next message gets a new number, not 4 again.
  EXPECT_EQ(board.Post("MAIN", "Jane Doe", "All", "Later"), 5);
  // The sysop may delete any, and reading goes on with the next.
  const auto sysop = Read(board, "", "ndq");
  // The prompts are those of messages 1, 2 and 5. Deleting 2 removes it from the list being read,
  // so the same index then holds 5, and nothing is skipped or shown twice.
  EXPECT_EQ(Count(sysop, kPromptDelete), 3) << sysop.shown;
  EXPECT_TRUE(Has(sysop, "Message 2 deleted.")) << sysop.shown;
  EXPECT_EQ(Count(sysop, "Subject: Later"), 1) << sysop.shown;
  std::vector<std::int64_t> left;
  for (const auto& m : board.Stored()) left.push_back(m.number);
  EXPECT_EQ(left, (std::vector<std::int64_t>{1, 5}));
}

TEST(Messages, TextIsStoredAsUtf8AndShownInTheCallersCharset) {
  Board board;
  // A UTF-8 terminal types "Café"; the editor holds CP437, the base UTF-8.
  const auto r = RunVisit(board, {.module = "support", .keys = "2\rCaf\xC3\xA9\r\xE2\x95\x94\xE2\x95\x90\r/s\r-",
                                  .user = "Jane Doe", .utf8 = true});
  EXPECT_EQ(r.how, session::EndHow::Exit);
  const auto stored = board.Stored();
  // The terminal sent UTF-8, the editor counted CP437 bytes, and the base holds UTF-8 again. A
  // missing conversion at either end would show in the two comparisons below.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].subject, "Café");
  EXPECT_EQ(stored[0].body, "╔═");
  const auto cp437 = Read(board, "Joe Caller", "q");
  // A second caller without a UTF-8 terminal gets the same text as CP437 bytes: 0x82 for the
  // accented letter and 0xC9 0xCD for the box drawing.
  EXPECT_TRUE(Has(cp437, "Subject: Caf\x82\n")) << cp437.shown;
  EXPECT_TRUE(Has(cp437, "\n\xC9\xCD\n")) << cp437.shown;
}

TEST(Messages, ADamagedOrLockedBaseIsOneLineAndTheVisitGoesOn) {
  {
    Board board;
    // A file of x's has no SQLite header, so both reading and writing fail when the base is first
    // used.
    board.Write(kMessageBaseFile, std::string(8192, 'x'));
    for (const char key : {'1', '2'}) {
      const auto v = Play(board, "Jane Doe", std::string(1, key) + "-");
      EXPECT_EQ(v.how, session::EndHow::Exit) << key;
      EXPECT_EQ(Count(v, "\nMessages are not available (messages.db: file is not a database).\n"), 1) << v.shown;
      EXPECT_EQ(Count(v, kMenuRow), 2) << "the menu did not come back";
    }
  }
  // Another process holds the write lock past the busy timeout.
  Board board;
  board.Post("MAIN", "Jane Doe", "All", "Before");
  // The child reports through ready that it holds the lock and then waits on release. It closes
  // its own copy of release's write end, because otherwise the parent's close would not end that
  // wait.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // gone by itself should the test never release it
    ::close(release[1]);
    // Opened after the fork, since an SQLite connection must not be carried over into a child
    // process.
    sqlite3* db = nullptr;
    sqlite3_open((board.home() + kMessageBaseFile).c_str(), &db);
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first statement
    // that needs it.
    const bool locked = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    char byte = locked ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);  // until the parent is done
    ::_exit(0);
  }
  ::close(release[0]);
  char byte = 0;
  // Blocks until the child has tried to lock. Without this wait the visit could start first and
  // save its message.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const auto v = Write(board, "Jane Doe", "\rDuring\rtext\r/s\r");
  ::close(release[1]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(v.how, session::EndHow::Exit);
  EXPECT_EQ(Count(v, "\nMessages are not available (messages.db: database is locked).\n"), 1) << v.shown;
  EXPECT_EQ(Count(v, kMenuRow), 2);
  // Counted after the child has ended and its lock is gone, so the base can be read again. The one
  // message is the one posted before the lock.
  EXPECT_EQ(board.Stored().size(), 1u);
  for (int fd : {ready[0], ready[1]}) ::close(fd);
}

}  // namespace
}  // namespace quor::msgareas
