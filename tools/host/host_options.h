/* host_options.h: kz3-host's exit statuses, its usage text and usage errors,
 * the profile names it takes, and play's options as its arguments give
 * them. */
#ifndef KZ3_HOST_OPTIONS_H
#define KZ3_HOST_OPTIONS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The exit statuses; the README lists them. */
enum {
  EXIT_OK = 0,       /* the game ended, the window was closed, or a command did its work */
  EXIT_FAILED = 1,   /* the session failed or could not start, or a directive failed */
  EXIT_USAGE = 2,    /* a usage error: an argument, profile, file or font kz3-host cannot take */
  EXIT_SIGINT = 130, /* stopped by Ctrl-C (SIGINT), after a clean stop */
  EXIT_SIGTERM = 143 /* stopped by SIGTERM, after a clean stop */
};

typedef struct PlayOptions {
  const char* game;
  const char* save;
  const char* profile;
  const char* capture;
  const char* input;
  const char* font;
  uint64_t frames;
  int32_t view_width, view_height;
} PlayOptions;

/* The profile names, comma-separated, in lines of at most `width` columns
 * that start with `lead`. */
void print_profiles(FILE* f, const char* lead, size_t width);
void usage(FILE* f);
/* A usage error naming what could not be taken; answers EXIT_USAGE. */
int usage_error(const char* format, const char* what);
/* EXIT_OK for a profile kz3-host knows (or none); otherwise says so, with
 * the valid names. */
int check_profile(const char* profile);
/* Reads play's arguments; EXIT_OK, or EXIT_USAGE after a message naming
 * the argument that could not be taken. */
int parse_play(int argc, char** argv, int i, PlayOptions* o);

#endif  /* KZ3_HOST_OPTIONS_H */
