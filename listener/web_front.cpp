/*
 * Runs a single-threaded libwebsockets loop in which every connection is driven by callbacks that
 * share one Front, so nothing here takes a lock. OnListen accepts connections, and OnHttp answers
 * plain requests by storing a Reply that is sent chunk by chunk. For a WebSocket, OnPage makes a
 * Bridge during the handshake, and Connect then sends one end of a socket pair over the control
 * socket and keeps the other. From there OnPageMessage and OnNode move bytes through the Bridge's
 * two buffers, each side pausing the other when its buffer fills. ReceiveWebCaller is the
 * receiving half of that hand-over, for the process at the other end of the control socket.
 */
#include "listener/web_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "board/files.h"
#include "host/text.h"
#include "listener/call_js.h"

namespace quor::listener {
namespace {

// Bytes held for either side before the other is no longer read: a page
// that stops taking output stops the node's stream, and the node's writes
// then wait within its limits, as for a telnet caller who stops reading.
constexpr std::size_t kHeld = 64 * 1024;
// The most one writable callback sends, so a large body or a busy stream leaves the loop free for
// other connections between chunks. A body of 40000 bytes goes out as 16384, 16384 and 7232.
constexpr std::size_t kChunk = 16 * 1024;

// Scripts only from the board; xterm.js sets styles of its own.
constexpr const char* kCallPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// For pages from the registered maker: no script runs on them, not even an inline one, and nothing
// is loaded but their inline styles.
constexpr const char* kPagePolicy = "default-src 'none'; style-src 'unsafe-inline'";

// A local static is built on first use, so a maker may be registered even while other statics are
// still being initialised.
std::function<WebPages(const board::BoardConfig&)>& PagesMaker() {
  static std::function<WebPages(const board::BoardConfig&)> maker;
  return maker;
}

// A body on its way to one connection. It is shared, so many callers can fetch the same file
// without a copy each, and it lives until the last of them has it.
struct Reply {
  std::shared_ptr<const std::string> body;
  std::size_t sent = 0;
};

// One WebSocket caller and the stream to its node.
struct Bridge {
  std::string peer, address;
  // The node is null until Connect has adopted the stream and again once the stream has closed, so
  // it is tested before use. The page is set in Connect, before the node's callbacks can find this
  // Bridge.
  lws* page = nullptr;
  lws* node = nullptr;
  std::string toPage, toNode;
  std::size_t message = 0;  // bytes of the page's message so far
  // The page is not closed at once when this is set: what is left in toPage goes out first, so the
  // caller still sees the node's last words.
  bool nodeGone = false;
  bool pageHeld = false, nodeHeld = false;  // not read until the other side takes more
};

// Everything the callbacks share. They get no pointer to it from libwebsockets and reach it
// through the global below.
struct Front {
  board::BoardConfig board;
  serve::Settings settings;
  int control = -1;
  int listen = -1;
  lws_vhost* vhost = nullptr;
  WebPages pages;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>> files;  // path: type, body
  // An entry lasts from Answer until its last chunk is written or the connection closes.
  std::map<lws*, Reply> replies;
  std::map<lws*, std::unique_ptr<Bridge>> bridges;  // by the page's connection
};
Front* front = nullptr;  // one front a process

// Gives an empty string for a header that is absent, longer than 2048 bytes or not copied, so
// callers treat all three as not given. The copy needs room for a closing NUL, which the resize
// takes off again.
std::string Header(lws* wsi, lws_token_indexes token) {
  const int n = lws_hdr_total_length(wsi, token);
  if (n <= 0 || n > 2048) return {};
  std::string value(static_cast<std::size_t>(n) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), n + 1, token) < 0) return {};
  value.resize(static_cast<std::size_t>(n));
  return value;
}

