/* host_font.c: the fonts found with fontconfig, the resource folder of
 * links that hands them to the library, the check of a font file, and the
 * characters the fonts have. */
#include "host_font.h"

#include <errno.h>
#include <fontconfig/fontconfig.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The names the library's font choices look for in RES/fonts. */
const HostFontName kHostFontNames[] = {
    {"DotGothic16-Regular.ttf", NULL, "DotGothic16, the games' own font"},
    {"Kosugi-Regular.ttf", NULL, "DotGothic16 (Kosugi is not packaged)"},
    {"NotoSansJP-Thin.ttf", NULL, "DotGothic16 (the English edition's font is not packaged)"},
    {"wine_tahoma.ttf", NULL, "DotGothic16 (the menus' font is not packaged)"},
    {"NotoSansCJKsc-Regular.otf", "zh-cn", "a font covering Simplified Chinese"},
    {"NotoSansCJKtc-Regular.otf", "zh-tw", "a font covering Traditional Chinese"},
    {"NotoSansCJKkr-Regular.otf", "ko", "a font covering Korean"},
};
/* Taken from the table itself, so a row added above also gets its link from the loop in
   host_font_resource_folder. */
const size_t kHostFontNameCount = sizeof kHostFontNames / sizeof kHostFontNames[0];

/* The first readable absolute file of `set` that `take` accepts. */
static char* first_file(FcFontSet* set, int (*take)(FcPattern* font, const char* path)) {
  /* A null set (a failed listing) skips the loop and gives null. The order of the set decides
     between several matches, which is why a caller that needs a steady choice sorts first. */
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = NULL;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    const char* path = (const char*)file;
    /* The path becomes the target of a symbolic link, and a relative target would be resolved from
       the link's own folder, so only absolute ones pass. The copy is needed because `file` belongs
       to the pattern and goes away with the set; the caller frees the copy. */
    if (path[0] == '/' && take(set->fonts[i], path) && access(path, R_OK) == 0)
      return strdup(path);
  }
  return NULL;
}

/* The fonts fontconfig lists for a pattern of one string property, with
 * their files and face numbers. */
static FcFontSet* list_fonts(const char* property, const char* value) {
  FcPattern* pattern =
      FcPatternBuild(NULL, property, FcTypeString, (const FcChar8*)value, (char*)NULL);
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, (char*)NULL);
  /* The null configuration means fontconfig's current one, loaded on demand, so this works again
     after an earlier FcFini. The set stands apart from pattern and objects, which can go at once;
     the caller destroys it. */
  FcFontSet* set = pattern && objects ? FcFontList(NULL, pattern, objects) : NULL;
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return set;
}

static int named_dotgothic(FcPattern* font, const char* path) {
  (void)font;
  const char* slash = strrchr(path, '/');
  return strcmp(slash ? slash + 1 : path, HOST_TEXT_FONT_FILE) == 0;
}

static int any_file(FcPattern* font, const char* path) {
  (void)font;
  (void)path;
  return 1;
}

/* The library opens face 0 of a file. */
static int first_face(FcPattern* font, const char* path) {
  (void)path;
  /* A collection can hold several faces under one path: an entry with index 1 is refused even when
     its language fits, since the library would draw with face 0 instead. */
  int index = 0;
  return FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index == 0;
}

/* qsort hands over pointers to the array's elements, which are themselves FcPattern pointers,
   hence the double indirection. A pattern without a file compares as "" and sorts first;
   first_file then skips it. */
static int compare_fonts(const void* a, const void* b) {
  FcChar8* fa = NULL;
  FcChar8* fb = NULL;
  FcPatternGetString(*(FcPattern* const*)a, FC_FILE, 0, &fa);
  FcPatternGetString(*(FcPattern* const*)b, FC_FILE, 0, &fb);
  return strcmp(fa ? (const char*)fa : "", fb ? (const char*)fb : "");
}

/* Two passes over one list: a file with the expected name wins wherever it stands, and only then
   does any other file of the family count. The set must be destroyed before FcFini; the result is
   a separate copy and outlives both. */
char* host_font_find(void) {
  FcFontSet* set = list_fonts(FC_FAMILY, HOST_TEXT_FONT_FAMILY);
  char* found = first_file(set, named_dotgothic);
  if (!found) found = first_file(set, any_file);
  if (set) FcFontSetDestroy(set);
  FcFini();
  return found;
}

char* host_font_find_language(const char* language) {
  FcFontSet* set = list_fonts(FC_LANG, language);
  /* fontconfig lists in no fixed order: the same machine always gives the
   * same font. */
  if (set && set->nfont > 1) qsort(set->fonts, (size_t)set->nfont, sizeof *set->fonts, compare_fonts);
  char* found = first_file(set, first_face);
  if (set) FcFontSetDestroy(set);
  FcFini();
  return found;
}

/* Makes only the last component, so the parent must exist. A name already there counts as success,
   which lets later starts reuse the folder. */
static int make_folder(const char* path) {
  return mkdir(path, 0700) == 0 || errno == EEXIST ? 0 : -1;
}

