/* host_detect.c: the library's detection of a game folder as kz3-host reads
 * and says it: the profile and the file that decided it (the configuration
 * file, or the first identity file of an edition without one), or why no
 * profile was decided. */
#include "host_detect.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "host_files.h"

/* The configuration files detection looks for in a game folder, in its
 * order; after them, any other .ini that names a start script. */
static const char* const kConfigFiles =
    "KZ3ENG.INI, KZ3WIN_CHS.INI, KZ3CHS.INI, KZ3WIN.INI, KZ3.INI, pallowyn.ini, kzwin.ini, "
    "VADIZI.INI";

/* The text of a JSON string member `"key":"..."` into `out`; 0 or -1 (not
 * there, escapes beyond \" and \\, or too long), `out` empty then. */
static int json_string_member(const char* json, const char* key, char* out, size_t size) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
  out[0] = '\0';
  const char* p = strstr(json, pattern);
  if (!p) return -1;
  p += strlen(pattern);
  size_t n = 0;
  for (; *p && *p != '"'; ++p) {
    if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
    else if (*p == '\\') break;
    if (n + 1 >= size) break;
    out[n++] = *p;
  }
  if (*p != '"') {
    out[0] = '\0';
    return -1;
  }
  out[n] = '\0';
  return 0;
}

void host_detection_read(const char* json, HostDetection* d) {
  (void)json_string_member(json, "profile", d->profile, sizeof d->profile);
  (void)json_string_member(json, "config", d->config, sizeof d->config);
}

int host_detect(const PluginTable* t, const char* game, HostDetection* d) {
  static char json[65536];
  d->profile[0] = d->config[0] = '\0';
  /* A document cut short still holds its first members. */
  if (t->detect(game, NULL, json, sizeof json) < 0) return -1;
  host_detection_read(json, d);
  return 0;
}

void host_detection_print(FILE* f, const HostDetection* d) {
  if (d->profile[0]) {
    fputs("detected as ", f);
    host_print_safe(f, d->profile);
    if (d->config[0]) {
      fputs(" from ", f);
      host_print_safe(f, d->config);
    }
  } else if (d->config[0]) {
    fputs("the configuration file ", f);
    host_print_safe(f, d->config);
    fputs(" names no game this library knows", f);
  } else {
    fputs("no game was detected", f);
  }
}

void host_detection_print_looked_for(FILE* f) {
  fprintf(f, "the game folder holds none of the configuration files %s, nor another .ini "
             "naming a start script", kConfigFiles);
}

void host_detection_print_profile(FILE* f, const HostDetection* d, const char* given) {
  if (given) {
    fputs("profile ", f);
    host_print_safe(f, given);
    fputs(" (given with --profile; ", f);
    host_detection_print(f, d);
    fputs(")\n", f);
  } else if (d->profile[0]) {
    fputs("profile ", f);
    host_print_safe(f, d->profile);
    if (d->config[0]) {
      fputs(" (detected from ", f);
      host_print_safe(f, d->config);
      fputc(')', f);
    }
    fputc('\n', f);
  }
}

/* Whether the profile was guessed from the folder's files: decided by no
 * configuration file, whose title or keys name the game. */
static int detection_guessed(const HostDetection* d) {
  const size_t n = strlen(d->config);
  return d->profile[0] && !(n >= 4 && strcasecmp(d->config + n - 4, ".ini") == 0);
}

void host_detection_print_hint(FILE* f, const HostDetection* d, const char* given) {
  if (given ? strcmp(given, d->profile) == 0 : !detection_guessed(d)) return;
  fputs("kz3-host: ", f);
  if (given) {
    fputs("played as ", f);
    host_print_safe(f, given);
    fputs(" (given with --profile), but ", f);
  }
  host_detection_print(f, d);
  fputs("; give --profile P to play the folder as another game (kz3-host --help lists the "
        "profiles)\n", f);
}