// For element text and double-quoted attributes only: the single quote passes unchanged.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The host the caller reached the page at, without its port: the telnet
// and SSH lines name the same machine.
std::string HostOnly(const std::string& host) {
  // A bracketed IPv6 host keeps its brackets, as the colons inside are not a port's. Without the
  // closing bracket find gives npos, npos + 1 wraps to 0, and the empty result makes CallPage fall
  // back to localhost.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// The Host header is whatever the caller sent, so it is escaped like the board's name before it
// enters the HTML. A default port is left out: telnet on 2323 reads "telnet host 2323", on 23 just
// "telnet host".
std::string CallPage(const std::string& hostHeader) {
  const std::string host = Escape(HostOnly(hostHeader).empty() ? "localhost" : HostOnly(hostHeader));
  const std::string name = Escape(front->board.bbsName);
  std::string other;
  if (front->settings.telnet) {
    const int port = front->settings.telnet->port;
    other += "<code>telnet " + host + (port == 23 ? "" : " " + std::to_string(port)) + "</code>";
  }
  if (front->settings.ssh) {
    const int port = front->settings.ssh->port;
    if (!other.empty()) other += " or ";
    other += "<code>ssh " + (port == 22 ? std::string() : "-p " + std::to_string(port) + " ") + "Your_Name@" + host +
             "</code>";
  }
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Call " + name + "</title>\n"
      "<link rel=\"stylesheet\" href=\"/xterm.css\"><link rel=\"stylesheet\" href=\"/call.css\">\n"
      "</head><body>\n<h1>Call " + name + "</h1>\n<div id=\"terminal\"></div>\n"
      "<p id=\"state\">Calling...</p>\n";
  if (!other.empty()) out += "<p>A terminal program calls the board too: " + other + ".</p>\n";
  if (front->settings.newUsers) out += "<p>New callers give the name <code>NEW</code>.</p>\n";
  if (front->pages) out += "<p><a href=\"/index.html\">The board's pages</a></p>\n";
  // Plain script tags run in order and after the markup above them, so call.js starts with the
  // terminal element in place and both libraries loaded.
  out += "<script src=\"/xterm.js\"></script><script src=\"/addon-fit.js\"></script>"
         "<script src=\"/call.js\"></script>\n</body></html>\n";
  return out;
}

constexpr const char* kCallCss =
    "@font-face{font-family:\"QUOR Mono\";src:url(\"/DejaVuSansMono.ttf\")}\n"
    "body{background:#111;color:#ddd;font-family:sans-serif;margin:1em}code{color:#ff5}a{color:#5ff}\n"
    "#terminal{display:inline-block;max-width:100%;border:1px solid #444}\n"
    ".xterm .xterm-viewport{overflow-y:hidden}\n";  // 25 rows and no scrollback: no scroll bar

// A file that cannot be read is logged and left out: the front still starts, and a request for
// that path goes on to the board's pages or ends as not found.
void AddFile(const std::string& path, const std::string& type, const std::string& file) {
  std::string body;
  if (!board::ReadWholeFile(file, body)) {
    lwsl_err("quor: cannot read %s for %s\n", file.c_str(), path.c_str());
    return;
  }
  front->files[path] = {type, std::make_shared<const std::string>(std::move(body))};
}

// The files are read once and served from memory, so a change on disk shows only after the front
// is started again. webFiles is the directory that holds the @xterm packages.
void LoadFiles() {
  const std::string xterm = front->settings.webFiles + "/@xterm/";
  AddFile("/xterm.js", "text/javascript", xterm + "xterm/lib/xterm.js");
  AddFile("/xterm.css", "text/css", xterm + "xterm/css/xterm.css");
  AddFile("/addon-fit.js", "text/javascript", xterm + "addon-fit/lib/addon-fit.js");
  AddFile("/DejaVuSansMono.ttf", "font/ttf", front->settings.webFont);
  front->files["/call.js"] = {"text/javascript", std::make_shared<const std::string>(kCallJs)};
  front->files["/call.css"] = {"text/css", std::make_shared<const std::string>(kCallCss)};
}

// -- HTTP --

int Answer(lws* wsi, const std::string& type, std::shared_ptr<const std::string> body, const char* policy) {
  // libwebsockets may write its own framing in the LWS_PRE bytes ahead of the data, so they have
  // to be there. All headers together must fit in the 1024 after them.
  unsigned char buffer[LWS_PRE + 1024];
  unsigned char* p = buffer + LWS_PRE;
  unsigned char* end = buffer + sizeof buffer - 1;
  const auto header = [&](const char* name, const char* value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), &p, end) == 0;
  };
  // Each call moves p forward and fails when the headers would pass end. The result 1 then closes
  // the connection rather than sending a cut header block.
  if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, type.c_str(), body->size(), &p, end) != 0 ||
      !header("content-security-policy:", policy) || !header("x-content-type-options:", "nosniff") ||
      !header("cache-control:", "no-cache") || lws_finalize_write_http_header(wsi, buffer + LWS_PRE, &p, end) != 0) {
    return 1;
  }
  // Only the headers have gone so far. The body waits here for the writable callback, since
  // libwebsockets wants writes made when the socket can take them.
  front->replies[wsi] = {std::move(body), 0};
  lws_callback_on_writable(wsi);
  return 0;
}

