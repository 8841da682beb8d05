// audio/movie_library.cpp: loads FFmpeg on the first movie. The four libraries are
// opened by soname with dlopen and each function is looked up with dlsym;
// the libraries stay loaded for the life of the process. A library that is
// missing, or whose major version differs from the headers', is named.
#include "audio/movie_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "audio/movie.h"

namespace kz3 {
namespace {

// Fills a table of FFmpeg function pointers at run time and shares one such table across the
// process. movie_library_load opens the libraries in dependency order, refuses a wrong major
// version before any slot is looked up, then fills the slots one by one; the first failure ends
// the load with a message. movie_library runs that load once with the built-in sonames and keeps
// table, message and outcome in globals, while movie_library_of lets a host put its own load in
// their place.
#define KZ3_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

// The initialisers are positional and must follow the field order of MovieLibraryNames. With a
// header major of 60 the avcodec entry becomes "libavcodec.so.60".
constexpr MovieLibraryNames kSonames = {
    KZ3_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    KZ3_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    KZ3_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    KZ3_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

// The slot's own type drives the cast, so dlsym's untyped pointer is not checked against it. The
// slot is written before the test and is left null when the name is missing.
template <class Fn>
bool find(void* handle, const char* soname, const char* name, Fn& slot, char* message,
          size_t size) {
  slot = reinterpret_cast<Fn>(dlsym(handle, name));
  if (slot) return true;
  std::snprintf(message, size, "%s: missing function %s", soname, name);
  return false;
}

// Opens one library and checks its major version against the headers'.
void* open_library(const char* soname, unsigned (*version_of)(void* handle, bool* found),
                   unsigned expected_major, char* message, size_t size) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps the
  // symbols out of the global scope, so they are reached through the handle.
  void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its text when read, so it is called once and the pointer kept.
    const char* why = dlerror();
    std::snprintf(message, size, "%s: %s", soname, why ? why : "cannot be loaded");
    return nullptr;
  }
  bool found = false;
  const unsigned v = version_of(h, &found);
  if (!found) {
    std::snprintf(message, size, "%s: no version function", soname);
    return nullptr;
  }
  // The version packs major, minor and micro as 16, 8 and 8 bits: 3933028 is 60.3.100. Only the
  // major must match, since struct layouts compiled in from the headers may change between majors.
  if ((v >> 16) != expected_major) {
    std::snprintf(message, size, "%s: version %u.%u.%u, expected major %u", soname, v >> 16,
                  (v >> 8) & 0xFF, v & 0xFF, expected_major);
    return nullptr;
  }
  return h;
}

// One instance per name gives open_library a plain function pointer. It calls the function only
// when the symbol exists.
template <const char* Name>
unsigned version_by_name(void* h, bool* found) {
  auto fn = reinterpret_cast<unsigned (*)()>(dlsym(h, Name));
  *found = fn != nullptr;
  return fn ? fn() : 0;
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kAvutilVersion[] = "avutil_version";
constexpr char kSwscaleVersion[] = "swscale_version";
constexpr char kAvcodecVersion[] = "avcodec_version";
constexpr char kAvformatVersion[] = "avformat_version";

std::once_flag g_once;
MovieLibrary g_library;
// Outlives the load because a failed MovieLibraryLoad points into it.
char g_message[512];
bool g_loaded = false;

}  // namespace

const MovieLibraryNames& movie_library_sonames() { return kSonames; }

// All four libraries are open and checked before the first slot is written, so a failure up to
// there leaves `t` untouched. A missing function leaves it partly filled.
bool movie_library_load(const MovieLibraryNames& n, MovieLibrary& t, char* message, size_t size) {
  void* util = open_library(n.avutil, version_by_name<kAvutilVersion>, LIBAVUTIL_VERSION_MAJOR,
                            message, size);
  if (!util) return false;
  void* sws = open_library(n.swscale, version_by_name<kSwscaleVersion>,
                           LIBSWSCALE_VERSION_MAJOR, message, size);
  if (!sws) return false;
  void* codec = open_library(n.avcodec, version_by_name<kAvcodecVersion>,
                             LIBAVCODEC_VERSION_MAJOR, message, size);
  if (!codec) return false;
  void* format = open_library(n.avformat, version_by_name<kAvformatVersion>,
                              LIBAVFORMAT_VERSION_MAJOR, message, size);
  if (!format) return false;
// One token gives both the symbol name and the slot, so they cannot differ. The hidden return
// leaves movie_library_load.
#define KZ3_FIND(handle, soname, fn) \
  if (!find(handle, soname, #fn, t.fn, message, size)) return false
  // A slot added to MovieLibrary needs its line here too; without one it stays null although the
  // load succeeds.
  KZ3_FIND(util, n.avutil, avutil_version);
  KZ3_FIND(util, n.avutil, av_malloc);
  KZ3_FIND(util, n.avutil, av_free);
  KZ3_FIND(util, n.avutil, av_frame_alloc);
  KZ3_FIND(util, n.avutil, av_frame_free);
  KZ3_FIND(util, n.avutil, av_image_get_buffer_size);
  KZ3_FIND(util, n.avutil, av_image_fill_arrays);
  KZ3_FIND(util, n.avutil, av_get_pix_fmt_name);
  KZ3_FIND(util, n.avutil, av_get_sample_fmt_name);
  KZ3_FIND(util, n.avutil, av_opt_set);
  KZ3_FIND(sws, n.swscale, swscale_version);
  KZ3_FIND(sws, n.swscale, sws_getContext);
  KZ3_FIND(sws, n.swscale, sws_scale);
  KZ3_FIND(sws, n.swscale, sws_freeContext);
  KZ3_FIND(sws, n.swscale, sws_isSupportedInput);
  KZ3_FIND(codec, n.avcodec, avcodec_version);
  KZ3_FIND(codec, n.avcodec, avcodec_find_decoder);
  KZ3_FIND(codec, n.avcodec, avcodec_alloc_context3);
  KZ3_FIND(codec, n.avcodec, avcodec_parameters_to_context);
  KZ3_FIND(codec, n.avcodec, avcodec_open2);
  KZ3_FIND(codec, n.avcodec, avcodec_free_context);
  KZ3_FIND(codec, n.avcodec, avcodec_send_packet);
  KZ3_FIND(codec, n.avcodec, avcodec_receive_frame);
  KZ3_FIND(codec, n.avcodec, av_packet_alloc);
  KZ3_FIND(codec, n.avcodec, av_packet_free);
  KZ3_FIND(codec, n.avcodec, av_packet_unref);
  KZ3_FIND(format, n.avformat, avformat_version);
  KZ3_FIND(format, n.avformat, avformat_alloc_context);
  KZ3_FIND(format, n.avformat, avformat_free_context);
  KZ3_FIND(format, n.avformat, avformat_open_input);
  KZ3_FIND(format, n.avformat, avformat_close_input);
  KZ3_FIND(format, n.avformat, avformat_find_stream_info);
  KZ3_FIND(format, n.avformat, av_read_frame);
  KZ3_FIND(format, n.avformat, av_seek_frame);
  KZ3_FIND(format, n.avformat, avio_alloc_context);
  KZ3_FIND(format, n.avformat, avio_context_free);
#undef KZ3_FIND
  return true;
}

MovieLibraryLoad movie_library() {
  // Concurrent first callers wait here until the load ends. A failed load also returns normally,
  // so it counts as done and is not tried again.
  std::call_once(g_once, [] {
    g_loaded = movie_library_load(kSonames, g_library, g_message, sizeof g_message);
  });
  if (!g_loaded) return {nullptr, g_message};
  return {&g_library, ""};
}

// The host supplies a whole load result, so it can also supply a failed one; the shared libraries
// are then not opened.
MovieLibraryLoad movie_library_of(const MovieHost& host) {
  return host.library ? *host.library : movie_library();
}

}  // namespace kz3
