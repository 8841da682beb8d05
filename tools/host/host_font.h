/* host_font.h: the text font of a session played without --font. The
 * games' text font is DotGothic16; the library takes it from its resource
 * folder as RES/fonts/DotGothic16-Regular.ttf. kz3-host finds the font
 * with fontconfig (Debian's fonts-dotgothic16 installs it) and lays out
 * such a folder of its own beneath its cache folder, the font linked in. */
#ifndef KZ3_HOST_FONT_H
#define KZ3_HOST_FONT_H

#define HOST_TEXT_FONT_FAMILY "DotGothic16"
#define HOST_TEXT_FONT_FILE "DotGothic16-Regular.ttf"
#define HOST_TEXT_FONT_PACKAGE "fonts-dotgothic16"

/* The file of the DotGothic16 family that fontconfig knows (the one named
 * DotGothic16-Regular.ttf first), as a new string; null when none can be
 * read. */
char* host_font_find(void);

/* Makes `folder`/fonts/DotGothic16-Regular.ttf a link to `font` (an
 * absolute path), creating the folders; a link that is already there is
 * kept when it leads to `font` and replaced at once otherwise. 0, or -1
 * with errno set. */
int host_font_resource_folder(const char* folder, const char* font);

#endif /* KZ3_HOST_FONT_H */
