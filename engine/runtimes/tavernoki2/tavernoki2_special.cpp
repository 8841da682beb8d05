// runtimes/tavernoki2/tavernoki2_special.cpp: the tavernoki2 kind of the
// special path. The launch builds the host and runtime records in a fixed
// order (folders, VM image, window, fonts, display buffers, input, audio,
// the System-call record, the code area, the core VM, the cursor) and
// releases what it made in reverse on any failure; the loop runs
// "START.MES"; the teardown frees the cursors, hands the runtime to its own
// destroy and closes the save folder.
#include "runtimes/tavernoki2/tavernoki2_special.h"

#include <cerrno>
#include <cstring>

#include "core/byte_order.h"
#include "gfx/gfx.h"

namespace kz3 {
namespace {

constexpr uint32_t kCodeAreaLength = 2002434;
constexpr uint32_t kAudioSubsystem = 0x10;
constexpr uint32_t kVideoSubsystem = 0x20;

struct InitialWord {
  uint32_t offset;
  uint8_t width;
  uint32_t value;
};
constexpr InitialWord kInitialWords[] = {
    {2176, 4, 2232},       {2232, 2, 2634},       {2236, 2, 9743},
    {2246, 4, 0x01900280}, {2256, 4, 0x00100010}, {2262, 4, 0x00100010},
    {2390, 4, 0x00020000}, {2414, 4, 0x00002000}, {2418, 4, 0x00802800},
    {2422, 4, 0x00802B20},
};

SpecialVideoSpec video_spec() {
  SpecialVideoSpec s;
  s.subsystems = kVideoSubsystem;
  s.title = "Tavernika 2";
  s.window_flags = 0x4;  // shown
  s.renderer_flags = 0x1;  // software only
  s.software_fallback = false;
  s.check_logical_size = true;
  s.texture_format = kTextureArgb8888;
  s.subsystem_error = Error::Tavernoki2VideoInitialization;
  s.window_error = Error::Tavernoki2Window;
  s.renderer_error = Error::Tavernoki2Renderer;
  s.logical_size_error = Error::Tavernoki2LogicalSize;
  s.texture_error = Error::Tavernoki2Texture;
  return s;
}

const Tavernoki2Services& services_of(const SpecialRuntime& rt) { return *rt.row->tavernoki2; }
Tavernoki2Host& host_of(const SpecialRuntime& rt) {
  return *static_cast<Tavernoki2Host*>(rt.payload);
}

// The display's pixel buffers in the order listed, then the frame buffer.
Error display_buffers(Tavernoki2Display& d) {
  for (size_t i = 0; i < 5; ++i) {
    Tavernoki2Surface& s = d.surfaces[i];
    const uint32_t w = kTavernoki2SurfaceSizes[i][0];
    const uint32_t h = kTavernoki2SurfaceSizes[i][1];
    s.pixels = static_cast<uint8_t*>(allocator_alloc_cleared(d.allocator, uint64_t{w} * h, 8));
    if (!s.pixels) return Error::OutOfMemory;
    s.size = uint64_t{w} * h;
    s.width = w;
    s.height = h;
    s.pitch = w;
  }
  const uint64_t pixels = uint64_t{kSpecialScreenWidth} * kSpecialScreenHeight;
  d.frame = static_cast<uint32_t*>(allocator_alloc_cleared(d.allocator, pixels * 4, 4));
  if (!d.frame) return Error::OutOfMemory;
  d.frame_pixels = pixels;
  return Error::None;
}

void display_release(const SpecialPlatform& p, Tavernoki2Display& d) {
  if (d.frame) special_free_filled(d.allocator, d.frame, d.frame_pixels * 4, 4);
  d.frame = nullptr;
  d.frame_pixels = 0;
  for (size_t i = 5; i-- > 0;) {
    Tavernoki2Surface& s = d.surfaces[i];
    if (s.pixels) special_free_filled(d.allocator, s.pixels, s.size, 8);
    s = Tavernoki2Surface{};
  }
  if (d.ttf_ready) p.ttf_quit();
  d.ttf_ready = 0;
  SpecialVideo v{d.window, d.renderer, d.texture, d.subsystems};
  special_video_close(p, v);
  d.window = nullptr;
  d.renderer = nullptr;
  d.texture = nullptr;
  d.subsystems = 0;
  d.display_open = 0;
}

void host_free(const SpecialPlatform& p, Tavernoki2Host* h) {
  if (h->save_dir >= 0) (void)p.close_fd(h->save_dir);
  allocator_delete(h->allocator, h);
}

// --- The Session's acts --------------------------------------------------------------

// The runtime keeps its own pacing.
uint32_t act_frame_rate(SpecialRuntime&, uint32_t) { return 0; }
void act_redraw(SpecialRuntime& rt) { host_of(rt).runtime->display.dirty = 1; }
void act_reset_input(SpecialRuntime& rt) {
  Tavernoki2Input& in = host_of(rt).runtime->input;
  std::memset(in.keys, 0, sizeof in.keys);
  std::memset(in.key_tail, 0, sizeof in.key_tail);
  std::memset(in.mouse, 0, sizeof in.mouse);
}
void act_pause_audio(SpecialRuntime& rt, bool paused) {
  special_mixer_pause(host_of(rt).runtime->mixer, paused);
}
Error act_capture(SpecialRuntime& rt) {
  Tavernoki2Display& d = host_of(rt).runtime->display;
  GfxIndexedFrame f;
  f.pixels = d.surfaces[0].pixels;
  f.pixels_len = d.surfaces[0].size;
  f.width = d.surfaces[0].width;
  f.height = d.surfaces[0].height;
  f.pitch = d.surfaces[0].pitch;
  f.renderer = d.renderer;
  f.texture = d.texture;
  f.output = d.frame;
  f.output_len = d.frame_pixels;
  std::memcpy(f.palette, d.palette, sizeof f.palette);
  f.dirty = d.dirty;
  f.video_ready = d.display_open;
  const Error e = gfx_present_indexed_frame(f, true);
  d.dirty = f.dirty;
  return e;
}
bool act_battle_menu(SpecialRuntime& rt) {
  const auto fn = services_of(rt).request_battle_menu;
  return fn && fn(*host_of(rt).runtime);
}

}  // namespace

void tavernoki2_runtime_release(const SpecialPlatform& p, Tavernoki2Runtime* rt) {
  if (!rt) return;
  engine_close_audio_device(rt->mixer);
  if (rt->audio_started) p.quit_subsystems(kAudioSubsystem);
  rt->audio_started = 0;
  display_release(p, rt->display);
  if (rt->resources.game_dir >= 0) (void)p.close_fd(rt->resources.game_dir);
  rt->resources.game_dir = -1;
  if (rt->vm_image) special_free_filled(rt->allocator, rt->vm_image, rt->vm_image_size, 8);
  rt->vm_image = nullptr;
  allocator_delete(rt->allocator, rt);
}

bool tavernoki2_special_bound(const SpecialRuntimeRow& row) {
  const Tavernoki2Services* s = row.tavernoki2;
  const CoreVmOwner& o = s ? s->vm_owner : CoreVmOwner{};
  return s && row.select_fonts && s->descriptor && s->layout && s->profile && s->masks &&
         o.engine_request && o.game_request && o.byte_log && o.mes_load && o.mes_run &&
         o.mes_call_indexed && s->input_create && s->local_time && s->mes_load && s->mes_run &&
         s->runtime_destroy;
}

Error tavernoki2_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                                SpecialRuntime& out) {
  out.tag = RuntimeKind::Tavernoki2;
  if (!tavernoki2_special_bound(row)) return Error::Unimplemented;
  const Tavernoki2Services& sv = *row.tavernoki2;
  const SpecialPlatform& p = *row.platform;
  const Allocator alloc = a.allocator;

  Tavernoki2Host* h = allocator_new<Tavernoki2Host>(alloc);
  if (!h) return Error::OutOfMemory;
  h->allocator = alloc;
  // The save root is absolute: the Session made sure of it.
  h->save_dir = p.open_dir(a.save_root);
  if (h->save_dir < 0) {
    const Error e = error_from_errno(errno);
    host_free(p, h);
    return e;
  }
  h->save_dir_set = 1;
  const char* trace = p.get_env("KZ3_CAMPAIGN_TRACE");
  h->campaign_trace = trace && trace[0] != '\0' ? 1 : 0;
  h->hooks = a.hooks;
  h->game_root = a.game_root;
  h->self = h;
  h->services = &sv;

  Tavernoki2Runtime* rt = allocator_new<Tavernoki2Runtime>(alloc);
  if (!rt) {
    host_free(p, h);
    return Error::OutOfMemory;
  }
  rt->allocator = alloc;
  auto fail = [&](Error e) {
    tavernoki2_runtime_release(p, rt);
    host_free(p, h);
    return e;
  };
  rt->vm_image = static_cast<uint8_t*>(allocator_alloc_cleared(alloc, kTavernoki2MemoryBytes, 8));
  if (!rt->vm_image) return fail(Error::OutOfMemory);
  rt->vm_image_size = kTavernoki2MemoryBytes;
  for (const InitialWord& w : kInitialWords) {
    if (w.width == 2)
      store_le16(rt->vm_image + w.offset, static_cast<uint16_t>(w.value));
    else
      store_le32(rt->vm_image + w.offset, w.value);
  }

  rt->resources.game_dir = p.open_dir(a.game_root);
  if (rt->resources.game_dir < 0) return fail(error_from_errno(errno));

  Tavernoki2Display& d = rt->display;
  d.allocator = alloc;
  SpecialVideo video;
  if (Error e = special_video_open(p, video_spec(), &video); e != Error::None) return fail(e);
  d.window = video.window;
  d.renderer = video.renderer;
  d.texture = video.texture;
  d.subsystems = video.subsystems;
  if (p.ttf_init() < 0) return fail(Error::Tavernoki2TtfInitialization);
  d.ttf_ready = 1;
  d.text.allocator = alloc;
  d.text.primary_font = a.primary_font;
  d.text.secondary_font = a.secondary_font;
  d.text.scale = special_text_scale(a.text_scale);
  if (Error e = display_buffers(d); e != Error::None) return fail(e);
  d.dirty = 1;
  d.display_open = 1;

  rt->game_root = a.game_root;
  rt->primary_font = a.primary_font;
  rt->secondary_font = a.secondary_font;
  rt->text_scale = special_text_scale(a.text_scale);
  rt->window_title = kTavernoki2Title;
  rt->host = h;
  rt->save_dir = h->save_dir;
  rt->save_dir_set = 1;
  rt->switches[0] = 1;
  rt->switches[1] = 1;
  rt->switches[2] = 0;
  rt->services = &sv;
  rt->memory = {rt->vm_image, rt->vm_image_size, sv.layout, sv.profile, sv.masks};
  std::memcpy(rt->layout_constants, kTavernoki2LayoutConstants, sizeof rt->layout_constants);
  rt->resources.allocator = alloc;
  for (size_t i = 0; i < 4; ++i) rt->resources.archives[i] = kTavernoki2Archives[i];
  std::memset(rt->resources.enabled, 1, sizeof rt->resources.enabled);

  rt->input.window = d.window;
  rt->input.memory = &rt->memory;
  rt->input.runtime = rt;
  rt->input.hooks_enabled = 1;
  if (Error e = sv.input_create(*rt, rt->input); e != Error::None) return fail(e);

  if (p.init_subsystems(kAudioSubsystem) != 0) return fail(Error::Tavernoki2AudioInitialization);
  rt->audio_started = 1;
  if (Error e = special_mixer_open(p, rt->mixer, alloc, rt, sv.mixer); e != Error::None)
    return fail(e);

  rt->syscalls = {alloc, &rt->mixer, rt};

  const uint64_t data = sv.layout->file_data_offset;
  // A layout whose code area leaves the image is a fault of the constant
  // rows, not of the game.
  if (data + kCodeAreaLength > kTavernoki2CodeLimit) return fail(Error::Unexpected);
  rt->code = {rt->vm_image + data, static_cast<uint32_t>(data), kCodeAreaLength, &rt->memory,
              &rt->display, &rt->input, sv.code_table};

  Result<Tavernoki2LocalTime> now = sv.local_time();
  if (!now.ok()) return fail(now.error);
  if (sv.layout->game != GameId::Tavernoki2) return fail(Error::UnsupportedGame);

  CoreVmOwner owner = sv.vm_owner;
  owner.context = rt;
  if (Error e = vm_core_init(rt->vm, *sv.descriptor, rt->memory, owner); e != Error::None)
    return fail(e);
  uint32_t seed = 0;
  for (uint16_t f : now.value.fields) seed += f;
  rt->rand_seed = seed;

  h->runtime = rt;
  h->display = &rt->display;
  h->input = &rt->input;
  h->code = &rt->code;
  h->resources = &rt->resources;
  h->syscalls = &rt->syscalls;

  if (!h->default_cursor) {
    h->default_cursor = p.create_system_cursor(0);
    if (!h->default_cursor) {
      h->runtime = nullptr;
      return fail(Error::Tavernoki2DefaultCursorUnavailable);
    }
  }
  p.set_cursor(h->default_cursor);
  out.payload = h;
  return Error::None;
}

