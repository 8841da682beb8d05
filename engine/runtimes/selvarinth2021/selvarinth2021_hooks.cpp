// runtimes/selvarinth2021/selvarinth2021_hooks.cpp: the hooks the interpreter
// reaches the host through: the paced present of the 8-bit screen, the
// poll with its key map, TrueType text drawn into an 8-bit buffer, the line
// handed to the Session, the current sound, the delay and the log line;
// and the engine-state view of a running runtime. Events are read by their
// SDL field offsets (only the platform layer includes SDL's event header).
#include <SDL_surface.h>
#include <SDL_ttf.h>

#include <bit>
#include <cstring>

#include "assets/arc/archive.h"
#include "core/codepage.h"
#include "core/utf8.h"
#include "runtimes/selvarinth2021/selvarinth2021_private.h"

namespace kz3 {
namespace {

// Joins the VM to the screen, input, fonts, mixer and Session of the host. The platform calls go
// through the runtime's io table, whose entries may be null; such a step is skipped. Each hook
// also accepts a null runtime and then does as little as it can, though polling reports a quit.
// Frames go from palette indices to 32-bit pixels to the texture, and text from Shift-JIS to UTF-8
// before it is drawn or published. The state view at the end borrows the VM's memory instead of
// copying it.
constexpr uint32_t kEventQuit = 0x100;
constexpr uint32_t kEventKeyDown = 0x300;
constexpr uint32_t kEventKeyUp = 0x301;
constexpr uint32_t kEventMouseMotion = 0x400;
constexpr uint32_t kEventMouseDown = 0x401;
constexpr uint32_t kEventMouseUp = 0x402;
// 2,560 bytes: the texture upload takes the frame as rows of 640 pixels, whatever screen_width
// says.
constexpr int32_t kScreenPitch = 640 * 4;
// The alpha, out of 255, from which a glyph's pixel is drawn.
constexpr uint8_t kDrawAlpha = 96;

// An SDL event as raw bytes, read at the fields' offsets.
struct RawSdlEvent {
  // The platform writes a whole SDL_Event here, so the array needs that union's size and
  // alignment. Fields are read with memcpy, which needs neither the type's definition nor an
  // aligned offset.
  alignas(8) uint8_t bytes[56] = {};
  SDL_Event* sdl() { return reinterpret_cast<SDL_Event*>(bytes); }
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  }
  int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
};

// Takes SDL scancodes, which name key positions and not characters. It only raises flags; Control
// is lowered by the key-up case of the poll, the others not in this code.
void key_down(Selvarinth2021Input& in, int32_t scan) {
  switch (scan) {
    case 29:   // Z
    case 40:   // Return
    case 44:   // Space
    case 88: in.confirm = 1; break;  // keypad Enter
    case 27:   // X
    case 41:   // Escape
    case 42: in.cancel = 1; break;  // Backspace
    case 82: in.up = 1; break;
    case 81: in.down = 1; break;
    case 80: in.left = 1; break;
    case 79: in.right = 1; break;
    case 224:
    case 228: in.control = 1; break;  // left and right Control
    default: break;
  }
}

int32_t width_estimate(size_t length) {
  // Eight pixels a byte, so a two-byte character counts as 16; 80 bytes reach the screen's 640,
  // where the estimate stops.
  return length < 80 ? static_cast<int32_t>(8 * length) : 640;
}

// Whether the font lacks a glyph for a code point from 33 up.
bool font_lacks_any(TTF_Font* font, const uint8_t* t, size_t n) {
  for (size_t i = 0; i < n;) {
    const size_t len = utf8_sequence_at(t, n, i);
    // Malformed UTF-8 counts as a missing glyph, which also keeps the loop from standing still on
    // a length of 0.
    if (len == 0) return true;
    // The shift strips the lead byte's length bits. For E3 81 82 the length is 3 and the mask
    // 0x0F, so cp goes 0x3, 0xC1, 0x3042. Spaces and control codes, below 33, need no glyph.
    uint32_t cp = len == 1 ? t[i] : t[i] & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (t[i + k] & 0x3F);
    if (cp >= 33 && !TTF_GlyphIsProvided32(font, cp)) return true;
    i += len;
  }
  return false;
}

}  // namespace

