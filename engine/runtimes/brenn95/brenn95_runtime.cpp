// runtimes/brenn95/brenn95_runtime.cpp: the runtime record's set-up and
// teardown: settings, asset index, code banks, display, mixer, fonts, raster,
// cursors, palette and the hook tables, each acquired in order and released
// in reverse order when a later step fails; the modules' table the record's
// slots are bound from; the code banks; and the engine-state view.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "debug/state_document.h"
#include "debug/trace.h"
#include "files/file.h"
#include "runtimes/brenn95/brenn95_anim.h"
#include "runtimes/brenn95/brenn95_private.h"
#include "runtimes/brenn95/brenn95_sound.h"

namespace kz3 {
namespace {

// The most bytes read from the settings file; a longer one makes the set-up fail with
// StreamTooLong.
constexpr size_t kIniMax = 65536;
// Banks 0 to 2 exist from the start. Any other index gives UnallocatedBrenn95Bank until
// brenn95_alloc_bank has been called for it.
constexpr uint64_t kDefaultCodeBanks = 3;

// --- Initial guest memory -------------------------------------------------------------

struct WordInit {
  // Byte offset from the start of guest memory; the value is stored there as a little-endian
  // 16-bit word.
  uint64_t at;
  uint16_t value;
};
constexpr WordInit kWords[] = {{2138, 0x8000}, {2140, 0xA000}, {2142, 0xA000}, {2148, 0},
                               {2152, 0x7E00}, {2164, 79},     {2166, 399},    {2172, 0x0F00},
                               {2174, 0x0088}, {2176, 0x0210}, {2178, 0xEC00}, {2320, 0x0100}};
constexpr uint16_t kColours12[8] = {0x0888, 0x0A3F, 0x06F5, 0x00FB, 0x0F30, 0x0F0F, 0x0DF0, 0x0FFF};
constexpr uint8_t kMakerTag[7] = {' ', 'q', 0xA5, 'e', 0xA5, 'l', ' '};

// Must run before the settings are read and the loader and palettes are set up: those steps write
// into the same memory or read their starting values from it.
void write_initial_guest(uint8_t* g) {
  for (const WordInit& w : kWords) store_le16(g + w.at, w.value);
  store_le32(g + 2192, 0xFFFFFFFFu);
  for (size_t i = 0; i < 8; ++i) store_le16(g + 2228 + 2 * i, kColours12[i]);
  uint8_t* palette = g + b95::kTargetPalette;
  std::memset(palette, 0xFF, 4);
  // Entries 1 to 14 spell their own number in binary, highest bit first, one byte a bit: entry 5
  // (0101) becomes 00 FF 00 FF. Entry 0 was set to FF above, and entry 15 is not written here.
  for (uint32_t e = 1; e <= 14; ++e)
    for (uint32_t k = 0; k < 4; ++k) palette[4 * e + k] = (e >> (3 - k)) & 1 ? 0xFF : 0x00;
  std::memcpy(g + b95::kMakerTag, kMakerTag, sizeof kMakerTag);
  store_le32(g + 8364, 1);
  store_le32(g + 8376, 15);
}

// --- gfx_init's services over the runtime ----------------------------------------------

Brenn95Runtime& of(PlatformContext& c) { return *static_cast<Brenn95Runtime*>(c.gfx.ctx); }

// The callbacks capture nothing and find the runtime through gfx.ctx of the context they are
// given, so that pointer has to be set before gfx_init receives this table.
EngineServices gfx_services(Brenn95Runtime& r) {
  EngineServices s;
  s.platform = &r.gfx_platform;
  s.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic& d) {
    // The mask keeps the number within 0 to 31 before it is narrowed to a byte.
    brenn95_graphic_diagnostic_name(static_cast<uint8_t>(d.kind & 31));
  };
  s.report_text_diagnostic = [](PlatformContext&, const GfxTextDiagnostic& d) {
    return brenn95_fatal_diagnostic(static_cast<uint8_t>(d.category & 3));
  };
  s.log_line = [](PlatformContext&, const char* text, uint64_t len) {
    brenn95_log_message({text, static_cast<size_t>(len)});
  };
  s.log_line_flush = s.log_line;
  s.pump_host = [](PlatformContext& c) { return brenn95_frame_step_default(of(c)); };
  s.get_ticks = [](PlatformContext& c) { return of(c).platform->ticks(); };
  s.get_ticks_2 = s.get_ticks;
  s.wait_frame = [](PlatformContext& c, uint32_t* mark, uint32_t interval) {
    return brenn95_wait_from_stamp(of(c), mark, interval);
  };
  s.sleep = [](PlatformContext& c, uint32_t ms) { return brenn95_wait_skippable(of(c), ms); };
  return s;
}

// --- Hook tables --------------------------------------------------------------------------

Brenn95Runtime& rt(void* p) { return *static_cast<Brenn95Runtime*>(p); }

// Joins the text, animation, sound, frame and input records to the runtime. It copies r.raster,
// values from r.config and entries of r.modules, so all three must be in place; a later change to
// those fields does not reach the copies.
void fill_hooks(Brenn95Runtime& r) {
  const std::span<uint8_t> g = b95_guest(r);
  Brenn95TextOut& t = r.text_out;
  t.guest = g;
  t.raster = r.raster;
  t.draw_glyph = brenn95_draw_glyph;
  t.fill_text_rect = brenn95_fill_text_rect;
  // Low byte 0 is the key colour and high byte 1 the key-on-screen flag, the same state a new
  // Brenn95Raster starts with.
  t.key_setting = 0x0100;

  Brenn95AnimHooks& a = r.anim_hooks;
  a.owner = &r;
  a.lock = brenn95_lock;
  a.unlock = brenn95_unlock;
  // base is optional and is written only when the bank was found, so a caller must not read it
  // after an error.
  a.current_bank_at = [](Brenn95Runtime& self, uint64_t* base) -> Result<std::span<const uint8_t>> {
    Result<std::span<const uint8_t>> bank = brenn95_current_bank(self);
    if (!bank.ok()) return bank.error;
    if (base) *base = b95_word(self, b95::kRecordBase);
    return bank.value;
  };
  a.find_asset = [](Brenn95Runtime& self, std::string_view name) {
    return brenn95_find_asset(self.assets, name);
  };
  a.set_asset_names = brenn95_set_names;
  // Adapts a plain yes-or-no function to a hook that returns Error; the answer goes through held
  // and the call itself cannot fail.
  a.skip_held = [](Brenn95Runtime& self, bool* held) {
    *held = brenn95_skip_held(self);
    return Error::None;
  };
  a.wait_skippable = brenn95_wait_skippable;
  a.raster = r.raster;
  a.palette = &r.palette_hooks;

  Brenn95SoundHooks& sh = r.sound_hooks;
  sh.guest = g;
  sh.owner = &r;
  // The sound operations come from the module table, so a table given by the creator replaces them
  // here too.
  sh.sound_slot_op = r.modules->sound_slot_state;
  sh.sound_command_4 = r.modules->sound_command_4;
  sh.sound_command_3 = r.modules->sound_command_3;
  sh.clear_keys = brenn95_clear_keys;
  sh.read_key = brenn95_read_key;
  sh.ctrl_held = brenn95_ctrl_held;
  sh.shift_held = brenn95_shift_held;
  sh.now_ms = [](Brenn95Runtime& self) { return self.platform->ticks(); };
  sh.wait = brenn95_wait;
  sh.clear_text_window = [](Brenn95Runtime& self) { return brenn95_text_window_clear(self.text_out); };
  sh.useskipvoice = r.config.useskipvoice;

  Brenn95FrameHooks& fh = r.frame_hooks;
  fh.owner = &r;
  // Shares the clock function assigned to the sound hooks above, so this line has to stay below
  // that assignment.
  fh.ticks = sh.now_ms;
  fh.frame_step = brenn95_frame_step;
  fh.ctrl_held = brenn95_ctrl_held;
  fh.shift_held = brenn95_shift_held;

  Brenn95InputHooks& in = r.input_hooks;
  in.owner = &r;
  in.clear_keys = brenn95_clear_keys;
  in.read_key = brenn95_read_key;
  in.post_key = brenn95_post_key;
  in.frame_step = brenn95_frame_step;
  in.current_bank = brenn95_current_bank;
  r.handle_hooks.owner = &r;
  // Only the allocator and memory are set here; hitbox.services stays empty until the map record
  // is complete.
  r.hitbox.allocator = r.allocator;
  r.hitbox.guest = g;
}

// Runs last in the set-up. The table holds addresses of members of the runtime, so the record must
// stay where it was allocated for as long as the table is used.
void fill_host(Brenn95Runtime& r) {
  Brenn95HostTable& h = r.host;
  h.owner = &r;
  h.loader_owner = &r;
  h.load_asset = brenn95_load_asset;
  h.trace_asset_load = brenn95_trace_asset_load;
  h.native_service = r.modules->native_service;
  h.set_asset_names = brenn95_set_name_pair;
  h.native_save = brenn95_trace_native_save;
  h.local_time = brenn95_local_time;
  h.set_call_detail = brenn95_set_call_detail;
  h.fade_speedup = 1;
  h.loader = &r.loader;
  h.raster = r.raster;
  h.text_out = &r.text_out;
  h.anim_hooks = &r.anim_hooks;
  h.palette_hooks = &r.palette_hooks;
  h.sound_hooks = &r.sound_hooks;
  h.runtime = &r;
  h.handle_hooks = &r.handle_hooks;
  Brenn95InterpHooks ih;
  ih.context = &r;
  ih.poll = brenn95_yield_counted;
  // The module entry is looked up on each call, not copied, and a table without put_text gives
  // NativeServiceNotYetBound when text is first put out.
  ih.put_text = [](void* ctx, Brenn95Interpreter& in, Brenn95Character c) {
    Brenn95Runtime& self = rt(ctx);
    return self.modules->put_text ? self.modules->put_text(self, in, c)
                                  : Error::NativeServiceNotYetBound;
  };
  ih.native_call = brenn95_native_call;
  brenn95_interp_init(r.interp, b95_guest(r), ih);
}

// Works out the font paths only; no font is opened here. Whatever was stored before an error stays
// in r.fonts for the release that follows.
Error fill_fonts(Brenn95Runtime& r, const Brenn95CreateArgs& args) {
  Brenn95Fonts& f = r.fonts;
  f.allocator = r.allocator;
  Result<OwnedBytes> folder = OwnedBytes::copy_of(r.allocator, b95_bytes(args.resource_folder), true);
  if (!folder.ok()) return folder.error;
  f.resource_folder = std::move(folder.value);
  // Joins folder, slash and leaf: a folder of 10 characters and a leaf of 8 need 19 bytes, with
  // the slash at index 10.
  auto in_folder = [&](std::string_view leaf) -> Result<OwnedBytes> {
    const std::string_view dir = args.resource_folder;
    Result<OwnedBytes> p = OwnedBytes::make(r.allocator, dir.size() + 1 + leaf.size(), true);
    if (!p.ok()) return p.error;
    b95_copy(p.value.data(), dir.data(), dir.size());
    p.value.data()[dir.size()] = '/';
    b95_copy(p.value.data() + dir.size() + 1, leaf.data(), leaf.size());
    return p;
  };
  // A custom font takes the place of the primary one from the resource folder; the fallback is
  // looked for either way.
  Result<OwnedBytes> primary =
      args.custom_font ? OwnedBytes::copy_of(r.allocator, b95_bytes(*args.custom_font), true)
                       : in_folder(kBrenn95PrimaryFont);
  if (!primary.ok()) return primary.error;
  if (args.custom_font) {
    // A second copy, because the first is moved into f.primary.path and each OwnedBytes holds its
    // own memory.
    Result<OwnedBytes> custom = OwnedBytes::copy_of(r.allocator, b95_bytes(*args.custom_font), true);
    if (!custom.ok()) return custom.error;
    f.custom_font = std::move(custom.value);
  }
  f.primary.path = std::move(primary.value);
  // Marked present without looking at the disk, unlike the fallback below.
  f.primary.present = 1;
  Result<OwnedBytes> fallback = in_folder(kBrenn95FallbackFont);
  if (!fallback.ok()) return fallback.error;
  struct stat st;
  // A missing fallback, or one that is not a regular file, is no error: present stays 0 and the
  // set-up goes on.
  if (::stat(reinterpret_cast<const char*>(fallback.value.data()), &st) == 0 && S_ISREG(st.st_mode)) {
    f.fallback.path = std::move(fallback.value);
    f.fallback.present = 1;
  }
  return Error::None;
}

// What a failed set-up has acquired, released in the reverse order of
// acquisition.
struct Acquired {
  // Each flag is raised once its part needs releasing. For the banks and the asset index that is
  // before their step begins, since they can fail half built; the others follow a successful
  // acquisition.
  bool cursors = false;
  bool raster = false;
  bool fonts = false;
  bool audio = false;
  bool display = false;
  bool banks = false;
  bool assets = false;
  // Needed only during set-up, so it is kept here and not in the runtime record; -1 means not
  // open.
  int root = -1;
};

// The two file handles in the record are judged by their own values, not by flags. The record goes
// last because every other release reads from it, and r must not be used afterwards.
void release_failed(Brenn95Runtime* r, OwnedBytes& ini, const Acquired& got) {
  if (got.cursors) exe_cursor_list_release(r->cursors);
  if (got.raster) brenn95_raster_free(r->raster);
  if (got.fonts) brenn95_text_release(r->fonts, *r->platform);
  if (got.audio) engine_close_audio_device(r->mixer);
  if (got.display) gfx_teardown(r->gfx);
  if (got.banks) brenn95_free_buffer_pairs(r->banks);
  if (got.assets) brenn95_free_asset_index(r->assets);
  ini.reset();
  if (got.root >= 0) close(got.root);
  if (r->trace_fd) close(*r->trace_fd);
  if (r->save_fd >= 0) close(r->save_fd);
  allocator_delete(r->allocator, r);
}

// Parses into a local record so that r.config is replaced only after the settings have passed the
// tests on them.
Error read_settings(Brenn95Runtime& r, std::string_view text) {
  Brenn95Config c;
  KZ3_TRY(brenn95_run_config_ini(text, c));
  // All eight bits of seen must be set, so a single absent setting is enough to refuse the file.
  if (c.invalid || c.seen != 0xFF) return Error::IncompleteBrenn95NativeConfiguration;
  if (c.startup[0] == '\0') return Error::EmptyBrenn95Startup;
  // This setting is refused when switched on, so its entry in the switches written below is 0
  // whenever that line is reached.
  if (c.usecapskanalock) return Error::NativeCapsKanaRequiresPlatformBinding;
  r.config = c;
  // The copy needs a terminated path: n is its length, and n + 1 bytes carry the terminator into
  // guest memory as well.
  const void* nul = std::memchr(c.path, 0, sizeof c.path);
  if (!nul) return Error::Brenn95RuntimeNameTooLong;
  const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - c.path);
  std::memcpy(r.guest + b95::kSearchPath, c.path, n + 1);
  // Seven 32-bit words from kSwitches on, at offsets 0 to 24. The first is always 1 and the rest
  // follow the settings; the order is part of the guest's layout.
  const uint32_t switches[7] = {1, c.useplaybgm, c.useplayse, c.useplayvoice, c.useskipvoice,
                                c.usecapskanalock, c.userightbuttonskip};
  for (size_t i = 0; i < 7; ++i) store_le32(r.guest + b95::kSwitches + 4 * i, switches[i]);
  return Error::None;
}

