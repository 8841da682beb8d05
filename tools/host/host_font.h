/* host_font.h: the text fonts of a play. The library and its runtimes take
 * their fonts from the resource folder by file name (RES/fonts/NAME), as an
 * Android host ships them; kz3-host lays out such a folder of its own
 * beneath its cache folder, each name a link to a font fontconfig finds:
 * DotGothic16 (Debian's fonts-dotgothic16) for the Japanese and Latin
 * names, a font covering the language for the Chinese and Korean ones
 * where one is installed. With --font the game's text uses that file.
 * Either way the fonts' characters are known, so a line whose glyphs no
 * font has is said. */
#ifndef KZ3_HOST_FONT_H
#define KZ3_HOST_FONT_H

#include <stddef.h>
#include <stdio.h>

#define HOST_TEXT_FONT_FAMILY "DotGothic16"
#define HOST_TEXT_FONT_FILE "DotGothic16-Regular.ttf"
#define HOST_TEXT_FONT_PACKAGE "fonts-dotgothic16"
#define HOST_CJK_FONT_PACKAGE "fonts-noto-cjk"

/* A file name of the resource folder's fonts/ and what stands for it: the
 * language a font must cover (a fontconfig language tag), or null for
 * DotGothic16. */
typedef struct HostFontName {
  const char* file;
  const char* language; /* null: DotGothic16 */
  const char* what;     /* for the README's table and messages */
} HostFontName;

extern const HostFontName kHostFontNames[];
extern const size_t kHostFontNameCount;
/* At most as many files as there are names. */
#define HOST_FONT_FILES_MAX 8

/* The file of the DotGothic16 family that fontconfig knows (the one named
 * DotGothic16-Regular.ttf first), as a new string; null when none can be
 * read. */
char* host_font_find(void);

/* The first face-0 font file fontconfig knows that covers `language`, as a
 * new string; null when there is none. */
char* host_font_find_language(const char* language);

/* Lays out `folder`/fonts: every name of kHostFontNames a link to
 * `dotgothic` (an absolute path) or to the font found for its language; a
 * name no font stands for is removed, a link already right is kept and one
 * that is wrong replaced in one step. 0, or -1 with errno set and the
 * failing path in `failed` (size PATH_MAX). */
int host_font_resource_folder(const char* folder, const char* dotgothic, char* failed);

/* Whether `path` is a font file FreeType reads (fontconfig's query of its
 * first face); 0, or -1 with why not in `why`. */
int host_font_check(const char* path, char* why, size_t why_size);

/* The characters of the fonts the game's text is drawn with. */
typedef struct HostGlyphs HostGlyphs;

/* The characters of the files given (null entries skipped); null when none
 * can be read. */
HostGlyphs* host_glyphs_open(const char* const* files, size_t count);
void host_glyphs_free(HostGlyphs* g);
/* The first character of the UTF-8 `text` (a character that draws: no
 * control character, no space) that none of the fonts has, or 0. */
unsigned long host_glyphs_missing(const HostGlyphs* g, const char* text, size_t length);

#endif /* KZ3_HOST_FONT_H */