// Tries the call page, then the fixed files, then the board's pages, so a page of the board cannot
// take the place of /call.js. Anything but a GET, a HEAD included, is answered with 405.
int OnRequest(lws* wsi, const std::string& path) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    // A true result means the connection is to be closed, otherwise it stays open for the caller's
    // next request. The other ends of a request return the same way.
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  if (path == "/" || path == "/call.html") {
    const auto page = std::make_shared<const std::string>(CallPage(Header(wsi, WSI_TOKEN_HOST)));
    return Answer(wsi, "text/html; charset=utf-8", page, kCallPolicy);
  }
  if (const auto file = front->files.find(path); file != front->files.end()) {
    return Answer(wsi, file->second.first, file->second.second, kCallPolicy);
  }
  // Only a single name directly under the root is asked for: "/index.html" asks for "index.html",
  // while "/" has no name and "/a/b" is not found.
  if (front->pages && path.size() > 1 && path.find('/', 1) == std::string::npos) {
    if (auto page = front->pages(path.substr(1))) return Answer(wsi, "text/html; charset=utf-8", page, kPagePolicy);
  }
  lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int OnHttpWritable(lws* wsi) {
  const auto it = front->replies.find(wsi);
  if (it == front->replies.end()) return 0;
  Reply& reply = it->second;
  const std::size_t n = std::min(kChunk, reply.body->size() - reply.sent);
  std::vector<unsigned char> buffer(LWS_PRE + n);
  std::memcpy(buffer.data() + LWS_PRE, reply.body->data() + reply.sent, n);
  // The final flag tells libwebsockets that the body ends here. An empty body counts as last at
  // once, with a write of no bytes.
  const bool last = reply.sent + n == reply.body->size();
  if (lws_write(wsi, buffer.data() + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != static_cast<int>(n)) {
    return -1;
  }
  reply.sent += n;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  // Erased before the transaction is completed, because the connection may then carry another
  // request with a Reply of its own. The reference above is dead from here on.
  front->replies.erase(it);
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int OnHttp(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return OnRequest(wsi, std::string(static_cast<const char*>(in)));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return OnHttpWritable(wsi);
    case LWS_CALLBACK_CLOSED_HTTP:
      // The caller left with part of the body unsent. Without this the entry would stay and could
      // be taken for a later connection at the same pointer.
      front->replies.erase(wsi);
      break;
    default:
      break;
  }
  return lws_callback_http_dummy(wsi, reason, user, in, len);
}

// -- the caller's WebSocket --

// The board's own page only: another site's script in the caller's browser
// must not call the board in the caller's name (or from the caller's
// address).
bool OriginAllowed(lws* wsi) {
  const std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
  // Browsers send an Origin with every WebSocket handshake, so a call without one does not come
  // from the board's page.
  if (origin.empty()) return false;
  // A configured origin must match exactly and replaces the comparison with Host, which a proxy
  // may have changed on the way.
  if (!front->settings.webOrigin.empty()) return origin == front->settings.webOrigin;
  const std::string host = Header(wsi, WSI_TOKEN_HOST);
  // Host carries the port as Origin does, so a page on port 8080 matches only a call to port 8080.
  // Both schemes pass, since TLS may end at a proxy before this process.
  return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
}

// Takes bare IPv4 and IPv6 addresses only; a host name or an address with a port fails both
// parses.
bool NumericAddress(const std::string& text) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// Who calls: the socket's peer, or behind the sysop's proxy the address it
// appended last to X-Forwarded-For (what the caller sent before is theirs
// to make up).
void Identify(lws* wsi, Bridge& bridge) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  ::getpeername(lws_get_socket_fd(wsi), reinterpret_cast<sockaddr*>(&peer), &length);
  bridge.peer = PeerName(peer, bridge.address);
  // The header counts only when the connection itself comes from the configured proxy. A direct
  // caller may send one too, and it is ignored.
  if (front->settings.webProxy.empty() || bridge.address != front->settings.webProxy) return;
  const std::string header = Header(wsi, WSI_TOKEN_X_FORWARDED_FOR);
  // Without a comma rfind gives npos, and npos + 1 is 0, so the whole header is taken; "a, b"
  // gives "b".
  const std::string forwarded(Trim(std::string_view(header).substr(header.rfind(',') + 1)));
  // The proxy's own address then stands, so such callers count together against its limits.
  if (forwarded.empty() || !NumericAddress(forwarded)) return;
  bridge.address = forwarded;
  bridge.peer = forwarded;
}

