/* host_play.h: kz3-host's play: the session loop, the paths a play hands
 * the library, and the directives of the input file that need the
 * session. */
#ifndef KZ3_HOST_PLAY_H
#define KZ3_HOST_PLAY_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "host_options.h"
#include "host_window.h"
#include "kz3/plugin.h"

/* Notes the signal that stops a play (SIGINT or SIGTERM). */
void on_signal(int sig);
int command_play(const PluginTable* t, const PlayOptions* o);

/* --- the paths ------------------------------------------------------------ */

/* Every path a play hands the library or writes to, absolute before the
 * session starts: the library changes the process's working folder to the
 * game folder while the session runs. */
typedef struct PlayPaths {
  char* game;      /* the game folder, resolved */
  char* save;      /* the save folder (made by the library when missing) */
  char* capture;   /* --capture, or null */
  char* resources; /* the library's resource folder, or null */
  char* request;   /* the create record's JSON request, or null */
  char cache[PATH_MAX];
} PlayPaths;

void play_paths_free(PlayPaths* p);
/* Fills `p`; EXIT_OK, or the exit status after a message. */
int play_paths_make(const PlayOptions* o, PlayPaths* p);

/* --- the input file's directives ------------------------------------------- */

/* Saves the session's capture, or the window's last frame, as a PNG. */
int save_capture(const PluginTable* t, HostPluginSession* s, MemoryWindow* window,
                 const char* path);

typedef struct DirectiveHost {
  const PluginTable* t;
  HostPluginSession* s;
  MemoryWindow* window;
} DirectiveHost;

int directive_line_is(void* user, const char* text, char* seen, size_t seen_size);
/* The engine's progress for pacing input: the frame periods it has polled
 * in, from the plug-in status. */
uint64_t directive_progress(void* user);
int directive_capture(void* user, const char* path);
int directive_pixel_at(void* user, uint32_t x, uint32_t y, uint32_t* rgb);
int directive_layout(void* user, const char* path);

#endif  /* KZ3_HOST_PLAY_H */
