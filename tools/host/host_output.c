/* host_output.c: the queue of what a session prints, the choice of what is
 * left to the runtime log, and the joining of a trace record's pieces. */
#include "host_output.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_files.h"
#include "kz3/plugin.h"

enum ItemKind { ITEM_LOG, ITEM_EVENT, ITEM_LINE, ITEM_TRACE };

struct HostOutputItem {
  enum ItemKind kind;
  int32_t level;
  char* tag;  /* log: the tag; event: the kind */
  char* text; /* log, line, trace: the text; event: the JSON */
  uint64_t generation;
};

/* Lines every session on a desktop logs: its game folder has no Windows
 * executable with cursors and an icon to read. */
static const char* const kDesktopLines[] = {
    "): Failed to read executable",
    "): Failed to load window icon",
};

void output_init(HostOutput* o, int verbose) {
  memset(o, 0, sizeof *o);
  pthread_mutex_init(&o->lock, NULL);
  o->verbose = verbose;
}

static void item_free(HostOutputItem* item) {
  free(item->tag);
  free(item->text);
}

void output_free(HostOutput* o) {
  for (size_t i = 0; i < o->count; ++i) item_free(&o->items[i]);
  free(o->items);
  free(o->record);
  free(o->failure);
  pthread_mutex_destroy(&o->lock);
  memset(o, 0, sizeof *o);
}

