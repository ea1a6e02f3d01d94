/* Times one process for bench/run: spawn STDIN STDOUT PROGRAM [ARG...] runs
   the program with its standard input and output redirected to the two
   files and prints "NANOSECONDS PEAK_RSS_KIB EXIT_STATUS". This launcher is
   small, so the peak it reports is the program's own, not that of a big
   parent it was forked from. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fputs("usage: spawn STDIN STDOUT PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    perror("spawn");
    return 2;
  }
  const long long start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
    perror("spawn");
    return 2;
  }
  const long long elapsed = Now() - start;
  printf("%lld %ld %d\n", elapsed, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
