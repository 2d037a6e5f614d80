/* Loaded into the program under test with LD_PRELOAD: fsync (and fdatasync) of a file whose name
 * contains VANTRY_FAIL_FSYNC, or a rename whose source or target contains VANTRY_FAIL_RENAME,
 * fails with EIO, after VANTRY_FAIL_DELAY_MS milliseconds when that is set. Everything else goes
 * to the system. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int failing(const char* variable, const char* name) {
  const char* part = getenv(variable);
  return part && *part && name && strstr(name, part);
}

static int fail(void) {
  const char* delay = getenv("VANTRY_FAIL_DELAY_MS");
  if (delay) {
    long ms = atol(delay);
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
  }
  errno = EIO;
  return -1;
}

static int failingDescriptor(int fd) {
  char link[64], name[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, name, sizeof name - 1);
  if (n < 0) return 0;
  name[n] = '\0';
  return failing("VANTRY_FAIL_FSYNC", name);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return failingDescriptor(fd) ? fail() : real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return failingDescriptor(fd) ? fail() : real(fd);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return failing("VANTRY_FAIL_RENAME", from) || failing("VANTRY_FAIL_RENAME", to) ? fail() : real(from, to);
}
