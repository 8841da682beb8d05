/* dlopen_probe.c: the child process of bench_startup. Loads one shared
 * library with dlopen and, when given the folders, creates and destroys one
 * session through it; prints whether FFmpeg's libavformat was loaded, then
 * leaves at once. Exit status 0 on success. Linked with nothing but libdl,
 * so that the library's own dependencies are what the load costs. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kz3/session.h"

typedef int32_t (*CreateFn)(const SessionCreateConfig*, Bkz3Session**);
typedef int32_t (*DestroyFn)(Bkz3Session*);

static int libavformat_loaded(void) {
  FILE* f = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  if (!f) return -1;
  while (!found && fgets(line, sizeof line, f)) found = strstr(line, "libavformat") != NULL;
  fclose(f);
  return found;
}

int main(int argc, char** argv) {
  void* lib;
  if (argc != 2 && argc != 6) {
    fprintf(stderr, "usage: kz3_dlopen_probe LIB [GAME SAVE RESOURCES LOG]\n");
    _exit(2);
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    _exit(1);
  }
  if (argc == 6) {
    CreateFn create = (CreateFn)(uintptr_t)dlsym(lib, "bkz3_ios_session_create");
    DestroyFn destroy = (DestroyFn)(uintptr_t)dlsym(lib, "bkz3_ios_session_destroy");
    SessionCreateConfig c;
    Bkz3Session* s = NULL;
    if (!create || !destroy) _exit(1);
    memset(&c, 0, sizeof c);
    c.size = sizeof c;
    c.abi_version = BKZ3_IOS_ABI_VERSION;
    c.game_root = argv[2];
    c.save_root = argv[3];
    c.resource_dir = argv[4];
    c.log_path = argv[5];
    c.profile = "vexa";
    if (create(&c, &s) != 0 || !s) _exit(1);
    destroy(s);
  }
  printf("libavformat loaded: %s\n", libavformat_loaded() == 1 ? "yes" : "no");
  fflush(stdout);
  /* No exit handlers: the load is measured, not the unload. */
  _exit(0);
}
