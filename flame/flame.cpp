#include "flame/flame.h"

#include "host/host.h"

namespace quor::flame {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::flame
