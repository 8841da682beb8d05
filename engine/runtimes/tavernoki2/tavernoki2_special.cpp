// runtimes/tavernoki2/tavernoki2_special.cpp: the tavernoki2 kind of the
// special path. The launch builds the runtime and its machine in a fixed
// order (save folder, VM image, game folder, window, fonts, display
// buffers, input, audio, services, memory view, local time, core VM,
// cursor) and releases what it made in reverse on any failure, through the
// machine's own destroy; the loop runs "START.MES"; the teardown frees the
// cursors, destroys the machine and closes the save folder.
#include "runtimes/tavernoki2/tavernoki2_special.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/audio_native.h"
#include "core/byte_order.h"
#include "files/file.h"

namespace kz3 {
namespace {

constexpr uint32_t kAudioSubsystem = 0x10;
constexpr uint32_t kVideoSubsystem = 0x20;

// The launch writes these entries in little-endian order. A width of 2 stores the low 16 bits, and
// anything else stores four bytes. {2236, 2, 0x260F} therefore puts 0F at 2236 and 26 at 2237, and
// {2176, 4, 2232} puts B8 08 00 00 at 2176, which is the offset of the entry after it.
struct InitialWord {
  uint32_t offset;
  uint8_t width;
  uint32_t value;
};
// The VM image's first values: the system-variable base, heap, flags,
// text end, font size, character and line spacing, cg_offset, file_data
// and the two menu tables.
constexpr InitialWord kInitialWords[] = {
    {2176, 4, 2232},       {2232, 2, 2634},       {2236, 2, 0x260F},
    {2246, 4, 0x01900280}, {2256, 4, 0x00100010}, {2262, 4, 0x00100010},
    {2390, 4, 0x00020000}, {2414, 4, 0x00002000}, {2418, 4, 0x00802800},
    {2422, 4, 0x00802B20},
};

// Asks for the video bit alone; the launch brings the audio bit up later with its own call. Each
// step of the opening has its own error code, and the launch passes the one it gets back on to its
// caller.
SpecialVideoSpec video_spec() {
  SpecialVideoSpec s;
  s.subsystems = kVideoSubsystem;
  s.title = "Tavernika 2";
  s.window_flags = 0x4;    // shown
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

// Dereferences the row's service pointer unchecked. This rests on the launch, which refuses a row
// without services before any runtime exists.
const Tavernoki2RowServices& services_of(const SpecialRuntime& rt) { return *rt.row->tavernoki2; }
// The payload is set only at the end of a successful launch and nulled by the teardown, so the
// acts and steps that come through here are valid only between the two.
Tavernoki2Runtime& runtime_of(const SpecialRuntime& rt) {
  return *static_cast<Tavernoki2Runtime*>(rt.payload);
}

// The five surface buffers in the order listed, then the frame buffer.
Error display_buffers(Tavernoki2Display& d) {
  for (size_t i = 0; i < kTavernoki2Surfaces; ++i) {
    Tavernoki2Surface& s = d.surfaces[i];
    const uint64_t w = kTavernoki2SurfaceSizes[i][0];
    const uint64_t h = kTavernoki2SurfaceSizes[i][1];
    s.pixels = static_cast<uint8_t*>(allocator_alloc_cleared(d.allocator, w * h, 8));
    // Nothing is freed here on failure. The buffers already made stay recorded in the display, and
    // the launch's fail hands the whole machine to its destroy.
    if (!s.pixels) return Error::OutOfMemory;
    s.size = w * h;
    s.width = w;
    s.height = h;
    // One byte per pixel and no padding between rows, so row y starts at y * w.
    s.pitch = w;
  }
  // The cast makes the product 64-bit. The frame takes four bytes per pixel, but frame_pixels
  // counts pixels, not bytes.
  const uint64_t pixels = uint64_t{kTavernoki2ScreenWidth} * kTavernoki2ScreenHeight;
  d.frame = static_cast<uint32_t*>(allocator_alloc_cleared(d.allocator, pixels * 4, 4));
  if (!d.frame) return Error::OutOfMemory;
  d.frame_pixels = pixels;
  return Error::None;
}

// Everything of a runtime the launch made, in reverse order.
void launch_release(const SpecialPlatform& p, Tavernoki2Runtime* rt) {
  // Each member is tested or may still be null, because a failure can come at any point after the
  // runtime record exists. When the save folder does not open, the destroy below is called with a
  // null machine.
  if (rt->system_cursor) p.free_cursor(rt->system_cursor);
  rt->system_cursor = nullptr;
  tavernoki2_runtime_destroy(rt->machine);
  rt->machine = nullptr;
  // The handle belongs to the runtime and the machine holds a copy of the number, so it is closed
  // only after the machine is gone. It is negative when the folder did not open.
  if (rt->save_dir >= 0) (void)p.close_fd(rt->save_dir);
  allocator_delete(rt->allocator, rt);
}

void mixer_log(void*, const MixerDiagRecord& r) { native_audio_diag_hook(nullptr, r); }

// --- The Session's acts --------------------------------------------------------------

// The runtime keeps its own pacing.
uint32_t act_frame_rate(SpecialRuntime&, uint32_t) { return 0; }
// Only raises the flag; nothing is drawn in this call.
void act_redraw(SpecialRuntime& rt) { runtime_of(rt).machine->display.dirty = 1; }
void act_reset_input(SpecialRuntime& rt) {
  Tavernoki2Input& in = runtime_of(rt).machine->input;
  // Covers the whole key table only as long as keys is an array member, since the size is taken
  // from it. A key that was down no longer reads as held after this.
  std::memset(in.keys, 0, sizeof in.keys);
  in.left_button = in.right_button = in.captured = 0;
}
void act_pause_audio(SpecialRuntime& rt, bool paused) {
  special_mixer_pause(runtime_of(rt).machine->mixer, paused);
}
Error act_capture(SpecialRuntime& rt) { return tavernoki2_present(runtime_of(rt).machine->display, true); }
bool act_battle_menu(SpecialRuntime& rt) {
  // This slot is not among those the bound check demands, so it may be null; the answer is then
  // false, the same as a refused request.
  const auto fn = services_of(rt).request_battle_menu;
  return fn && fn(runtime_of(rt));
}

}  // namespace

bool tavernoki2_special_bound(const SpecialRuntimeRow& row) {
  const Tavernoki2RowServices* s = row.tavernoki2;
  // The empty owner stands in when there are no services, so that o can be named before s is
  // tested. The platform calls, battle menu and state fill are left out of the test: the first has
  // a default in the launch, and the second is checked where it is used.
  const CoreVmOwner& o = s ? s->vm_owner : CoreVmOwner{};
  return s && row.select_fonts && s->descriptor && s->layout && s->profile && s->masks &&
         o.engine_request && o.game_request && o.byte_log && o.mes_load && o.mes_run &&
         o.mes_call_indexed && s->input_create && s->local_time && s->mes_load && s->mes_run;
}

Error tavernoki2_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                                SpecialRuntime& out) {
  // The tag is set even when the launch fails, while the payload is set only on success. The row
  // is not stored here, yet the other steps read it from the runtime, so the caller has to supply
  // it.
  out.tag = RuntimeKind::Tavernoki2;
  if (!tavernoki2_special_bound(row)) return Error::Unimplemented;
  const Tavernoki2RowServices& sv = *row.tavernoki2;
  const SpecialPlatform& p = *row.platform;
  const Tavernoki2PlatformOps* ops = sv.ops ? sv.ops : &kTavernoki2Platform;
  const Allocator alloc = a.allocator;

  Tavernoki2Runtime* rt = allocator_new<Tavernoki2Runtime>(alloc);
  if (!rt) return Error::OutOfMemory;
  rt->allocator = alloc;
  // Every failure from here on must go through this and return at once, since it frees rt. Before
  // this point there is nothing to release.
  auto fail = [&](Error e) {
    launch_release(p, rt);
    return e;
  };
  // The save root is absolute: the Session made sure of it.
  rt->save_dir = p.open_dir(a.save_root);
  // The errno value is turned into an error before fail runs, so the calls made during the release
  // cannot overwrite it.
  if (rt->save_dir < 0) return fail(error_from_errno(errno));
  // What saves of killed sessions left behind.
  atomic_remove_stale_default_temps(rt->save_dir);
  const char* trace = p.get_env("KZ3_CAMPAIGN_TRACE");
  // A variable that is set but empty counts as off. Any other text turns the trace on, so "0" does
  // too.
  rt->campaign_trace_requested = trace && trace[0] != '\0' ? 1 : 0;
  rt->host_hooks = a.hooks;
  rt->game_root = a.game_root;
  rt->services = &sv;
  const float scale = special_text_scale(a.text_scale);

  Tavernoki2Machine* m = allocator_new<Tavernoki2Machine>(alloc);
  if (!m) return fail(Error::OutOfMemory);
  // Attached before anything is put into the machine, so that fail can reach whatever the later
  // steps have stored in it.
  rt->machine = m;
  m->platform = &p;
  m->runtime = rt;
  m->resource_allocator = alloc;
  m->vm_image = static_cast<uint8_t*>(allocator_alloc_cleared(alloc, kTavernoki2MemoryBytes, 8));
  if (!m->vm_image) return fail(Error::OutOfMemory);
  m->vm_image_size = kTavernoki2MemoryBytes;
  for (const InitialWord& w : kInitialWords) {
    if (w.width == 2)
      store_le16(m->vm_image + w.offset, static_cast<uint16_t>(w.value));
    else
      store_le32(m->vm_image + w.offset, w.value);
  }

  m->files.allocator = alloc;
  m->files.game_dir = p.open_dir(a.game_root);
  if (m->files.game_dir < 0) return fail(error_from_errno(errno));

  Tavernoki2Display& d = m->display;
  d.allocator = alloc;
  d.ops = ops;
  SpecialVideo video;
  if (Error e = special_video_open(p, video_spec(), &video); e != Error::None) return fail(e);
  // The handles move into the display only once the opening has succeeded; from here the machine's
  // destroy answers for them.
  d.window = video.window;
  d.renderer = video.renderer;
  d.texture = video.texture;
  d.subsystems = video.subsystems;
  if (p.ttf_init() < 0) return fail(Error::Tavernoki2TtfInitialization);
  Tavernoki2TextState& t = d.text;
  t.allocator = alloc;
  t.primary_font = a.primary_font;
  t.primary_length = a.primary_font ? std::strlen(a.primary_font) : 0;
  t.fallback_font = a.secondary_font;
  t.fallback_length = a.secondary_font ? std::strlen(a.secondary_font) : 0;
  // Kept apart from the length: an empty font name gives length 0 but still counts as present,
  // while a null pointer gives 0 for both.
  t.fallback_present = a.secondary_font ? 1 : 0;
  t.text_scale = scale;
  t.started = 1;
  if (Error e = display_buffers(d); e != Error::None) return fail(e);
  d.dirty = 1;
  d.display_open = 1;

  m->game_root = a.game_root;
  m->primary_font = a.primary_font;
  m->secondary_font = a.secondary_font;
  m->text_scale = scale;
  m->window_title = kTavernoki2Title;
  // Filled by position, so the order must follow the record's declaration. Only the local time
  // comes from the service row; the other functions are fixed.
  m->host_callbacks = {tavernoki2_trace_snapshot, rt,
                       sv.local_time,          tavernoki2_trace_event,
                       tavernoki2_load_file,   tavernoki2_util_hook,
                       tavernoki2_load_cursors};
  m->save_flag = 1;
  m->save_dir = rt->save_dir;
  m->save_dir_set = 1;
  m->switches[0] = 1;
  m->switches[1] = 1;
  m->switches[2] = 0;
  // Must be complete before vm_core_init below, which is given this record.
  m->memory = {m->vm_image, m->vm_image_size, sv.layout, sv.profile, sv.masks};
  // The size is that of the destination, so the machine's array must not be longer than the
  // sixteen constants.
  std::memcpy(m->layout_constants, kTavernoki2LayoutConstants, sizeof m->layout_constants);
  Tavernoki2ArchiveReader& ar = m->archives;
  ar.files = &m->files;
  ar.allocator = alloc;
  for (size_t i = 0; i < 4; ++i) ar.names[i] = kTavernoki2Archives[i];
  ar.bg_archive = ar.data_archive = ar.mes_archive = ar.music_archive = ar.data_compressed = 1;
  ar.mes_compressed = 0;

  m->input.ops = ops;
  // Needs the window, renderer and VM image made above, which the runtime's own input_create
  // passes on.
  if (Error e = sv.input_create(*m); e != Error::None) return fail(e);

  if (p.init_subsystems(kAudioSubsystem) != 0) return fail(Error::Tavernoki2AudioInitialization);
  // Marked before the mixer is opened, so that a mixer failure still leaves a record that the
  // audio subsystem is up.
  m->audio_started = 1;
  if (Error e = special_mixer_open(p, m->mixer, alloc, m, sv.mixer); e != Error::None)
    return fail(e);

  Tavernoki2Services& s = m->services;
  s.allocator = alloc;
  s.mixer = &m->mixer;
  s.machine = m;
  s.open_resource = tavernoki2_open_resource;
  s.query_flag = tavernoki2_query_flag;
  s.now_ms = tavernoki2_now_ms;
  s.poll_input = tavernoki2_poll_input;
  s.host_notify = tavernoki2_host_notify;
  for (Tavernoki2SoundChannel& c : s.channels) c.voice = -1;

  // A layout whose arena leaves the image is a fault of the constant rows,
  // not of the game.
  const uint64_t data = sv.layout->file_data_offset;
  // The first test keeps the end of the file data inside the image, the second keeps the arena in
  // front of that end. The sum is made in 64 bits.
  if (m->vm_image_size < kTavernoki2FileDataEnd ||
      data + kTavernoki2ArenaSize > kTavernoki2FileDataEnd)
    return fail(Error::Unexpected);
  Tavernoki2MemoryView& v = m->view;
  v.arena = m->vm_image + kTavernoki2ArenaBase;
  v.arena_size = kTavernoki2ArenaSize;
  v.vm_image = m->vm_image;
  v.image_palette = m->image_palette;
  for (Tavernoki2AnimSequence& q : v.sequences) q = Tavernoki2AnimSequence{};
  // The context points back into the machine, at this very view among others, so the machine must
  // stay at its address.
  v.context = {&m->display, &m->input, &v};

  Result<Tavernoki2LocalTime> now = sv.local_time();
  if (!now.ok()) return fail(now.error);
  if (sv.layout->game != GameId::Tavernoki2) return fail(Error::UnsupportedGame);

  // A copy, because the row is constant and shared; only the copy's context is set to this
  // machine.
  CoreVmOwner owner = sv.vm_owner;
  owner.context = m;
  if (Error e = vm_core_init(m->vm, *sv.descriptor, m->memory, owner); e != Error::None)
    return fail(e);
  uint32_t seed = 0;
  // A plain sum, so the order of the fields does not matter: 2024, 5 and 17 add up to 2046, and so
  // do 2024, 6 and 16. Two launches with equal sums start from the same seed.
  for (uint16_t f : now.value.fields) seed += f;
  m->rand_seed = seed;
  vm_random_seed(m->rand_context.random, seed);

  m->native_screen_active = 1;
  m->cursor_shown = 1;
  m->input.ticks_suspended = 0;

  tavernoki2_game_setup(*rt);
  rt->runtime_ready = 1;

  // The setup above may already have provided a cursor; one is created only if it has not.
  if (!rt->system_cursor) {
    rt->system_cursor = p.create_system_cursor(0);
    if (!rt->system_cursor) return fail(Error::Tavernoki2DefaultCursorUnavailable);
  }
  p.set_cursor(rt->system_cursor);
  // Ownership of the runtime passes to the caller here, after the last step that can fail. From
  // now on the teardown releases it, not fail.
  out.payload = rt;
  return Error::None;
}

SpecialOutput tavernoki2_special_output(const SpecialRuntime& rt) {
  const Tavernoki2Runtime& r = runtime_of(rt);
  return {r.machine->display.window, kTavernoki2ScreenWidth, kTavernoki2ScreenHeight};
}

Error tavernoki2_special_run(SpecialRuntime& rt) {
  const Tavernoki2RowServices& sv = services_of(rt);
  Tavernoki2Machine& m = *runtime_of(rt).machine;
  // A script that does not load ends the run with that error, and mes_run is not called. Otherwise
  // the run lasts until mes_run returns, and its result is the result of the kind.
  if (Error e = sv.mes_load(m, "START.MES"); e != Error::None) return e;
  return sv.mes_run(m);
}

void tavernoki2_special_teardown(SpecialRuntime& rt) {
  // Works once per successful launch: it ends by nulling the payload, which this line
  // dereferences.
  Tavernoki2Runtime* r = &runtime_of(rt);
  const SpecialPlatform& p = *rt.row->platform;
  if (r->cursors_loaded) exe_cursor_list_release(r->cursor_registry);
  r->cursors_loaded = 0;
  if (r->system_cursor) p.free_cursor(r->system_cursor);
  r->system_cursor = nullptr;
  // Goes before the save folder is closed, because the machine holds the same handle number.
  tavernoki2_runtime_destroy(r->machine);
  r->machine = nullptr;
  // A handle that is not open is a fault of the bookkeeping, not of the
  // game: the host is told, and the rest is released all the same.
  if (r->save_dir >= 0 && p.close_fd(r->save_dir) != 0 && errno == EBADF)
    special_post_fault(r->host_hooks, "the save folder handle was not open", Error::Unexpected);
  r->save_dir = -1;
  // Comes last, since the steps above still read the handle and the host hooks from this record.
  allocator_delete(r->allocator, r);
  rt.payload = nullptr;
}

namespace {

// Fits the input's creation to the one-argument slot by taking what it needs from the machine, so
// the display must already be open.
Error owner_input_create(Tavernoki2Machine& m) {
  return tavernoki2_input_create(m.input, m.display.window, m.display.renderer, m.vm_image, &m, 1);
}

}  // namespace

const Tavernoki2RowServices kTavernoki2RowServices = [] {
  Tavernoki2RowServices s;
  s.descriptor = &kTavernoki2Descriptor;
  s.layout = &kLayoutTavernoki2;
  s.profile = &kProfileTavernoki2;
  s.masks = &kFlagMasksTavernoki2;
  s.vm_owner = kTavernoki2VmOwner;
  // No context is given here; the launch passes the machine when it opens the mixer.
  s.mixer = {mixer_log, tavernoki2_audio_fatal};
  s.ops = &kTavernoki2Platform;
  s.input_create = owner_input_create;
  s.local_time = tavernoki2_local_time;
  s.mes_load = tavernoki2_mes_load;
  s.mes_run = tavernoki2_mes_run;
  s.request_battle_menu = tavernoki2_battle_menu_request;
  s.state_fill = tavernoki2_state_fill;
  return s;
}();

// Slots not named here keep the row's defaults. The bound check also wants select_fonts, and the
// launch and teardown dereference platform, so a row in use needs both filled.
const SpecialRuntimeRow kTavernoki2SpecialRow = {
    .tavernoki2 = &kTavernoki2RowServices,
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
