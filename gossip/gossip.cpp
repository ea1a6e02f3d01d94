#include "gossip/gossip.h"

#include "host/host.h"

namespace quor::gossip {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::gossip