// The stream's far end to the listener, with who calls.
bool HandOver(int stream, const Bridge& bridge) {
  // ReceiveWebCaller splits this at the first newline, so peer must not contain one. Both sides
  // have to change together.
  std::string text = bridge.peer + '\n' + bridge.address;
  iovec part{text.data(), text.size()};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  // The kernel gives the receiver its own copy of the descriptor, which is why Connect can close
  // pair[1] right after this.
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &stream, sizeof stream);
  // Without MSG_NOSIGNAL a listener that has gone would end this process with SIGPIPE instead of
  // failing the one call.
  return ::sendmsg(front->control, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Hands the far end over before adopting the near one, so a refused hand-over leaves nothing in
// the loop. The front's copy of the far end is closed either way: while it stayed open, the node's
// hanging up would never read as the end of the stream.
bool Connect(lws* wsi, Bridge& bridge) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return false;
  const bool handed = HandOver(pair[1], bridge);
  ::close(pair[1]);
  if (!handed) {
    ::close(pair[0]);
    return false;
  }
  lws_sock_file_fd_type fd{};
  fd.sockfd = pair[0];
  bridge.node = lws_adopt_descriptor_vhost(front->vhost, LWS_ADOPT_SOCKET, fd, "quor-node", nullptr);
  if (bridge.node == nullptr) return false;  // lws closed it
  bridge.page = wsi;
  // A bare pointer into the bridges map, so OnPageClosed must clear it before the Bridge is freed.
  lws_set_opaque_user_data(bridge.node, &bridge);
  return true;
}

bool SendToNode(lws* wsi, Bridge& bridge);

int OnPageMessage(lws* wsi, Bridge& bridge, const char* in, std::size_t len) {
  bridge.message += len;
  // Counts the earlier fragments, this piece and what the current frame still announces. With 3000
  // bytes here and 2000 to come the sum is 5000, over 4096, and the call ends before the rest is
  // read.
  if (bridge.message + lws_remaining_packet_payload(wsi) > kWebMessageMost) {
    static constexpr char kWhy[] = "message too long";
    lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                     reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)), sizeof kWhy - 1);
    return -1;
  }
  if (lws_is_final_fragment(wsi)) bridge.message = 0;
  bridge.toNode.append(in, len);
  // A key goes on at once when the stream takes it: a wait for the next
  // round of the loop would be most of its time.
  if (bridge.node != nullptr && bridge.toNode.size() == len && !lws_send_pipe_choked(bridge.node)) {
    if (!SendToNode(bridge.node, bridge)) return -1;
  } else if (bridge.node != nullptr) {
    lws_callback_on_writable(bridge.node);
  }
  // The page is not read again until SendToNode has brought the buffer under half of kHeld.
  if (bridge.toNode.size() >= kHeld && !bridge.pageHeld) {
    bridge.pageHeld = true;
    lws_rx_flow_control(wsi, 0);
  }
  return 0;
}

// One chunk of what waits for the page; false when the write failed.
bool SendToPage(lws* wsi, Bridge& bridge) {
  const std::size_t n = std::min(kChunk, bridge.toPage.size());
  std::vector<unsigned char> buffer(LWS_PRE + n);
  std::memcpy(buffer.data() + LWS_PRE, bridge.toPage.data(), n);
  // Binary, because a chunk may end in the middle of a UTF-8 character, and each text message
  // would have to be valid by itself.
  if (lws_write(wsi, buffer.data() + LWS_PRE, n, LWS_WRITE_BINARY) != static_cast<int>(n)) return false;
  bridge.toPage.erase(0, n);
  // Resuming at half, not just below the limit, keeps reading from being switched off and on with
  // each chunk. From 70000 bytes the chunks leave 53616, 37232 and 20848, and only the third is
  // under 32768.
  if (bridge.nodeHeld && bridge.toPage.size() < kHeld / 2 && bridge.node != nullptr) {
    bridge.nodeHeld = false;
    lws_rx_flow_control(bridge.node, 1);
  }
  // Asked for with an empty buffer too when the node has gone, because OnPageWritable is what
  // closes the page.
  if (!bridge.toPage.empty() || bridge.nodeGone) lws_callback_on_writable(wsi);
  return true;
}

