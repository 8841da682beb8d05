// games/tavernoki/tavernoki_system.cpp: the family's own System rows (cursor and
// audio while the driver plays its own media, the save-data family, the
// speaker colour) and its Util calls (the map, the vintalia text colours,
// the palette colour). The rows vexa shares go to the vintalia module.
#include <cstring>

#include "games/tavernoki/tavernoki.h"
#include "games/vintalia/vintalia.h"
#include "saves/savedata.h"

namespace kz3 {
namespace {

// Answers the numbered System and Util calls of the tavernoki driver and supplies the callbacks
// its audio services use. tavernoki_system and tavernoki_util recover the driver from the payload,
// bundle it with the service table and the parameters in a Call, and pick a handler by number. A
// handler then forwards to vintalia_dispatch, sends a numbered engine command, runs a
// TavernokiCommand on the variant, or works on VM memory and the save backend itself.
// tavernoki_driver_bind has to run first: it sets the pointers, flags and callbacks that the
// handlers test.
struct Call {
  TavernokiDriver& d;
  EngineServiceTable& t;
  VmParams& p;

  VmMemory& mem() const { return *t.vm->memory; }
  Result<uint32_t> num(uint32_t i, std::string_view name) const {
    return _vm_expr_param(*t.vm, p, i, name);
  }
};

// The parameters go on untouched, so the vintalia module reads the sub-number from parameter 0
// again even when a handler here has already looked at it.
Error vintalia(Call& c, VintaliaEntry entry) {
  if (!c.d.vintalia)
    return sys_missing_route(c.t, "the vintalia state is not wired", Error::UnboundOperation);
  return vintalia_dispatch(*c.d.vintalia, static_cast<uint32_t>(entry), c.p);
}

// Values are numbered by their position in the list, starting at 0; an empty list sends the bare
// command.
Error engine_command(Call& c, uint8_t number, std::initializer_list<uint32_t> fields) {
  SysCommandBuilder b(static_cast<SysCommand>(number));
  unsigned k = 0;
  for (uint32_t f : fields) b.field(k++, f);
  return sys_command(c.t, b.c);
}

Error exec(Call& c, const TavernokiCommand& cmd) {
  if (!c.d.variant)
    return sys_missing_route(c.t, "the tavernoki variant is not wired", Error::UnboundOperation);
  return tavernoki_exec_command(*c.d.variant, cmd);
}

// A warning or error of the game catalogue through command 1.
Error report(Call& c, uint16_t kind, uint32_t value) {
  TavernokiCommand cmd;
  cmd.type = 1;
  cmd.diagnostic.kind = kind;
  cmd.diagnostic.payload.put_u32(0, value);
  // The caller receives the outcome of the command, not an error for the bad value itself, so a
  // reported parameter can still end in Error::None.
  return exec(c, cmd);
}
constexpr uint16_t kDiagSpeaker = 22;
constexpr uint16_t kDiagSavedata = 211;

// --- Cursor ----------------------------------------------------------------------

Error cursor(Call& c) {
  // Without native media the whole row belongs to vintalia, before any parameter is read here.
  if (!c.d.native_media) return vintalia(c, VintaliaEntry::Cursor);
  auto sub = c.num(0, "TK1 cursor");
  if (!sub.ok()) return sub.error;
  if (sub.value == 0) return engine_command(c, 27, {});
  // Sub-numbers 2 to 4 stay with vintalia even in native mode; 1 and everything above 4 succeed
  // without doing anything.
  if (sub.value >= 2 && sub.value <= 4) return vintalia(c, VintaliaEntry::Cursor);
  return Error::None;
}

// --- Save data -------------------------------------------------------------------

// The staging bytes of one read: VM memory changes only when the whole
// range arrived.
Error staged_read(SaveBackend& b, VmMemory& m, std::string_view name, uint64_t first,
                  uint64_t count, bool* whole) {
  *whole = false;
  if (!vm_mem_fits(m, first, count)) return Error::OutOfBounds;
  const uint64_t end = first + count;
  // The buffer spans 0 to end, not just count bytes, because the data is picked up at its own
  // offset: a read of 100 bytes from 128 needs 228 bytes and is copied from staged offset 128.
  auto staged = OwnedBytes::make(b.allocator, static_cast<size_t>(end));
  if (!staged.ok()) return staged.error;
  const SaveIo io = savedata_read(b, name, staged.value.bytes(), static_cast<uint32_t>(first), count);
  if (io.error != Error::None) return io.error;
  // A missing save or a short read is not an error. The caller gets Error::None with *whole still
  // false and the VM memory as it was.
  if (!io.found || io.count != count) return Error::None;
  std::memcpy(m.image + first, staged.value.data() + first, static_cast<size_t>(count));
  *whole = true;
  return Error::None;
}

Error savedata(Call& c) {
  auto sub = c.num(0, "tavernoki_savedata");
  if (!sub.ok()) return sub.error;
  // Tested before the backend and the save number, so an unknown sub-number is reported even when
  // no backend is wired. It also leaves only 7 and 8 for the code after the switch.
  if (sub.value > 8) return report(c, kDiagSavedata, sub.value);
  if (!c.d.save_backend)
    return sys_missing_route(c.t, "the tavernoki save backend is not wired",
                             Error::UnboundOperation);
  SaveBackend& b = *c.d.save_backend;
  auto number = c.num(1, "sys_save_name");
  if (!number.ok()) return number.error;
  auto formatted = _sys_save_name_fmt(c.t, "FLAG%02u", number.value);
  if (!formatted.ok()) return formatted.error;
  // Eight zeroed bytes with at most seven copied keep a terminator in place, which the string_view
  // below relies on. Number 7 gives FLAG07 and 100 gives FLAG100; longer results are cut to seven
  // characters.
  char name_buf[8] = {};
  std::memcpy(name_buf, formatted.value.data(), formatted.value.size() < 7 ? formatted.value.size() : 7);
  const std::string_view name(name_buf);
  VmMemory& m = c.mem();
  const std::span<uint8_t> image(m.image, static_cast<size_t>(m.size));
  const uint64_t L = m.layout->save_length;
  const uint64_t F = m.layout->flag_area_offset;
  const uint64_t K = m.layout->flag_area_size;
  bool whole = false;
  // Sub-numbers 0 to 6 need no further parameters: 0 and 1 load and write the slot, 2 and 3 read
  // and write it without its first 128 bytes, 4 and 5 do the same for the flag area, and 6 has its
  // own backend call.
  switch (sub.value) {
    case 0: return savedata_load_slot(b, name);
    case 1: return savedata_write(b, name, image, 0, L).error;
    case 2:
      // L - 128 is unsigned and would wrap to a huge count for a shorter save.
      if (L < 128) return Error::OutOfBounds;
      if (Error e = staged_read(b, m, name, 128, L - 128, &whole); e != Error::None) return e;
      // Setup runs only after the memory was really replaced; an absent or partial save leaves
      // both memory and setup alone.
      return whole ? vm_memory_setup(m) : Error::None;
    case 3:
      if (L < 128) return Error::OutOfBounds;
      return savedata_write(b, name, image, 128, L - 128).error;
    case 4: return staged_read(b, m, name, F, K, &whole);
    case 5: return savedata_write(b, name, image, static_cast<uint32_t>(F), K).error;
    case 6: return savedata_save_union_var4(b, name);
    default: break;
  }
  // Sub-numbers 7 and 8 read and write a range of bytes, given by its first and last offset
  // relative to the flag area.
  auto first = c.num(2, "tavernoki_savedata");
  if (!first.ok()) return first.error;
  auto last = c.num(3, "tavernoki_savedata");
  if (!last.ok()) return last.error;
  // A reversed range counts as empty and succeeds without touching the save.
  if (last.value < first.value) return Error::None;
  // In 64 bits: F + first and F + last never wrap.
  const uint64_t at = F + first.value;
  // Both ends are included: first 10 and last 12 make 3 bytes starting at F + 10.
  const uint64_t count = uint64_t{last.value} - first.value + 1;
  // The second test guards the narrowing of the offset to 32 bits in the read and the write below.
  if (!vm_mem_fits(m, at, count) || at > UINT32_MAX) return Error::OutOfBounds;
  if (sub.value == 7) return staged_read(b, m, name, at, count, &whole);
  return savedata_write(b, name, image, static_cast<uint32_t>(at), count).error;
}

// --- Audio -----------------------------------------------------------------------

Error slot_play(Call& c, uint32_t slot, std::string_view name) {
  return tavernoki_audio_set_name(c.d.audio.slots, &c.d.service_record, slot, name);
}

// Gives a slot the placeholder name it carries while nothing is assigned to it: eight asterisks
// and the extension, 12 characters in all. Used at bind time and after an immediate stop.
void slot_idle(TavernokiChannel& ch) {
  ch.name = TavernokiChannelName{};
  std::memcpy(ch.name.name, "********.WAV", 12);
  ch.name.length = 12;
}

Error slot_stop_now(Call& c, uint32_t slot) {
  TavernokiChannel& ch = c.d.audio.slots.channels[slot];
  // The slot is marked stopped before the post. If the post fails, that mark remains and the slot
  // keeps its old name.
  ch.stopped = 1;
  if (Error e = tavernoki_services_post1(&c.d.service_record, slot); e != Error::None) return e;
  slot_idle(ch);
  return Error::None;
}

Result<std::string_view> audio_name(Call& c) {
  if (c.p.count <= 1) return Error::MissingTavernokiAudioName;
  return vm_string_param(c.p, 1);
}

Error audio(Call& c) {
  if (!c.d.native_media) return vintalia(c, VintaliaEntry::Audio);
  auto sub = c.num(0, "TK1 audio");
  if (!sub.ok()) return sub.error;
  std::string_view name;
  // Only these three sub-numbers carry a name. The others never look at parameter 1, so they work
  // with a single parameter.
  if (sub.value == 0 || sub.value == 4 || sub.value == 6) {
    auto n = audio_name(c);
    if (!n.ok()) return n.error;
    name = n.value;
    // Whatever follows the first NUL in the parameter is not part of the name.
    const size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name = name.substr(0, nul);
  }
  TavernokiAudioState& a = c.d.audio;
  // Slot 0 is driven by 0 to 3 and slot 1 by 6 to 9, each in the order play, immediate stop, and
  // the two modes of tavernoki_audio_stop. 4 and 5 store a name and play it later on slot 0.
  switch (sub.value) {
    case 0: return slot_play(c, 0, name);
    case 1: return slot_stop_now(c, 0);
    case 2: return tavernoki_audio_stop(a.slots, &c.d.service_record, 0, 0);
    case 3: return tavernoki_audio_stop(a.slots, &c.d.service_record, 0, 1);
    case 4:
      // The limit applies to the stored name only. It is kept without a terminator, so
      // remembered_length is what delimits it.
      if (name.size() > 127) return Error::InvalidTavernokiAudioName;
      std::memcpy(a.remembered, name.data(), name.size());
      a.remembered_length = name.size();
      a.remembered_set = 1;
      return Error::None;
    case 5:
      if (!a.remembered_set) return Error::None;
      // Cleared before playing, so a stored name is used once even if playing fails; another 5
      // does nothing until a new 4 arrives.
      a.remembered_set = 0;
      return slot_play(c, 0, {a.remembered, static_cast<size_t>(a.remembered_length)});
    case 6: return slot_play(c, 1, name);
    case 7: return slot_stop_now(c, 1);
    case 8: return tavernoki_audio_stop(a.slots, &c.d.service_record, 1, 0);
    case 9: return tavernoki_audio_stop(a.slots, &c.d.service_record, 1, 1);
    default: return Error::None;
  }
}

// --- Speaker colour -----------------------------------------------------------------

Error speaker(Call& c) {
  auto i = c.num(0, "tavernoki_set_speaker");
  if (!i.ok()) return i.error;
  static constexpr uint8_t kColours[8][3] = {{0x88, 0x88, 0x88}, {0x03, 0xAA, 0xFF},
                                             {0xFF, 0x00, 0xAA}, {0xDD, 0x00, 0xFF},
                                             {0x03, 0xFF, 0x00}, {0x00, 0xFF, 0xFF},
                                             {0xFF, 0xDD, 0x00}, {0xFF, 0xFF, 0xFF}};
  // The colour goes to index 15. For 0xFFF the rgb bytes keep the default of a fresh
  // TavernokiCommand.
  TavernokiCommand cmd;
  cmd.type = 0;
  cmd.index = 15;
  if (i.value < 8) {
    std::memcpy(cmd.rgb, kColours[i.value], 3);
  } else if (i.value != 0xFFF) {
    // Values from 8 up, other than 0xFFF, end here with a diagnostic; neither the colour nor the
    // engine command is sent.
    return report(c, kDiagSpeaker, i.value);
  }
  if (Error e = exec(c, cmd); e != Error::None) return e;
  // 0xFFF changes the colour only. For 0 to 7 engine command 30 follows with the same number, once
  // the variant accepted the colour.
  if (i.value == 0xFFF) return Error::None;
  return engine_command(c, 30, {i.value});
}

// Checks the whole chain down to the VM memory once, which lets Call::mem and Call::num
// dereference it without tests of their own.
TavernokiDriver* driver_of(void* payload) {
  auto* d = static_cast<TavernokiDriver*>(payload);
  if (!d || !d->services || !d->services->vm || !d->services->vm->memory) return nullptr;
  return d;
}

// --- Util 100 ----------------------------------------------------------------------

Error palette_colour(Call& c) {
  // With the flag off, number 100 answers exactly like a number that does not exist.
  if (!c.d.palette_flag) return Error::UnimplementedUtility;
  auto entry = c.num(1, "TK1 palette entry");
  if (!entry.ok()) return entry.error;
  if (entry.value > 255) return Error::InvalidTavernokiPalette;
  auto colour = c.num(2, "TK1 palette color");
  if (!colour.ok()) return colour.error;
  const uint32_t v = colour.value;
  // The value packs three 4-bit parts: blue in bits 0 to 3, red in 4 to 7, green in 8 to 11.
  // Multiplying by 17 stretches 0..15 over 0..255, so 0x0F3 gives blue 51, green 0 and red 255.
  const uint8_t b = static_cast<uint8_t>((v & 15) * 17);
  const uint8_t g = static_cast<uint8_t>(((v >> 8) & 15) * 17);
  const uint8_t r = static_cast<uint8_t>(((v >> 4) & 15) * 17);
  // Entries are 4 bytes apart, but only the first three are written, in the order blue, green,
  // red; the fourth keeps its value.
  const uint64_t at = uint64_t{kVmPaletteOffset} + 4 * uint64_t{entry.value};
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, at, 3)) return Error::OutOfBounds;
  m.image[at] = b;
  m.image[at + 1] = g;
  m.image[at + 2] = r;
  return Error::None;
}

}  // namespace