/* Makes `link` lead to `target`, or removes it when `target` is null. */
static int place_link(const char* link, const char* target) {
  char now[PATH_MAX];
  /* readlink adds no terminator, so one byte is kept back for it. A negative `n` means there is no
     link to read under that name. */
  const ssize_t n = readlink(link, now, sizeof now - 1);
  if (n >= 0) now[n] = '\0';
  /* ENOENT after a successful readlink means that something else removed the link in between,
     which is the wanted result. */
  if (!target) return n < 0 || unlink(link) == 0 || errno == ENOENT ? 0 : -1;
  if (n >= 0 && strcmp(now, target) == 0) return 0;
  char temporary[PATH_MAX];
  /* The process number keeps two hosts from sharing a temporary name: process 1234 uses
     LINK.1234.tmp. It lies beside the link because rename works only within one file system. */
  if ((size_t)snprintf(temporary, sizeof temporary, "%s.%ld.tmp", link, (long)getpid()) >=
      sizeof temporary) {
    errno = ENAMETOOLONG;
    return -1;
  }
  /* A new link takes the name in one step, so that another kz3-host
   * starting at the same time never sees the name missing. */
  (void)unlink(temporary);
  if (symlink(target, temporary) != 0) return -1;
  if (rename(temporary, link) != 0) {
    /* The unlink may overwrite errno, and the caller needs the reason rename gave. */
    const int saved = errno;
    (void)unlink(temporary);
    errno = saved;
    return -1;
  }
  return 0;
}

/* `failed` must hold PATH_MAX bytes. It is set to each path before that path is worked on, so on
   -1 it names the one that failed, with the reason in errno. */
int host_font_resource_folder(const char* folder, const char* dotgothic, char* failed) {
  char fonts[PATH_MAX];
  snprintf(failed, PATH_MAX, "%s", folder);
  if ((size_t)snprintf(fonts, sizeof fonts, "%s/fonts", folder) >= sizeof fonts) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (make_folder(folder) != 0) return -1;
  snprintf(failed, PATH_MAX, "%s", fonts);
  if (make_folder(fonts) != 0) return -1;
  for (size_t i = 0; i < kHostFontNameCount; ++i) {
    const HostFontName* name = &kHostFontNames[i];
    /* When no font covers the language, `found` is null and place_link removes a link left from an
       earlier start. Only `found` is owned here; `dotgothic` stays the caller's. */
    char* found = name->language ? host_font_find_language(name->language) : NULL;
    const char* target = name->language ? found : dotgothic;
    const int too_long =
        (size_t)snprintf(failed, PATH_MAX, "%s/%s", fonts, name->file) >= PATH_MAX;
    const int placed = !too_long && place_link(failed, target) == 0;
    free(found);
    if (!placed) {
      if (too_long) errno = ENAMETOOLONG;
      return -1;
    }
  }
  return 0;
}

int host_font_check(const char* path, char* why, size_t why_size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    snprintf(why, why_size, "%s", strerror(errno));
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    snprintf(why, why_size, "not a file");
    return -1;
  }
  int faces = 0;
  FcPattern* font = FcFreeTypeQuery((const FcChar8*)path, 0, NULL, &faces);
  FcCharSet* chars = NULL;
  /* `chars` points into the pattern, so it is counted before the pattern is destroyed. A file that
     opens but maps no characters is refused too. */
  const int readable = font && FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) == FcResultMatch &&
                       chars && FcCharSetCount(chars) > 0;
  if (font) FcPatternDestroy(font);
  FcFini();
  if (!readable) {
    snprintf(why, why_size, "not a TrueType or OpenType font file (FreeType cannot read it)");
    return -1;
  }
  return 0;
}

struct HostGlyphs {
  FcCharSet* chars;
};

/* Builds the union of the characters of face 0 of each file. Null entries and unreadable files are
   skipped; the result is null when no file could be merged. */
HostGlyphs* host_glyphs_open(const char* const* files, size_t count) {
  FcCharSet* all = FcCharSetCreate();
  int any = 0;
  for (size_t i = 0; all && i < count; ++i) {
    if (!files[i]) continue;
    int faces = 0;
    FcPattern* font = FcFreeTypeQuery((const FcChar8*)files[i], 0, NULL, &faces);
    FcCharSet* chars = NULL;
    /* The merge stands left of `||` so that it runs for every file; the other way round, the first
       success would short-circuit the rest. */
    if (font && FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) == FcResultMatch && chars)
      any = FcCharSetMerge(all, chars, NULL) || any;
    if (font) FcPatternDestroy(font);
  }
  HostGlyphs* g = any ? (HostGlyphs*)malloc(sizeof *g) : NULL;
  if (!g) {
    if (all) FcCharSetDestroy(all);
    return NULL;
  }
  g->chars = all;
  return g;
}

void host_glyphs_free(HostGlyphs* g) {
  if (!g) return;
  FcCharSetDestroy(g->chars);
  free(g);
}

/* Returns the first character that none of the fonts has, or 0. U+0000 counts as blank, so 0 is
   never itself a missing character. Null glyphs also give 0, so without font data nothing is
   reported. */
unsigned long host_glyphs_missing(const HostGlyphs* g, const char* text, size_t length) {
  if (!g) return 0;
  const unsigned char* p = (const unsigned char*)text;
  for (size_t i = 0; i < length;) {
    FcChar32 c = 0;
    /* The decoder is offered at most 6 bytes and never more than remain: with length 8 and i at 5
       it gets 3. Malformed or cut-off UTF-8 ends the scan with 0, leaving the rest unexamined. */
    const int n = FcUtf8ToUcs4(p + i, &c, (int)(length - i > 6 ? 6 : length - i));
    if (n <= 0) return 0;
    i += (size_t)n;
    /* Controls and spaces draw nothing; a font need not have them. */
    const int blank = c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x3000 ||
                      (c >= 0x2000 && c <= 0x200F) || c == 0xFEFF;
    if (!blank && !FcCharSetHasChar(g->chars, c)) return c;
  }
  return 0;
}
