/* host_commands.h: the loading of the library's plug-in table and the
 * commands that only ask it: version, detect and saves. */
#ifndef KZ3_HOST_COMMANDS_H
#define KZ3_HOST_COMMANDS_H

#include "kz3/plugin.h"

/* The loaded library, for the exports beside the plug-in table. */
extern void* g_library;

const PluginTable* load_table(const char* library);
int command_version(const char* library);
int command_detect(const PluginTable* t, const char* dir);
int command_saves(const PluginTable* t, const char* dir, const char* profile);

#endif  /* KZ3_HOST_COMMANDS_H */
