#include "vote/vote.h"

#include "host/host.h"

namespace quor::vote {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::vote
