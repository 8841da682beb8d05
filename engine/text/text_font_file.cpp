// text/text_font_file.cpp: the font file stream the renderer opens a font
// file through: the file read by blocks into a few windows kept in memory,
// so that the renderer's many small reads and seeks cost no system call.
#include <SDL_error.h>
#include <SDL_rwops.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace kz3 {
namespace {

// The font file stream: the renderer reads a font as a seek and a read for
// every table, glyph outline and hinting program, a few hundred of them per
// open, small and going back and forth between a few tables. Blocks of the
// file read last stay in a few windows, so those reads cost no system call.
struct FontFile {
  static constexpr size_t kWindow = 16 * 1024;
  static constexpr size_t kWindows = 8;
  struct Window {
    int64_t block = -1;
    size_t len = 0;
    uint64_t used = 0;
    uint8_t bytes[kWindow];
  };
  Allocator allocator;
  int fd = -1;
  int64_t size = 0;
  int64_t pos = 0;
  uint64_t tick = 0;
  Window windows[kWindows];
};

FontFile& font_file(SDL_RWops* rw) { return *static_cast<FontFile*>(rw->hidden.unknown.data1); }

Sint64 SDLCALL font_file_size(SDL_RWops* rw) { return font_file(rw).size; }

Sint64 SDLCALL font_file_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  if (whence != RW_SEEK_SET && whence != RW_SEEK_CUR && whence != RW_SEEK_END)
    return SDL_SetError("Unknown value for 'whence'");
  FontFile& f = font_file(rw);
  const int64_t from = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? f.pos : f.size;
  if ((offset < 0 && from < INT64_MIN - offset) || (offset > 0 && from > INT64_MAX - offset) ||
      from + offset < 0)
    return SDL_SetError("Seek before the start of the font file");
  f.pos = from + offset;
  return f.pos;
}

// The window holding `block`, read now into the least recently used one
// when none does; null when the file cannot be read there.
FontFile::Window* font_file_window(FontFile& f, int64_t block) {
  FontFile::Window* pick = &f.windows[0];
  for (FontFile::Window& w : f.windows) {
    if (w.block == block) {
      w.used = ++f.tick;
      return &w;
    }
    if (w.used < pick->used) pick = &w;
  }
  ssize_t got;
  do {
    got = pread(f.fd, pick->bytes, FontFile::kWindow,
                static_cast<off_t>(block * static_cast<int64_t>(FontFile::kWindow)));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    if (got < 0) SDL_SetError("Error reading the font file: %s", std::strerror(errno));
    pick->block = -1;
    pick->len = 0;
    pick->used = 0;
    return nullptr;
  }
  pick->block = block;
  pick->len = static_cast<size_t>(got);
  pick->used = ++f.tick;
  return pick;
}

// Whole objects only, as the C library's stream reads them; 0 at the end
// of the file or on an error.
size_t SDLCALL font_file_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
  FontFile& f = font_file(rw);
  if (size == 0 || maxnum == 0 || f.pos >= f.size) return 0;
  const uint64_t left = static_cast<uint64_t>(f.size - f.pos);
  const uint64_t objects = maxnum < left / size ? maxnum : left / size;
  auto* out = static_cast<uint8_t*>(ptr);
  const size_t want = static_cast<size_t>(objects * size);
  size_t done = 0;
  while (done < want) {
    const int64_t at = f.pos + static_cast<int64_t>(done);
    const int64_t block = at / static_cast<int64_t>(FontFile::kWindow);
    const FontFile::Window* w = font_file_window(f, block);
    // A file that shrank since it was opened ends early: what came whole
    // counts.
    const size_t from = static_cast<size_t>(at - block * static_cast<int64_t>(FontFile::kWindow));
    if (!w || from >= w->len) break;
    const size_t n = std::min(want - done, w->len - from);
    std::memcpy(out + done, w->bytes + from, n);
    done += n;
  }
  const size_t whole = done / size;
  f.pos += static_cast<int64_t>(whole * size);
  return whole;
}

size_t SDLCALL font_file_write(SDL_RWops*, const void*, size_t, size_t) {
  SDL_SetError("A font file is read only");
  return 0;
}

int SDLCALL font_file_close(SDL_RWops* rw) {
  if (!rw) return 0;
  FontFile* f = &font_file(rw);
  ::close(f->fd);
  allocator_delete(f->allocator, f);
  SDL_FreeRW(rw);
  return 0;
}

}  // namespace

SDL_RWops* font_file_stream(Allocator a, const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SDL_SetError("Couldn't open %s", path);
    return nullptr;
  }
  struct stat st{};
  FontFile* f = fstat(fd, &st) == 0 ? allocator_new<FontFile>(a) : nullptr;
  SDL_RWops* rw = f ? SDL_AllocRW() : nullptr;
  if (!rw) {
    if (f) allocator_delete(a, f);
    ::close(fd);
    SDL_SetError("Couldn't open %s", path);
    return nullptr;
  }
  f->allocator = a;
  f->fd = fd;
  f->size = st.st_size;
  rw->size = font_file_size;
  rw->seek = font_file_seek;
  rw->read = font_file_read;
  rw->write = font_file_write;
  rw->close = font_file_close;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = f;
  return rw;
}

}  // namespace kz3
