#include "support/support.h"

#include "host/host.h"

namespace quor::support {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::support
