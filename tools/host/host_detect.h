/* host_detect.h: what the library's detection says of a game folder, read
 * from its detection JSON, and the words kz3-host says it in: the profile
 * and the file that decided it, for `detect`, for `play` before the
 * session starts, and when a session fails before any input reached it. */
#ifndef KZ3_HOST_DETECT_H
#define KZ3_HOST_DETECT_H

#include <limits.h>
#include <stdio.h>

#include "kz3/plugin.h"

typedef struct HostDetection {
  char profile[64];     /* empty when no profile was decided */
  char config[PATH_MAX]; /* the file that decided, relative to the game folder; or empty */
} HostDetection;

/* Reads a detection JSON; members that are missing or cannot be read stay
 * empty. */
void host_detection_read(const char* json, HostDetection* d);
/* Detects the game in the absolute folder `game`; 0, or -1 (everything
 * empty) when the library answered no document. */
int host_detect(const PluginTable* t, const char* game, HostDetection* d);

/* What the detection says, as a clause without a line end: "detected as P
 * from FILE", that the configuration file names no game, or that no game
 * was detected. */
void host_detection_print(FILE* f, const HostDetection* d);
/* What detection looked for in a folder where it found nothing, as a
 * clause without a line end. */
void host_detection_print_looked_for(FILE* f);

/* The line `play` prints before the session starts: the profile played and
 * where it came from, `given` being the profile named with --profile (or
 * null). Nothing when neither names a profile. */
void host_detection_print_profile(FILE* f, const HostDetection* d, const char* given);

/* The line said before the error of a session that failed before any input
 * reached it, on a profile given with --profile other than the one
 * detected, or on one guessed from the folder's files (no configuration
 * file decided it): what the folder was detected as, and that --profile
 * plays it as another game. */
void host_detection_print_hint(FILE* f, const HostDetection* d, const char* given);

#endif /* KZ3_HOST_DETECT_H */