// One chunk of what waits for the node.
bool SendToNode(lws* wsi, Bridge& bridge) {
  const std::size_t n = std::min(kChunk, bridge.toNode.size());
  std::vector<unsigned char> buffer(LWS_PRE + n);
  std::memcpy(buffer.data() + LWS_PRE, bridge.toNode.data(), n);
  if (lws_write(wsi, buffer.data() + LWS_PRE, n, LWS_WRITE_RAW) != static_cast<int>(n)) return false;
  bridge.toNode.erase(0, n);
  if (!bridge.toNode.empty()) lws_callback_on_writable(wsi);
  if (bridge.pageHeld && bridge.toNode.size() < kHeld / 2) {
    bridge.pageHeld = false;
    lws_rx_flow_control(bridge.page, 1);
  }
  return true;
}

// The order matters: waiting output goes first, and the page is closed only when none is left and
// the node has gone.
int OnPageWritable(lws* wsi, Bridge& bridge) {
  if (!bridge.toPage.empty()) return SendToPage(wsi, bridge) ? 0 : -1;
  if (!bridge.nodeGone) return 0;
  lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
  return -1;
}

// Runs for both the close and the destroy callback of one connection; the second finds no entry
// and does nothing.
void OnPageClosed(lws* wsi) {
  const auto it = front->bridges.find(wsi);
  if (it == front->bridges.end()) return;
  // The node reads the end of its stream as carrier loss.
  if (it->second->node != nullptr) {
    // The node's connection outlives this call, as it is closed later from the loop. Cleared
    // first, the pointer makes OnNode drop what still arrives instead of touching a freed Bridge.
    lws_set_opaque_user_data(it->second->node, nullptr);
    lws_set_timeout(it->second->node, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
  }
  front->bridges.erase(it);
}

int OnPage(lws* wsi, lws_callback_reasons reason, void*, void* in, std::size_t len) {
  const auto it = front->bridges.find(wsi);
  Bridge* bridge = it == front->bridges.end() ? nullptr : it->second.get();
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      // A nonzero result refuses the handshake. Path, Origin and forwarding header are all read
      // here, while the request's headers are at hand.
      if (Header(wsi, WSI_TOKEN_GET_URI) != kWebCallPath || !OriginAllowed(wsi)) return 1;
      auto made = std::make_unique<Bridge>();
      Identify(wsi, *made);
      front->bridges[wsi] = std::move(made);
      return 0;
    }
    case LWS_CALLBACK_ESTABLISHED:
      // The socket pair is made only once the handshake is complete, so a refused call never
      // reaches the listener.
      return bridge != nullptr && Connect(wsi, *bridge) ? 0 : -1;
    case LWS_CALLBACK_RECEIVE:
      return bridge == nullptr ? -1 : OnPageMessage(wsi, *bridge, static_cast<const char*>(in), len);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return bridge == nullptr ? -1 : OnPageWritable(wsi, *bridge);
    case LWS_CALLBACK_CLOSED:
    // Also covers a handshake that broke off after its Bridge was made, which brings no closed
    // callback.
    case LWS_CALLBACK_WSI_DESTROY:
      OnPageClosed(wsi);
      break;
    default:
      break;
  }
  return 0;
}

// -- the node's stream --

int OnNode(lws* wsi, lws_callback_reasons reason, void*, void* in, std::size_t len) {
  auto* bridge = static_cast<Bridge*>(lws_get_opaque_user_data(wsi));
  switch (reason) {
    case LWS_CALLBACK_RAW_RX:
      if (bridge == nullptr) return -1;
      bridge->toPage.append(static_cast<const char*>(in), len);
      // As in OnPageMessage: straight through only when nothing older waits and the socket has
      // room.
      if (bridge->toPage.size() == len && !lws_send_pipe_choked(bridge->page)) {
        if (!SendToPage(bridge->page, *bridge)) return -1;
      } else {
        lws_callback_on_writable(bridge->page);
      }
      if (bridge->toPage.size() >= kHeld && !bridge->nodeHeld) {
        bridge->nodeHeld = true;
        lws_rx_flow_control(wsi, 0);
      }
      return 0;
    case LWS_CALLBACK_RAW_WRITEABLE: {
      if (bridge == nullptr) return -1;
      if (bridge->toNode.empty()) return 0;
      return SendToNode(wsi, *bridge) ? 0 : -1;
    }
    case LWS_CALLBACK_RAW_CLOSE:
      // Null when the page went first, and then there is nobody to tell. Otherwise the page is
      // woken to send what remains and close.
      if (bridge != nullptr) {
        bridge->node = nullptr;
        bridge->nodeGone = true;
        lws_callback_on_writable(bridge->page);
      }
      return 0;
    default:
      return 0;
  }
}

