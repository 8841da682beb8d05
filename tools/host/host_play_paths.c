/* host_play_paths.c: the paths a play hands the library, made absolute
 * and checked before the session starts: the game folder, the save folder
 * and the capture's folder (each one kz3-host can write), the cache
 * folder, and the text fonts with the resource folder they lie in. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
  for (size_t i = 0; i < p->font_count; ++i) free(p->fonts[i]);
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

/* Adds the file a link of the resource folder leads to, once. */
static void add_font_file(PlayPaths* p, const char* path) {
  char* real = realpath(path, NULL);
  for (size_t i = 0; real && i < p->font_count; ++i)
    if (strcmp(p->fonts[i], real) == 0) {
      free(real);
      return;
    }
  if (real && p->font_count < HOST_FONT_FILES_MAX)
    p->fonts[p->font_count++] = real;
  else
    free(real);
}

/* The text font: the one --font names, whose folder (or the one above it
 * when that is named "fonts") is the resource folder the library is given;
 * without --font, the fonts found with fontconfig in a resource folder
 * beneath the cache. */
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
    char failed[PATH_MAX];
    p->resources = host_absolute_path(p->cache, "host-resources");
    const int made = p->resources && host_font_resource_folder(p->resources, font, failed) == 0;
    if (!made)
      fprintf(stderr, "kz3-host: cannot lay out the fonts' folder: %s: %s\n",
              p->resources ? failed : p->cache, strerror(errno));
    for (size_t i = 0; made && i < kHostFontNameCount; ++i) {
      snprintf(failed, sizeof failed, "%s/fonts/%s", p->resources, kHostFontNames[i].file);
      add_font_file(p, failed);
    }
    free(font);
    return made ? EXIT_OK : EXIT_FAILED;
  }
  char* font = realpath(o->font, NULL);
  if (!font) {
    fprintf(stderr, "kz3-host: --font %s: %s\n", o->font, strerror(errno));
    return EXIT_USAGE;
  }
  char why[256];
  if (!is_font_file(font) || host_font_check(font, why, sizeof why) != 0) {
    fprintf(stderr, "kz3-host: --font %s: %s\n", o->font,
            is_font_file(font) ? "it starts as a TrueType or OpenType font does, but FreeType "
                                 "cannot read it"
                               : "not a TrueType or OpenType font file");
    free(font);
    return EXIT_USAGE;
  }
  p->fonts[p->font_count++] = strdup(font);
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

/* Whether a folder the play writes into can be written: `path` itself when
 * it is there, else the nearest folder above it, where it would be made.
 * 0, or -1 with the reason in `why`. */
static int writable_folder(const char* path, char* why, size_t why_size) {
  char at[PATH_MAX];
  if ((size_t)snprintf(at, sizeof at, "%s", path) >= sizeof at) {
    snprintf(why, why_size, "%s", strerror(ENAMETOOLONG));
    return -1;
  }
  struct stat st;
  while (stat(at, &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      snprintf(why, why_size, "%s", strerror(errno));
      return -1;
    }
    char* slash = strrchr(at, '/');
    if (!slash) break;
    slash[slash == at ? 1 : 0] = '\0';
  }
  const int itself = strcmp(at, path) == 0;
  if (!S_ISDIR(st.st_mode)) {
    snprintf(why, why_size, itself ? "it is not a folder" : "%s is not a folder", at);
    return -1;
  }
  if (faccessat(AT_FDCWD, at, W_OK | X_OK, AT_EACCESS) != 0) {
    const int saved = errno;
    if (itself)
      snprintf(why, why_size, "it cannot be written (%s)", strerror(saved));
    else
      snprintf(why, why_size, "it cannot be made in %s (%s)", at, strerror(saved));
    return -1;
  }
  return 0;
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
  char why[PATH_MAX + 64];
  /* A game played into a folder it cannot write would lose its saves. */
  if (writable_folder(p->save, why, sizeof why) != 0) {
    fprintf(stderr, "kz3-host: the save folder %s cannot be used: %s\n", p->save, why);
    return EXIT_USAGE;
  }
  if (o->capture) {
    if (!(p->capture = host_absolute_path(NULL, o->capture))) {
      fprintf(stderr, "kz3-host: --capture %s: %s\n", o->capture, strerror(errno));
      return EXIT_USAGE;
    }
    /* The capture is written after the game was played: a folder it
     * cannot be written into is said before. */
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", p->capture);
    char* slash = strrchr(folder, '/');
    slash[slash == folder ? 1 : 0] = '\0';
    struct stat st;
    why[0] = '\0';
    if (stat(p->capture, &st) == 0 && S_ISDIR(st.st_mode))
      snprintf(why, sizeof why, "it is a folder");
    else if (stat(folder, &st) != 0)
      snprintf(why, sizeof why, "its folder %s %s", folder,
               errno == ENOENT ? "does not exist" : strerror(errno));
    else if (!S_ISDIR(st.st_mode))
      snprintf(why, sizeof why, "%s is not a folder", folder);
    else if (faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0)
      snprintf(why, sizeof why, "its folder %s cannot be written (%s)", folder, strerror(errno));
    if (why[0]) {
      fprintf(stderr, "kz3-host: --capture %s: %s\n", o->capture, why);
      return EXIT_USAGE;
    }
  }
  if (cache_folder(p->cache, sizeof p->cache) != 0) {
    fprintf(stderr, "kz3-host: cannot make the cache folder %s\n", p->cache);
    return EXIT_FAILED;
  }
  return play_font(o, p);
}
