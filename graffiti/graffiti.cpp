#include "graffiti/graffiti.h"

#include "host/host.h"

namespace quor::graffiti {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::graffiti
