// runtimes/brenn95/brenn95_private.h: what the brenn95 runtime's files share:
// the script addresses of guest memory they name, the checked guest word
// accessors and the module entry points that only the runtime's own files
// call.
#pragma once

#include <cstring>

#include <type_traits>

#include "core/byte_order.h"
#include "core/json.h"
#include "runtimes/brenn95/brenn95_runtime.h"
#include "vm/memory.h"

namespace kz3 {

// --- Script addresses ----------------------------------------------------------------

namespace b95 {
inline constexpr uint64_t kScriptName = 0;
inline constexpr uint64_t kFlags = 32;
inline constexpr uint64_t kVariables = 1952;      // variable n at 1,952 + 2n
inline constexpr uint64_t kLetters = 2082;        // A-Z at 2,082 + 2k
inline constexpr uint64_t kResult = 2118;
inline constexpr uint64_t kWordArray = 2134;
inline constexpr uint64_t kPictureReset = 2136;
inline constexpr uint64_t kRecordBase = 2138;
inline constexpr uint64_t kTextPlane = 2146;
inline constexpr uint64_t kCurrentBank = 2148;
inline constexpr uint64_t kCharDelay = 2150;
inline constexpr uint64_t kScriptFlags = 2152;
inline constexpr uint64_t kPointerX = 2154;
inline constexpr uint64_t kWindowLeft = 2160;
inline constexpr uint64_t kWindowTop = 2162;
inline constexpr uint64_t kWindowRight = 2164;
inline constexpr uint64_t kWindowBottom = 2166;
inline constexpr uint64_t kCursorColumn = 2168;
inline constexpr uint64_t kCursorLine = 2170;
inline constexpr uint64_t kTextColour = 2172;
inline constexpr uint64_t kFillColour = 2173;
inline constexpr uint64_t kAttributes = 2174;
inline constexpr uint64_t kLineSpacing = 2176;
inline constexpr uint64_t kMenuSkip = 2182;
inline constexpr uint64_t kMenuLast = 2184;
inline constexpr uint64_t kMenuCount = 2186;
inline constexpr uint64_t kEventLoop = 2188;
inline constexpr uint64_t kPictureLeft = 2322;
inline constexpr uint64_t kPictureTop = 2324;
inline constexpr uint64_t kPictureWidth = 2326;
inline constexpr uint64_t kPictureHeight = 2328;
inline constexpr uint64_t kEntryBase = 2332;
inline constexpr uint64_t kIndexedBase = 2334;
inline constexpr uint64_t kTargetPalette = 7160;
inline constexpr uint64_t kMakerTag = 8184;
inline constexpr uint64_t kRunState = 8324;
inline constexpr uint64_t kAppliedPalette = 8892;
inline constexpr uint64_t kMenuWords = 8712;
inline constexpr uint64_t kSaveArea = 9916;
inline constexpr uint64_t kTickCounter = 14032;
inline constexpr uint64_t kSecondArea = 20268;
inline constexpr uint64_t kSearchPath = 21292;
inline constexpr uint64_t kSwitches = 22316;
inline constexpr uint64_t kScriptNameField = 22344;
inline constexpr uint64_t kNameTable1 = 22604;
inline constexpr uint64_t kNameTable2 = 24164;
inline constexpr uint64_t kScriptPathField = 23904;
}  // namespace b95

// --- Guest words ---------------------------------------------------------------------

inline bool b95_fits(std::span<const uint8_t> g, uint64_t at, uint64_t width) {
  return at <= g.size() && width <= g.size() - at;
}
inline Result<uint16_t> b95_u16(std::span<const uint8_t> g, uint64_t at) {
  if (!b95_fits(g, at, 2)) return Error::MemoryAccessOutOfBounds;
  return load_le16(g.data() + at);
}
inline Result<uint32_t> b95_u32(std::span<const uint8_t> g, uint64_t at) {
  if (!b95_fits(g, at, 4)) return Error::MemoryAccessOutOfBounds;
  return load_le32(g.data() + at);
}
inline Error b95_put16(std::span<uint8_t> g, uint64_t at, uint16_t v) {
  if (!b95_fits(g, at, 2)) return Error::MemoryAccessOutOfBounds;
  store_le16(g.data() + at, v);
  return Error::None;
}
inline Error b95_put32(std::span<uint8_t> g, uint64_t at, uint32_t v) {
  if (!b95_fits(g, at, 4)) return Error::MemoryAccessOutOfBounds;
  store_le32(g.data() + at, v);
  return Error::None;
}
// Words the fixed image always holds.
inline uint16_t b95_word(const Brenn95Runtime& r, uint64_t at) { return load_le16(r.guest + at); }
inline void b95_set_word(Brenn95Runtime& r, uint64_t at, uint16_t v) { store_le16(r.guest + at, v); }
inline std::span<uint8_t> b95_guest(Brenn95Runtime& r) { return {r.guest, kBrenn95GuestSize}; }

// memcpy that takes an empty source (whose pointer may be null).
inline void b95_copy(void* dst, const void* src, size_t n) {
  if (n != 0) std::memcpy(dst, src, n);
}

// Moves the `count` items of a growable table into a block of `grown_to`
// items from its allocator, the old block freed; false, the table as it
// was, when the allocator refuses.
template <class T>
bool b95_grow(Allocator a, T*& items, uint64_t count, uint64_t& capacity, uint64_t grown_to) {
  static_assert(std::is_trivially_copyable_v<T>);
  auto* grown = static_cast<T*>(allocator_alloc(a, grown_to * sizeof(T), alignof(T)));
  if (!grown) return false;
  if (items) {
    b95_copy(grown, items, count * sizeof(T));
    allocator_free(a, items, capacity * sizeof(T), alignof(T));
  }
  items = grown;
  capacity = grown_to;
  return true;
}

inline std::string_view b95_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const uint8_t> b95_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Writes a name of at most 259 bytes and its NUL into a 260-byte field.
inline Error b95_put_name(std::span<uint8_t> g, uint64_t at, std::string_view name) {
  if (name.size() >= kBrenn95NameField) return Error::Brenn95RuntimeNameTooLong;
  if (!b95_fits(g, at, name.size() + 1)) return Error::MemoryAccessOutOfBounds;
  if (!name.empty()) std::memcpy(g.data() + at, name.data(), name.size());
  g[at + name.size()] = 0;
  return Error::None;
}

// --- Parameters ----------------------------------------------------------------------

inline const MesParam& b95_param(const MesParamList& p, size_t n) {
  static const MesParam kEmpty{};
  return n < kMesParamCount ? p.entries[n] : kEmpty;
}
inline bool b95_is_number(const MesParamList& p, size_t n) {
  return b95_param(p, n).kind == MesParamKind::Number;
}
inline Brenn95Option b95_option(const MesParamList& p, size_t n) {
  const MesParam& e = b95_param(p, n);
  if (e.kind != MesParamKind::Number) return {};
  return {static_cast<uint16_t>(e.value), 1};
}

// --- Entry points only the runtime's files call ------------------------------------------

// The interpreter's cursor as one saved value.
struct Brenn95Cursor {
  std::span<const uint8_t> code;
  uint64_t pc = 0;
};
inline Brenn95Cursor b95_save_cursor(const Brenn95Interpreter& in) {
  return {brenn95_code(in), brenn95_pc(in)};
}
// Restores a saved cursor (a pc past its code: InvalidCodePointer) and
// points text_dict at script_code.
Error b95_restore_cursor(Brenn95Interpreter& in, const Brenn95Cursor& c);
// Runs a nested walk from (code, pc) and restores the cursor on flow 0.
Brenn95BlockResult b95_run_at(Brenn95Interpreter& in, std::span<const uint8_t> code, uint64_t pc);
// Runs procedure slot n as system 19 and 20 do.
Brenn95BlockResult b95_run_procedure(Brenn95Interpreter& in, uint32_t n);

// The system commands the executor serves itself.
Brenn95BlockResult b95_system_command(Brenn95HostTable& host, Brenn95Interpreter& in,
                                      Brenn95Command c, const MesParamList& p);

// The raster's host operations over the runtime.
Brenn95RasterHost b95_raster_host(Brenn95Runtime& r);
// Writes one line, its parts one after another, to the standard error
// stream under its lock.
void b95_stderr_line(std::string_view a, std::string_view b = {}, std::string_view c = {});
// Builds one trace line and hands it to the sink; a line that cannot be
// built or written is dropped with "<what> serialization failed: ",
// "<what> write failed: " or "<what> newline failed: " and the error's name
// on the standard error stream.
struct B95LineBuilder {
  void* ctx = nullptr;
  Error (*build)(void* ctx, JsonWriter& w) = nullptr;
};
void b95_trace_line(Brenn95Runtime& r, std::string_view what, const B95LineBuilder& b);
template <class F>
void b95_trace_with(Brenn95Runtime& r, std::string_view what, F&& build) {
  using Fn = std::remove_reference_t<F>;
  b95_trace_line(r, what,
                 B95LineBuilder{const_cast<void*>(static_cast<const void*>(&build)),
                                [](void* c, JsonWriter& w) { return (*static_cast<Fn*>(c))(w); }});
}

// Whether a trace line goes anywhere: the launcher's trace hook when the
// launcher's hooks are present, else the trace file.
bool b95_trace_has_sink(const Brenn95Runtime& r);
// Runs `fn` between the animation hooks' lock and unlock.
template <class F>
Error b95_anim_locked(Brenn95Runtime& r, F&& fn) {
  KZ3_TRY(r.anim_hooks.lock(r));
  const Error e = fn();
  r.anim_hooks.unlock(r);
  return e;
}

// One "snapshot" line of the running script's state, built only when a
// trace line goes anywhere; a line that cannot be built or written is
// dropped with a message, never failing the frame step.
Error brenn95_trace_snapshot(Brenn95Runtime& r);
// Two lower-case hexadecimal digits a byte, high nibble first, into `out`
// (2 x the bytes' length).
inline void b95_hex(std::span<const uint8_t> bytes, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
}
// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
void b95_hex_digest(std::span<const uint8_t> bytes, char out[64]);
// A native call as the trace writers record it.
struct TracedOperation;
struct ParsedParameters;
TracedOperation b95_traced_call(const Brenn95CallRecord& c);
ParsedParameters b95_traced_params(const MesParamList& p);

// --- Native services --------------------------------------------------------------------

// The fixed words that begin the line an unbound native call writes.
inline constexpr std::string_view kBrenn95UnboundCommand = "unbound ruzaviva95 native command ";
Error brenn95_native_service(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Command c,
                             const MesParamList& p);
// System 38, the dungeon map.
Error brenn95_map_service(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p);
// Core 25 selector 128, the audio commands.
Error brenn95_audio_command(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p);

// --- Script text ------------------------------------------------------------------------

// Places, draws and records one character of script text, then waits the
// script's per-character delay.
Error brenn95_put_text(Brenn95Runtime& r, Brenn95Interpreter& in, Brenn95Character c);

// The names of the first and second name tables' entries.
inline uint64_t b95_name_entry(uint64_t table, uint32_t entry) {
  return table + uint64_t{kBrenn95NameField} * entry;
}

}  // namespace kz3
