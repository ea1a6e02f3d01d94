#include "news/news.h"

#include "host/host.h"

namespace quor::news {

int main(int, char*[]) {
  HostPrint("Not built yet.\t");
  return 0;
}

}  // namespace quor::news