// The handle belongs to the caller. A path that names something other than a folder fails at open
// because of O_DIRECTORY.
Result<int> open_folder(std::string_view path) {
  char buf[4096];
  // A string_view need not end in a zero byte, hence the copy; the test leaves room for one, so
  // the longest path is 4095 bytes.
  if (path.size() >= sizeof buf) return Error::NameTooLong;
  b95_copy(buf, path.data(), path.size());
  buf[path.size()] = '\0';
  const int fd = ::open(buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  return fd;
}

// The trace file beneath the save folder's handle.
Error open_trace(Brenn95Runtime& r) {
  Result<int32_t> fd = debug_trace_open(r.save_fd, "assembly-trace.jsonl");
  if (!fd.ok()) return fd.error;
  r.trace_fd = fd.value;
  return Error::None;
}

}  // namespace

// The table used when the creator supplies none. The runtime keeps a pointer to its table, so one
// supplied by the creator has to outlive the runtime.
const Brenn95ModuleOps kBrenn95Modules = {
    .native_service = brenn95_native_service,
    .put_text = brenn95_put_text,
    .sound_slot_state = brenn95_sound_slot_state,
    .sound_command_4 = brenn95_sound_command_4,
    .sound_command_3 = brenn95_sound_command_3,
    .ring_refill = brenn95_ring_refill,
    .animation_tick = brenn95_animation_tick,
    .stop_animation = brenn95_stop_animation_channels,
    .channel_define = brenn95_channel_define,
    .channel_start = brenn95_channel_start,
    .channel_run_to_end = brenn95_channel_run_to_end,
    .channels_finish = brenn95_channels_finish,
    .load_table = brenn95_animation_load_table,
    .set_params = brenn95_animation_set_params,
    .snapshot = brenn95_trace_snapshot,
};