SpecialOutput tavernoki2_special_output(const SpecialRuntime& rt) {
  const Tavernoki2Host& h = host_of(rt);
  return {h.runtime->display.window, static_cast<uint32_t>(kSpecialScreenWidth),
          static_cast<uint32_t>(kSpecialScreenHeight)};
}

Error tavernoki2_special_run(SpecialRuntime& rt) {
  const Tavernoki2Services& sv = services_of(rt);
  Tavernoki2Runtime& r = *host_of(rt).runtime;
  if (Error e = sv.mes_load(r, "START.MES"); e != Error::None) return e;
  return sv.mes_run(r);
}

void tavernoki2_special_teardown(SpecialRuntime& rt) {
  Tavernoki2Host* h = &host_of(rt);
  const SpecialPlatform& p = *rt.row->platform;
  if (h->cursors) {
    for (uint32_t i = 0; i < h->cursor_count; ++i)
      if (h->cursors[i].cursor) p.free_cursor(h->cursors[i].cursor);
    allocator_free(h->allocator, h->cursors, sizeof(Tavernoki2Cursor) * h->cursor_capacity,
                   alignof(Tavernoki2Cursor));
    h->cursors = nullptr;
    h->cursor_count = h->cursor_capacity = 0;
    h->cursors_present = 0;
  }
  if (h->default_cursor) p.free_cursor(h->default_cursor);
  h->default_cursor = nullptr;
  services_of(rt).runtime_destroy(h->runtime);
  h->runtime = nullptr;
  // A handle that is not open is a fault of the bookkeeping, not of the
  // game: the host is told, and the rest is released all the same.
  if (h->save_dir >= 0 && p.close_fd(h->save_dir) != 0 && errno == EBADF)
    special_post_fault(h->hooks, "the save folder handle was not open", Error::Unexpected);
  h->save_dir = -1;
  h->save_dir_set = 0;
  allocator_delete(h->allocator, h);
  rt.payload = nullptr;
}

namespace {
constexpr Tavernoki2Services kTavernoki2Services{};
}  // namespace

const SpecialRuntimeRow kTavernoki2SpecialRow = {
    .tavernoki2 = &kTavernoki2Services,
    .bound = tavernoki2_special_bound,
    .launch = tavernoki2_special_launch,
    .output = tavernoki2_special_output,
    .run = tavernoki2_special_run,
    .teardown = tavernoki2_special_teardown,
    .set_frame_rate = act_frame_rate,
    .mark_redraw = act_redraw,
    .reset_input = act_reset_input,
    .pause_audio = act_pause_audio,
    .capture_present = act_capture,
    .battle_menu = act_battle_menu,
};

}  // namespace kz3
