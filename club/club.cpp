#include "club/club.h"

#include "host/host.h"

namespace quor::club {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::club