// Infinity, NaN, zero and negative values mean no usable scale and give 1. Other values are held
// within 0.5 to 2: 0.2 becomes 0.5 and 3 becomes 2.
float brenn95_text_scale(float given) {
  if (!std::isfinite(given) || !(given > 0.0f)) return 1.0f;
  return given < 0.5f ? 0.5f : given > 2.0f ? 2.0f : given;
}

// --- Code banks --------------------------------------------------------------------------

Error brenn95_alloc_bank(Brenn95CodeBanks& b, uint32_t n, uint64_t size) {
  if (n >= kBrenn95BankCount) return Error::Brenn95BankIndexOutOfBounds;
  if (size > SIZE_MAX - 1) return Error::OutOfMemory;
  // An empty bank still gets one byte, because a null data pointer is what marks a bank as
  // unallocated. The slot records the size as 0, and the release has to apply the same rule.
  auto* data = static_cast<uint8_t*>(
      allocator_alloc_cleared(b.allocator, size == 0 ? 1 : static_cast<size_t>(size), 8));
  if (!data) return Error::OutOfMemory;
  Brenn95Bank& slot = b.banks[n];
  // A replaced bank is set aside, not freed: spans into it, such as the loader's code_area, stay
  // readable until brenn95_free_buffer_pairs.
  if (slot.data) {
    if (b.retired_count == b.retired_capacity) {
      // The list of retired banks grows to 8, 16, 32 and so on.
      const uint64_t cap = b.retired_capacity ? b.retired_capacity * 2 : 8;
      if (!b95_grow(b.allocator, b.retired, b.retired_count, b.retired_capacity, cap)) {
        // The slot has not been touched yet, so after this failure the old bank is still in use
        // and only the new memory has to go.
        allocator_free(b.allocator, data, size == 0 ? 1 : static_cast<size_t>(size), 8);
        return Error::OutOfMemory;
      }
    }
    b.retired[b.retired_count++] = slot;
  }
  slot = {data, size};
  return Error::None;
}

