/* host_output.h: what kz3-host prints of a session on standard output: the
 * runtime-log lines and host events the library delivers, and kz3-host's
 * own lines among them, each once and in order. By default it leaves out
 * what repeats or only the runtime log needs: the plug-in's copies of a
 * failure (its level-3 lines and "fatal_error" event; kz3-host says the
 * failure itself), the runtime's copy of a message the plug-in passes on,
 * the runtimes' trace records (JSON lines, such as brenn95's file
 * observations and snapshots) and the lines a desktop always gets (the
 * missing executable's cursors and window icon). Verbose, it prints
 * everything, a trace record whole however the plug-in cut it. */
#ifndef KZ3_HOST_OUTPUT_H
#define KZ3_HOST_OUTPUT_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* A runtime-log line longer than this reaches the host in pieces of this
 * many bytes. */
#define HOST_LOG_PIECE_BYTES 8192u

typedef struct HostOutputItem HostOutputItem;

typedef struct HostOutput {
  pthread_mutex_t lock;
  int verbose;
  /* Lines and events come in during a poll and wait for the next one, so
   * that the plug-in's copy of a message that comes a poll later can still
   * take the place of the runtime's. */
  HostOutputItem* items;
  size_t count, capacity;
  uint64_t generation;
  /* A trace record cut into pieces: the pieces so far, and where its JSON
   * stands. */
  char* record;
  size_t record_length;
  int record_open, record_depth, record_in_string, record_escape;
  /* The first failure the plug-in reported (its level-3 line). */
  char* failure;
} HostOutput;

void output_init(HostOutput* o, int verbose);
void output_free(HostOutput* o);
/* From the library's log and event callbacks (any thread). */
void output_log(HostOutput* o, int32_t level, const char* tag, const char* message);
void output_event(HostOutput* o, const char* kind, const char* json);
/* A line of kz3-host's own (without its line end), kept in order with the
 * session's. */
void output_line(HostOutput* o, const char* text);
/* After each poll: prints what came before the poll, or everything when
 * `all` is set (the session has ended). */
void output_flush(HostOutput* o, int all);
/* The text of the first failure the plug-in reported, or null. */
const char* output_failure(HostOutput* o);

#endif /* KZ3_HOST_OUTPUT_H */
