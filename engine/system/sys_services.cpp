// system/sys_services.cpp: the engine services and shared game hooks that engine
// set-up puts into the EngineServiceTable and the driver records (input,
// pointer, colours, audio channel state, clocks, assets and images; surface
// view, palette read, backlog ring, quit question, animation slot queries,
// game diagnostics), and the small parameter and string adapters.
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <ctime>
#include <cstring>

#include "gfx/anim.h"
#include "assets/asset.h"
#include "core/byte_order.h"
#include "gfx/gfx.h"
#include "assets/cg/cg.h"
#include "platform/platform_context.h"
#include "system/sys.h"

namespace kz3 {

namespace {

// Adapts the engine's services to the plain function pointers of an EngineServiceTable.
// sys_service_table_fill stores one SysServiceContext and the service functions in the table, and
// each service that needs state casts its void pointer back through this helper, so the context
// must outlive the table's use. Several services answer Unimplemented when the member they depend
// on is null. The remaining functions take their records directly: palette, backlog, surface and
// animation queries, and adapters that read script parameters or write strings into VM memory.
// Failures travel as returned errors or in the error field of a result record.
SysServiceContext& context(void* ctx) { return *static_cast<SysServiceContext*>(ctx); }

}  // namespace

Error sys_service_command(void* ctx, const EngineCommand& cmd) {
  SysServiceContext& c = context(ctx);
  if (!c.command) return Error::Unimplemented;
  return c.command(c.command_context, cmd);
}

Result<uint8_t> sys_service_input_state(void* ctx, uint32_t input) {
  SysServiceContext& c = context(ctx);
  // The range is checked before the binding, so input 16 answers InvalidInput even when no input
  // state is bound.
  if (input >= 16) return Error::InvalidInput;
  if (!c.input) return Error::Unimplemented;
  const InputPressed r = input_gamepad_button(*c.input, input);
  if (r.error != Error::None) return r.error;
  return static_cast<uint8_t>(r.pressed ? 1 : 0);
}

// x and y are written only on success; on an error the caller's values stay as they were.
Error sys_service_mouse_position(void* ctx, int32_t* x, int32_t* y) {
  SysServiceContext& c = context(ctx);
  if (!c.pointer.mouse_state) return Error::Unimplemented;
  const InputPosition p = input_get_mouse_position(c.pointer);
  if (p.error != Error::None) return p.error;
  *x = p.x;
  *y = p.y;
  return Error::None;
}

Error sys_service_colors(void* ctx, uint32_t* first, uint32_t* second) {
  SysServiceContext& c = context(ctx);
  if (!c.colours) return Error::Unimplemented;
  *first = c.colours->shadow_index;
  *second = c.colours->text_index;
  return Error::None;
}

Result<uint8_t> sys_service_channel_active(void* ctx, uint32_t channel) {
  const SysAudioQuery& q = context(ctx).audio;
  if (channel > 5) return Error::InvalidAudioChannel;
  if (!q.stream_voice) return Error::Unimplemented;
  auto voice = q.stream_voice(q.ctx, channel);
  if (!voice.ok()) return voice.error;
  // A voice number of 0 or above counts as active and a negative one as silent, while a failed
  // query is passed on as an error rather than as 0.
  return static_cast<uint8_t>(voice.value >= 0 ? 1 : 0);
}

Result<uint32_t> sys_service_forward(void* ctx) {
  SysServiceContext& c = context(ctx);
  if (!c.platform) return Error::Unimplemented;
  return platform_svc_get_ticks(*c.platform);
}

// The output is cleared before the first check, so a caller without an asset context gets an empty
// LoadedFile and not stale data.
Error sys_service_asset_load(void* ctx, std::string_view name, LoadedFile* out) {
  SysServiceContext& c = context(ctx);
  *out = LoadedFile{};
  if (!c.assets) return Error::Unimplemented;
  return vm_asset_open(*c.assets, AssetType::Bg, name, out);
}

Error sys_service_cg_load(void* ctx, const LoadedFile& f, CgImage** out) {
  SysServiceContext& c = context(ctx);
  *out = nullptr;
  // The data pointer is dereferenced below, so an empty file is refused first, ahead of the
  // missing asset context.
  if (!f.data) return Error::InvalidAssetHandle;
  if (!c.assets) return Error::Unimplemented;
  Result<CgRef> image = cg_load_from_asset(*c.assets, *f.data);
  if (!image.ok()) return image.error;
  *out = image.value.release();  // the VM's table holds it raw
  return Error::None;
}

Error sys_service_asset_release(void* ctx, CgImage* image) {
  SysServiceContext& c = context(ctx);
  if (!image) return Error::None;
  // The count is read on both sides of the diagnostic. If it is still 0 afterwards the image is
  // refused and never reaches cg_free; if the hook raised it, the release goes ahead.
  if (image->refcount == 0) {
    // The asset context hears of it first; its hook may restore a count.
    if (c.assets) {
      CgDiagnostic d;
      d.kind = CgDiagKind::DoubleFree;
      cg_diag_forward(c.assets, d);
    }
    if (image->refcount == 0) return Error::UnownedImage;
  }
  return cg_free(image);
}

// Sets the context and the function pointers but not t.vm, which vm_store_cstring and the
// parameter readers dereference and which must be set elsewhere.
void sys_service_table_fill(EngineServiceTable& t, SysServiceContext& c) {
  t.context = &c;
  t.command = sys_service_command;
  t.input_state = sys_service_input_state;
  t.mouse_position = sys_service_mouse_position;
  t.colors = sys_service_colors;
  t.channel_active = sys_service_channel_active;
  // The tick count comes from sys_service_forward, which passes on platform_svc_get_ticks.
  t.ticks = sys_service_forward;
  t.time = sys_service_time;
  t.localtime = sys_service_localtime;
  t.asset_load = sys_service_asset_load;
  t.cg_load = sys_service_cg_load;
  t.asset_release = sys_service_asset_release;
}

Result<int64_t> sys_service_time(void*) {
  return static_cast<int64_t>(std::time(nullptr));
}

// A time that cannot be converted is no error: the answer is None with a zeroed record, so callers
// must test valid.
Error sys_service_localtime(void*, int64_t t, LocalTime* out) {
  *out = LocalTime{};
  const time_t value = static_cast<time_t>(t);
  struct tm tm {};
  // The round trip through time_t catches a narrower time_t: with 32 bits, 4294967301 would
  // otherwise turn into 5 seconds.
  if (static_cast<int64_t>(value) != t || !localtime_r(&value, &tm)) return Error::None;
  // The fields keep the C library's conventions, with years from 1900 and months from 0: March
  // 2024 is stored as year 124, month 2.
  out->year = tm.tm_year;
  out->month = tm.tm_mon;
  out->weekday = tm.tm_wday;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->valid = 1;
  return Error::None;
}

// dest begins with entry first, while display_rgb is indexed from entry 0. For first 10 and end
// 12, bytes 40 to 47 of the display go to bytes 0 to 7 of dest.
Error sys_hook_palette_read(std::span<const uint8_t> display_rgb,
                            std::span<uint8_t> dest, uint32_t first,
                            uint32_t end) {
  // An empty or reversed range succeeds without a copy; it must leave here because end - first
  // below is unsigned and would wrap.
  if (first >= end) return Error::None;
  if (end > 256 || dest.size() < uint64_t{end - first} * 4 ||
      display_rgb.size() < uint64_t{end} * 4)
    return Error::InvalidPalette;
  for (uint32_t e = first; e < end; ++e) {
    const uint8_t* src = display_rgb.data() + 4 * e;
    uint8_t* d = dest.data() + 4 * (e - first);
    // The first and third bytes change places, and the fourth becomes 255 whatever the source
    // holds there.
    d[0] = src[2];
    d[1] = src[1];
    d[2] = src[0];
    d[3] = 255;
  }
  return Error::None;
}

// Ops 0 to 6 each have a case; a higher number returns the default result without an error or a
// warning.
BacklogOpResult backlog_ring_op(BacklogRing& ring, LogConsole* log,
                                uint32_t op, uint32_t n) {
  BacklogOpResult r;
  auto entry = [&](const char* function, int32_t line) -> const BacklogEntry* {
    if (n >= kVmBacklogEntries) {
      if (log) log_warning(*log, {"backlog", function, line}, "Invalid backlog index: %u\n", n);
      return nullptr;
    }
    // n counts from the oldest entry, not from the start of the array: with oldest at 5, n = 0 is
    // entries[5], and the modulo wraps past the end.
    const BacklogEntry& e = ring.entries[(ring.oldest + n) % kVmBacklogEntries];
    // An entry whose finished is not 1 gives null without a warning, and the caller then leaves
    // the result's value at its default.
    return e.finished == 1 ? &e : nullptr;
  };
  switch (op) {
    case 0: {
      VmMemory* m = ring.memory;
      const uint64_t bytes = uint64_t{kVmBacklogEntries} * kVmBacklogBufferSize;
      // The whole buffer area is checked before anything is cleared, so a failed reset leaves the
      // ring as it was.
      if (!m || !vm_mem_fits(*m, kVmBacklogBuffers, bytes)) {
        r.error = Error::OutOfBounds;
        return r;
      }
      std::memset(m->image + kVmBacklogBuffers, 0, bytes);
      for (BacklogEntry& e : ring.entries) e = BacklogEntry{};
      ring.head = ring.oldest = 0;
      ring.empty = 1;
      return r;
    }
    case 1: r.error = backlog_entry_begin(ring); return r;
    case 2: r.error = backlog_entry_end(ring); return r;
    case 3: {
      if (ring.empty) return r;
      uint32_t k = ring.oldest % kVmBacklogEntries;
      if (ring.entries[k].finished != 1) return r;
      // The test comes last because a full ring ends on the index it began with, and a leading
      // test would count 0. Finished values 1, 1, 0 from the oldest on give 2.
      do {
        ++r.value;
        k = (k + 1) % kVmBacklogEntries;
      } while (k != ring.oldest % kVmBacklogEntries && ring.entries[k].finished != 0);
      return r;
    }
    case 4: {
      const BacklogEntry* e = entry("backlog_get_pointer", 144);
      // The pointer difference is the entry's place in the array, so entries[2] answers the buffer
      // base plus two buffer sizes, whatever n was asked for.
      if (e) r.value = kVmBacklogBuffers + kVmBacklogBufferSize * static_cast<uint32_t>(e - ring.entries);
      return r;
    }
    case 5: {
      const BacklogEntry* e = entry("backlog_has_voice", 157);
      if (e) r.value = e->voice;
      return r;
    }
    case 6: ring.entries[ring.head % kVmBacklogEntries].voice = 1; return r;
  }
  return r;
}

uint8_t sys_hook_state_query(PlatformContext& p) {
  // A game asking whether to quit never raises a desktop box of its own:
  // without the host's question the answer is "stay".
  const PlatformGfx::QuitOverride& q = p.gfx.quit_override;
  return q.enabled && q.ask && q.ask(q.ctx, p) ? 1 : 0;
}

// The view borrows the surface's own pixels, so it must not be used after the surface is freed or
// replaced.
SysSurfaceView sys_hook_surface(GfxContext& g, uint32_t i) {
  SysSurfaceView v;
  SurfaceSlot* slot = gfx_get_surface(g, i, &v.error);
  if (!slot) return v;
  const SDL_Surface* s = slot->surface;
  const int32_t bpp = s->format ? s->format->BytesPerPixel : 0;
  // The sign checks protect the unsigned size product below, and the pitch must hold a full row:
  // 100 pixels of 3 bytes need at least 300.
  if (s->pitch < 0 || s->h < 0 || s->w < 0 || !s->pixels ||
      (bpp != 1 && bpp != 3 && bpp != 4) || int64_t{s->pitch} < int64_t{s->w} * bpp) {
    v.error = Error::InvalidSurface;
    return v;
  }
  v.pixels = static_cast<uint8_t*>(s->pixels);
  v.size = uint64_t(s->pitch) * uint64_t(s->h);
  v.pitch = s->pitch;
  v.width = s->w;
  v.height = s->h;
  v.bytes_per_pixel = static_cast<uint8_t>(bpp);
  return v;
}

namespace {

// Without a layout the limit is 0 and no slot is valid; a larger layout value is cut to
// kAnimSlotMax so that indexes stay inside the slot array.
uint32_t anim_limit(const VmMemory& m) {
  const uint32_t limit = m.layout ? m.layout->anim_slot_limit : 0;
  return limit < kAnimSlotMax ? limit : kAnimSlotMax;
}

}  // namespace

Result<uint8_t> sys_hook_flag_read(AnimContext& a, const VmMemory& m, uint32_t n) {
  if (n >= anim_limit(m)) return anim_raise(a, kAnimDiagSlot, n);
  return static_cast<uint8_t>(a.slots[n].state != AnimSlotState::Stopped ? 1 : 0);
}

// Stops at the first slot that is not Stopped. A limit of 0 answers 0 and raises no diagnostic,
// unlike a query for one slot.
Result<uint8_t> sys_hook_first_flag(AnimContext& a, const VmMemory& m) {
  const uint32_t limit = anim_limit(m);
  for (uint32_t n = 0; n < limit; ++n)
    if (a.slots[n].state != AnimSlotState::Stopped) return uint8_t{1};
  return uint8_t{0};
}

Error game_diag_report(void* ctx, const GameDiagnostic& d) {
  if (!ctx) return Error::UnboundOperation;
  return platform_svc_report_game_diagnostic(*static_cast<PlatformContext*>(ctx), d);
}

// The hook keeps the address of p, so the platform context must live as long as the hook is in
// use.
GameDiagHook game_diag_hook(PlatformContext& p) {
  GameDiagHook h;
  h.ctx = &p;
  h.report = game_diag_report;
  return h;
}

// Copies up to the first NUL in text, so five bytes "ab", NUL, "cd" store "ab" and a terminator.
// The offset counts from heap_initial.
Error vm_store_cstring(EngineServiceTable& t, uint32_t offset,
                       std::string_view text) {
  const size_t nul = text.find('\0');
  const size_t n = nul == std::string_view::npos ? text.size() : nul;
  VmMemory& m = *t.vm->memory;
  const uint64_t dest = uint64_t{m.layout->heap_initial} + offset;
  // The sum is formed in 64 bits so that it cannot wrap to a low address, and the extra byte is
  // room for the terminator.
  if (dest > 0xFFFFFFFFu || !vm_mem_fits(m, dest, uint64_t{n} + 1)) return Error::OutOfBounds;
  std::memcpy(m.image + dest, text.data(), n);
  m.image[dest + n] = 0;
  return Error::None;
}

// The view borrows text and is cut at 128 bytes when no NUL comes earlier; text must be readable
// up to its NUL or for 128 bytes.
std::string_view cstring_slice128(const char* text) {
  const void* nul = std::memchr(text, 0, 128);
  return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : 128};
}