// -- the listening socket --

int OnListen(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  if (reason == LWS_CALLBACK_TIMER) {
    lws_rx_flow_control(wsi, 1);
    return 0;
  }
  if (reason != LWS_CALLBACK_RAW_RX_FILE) return 0;
  // Takes all waiting connections in one go and leaves when accept4 finds none. The listening
  // socket must be non-blocking, or that last call would stop every caller's traffic.
  for (;;) {
    const int fd = ::accept4(front->listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the waiting connection would wake this at
        // once again; a second's pause instead.
        lws_rx_flow_control(wsi, 0);
        lws_set_timer_usecs(wsi, 1000000);
      }
      return 0;
    }
    if (lws_adopt_socket_vhost(front->vhost, fd) == nullptr) ::close(fd);
  }
}

}  // namespace

// Takes effect only before RunWebFront, which asks for the maker once at its start.
void SetWebPages(std::function<WebPages(const board::BoardConfig&)> maker) { PagesMaker() = std::move(maker); }

void RunWebFront(int listen, int control, const board::BoardConfig& board, const serve::Settings& settings) {
  // May live on the stack because this function never returns: each way out ends the process.
  Front state;
  front = &state;
  state.board = board;
  state.settings = settings;
  state.control = control;
  state.listen = listen;
  if (PagesMaker()) state.pages = PagesMaker()(board);
  lws_set_log_level(LLL_ERR, nullptr);
  LoadFiles();

  // Static, as libwebsockets keeps the pointer. The first entry takes plain HTTP, kWebProtocol is
  // matched with the subprotocol the page asks for, and the last two are named when their
  // descriptors are adopted.
  static const lws_protocols protocols[] = {
      {"http", OnHttp, 0, 0, 0, nullptr, 0},
      {kWebProtocol, OnPage, 0, kWebMessageMost, 0, nullptr, 0},
      {"quor-node", OnNode, 0, 0, 0, nullptr, 0},
      {"quor-listen", OnListen, 0, 0, 0, nullptr, 0},
      {nullptr, nullptr, 0, 0, 0, nullptr, 0},
  };
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = protocols;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6 * 0;
  info.timeout_secs = 10;
  info.server_string = "QUOR";
  lws_context* context = lws_create_context(&info);
  if (context == nullptr) ::_exit(1);
  state.vhost = lws_get_vhost_by_name(context, "default");
  lws_sock_file_fd_type fd{};
  fd.filefd = listen;
  // Adopted as a plain file, so libwebsockets only reports that it is readable and OnListen does
  // the accepting.
  if (state.vhost == nullptr ||
      lws_adopt_descriptor_vhost(state.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, "quor-listen", nullptr) == nullptr) {
    ::_exit(1);
  }
  while (lws_service(context, 0) >= 0) {
  }
  ::_exit(1);
}

std::optional<WebCaller> ReceiveWebCaller(int control, bool& eof) {
  eof = false;
  char text[512];
  iovec part{text, sizeof text};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  const ssize_t n = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n <= 0) {
    // Nothing waiting or an interrupted call means try again later; an empty read or another error
    // counts as the end of the front.
    eof = n == 0 || (errno != EAGAIN && errno != EINTR);
    return std::nullopt;
  }
  const cmsghdr* rights = CMSG_FIRSTHDR(&message);
  // A message without a descriptor is dropped, and eof stays false because the front is still
  // there.
  if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS) return std::nullopt;
  WebCaller caller;
  std::memcpy(&caller.stream, CMSG_DATA(rights), sizeof caller.stream);
  const std::string said(text, static_cast<std::size_t>(n));
  const auto cut = said.find('\n');
  caller.peer = said.substr(0, cut);
  caller.address = cut == std::string::npos ? caller.peer : said.substr(cut + 1);
  // The node's reads and writes wait in poll: blocking is what FdLine wants.
  ::fcntl(caller.stream, F_SETFL, ::fcntl(caller.stream, F_GETFL) & ~O_NONBLOCK);
  return caller;
}

}  // namespace quor::listener
