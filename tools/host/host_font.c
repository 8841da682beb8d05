/* host_font.c: DotGothic16 through fontconfig, and the resource folder that
 * hands it to the library. */
#include "host_font.h"

#include <errno.h>
#include <fontconfig/fontconfig.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

char* host_font_find(void) {
  FcPattern* pattern = FcPatternBuild(NULL, FC_FAMILY, FcTypeString,
                                      (const FcChar8*)HOST_TEXT_FONT_FAMILY, (char*)NULL);
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, (char*)NULL);
  FcFontSet* set = pattern && objects ? FcFontList(NULL, pattern, objects) : NULL;
  char* found = NULL;
  for (int pass = 0; set && pass < 2 && !found; ++pass) {
    for (int i = 0; i < set->nfont && !found; ++i) {
      FcChar8* file = NULL;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
        continue;
      const char* path = (const char*)file;
      const char* slash = strrchr(path, '/');
      const char* name = slash ? slash + 1 : path;
      if (path[0] != '/' || (pass == 0 && strcmp(name, HOST_TEXT_FONT_FILE) != 0)) continue;
      if (access(path, R_OK) == 0) found = strdup(path);
    }
  }
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcFini();
  return found;
}

static int make_folder(const char* path) {
  return mkdir(path, 0700) == 0 || errno == EEXIST ? 0 : -1;
}

int host_font_resource_folder(const char* folder, const char* font) {
  char fonts[PATH_MAX], link[PATH_MAX], temporary[PATH_MAX];
  if ((size_t)snprintf(fonts, sizeof fonts, "%s/fonts", folder) >= sizeof fonts ||
      (size_t)snprintf(link, sizeof link, "%s/%s", fonts, HOST_TEXT_FONT_FILE) >= sizeof link ||
      (size_t)snprintf(temporary, sizeof temporary, "%s.%ld.tmp", link, (long)getpid()) >=
          sizeof temporary) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (make_folder(folder) != 0 || make_folder(fonts) != 0) return -1;
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n >= 0) {
    target[n] = '\0';
    if (strcmp(target, font) == 0) return 0;
  }
  /* A new link takes the name in one step, so that another kz3-host
   * starting at the same time never sees the name missing. */
  (void)unlink(temporary);
  if (symlink(font, temporary) != 0) return -1;
  if (rename(temporary, link) != 0) {
    const int saved = errno;
    (void)unlink(temporary);
    errno = saved;
    return -1;
  }
  return 0;
}
