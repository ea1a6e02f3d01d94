/* The floor of many logins at once: N Argon2id checks of one hash, run by
 * K processes side by side (libsodium, nothing else around it).
 * check_floor HASH PASSWORD N K; exit status 0 when every check matched. */
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 5 || sodium_init() < 0) {
    fprintf(stderr, "usage: check_floor HASH PASSWORD N K\n");
    return 2;
  }
  const char* hash = argv[1];
  const char* password = argv[2];
  const int n = atoi(argv[3]);
  const int k = atoi(argv[4]) > 0 ? atoi(argv[4]) : 1;
  for (int worker = 0; worker < k; ++worker) {
    if (fork() == 0) {
      for (int i = worker; i < n; i += k) {
        if (crypto_pwhash_str_verify(hash, password, strlen(password)) != 0) _exit(1);
      }
      _exit(0);
    }
  }
  int failed = 0;
  for (int status; wait(&status) > 0;) failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return failed;
}
