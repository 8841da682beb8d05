/* host_options.c: kz3-host's usage text and usage errors, the profile names
 * --profile takes, and the reading of play's arguments. */
#include "host_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_files.h"

/* The profile names the library knows, as --profile takes them (exactly,
 * lower case). */
static const char* const kProfiles[] = {
    "brenn",          "brenn95",         "classic-dos",     "classic-dos-kr",
    "classic-dos-tc", "classic-fmtowns", "classic-pc98",    "classic-x68000",
    "ivra",           "morivanta",       "morivanta2-sp",   "nelvista",
    "pallowen",       "selvarinth",      "selvarinth-2021", "selvarinth-rkt",
    "selvarinth2",    "sirenhal",        "sudrevik-sp",     "tavernoki",
    "tavernoki2",     "tesparole",       "vadizi",          "vexa",
    "vexa-eng",       "vorimel"};
/* Counted from the table itself, so a name added there reaches both the printed list and the check
   of --profile. */
#define PROFILE_COUNT (sizeof kProfiles / sizeof kProfiles[0])

/* Fills each line greedily and counts columns as it writes. With a lead of two spaces and a width
   of 78, the names up to "classic-dos-tc," end at column 62; "classic-fmtowns," needs a space and
   16 characters more, which makes 79, so it starts the next line. */
void print_profiles(FILE* f, const char* lead, size_t width) {
  const size_t indent = strlen(lead);
  size_t column = indent;
  fputs(lead, f);
  for (size_t i = 0; i < PROFILE_COUNT; ++i) {
    const int last = i + 1 == PROFILE_COUNT;
    /* The comma counts as part of the name, so it cannot spill past the width; the last name has
       none. */
    const size_t n = strlen(kProfiles[i]) + (last ? 0 : 1);
    /* A column beyond the indent means the line already holds a name. Without that test a name too
       wide for any line would leave an empty line before it; as it is, such a name stands alone
       and overruns the width. */
    if (column > indent && column + 1 + n > width) {
      fprintf(f, "\n%s", lead);
      column = indent;
    } else if (column > indent) {
      fputc(' ', f);
      ++column;
    }
    fprintf(f, "%s%s", kProfiles[i], last ? "" : ",");
    column += n;
  }
  fputc('\n', f);
}

/* Written in two calls because the profile list, wrapped at run time, goes between them. Both
   texts are printf formats, so a literal percent sign added to either must be doubled. */
void usage(FILE* f) {
  fprintf(f,
          "usage: kz3-host [--library PATH] COMMAND ...\n"
          "       kz3-host --help | --version\n"
          "commands:\n"
          "  version                      the library's interface versions\n"
          "  detect DIR                   the detection JSON of a game folder\n"
          "  saves DIR [--profile P]      describes the save slots of a save folder\n"
          "  play DIR [--save DIR] [--profile P] [--frames N] [--capture FILE.png]\n"
          "           [--input FILE] [--view WxH] [--font PATH]\n"
          "                               plays a game folder until it ends, N frames\n"
          "                               were shown, the window closes or Ctrl-C\n"
          "options of play:\n"
          "  --save DIR                   the save folder (default: $XDG_DATA_HOME/kz3/\n"
          "                               saves/NAME-HASH, ~/.local/share without\n"
          "                               XDG_DATA_HOME: NAME the game folder's name,\n"
          "                               HASH 8 hex digits of its absolute path);\n"
          "                               play prints \"save DIR\" once\n"
          "  --profile P                  the game's profile (default: detected)\n"
          "  --frames N                   stops after N frames were shown\n"
          "  --capture FILE.png           writes the last frame as a PNG\n"
          "  --input FILE                 plays the input file's events and directives\n"
          "  --view WxH                   the view's size (default 640x480)\n"
          "  --font PATH                  the TrueType or OpenType font of the game's text\n"
          "                               (default: DotGothic16, found with fontconfig)\n"
          "  --library PATH               the library to load (default: the one built\n"
          "                               beside kz3-host; or KZ3_LIBRARY)\n"
          "profiles:\n");
  print_profiles(f, "  ", 78);
  /* The one conversion in this text, %u, takes SCRIPT_INPUT_PACE, so the help follows the pace the
     program is built with. */
  fprintf(f,
          "input file, one event or directive a line ('#' starts a comment):\n"
          "  key CODE [down|up]           a key, USB HID usage 4..231 (both: a press)\n"
          "  text TEXT                    typed text, UTF-8\n"
          "  pointer X Y [down|up|move] [BUTTON]\n"
          "                               the mouse at view pixel (X, Y), button 1..3\n"
          "  wait MS                      waits MS milliseconds\n"
          "  waitline TEXT                the next steps wait until the game's recent\n"
          "                               line is TEXT (10 s at most)\n"
          "  capture FILE                 writes the current frame as a PNG\n"
          "  layout FILE                  writes the text layout JSON\n"
          "  expect-exit N                exits 0 only when the game's exit status is N\n"
          "  relative FILEs are taken from the input file's folder; each event waits\n"
          "  until the engine has polled in %u frame periods since the one before\n"
          "environment:\n"
          "  SDL_AUDIODRIVER=NAME         the audio driver (pipewire, pulseaudio, alsa,\n"
          "                               disk, ...); unset: SDL's choice, then its other\n"
          "                               drivers and dummy when no device opens.\n"
          "                               SDL_AUDIODRIVER=dummy runs silent\n"
          "  XDG_CACHE_HOME=DIR           the library's caches go to DIR/kz3 (default\n"
          "                               ~/.cache/kz3)\n"
          "  XDG_DATA_HOME=DIR            the default save folders go to DIR/kz3/saves\n"
          "exit status:\n"
          "  0    the game ended and the input file's directives were met, the window\n"
          "       was closed (the user's own quit), or the command did its work\n"
          "  1    the session failed or could not be created or started, a directive\n"
          "       failed, or a folder or the library could not be read\n"
          "  2    a usage error: no command or an unknown one, an unknown option or\n"
          "       profile, a missing or bad value, an input file that cannot be read,\n"
          "       a --font that is not a font, no DotGothic16 without --font, no save\n"
          "       folder to use\n"
          "  130  stopped by Ctrl-C (SIGINT), after the session stopped cleanly\n"
          "  143  stopped by SIGTERM, after the session stopped cleanly\n",
          SCRIPT_INPUT_PACE);
}

