// runtimes/brenn95/brenn95_snapshot.cpp: the "snapshot" trace line that the
// frame step writes four times a second while a script runs: the
// interpreter's place and digests of its code, the variables and flag bits,
// the menu table and the guest pointers behind it, the hitbox table, input,
// cursor and palette state, the native call in progress and the dungeon
// map. It reads the runtime and changes nothing; a line that cannot be built
// or written is dropped with a message on the standard error stream, so the
// game plays on whatever happens to the trace.
#include <cstring>

#include "debug/trace.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// Both ends are exclusive, and they size the stack buffers for the hex text in snap_line.
constexpr uint64_t kFlagsEnd = 2080;
constexpr uint64_t kMenuEnd = 8892;
// Variable n is the word at kVariables + 2n, so these are byte offsets into guest memory, not
// variable numbers.
constexpr uint64_t kVariable77 = b95::kVariables + 2 * 77;
constexpr uint64_t kVariable80 = b95::kVariables + 2 * 80;
constexpr uint64_t kVariable91 = b95::kVariables + 2 * 91;
constexpr uint64_t kMenuActive = b95::kVariables + 2 * 118;
constexpr uint16_t kPointerMLimit = 23067;
// The last offset at which a two-byte word still fits: 25,464 - 2 = 25,462.
constexpr uint64_t kLastWord = kBrenn95GuestSize - 2;

std::string_view snap_chars(const char* p, size_t n) { return {p, n}; }

// Compares address and length, not contents, so equal code held in two places counts as different.
bool snap_same_slice(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.data() == b.data() && a.size() == b.size();
}

// Hex text of `bytes` in a block of the runtime's allocator.
Result<OwnedBytes> snap_hex_block(Allocator a, std::span<const uint8_t> bytes) {
  // Hex takes two characters a byte, so a 100-byte table needs a 200-byte block. Making it can
  // fail, which is why the blocks are made before the line is begun.
  Result<OwnedBytes> out = OwnedBytes::make(a, 2 * bytes.size());
  if (!out.ok()) return out.error;
  b95_hex(bytes, reinterpret_cast<char*>(out.value.data()));
  return out;
}

// This and the helpers below write a key and its value together and stop at the first writer
// error, so callers can chain them with KZ3_TRY.
Error snap_u64(JsonWriter& w, std::string_view k, uint64_t v) {
  KZ3_TRY(w.key(k));
  return w.u64(v);
}
Error snap_bool(JsonWriter& w, std::string_view k, bool v) {
  KZ3_TRY(w.key(k));
  return w.boolean(v);
}
Error snap_text(JsonWriter& w, std::string_view k, std::string_view v) {
  KZ3_TRY(w.key(k));
  return w.string(v);
}
Error snap_digest(JsonWriter& w, std::string_view k, std::span<const uint8_t> bytes) {
  // The digest text has no NUL, so its length of 64 is passed explicitly.
  char d[64];
  b95_hex_digest(bytes, d);
  return snap_text(w, k, snap_chars(d, 64));
}
Error snap_words(JsonWriter& w, std::string_view k, const uint8_t* at, size_t n) {
  KZ3_TRY(w.key(k));
  KZ3_TRY(w.begin_array());
  // Guest words are little-endian, so the bytes 34 12 are written as 0x1234, in decimal 4660.
  for (size_t i = 0; i < n; ++i) KZ3_TRY(w.u16(load_le16(at + 2 * i)));
  return w.end_array();
}
Error snap_point(JsonWriter& w, std::string_view k, int64_t x, int64_t y, bool is_signed) {
  KZ3_TRY(w.key(k));
  KZ3_TRY(w.begin_object());
  KZ3_TRY(w.key("x"));
  // The flag chooses the writer call: signed points pass through 32 bits and may be negative, and
  // unsigned ones must not be.
  KZ3_TRY(is_signed ? w.i32(static_cast<int32_t>(x)) : w.u64(static_cast<uint64_t>(x)));
  KZ3_TRY(w.key("y"));
  KZ3_TRY(is_signed ? w.i32(static_cast<int32_t>(y)) : w.u64(static_cast<uint64_t>(y)));
  return w.end_object();
}