// Releases live and retired banks alike, then the list itself. Everything is reset on the way, so
// a second call finds nothing to free, and banks never allocated are passed over.
void brenn95_free_buffer_pairs(Brenn95CodeBanks& b) {
  auto release = [&](Brenn95Bank& bank) {
    if (bank.data)
      allocator_free(b.allocator, bank.data, bank.size == 0 ? 1 : static_cast<size_t>(bank.size), 8);
    bank = {};
  };
  for (Brenn95Bank& bank : b.banks) release(bank);
  for (uint64_t i = 0; i < b.retired_count; ++i) release(b.retired[i]);
  if (b.retired)
    allocator_free(b.allocator, b.retired, b.retired_capacity * sizeof(Brenn95Bank),
                   alignof(Brenn95Bank));
  b.retired = nullptr;
  b.retired_count = b.retired_capacity = 0;
}

// The span refers to the bank's present memory. After brenn95_alloc_bank replaces bank n, an
// earlier span still shows the retired bytes, so it should be fetched anew.
Result<std::span<uint8_t>> brenn95_bank_bytes(Brenn95CodeBanks& b, uint64_t n) {
  if (n >= kBrenn95BankCount) return Error::Brenn95BankIndexOutOfBounds;
  const Brenn95Bank& bank = b.banks[n];
  if (!bank.data) return Error::UnallocatedBrenn95Bank;
  return std::span<uint8_t>(bank.data, bank.size);
}

