#include "bull/bull.h"

#include "host/host.h"

namespace quor::bull {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::bull