Error snap_menu_entries(JsonWriter& w, const Brenn95Runtime& r) {
  KZ3_TRY(w.key("menu_entries"));
  KZ3_TRY(w.begin_array());
  for (uint32_t k = 0; k < kBrenn95MenuEntries; ++k) {
    // A menu entry takes 6 bytes, a 32-bit guest pointer and then a 16-bit ordinal, so entry 2
    // starts 12 bytes in. All 30 entries are written, empty ones too.
    const uint8_t* e = r.guest + b95::kMenuWords + 6 * k;
    const uint32_t pointer = load_le32(e);
    // A guest pointer is a handle number counted from 1: pointer 3 means handles[2]. Zero and
    // numbers above handle_count name no handle, and the range test must come before the array is
    // indexed.
    const bool named = pointer != 0 && pointer <= r.handle_count;
    const Brenn95HandleKey* h = named ? &r.handles[pointer - 1] : nullptr;
    KZ3_TRY(w.begin_object());
    KZ3_TRY(snap_u64(w, "guest_pointer", pointer));
    KZ3_TRY(snap_u64(w, "ordinal", load_le16(e + 4)));
    // A pc equal to the length, just past the last byte, still counts as valid.
    KZ3_TRY(snap_bool(w, "pointer_valid", h && h->pc <= h->length));
    KZ3_TRY(w.key("source_offset"));
    KZ3_TRY(h ? w.u64(h->pc) : w.null());
    const std::span<const uint8_t> code = r.loader.code_area;
    // The handle belongs to the running script when both the address and the length match the
    // loader's code area; a match of one alone is not enough.
    KZ3_TRY(snap_bool(w, "source_is_active_code",
                     h && h->code == reinterpret_cast<uintptr_t>(code.data()) &&
                         h->length == code.size()));
    KZ3_TRY(w.key("source_arena_length"));
    KZ3_TRY(h ? w.u64(h->length) : w.null());
    KZ3_TRY(w.end_object());
  }
  return w.end_array();
}

// The 64 words around the indexed array's base, or null when one of them
// would lie past guest memory.
Error snap_pointer_p_words(JsonWriter& w, const Brenn95Runtime& r) {
  KZ3_TRY(w.key("pointer_p_words"));
  const uint64_t base = uint64_t{b95_word(r, kVariable80)} + b95::kIndexedBase;
  const uint16_t half = b95_word(r, kVariable91) / 2;
  // All 64 addresses are worked out and checked before the array is begun, because once
  // begin_array is written the value can no longer become null.
  uint64_t at[64];
  for (uint32_t k = 0; k < 64; ++k) {
    const uint16_t index = static_cast<uint16_t>(k - half);
    at[k] = base + 2 * uint64_t{index};
    if (at[k] > kLastWord) return w.null();
  }
  KZ3_TRY(w.begin_array());
  for (uint64_t a : at) KZ3_TRY(w.u16(b95_word(r, a)));
  return w.end_array();
}

Error snap_pointer_m_hex(JsonWriter& w, const Brenn95Runtime& r) {
  KZ3_TRY(w.key("pointer_m_hex"));
  const uint16_t v = b95_word(r, kVariable77);
  // The value is a byte offset from kIndexedBase. At the limit or above the field is null, so the
  // 64-byte read below is not made.
  if (v >= kPointerMLimit) return w.null();
  char hex[128];
  b95_hex({r.guest + b95::kIndexedBase + v, 64}, hex);
  return w.string(snap_chars(hex, 128));
}

Error snap_dungeon(JsonWriter& w, const Brenn95MapContext* m, const OwnedBytes& visited_hex) {
  // Without a map context a default one stands in, so the line carries the same keys whether or
  // not a map exists, and no field needs its own null test.
  static const Brenn95MapContext kNone{};
  const Brenn95MapContext& c = m ? *m : kNone;
  const Brenn95MapState& s = c.state;
  KZ3_TRY(w.key("dungeon"));
  KZ3_TRY(w.begin_object());
  KZ3_TRY(snap_bool(w, "bound", c.bound != 0));
  KZ3_TRY(snap_text(w, "map_asset_name", vm_cstr_slice(c.names[0], kBrenn95NameField)));
  const std::span<const uint8_t> map = c.assets[0].bytes();
  KZ3_TRY(snap_u64(w, "map_asset_length", map.size()));
  // An empty asset gets null, which a reader can tell from the digest of real bytes.
  if (map.empty()) {
    KZ3_TRY(w.key("map_asset_sha256"));
    KZ3_TRY(w.null());
  } else {
    KZ3_TRY(snap_digest(w, "map_asset_sha256", map));
  }
  KZ3_TRY(snap_u64(w, "width", s.width));
  KZ3_TRY(snap_u64(w, "height", s.height));
  KZ3_TRY(snap_u64(w, "wall", s.wall));
  KZ3_TRY(w.key("projection"));
  KZ3_TRY(w.begin_array());
  for (uint16_t v : s.projection) KZ3_TRY(w.u16(v));
  KZ3_TRY(w.end_array());
  // The view is written at its full fixed size, not cut at a NUL.
  KZ3_TRY(snap_text(w, "view", snap_chars(reinterpret_cast<const char*>(s.view), sizeof s.view)));
  KZ3_TRY(snap_u64(w, "visited_length", s.visited.size()));
  KZ3_TRY(snap_text(w, "visited_hex", visited_hex.text()));
  KZ3_TRY(snap_point(w, "position", s.x, s.y, false));
  KZ3_TRY(snap_u64(w, "direction", s.direction));
  KZ3_TRY(snap_point(w, "viewport", s.viewport_x, s.viewport_y, false));
  KZ3_TRY(snap_u64(w, "event_word", s.event));
  KZ3_TRY(snap_u64(w, "delay", s.delay));
  return w.end_object();
}