// --- Set-up and teardown -------------------------------------------------------------------

Result<Brenn95Runtime*> brenn95_runtime_create(const Brenn95CreateArgs& args) {
  const Allocator a = args.allocator;
  // Both roots must be absolute. This is tested before anything is allocated, so a plain return is
  // enough here, without fail.
  if (args.game_root.empty() || args.game_root[0] != '/' || args.save_root.empty() ||
      args.save_root[0] != '/')
    return Error::InvalidPath;
  Brenn95Runtime* r = allocator_new<Brenn95Runtime>(a);
  if (!r) return Error::OutOfMemory;
  r->allocator = a;
  r->platform = args.platform ? args.platform : &kBrenn95PlatformFacade;
  r->modules = args.modules ? args.modules : &kBrenn95Modules;
  OwnedBytes ini;
  Acquired got;
  // Captures by reference, so it releases exactly what got records at the moment of failure. It
  // also frees r, so each use has to return at once.
  auto fail = [&](Error e) -> Result<Brenn95Runtime*> {
    release_failed(r, ini, got);
    return e;
  };

  // 2-3: the save folder, the trace file, the record's first fields.
  Result<int> save = open_folder(args.save_root);
  if (!save.ok()) return fail(save.error);
  // Stored in the record at once, where release_failed finds and closes it.
  r->save_fd = save.value;
  // What saves of killed sessions left behind.
  atomic_remove_stale_default_temps(r->save_fd);
  Result<OwnedBytes> save_root = OwnedBytes::copy_of(a, b95_bytes(args.save_root), true);
  if (!save_root.ok()) return fail(save_root.error);
  r->save_root = std::move(save_root.value);
  // The trace file is opened only when no launcher hooks were given; otherwise trace_fd stays
  // empty.
  if (args.hooks.present == 0)
    if (Error e = open_trace(*r); e != Error::None) return fail(e);
  r->owner_thread = static_cast<uint32_t>(syscall(SYS_gettid));
  r->launcher_hooks = args.hooks;
  // Comes before read_settings, which writes the search path and the switches into the same block.
  write_initial_guest(r->guest);

  // 4-5: the settings.
  Result<int> root = open_folder(args.game_root);
  if (!root.ok()) return fail(root.error);
  got.root = root.value;
  Result<OwnedBytes> text = file_read_at(a, got.root, "KZ3WIN.INI", kIniMax);
  // The reader's FileTooBig is reported as StreamTooLong; other errors pass through unchanged.
  if (!text.ok()) return fail(text.error == Error::FileTooBig ? Error::StreamTooLong : text.error);
  ini = std::move(text.value);
  if (Error e = read_settings(*r, ini.text()); e != Error::None) return fail(e);

  // 6: the asset index.
  char game_root[4096];
  if (args.game_root.size() >= sizeof game_root) return fail(Error::NameTooLong);
  b95_copy(game_root, args.game_root.data(), args.game_root.size());
  game_root[args.game_root.size()] = '\0';
  // Raised before the build so that an index abandoned halfway is released too.
  got.assets = true;
  if (Error e = brenn95_build_asset_index(r->assets, a, game_root, r->config.path, r,
                                          brenn95_trace_file_observation);
      e != Error::None)
    return fail(e);

  // 7: the code banks and the loader.
  got.banks = true;
  r->banks.allocator = a;
  for (uint32_t n = 0; n < kDefaultCodeBanks; ++n)
    if (Error e = brenn95_alloc_bank(r->banks, n, kBrenn95BankBytes); e != Error::None)
      return fail(e);
  // A guest word decides where code starts within bank 0, so guest memory must have its initial
  // values by now.
  const uint64_t entry_base = b95_word(*r, b95::kEntryBase);
  const Brenn95Bank& bank0 = r->banks.banks[0];
  if (!bank0.data) return fail(Error::UnallocatedBrenn95Bank);
  // At least one byte must follow the entry base; a smaller bank would make the subtraction for
  // code_area wrap.
  if (bank0.size <= entry_base) return fail(Error::InvalidBrenn95CodeBank);
  r->loader.banks = &r->banks;
  r->loader.name_field = b95_guest(*r);
  r->loader.entry_base = entry_base;
  // Points into the present bank 0 and does not follow it: replacing that bank leaves this span on
  // the retired memory.
  r->loader.code_area = {bank0.data + entry_base, bank0.size - entry_base};

  // 8: the display.
  r->gfx_platform.gfx.ctx = r;
  GfxConfig config;
  config.depth = 8;
  config.surfaces[0] = {kBrenn95ScreenWidth, kBrenn95ScreenHeight};
  config.screen = {kBrenn95ScreenWidth, kBrenn95ScreenHeight};
  if (Error e = gfx_init(r->gfx, a, gfx_services(*r), config, kBrenn95Title, true, 1.0, false);
      e != Error::None)
    return fail(e);
  // Set only after success, so a failed gfx_init is not followed by gfx_teardown.
  got.display = true;

  // 9: the mixer.
  r->mixer.allocator = a;
  r->mixer.diag_ctx = r;
  r->mixer.diag = [](void*, const MixerDiagRecord& d) {
    brenn95_audio_diagnostic_name(static_cast<uint8_t>(d.kind));
  };
  r->mixer.diag_vio = [](void*) { return brenn95_vio_write_unsupported(); };
  // A device table given by the creator replaces the platform's own; it is copied, so only its
  // contents matter after this line.
  r->mixer.device = args.audio_device ? *args.audio_device : platform_audio_device_interface;
  if (Error e = audio_mixer_init(r->mixer); e != Error::None) return fail(e);
  got.audio = true;
  // A mixer can come up without a usable device. got.audio is already set, so this failure still
  // closes the mixer.
  if (!r->mixer.open || r->mixer.device_id == 0) return fail(Error::Brenn95AudioDeviceUnavailable);
  Brenn95SoundState& ss = r->sound_state;
  ss.guest = b95_guest(*r);
  ss.enabled = 1;
  ss.useplaybgm = r->config.useplaybgm;
  ss.useplayse = r->config.useplayse;
  ss.useplayvoice = r->config.useplayvoice;
  ss.useskipvoice = r->config.useskipvoice;

  // 10: SDL2_ttf and the fonts.
  if (!r->platform->ttf_init || r->platform->ttf_init() < 0)
    return fail(Error::Brenn95TtfInitialization);
  // Set as soon as the font library has started, so that a failure while the paths are built still
  // goes through brenn95_text_release.
  r->fonts.started = 1;
  got.fonts = true;
  if (Error e = fill_fonts(*r, args); e != Error::None) return fail(e);
  r->text_host = {&r->gfx, &r->fonts, r};

  // 11: the raster and its first four surfaces.
  r->raster = allocator_new<Brenn95Raster>(a);
  if (!r->raster) return fail(Error::OutOfMemory);
  got.raster = true;
  Brenn95Raster& ra = *r->raster;
  ra.allocator = a;
  ra.guest = b95_guest(*r);
  ra.text_host = &r->text_host;
  ra.ops = b95_raster_host(*r);
  // The negative heights make these surfaces top-down: each has 400 lines of 640 bytes, 256000 in
  // all, filled with index 15.
  for (uint32_t n = 0; n < 3; ++n)
    if (Error e = brenn95_create_surface_slot(ra, n, 640, -400); e != Error::None) return fail(e);
  if (Error e = brenn95_create_surface_slot(ra, 3, 1800, -1800); e != Error::None) return fail(e);

  // 12: the cursors of KZ3WIN.EXE.
  const Brenn95AssetResult exe = brenn95_find_asset(r->assets, "KZ3WIN.EXE");
  if (exe.error != Error::None) return fail(exe.error);
  CursorHostRecord cursor_host;
  cursor_host.ctx = r;
  // The operations are stored untyped and told apart by index alone; the compiler will not notice
  // if two are exchanged or a signature changes.
  cursor_host.ops[0] = reinterpret_cast<void*>(&brenn95_cursor_set_default);
  cursor_host.ops[1] = reinterpret_cast<void*>(&brenn95_pointer_position);
  cursor_host.ops[2] = reinterpret_cast<void*>(&brenn95_run_started);
  Result<CursorSet> cursors =
      exe_load_cursor_resources(a, cursor_host, exe_cursor_platform(), exe.contents);
  if (!cursors.ok()) return fail(cursors.error);
  r->cursors = cursors.value;
  got.cursors = true;

  // 13: the palettes.
  Brenn95PaletteHooks& ph = r->palette_hooks;
  ph.target = r->guest + b95::kTargetPalette;
  ph.applied = r->guest + b95::kAppliedPalette;
  ph.save_area = r->guest + b95::kSaveArea;
  ph.second_area = r->guest + b95::kSecondArea;
  ph.raster = r->raster;
  ph.apply = brenn95_palette_apply;
  ph.countdown = 1;
  ph.pending = &r->palette_pending;
  // Target and applied palette start out equal, both holding the colours from write_initial_guest.
  std::memcpy(ph.applied, ph.target, kBrenn95PaletteBytes);
  // A new raster displays surface 0, which step 11 created; the test keeps the palette from being
  // applied to a raster with nothing to display.
  if (!ra.present[ra.displayed]) return fail(Error::InvalidRasterSurface);
  if (Error e = brenn95_palette_apply(ra, ph.target, false); e != Error::None) return fail(e);

  // 14: the text scale and the hook records.
  r->text_out.scale = brenn95_text_scale(args.text_scale);
  // Has to follow the raster and the settings, whose values it copies into the hook records.
  fill_hooks(*r);

  // 15: the dungeon map's record and its staging surface.
  Brenn95MapContext* map = allocator_new<Brenn95MapContext>(a);
  if (!map) return fail(Error::OutOfMemory);
  map->guest = b95_guest(*r);
  map->display = r->raster;
  map->runtime = r;
  map->load_asset = brenn95_resolve_asset_checked;
  map->bank_slice = brenn95_bank_slice;
  map->clear_keys = brenn95_clear_keys;
  map->read_key = brenn95_read_key;
  map->post_key = brenn95_post_key;
  map->left_button_held = brenn95_left_button_held;
  map->pointer_position = brenn95_read_pointer_position;
  map->wait = brenn95_wait_skippable;
  map->virtual_key_held = brenn95_virtual_key_held;
  // Until services is set below, nothing else refers to the map, so release_failed would not free
  // it and this branch has to. A new step that can fail after that assignment would need its own
  // release of the map.
  if (Error e = brenn95_create_surface_slot(ra, 15, 352, -240); e != Error::None) {
    allocator_delete(a, map);
    return fail(e);
  }
  r->hitbox.services = map;

  // 16-17: the host table and the interpreter; the settings text and the
  // game root handle go.
  fill_host(*r);
  // Raised only when the host table and the interpreter are complete.
  r->ready = 1;
  ini.reset();
  // The root handle is not kept in the runtime; from here on the destroy function is the one that
  // releases what was acquired.
  close(got.root);
  return r;
}

