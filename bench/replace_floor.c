/* The least a crash-safe update of a file can cost: replace_floor FILE...
   copies each file into a temporary beside it inside the kernel and renames
   the temporary over it, as the wall's update does, without looking at a
   byte. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int Replace(const char* path) {
  char temporary[4096];
  struct stat st;
  if ((size_t)snprintf(temporary, sizeof temporary, "%s.new", path) >= sizeof temporary) return -1;
  const int in = open(path, O_RDONLY);
  const int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || fstat(in, &st) != 0) return -1;
  for (off_t left = st.st_size; left > 0;) {
    const ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
    if (n <= 0) return -1;
    left -= n;
  }
  close(in);
  if (close(out) != 0) return -1;
  return rename(temporary, path);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (Replace(argv[i]) != 0) {
      perror(argv[i]);
      return 1;
    }
  }
  return 0;
}
