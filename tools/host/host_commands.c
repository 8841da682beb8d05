/* host_commands.c: the loading of the library's plug-in table, and the
 * commands version, detect (the detection JSON of a game folder) and saves
 * (the description of each file of a save folder). */
#include "host_commands.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "host_files.h"
#include "host_options.h"

/* Opens the engine library, checks the plug-in table it exports and answers questions through that
   table, with results on standard output and complaints on standard error. load_table comes first:
   it leaves the handle in g_library, and the detect and saves commands take the table it returned,
   while the version command loads its own. The detection JSON, the save names and their
   descriptions pass through host_print_safe before they reach the terminal. */
void* g_library = NULL;

/* Prints the reason itself before it returns null, so a caller only passes the failure on. The
   handle is stored even when loading failed, so g_library may be null. */
const PluginTable* load_table(const char* library) {
  /* The library stays loaded until the process ends: its dependencies keep
   * load-time state that an unload would strand. */
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  g_library = lib;
  if (!lib) {
    fprintf(stderr, "kz3-host: cannot load %s: %s\n", library, dlerror());
    return NULL;
  }
  typedef const PluginTable* (*TableFn)(void);
  TableFn fn = (TableFn)dlsym(lib, "bv_android_engine_plugin_v1");
  const PluginTable* t = fn ? fn() : NULL;
  /* The order matters: the header version is tested before engine_id is read, and engine_id is
     tested for null before strcmp. */
  if (!t || t->header_version != 2 || !t->engine_id || strcmp(t->engine_id, "kz3") != 0) {
    fprintf(stderr, "kz3-host: %s has no kz3 plug-in table\n", library);
    return NULL;
  }
  return t;
}

int command_version(const char* library) {
  const PluginTable* t = load_table(library);
  if (!t) return EXIT_FAILED;
  typedef uint32_t (*AbiFn)(void);
  /* RTLD_NOLOAD returns the handle of the library load_table already opened. The export is
     optional: without it the second line is left out. */
  AbiFn abi = (AbiFn)dlsym(dlopen(library, RTLD_NOW | RTLD_NOLOAD), "bkz3_ios_abi_version");
  printf("libengine_kz3 plug-in %s (engine %s)\n", t->version_text, t->engine_id);
  if (abi) printf("libengine_kz3 session interface version 0x%08x\n", (unsigned)abi());
  return EXIT_OK;
}

int command_detect(const PluginTable* t, const char* dir) {
  char* root = absolute_folder(dir);
  if (!root) return EXIT_FAILED;
  static char json[65536];
  const int32_t r = t->detect(root, NULL, json, sizeof json);
  free(root);
  if (r < 0) {
    fprintf(stderr, "kz3-host: detection failed (%d)\n", (int)r);
    return EXIT_FAILED;
  }
  host_print_safe(stdout, json);
  putchar('\n');
  /* A result of 1 still carries a usable, shortened document, so it is printed and only noted
     here; negative results alone are failures. */
  if (r == 1) fprintf(stderr, "kz3-host: the detection JSON was cut\n");
  return EXIT_OK;
}

/* Appends `text` as a JSON string body. */
static void json_escape(const char* text, char* out, size_t size) {
  /* The margin of 7 covers the longest escape, six characters for a control byte, and the final
     NUL. Longer text is cut, but not inside an escape. */
  size_t n = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p && n + 7 < size; ++p) {
    if (*p == '"' || *p == '\\') {
      out[n++] = '\\';
      out[n++] = (char)*p;
    } else if (*p < 0x20) {
      n += (size_t)snprintf(out + n, size - n, "\\u%04x", *p);
    } else {
      out[n++] = (char)*p;
    }
  }
  out[n] = '\0';
}

/* qsort passes pointers to the array's elements, which are pointers themselves, hence the extra
   dereference. */
static int compare_names(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

int command_saves(const PluginTable* t, const char* dir, const char* profile) {
  DIR* d = opendir(dir);
  if (!d) {
    fprintf(stderr, "kz3-host: %s: %s\n", dir, strerror(errno));
    return EXIT_FAILED;
  }
  char** names = NULL;
  size_t count = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    /* Passes over "." and ".." only; other names that start with a dot are kept. */
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
      continue;
    char** grown = (char**)realloc(names, (count + 1) * sizeof *names);
    if (!grown || !(grown[count] = strdup(e->d_name))) {
      names = grown ? grown : names;
      break;
    }
    names = grown;
    ++count;
  }
  closedir(d);
  /* qsort may not be handed a null array, even of no names. */
  if (count > 0) qsort(names, count, sizeof *names, compare_names);
  static char json[65536];
  int described = 0;
  for (size_t i = 0; i < count; ++i) {
    char path[PATH_MAX];
    struct stat st;
    snprintf(path, sizeof path, "%s/%s", dir, names[i]);
    /* lstat does not follow links, so a symbolic link is no regular file here and is skipped, as
       is anything above 1 MiB. */
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
    FILE* f = fopen(path, "rb");
    if (!f) continue;
    /* The extra byte keeps the request above zero for an empty file, for which malloc could
       otherwise return null. */
    uint8_t* bytes = (uint8_t*)malloc((size_t)st.st_size + 1);
    const size_t n = bytes ? fread(bytes, 1, (size_t)st.st_size, f) : 0;
    fclose(f);
    char name[1024], prof[256], request[1400];
    json_escape(names[i], name, sizeof name);
    json_escape(profile ? profile : "", prof, sizeof prof);
    snprintf(request, sizeof request, "{\"profile\":\"%s\",\"file_name\":\"%s\"}", prof, name);
    const int32_t r = bytes ? t->describe_save(bytes, n, request, json, sizeof json) : -1;
    free(bytes);
    /* Only a positive result counts as a description; other files are passed over without a
       message and show up as the difference in the closing count. */
    if (r > 0) {
      host_print_safe(stdout, names[i]);
      putchar('\t');
      host_print_safe(stdout, json);
      putchar('\n');
      ++described;
    }
  }
  for (size_t i = 0; i < count; ++i) free(names[i]);
  free(names);
  fprintf(stderr, "kz3-host: %d of %zu files described\n", described, count);
  return EXIT_OK;
}
