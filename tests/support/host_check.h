/* support/host_check.h: what the C host test programs share: counted checks
 * that report a failing line and go on, a temporary root folder with paths
 * made below it, and the closing "N passed, N failed" line. C11 only; the
 * including file defines _XOPEN_SOURCE 700 before any system header. */
#ifndef KZ3_TESTS_SUPPORT_HOST_CHECK_H
#define KZ3_TESTS_SUPPORT_HOST_CHECK_H

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int g_passed = 0;
static int g_failed = 0;

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (cond) {                                                            \
      ++g_passed;                                                          \
    } else {                                                               \
      ++g_failed;                                                          \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);   \
    }                                                                      \
  } while (0)

#define CHECK_EQ(got, want)                                                \
  do {                                                                     \
    long long got_ = (long long)(got), want_ = (long long)(want);          \
    if (got_ == want_) {                                                   \
      ++g_passed;                                                          \
    } else {                                                               \
      ++g_failed;                                                          \
      fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__,      \
              __LINE__, #got, got_, want_);                                \
    }                                                                      \
  } while (0)

static char g_root[256];

static inline void path_of(char* out, size_t cap, const char* rel) {
  const int n = snprintf(out, cap, "%s/%s", g_root, rel);
  if (n < 0 || (size_t)n >= cap) {
    fprintf(stderr, "path too long: %s/%s\n", g_root, rel);
    exit(2);
  }
}

static inline void make_dir(const char* rel) {
  char p[512];
  path_of(p, sizeof p, rel);
  if (mkdir(p, 0700) != 0 && errno != EEXIST) {
    perror(p);
    exit(2);
  }
}

/* Makes $TMPDIR/<name>-XXXXXX (/tmp without TMPDIR) and keeps its canonical
 * path in g_root; 0, or -1 when it cannot be made. */
static inline int make_root(const char* name) {
  const char* tmp = getenv("TMPDIR");
  char tmpl[sizeof g_root];
  char* real;
  int n = snprintf(tmpl, sizeof tmpl, "%s/%s-XXXXXX", tmp && tmp[0] ? tmp : "/tmp", name);
  if (n < 0 || (size_t)n >= sizeof tmpl || !mkdtemp(tmpl)) {
    perror("mkdtemp");
    return -1;
  }
  real = realpath(tmpl, NULL);
  if (!real || strlen(real) >= sizeof g_root) {
    free(real);
    return -1;
  }
  strcpy(g_root, real);
  free(real);
  return 0;
}

static inline int remove_entry(const char* p, const struct stat* st, int flag,
                               struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(p);
}

/* Removes the root folder, prints the closing line and answers the exit
 * status. */
static inline int finish(void) {
  nftw(g_root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}

#endif /* KZ3_TESTS_SUPPORT_HOST_CHECK_H */