Error brenn95_runtime_destroy(Brenn95Runtime* r) {
  if (!r) return Error::None;
  Error fault = Error::None;
  // A copy, because the record that holds the allocator is itself the last thing to be deleted.
  const Allocator a = r->allocator;
  if (r->arrow) r->platform->free_cursor(r->arrow);
  r->arrow = nullptr;
  // The sounds are released while the mixer still exists; closing it comes after.
  for (NativeSound*& s : r->sound_state.slots) {
    audio_sound_release(s);
    s = nullptr;
  }
  engine_close_audio_device(r->mixer);
  if (Brenn95MapContext* map = r->hitbox.services) {
    for (OwnedBytes& b : map->assets) b.reset();
    // Clears the slot's present flag, so brenn95_raster_free below passes over surface 15 and does
    // not free it again. The raster must therefore still be alive at this point.
    if (r->raster && r->raster->present[15]) (void)brenn95_free_surface_slot(*r->raster, 15);
    allocator_delete(a, map);
    r->hitbox.services = nullptr;
  }
  r->hitbox.table.reset();
  if (r->trace_fd) close(*r->trace_fd);
  r->trace_fd.reset();
  // A handle that is not open is a fault of the bookkeeping; the rest is
  // released all the same.
  if (r->save_fd >= 0 && close(r->save_fd) != 0 && errno == EBADF) fault = Error::Unexpected;
  r->save_fd = -1;
  r->anim_hooks.record_table.reset();
  // The size handed back is taken from the capacity, which is what was allocated, not from the
  // number of handles in use.
  if (r->handles)
    allocator_free(a, r->handles, r->handle_capacity * sizeof(Brenn95HandleKey),
                   alignof(Brenn95HandleKey));
  r->handles = nullptr;
  // From here the order reverses the set-up: cursors, raster, fonts, display, banks, asset index.
  // The font release needs the platform pointer, so the record has to outlast it.
  exe_cursor_list_release(r->cursors);
  brenn95_raster_free(r->raster);
  r->raster = nullptr;
  brenn95_text_release(r->fonts, *r->platform);
  gfx_teardown(r->gfx);
  brenn95_free_buffer_pairs(r->banks);
  brenn95_free_asset_index(r->assets);
  allocator_delete(a, r);
  return fault;
}

// --- The engine-state view ------------------------------------------------------------------

void brenn95_state_view(const Brenn95Runtime& r, AssemblyStateView& out) {
  // Fills a snapshot from a runtime it does not change. The screen size is the fixed one, not that
  // of a window.
  out.screen_width = static_cast<int32_t>(kBrenn95ScreenWidth);
  out.screen_height = static_cast<int32_t>(kBrenn95ScreenHeight);
  out.native_calls = r.call_counter;
  out.script_position = brenn95_pc(r.interp);
  out.state_block = r.guest;
  // A slot counts as used while it holds a sound, whether or not that sound is playing.
  for (uint32_t i = 0; i < kBrenn95SoundSlots; ++i)
    out.sound_slot_used[i] = r.sound_state.slots[i] != nullptr;
  out.scope_depth = r.interp.depth;
  out.service_count = r.service_count;
  out.last_command_position = r.last_operation_pc;
}

}  // namespace kz3