static char* copy_of(const char* text, size_t length) {
  char* out = (char*)malloc(length + 1);
  if (!out) return NULL;
  memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

/* Under the lock. Out of memory, the item is lost: printing is all it was
 * for. */
static void push(HostOutput* o, enum ItemKind kind, int32_t level, const char* tag,
                 const char* text, size_t length) {
  if (o->count == o->capacity) {
    const size_t capacity = o->capacity ? o->capacity * 2 : 64;
    HostOutputItem* grown = (HostOutputItem*)realloc(o->items, capacity * sizeof *grown);
    if (!grown) return;
    o->items = grown;
    o->capacity = capacity;
  }
  HostOutputItem item = {kind, level, tag ? copy_of(tag, strlen(tag)) : NULL,
                         copy_of(text, length), o->generation};
  if (!item.text || (tag && !item.tag)) {
    item_free(&item);
    return;
  }
  o->items[o->count++] = item;
}

/* Feeds a piece of a trace record; 1 when the record is whole. A record
 * ends where its JSON object closes, or where the line ended (a piece
 * shorter than the plug-in's), whichever comes first. */
static int record_feed(HostOutput* o, const char* text, size_t length) {
  if (!o->record_open) {
    o->record_open = 1;
    o->record_depth = o->record_in_string = o->record_escape = 0;
    o->record_length = 0;
  }
  char* grown = (char*)realloc(o->record, o->record_length + length + 1);
  if (grown) {
    memcpy(grown + o->record_length, text, length);
    o->record = grown;
    o->record_length += length;
    o->record[o->record_length] = '\0';
  }
  int closed = 0;
  for (size_t i = 0; i < length && !closed; ++i) {
    const char c = text[i];
    if (o->record_in_string) {
      if (o->record_escape) o->record_escape = 0;
      else if (c == '\\') o->record_escape = 1;
      else if (c == '"') o->record_in_string = 0;
    } else if (c == '"') {
      o->record_in_string = 1;
    } else if (c == '{' || c == '[') {
      ++o->record_depth;
    } else if (c == '}' || c == ']') {
      closed = --o->record_depth <= 0;
    }
  }
  return closed || length < HOST_LOG_PIECE_BYTES;
}

/* The library's own lines carry this tag; SDL's, passed on, another. */
static int from_library(const char* tag) { return tag && strcmp(tag, "kz3") == 0; }

void output_log(HostOutput* o, int32_t level, const char* tag, const char* message) {
  const char* text = message ? message : "";
  size_t n = strlen(text);
  /* The line's own end is the one printed; anything else is escaped. */
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  pthread_mutex_lock(&o->lock);
  if (level == KZ3_HOST_LOG_INFO && (o->record_open || (n > 0 && text[0] == '{'))) {
    if (record_feed(o, message ? message : "", strlen(message ? message : ""))) {
      o->record_open = 0;
      if (o->record) push(o, ITEM_TRACE, level, tag, o->record, o->record_length);
    }
  } else {
    push(o, ITEM_LOG, level, tag, text, n);
    if (level == KZ3_HOST_LOG_ERROR && from_library(tag) && !o->failure)
      o->failure = copy_of(text, n);
  }
  pthread_mutex_unlock(&o->lock);
}

void output_event(HostOutput* o, const char* kind, const char* json) {
  pthread_mutex_lock(&o->lock);
  push(o, ITEM_EVENT, 0, kind ? kind : "", json ? json : "", json ? strlen(json) : 0);
  pthread_mutex_unlock(&o->lock);
}

void output_line(HostOutput* o, const char* text) {
  pthread_mutex_lock(&o->lock);
  push(o, ITEM_LINE, 0, NULL, text, strlen(text));
  pthread_mutex_unlock(&o->lock);
}

/* Whether `line` is one of the lines of `text` (split at line feeds, a
 * trailing carriage return dropped). */
static int line_of(const char* line, const char* text) {
  const size_t n = strlen(line);
  for (const char* p = text; p && *p;) {
    const char* end = strchr(p, '\n');
    size_t k = end ? (size_t)(end - p) : strlen(p);
    const size_t whole = k;
    if (k > 0 && p[k - 1] == '\r') --k;
    if (k == n && n > 0 && memcmp(p, line, n) == 0) return 1;
    p = end ? p + whole + 1 : NULL;
  }
  return 0;
}

static int ends_with(const char* text, const char* tail) {
  const size_t n = strlen(text), k = strlen(tail);
  return n >= k && memcmp(text + n - k, tail, k) == 0;
}

static int desktop_line(const char* text) {
  for (size_t i = 0; i < sizeof kDesktopLines / sizeof kDesktopLines[0]; ++i)
    if (ends_with(text, kDesktopLines[i])) return 1;
  return 0;
}

/* The message of a "notice" event's JSON, whose text the plug-in also logs
 * at level 2: whether it is `text`. */
static int notice_says(const HostOutputItem* event, const char* text) {
  static const char kKey[] = "{\"message\":\"";
  if (strcmp(event->tag, "notice") != 0 || strncmp(event->text, kKey, sizeof kKey - 1) != 0)
    return 0;
  const char* p = event->text + sizeof kKey - 1;
  for (const char* t = text; *t; ++t, ++p) {
    if (*p == '\\') ++p;
    if (*p != *t) return 0;
  }
  return strcmp(p, "\"}") == 0;
}

/* Whether a quiet run leaves the item to the runtime log: a trace record,
 * a desktop line, the plug-in's copy of a failure, or a line another item
 * of the queue says as well. */
static int left_out(const HostOutput* o, const HostOutputItem* item) {
  switch (item->kind) {
    case ITEM_TRACE: return 1;
    case ITEM_LINE: return 0;
    case ITEM_EVENT: return strcmp(item->tag, "fatal_error") == 0;
    case ITEM_LOG: break;
  }
  if ((item->level >= KZ3_HOST_LOG_ERROR && from_library(item->tag)) || desktop_line(item->text))
    return 1;
  if (item->level <= KZ3_HOST_LOG_INFO && o->failure && line_of(item->text, o->failure)) return 1;
  for (size_t i = 0; i < o->count; ++i) {
    const HostOutputItem* other = &o->items[i];
    if (other->kind == ITEM_EVENT && notice_says(other, item->text)) return 1;
    if (item->level <= KZ3_HOST_LOG_INFO && other->kind == ITEM_LOG &&
        other->level > KZ3_HOST_LOG_INFO && from_library(other->tag) &&
        line_of(item->text, other->text))
      return 1;
  }
  return 0;
}

static void print_item(const HostOutputItem* item) {
  static const char* const kLevels[] = {"debug", "info", "warn", "error"};
  switch (item->kind) {
    case ITEM_LOG:
    case ITEM_TRACE:
      printf("log %s ", item->level >= 0 && item->level <= 3 ? kLevels[item->level] : "?");
      host_print_safe(stdout, item->tag ? item->tag : "");
      fputs(": ", stdout);
      host_print_safe(stdout, item->text);
      break;
    case ITEM_EVENT:
      fputs("event ", stdout);
      host_print_safe(stdout, item->tag);
      putchar(' ');
      host_print_safe(stdout, item->text);
      break;
    case ITEM_LINE:
      fputs(item->text, stdout);
      break;
  }
  putchar('\n');
}

void output_flush(HostOutput* o, int all) {
  pthread_mutex_lock(&o->lock);
  if (all && o->record_open && o->record) {
    /* A record the session never finished. */
    push(o, ITEM_TRACE, KZ3_HOST_LOG_INFO, "kz3", o->record, o->record_length);
    o->record_open = 0;
  }
  for (size_t i = 0; i < o->count; ++i) {
    const HostOutputItem* item = &o->items[i];
    if ((all || item->generation < o->generation) && (o->verbose || !left_out(o, item)))
      print_item(item);
  }
  /* Freed only now: left_out reads the whole queue. */
  size_t kept = 0;
  for (size_t i = 0; i < o->count; ++i) {
    if (all || o->items[i].generation < o->generation)
      item_free(&o->items[i]);
    else
      o->items[kept++] = o->items[i];
  }
  o->count = kept;
  ++o->generation;
  fflush(stdout);
  pthread_mutex_unlock(&o->lock);
}

const char* output_failure(HostOutput* o) {
  pthread_mutex_lock(&o->lock);
  const char* failure = o->failure;
  pthread_mutex_unlock(&o->lock);
  return failure;
}