const Selvarinth2021Platform kSelvarinth2021Platform = {
    .ticks = platform_get_ticks,
    .delay = platform_delay,
    .poll_event = platform_poll_event,
    .update_texture = platform_update_texture,
    .render_clear = platform_render_clear,
    .render_copy = platform_render_copy,
    .present_frame = platform_present_frame,
};

// The palette must have 256 entries, as all are read whatever the indices use, and the frame must
// have room for 4 * count bytes.
void selvarinth2021_expand_frame(uint8_t* frame, const uint8_t* indices, uint64_t count,
                                 const Rgb* palette) {
  // R, G, B, 255 in memory order, one word a palette entry.
  uint32_t table[256];
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t px[4] = {palette[i].r, palette[i].g, palette[i].b, 255};
    std::memcpy(&table[i], px, 4);
  }
  uint64_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight indices read at once, two pixels written at once.
    for (; i + 8 <= count; i += 8) {
      // On a little-endian machine the lowest byte is the first index and the low half of each
      // output word the first pixel. With another byte order this block is left out and the loop
      // below does all the work.
      uint64_t in;
      std::memcpy(&in, indices + i, 8);
      uint64_t out[4];
      for (int k = 0; k < 4; ++k) {
        out[k] = table[in & 0xFF] | uint64_t{table[(in >> 8) & 0xFF]} << 32;
        in >>= 16;
      }
      std::memcpy(frame + 4 * i, out, sizeof out);
    }
  }
  // The rest that does not fill a group of eight: of 19 indices, 16 are done above and 3 here.
  for (; i < count; ++i) std::memcpy(frame + 4 * i, &table[indices[i]], 4);
}

// False means the frame was dropped, or there is no runtime; true means its turn was taken, even
// when no texture or renderer exists to show it.
bool selvarinth2021_present(Selvarinth2021Runtime* h, const uint8_t* indices, uint64_t count,
                            const Rgb* palette) {
  if (!h) return false;
  const Selvarinth2021Platform& io = *h->io;
  // The time since the last present is an unsigned difference, which stays right when the tick
  // counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  const uint32_t now = io.ticks ? io.ticks() : 0;
  // A present within the frame period of the last one is dropped.
  if (h->frame_period_ms != 0 && now - h->last_present_ms < h->frame_period_ms &&
      !h->force_present)
    return false;
  // Set only for a present that goes ahead, so dropped ones do not push the next back.
  // force_present serves one present and is then used up.
  h->last_present_ms = now;
  h->force_present = 0;
  const uint64_t screen = uint64_t{h->screen_width} * h->screen_height;
  const uint64_t n = count < screen ? count : screen;
  // If the input is missing or the frame too small, the expansion is skipped and the frame's
  // earlier contents are presented again.
  if (h->frame && indices && palette && n * 4 <= h->frame_bytes)
    selvarinth2021_expand_frame(h->frame, indices, n, palette);
  SpecialVideo& v = h->video;
  if (h->frame && v.texture && v.renderer) {
    if (io.update_texture) (void)io.update_texture(v.texture, nullptr, h->frame, kScreenPitch);
    if (io.render_clear) (void)io.render_clear(v.renderer);
    if (io.render_copy) (void)io.render_copy(v.renderer, v.texture, nullptr, nullptr);
    if (io.present_frame) io.present_frame(v.renderer);
  }
  return true;
}

