// runtimes/classic/classic_special.cpp: the classic kind's launch and teardown.
// The launch builds the host (window, fonts, cursor, mixer, the roots), reads
// fenwin's LIBDATA.DLL, loads the game data into a new machine and decides
// from the game's files the memory layout, the code page, the bitmap font,
// the interpreter and the start script. Any failure releases what was made
// in reverse order; the teardown releases everything in the same order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtimes/classic/bytecmd/classic_bytecmd.h"
#include "runtimes/classic/containers/classic_data.h"
#include "runtimes/classic/classic_hooks.h"
#include "runtimes/classic/opcode/classic_opcode.h"
#include "runtimes/classic/classic_private.h"
#include "runtimes/classic/statement/classic_statement.h"

#include "core/ascii.h"
#include "core/byte_order.h"
#include "files/file.h"
#include "gfx/gfx.h"

namespace kz3 {
namespace {

// One 32-bit pixel for each point of 640 by 400, which makes 1,024,000 bytes.
constexpr uint64_t kFrameBytes = uint64_t{640} * 400 * 4;
// The least size at which UWSJIS.BMP or JIS.FNT is taken as a font; a shorter file is not used.
constexpr uint64_t kFontMinBytes = 170000;

// The last resort of the start script search, tried in this order; the first name the game data
// holds wins.
constexpr const char* kStartCandidates[] = {
    "START.MES", "MAIN.MES", "BOOTUP.MES", "START_.MES", "START.M",  "SP00.MES",
    "OPEN.MES",  "DEMO.MES", "TITLE.MES",  "LOGO.MES",   "OP.MES",   "MENU.MES"};


// --- Memory layouts --------------------------------------------------------------------

void put16(ClassicMemory& m, uint32_t at, uint16_t v) { store_le16(m.bytes + at, v); }
// Little-endian, so one call sets two neighbouring words, the low half at the lower address.
void put32(ClassicMemory& m, uint32_t at, uint32_t v) { store_le32(m.bytes + at, v); }

// The launch applies this layout to every game. The other layout is written over it and changes
// only some of the words, so the two must run in this order.
void memory_layout0(ClassicMemory& m) {
  // These are the 27 variables that the expression tokens 0x40 to 0x5A read. The first starts as
  // 0xE256, the one base address for which the word-array operator reads bank 0 instead of the
  // array bank; the other 26 start as 0xE2BA.
  put16(m, 0xE220, 0xE256);
  for (uint32_t at = 0xE222; at < 0xE256; at += 2) put16(m, at, 0xE2BA);
  put16(m, 0xE256, 0xE31E);
  m.bytes[0xE25B] = 0x80;
  m.bytes[0xE25D] = 0xA0;
  m.bytes[0xE25F] = 0xA0;
  put32(m, 0xE262, 0);
  put16(m, 0xE268, 0x7E00);
  put32(m, 0xE270, 0);
  // Two little-endian words written byte by byte: 79, which the choice menu reads as the window's
  // right column, and 143 + 1 * 256 = 399.
  m.bytes[0xE274] = 79;
  m.bytes[0xE275] = 0;
  m.bytes[0xE276] = 143;
  m.bytes[0xE277] = 1;
  put32(m, 0xE278, 0);
  m.bytes[0xE27C] = 7;
  m.bytes[0xE27D] = m.bytes[0xE27E] = m.bytes[0xE27F] = 0;
  // The line height in pixels that the choice menu reads in this layout.
  m.bytes[0xE280] = 16;
  m.bytes[0xE281] = 2;
  put16(m, 0xE282, 0xF5B6);
  constexpr uint16_t kThird[8] = {0x888, 0xA3F, 0x0FA, 0x0DF, 0xF30, 0xF0F, 0xDF0, 0xFFF};
  // Three tables of eight words, 16 bytes apart. The first two start alike from the start palette.
  for (uint32_t i = 0; i < 8; ++i) {
    put16(m, 0xE294 + 2 * i, kClassicStartPalette[i]);
    put16(m, 0xE2A4 + 2 * i, kClassicStartPalette[i]);
    put16(m, 0xE2B4 + 2 * i, kThird[i]);
  }
}

// The previous engine generation's window and cursor words.
void memory_layout1(ClassicMemory& m) {
  // The mode byte tells readers which layout holds. With it set, the choice menu takes its window
  // columns from 0xE286 and 0xE28A and its line height from 0xE26E.
  m.bytes[kClassicModeByte] = 1;
  put32(m, 0xE26A, 0xE31E);
  // Stored as the bytes 0x10 and 0x02, so the line height at 0xE26E is 16, the same as the first
  // layout keeps at 0xE280.
  put16(m, 0xE26E, 0x0210);
  put16(m, 0xE272, 0);
  put16(m, 0xE27A, 0xF5B6);
  // In the first layout this address held the line height, which this layout has moved to 0xE26E.
  put16(m, 0xE280, 8);
  put32(m, 0xE286, 0);
  // The window's last column, read by the choice menu as its right edge.
  put16(m, 0xE28A, 79);
  put16(m, 0xE28C, 399);
  put32(m, 0xE28E, 0);
  put16(m, 0xE292, 7);
  put16(m, 0xE296, 0x7E00);
}

// --- Parts of the machine ------------------------------------------------------------------

struct NameSearch {
  // Passed through the name walk as its untyped context; the length stays 0 until a batch file has
  // given a script.
  const ClassicServices* sv;
  const ClassicDataSet* data;
  char* out;
  size_t length;
};

// A batch file other than AUTOEXEC.BAT that names a start script.
bool bat_names_script(void* ctx, std::string_view name) {
  auto& s = *static_cast<NameSearch*>(ctx);
  if (!ascii_ends_with_any_case(name, ".BAT") || ascii_equal_any_case(name, "AUTOEXEC.BAT"))
    return false;
  // The search writes to a local buffer, so `out` changes only when a script was found.
  char found[kClassicNameMax] = {};
  const size_t n = s.sv->find_start_script(*s.data, name, found);
  if (n == 0) return false;
  s.length = n < kClassicNameMax ? n : kClassicNameMax;
  std::memcpy(s.out, found, s.length);
  return true;
}

bool ends_pr6(void*, std::string_view name) {
  // The length test comes first because a name under four characters has no such suffix to cut.
  // Unlike the .BAT test above, upper and lower case count: GAME.PR6 matches and game.pr6 does
  // not.
  return name.size() >= 4 && name.substr(name.size() - 4) == ".PR6";
}

// The start script, first found wins (the name's length, 0 for none).
size_t start_script(const ClassicServices& sv, const ClassicMachine& m,
                    char (&out)[kClassicNameMax]) {
  // The entry script of LIBDATA.DLL is taken without a probe of the game data. The machine has one
  // only when the library was read.
  if (!m.libdata_start.empty()) {
    const size_t n = m.libdata_start.size() < kClassicNameMax ? m.libdata_start.size()
                                                               : kClassicNameMax;
    std::memcpy(out, m.libdata_start.data(), n);
    return n;
  }
  const ClassicDataSet& d = *m.data;
  if (size_t n = sv.find_start_script(d, "STARTUP", out); n != 0) return n;
  NameSearch s{&sv, &d, out, 0};
  // Files come in name order, so with A.BAT and B.BAT both naming a script A.BAT decides. The
  // second list is walked only when no file matched.
  if (sv.any_name(d, ClassicNameList::Files, bat_names_script, &s)) return s.length;
  if (sv.any_name(d, ClassicNameList::Second, bat_names_script, &s)) return s.length;
  if (size_t n = sv.find_start_script(d, "AUTOEXEC.BAT", out); n != 0) return n;
  for (const char* name : kStartCandidates) {
    // These are scripts themselves, so it is enough that the file exists; the searches above read
    // a script name out of another file.
    if (!sv.probe_file(d, name)) continue;
    const size_t n = std::strlen(name);
    std::memcpy(out, name, n);
    return n;
  }
  return 0;
}

// A font file of at least `min` bytes becomes the text output's font.
bool take_font(const ClassicServices& sv, ClassicMachine& m, std::string_view name,
               uint64_t min, uint8_t kind) {
  Result<OwnedBytes> f = sv.read_file(*m.data, m.allocator, name);
  // A refusal leaves the text output untouched, so the caller can go on to its next candidate. A
  // minimum of 0 accepts a file of any length.
  if (!f.ok() || f.value.size() < min) return false;
  m.text.font = std::move(f.value);
  m.text.font_kind = kind;
  return true;
}

// The first font that fits wins, and its kind number is stored with the data. Some of the choices
// also set the code page to 0, so this must run after the launch has set the page from the
// profile.
void bitmap_font(const ClassicServices& sv, ClassicMachine& m) {
  if (take_font(sv, m, "G2HAN.FNT", 0, 1) || take_font(sv, m, "QN4HN.FNT", 0, 1)) return;
  if (take_font(sv, m, "JISHAN.FNT", 0, 2)) {
    if (m.kind == 2 && sv.probe_file(*m.data, "MAIN.HMS")) sv.set_hangul_scripts(*m.data);
    return;
  }
  if (take_font(sv, m, "FONT.16", 0, 3)) return;
  if (take_font(sv, m, "UWSJIS.BMP", kFontMinBytes, 5)) {
    m.text.code_page = 0;
    return;
  }
  // JIS.FNT is looked at only for the Korean edition or when DOSJP.COM is among the game's files.
  if (m.kind != 2 && !sv.probe_file(*m.data, "DOSJP.COM")) return;
  // A missing JIS.FNT changes nothing; a short one is dropped, but the
  // Korean edition still reads Shift-JIS then.
  Result<OwnedBytes> jis = sv.read_file(*m.data, m.allocator, "JIS.FNT");
  if (!jis.ok()) return;
  if (jis.value.size() >= kFontMinBytes) {
    m.text.font = std::move(jis.value);
    m.text.font_kind = 4;
    m.text.code_page = 0;
  } else if (m.kind == 2) {
    m.text.code_page = 0;
  }
}

void fill_hooks(ClassicHooks& h, const ClassicServices& sv, ClassicMachine* m) {
  // The whole table is copied, context included, so the context has to be set after the copy.
  h = sv.machine_hooks;
  h.context = m;
}

// A new interpreter state over the machine's memory, planes, text and hooks.
template <class State>
State* state_for(const ClassicServices& sv, ClassicMachine& m) {
  // The state borrows pointers into the machine and owns none of them. It must be freed before the
  // machine, which interpreters_release sees to.
  auto* s = allocator_new<State>(m.allocator);
  if (!s) return nullptr;
  s->memory = &m.memory;
  s->planes = &m.planes;
  s->text = &m.text;
  s->machine = &m;
  fill_hooks(s->hooks, sv, &m);
  s->allocator = m.allocator;
  return s;
}

Error interpreter_create(const ClassicServices& sv, ClassicMachine& m) {
  // The statement dialect's context is a member of the machine and needs no allocation. The run
  // function tells the dialects apart by which of the two pointers is set, so at most one may be
  // set here.
  switch (m.engine) {
    case ClassicEngineKind::Statement:
      return Error::None;
    case ClassicEngineKind::OpcodeLoop: {
      auto* s = state_for<OpcodeLoopState>(sv, m);
      if (!s) return Error::OutOfMemory;
      // The eight start colours fill both 16-entry palettes twice over, so entry 9 equals entry 1.
      for (uint32_t i = 0; i < 16; ++i)
        s->saved_palette[i] = s->target_palette[i] = kClassicStartPalette[i % 8];
      store_le16(s->small + 0x1B26, 7);
      store_le32(s->small + 0x1B34, 0x018F004F);  // 79, then 399
      m.opcode_loop = s;
      return Error::None;
    }
    case ClassicEngineKind::ByteCommand: {
      auto* s = state_for<ByteCommandState>(sv, m);
      if (!s) return Error::OutOfMemory;
      classic_bytecmd_init(*s);
      m.planes.line_double = 1;
      m.byte_command = s;
      return Error::None;
    }
  }
  return Error::None;
}

void interpreters_release(ClassicMachine& m) {
  if (m.byte_command) allocator_delete(m.allocator, m.byte_command);
  if (m.opcode_loop) allocator_delete(m.allocator, m.opcode_loop);
  // Cleared so that a second release finds nothing to free.
  m.byte_command = nullptr;
  m.opcode_loop = nullptr;
}

// Everything of the machine: its interpreter states, the font data, the
// planes, the game data, the record.
void machine_release(const ClassicServices& sv, ClassicMachine* m) {
  if (!m) return;
  // The interpreter states point at the planes, the text output and the memory, so they go first
  // and the record that holds those goes last.
  interpreters_release(*m);
  classic_free_name_buffer(m->text);
  classic_free_buffers(m->planes);
  // The data is still null when the launch failed before or while loading it.
  if (m->data && sv.machine_destroy) sv.machine_destroy(m->data);
  m->data = nullptr;
  allocator_delete(m->allocator, m);
}

// The two folders' handles. The game folder is opened as the host named it
// (a folder that does not open holds nothing); the save folder is never
// reached through a link, and a save folder that does not open fails the
// saves with the open's error.
void open_folders(ClassicHost& h) {
  const auto open_dir = [](const OwnedBytes& path, int extra) {
    if (path.empty()) return -1;
    // The path is handed over as a C string, so both root buffers must end in a zero byte.
    return ::open(reinterpret_cast<const char*>(path.data()),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
  };
  h.game_fd = open_dir(h.game_root, 0);
  h.save_fd = open_dir(h.save_root, O_NOFOLLOW);
  // errno still belongs to the save folder's open, the last call made; another call in between
  // could replace it. An empty save root is no error and leaves the handle at -1.
  if (h.save_fd < 0 && !h.save_root.empty()) h.save_open_error = error_from_errno(errno);
  // What saves of killed sessions left behind.
  if (h.save_fd >= 0) atomic_remove_stale_default_temps(h.save_fd);
}

void close_folders(ClassicHost& h) {
  if (h.game_fd >= 0) ::close(h.game_fd);
  if (h.save_fd >= 0) ::close(h.save_fd);
  // The handles go back to -1, so closing twice does not close a number that has since been given
  // to another file.
  h.game_fd = h.save_fd = -1;
}

// The host's release, in the teardown's order; each part only when present.
void host_release(ClassicHost* h) {
  // Also runs for a launch that stopped half way, so the optional parts are tested and their
  // fields cleared as they go. The platform reference is taken once here and used until the host
  // itself is freed.
  const SpecialPlatform& p = *h->platform;
  special_sound_release(h->sound);
  machine_release(*h->services, h->machine);
  h->machine = nullptr;
  // The machine's start script name is a view into this table, which is why the machine is
  // released before it; the bytes the table was read from follow.
  classic_free_file_table(h->libdata_table);
  h->libdata_present = 0;
  h->libdata.reset();
  if (h->audio_open) engine_close_audio_device(h->mixer);
  h->audio_open = 0;
  if (h->default_cursor) p.free_cursor(h->default_cursor);
  h->default_cursor = nullptr;
  special_fonts_close(p, h->fonts);
  if (h->frame) special_free_filled(h->allocator, h->frame, h->frame_bytes, 4);
  h->frame = nullptr;
  special_video_close(p, h->video);
  close_folders(*h);
  // The machine holds views of both root paths and a copy of the save handle, so the roots can go
  // only after the machine has gone.
  h->save_root.reset();
  h->game_root.reset();
  allocator_delete(h->allocator, h);
}

// fenwin's resource library: the table stays in the host; its entry script
// is a start-script candidate.
Error read_libdata(const ClassicServices& sv, ClassicHost& h) {
  Result<OwnedBytes> bytes = sv.read_libdata(h.allocator, h.game_fd, "LIBDATA.DLL");
  if (!bytes.ok()) return bytes.error;
  // A good result without data means the library was not found, and then the WIN16 folder is
  // tried. A read that fails ends the launch instead, and finding neither copy is no error.
  if (!bytes.value.data()) {
    bytes = sv.find_libdata(h.allocator, h.game_fd, "WIN16/LIBDATA.DLL");
    if (!bytes.ok()) return bytes.error;
    if (!bytes.value.data()) return Error::None;
  }
  return classic_libdata_take(h, std::move(bytes.value));
}

// --- The Session's acts ------------------------------------------------------------------

uint32_t act_frame_rate(SpecialRuntime& rt, uint32_t f) {
  classic_host_of(rt).frame_period_ms = special_frame_period_ms(f);
  return f;
}
// Only marks the frame. The next present then draws it even when the picture has not changed.
void act_redraw(SpecialRuntime& rt) { classic_host_of(rt).present_pending = 1; }
void act_reset_input(SpecialRuntime& rt) {
  ClassicInput& in = classic_host_of(rt).input;
  // Clears the four button fields and leaves the pointer position and `control` as they are.
  in.confirm = in.cancel = in.up = in.down = 0;
}
void act_pause_audio(SpecialRuntime& rt, bool paused) {
  ClassicHost& h = classic_host_of(rt);
  // A launch goes on without audio when the mixer does not open, so the mixer may be touched only
  // under this flag.
  if (h.audio_open) special_mixer_pause(h.mixer, paused);
}
Error act_capture(SpecialRuntime& rt) {
  // Takes the present that does not skip an unchanged picture, so a capture gets a frame in every
  // case where one can be drawn.
  classic_present_frame(classic_host_of(rt));
  return Error::None;
}

// The classic runtime owns the runtimes' font choice: every row asks it.
Result<OwnedBytes> select_fonts_of_row(const SpecialRuntimeRow&, Session& s) {
  return classic_select_fonts(s);
}

Result<ClassicDataSet*> load_game(Allocator a, const char* game_root) {
  return classic_machine_load(a, game_root);
}

bool probe_name(const ClassicDataSet& d, std::string_view name) {
  return classic_probe_file(d, name);
}

// The loose files in name byte order, or the members in their order.
bool walk_names(const ClassicDataSet& d, ClassicNameList list,
                bool (*visit)(void* ctx, std::string_view name), void* ctx) {
  // The walk stops at the first visitor that answers true, and that answer is the result.
  if (list == ClassicNameList::Second) {
    for (const ClassicMember& m : d.members)
      if (visit(ctx, m.name.text())) return true;
    return false;
  }
  const std::span<const ClassicHostFile> files = d.host_files.files();
  // The array holds views of the names, so sorting moves no text and leaves the data set's own
  // order alone.
  ClassicArray<std::string_view> names(d.allocator);
  for (const ClassicHostFile& f : files)
    if (names.push_back(f.name.text()) != Error::None) break;
  // Sorting makes the first match independent of the order in which the files were listed, which
  // decides the start script when several batch files qualify.
  std::sort(names.begin(), names.end());
  for (std::string_view n : names)
    if (visit(ctx, n)) return true;
  return false;
}

bool has_kind(const ClassicDataSet& d, uint8_t kind) {
  for (const ClassicContainer& c : d.containers)
    if (classic_container_kind(c) == kind) return true;
  return false;
}

void set_hangul(ClassicDataSet& d) { d.hangul = 1; }

// The statement dialect's walk of a whole script: the run loop has no use
// for the position the walk ends at.
ClassicWalk walk_script(ClassicStatementContext& c, uint16_t position, uint32_t depth) {
  return classic_mes_execute(c, position, depth);
}

// Everything the launch and the run loops call goes through this table. The null context and host
// are placeholders: the launch copies the hooks into each machine and fills in its own pointers
// there. The table itself is constant and shared by all runtimes.
constexpr ClassicServices kClassicServices{
    .select_fonts = classic_select_fonts,
    .machine_load = load_game,
    .machine_destroy = classic_machine_destroy,
    .probe_file = probe_name,
    .read_file = classic_read_file,
    .find_start_script = classic_find_start_script,
    .any_name = walk_names,
    .has_container_kind = has_kind,
    .set_hangul_scripts = set_hangul,
    .read_libdata = classic_read_libdata,
    .find_libdata = classic_find_libdata,
    .palette_push = classic_palette_push,
    .setup_report = classic_setup_report,
    .machine_hooks =
        {
            .context = nullptr,
            .load_file = classic_hook_load_script,
            .save_flags = classic_save_flags,
            .load_flags = classic_load_flags,
            .wait_frame = classic_forward_query,
            .decode_image = classic_forward_blit,
            .play_audio = classic_forward_call_a,
            .present = classic_forward_call_b,
            .log_line = classic_forward_call_c,
        },
    .host_hooks =
        {
            .open_resource = classic_open_resource,
            .decode_bmp = classic_decode_bmp,
            .wait_frame = classic_wait_frame,
            .present = classic_present,
            .play_audio = classic_play_audio,
            .log_line = classic_log_line,
            .host = nullptr,
        },
    .draw_text = classic_draw_text,
    .mes_load = classic_mes_load,
    .mes_run = classic_mes_run,
    .opcode_execute = classic_opcode_execute,
    .plane_xor_rect = classic_plane_xor_rect,
    .load_file_to_memory = classic_load_file_to_memory,
    .mes_execute = walk_script,
    .state_fill = classic_state_view,
};

}  // namespace

uint16_t classic_parse_profile(std::string_view profile) {
  const ProfileRow* row = profile_find(profile);
  if (!row || row->classic_kind < 0) return 0;
  // The added 0x100 keeps kind 0 (0x100) apart from the 0 that means no classic kind; kind 2 gives
  // 0x102.
  return static_cast<uint16_t>(0x100 | static_cast<uint8_t>(row->classic_kind));
}

bool classic_profile_is_fenwin(std::string_view profile) {
  const ProfileRow* row = profile_find(profile);
  return row && row->fenwin;
}

namespace {

// The view's palettes and switches, without the plane it points to.
GfxClassicMachine display_of(const GfxClassicMachine& m) {
  GfxClassicMachine d = m;
  // With the pointer cleared, comparing two displays compares palettes and switches only; the
  // pixels are compared by content instead, since a plane can change while its address stays the
  // same.
  d.pixels = nullptr;
  return d;
}

// Whether the last present expanded this very picture.
bool shown_again(const ClassicHost& h, const ClassicPlanes& p,
                 const GfxClassicMachine& display) {
  // The cheap tests come first, and the comparison of the whole plane runs only when the display
  // is equal.
  return p.planes[0] && !h.shown_plane.empty() &&
         display == h.shown_display &&
         std::memcmp(h.shown_plane.data(), p.planes[0], kClassicPlaneBytes) == 0;
}

// Keeps what a present expanded (only a plane 0 that exists can have
// been); without room, nothing is kept and every present expands.
void keep_shown(ClassicHost& h, const ClassicPlanes& p, const GfxClassicMachine& display) {
  if (!p.planes[0]) return;
  // The copy is allocated at the first successful present and reused afterwards.
  if (h.shown_plane.empty()) {
    Result<OwnedBytes> b = OwnedBytes::make(h.allocator, kClassicPlaneBytes);
    if (!b.ok()) return;
    h.shown_plane = std::move(b.value);
  }
  // The plane and its display are stored together, because shown_again needs both to describe the
  // same picture.
  std::memcpy(h.shown_plane.data(), p.planes[0], kClassicPlaneBytes);
  h.shown_display = display;
}

}  // namespace

namespace {

// The present; with `unchanged_too` clear, a picture the last present
// showed, with nothing asking for a frame, is not presented again: only
// the time is recorded, as for a present.
void present_frame(ClassicHost& h, bool unchanged_too) {
  if (!h.machine) return;
  const ClassicPlanes& planes = h.machine->planes;
  GfxClassicMachine m;
  classic_planes_view(planes, m);
  GfxClassicFrame f;
  f.output = h.frame;
  f.output_len = h.frame_bytes;
  f.machine = &m;
  f.renderer = h.video.renderer;
  f.texture = h.video.texture;
  f.output_width = h.screen_width;
  f.dirty = h.present_pending;
  f.last_present = h.last_present_ms;
  if (!h.frame || !h.video.renderer) return;
  const GfxClassicMachine display = display_of(m);
  // A pending request rules out `unchanged`, so a redraw mark forces a full expansion even of an
  // identical picture.
  f.unchanged = !h.present_pending && shown_again(h, planes, display);
  // Only the caller that asks for changed frames returns early here; the other passes the
  // `unchanged` mark on and still presents.
  if (f.unchanged && !unchanged_too) {
    h.last_present_ms = platform_get_ticks();
    return;
  }
  // Kept only after a present that worked. After a failed one the copy still describes the older
  // picture, so the new picture counts as changed and is expanded again next time.
  if (gfx_present_classic_frame(f).error == Error::None && !f.unchanged)
    keep_shown(h, planes, display);
  // The dirty mark and the time are read back from the frame record after the call.
  h.present_pending = f.dirty;
  h.last_present_ms = f.last_present;
}

}  // namespace

void classic_present_frame(ClassicHost& h) { present_frame(h, true); }

void classic_present_changed_frame(ClassicHost& h) { present_frame(h, false); }

void classic_free_name_buffer(ClassicTextOutput& t) {
  t.font.reset();
  t.font_kind = 0;
}

Error classic_libdata_take(ClassicHost& h, OwnedBytes bytes) {
  // The host takes the bytes before the table is read from them. If the table cannot be read, they
  // stay with the host for its release and libdata_present stays 0.
  h.libdata = std::move(bytes);
  Result<ExeResourceTable> table = exe_read_resources(h.libdata.bytes());
  if (!table.ok()) return table.error;
  h.libdata_table = std::move(table.value);
  h.libdata_present = 1;
  return Error::None;
}

bool classic_special_bound(const SpecialRuntimeRow& row) {
  const ClassicServices* s = row.classic;
  // A row without services gets an empty hook table, so the hooks can be read before the null test
  // in the return below.
  const ClassicHooks& h = s ? s->machine_hooks : ClassicHooks{};
  // What a launch needs whatever dialect the game uses. The functions of a single dialect are
  // checked by classic_dialect_bound at the run, and setup_report may be absent.
  return s && row.select_fonts && s->machine_load && s->machine_destroy && s->probe_file &&
         s->read_file && s->find_start_script && s->any_name && s->has_container_kind &&
         s->set_hangul_scripts && s->read_libdata && s->find_libdata && s->palette_push &&
         h.load_file && h.wait_frame && h.present && s->plane_xor_rect;
}

bool classic_dialect_bound(const ClassicServices& s, ClassicEngineKind k) {
  switch (k) {
    case ClassicEngineKind::Statement: return s.load_file_to_memory && s.mes_execute;
    case ClassicEngineKind::OpcodeLoop: return s.opcode_execute && s.plane_xor_rect;
    case ClassicEngineKind::ByteCommand: return s.mes_load && s.mes_run;
  }
  return false;
}

// The order of the steps matters: folders before the library that is read through them, game data
// before the decisions made from its files, the memory layout before its overlay, the engine kind
// before its interpreter, the code page before the font. The runtime gets the host only at the
// end, so a failure leaves the payload as it was.
Error classic_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                             SpecialRuntime& out) {
  const uint16_t parsed = classic_parse_profile(a.profile);
  // A high byte of 1 marks a profile with a classic kind; a profile without one parses to 0 and is
  // refused.
  if ((parsed >> 8) != 1) return Error::UnsupportedOriginalProfile;
  out.tag = RuntimeKind::Classic;
  // Checked before anything is allocated, so these early ways out can simply return.
  if (!classic_special_bound(row)) return Error::Unimplemented;
  const bool fenwin = classic_profile_is_fenwin(a.profile);
  const ClassicServices& sv = *row.classic;
  const SpecialPlatform& p = *row.platform;
  const Allocator alloc = a.allocator;

  ClassicHost* h = allocator_new<ClassicHost>(alloc);
  if (!h) return Error::OutOfMemory;
  h->allocator = alloc;
  h->platform = &p;
  h->services = &sv;
  // Once the host exists, every failure has to leave through here, or what was opened so far would
  // stay open.
  auto fail = [&](Error e) {
    host_release(h);
    return e;
  };
  auto copy_root = [&](const char* root, OwnedBytes& to) {
    Result<OwnedBytes> c = OwnedBytes::copy_of(
        alloc, {reinterpret_cast<const uint8_t*>(root), std::strlen(root)}, true);
    if (c.ok()) to = std::move(c.value);
    return c.error;
  };
  if (Error e = copy_root(a.game_root, h->game_root); e != Error::None) return fail(e);
  if (Error e = copy_root(a.save_root, h->save_root); e != Error::None) return fail(e);
  open_folders(*h);

  if (Error e = special_video_open(p, special_video_spec_legacy("KZ3 Classic"), &h->video);
      e != Error::None)
    return fail(e);
  h->frame = static_cast<uint32_t*>(allocator_alloc_cleared(alloc, kFrameBytes, 4));
  if (!h->frame) return fail(Error::OutOfMemory);
  h->frame_bytes = kFrameBytes;
  h->hooks = a.hooks;
  h->publisher = a.publisher;
  // 16 ms a frame, about 62 frames a second, until the session sets a rate of its own.
  h->frame_period_ms = 16;
  h->screen_width = 640;
  h->screen_height = 400;
  // Makes the first present draw, as nothing has been shown yet.
  h->present_pending = 1;

  special_fonts_open(p, a, &h->fonts);
  h->default_cursor = special_default_cursor(p);
  // A mixer that does not open is no failure: the game runs without sound and audio_open stays 0.
  if (special_mixer_open(p, h->mixer, alloc, h, kSpecialMixerQuiet) == Error::None)
    h->audio_open = 1;

  if (fenwin) {
    // Read before the machine is set up, because the start script, the resource hooks and the
    // archive_game switch all depend on whether the library is present.
    if (Error e = read_libdata(sv, *h); e != Error::None) return fail(e);
  }

  ClassicMachine* m = allocator_new<ClassicMachine>(alloc);
  if (!m) return fail(Error::OutOfMemory);
  // The host owns the machine from here on, so a failure in any later step releases it too.
  h->machine = m;
  m->allocator = alloc;
  Result<ClassicDataSet*> data = sv.machine_load(alloc, a.game_root);
  if (!data.ok()) return fail(data.error);
  m->data = data.value;
  if (Error e = classic_planes_init(m->planes, alloc); e != Error::None) return fail(e);

  const uint8_t kind = static_cast<uint8_t>(parsed & 0xFF);
  // Kind 2 gets code page 1, kind 3 gets 2 and the others 0; the font choice further down may
  // still set it back to 0.
  m->text.code_page = kind == 2 ? 1 : kind == 3 ? 2 : 0;
  const ClassicDataSet& d = *m->data;
  // The first match decides: a game with both SYSTEM.MLL and KZ.EXE runs in the opcode loop, and
  // one with none of the marks is taken as the statement dialect.
  if (sv.probe_file(d, "SYSTEM.MLL"))
    m->engine = ClassicEngineKind::OpcodeLoop;
  else if (sv.probe_file(d, "KZ.EXE") || sv.any_name(d, ClassicNameList::Files, ends_pr6, nullptr))
    m->engine = ClassicEngineKind::ByteCommand;
  else
    m->engine = ClassicEngineKind::Statement;

  // The machine header, the memory image, the text output and the hooks.
  m->game_root = h->game_root.text();
  m->save_root = h->save_root.text();
  // A copy of the number only: the host stays the owner and closes it.
  m->save_fd = h->save_fd;
  m->save_open_error = h->save_open_error;
  if (h->libdata_present) m->libdata_start = h->libdata_table.entry_script.text();
  m->host_hooks = sv.host_hooks;
  m->host_hooks.host = h;
  // Without the library there is nothing to open resources from, so the two hooks that serve it
  // are cleared.
  if (!h->libdata_present) {
    m->host_hooks.open_resource = nullptr;
    m->host_hooks.decode_bmp = nullptr;
  }
  m->text_scale = a.text_scale;
  m->screen_width = 640;
  m->screen_height = 400;
  m->kind = kind;
  m->force_truetype = a.custom_font_flag & 1;
  memory_layout0(m->memory);
  m->text.draw_host = h;
  m->text.draw_text = sv.draw_text;
  m->text.has_font = (h->fonts.primary || h->fonts.secondary) ? 1 : 0;
  m->text.publisher = a.publisher;
  m->text.publish_enabled = 1;
  // Must come before the statement context takes its copy of these hooks below.
  fill_hooks(m->hooks, sv, m);
  // The context points at other members of the same machine, so these pointers hold as long as the
  // machine stays where it was allocated.
  m->statement.memory = &m->memory;
  m->statement.planes = &m->planes;
  m->statement.layers = m->layers;
  m->statement.text = &m->text;
  m->statement.allocator = alloc;
  m->statement.machine = m;
  m->statement.hooks = m->hooks;

  // The previous archive family, the expansion files, the memory layout.
  m->statement.archive_game =
      sv.probe_file(d, "FENV.EXE") || sv.probe_file(d, "MORIVANT.ARC") ||
              sv.probe_file(d, "MORIVHAN.ARC") || sv.probe_file(d, "DISK.A") ||
              sv.has_container_kind(d, 2) || sv.has_container_kind(d, 7) ||
              sv.has_container_kind(d, 8)
          ? 1
          : h->libdata_present;
  m->statement.expanded = kind == 4 || sv.probe_file(d, "KZ3.EXP") ||
                                  sv.probe_file(d, "FEN.EXP") || sv.probe_file(d, "PRE.EXP")
                              ? 1
                              : 0;
  // KZ2.EXE alone selects the older layout; any of the three KZ3 files beside it keeps the first
  // one.
  if (sv.probe_file(d, "KZ2.EXE") && !sv.probe_file(d, "KZ3.EXE") &&
      !sv.probe_file(d, "KZ3.EXP") && !sv.probe_file(d, "KZ3.X")) {
    memory_layout1(m->memory);
    // The palette is pushed from the memory just laid out to the planes, so it has to follow the
    // layout.
    sv.palette_push(m->memory, m->planes.palette16);
    m->planes.key_colour = 15;
  }

  m->text.scale = a.text_scale;
  m->text.force_truetype = a.custom_font_flag & 1;
  bitmap_font(sv, *m);

  // Needs the engine kind, the planes and the text output settled, since the new state takes its
  // pointers and start values from them.
  if (Error e = interpreter_create(sv, *m); e != Error::None) return fail(e);

  char name[kClassicNameMax] = {};
  const size_t n = start_script(sv, *m, name);
  // A game in which no start script can be found does not launch at all.
  if (n == 0) return fail(Error::EntryScriptNotFound);
  std::memcpy(m->start_name, name, n);
  // The length goes with the name because a name that fills the buffer has no room for a closing
  // zero.
  m->start_length = n;
  if (sv.setup_report) sv.setup_report(*h);
  out.payload = h;
  return Error::None;
}

SpecialOutput classic_special_output(const SpecialRuntime& rt) {
  const ClassicHost& h = classic_host_of(rt);
  return {h.video.window, h.screen_width, h.screen_height};
}

void classic_special_teardown(SpecialRuntime& rt) {
  host_release(&classic_host_of(rt));
  // The host is freed by now; the null payload makes classic_state_view answer false from here on.
  rt.payload = nullptr;
}

SpecialFontChoice classic_font_choice() { return select_fonts_of_row; }

const SpecialRuntimeRow kClassicSpecialRow = {
    .classic = &kClassicServices,
    .bound = classic_special_bound,
    .launch = classic_special_launch,
    .output = classic_special_output,
    .run = classic_special_run,
    .teardown = classic_special_teardown,
    .set_frame_rate = act_frame_rate,
    .mark_redraw = act_redraw,
    .reset_input = act_reset_input,
    .pause_audio = act_pause_audio,
    .capture_present = act_capture,
    .battle_menu = nullptr,
};

}  // namespace kz3