Result<uint32_t> vm_anim_slot_param(EngineServiceTable& t, VmParams& p,
                                    Error (*report)(void* ctx, uint32_t group,
                                                    uint32_t member),
                                    void* report_ctx) {
  auto group = _vm_expr_param(*t.vm, p, 1, "vm_anim_param");
  if (!group.ok()) return group.error;
  auto member = _vm_expr_param(*t.vm, p, 2, "vm_anim_param");
  if (!member.ok()) return member.error;
  // The number in 64 bits: one past the 32-bit range names no stream and
  // is reported as the pair is.
  const uint64_t number = uint64_t{group.value} * 10 + member.value;
  // Group 12 and member 3 give 123. Group 1 with member 4294967290 gives 4294967300, which is past
  // 32 bits and goes to the report.
  if (group.value < 100 && number <= UINT32_MAX) return static_cast<uint32_t>(number);
  const Error e = report ? report(report_ctx, group.value, member.value) : Error::None;
  // A bad pair never yields a number: even a report that answers None, or a missing one, ends in
  // FatalCallbackReturned.
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

namespace {

// Number parameters 1..n into out[0..n-1].
Error read_params(uint32_t* out, uint32_t n, EngineServiceTable& t, VmParams& p,
                  std::string_view name) {
  // Reading stops at the first parameter that fails, with the values before it already stored in
  // out.
  for (uint32_t i = 0; i < n; ++i) {
    auto v = _vm_expr_param(*t.vm, p, i + 1, name);
    if (!v.ok()) return v.error;
    out[i] = v.value;
  }
  return Error::None;
}

}  // namespace

Error vm_read_param_array10(uint32_t out[10], EngineServiceTable& t,
                            VmParams& p, std::string_view name) {
  return read_params(out, 10, t, p, name);
}

Error sys_graphics_read_params(uint32_t out[11], EngineServiceTable& t, VmParams& p,
                               std::string_view name) {
  return read_params(out, 11, t, p, name);
}

Result<uint32_t> vm_param_number_or_zero(EngineServiceTable& t, VmParams& p,
                                         uint32_t i) {
  // A parameter left off the end counts as 0: with three parameters, index 3 answers 0 and is not
  // evaluated.
  if (i >= p.count) return 0u;
  return _vm_expr_param(*t.vm, p, i, "");
}

}  // namespace kz3