// Empties the event queue into the input flags and returns false once the game should quit. Clicks
// and key presses are only raised here, so the caller must clear them after use.
bool selvarinth2021_poll_events(Selvarinth2021Runtime* h, Selvarinth2021Input& in) {
  if (!h) {
    in.quit = 1;
    return false;
  }
  const RuntimeHostHooks& host = h->hooks;
  // The Session's own poll comes first; an error from it counts as a quit, and the SDL events are
  // left unread.
  if (host.poll && host.session && host.poll(*host.session) != Error::None) {
    in.quit = 1;
    return false;
  }
  RawSdlEvent e;
  while (h->io->poll_event && h->io->poll_event(e.sdl()) == 1) {
    switch (e.u32(0)) {
      // Returns at once, leaving any later events in the queue.
      case kEventQuit: in.quit = 1; return false;
      case kEventKeyDown: key_down(in, e.i32(16)); break;
      case kEventKeyUp:
        if (e.i32(16) == 224 || e.i32(16) == 228) in.control = 0;
        break;
      case kEventMouseMotion:
        in.x = e.i32(20);
        in.y = e.i32(24);
        break;
      case kEventMouseDown:
        in.x = e.i32(20);
        in.y = e.i32(24);
        // The held flag lasts until the button is released, while the click stays set after that,
        // so a short press is not lost between polls.
        if (e.bytes[16] == 1) in.left_held = in.left_click = 1;
        if (e.bytes[16] == 3) in.right_click = 1;
        break;
      case kEventMouseUp:
        if (e.bytes[16] == 1) in.left_held = 0;
        break;
      default: break;
    }
    // Cleared so that no bytes of this event are left under a shorter one.
    e = RawSdlEvent{};
  }
  return in.quit != 1;
}

// Returns the text's width in pixels, at most 640. If it cannot be drawn, the estimate is returned
// so that the caller still has a width to advance by.
int32_t selvarinth2021_draw_text(Selvarinth2021Runtime* h, uint8_t* pixels, uint64_t size,
                                 uint32_t width, uint32_t height, int32_t x, int32_t y,
                                 const char* text, size_t length, uint8_t colour) {
  const int32_t estimate = width_estimate(length);
  if (!h) return estimate;
  TTF_Font* font = h->fonts.primary ? h->fonts.primary : h->fonts.secondary;
  if (!font) return estimate;
  Result<OwnedBytes> utf8 = sjis_to_utf8(h->allocator, {text, length});
  if (!utf8.ok()) return estimate;
  if (utf8.value.empty()) return 0;
  // One missing glyph moves the whole string to the secondary font, so a line is not drawn in two
  // faces. The secondary font is not checked in turn.
  if (h->fonts.primary && h->fonts.secondary &&
      font_lacks_any(h->fonts.primary, utf8.value.data(), utf8.value.size()))
    font = h->fonts.secondary;
  SDL_Surface* s = TTF_RenderUTF8_Blended(font, reinterpret_cast<const char*>(utf8.value.data()),
                                          SDL_Color{255, 255, 255, 255});
  if (!s) return estimate;
  // Blended text has 32-bit pixels with the coverage in alpha. An 8-bit buffer cannot mix colours,
  // so each pixel is either set to the colour or left alone.
  if (s->pixels && s->format && s->format->BytesPerPixel >= 4 && pixels) {
    const uint32_t amask = s->format->Amask;
    const uint8_t ashift = s->format->Ashift;
    for (int32_t row = 0; row < s->h; ++row) {
      const int64_t ty = int64_t{y} + row;
      if (ty < 0 || ty >= height) continue;
      // Rows are stepped by the surface's pitch, which may be wider than its pixels.
      const auto* line = static_cast<const uint8_t*>(s->pixels) + int64_t{row} * s->pitch;
      for (int32_t col = 0; col < s->w; ++col) {
        const int64_t tx = int64_t{x} + col;
        if (tx < 0 || tx >= width) continue;
        uint32_t px;
        std::memcpy(&px, line + 4 * col, 4);
        if (((px & amask) >> ashift) < kDrawAlpha) continue;
        const uint64_t at = static_cast<uint64_t>(ty) * width + static_cast<uint64_t>(tx);
        // The clipping above relies on width and height; this test also holds the write within the
        // block's real size if the two disagree.
        if (at < size) pixels[at] = colour;
      }
    }
  }
  // The surface's width counts even where the text was clipped at the buffer's edge.
  const int32_t drawn = s->w < 640 ? s->w : 640;
  SDL_FreeSurface(s);
  return drawn;
}

