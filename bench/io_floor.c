/* The least a process can do for one booth visit: io_floor FILE reads the
   file's 29 604 bytes once and writes them once, through a temporary renamed
   over it, as the booth saves. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kRecordSize = 29604 };

int main(int argc, char** argv) {
  static char record[kRecordSize];
  char temporary[4096];
  if (argc != 2 || (size_t)snprintf(temporary, sizeof temporary, "%s.tmp", argv[1]) >= sizeof temporary) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || read(fd, record, sizeof record) != (ssize_t)sizeof record) return 1;
  close(fd);
  fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, record, sizeof record) != (ssize_t)sizeof record) return 1;
  if (close(fd) != 0 || rename(temporary, argv[1]) != 0) return 1;
  return 0;
}