Error tavernoki_system(void* payload, uint32_t n, VmParams& p) {
  TavernokiDriver* d = driver_of(payload);
  if (!d) return Error::IncompatibleDriverState;
  Call c{*d, *d->services, p};
  switch (n) {
    case 2: return cursor(c);
    case 3: return vintalia(c, VintaliaEntry::Anim);
    case 4: return savedata(c);
    case 5: return audio(c);
    case 9: return vintalia(c, VintaliaEntry::Palette);
    case 10: return vintalia(c, VintaliaEntry::Graphics);
    case 14: return vintalia(c, VintaliaEntry::CursorSegment);
    case 23: return speaker(c);
    default: return Error::UnimplementedSystemCall;
  }
}

Error tavernoki_util(void* payload, uint32_t n, VmParams& p) {
  TavernokiDriver* d = driver_of(payload);
  if (!d) return Error::IncompatibleDriverState;
  Call c{*d, *d->services, p};
  switch (n) {
    case 0: {
      if (!c.d.variant)
        return sys_missing_route(c.t, "the tavernoki variant is not wired", Error::UnboundOperation);
      // The map lives inside the variant, which is why this call needs one while the others do not
      // test for it.
      TavernokiVariant& v = *c.d.variant;
      v.vm = c.t.vm;  // the VM the call came from runs the map's procedures
      return util_map(v.map, tavernoki_map_services(v), p);
    }
    case 1: return vintalia(c, VintaliaEntry::TextColours);
    case 100: return palette_colour(c);
    default: return Error::UnimplementedUtility;
  }
}

