/* kz3-host: loads libengine_kz3.so through its exported entry points and
 * reports what it finds. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kz3/session.h"

typedef uint32_t (*abi_version_fn)(void);

static void usage(FILE* f) {
  fprintf(f, "usage: kz3-host [--library PATH] version\n");
}

int main(int argc, char** argv) {
  const char* library = getenv("KZ3_LIBRARY");
  if (!library) library = KZ3_DEFAULT_LIBRARY;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    } else {
      break;
    }
  }
  const char* command = i < argc ? argv[i] : "version";
  if (strcmp(command, "version") != 0) {
    usage(stderr);
    return 2;
  }
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "kz3-host: cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  abi_version_fn version = (abi_version_fn)dlsym(lib, "bkz3_ios_abi_version");
  if (!version) {
    fprintf(stderr, "kz3-host: %s has no bkz3_ios_abi_version\n", library);
    return 1;
  }
  printf("libengine_kz3 session interface version 0x%08x\n", (unsigned)version());
  /* The library stays loaded until the process ends: its dependencies keep
   * load-time state that an unload would strand. */
  return 0;
}
