// t2_rig.cpp: the scripted platform, the fake audio device, the file
// builders and the launched runtime of the tavernoki2 tests.
#include "t2_rig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core/byte_order.h"
#include "platform/platform.h"
#include "support/file_tree.h"

namespace kz3::t2test {

const char* const kRigFont = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// --- Events ---------------------------------------------------------------------------------

namespace {

// The record follows SDL2's event layout: the type sits at byte 0 and the window id at byte 8.
// Every other byte starts at zero, including the timestamp at 4, so a builder sets only the fields
// it cares about.
RawEvent raw(uint32_t type, uint32_t window) {
  RawEvent e{};
  store_le32(e.data(), type);
  store_le32(e.data() + 8, window);
  return e;
}

}  // namespace

// Down and up differ only in the type, 0x300 against 0x301. The state byte at 12 and the keycode
// at 20 stay zero in both, so only the type and the scancode carry meaning.
RawEvent ev_key(uint32_t window, uint32_t scancode, bool down) {
  RawEvent e = raw(down ? 0x300 : 0x301, window);
  store_le32(e.data() + 16, scancode);
  return e;
}
// Coordinates may be negative: the cast keeps the bit pattern, so x = -1 is stored as four 0xFF
// bytes and reads back as -1.
RawEvent ev_motion(uint32_t window, int32_t x, int32_t y) {
  RawEvent e = raw(0x400, window);
  store_le32(e.data() + 20, static_cast<uint32_t>(x));
  store_le32(e.data() + 24, static_cast<uint32_t>(y));
  return e;
}
// The event's own position fields stay zero. A test that needs the click at a given place has to
// script the pointer too.
RawEvent ev_button(uint32_t window, uint8_t button, bool down) {
  RawEvent e = raw(down ? 0x401 : 0x402, window);
  e[16] = button;
  return e;
}
RawEvent ev_window(uint32_t window, uint8_t what) {
  RawEvent e = raw(0x200, window);
  e[12] = what;
  return e;
}
RawEvent ev_quit() { return raw(0x100, 0); }

// --- The scripted platform ----------------------------------------------------------------

Scripted& scripted() {
  static Scripted s;
  return s;
}
// Assigning a fresh object keeps the address, so references taken from scripted() stay valid but
// see the defaults again.
void scripted_reset() { scripted() = Scripted{}; }

namespace {

int32_t s_poll(uint8_t* event) {
  Scripted& s = scripted();
  // Events in the plain queue are due at once and go first. Timed ones are looked at only when
  // that queue is empty, and only the front one, so they must be queued in rising time: an event
  // for 150 behind one for 300 is not delivered before 300.
  if (s.events.empty()) {
    if (s.later.empty() || s.later.front().first > s.now) return 0;
    std::memcpy(event, s.later.front().second.data(), 56);
    s.later.pop_front();
    return 1;
  }
  // 56 bytes is the size of an SDL2 event, and the caller's buffer must hold them all.
  std::memcpy(event, s.events.front().data(), 56);
  s.events.pop_front();
  return 1;
}
uint32_t s_window_id(SDL_Window*) { return scripted().window_id; }
uint32_t s_window_flags(SDL_Window*) { return scripted().focus_flags; }
uint64_t s_ticks64() { return scripted().now; }
uint32_t s_ticks() { return static_cast<uint32_t>(scripted().now); }
void s_delay(uint32_t ms) {
  Scripted& s = scripted();
  s.delays.push_back(ms);
  // Nothing sleeps; the scripted clock moves instead, which lets wait loops finish at once in real
  // time. With delay_step 15, a delay of 1 ms advances the clock by 16.
  s.now += ms + s.delay_step;
}
int32_t s_capture(bool on) {
  scripted().captures.push_back(on ? 1 : 0);
  return 0;
}
const uint8_t* s_keyboard(int32_t* count) {
  Scripted& s = scripted();
  *count = s.keyboard_count;
  return s.no_keyboard ? nullptr : s.keyboard;
}
// A scripted error returns before the record is touched. Otherwise the position goes through the
// real store function, so the record is filled by the same code as outside the tests.
InputPosition s_pointer(TacticsPointerRecord& r) {
  const InputPosition p = scripted().pointer;
  if (p.error != Error::None) return p;
  return input_store_pointer_position(r, static_cast<float>(p.x), static_cast<float>(p.y));
}
int32_t s_show(int32_t t) {
  scripted().shows.push_back(t);
  return 1;
}
void s_warp(SDL_Window*, int32_t x, int32_t y) { scripted().warps.push_back({x, y}); }
void s_to_window(SDL_Renderer*, float x, float y, int32_t* wx, int32_t* wy) {
  *wx = static_cast<int32_t>(x);
  *wy = static_cast<int32_t>(y);
}
// A call without force on a display whose dirty is not 1 is passed on unrecorded, so presents
// counts only forced calls and those with something to show. A scripted error is returned after
// recording but before the real present, which then has no chance to change the display.
Error s_present(Tavernoki2Display& d, bool force) {
  Scripted& s = scripted();
  if (!force && d.dirty != 1) return kTavernoki2Platform.present(d, force);
  s.presents.push_back(force);
  if (s.present_error != Error::None) return s.present_error;
  return kTavernoki2Platform.present(d, force);
}

}  // namespace

const Tavernoki2PlatformOps kScriptedOps = [] {
  // Starting from the real table means that an operation not replaced below still runs the real
  // code.
  Tavernoki2PlatformOps o = kTavernoki2Platform;
  o.poll_event = s_poll;
  o.window_id = s_window_id;
  o.window_flags = s_window_flags;
  o.ticks64 = s_ticks64;
  o.ticks = s_ticks;
  o.delay = s_delay;
  o.capture_mouse = s_capture;
  o.keyboard_state = s_keyboard;
  o.pointer = s_pointer;
  o.show_cursor = s_show;
  o.warp_mouse = s_warp;
  o.logical_to_window = s_to_window;
  o.present = s_present;
  return o;
}();

// --- The fake audio device ------------------------------------------------------------------

AudioRecord& audio_record() {
  static AudioRecord r;
  return r;
}

namespace {

// The wanted format is ignored and the obtained one is left unwritten. The device number comes
// from the record, so a test can script SDL's failure answer, 0.
uint32_t a_open(const char*, int32_t, const PlatformAudioSpec*, PlatformAudioSpec*, int32_t) {
  return audio_record().device;
}
void a_pause(uint32_t, int32_t) {}
void a_lock(uint32_t) {
  ++audio_record().locks;
  // Depth rises and falls with each pair, so it is back at zero when the locks balance, while the
  // two totals only grow.
  ++audio_record().depth;
}
void a_unlock(uint32_t) {
  ++audio_record().unlocks;
  --audio_record().depth;
}
void a_close(uint32_t) {
  AudioRecord& r = audio_record();
  ++r.closes;
  // Counts the master bus voices still streaming through tavernoki2_wav_read at the moment of
  // closing, which shows whether they were stopped first. The mixer must still exist here.
  if (r.watched)
    for (const MixerVoice& v : r.watched->buses[static_cast<uint32_t>(MixerBusId::Master)].voices)
      r.voices_at_close += v.state == kVoiceStreaming && v.source && v.source->fill == tavernoki2_wav_read;
}

// Video through the facade (SDL's dummy driver); the audio subsystem is
// the fake device's.
int32_t p_init(uint32_t flags) {
  // 0x10 is SDL's audio flag. It is masked out so that no real sound device is opened: 0x30 starts
  // only 0x20, and 0x10 alone reports success without calling the platform.
  return (flags & ~0x10u) ? platform_init_subsystems(flags & ~0x10u) : 0;
}
void p_quit(uint32_t flags) {
  if (flags & ~0x10u) platform_quit_subsystems(flags & ~0x10u);
}
const char* p_env(const char* name) { return std::getenv(name); }

}  // namespace

const AudioDeviceInterface kFakeAudioDevice = {a_open, a_pause, a_lock, a_unlock, a_close};

const SpecialPlatform kRigPlatform = [] {
  SpecialPlatform p = kSpecialPlatformFacade;
  p.init_subsystems = p_init;
  p.quit_subsystems = p_quit;
  p.audio_device = &kFakeAudioDevice;
  p.get_env = p_env;
  return p;
}();

// --- Files ------------------------------------------------------------------------------------

Bytes lzss_literals(const Bytes& in) {
  // Each 0xFF flag byte marks the next eight items as literals, so nothing is compressed. The last
  // group may be short under a full flag: 10 bytes become 12, as 0xFF, eight bytes, 0xFF, two
  // bytes.
  Bytes out;
  for (size_t i = 0; i < in.size(); i += 8) {
    out.push_back(0xFF);
    for (size_t k = i; k < i + 8 && k < in.size(); ++k) out.push_back(in[k]);
  }
  return out;
}

Bytes t2_arc(const std::vector<ArcEntry>& entries) {
  Bytes b;
  testing::put32(b, 0, static_cast<uint32_t>(entries.size()));
  // Data begins after the count and the 28-byte records. With two files of 5 and 3 bytes, the
  // first lies at 60 and the second at 65.
  uint32_t at = 4 + 28 * static_cast<uint32_t>(entries.size());
  b.resize(at, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t e = 4 + 28 * i;
    for (size_t k = 0; k < 20; ++k) {
      // Names are cut at 20 bytes and padded with zeros; a name of exactly 20 has no terminator.
      // The padding is XORed as well, so it does not appear as zeros in the archive.
      const uint8_t c = k < entries[i].name.size() ? static_cast<uint8_t>(entries[i].name[k]) : 0;
      b[e + k] = c ^ kTavernoki2ArcKeys.name;
    }
    testing::put32(b, e + 20, static_cast<uint32_t>(entries[i].data.size()) ^ kTavernoki2ArcKeys.size);
    testing::put32(b, e + 24, at ^ kTavernoki2ArcKeys.offset);
    // Data must be appended in record order, since the offset just written assumes that the buffer
    // ends there.
    testing::append(b, entries[i].data);
    at += static_cast<uint32_t>(entries[i].data.size());
  }
  return b;
}

Bytes t2_gp8(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const Bytes& indices,
             const Bytes& palette) {
  Bytes b;
  testing::put16(b, 0, x);
  testing::put16(b, 2, y);
  testing::put16(b, 4, w);
  testing::put16(b, 6, h);
  b.resize(8 + 1024, 0);
  for (size_t i = 0; i < palette.size() && i < 1024; ++i) b[8 + i] = palette[i];
  // Rows are padded to a multiple of four bytes: a width of 5 gives 8, with three zero bytes at
  // the end.
  const size_t pw = (w + 3u) & ~3u;
  Bytes rows(pw * h, 0);
  // Rows are stored bottom up, while indices come top down and must hold w * h bytes. With h = 2,
  // row 0 of the input goes to the second stored row.
  for (size_t r = 0; r < h; ++r)
    for (size_t c = 0; c < w; ++c) rows[(h - 1 - r) * pw + c] = indices[r * w + c];
  testing::append(b, lzss_literals(rows));
  return b;
}

Bytes t2_wav(const WavFields& w) {
  Bytes fmt;
  testing::put16(fmt, 0, 1);
  testing::put16(fmt, 2, w.channels);
  testing::put32(fmt, 4, w.rate);
  testing::put32(fmt, 8, w.rate * w.channels * w.bits / 8);
  testing::put16(fmt, 12, static_cast<uint16_t>(w.channels * w.bits / 8));
  testing::put16(fmt, 14, w.bits);
  Bytes body;
  testing::append(body, "WAVE");
  auto chunk = [&](const char* id, const Bytes& data) {
    testing::append(body, id);
    Bytes len;
    testing::put32(len, 0, static_cast<uint32_t>(data.size()));
    testing::append(body, len);
    testing::append(body, data);
    // RIFF chunks start on even offsets. The pad byte is not counted in the chunk's own length,
    // but it is part of the body and so of the RIFF size.
    if (data.size() & 1) body.push_back(0);
  };
  chunk("fmt ", fmt);
  if (w.smpl) {
    Bytes s(w.smpl_length, 0);
    testing::put32(s, 28, w.loop_count);
    // The first loop's start and end occupy bytes 44 to 51, so they are written only if the chunk
    // reaches 52. A shorter one can still announce loops in its count at 28 without holding their
    // fields.
    if (w.smpl_length >= 52) {
      testing::put32(s, 44, w.loop_start);
      testing::put32(s, 48, w.loop_end);
    }
    chunk("smpl", s);
  }
  chunk("data", w.data);
  Bytes out;
  testing::append(out, "RIFF");
  testing::put32(out, 4, static_cast<uint32_t>(body.size()));
  testing::append(out, body);
  return out;
}

// Read as 16-bit stereo, the left sample is the frame's number and the right one is zero, so a
// sample tells its position. The number wraps after 65535.
Bytes frames16(uint32_t n) {
  Bytes b;
  for (uint32_t i = 0; i < n; ++i) {
    testing::put16(b, 4 * i, static_cast<uint16_t>(i));
    testing::put16(b, 4 * i + 2, 0);
  }
  return b;
}

// --- The rig ------------------------------------------------------------------------------------

namespace {

Error rig_poll(Session& s) {
  // The session pointer given to the hooks is the Rig itself, cast in launch(). It must never be
  // used as a real Session.
  Rig& r = reinterpret_cast<Rig&>(s);
  ++r.polls;
  return r.poll_answer;
}
bool rig_log(void* session, const void* bytes, size_t length) {
  Rig& r = *static_cast<Rig*>(session);
  r.log().emplace_back(static_cast<const char*>(bytes), length);
  return true;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

Rig::Rig(const std::vector<ArcEntry>& files, float scale) {
  // Both records are cleared before launch(), which stores the window id and the watched mixer in
  // them; clearing later would lose these.
  scripted_reset();
  audio_record() = AudioRecord{};
  root_ = testing::make_temp_folder("kz3-t2-");
  game_ = root_ + "/game";
  save_ = root_ + "/save";
  ::mkdir(game_.c_str(), 0755);
  ::mkdir(save_.c_str(), 0755);
  for (const ArcEntry& f : files) write_game(f.name, f.data);
  services_ = kTavernoki2RowServices;
  // row_ points at services_, and rt_ later at row_, so all three have to stay at the same address
  // while the runtime is up.
  services_.ops = &kScriptedOps;
  row_ = kTavernoki2SpecialRow;
  row_.tavernoki2 = &services_;
  row_.platform = &kRigPlatform;
  row_.select_fonts = [](const SpecialRuntimeRow&, Session&) -> Result<OwnedBytes> {
    return Error::Unimplemented;
  };
  scale_ = scale;
  launch();
}

// The folders and the scripted state are kept, so the new runtime finds the saves the previous one
// wrote. Only the window id and the watched mixer are renewed.
void Rig::relaunch() {
  if (launched()) tavernoki2_special_teardown(rt_);
  rt_ = SpecialRuntime{};
  launch();
}

void Rig::launch() {
  SpecialLaunch a;
  a.profile = "tavernoki2";
  a.game_root = game_.c_str();
  a.save_root = save_.c_str();
  a.primary_font = kRigFont;
  a.text_scale = scale_;
  a.hooks.session = reinterpret_cast<Session*>(this);
  a.hooks.poll = rig_poll;
  a.hooks.log_write = rig_log;
  a.hooks.enabled = 1;
  rt_.row = &row_;
  launch_error_ = tavernoki2_special_launch(row_, a, rt_);
  if (launched()) {
    // The id comes from the real window, so events built with scripted().window_id belong to it.
    // Without a successful launch there is no machine to ask.
    scripted().window_id = platform_get_window_id(m().display.window);
    audio_record().watched = &m().mixer;
  }
}

Rig::~Rig() {
  // The runtime goes down before its game and save folders are deleted.
  if (launched()) tavernoki2_special_teardown(rt_);
  testing::remove_tree(root_);
}

void Rig::write_game(const std::string& name, const Bytes& bytes) { write_bytes(game_ + "/" + name, bytes); }
void Rig::write_save(const std::string& name, const Bytes& bytes) { write_bytes(save_ + "/" + name, bytes); }

// A missing file and an empty one both give empty bytes; save_exists() tells them apart.
Bytes Rig::read_save(const std::string& name) const {
  std::ifstream f(save_ + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool Rig::save_exists(const std::string& name) const {
  return ::access((save_ + "/" + name).c_str(), F_OK) == 0;
}

uint32_t Rig::w32(uint32_t at) { return load_le32(m().vm_image + at); }
void Rig::set16(uint32_t at, uint16_t v) { store_le16(m().vm_image + at, v); }
void Rig::set32(uint32_t at, uint32_t v) { store_le32(m().vm_image + at, v); }

// --- Requests ------------------------------------------------------------------------------------

namespace {

void fill_params(Tavernoki2Machine& m, const std::vector<Param>& params, VmParams& p) {
  p = VmParams{};
  p.diag_context = &m.vm;
  p.diag = [](void* ctx, const VmDiagnostic& d) -> Error {
    CoreVm& vm = *static_cast<CoreVm*>(ctx);
    CoreEngineRequest r;
    r.kind = CoreEngineRequestKind::Diagnostic;
    r.diagnostic = &d;
    return vm.owner.engine_request(vm.owner.context, vm, r);
  };
  p.valid = 1;
  // The parameters live in two places, the list passed with the call and the machine's slots. Both
  // are cleared first, so a slot past the given list reads as empty and not as the previous call's
  // value.
  for (CoreParamSlot& s : m.vm.params) s = CoreParamSlot{};
  for (size_t i = 0; i < params.size() && i < kVmParamCount; ++i) {
    VmParam& e = p.entries[i];
    CoreParamSlot& s = m.vm.params[i];
    if (params[i].text) {
      e.kind = kParamString;
      s.kind = 1;
      // The list keeps up to 64 bytes of a string and the slot up to 20; longer text is cut
      // without a terminator.
      std::memcpy(e.value, params[i].str.data(), std::min<size_t>(params[i].str.size(), 64));
      std::memcpy(s.text, params[i].str.data(), std::min<size_t>(params[i].str.size(), 20));
    } else {
      e.kind = kParamNumber;
      s.kind = 2;
      store_le32(e.value, params[i].number);
      s.number = params[i].number;
    }
  }
  p.count = static_cast<uint32_t>(params.size());
}

}  // namespace

Error system(Tavernoki2Machine& m, uint32_t n, const std::vector<Param>& params) {
  VmParams p;
  fill_params(m, params, p);
  GameHookRequest r;
  r.tag = GameHookTag::System;
  // The request points at p on this stack frame, so it is good only until the host request
  // returns.
  r.call = {kCoreSystemName, &p, n};
  return tavernoki2_host_request(m, m.vm, r);
}

Error util(Tavernoki2Machine& m, const std::vector<Param>& params) {
  VmParams p;
  fill_params(m, params, p);
  GameHookRequest r;
  r.tag = GameHookTag::Util;
  // The call's number is the first parameter, which also stays in the list: {7, 1} is call 7 with
  // a count of 2.
  r.call = {kCoreUtilName, &p, params.empty() ? 0 : params[0].number};
  return tavernoki2_host_request(m, m.vm, r);
}

Error text_run(Tavernoki2Machine& m, std::string_view text, bool two_byte) {
  GameHookRequest r;
  r.tag = GameHookTag::Text;
  r.text.text = text;
  r.text.text_kind = two_byte ? 1 : 0;
  return tavernoki2_host_request(m, m.vm, r);
}

// --- Battles ------------------------------------------------------------------------------

ArcEntry t2_battle_sounds() {
  static const char* const kMusic[14] = {"tk204.wav", "tk205.wav", "tk206.wav", "tk207.wav",
                                         "tk208.wav", "tk209.wav", "tk215.wav", "tk216.wav",
                                         "tk2sea.wav", "tk2seb.wav", "tk2sec.wav", "tk2see.wav",
                                         "tk2sef.wav", "tk2seg.wav"};
  // TK2SEE.wav and TK2SEF.wav differ from two music names only in case, yet are entries of their
  // own.
  static const char* const kEffects[14] = {"TK2SEH.wav", "TK2SEI.wav", "TK2SEJ.wav", "TK2SEK.wav",
                                           "TK2SEL.wav", "TK2SEM.wav", "TK2SEN.wav", "TK2SEO.wav",
                                           "TK2SEP.wav", "TK2SEQ.wav", "TK2SER.wav", "TK2SEE.wav",
                                           "TK2SEF.wav", "TK2SET.wav"};
  std::vector<ArcEntry> entries;
  for (uint32_t n = 0; n < 14; ++n) {
    WavFields w;
    // Each file gets its own rate, so the rate of a playing sound identifies it: tk2sea.wav is
    // entry 8 and has 10008, while TK2SEH.wav has 20000.
    w.rate = 10000 + n;
    w.data = Bytes(64, 0);
    entries.push_back({kMusic[n], t2_wav(w)});
  }
  for (uint32_t n = 0; n < 14; ++n) {
    WavFields w;
    w.rate = 20000 + n;
    w.data = Bytes(64, 0);
    entries.push_back({kEffects[n], t2_wav(w)});
  }
  return {"MUSIC.ARC", t2_arc(entries)};
}

void t2_fill_map(Tavernoki2Map& m, uint8_t w, uint8_t h) {
  m = Tavernoki2Map{};
  m.width = w;
  m.height = h;
  m.loaded = 1;
  for (uint32_t n = 0; n < kT2MapCells; ++n) {
    // The grid is 26 cells wide whatever w is; cell 27 is column 1, row 1. Width and height only
    // limit the part in use.
    m.cells[n].column = static_cast<uint8_t>(n % 26);
    m.cells[n].row = static_cast<uint8_t>(n / 26);
  }
  for (auto& t : m.terrains) t.allowed_classes = 0xFF;
  for (uint32_t i = 0; i < kT2Units; ++i) m.units[i].index = static_cast<uint8_t>(i);
  m.unit_types[0].move_class = 1;
  m.unit_types[0].move_points = 3;
}

void t2_put_unit(Tavernoki2Map& m, uint32_t u, uint32_t k, uint32_t r, uint8_t type) {
  Tavernoki2Unit& x = m.units[u];
  x.unit_flags = 2;
  x.type = type;
  x.column = static_cast<uint8_t>(k);
  x.row = static_cast<uint8_t>(r);
  // Unit and cell refer to each other and must agree. A unit at column 3, row 2 marks cell 55. A
  // cell it held before is not cleared, so place each unit once per filled map.
  m.cells[r * 26 + k].cell_flags |= 2;
  m.cells[r * 26 + k].unit = static_cast<uint8_t>(u);
}

void t2_battle_ready(Tavernoki2Game& g, uint8_t w, uint8_t h) {
  t2_fill_map(g.map, w, h);
  // The layer is capped at 78 by 32: a width of 10 gives 31 columns, and 26 would give 79 and is
  // cut to 78. A height of 16 would give 33 rows and is cut to 32.
  g.layer.layer_columns = 3u * w + 1 < 78 ? 3u * w + 1 : 78;
  g.layer.layer_rows = 2u * h + 1 < 32 ? 2u * h + 1 : 32;
  g.layer.view_x = g.layer.view_y = 0;
  g.view.first_column = g.view.first_row = 0;
}

}  // namespace kz3::t2test
