#include "fortune/fortune.h"

#include "host/host.h"

namespace quor::fortune {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::fortune