namespace {

// Unpacks a 40-byte request into a type 3 command. The first eight bytes have two readings, a
// pointer or two 32-bit numbers, and the operation in the low two bits of byte 24 decides which
// applies.
Error request(void* user, const uint8_t (&q)[40]) {
  auto& d = *static_cast<TavernokiDriver*>(user);
  if (!d.variant) return Error::MissingTavernokiOriginalServices;
  TavernokiCommand cmd;
  cmd.type = 3;
  uint64_t ptr, len;
  uint32_t a, b;
  std::memcpy(&ptr, q, 8);
  std::memcpy(&len, q + 8, 8);
  std::memcpy(&a, q, 4);
  std::memcpy(&b, q + 4, 4);
  cmd.audio_op = q[24] & 3;
  switch (cmd.audio_op) {
    case 0:
      // The name is a view of the sender's bytes, not a copy made here, so they must stay valid
      // until the command returns.
      cmd.name = {reinterpret_cast<const char*>(static_cast<uintptr_t>(ptr)),
                  static_cast<size_t>(len)};
      std::memcpy(&cmd.channel, q + 16, 4);
      break;
    case 1: cmd.channel = a; break;
    default:
      cmd.channel = a;
      cmd.level = static_cast<int32_t>(b);
      break;
  }
  return tavernoki_exec_command(*d.variant, cmd);
}

// Packs two answers into one number: an error sits in the low 16 bits, a successful setting in the
// high 16. A setting of 1 is returned as 0x00010000.
uint32_t sound_setting(void* user, uint32_t, uint32_t, uint32_t, uint32_t) {
  auto& d = *static_cast<TavernokiDriver*>(user);
  if (!d.variant) return static_cast<uint16_t>(Error::MissingTavernokiOriginalServices);
  auto r = tavernoki_ini_read_sound(*d.variant);
  if (!r.ok()) return static_cast<uint16_t>(r.error);
  return uint32_t{r.value} << 16;
}

// The fade-out of channel 0 or 1 starts at full volume; each frame's update
// step lowers it (audio_volume_fade_pair) until it stops the channel.
Error fade_start(void* user, uint32_t channel, uint32_t step) {
  auto& d = *static_cast<TavernokiDriver*>(user);
  if (channel > 1) return Error::InvalidAudioChannel;
  if (!d.services || !d.services->ticks) return Error::UnboundOperation;
  auto now = d.services->ticks(d.services->context);
  if (!now.ok()) return now.error;
  // The whole slot is overwritten, so starting a fade on a channel that is already fading begins
  // it anew from the current tick.
  d.fades.slots[channel] = {static_cast<int32_t>(now.value), 0, step, 0, 1};
  d.update.fade_active |= 1;
  return Error::None;
}

Error fade_step(void* ctx) {
  auto& d = *static_cast<TavernokiDriver*>(ctx);
  // Checked up front because the callbacks below dereference the variant and its audio without
  // looking.
  if (!d.variant || !d.variant->audio) return Error::MissingTavernokiOriginalServices;
  FadePairOps ops;
  ops.ctx = &d;
  ops.stop = [](void* c, uint32_t slot) {
    TavernokiCommand cmd;
    cmd.type = 3;
    cmd.audio_op = 1;
    cmd.channel = slot;
    return tavernoki_exec_command(*static_cast<TavernokiDriver*>(c)->variant, cmd);
  };
  ops.set_volume = [](void* c, uint32_t slot, int32_t level) {
    TavernokiCommand cmd;
    cmd.type = 3;
    cmd.audio_op = 2;
    cmd.channel = slot;
    cmd.level = level;
    return tavernoki_exec_command(*static_cast<TavernokiDriver*>(c)->variant, cmd);
  };
  ops.playing = [](void* c, uint32_t slot) {
    return audio_channel_playing(*static_cast<TavernokiDriver*>(c)->variant->audio, slot);
  };
  ops.ticks = [](void* c) -> uint32_t {
    EngineServiceTable& t = *static_cast<TavernokiDriver*>(c)->services;
    if (!t.ticks) return 0;
    auto now = t.ticks(t.context);
    return now.ok() ? now.value : 0;
  };
  // The error is held back until the flag is brought up to date, so fade_active drops as soon as
  // neither slot is active, even on a failing pass.
  const Error e = audio_volume_fade_pair(d.fades, ops);
  if (!d.fades.slots[0].active && !d.fades.slots[1].active) d.update.fade_active = 0;
  return e;
}

}  // namespace