// Values fetched before the line is built: the clock, the two held keys and the hex blocks that
// need allocating. snap_line then just formats them beside what it reads from the runtime.
struct SnapGathered {
  uint32_t tick = 0;
  bool skip = false;
  bool secondary = false;
  OwnedBytes hitbox_hex;
  OwnedBytes visited_hex;
};

Error snap_line(JsonWriter& w, Brenn95Runtime& r, const SnapGathered& g) {
  const Brenn95Interpreter& in = r.interp;
  // The reader is the code the interpreter is executing, and the loader's code area is the loaded
  // script. They can differ, so the line gives both digests and says whether they are the same
  // slice.
  const std::span<const uint8_t> reader = brenn95_code(in);
  const std::span<const uint8_t> code = r.loader.code_area;
  // The length is capped at the code area so that first() below stays in range; active_mes_length
  // still shows the uncapped value.
  const uint64_t active = std::min<uint64_t>(r.loader.loaded_length, code.size());
  const bool hitbox = r.hitbox.has_table != 0;
  KZ3_TRY(w.begin_object());
  KZ3_TRY(snap_text(w, "event", "snapshot"));
  KZ3_TRY(snap_text(w, "game", "brenn95"));
  KZ3_TRY(snap_u64(w, "tick", g.tick));
  KZ3_TRY(snap_text(w, "clock", "actual-SDL_GetTicks"));
  KZ3_TRY(snap_text(w, "mes", vm_cstr_slice(r.guest + b95::kScriptName, 32)));
  KZ3_TRY(snap_u64(w, "ip", brenn95_pc(in)));
  KZ3_TRY(snap_bool(w, "reader_is_active_code", snap_same_slice(reader, code)));
  KZ3_TRY(snap_u64(w, "reader_bytes", reader.size()));
  KZ3_TRY(snap_digest(w, "reader_sha256", reader));
  KZ3_TRY(snap_u64(w, "active_mes_length", r.loader.loaded_length));
  KZ3_TRY(snap_digest(w, "active_mes_sha256", code.first(static_cast<size_t>(active))));
  KZ3_TRY(snap_u64(w, "scope_depth", in.depth));
  KZ3_TRY(snap_words(w, "variables", r.guest + b95::kLetters, 26));
  KZ3_TRY(snap_words(w, "system_words", r.guest + b95::kWordArray, 100));
  {
    // The size is known at compile time, so the hex text fits on the stack and needs no
    // allocation: two characters for each byte.
    char flags[2 * (kFlagsEnd - b95::kFlags)];
    b95_hex({r.guest + b95::kFlags, kFlagsEnd - b95::kFlags}, flags);
    KZ3_TRY(snap_text(w, "flags_raw", snap_chars(flags, sizeof flags)));
  }
  KZ3_TRY(snap_point(w, "producer", r.pointer_x, r.pointer_y, true));
  {
    char menu[2 * (kMenuEnd - b95::kMenuWords)];
    b95_hex({r.guest + b95::kMenuWords, kMenuEnd - b95::kMenuWords}, menu);
    KZ3_TRY(snap_text(w, "menu_table_hex", snap_chars(menu, sizeof menu)));
  }
  KZ3_TRY(snap_menu_entries(w, r));
  KZ3_TRY(snap_pointer_p_words(w, r));
  KZ3_TRY(snap_pointer_m_hex(w, r));
  KZ3_TRY(w.key("hitbox_records_hex"));
  // Null here and in the digest means no table is loaded, while a loaded but empty table gives an
  // empty string.
  KZ3_TRY(hitbox ? w.string(g.hitbox_hex.text()) : w.null());
  if (hitbox) {
    KZ3_TRY(snap_digest(w, "hitbox_sha256", r.hitbox.table.bytes()));
  } else {
    KZ3_TRY(w.key("hitbox_sha256"));
    KZ3_TRY(w.null());
  }
  KZ3_TRY(snap_u64(w, "menu_skip", b95_word(r, b95::kMenuSkip)));
  KZ3_TRY(snap_u64(w, "menu_last", b95_word(r, b95::kMenuLast)));
  KZ3_TRY(snap_u64(w, "menu_count", b95_word(r, b95::kMenuCount)));
  KZ3_TRY(snap_u64(w, "menu_active", b95_word(r, kMenuActive)));
  KZ3_TRY(w.key("parameters"));
  KZ3_TRY(debug_json_param_entries(w, b95_traced_params(in.expr.last_params)));
  // The value is the table's size in bytes, not a count of records.
  KZ3_TRY(snap_u64(w, "hitboxes_loaded", hitbox ? r.hitbox.table.size() : 0));
  KZ3_TRY(snap_u64(w, "input_queue_read", r.keys.read));
  KZ3_TRY(snap_u64(w, "input_queue_write", r.keys.write));
  KZ3_TRY(snap_u64(w, "cursor_mode", r.cursor_state.mode));
  KZ3_TRY(snap_u64(w, "cursor_frame", r.cursor_state.frame));
  KZ3_TRY(snap_bool(w, "palette_active", r.palette_pending != 0));
  KZ3_TRY(snap_bool(w, "skip_down", g.skip));
  KZ3_TRY(snap_bool(w, "secondary_down", g.secondary));
  KZ3_TRY(snap_bool(w, "command_active", r.last_call.has_operation != 0));
  KZ3_TRY(w.key("command_frame"));
  KZ3_TRY(debug_json_operation(w, b95_traced_call(r.last_call)));
  KZ3_TRY(w.key("last_command"));
  if (r.has_last_operation) {
    // The low byte of last_operation picks the key and the rest is the number, so system 21 is
    // written as an object with the key "system" and the value 21. Before the first operation the
    // field is null.
    KZ3_TRY(w.begin_object());
    KZ3_TRY(snap_u64(w, (r.last_operation & 0xFF) == kBrenn95System ? "system" : "core",
                    r.last_operation >> 8));
    KZ3_TRY(w.end_object());
  } else {
    KZ3_TRY(w.null());
  }
  KZ3_TRY(snap_u64(w, "last_command_pc", r.last_operation_pc));
  // The stored name is shown just while a table is loaded; otherwise an empty string is written
  // whatever hitbox_name holds.
  KZ3_TRY(snap_text(w, "hitbox_name",
                   hitbox ? vm_cstr_slice(r.hitbox_name, sizeof r.hitbox_name) : std::string_view()));
  // The services pointer may be null here; snap_dungeon allows for that.
  KZ3_TRY(snap_dungeon(w, r.hitbox.services, g.visited_hex));
  return w.end_object();
}

}  // namespace

