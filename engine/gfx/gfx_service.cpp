// gfx/gfx_service.cpp: the ways other code reaches the graphics context without
// owning it: the surface service adapters and their two tables, the platform
// surface services, the PlatformGfx seam of the platform context, and
// screenshots, which are written beneath the save folder through AtomicFile
// and never replace an earlier shot.
#include <SDL_pixels.h>
#include <SDL_surface.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/diag_game.h"
#include "gfx/gfx.h"
#include "gfx/gfx_private.h"
#include "assets/cg/cg.h"
#include "files/file.h"

namespace kz3 {
namespace {

// Screenshots' temporary files: hidden, named for their writer, removed by
// the next screenshot when a writer was killed mid-write.
constexpr std::string_view kShotTempWriter = "kz3shot";

// Uses the same writer name as atomic_remove_stale_temps in gfx_write_png_in_save_dir, which is
// how that call recognises leftovers of this function's names.
size_t shot_temp_name(void*, char* buf, size_t cap) {
  return atomic_temp_name(kShotTempWriter, buf, cap);
}

Error report_sdl_site(GfxContext& c, uint8_t site) {
  return diag_catalogue_sdl(platform_game_diag_hook(*c.services.platform), site);
}

// ctx must be the context that gfx_platform_seam stored in the seam; the cast cannot check it.
GfxContext& gfx_of(void* ctx) { return *static_cast<GfxContext*>(ctx); }

Error seam_invalidate(void* ctx) {
  GfxContext& c = gfx_of(ctx);
  if (c.screen_slot >= kGfxSlotCount || !c.slots[c.screen_slot].surface)
    return Error::InvalidSurface;
  gfx_mark_full(c.slots[c.screen_slot]);
  return Error::None;
}
void seam_screen_size(void* ctx, int32_t* w, int32_t* h) {
  GfxContext& c = gfx_of(ctx);
  *w = int32_t(c.screen_width);
  *h = int32_t(c.screen_height);
}
// On success the caller owns the image and hands it back through seam_release_image. On failure
// *image is not written.
Error seam_copy_image(void* ctx, void** image) {
  GfxContext& c = gfx_of(ctx);
  if (c.screen_slot >= kGfxSlotCount || !c.slots[c.screen_slot].surface)
    return Error::InvalidSurface;
  Result<CgImage*> r = gfx_surface_copy_pixels(c, c.slots[c.screen_slot].surface);
  if (r.error != Error::None) return r.error;
  *image = r.value;
  return Error::None;
}
void seam_release_image(void*, void* image) {
  (void)cg_free(static_cast<CgImage*>(image));
}
bool seam_quit(void* ctx, PlatformContext&) { return gfx_confirm_quit(gfx_of(ctx)); }
// A bound fatal hook replaces the message box entirely, and its answer is ignored. Without a hook
// or a platform context the text is dropped.
void seam_fatal(void* ctx, const char* text, size_t len) {
  GfxContext& c = gfx_of(ctx);
  if (c.fatal_hook.enabled && c.fatal_hook.fn) {
    (void)c.fatal_hook.fn(c.fatal_hook.ctx, text, len);
    return;
  }
  if (c.services.platform) platform_fatal_box(*c.services.platform, c.window, text, len);
}

// ---- Writing beneath the save folder ----------------------------------------

// The folder part (one component, or none) and the file name of `path`.
bool split_path(std::string_view path, std::string_view* folder, std::string_view* name) {
  // Splitting at the last slash leaves any earlier slash in the folder part, where component
  // refuses it: "a/b/c.png" fails, while "a/c.png" and "c.png" pass.
  const size_t slash = path.rfind('/');
  *folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  *name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The 256 limit leaves room for the terminator in the fixed buffers used later. An embedded NUL
  // is refused because it would cut the name short once it becomes a C string.
  auto component = [](std::string_view s) {
    return !s.empty() && s.size() < 256 && s != "." && s != ".." &&
           s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos;
  };
  if (!component(*name)) return false;
  // A leading slash gives an empty folder, which is an error here and not the same as having no
  // slash at all.
  return slash == std::string_view::npos || component(*folder);
}

// Opens the folder beneath the save folder without following a link.
int open_folder(int save_dir, std::string_view folder) {
  // With no folder the save folder's descriptor is duplicated, so callers can close the result in
  // either case without closing t.save_dir.
  if (folder.empty()) return fcntl(save_dir, F_DUPFD_CLOEXEC, 0);
  char buf[256] = {};
  // A string_view is not terminated, so it is copied into a zeroed buffer; the folder must be
  // shorter than 256 bytes.
  std::memcpy(buf, folder.data(), folder.size());
  return openat(save_dir, buf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct StreamWriter {
  FILE* f;
};
bool stream_write(void* ctx, const uint8_t* bytes, size_t n) {
  // A short write, such as on a full disk, counts as failure.
  return std::fwrite(bytes, 1, n, static_cast<StreamWriter*>(ctx)->f) == n;
}
bool stream_flush(void* ctx) { return std::fflush(static_cast<StreamWriter*>(ctx)->f) == 0; }

void set_failure(GfxWriteOutcome* out, const char* text) {
  std::snprintf(out->failure, sizeof out->failure, "%s", text);
}

// libpng's errors and warnings during one PNG write: each is printed as a
// "libpng error" or "libpng warning" line through the platform context, and
// the last error is the failure text of the write.
struct PngFileMessages {
  // May stay null when the target has no graphics context: messages are then not printed, but the
  // last error is still kept for the failure text.
  PlatformContext* platform = nullptr;
  char error[sizeof GfxWriteOutcome::failure] = {};
};
void png_file_message(void* ctx, const PngMessage& m) {
  auto& r = *static_cast<PngFileMessages*>(ctx);
  if (m.is_error) {
    // The length is passed as a precision, so the message need not be terminated; snprintf cuts it
    // to the buffer.
    const size_t n = m.len < sizeof r.error ? size_t(m.len) : sizeof r.error;
    std::snprintf(r.error, sizeof r.error, "%.*s", int(n), m.text ? m.text : "");
  }
  if (!r.platform) return;
  CgWriteDiagnostic d;
  d.tag = 3;
  d.text = m.text;
  d.text_len = m.len;
  d.is_error = m.is_error;
  cg_diag_report_write(platform_context_warning_sink(*r.platform), d);
}

// The name with suffix k: "<stem>.png", "<stem>_<k>.png".
bool suffixed(std::string_view name, uint32_t k, char* buf, size_t cap) {
  // The suffix goes before the last dot: "shot.png" with k = 2 becomes "shot_2.png", and k = 0
  // leaves the name alone. A name without a dot gets the suffix at its end.
  std::string_view stem = name, ext;
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const int n = k == 0 ? std::snprintf(buf, cap, "%.*s%.*s", int(stem.size()), stem.data(),
                                       int(ext.size()), ext.data())
                       : std::snprintf(buf, cap, "%.*s_%u%.*s", int(stem.size()), stem.data(),
                                       k, int(ext.size()), ext.data());
  // Refuses a name that was cut to fit the buffer or exceeds 255 bytes, so a shortened name is not
  // used by mistake.
  return n > 0 && size_t(n) < cap && size_t(n) < 256;
}

bool name_taken(int dir, const char* name) {
  struct stat st;
  // Links are not followed, so even a dangling link counts as taken. A lookup that fails for other
  // reasons reads as free, and the later commit with NoReplace settles it.
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Error shot_name(void* ctx, char* buffer, size_t capacity, ShotText* out) {
  auto& t = *static_cast<GfxScreenshotTarget*>(ctx);
  if (Error e = gfx_screenshot_path(t, buffer, capacity); e != Error::None) return e;
  // The text points into the caller's buffer and lives as long as that does.
  out->text = buffer;
  out->len = strnlen(buffer, capacity);
  return Error::None;
}

}  // namespace

Error gfx_screenshot_mkdir(void* ctx, const char* path, ShotText* failure) {
  auto& t = *static_cast<GfxScreenshotTarget*>(ctx);
  // The failure text outlives the call but is overwritten by the next failure on the same thread,
  // so callers must copy it to keep it. Folder problems are told through this text with
  // Error::None; only an empty path is an error.
  static thread_local char text[128];
  auto fail = [&](const char* why) {
    std::snprintf(text, sizeof text, "%s", why);
    failure->text = text;
    failure->len = std::strlen(text);
    return Error::None;
  };
  if (!path || !*path) return Error::InvalidPath;
  if (t.save_dir < 0) return fail("no save folder");
  // An existing entry is accepted, since the folder is normally there after the first screenshot.
  if (mkdirat(t.save_dir, path, 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  // mkdirat also reports EEXIST for a plain file or a link, so opening the entry proves it is a
  // real directory.
  const int fd = open_folder(t.save_dir, path);
  if (fd < 0) return fail(std::strerror(errno));
  close(fd);
  return Error::None;
}

Error gfx_screenshot_write(void* ctx, const char* path, void* image, ShotText* failure,
                           ShotText* written) {
  auto& t = *static_cast<GfxScreenshotTarget*>(ctx);
  static thread_local GfxWriteOutcome outcome;
  // Reset on each call because the returned texts point into this record; an old failure would
  // otherwise show through. Both texts last until the next write on the same thread.
  outcome = GfxWriteOutcome{};
  if (!image) return Error::InvalidArgument;
  const Error e = gfx_write_png_in_save_dir(t, path ? path : "", *static_cast<CgImage*>(image),
                                            false, &outcome);
  if (e != Error::None) return e;
  // A write that could not be done is not an Error: the caller must look at failure to tell it
  // from success.
  if (!outcome.written) {
    failure->text = outcome.failure;
    failure->len = std::strlen(outcome.failure);
  } else if (written) {
    // The name the image landed under, a later suffix when the chosen one
    // was taken while it was written.
    written->text = outcome.final_path;
    written->len = std::strlen(outcome.final_path);
  }
  return Error::None;
}

// ---- Surface service adapters ----------------------------------------------

GfxSurfaceInfo gfx_service_get_surface(GfxContext& c, uint32_t slot) {
  GfxSurfaceInfo info;
  SurfaceSlot* s = gfx_get_surface(c, slot, &info.error);
  if (!s) return info;
  // The view is built before surface is filled in, so a format without a pixel view answers
  // InvalidSurface and no surface pointer.
  const PixelViewResult v = gfx_pixel_view_from_surface(s->surface);
  if (v.error != Error::None) {
    info.error = Error::InvalidSurface;
    return info;
  }
  info.surface = s->surface;
  info.view = v.view;
  info.must_lock = SDL_MUSTLOCK(s->surface) ? 1 : 0;
  return info;
}

Error gfx_service_lock_surface(GfxContext& c, SDL_Surface* s, bool when_needed) {
  if (!s) return Error::InvalidSurfaceHandle;
  // With when_needed the shared helper decides whether a lock is required; otherwise
  // SDL_LockSurface is called regardless.
  if (when_needed) {
    bool locked = false;
    return gfx_lock_surface(c, s, 77, &locked);
  }
  if (SDL_LockSurface(s) < 0) return report_sdl_site(c, 50);
  return Error::None;
}

Error gfx_service_lock(GfxContext& c, SDL_Surface* s) {
  if (!s) return Error::InvalidSurfaceHandle;
  if (SDL_LockSurface(s) < 0) return report_sdl_site(c, 15);
  return Error::None;
}

Error gfx_service_unlock_surface(SDL_Surface* s) {
  if (!s) return Error::InvalidSurfaceHandle;
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  return Error::None;
}

Error gfx_service_surface_rect(GfxContext& c, uint32_t slot) {
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  // Marks just the visible part of the slot, not the whole surface.
  gfx_mark_dirty(c.slots[slot], c.slots[slot].view);
  return Error::None;
}

Error gfx_service_clear_surface(GfxContext& c, SDL_Surface* s) {
  if (!s) return Error::InvalidSurfaceHandle;
  // The colour goes through SDL_MapRGB because in an indexed surface black need not be index 0;
  // SDL picks the closest entry. The surface is not marked dirty, so callers do that through
  // gfx_service_surface_rect.
  if (SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0)) < 0)
    return report_sdl_site(c, 14);
  return Error::None;
}

Error gfx_service_forward(GfxServiceRecord* r, uint64_t a, uint64_t b, uint64_t c,
                          uint64_t d, uint64_t e) {
  if (!r || !r->forward) return Error::UnboundOperation;
  return r->forward(r->forward_ctx, a, b, c, d, e);
}

SurfaceServiceTableA gfx_surface_services_a(GfxServiceRecord* r) {
  // The initialisers follow the field order of the table and must move with it. The lambdas
  // capture nothing, so they become plain function pointers and find the context through the
  // record, which must outlive the table and have gfx set.
  return {
      r,
      nullptr,
      gfx_service_forward,
      [](GfxServiceRecord* x, uint32_t slot) { return gfx_service_get_surface(*x->gfx, slot); },
      [](GfxServiceRecord* x, SDL_Surface* s, bool w) {
        return gfx_service_lock_surface(*x->gfx, s, w);
      },
      [](GfxServiceRecord*, SDL_Surface* s) { return gfx_service_unlock_surface(s); },
      [](GfxServiceRecord* x, uint32_t slot) { return gfx_service_surface_rect(*x->gfx, slot); },
  };
}

SurfaceServiceTableB gfx_surface_services_b(GfxServiceRecord* r) {
  return {
      r,
      [](GfxServiceRecord* x, uint32_t slot) { return gfx_service_get_surface(*x->gfx, slot); },
      [](GfxServiceRecord* x, SDL_Surface* s) { return gfx_service_clear_surface(*x->gfx, s); },
      [](GfxServiceRecord* x, SDL_Surface* s) { return gfx_service_lock(*x->gfx, s); },
      [](GfxServiceRecord*, SDL_Surface* s) { return gfx_service_unlock_surface(s); },
      [](GfxServiceRecord* x, uint32_t slot) { return gfx_service_surface_rect(*x->gfx, slot); },
      gfx_service_forward,
  };
}

GfxPixelViewAnswer platform_svc_get_surface(PlatformContext& pc, GfxContext& c,
                                            uint32_t slot) {
  GfxPixelViewAnswer a;
  // An earlier sticky error wins over everything else, then a missing attachment; the slot is
  // looked at only when both tests pass.
  if (Error e = platform_context_sticky(pc); e != Error::None) {
    a.error = e;
    return a;
  }
  if (!platform_context_attached(pc)) {
    a.error = Error::AppPolicyNotBound;
    return a;
  }
  const GfxSurfaceInfo info = gfx_service_get_surface(c, slot);
  a.view = info.view;
  a.error = info.error;
  return a;
}

Error platform_svc_save_surface(PlatformContext& pc, GfxContext& c, uint32_t slot,
                                std::string_view path, const GfxImageWriter& writer) {
  if (Error e = platform_context_sticky(pc); e != Error::None) return e;
  if (!platform_context_attached(pc)) return Error::AppPolicyNotBound;
  if (!writer.write) return Error::UnboundOperation;
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(c, slot, &e);
  if (!s) return e;
  CgRef image;
  // Indexed screens are saved as indices plus the context's palette, deeper ones as RGBA.
  if (c.config.depth <= 8) {
    const PixelViewResult v = gfx_pixel_view_from_surface(s->surface);
    Result<CgImage*> r = cg_alloc_indexed(c.allocator, uint32_t(s->surface->w),
                                          uint32_t(s->surface->h));
    if (r.error != Error::None) return r.error;
    // Adopted at once so that the error returns below free the image.
    image = CgRef::adopt(r.value);
    if (v.error != Error::None || !image->palette || image->palette_len < 1024)
      return Error::InvalidSurface;
    for (int i = 0; i < 256; ++i) {
      const GfxColor& col = c.palette.entries[i];
      // Image palettes keep blue first, the order gfx_palette_set reads and
      // gfx_write_png_in_save_dir turns round again.
      image->palette[i * 4 + 0] = col.b;
      image->palette[i * 4 + 1] = col.g;
      image->palette[i * 4 + 2] = col.r;
      image->palette[i * 4 + 3] = 0;
    }
    // Copied row by row because the surface's pitch can be larger than its width, while image rows
    // are packed.
    for (int32_t row = 0; row < v.view.height; ++row)
      std::memcpy(image->pixels + size_t(row) * v.view.width,
                  v.view.pixels + size_t(row) * v.view.pitch, size_t(v.view.width));
  } else {
    Result<CgImage*> r = gfx_surface_copy_pixels(c, s->surface);
    if (r.error != Error::None) return r.error;
    image = CgRef::adopt(r.value);
  }
  bool written = false;
  const Error we = writer.write(writer.ctx, path, *image, &written);
  (void)image.reset();
  if (we != Error::None) return we;
  // A writer can report no error and still not have written, for example when the save folder is
  // missing; that becomes FileOpenFailed here.
  if (!written) return Error::FileOpenFailed;
  // Asked again so that an error that became sticky during the write is not lost behind a success.
  return platform_context_sticky(pc);
}

// Clears both rhythms: the next paced frame is drawn at once and the next gfx_pace_wait_frame does
// not sleep. last_present, used for the minimum interval, is left alone.
void gfx_reset_pacing(GfxContext& c) {
  c.last_paced_present = 0;
  c.has_last_paced_present = 0;
  c.last_wait_period = 0;
  c.has_last_wait_period = 0;
}

void gfx_mark_screen_dirty(GfxContext& c) {
  if (c.screen_slot < kGfxSlotCount && c.slots[c.screen_slot].surface)
    gfx_mark_full(c.slots[c.screen_slot]);
}

Error gfx_present_if_dirty(GfxContext& c) {
  if (!c.initialised) return Error::None;
  return gfx_update_if_dirty(c);
}

bool gfx_confirm_quit(GfxContext& c) {
  // A bound hook answers in place of the message box.
  if (c.quit_hook.enabled && c.quit_hook.fn) return c.quit_hook.fn(c.quit_hook.ctx);
  const char* failure = nullptr;
  const bool quit = platform_quit_box(&failure);
  // A box that could not be shown is only warned about; the answer from platform_quit_box is
  // returned all the same.
  if (failure) gfx_warn(c, PlatformDiagnostic::text(kPlatformDiagMessageBox, failure));
  return quit;
}

void gfx_platform_seam(GfxContext& c, PlatformGfx* out) {
  // Window and renderer are copied as they are now, so the seam must be filled again if either is
  // recreated. The context itself is held by pointer and must outlive the seam.
  out->window = c.window;
  out->renderer = c.renderer;
  out->ctx = &c;
  out->invalidate_current = seam_invalidate;
  out->screen_size = seam_screen_size;
  out->copy_current_image = seam_copy_image;
  out->release_image = seam_release_image;
  out->quit_override = {&c, seam_quit, 1};
  out->fatal_override = {&c, seam_fatal, 1};
}

// ---- Screenshots ----------------------------------------------------------------

Error gfx_screenshot_path(GfxScreenshotTarget& t, char* buffer, size_t size) {
  struct tm tm {};
  if (t.local_time) {
    if (Error e = t.local_time(t.time_ctx, &tm); e != Error::None) return e;
  } else {
    // The clock is read only when no local_time callback is set, so a caller can supply its own
    // time.
    const time_t now = time(nullptr);
    if (now == time_t(-1) || !localtime_r(&now, &tm)) return Error::LocalTimeUnavailable;
  }
  char base[64];
  // strftime answers 0 when the text does not fit, and the buffer's contents are then undefined.
  if (strftime(base, sizeof base, "Screenshots/%Y%m%d_%H%M%S.png", &tm) == 0)
    return Error::ScreenshotFilenameUnavailable;
  // The first name not taken yet; a name taken meanwhile moves on at write.
  int dir = t.save_dir >= 0 ? open_folder(t.save_dir, "Screenshots") : -1;
  // sizeof counts the terminator, hence the - 1 to drop exactly the folder prefix.
  const std::string_view name = std::string_view(base).substr(sizeof("Screenshots/") - 1);
  for (uint32_t k = 0; k < kScreenshotSuffixLimit; ++k) {
    char file[256];
    if (!suffixed(name, k, file, sizeof file)) break;
    // When the folder cannot be opened, perhaps because it does not exist yet, nothing can be
    // checked and the unsuffixed name is taken.
    if (dir >= 0 && name_taken(dir, file)) continue;
    const int n = std::snprintf(buffer, size, "Screenshots/%s", file);
    // Closed before the length test so that both returns below release the descriptor.
    if (dir >= 0) close(dir);
    if (n <= 0 || size_t(n) >= size) return Error::ScreenshotFilenameUnavailable;
    return Error::None;
  }
  if (dir >= 0) close(dir);
  return Error::ScreenshotFilenameUnavailable;
}

Result<CgImage*> gfx_surface_copy_pixels(GfxContext& c, SDL_Surface* s) {
  const PixelViewResult v = gfx_pixel_view_from_surface(s);
  if (v.error != Error::None) return Error::InvalidSurface;
  // bpp is in bytes here: one is an index into the context's palette, three are copied as stored.
  // 16-bit surfaces are refused.
  if (v.view.bpp != 1 && v.view.bpp != 3) return Error::InvalidBpp;
  Result<CgImage*> r = cg_alloc(c.allocator, uint32_t(v.view.width), uint32_t(v.view.height));
  if (r.error != Error::None) return r;
  uint8_t* out = r.value->pixels;
  for (int32_t row = 0; row < v.view.height; ++row) {
    const uint8_t* p = v.view.pixels + size_t(row) * v.view.pitch;
    // out runs through the packed image four bytes at a time while p restarts at each surface row,
    // so padding at the end of a row is skipped.
    for (int32_t col = 0; col < v.view.width; ++col, out += 4) {
      if (v.view.bpp == 1) {
        const GfxColor& k = c.palette.entries[p[col]];
        out[0] = k.r;
        out[1] = k.g;
        out[2] = k.b;
      } else {
        std::memcpy(out, p + size_t(col) * 3, 3);
      }
      out[3] = 255;
    }
  }
  return r;
}

// There are three outcomes. A returned Error means bad input or an encoder error, Error::None with
// out->failure means the disk refused, and out->written means final_path holds the name used. out
// should come in freshly reset, because earlier text in it would be kept.
Error gfx_write_png_in_save_dir(GfxScreenshotTarget& t, std::string_view path,
                                const CgImage& image, bool replace, GfxWriteOutcome* out) {
  std::string_view folder, name;
  if (!split_path(path, &folder, &name)) return Error::InvalidPath;
  if (t.save_dir < 0) {
    set_failure(out, "no save folder");
    return Error::None;
  }
  const int dir = open_folder(t.save_dir, folder);
  if (dir < 0) {
    set_failure(out, std::strerror(errno));
    return Error::None;
  }
  // An indexed image is written as RGBA.
  CgRef converted;
  const CgImage* src = &image;
  if (image.palette) {
    // The product is taken in 64 bits, so the limits below see the true area and not a wrapped
    // one.
    const uint64_t area = uint64_t(image.width) * image.height;
    Error ce = Error::None;
    if (area > 0xFFFFFFFFull) ce = Error::DimensionOverflow;
    else if (!image.pixels || image.pixels_len < area) ce = Error::InvalidPixelStorage;
    else if (image.palette_len < 1024) ce = Error::InvalidPaletteStorage;
    else if (area >= kCgMaxPixels) ce = Error::DimensionOverflow;
    if (ce != Error::None) {
      close(dir);
      return ce;
    }
    Result<CgImage*> r = cg_alloc(t.allocator, image.width, image.height);
    if (r.error != Error::None) {
      close(dir);
      return r.error;
    }
    converted = CgRef::adopt(r.value);
    for (uint64_t i = 0; i < area; ++i) {
      // The palette holds 256 entries of four bytes, checked above as 1024, so index 255 ends at
      // byte 1023 and no pixel can read past it.
      const uint8_t* e = image.palette + size_t(image.pixels[i]) * 4;
      uint8_t* o = converted->pixels + i * 4;
      o[0] = e[2];
      o[1] = e[1];
      o[2] = e[0];
      o[3] = 255;
    }
    src = converted.get();
  }
  Error result = Error::None;
  // Replacing tries the given name alone; otherwise each pass moves to the next suffix.
  const uint32_t tries = replace ? 1 : kScreenshotSuffixLimit;
  for (uint32_t k = 0; k < tries; ++k) {
    char file[256];
    if (!suffixed(name, k, file, sizeof file)) {
      result = Error::NameTooLong;
      break;
    }
    // A cheap first test that saves encoding the image for a name already in use. It is not the
    // guarantee: another writer can still take the name before the commit.
    if (!replace && name_taken(dir, file)) continue;
    ReplaceFailure why;
    if (k == 0) atomic_remove_stale_temps(dir, kShotTempWriter);
    Result<AtomicFile> af =
        AtomicFile::create(dir, 0600, &why, shot_temp_name, nullptr, t.replace_ops);
    // why.err can be 0 when no system call failed, and EIO then stands in so that the text does
    // not read as success.
    if (af.error != Error::None) {
      set_failure(out, std::strerror(why.err ? why.err : EIO));
      break;
    }
    FILE* stream = af.value.stream();
    if (!stream) {
      af.value.abort();
      set_failure(out, "cannot stream the file");
      break;
    }
    StreamWriter w{stream};
    PngFileMessages messages;
    messages.platform = t.gfx ? t.gfx->services.platform : nullptr;
    Result<PngWriteResult> png = cg_write_png(*src, {&w, stream_write, stream_flush},
                                              {&messages, png_file_message, true}, CgDiagHook{});
    if (png.error != Error::None || !png.value.written) {
      // The temporary file goes with what libpng wrote of it.
      af.value.abort();
      // Errors from cg_write_png go back as the result, while a write that merely did not finish
      // becomes text, with libpng's own message preferred.
      if (png.error != Error::None) result = png.error;
      else set_failure(out, messages.error[0] ? messages.error : "PNG encoding failed");
      break;
    }
    // The image appears under its final name only here. With NoReplace a name that is taken makes
    // the commit fail instead of overwriting the earlier file.
    const Error ce = af.value.commit(file, replace ? ReplacePolicy::Replace : ReplacePolicy::NoReplace,
                                     &why);
    if (ce == Error::None) {
      out->written = true;
      std::snprintf(out->final_path, sizeof out->final_path, "%.*s%s%s", int(folder.size()),
                    folder.data(), folder.empty() ? "" : "/", file);
      break;
    }
    // A name taken since the check moves on to the next suffix.
    if (!replace && why.step == ReplaceStep::Rename && why.err == EEXIST) continue;
    set_failure(out, std::strerror(why.err ? why.err : EIO));
    break;
  }
  // Reached with nothing set when each suffix was taken, the one case in which the loop runs out
  // without a reason.
  if (!out->written && out->failure[0] == 0 && result == Error::None)
    set_failure(out, "no free file name");
  close(dir);
  return result;
}

GfxImageWriter gfx_save_dir_image_writer(GfxScreenshotTarget& t) {
  GfxImageWriter w;
  w.ctx = &t;
  // Saves through this writer replace an existing file of the same name, unlike screenshots. The
  // failure text is dropped and only written is passed on.
  w.write = [](void* ctx, std::string_view path, const CgImage& image, bool* written) {
    static thread_local GfxWriteOutcome outcome;
    outcome = GfxWriteOutcome{};
    const Error e = gfx_write_png_in_save_dir(*static_cast<GfxScreenshotTarget*>(ctx), path,
                                              image, true, &outcome);
    *written = outcome.written;
    return e;
  };
  return w;
}

ScreenshotHooks gfx_screenshot_hooks(GfxScreenshotTarget& t) {
  ScreenshotHooks h;
  // The hooks hold a pointer to t, which must outlive them. They are meant to run in order: the
  // name first, then its folder, then the image.
  h.ctx = &t;
  h.name = shot_name;
  h.make_folder = gfx_screenshot_mkdir;
  h.write_image = gfx_screenshot_write;
  return h;
}

}  // namespace kz3