// Indexed by Util number, with entries that match the cases of tavernoki_util; the rest stay
// empty. The extern matters because a const at namespace scope would otherwise be local to its
// translation unit.
extern const std::array<std::string_view, 601> kUtilNamesTavernoki = [] {
  std::array<std::string_view, 601> names{};
  names[0] = "util_map";
  names[1] = "vintalia_get_text_colors";
  names[100] = "tavernoki_palette_color";
  return names;
}();

// Stores the addresses of the driver and its members in its own records, so the driver must not be
// moved afterwards. It does not set d.vintalia, which the forwarded calls need. Null services are
// accepted here, but later calls then fail in driver_of.
void tavernoki_driver_bind(TavernokiDriver& d, EngineServiceTable* services,
                           TavernokiVariant* variant, SaveBackend* save) {
  d.services = services;
  d.link = VmDriverLink{};
  d.link.vm = services ? services->vm : nullptr;
  d.link.tavernoki = &d.update;
  d.update.context = &d;
  // Two halves of one mechanism: fade_start fills a slot and raises fade_active, fade_step
  // advances the slots and lowers it again.
  d.update.fade_step = fade_step;
  d.service_record.fade_pair = fade_start;
  d.vm_link = &d.link;
  d.variant = variant;
  d.save_backend = save;
  d.native_media = 1;
  d.palette_flag = 1;
  for (TavernokiChannel& ch : d.audio.slots.channels) slot_idle(ch);
  d.service_record.services = services;
  d.service_record.enabled = 1;
  d.service_record.user = &d;
  d.service_record.request = request;
  d.service_record.sound_setting = sound_setting;
}

}  // namespace kz3
