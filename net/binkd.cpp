#include "net/binkd.h"

namespace quor::net {
namespace {

// binkd reads a value in double quotes to the next one; the sysop's texts
// lose theirs and any control bytes.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c != '"' && static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out + "\"";
}

std::string WithoutSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

std::string BinkdConfig(const board::BoardConfig& board, const Network& network, const std::string& quor) {
  const std::string section = "network " + board::Lower(network.name);
  const std::string domain = board.Setting(section, "domain", board::Lower(network.name));
  const std::string host = board.Setting(section, "uplinkhost", "-");
  const std::string listen = board.Setting(section, "listen", "24554");
  const std::string location = board.Setting(section, "location", "Somewhere");
  const std::string home = WithoutSlash(board.home);
  std::string text;
  text += "# binkd for " + board.bbsName + ", made by quor net setup from quor.ini.\n";
  text += "domain " + domain + " " + WithoutSlash(network.outbound) + " " + std::to_string(network.address.zone) + "\n";
  text += "address " + network.address.Text() + "@" + domain + "\n";
  text += "sysname " + Quoted(board.bbsName) + "\n";
  text += "sysop " + Quoted(board.sysopName) + "\n";
  text += "location " + Quoted(location) + "\n";
  text += "nodeinfo 115200,TCP,BINKP\n";
  text += "listen " + listen + "\n";
  // A post goes out within seconds of its scan; an uplink that cannot be
  // reached is tried again every few seconds, and after ten failures held
  // for ten minutes.
  text += "call-delay 5\n";
  text += "rescan-delay 3\n";
  text += "try 10\n";
  text += "hold 600\n";
  text += "log " + home + "/net/binkd.log\n";
  text += "loglevel 4\n";
  text += "conlog 0\n";
  text += "pid-file " + home + "/net/binkd.pid\n";
  text += "inbound " + WithoutSlash(network.inbound) + "\n";
  text += "inbound-nonsecure " + home + "/net/insecure\n";
  text += "temp-inbound " + home + "/net/partial\n";
  text += "kill-dup-partial-files\n";
  text += "kill-old-partial-files 86400\n";
  text += "percents\n";
  text += "minfree 2048\n";
  text += "minfree-nonsecure 2048\n";
  // Only packets from the uplink's secure session are tossed.
  text += "exec \"" + quor + " net toss --home " + home + "\" *.pkt *.PKT\n";
  text += "node " + network.uplink.Text() + "@" + domain + " " + host + " " + (network.password.empty() ? "-" : network.password) + "\n";
  return text;
}

std::string BinkdConfigPath(const board::BoardConfig& board, const NetConfig& config, const Network& network) {
  if (!config.networks.empty() && &config.networks.front() == &network) return board.home + "binkd.cfg";
  return board.home + "binkd-" + board::Lower(network.name) + ".cfg";
}

}  // namespace quor::net
