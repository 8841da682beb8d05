/* kz3-host: the desktop host. It loads libengine_kz3.so with dlopen and
 * drives it only through the plug-in table, as the Android host does:
 * detection, save-slot description, and playing a game folder in a session
 * with an in-memory native window (and an X11 window when there is a
 * display), scripted input, PNG captures, host events and log lines. This
 * file reads the command line and hands each command on. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "host_commands.h"
#include "host_options.h"
#include "host_play.h"
#include "kz3/plugin.h"

int main(int argc, char** argv) {
  const char* library = getenv("KZ3_LIBRARY");
  if (!library) library = KZ3_DEFAULT_LIBRARY;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--library") == 0) {
      if (i + 1 >= argc) return usage_error("%s needs the path of the library", argv[i]);
      library = argv[++i];
    } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return EXIT_OK;
    } else if (strcmp(argv[i], "--version") == 0) {
      return command_version(library);
    } else {
      break;
    }
  }
  if (i >= argc) {
    usage(stderr);
    return EXIT_USAGE;
  }
  const char* command = argv[i++];
  if (strcmp(command, "version") == 0) {
    if (i != argc) return usage_error("version takes no arguments; \"%s\" is one", argv[i]);
    return command_version(library);
  }

  if (strcmp(command, "detect") == 0) {
    if (i >= argc) return usage_error("%s", "detect needs a game folder");
    if (i + 1 != argc) return usage_error("detect takes one game folder; \"%s\" is a second",
                                          argv[i + 1]);
    const PluginTable* t = load_table(library);
    return t ? command_detect(t, argv[i]) : EXIT_FAILED;
  }
  if (strcmp(command, "saves") == 0) {
    const char* dir = NULL;
    const char* profile = NULL;
    for (; i < argc; ++i) {
      if (strcmp(argv[i], "--profile") == 0) {
        if (i + 1 >= argc) return usage_error("%s", "saves: --profile needs a value");
        profile = argv[++i];
      } else if (argv[i][0] == '-' && argv[i][1]) {
        return usage_error("saves: unknown option \"%s\"", argv[i]);
      } else if (dir) {
        return usage_error("saves takes one save folder; \"%s\" is a second", argv[i]);
      } else {
        dir = argv[i];
      }
    }
    if (!dir) return usage_error("%s", "saves needs a save folder");
    if (check_profile(profile) != EXIT_OK) return EXIT_USAGE;
    const PluginTable* t = load_table(library);
    return t ? command_saves(t, dir, profile) : EXIT_FAILED;
  }
  if (strcmp(command, "play") == 0) {
    PlayOptions o;
    if (parse_play(argc, argv, i, &o) != EXIT_OK) return EXIT_USAGE;
    if (check_profile(o.profile) != EXIT_OK) return EXIT_USAGE;
    const PluginTable* t = load_table(library);
    if (!t) return EXIT_FAILED;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    return command_play(t, &o);
  }
  return usage_error("unknown command \"%s\"", command);
}