/* `format` must hold exactly one %s, which `what` fills. The status comes back as the result so
   that a caller can print and return in one statement. */
int usage_error(const char* format, const char* what) {
  fprintf(stderr, "kz3-host: ");
  fprintf(stderr, format, what);
  fprintf(stderr, "\n(kz3-host --help shows the commands and options)\n");
  return EXIT_USAGE;
}

static int known_profile(const char* name) {
  for (size_t i = 0; i < PROFILE_COUNT; ++i)
    if (strcmp(kProfiles[i], name) == 0) return 1;
  return 0;
}

/* Null passes because a play without --profile leaves the choice to detection. An empty name is
   not null and is refused like any unknown one. parse_play stores the name without looking it up,
   so this check is a step of its own. */
int check_profile(const char* profile) {
  if (!profile || known_profile(profile)) return EXIT_OK;
  fprintf(stderr, "kz3-host: unknown profile \"");
  /* The message is put together in parts so that the name as typed goes through host_print_safe. */
  host_print_safe(stderr, profile);
  fprintf(stderr, "\"; the profiles are (exactly, in lower case):\n");
  print_profiles(stderr, "  ", 78);
  return EXIT_USAGE;
}

/* Writes `w` and `h` only once both numbers have passed, so a refused text leaves the caller's
   values as they were. */
static int parse_size(const char* text, int32_t* w, int32_t* h) {
  int a = 0, b = 0;
  char tail = 0;
  /* The %c is there to catch trailing text: "640x480" converts two items and passes, "640x480p"
     converts three and "640" only one, and both are refused. */
  if (sscanf(text, "%dx%d%c", &a, &b, &tail) != 2 || a < 1 || b < 1 || a > 8192 || b > 8192)
    return -1;
  *w = a;
  *h = b;
  return 0;
}

/* `i` is the index of the first argument after the command. The folder and the options may come in
   any order, and an option given twice keeps its last value. The strings in `o` point into argv
   and are not copied, so argv must outlive them; after an error `o` may be partly filled. */
int parse_play(int argc, char** argv, int i, PlayOptions* o) {
  /* Zero stands for "not given": a null string, or a frame count of 0, which command_play takes as
     no limit. */
  memset(o, 0, sizeof *o);
  o->view_width = 640;
  o->view_height = 480;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    /* A lone "-" counts as a folder, not an option. A folder whose name starts with a dash has to
       be written with a path before it, such as ./-name. */
    if (a[0] != '-' || !a[1]) {
      if (o->game) return usage_error("play takes one game folder; \"%s\" is a second", a);
      o->game = a;
      continue;
    }
    /* Every name here needs its own branch below: the last else takes whatever is left as --view. */
    static const char* const kWithValue[] = {"--save",   "--profile", "--capture", "--input",
                                             "--font",   "--frames",  "--view"};
    int known = 0;
    for (size_t k = 0; k < sizeof kWithValue / sizeof kWithValue[0]; ++k)
      known = known || strcmp(a, kWithValue[k]) == 0;
    /* Tested before the missing value, so an unknown option at the end of the line is reported as
       unknown. */
    if (!known) return usage_error("play: unknown option \"%s\"", a);
    if (!v) return usage_error("play: %s needs a value", a);
    /* Steps over the value, which is taken as it stands even when it starts with a dash; the
       loop's own step then reaches the next argument. */
    ++i;
    if (strcmp(a, "--save") == 0) {
      o->save = v;
    } else if (strcmp(a, "--profile") == 0) {
      o->profile = v;
    } else if (strcmp(a, "--capture") == 0) {
      o->capture = v;
    } else if (strcmp(a, "--input") == 0) {
      o->input = v;
    } else if (strcmp(a, "--font") == 0) {
      o->font = v;
    } else if (strcmp(a, "--frames") == 0) {
      /* Digits only: strtoull would take "-1" as the largest count, and a
       * count past its range as that too. */
      char* end = NULL;
      /* strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
         refuse a good count. */
      errno = 0;
      const unsigned long long n =
          v[0] && strspn(v, "0123456789") == strlen(v) ? strtoull(v, &end, 10) : 0;
      /* `end` is still null when the digit test kept strtoull from running, as for "" or "12a". A
         count of 0 is refused because it would mean no limit. */
      if (!end || *end || errno == ERANGE || n == 0)
        return usage_error("play: --frames takes a count of frames from 1 up, not \"%s\"", v);
      o->frames = n;
    } else {
      if (parse_size(v, &o->view_width, &o->view_height) != 0)
        return usage_error("play: --view takes WIDTHxHEIGHT, each 1..8192, not \"%s\"", v);
    }
  }
  /* Known only after the loop, since the folder may follow the options. The message names no
     argument, so it is itself passed as the text for %s. */
  if (!o->game) return usage_error("%s", "play needs a game folder");
  return EXIT_OK;
}
