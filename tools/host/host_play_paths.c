/* host_play_paths.c: the paths a play hands the library, made absolute
 * before the session starts: the game and save folders, the capture, the
 * cache folder, and the text font with the resource folder it lies in. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "host_files.h"
#include "host_font.h"
#include "host_options.h"
#include "host_play.h"

/* Appends `text` to `out` as a JSON string body; -1 when it does not fit. */
static int json_append_escaped(char* out, size_t size, const char* text) {
  size_t n = strlen(out);
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    char piece[8];
    if (*p == '"' || *p == '\\')
      snprintf(piece, sizeof piece, "\\%c", *p);
    else if (*p < 0x20)
      snprintf(piece, sizeof piece, "\\u%04x", *p);
    else
      snprintf(piece, sizeof piece, "%c", *p);
    const size_t k = strlen(piece);
    if (n + k + 1 > size) return -1;
    memcpy(out + n, piece, k + 1);
    n += k;
  }
  return 0;
}

/* $XDG_CACHE_HOME/kz3, else ~/.cache/kz3, created when missing. */
static int cache_folder(char* out, size_t size) {
  const char* xdg = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  int n;
  if (xdg && xdg[0] == '/')
    n = snprintf(out, size, "%s/kz3", xdg);
  else
    n = snprintf(out, size, "%s/.cache/kz3", home && home[0] ? home : "/tmp");
  if (n < 0 || (size_t)n >= size) return -1;
  for (char* p = out + 1;; ++p) {
    const char c = *p;
    if (c != '/' && c != '\0') continue;
    *p = '\0';
    const int made = mkdir(out, 0700) == 0 || errno == EEXIST;
    *p = c;
    if (!made) return -1;
    if (!c) break;
  }
  return 0;
}

void play_paths_free(PlayPaths* p) {
  free(p->game);
  free(p->save);
  free(p->capture);
  free(p->resources);
  free(p->request);
}

/* Whether `path` is a file that starts as a TrueType or OpenType font (or a
 * collection of them) does. */
static int is_font_file(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  FILE* f = fopen(path, "rb");
  unsigned char tag[4] = {0};
  const size_t n = f ? fread(tag, 1, sizeof tag, f) : 0;
  if (f) fclose(f);
  return n == 4 && (memcmp(tag, "\x00\x01\x00\x00", 4) == 0 || memcmp(tag, "OTTO", 4) == 0 ||
                    memcmp(tag, "true", 4) == 0 || memcmp(tag, "ttcf", 4) == 0);
}

/* The text font: the one --font names, whose folder (or the one above it
 * when that is named "fonts") is the resource folder the library is given;
 * without --font, DotGothic16 in a resource folder beneath the cache. */
static int play_font(const PlayOptions* o, PlayPaths* p) {
  if (!o->font) {
    char* font = host_font_find();
    if (!font) {
      fprintf(stderr,
              "kz3-host: no font for the game's text: fontconfig finds no " HOST_TEXT_FONT_FAMILY
              "; install the Debian package " HOST_TEXT_FONT_PACKAGE
              " or name a TrueType font with --font PATH\n");
      return EXIT_USAGE;
    }
    p->resources = host_absolute_path(p->cache, "host-resources");
    const int made = p->resources && host_font_resource_folder(p->resources, font) == 0;
    if (!made)
      fprintf(stderr, "kz3-host: cannot link %s into %s/fonts: %s\n", font,
              p->resources ? p->resources : p->cache, strerror(errno));
    free(font);
    return made ? EXIT_OK : EXIT_FAILED;
  }
  char* font = realpath(o->font, NULL);
  if (!font) {
    fprintf(stderr, "kz3-host: --font %s: %s\n", o->font, strerror(errno));
    return EXIT_USAGE;
  }
  if (!is_font_file(font)) {
    fprintf(stderr, "kz3-host: --font %s: not a TrueType or OpenType font file\n", o->font);
    free(font);
    return EXIT_USAGE;
  }
  p->resources = strdup(font);
  p->request = (char*)malloc(PATH_MAX + 64);
  if (p->request) snprintf(p->request, PATH_MAX + 64, "{\"font_path\":\"");
  const int fits = p->request && json_append_escaped(p->request, PATH_MAX + 61, font) == 0;
  free(font);
  if (!p->resources || !fits) {
    fprintf(stderr, "kz3-host: %s: path too long\n", o->font);
    return EXIT_USAGE;
  }
  strcat(p->request, "\"}");
  char* slash = strrchr(p->resources, '/');
  if (slash) *slash = '\0';
  slash = strrchr(p->resources, '/');
  if (slash && slash != p->resources && strcmp(slash, "/fonts") == 0) *slash = '\0';
  return EXIT_OK;
}

int play_paths_make(const PlayOptions* o, PlayPaths* p) {
  memset(p, 0, sizeof *p);
  p->game = absolute_folder(o->game);
  if (!p->game) return EXIT_FAILED;
  if (o->save) {
    p->save = host_absolute_path(NULL, o->save);
  } else {
    char save[PATH_MAX];
    if (host_default_save_folder(p->game, save, sizeof save) != 0) {
      fprintf(stderr, "kz3-host: no save folder: neither XDG_DATA_HOME nor HOME is set (or the "
                      "path is too long); name one with --save DIR\n");
      return EXIT_USAGE;
    }
    p->save = strdup(save);
  }
  if (!p->save) {
    fprintf(stderr, "kz3-host: cannot make the save folder path absolute: %s\n", strerror(errno));
    return EXIT_FAILED;
  }
  if (o->capture && !(p->capture = host_absolute_path(NULL, o->capture))) {
    fprintf(stderr, "kz3-host: %s: %s\n", o->capture, strerror(errno));
    return EXIT_FAILED;
  }
  if (cache_folder(p->cache, sizeof p->cache) != 0) {
    fprintf(stderr, "kz3-host: cannot make the cache folder %s\n", p->cache);
    return EXIT_FAILED;
  }
  return play_font(o, p);
}
