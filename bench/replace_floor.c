/* The least a crash-safe update of a file can cost: replace_floor [--sync]
   FILE... copies each file into a temporary beside it inside the kernel and
   renames the temporary over it, as the wall's update does, without looking
   at a byte. With --sync it also makes the update durable, as the wall does:
   each temporary synced before its rename, and the directory once after. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Copy(int in, int out, off_t size) {
  for (off_t left = size; left > 0;) {
    const ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
    if (n <= 0) return -1;
    left -= n;
  }
  return 0;
}

/* The temporary is made only once the file has opened, and removed again
   when the copy fails, so a bad name leaves nothing behind. */
static int Replace(const char* path, int sync) {
  char temporary[4096];
  struct stat st;
  if ((size_t)snprintf(temporary, sizeof temporary, "%s.new", path) >= sizeof temporary) return -1;
  const int in = open(path, O_RDONLY);
  if (in < 0) return -1;
  if (fstat(in, &st) != 0) {
    close(in);
    return -1;
  }
  const int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  int ok = Copy(in, out, st.st_size) == 0 && (!sync || fsync(out) == 0);
  close(in);
  ok = close(out) == 0 && ok && rename(temporary, path) == 0;
  if (!ok) {
    const int error = errno;
    unlink(temporary);
    errno = error;
  }
  return ok ? 0 : -1;
}

static int SyncDirectoryOf(const char* path) {
  char dir[4096];
  const char* slash = strrchr(path, '/');
  snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - path + 1) : 1, slash ? path : ".");
  const int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0 || fsync(fd) != 0) return -1;
  return close(fd);
}

int main(int argc, char** argv) {
  const int sync = argc > 1 && strcmp(argv[1], "--sync") == 0;
  /* An option it does not know is no file to replace. */
  for (int i = 1 + sync; i < argc; ++i) {
    if (argv[i][0] == '-') {
      fprintf(stderr, "usage: replace_floor [--sync] FILE...\n");
      return 2;
    }
  }
  for (int i = 1 + sync; i < argc; ++i) {
    if (Replace(argv[i], sync) != 0) {
      perror(argv[i]);
      return 1;
    }
  }
  if (sync && argc > 2 && SyncDirectoryOf(argv[argc - 1]) != 0) {
    perror("fsync");
    return 1;
  }
  return 0;
}