// Text that cannot be converted is dropped and not counted. The UTF-8 bytes are freed on return,
// so a publisher that keeps the line must copy it.
void selvarinth2021_print_message(Selvarinth2021Runtime* h, const char* text, size_t length) {
  if (!h || !h->publisher.publish) return;
  Result<OwnedBytes> utf8 = sjis_to_utf8(h->allocator, {text, length});
  if (!utf8.ok()) return;
  ++h->messages;
  // Each line is a new one for the Session, whatever its text.
  const void* identity = reinterpret_cast<const void*>(static_cast<uintptr_t>(h->messages));
  h->publisher.publish(h->publisher.session, reinterpret_cast<const char*>(utf8.value.data()),
                       utf8.value.size(), identity);
}

void selvarinth2021_play_sound(Selvarinth2021Runtime* h, const uint8_t* bytes, size_t length,
                               bool) {
  if (!h || !h->audio_open) return;
  // The old sound goes before the new one is prepared, so any failure below leaves silence. The
  // unnamed last parameter has no effect.
  special_sound_release(h->sound);
  // The stream outlives this call, so it gets its own copy and the caller may let its bytes go.
  Result<OwnedBytes> copy = OwnedBytes::copy_of(h->allocator, {bytes, length}, true);
  if (!copy.ok()) return;
  Result<ArchiveData*> sound = archive_data_adopt_named(std::move(copy.value), "fenro2.wav", {});
  if (!sound.ok()) return;
  // The stream takes its own reference to the sound; this one is let go
  // whether the stream opened or not.
  Result<AudioStream*> stream = mixer_stream_open(h->mixer, sound.value, 0);
  if (stream.ok() && stream.value) {
    audio_stream_play(*stream.value);
    // Stored only once playing; the release order pairs with the acquire load in
    // selvarinth2021_state_fill, so a reader that sees the pointer also sees the finished stream.
    h->sound.store(stream.value, std::memory_order_release);
  }
  (void)archive_data_release(sound.value);
}

void selvarinth2021_stop_sound(Selvarinth2021Runtime* h) {
  if (h) special_sound_release(h->sound);
}

void selvarinth2021_delay(Selvarinth2021Runtime* h, uint32_t ms) {
  if (h && h->io->delay) h->io->delay(ms);
}

// The text and its line end go out as two writes, so the text should not bring its own.
void selvarinth2021_log_line(Selvarinth2021Runtime* h, const char* text, size_t length) {
  if (!h || !h->hooks.log_write) return;
  (void)h->hooks.log_write(h->hooks.session, text, length);
  (void)h->hooks.log_write(h->hooks.session, "\n", 1);
}

// Fills a view kept in the runtime itself, so out stays usable after the return but the next call
// overwrites it. Frame names, flags and words are pointers into the VM and follow its later
// changes. Without a VM out is left alone.
bool selvarinth2021_state_fill(const SpecialRuntime& rt, NativeStateView& out) {
  auto* h = static_cast<Selvarinth2021Runtime*>(rt.payload);
  if (!h || !h->vm) return false;
  const Selvarinth2021Vm& vm = *h->vm;
  Selvarinth2021StateStore& st = h->state;
  Selvar21StateView& v = st.view;
  v = Selvar21StateView{};
  v.screen_width = h->screen_width;
  v.screen_height = h->screen_height;
  v.sound_set = h->sound.load(std::memory_order_acquire) != nullptr;
  // The count is held to the size of the frame arrays before it bounds the loop.
  v.frame_count = vm.frame_count < kSelvarinth2021Frames ? vm.frame_count : kSelvarinth2021Frames;
  for (uint64_t i = 0; i < v.frame_count; ++i) {
    const Selvarinth2021Frame& f = vm.frames[i];
    st.frames[i] = {f.name_length, f.position, f.name, f.borrowed != 0, f.procedure != 0};
  }
  v.frames = st.frames;
  v.stack_pointer = vm.stack_depth;
  v.steps = vm.step_count;
  v.pending_choices = vm.choice_count;
  v.halted = vm.quit != 0;
  v.flags = vm.flags;
  v.vars = vm.words;
  out = NativeStateView{};
  out.tag = 3;
  out.selvar21 = &v;
  return true;
}

}  // namespace kz3