Error brenn95_trace_snapshot(Brenn95Runtime& r) {
  // The digests and hex blocks are costly; nobody would read them.
  if (!b95_trace_has_sink(r)) return Error::None;
  SnapGathered g;
  g.tick = r.platform->ticks();
  g.skip = brenn95_ctrl_held(r);
  g.secondary = brenn95_shift_held(r);
  // Holds the first allocation failure. The blocks are made out here, but the error is returned
  // from inside the line builder, so it is dropped and reported in the same way as a writer error.
  Error built = Error::None;
  if (r.hitbox.has_table) {
    Result<OwnedBytes> h = snap_hex_block(r.allocator, r.hitbox.table.bytes());
    if (h.ok()) g.hitbox_hex = std::move(h.value);
    else built = h.error;
  }
  // Skipped once the hitbox block has failed, as the line is lost by then. Without services
  // visited_hex stays empty.
  if (built == Error::None && r.hitbox.services) {
    Result<OwnedBytes> v = snap_hex_block(r.allocator, r.hitbox.services->state.visited);
    if (v.ok()) g.visited_hex = std::move(v.value);
    else built = v.error;
  }
  b95_trace_with(r, "Brenn95 snapshot", [&](JsonWriter& w) -> Error {
    KZ3_TRY(built);
    return snap_line(w, r, g);
  });
  // Returns success even when the line was dropped, so the frame step that called does not stop
  // over the trace.
  return Error::None;
}

}  // namespace kz3
