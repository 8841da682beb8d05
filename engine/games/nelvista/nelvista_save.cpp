// games/nelvista/nelvista_save.cpp: the save-data and text-input System slots of nelvista
// and the typed-text feed. Every read from a save file is staged: VM memory
// changes only when the whole range arrived.
#include "core/codepage.h"
#include "saves/savedata.h"
#include "games/nelvista/nelvista_private.h"

namespace kz3 {
namespace {

// The regions of VM memory a save file mirrors (byte k of the file is byte
// k of VM memory).
constexpr uint32_t kImage = 4096;
constexpr uint32_t kVariables = 128, kVariablesSize = 2048;
constexpr uint32_t kSystemBlock = 2432, kSystemBlockSize = 200;
// The heap takes the tail of the image: 2632 + 1464 = 4096, which is kImage. It starts where the
// system block ends, at 2432 + 200.
constexpr uint32_t kHeap = 2632, kHeapSize = 1464;
// "FLAG00" must reach the last byte of the game-wide block.
constexpr uint64_t kFlag00Least = 2010;
// Because both ends are included, a length is end - begin + 1, and a single byte has equal ends.
struct Range {
  uint32_t begin, end;  // inclusive
};
// The bytes that resume takes from "FLAG00" instead of the slot's own file. Each range must lie
// inside the variables region, 128 to 2175, since that is all resume reads from that file; a new
// highest end also means raising kFlag00Least.
constexpr Range kGameWide[] = {{828, 1008}, {1193, 1927}, {2133, 2133}, {2137, 2137}};

struct SaveCall {
  NelvistaCall& c;
  SaveBackend& b;
  VmMemory& m;
};

// The buffer is zeroed, so bytes a short read did not deliver are 0 and not leftover memory.
Result<OwnedBytes> stage(SaveBackend& b, size_t n) {
  auto r = OwnedBytes::make(b.allocator, n);
  if (r.ok()) std::memset(r.value.data(), 0, n);
  return r;
}

// Reads [offset, offset + length) of the file into a staging image.
struct Staged {
  OwnedBytes bytes;
  SaveIo io;
};
Result<Staged> read_staged(SaveBackend& b, std::string_view name, uint32_t offset,
                           uint32_t length) {
  // The buffer covers the file from byte 0, so one index serves the file, the staging image and VM
  // memory. Reading the 200-byte system block at 2432 stages 2632 bytes. The sum is widened to
  // size_t before the addition.
  auto s = stage(b, size_t{offset} + length);
  if (!s.ok()) return s.error;
  Staged out{std::move(s.value), {}};
  // A read error stays in io and is not returned as this function's error, which reports a failed
  // allocation only. Callers have to test io.error, found and count themselves.
  out.io = savedata_read(b, name, out.bytes.bytes(), offset, length);
  return out;
}

// A range read whole or not at all: a missing file changes nothing, a
// short one answers IndeterminateSaveData.
Error read_range(SaveCall& s, std::string_view name, uint32_t offset, uint32_t length) {
  // The VM range is checked before the file is touched, which keeps the memcpy at the end within
  // the image.
  if (!vm_mem_fits(s.m, offset, length)) return Error::OutOfBounds;
  NEL_TAKE(st, read_staged(s.b, name, offset, length));
  if (st.io.error != Error::None) return st.io.error;
  if (!st.io.found) return Error::None;
  if (st.io.count != length) return Error::IndeterminateSaveData;
  std::memcpy(s.m.image + offset, st.bytes.data() + offset, length);
  return Error::None;
}

// Hands over the whole VM image with the offset, since file and memory positions are the same.
Error write_range(SaveCall& s, std::string_view name, uint32_t offset, uint64_t length) {
  return savedata_write(s.b, name, {s.m.image, static_cast<size_t>(s.m.size)}, offset, length)
      .error;
}

// The slot's whole image with the game-wide block of "FLAG00".
Error resume(SaveCall& s, std::string_view name) {
  if (!vm_mem_fits(s.m, 0, kImage)) return Error::OutOfBounds;
  // Both files are staged and merged before VM memory is written, so a missing, short or failing
  // file leaves the running state as it was.
  NEL_TAKE(slot, read_staged(s.b, name, 0, kImage));
  if (slot.io.error != Error::None) return slot.io.error;
  if (!slot.io.found) return Error::None;
  if (slot.io.count != kImage) return Error::IndeterminateSaveData;
  NEL_TAKE(shared, read_staged(s.b, "FLAG00", kVariables, kVariablesSize));
  if (shared.io.error != Error::None) return shared.io.error;
  // The count starts at kVariables, so 2010 bytes reach 128 + 2010 - 1 = 2137, the end of the last
  // game-wide range. Bytes after that may be absent because none of them is copied.
  if (shared.io.count < kFlag00Least) return Error::IndeterminateSaveOverlay;
  uint8_t* image = slot.bytes.data();
  // The shared bytes overwrite the slot's own in the staged image. The first range, 828 to 1008,
  // moves 181 bytes.
  for (const Range& r : kGameWide)
    std::memcpy(image + r.begin, shared.bytes.data() + r.begin, r.end - r.begin + 1);
  std::memcpy(s.m.image, image, kImage);
  // From here on the new image is in place, and an error in a later step does not bring the old
  // one back. The set-up runs before the message name and flags are taken from the restored
  // memory.
  KZ3_TRY(vm_memory_setup(s.m));
  KZ3_TRY_READ(mes, nelvista_vm_cstring(s.m, 0));
  KZ3_TRY(vm_set_mes_name(*s.c.t.vm, mes));
  const FlagMaskTable* masks = s.m.masks;
  // The load mask is ORed into the restored flags, so bits the save already had stay set. A mask
  // of kFlagUndefined leaves the flags alone.
  if (masks && masks->load != kFlagUndefined) {
    KZ3_TRY_READ(flags, vm_sysvar_read(s.m, SysVar::Flags));
    KZ3_TRY(vm_sysvar_write(s.m, SysVar::Flags, static_cast<uint16_t>(flags | masks->load)));
  }
  return Error::None;
}

// Loads or saves u bytes at heap offset w, both read as signed. With w = 1400, a u of 64 ends
// exactly at 1464 and is accepted at image offset 4032; 65 gives the warning and moves nothing. A
// negative offset or a size of zero or less warns as well.
Error heap(SaveCall& s, std::string_view name, bool load) {
  KZ3_TRY_READ(w_raw, s.c.num(2));
  KZ3_TRY_READ(u_raw, s.c.num(3));
  const auto w = static_cast<int32_t>(w_raw), u = static_cast<int32_t>(u_raw);
  if (u > 0 && w >= 0) {
    // The sum is formed in 64 bits so that it cannot wrap. An end past INT32_MAX has its own
    // error, separate from the warning for a range merely too long for the heap.
    const int64_t end = int64_t{w} + u;
    if (end > INT32_MAX) return Error::HeapRangeOverflow;
    if (end <= kHeapSize) {
      const uint32_t at = kHeap + static_cast<uint32_t>(w);
      if (load) return read_range(s, name, at, static_cast<uint32_t>(u));
      return write_range(s, name, at, static_cast<uint32_t>(u));
    }
  }
  return s.c.warn(load ? nkind::HeapLoad : nkind::HeapSave, w_raw, u_raw);
}

}  // namespace

// Selects the save-data operation by the call's sub number. The file name is built from parameter
// 1 for every operation that uses a file, and number 0 names "FLAG00", the file resume takes the
// game-wide bytes from.
Error nelvista_savedata(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  if (sub > 8) return c.fail(nkind::SaveDataSub, sub);
  VmMemory& m = c.mem();
  // Clearing the variables needs neither a file nor a backend, so it is handled before both are
  // required.
  if (sub == 6) {
    if (!vm_mem_fits(m, kVariables, kVariablesSize)) return Error::OutOfBounds;
    std::memset(m.image + kVariables, 0, kVariablesSize);
    return Error::None;
  }
  if (!c.d.save_backend || !c.d.save_backend->memory)
    return sys_missing_route(c.t, "the nelvista save backend is not wired",
                             Error::UnboundOperation);
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  KZ3_TRY_READ(formatted, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  // Eight zeroed bytes take at most seven characters, so the name stays terminated: 5 gives
  // "FLAG05" and 123 gives "FLAG123".
  char name_buf[8] = {};
  std::memcpy(name_buf, formatted.data(), formatted.size() < 7 ? formatted.size() : 7);
  const std::string_view name(name_buf);
  SaveCall s{c, *c.d.save_backend, m};
  switch (sub) {
    case 0: return resume(s, name);
    case 1: return write_range(s, name, 0, kImage);
    case 2:
      // A missing file counts as success in read_range, so the memory set-up runs in that case
      // too.
      KZ3_TRY(read_range(s, name, kVariables, kVariablesSize));
      return vm_memory_setup(m);
    case 3: return savedata_save_union_var4(s.b, name);
    case 4: return read_range(s, name, kSystemBlock, kSystemBlockSize);
    case 5: return write_range(s, name, kSystemBlock, kSystemBlockSize);
    case 7: return heap(s, name, true);
    default: return heap(s, name, false);
  }
}

// --- Text input ---------------------------------------------------------------------

namespace {

// One byte is held back for the NUL that ends the typed text.
constexpr size_t kImeLimit = kNelvistaImeText - 1;
// The key codes of Return and Escape.
constexpr int32_t kKeyReturn = '\r', kKeyEscape = 27;

size_t text_length(const TextInputTarget& t) {
  return vm_cstr_slice(t.text, sizeof t.text).size();
}

void set_length(TextInputTarget& t) { t.caret = static_cast<uint32_t>(text_length(t)) & 0xFFFF; }

// The first difference of the VM bytes from `o` (0 past `room`, stopping
// at the VM string's end) and the text (0 past its length).
int32_t difference(const uint8_t* vm, uint64_t room, const uint8_t* text, size_t length) {
  // The loop ends at the latest at j == room, where the VM side reads as 0. "AB" against "AC"
  // gives 0x42 - 0x43 = -1; a VM string that ends first gives minus the next text byte.
  for (uint64_t j = 0;; ++j) {
    const uint8_t v = j < room ? vm[j] : 0;
    const uint8_t t = j < length ? text[j] : 0;
    if (v == 0 || v != t) return int32_t{v} - int32_t{t};
  }
}

// Copies the typed text into the VM buffer at o, up to n bytes, and answers the copied length and
// how the buffer's old content differed from the text. The text held here is then cut to what was
// copied.
Error get_text(NelvistaCall& c) {
  KZ3_TRY_READ(o, c.num_as(1, "sys_ime_get_text"));
  KZ3_TRY_READ(n, c.num_as(2, "sys_ime_get_text"));
  if (n >= 0xFFFFFFFEu) return Error::InvalidImeOutput;
  VmMemory& m = c.mem();
  // Two extra bytes are for the double NUL. With n = 4 and six typed bytes, four are copied and
  // at[4] and at[5] are cleared, exactly filling the room of 6.
  const uint64_t room = uint64_t{n} + 2;
  if (!vm_mem_fits(m, o, room)) return c.fail(nkind::ImeOutput);
  uint8_t* at = m.image + o;
  // A buffer without a NUL is reported, then ended at n so the comparison has a bounded string. If
  // the warning answers an error, the buffer is left untouched.
  if (!std::memchr(at, 0, static_cast<size_t>(room))) {
    KZ3_TRY(c.warn(nkind::ImeUnterminated));
    at[n] = 0;
    at[uint64_t{n} + 1] = 0;
  }
  TextInputTarget& t = c.d.ime;
  const size_t length = text_length(t);
  // This must come before the memcpy, which overwrites the old content being compared.
  const int32_t d = difference(at, room, t.text, length);
  const uint64_t copied = length < n ? length : n;
  // Two NULs are also written into t.text, the second at copied + 1, so copied must stay below
  // kImeLimit for that index to fit.
  if (copied >= kImeLimit) return Error::ImeTerminatorOutOfBounds;
  std::memcpy(at, t.text, static_cast<size_t>(copied));
  at[copied] = 0;
  at[copied + 1] = 0;
  t.text[copied] = 0;
  t.text[copied + 1] = 0;
  set_length(t);
  KZ3_TRY(c.result16(static_cast<uint32_t>(copied)));
  return c.result32(static_cast<uint32_t>(d));
}

// Compares a VM string with the typed text and changes neither. 0 means equal; otherwise the
// result is the difference of the first bytes that differ.
Error strcmp_text(NelvistaCall& c) {
  KZ3_TRY_READ(o, c.num_as(1, "sys_ime_strcmp"));
  KZ3_TRY_READ(str, nelvista_vm_cstring(c.mem(), o));
  const TextInputTarget& t = c.d.ime;
  const int32_t d = difference(reinterpret_cast<const uint8_t*>(str.data()), str.size(), t.text,
                               text_length(t));
  return c.result16(static_cast<uint32_t>(d));
}

// Goes through the executor, which also updates text_input_on once the platform has agreed.
Error text_input(NelvistaCall& c, bool on) {
  NelvistaRequest r = nelvista_request(nreq::TextInput);
  r.flag_a = on ? 1 : 0;
  return c.exec(r);
}

}  // namespace

// Serves the text-input calls by sub number. Starting (0) clears the text and all state before
// input is switched on. Stopping (1) leaves the text and caret in place, so they can still be read
// or compared afterwards. Unknown numbers do nothing and succeed.
Error nelvista_ime(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  TextInputTarget& t = c.d.ime;
  switch (sub) {
    case 0:
      t.active = 1;
      t.composing = 0;
      t.committed = 0;
      t.more = 0;
      std::memset(t.text, 0, sizeof t.text);
      t.caret = 0;
      return text_input(c, true);
    case 1:
      // The platform is switched off first; if that fails, the fields below keep their values.
      KZ3_TRY(text_input(c, false));
      t.active = 1;
      t.composing = 0;
      t.committed = 0;
      return Error::None;
    case 2: return c.result16(t.composing);
    case 3: return get_text(c);
    case 4: return c.result16(t.more);
    case 5: return c.result16(t.caret & 0xFFFF);
    case 6: return strcmp_text(c);
    case 7: return c.result16(2u * t.committed);
    default: return Error::None;
  }
}

// Appends committed text, converted to Shift-JIS, to what was typed so far; nothing is taken while
// text input is off. It clears more even for an empty commit.
Error nelvista_ime_commit(NelvistaDriver& d, std::string_view utf8) {
  if (!d.text_input_on) return Error::None;
  TextInputTarget& t = d.ime;
  t.more = 0;
  if (utf8.empty()) return Error::None;
  NEL_TAKE(sjis, utf8_to_sjis(d.allocator, utf8));
  const std::string_view bytes = vm_cstr_slice(sjis.data(), sjis.size());
  size_t have = text_length(t);
  for (size_t i = 0; i < bytes.size();) {
    // Whole characters only: a lead byte takes its trail byte along.
    const auto b = static_cast<uint8_t>(bytes[i]);
    // These are the Shift-JIS lead bytes. The gap between the two ranges holds single-byte
    // half-width katakana.
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    const size_t len = lead && i + 1 < bytes.size() ? 2 : 1;
    // Stops at the first character that does not fit, so a two-byte one with a single byte left is
    // dropped whole. have never passes kImeLimit, which keeps the closing NUL inside the buffer.
    if (have + len > kImeLimit) break;
    std::memcpy(t.text + have, bytes.data() + i, len);
    have += len;
    i += len;
  }
  t.text[have] = 0;
  set_length(t);
  return Error::None;
}

// Records only whether a composition is in progress; its text is not stored.
void nelvista_ime_compose(NelvistaDriver& d, std::string_view utf8) {
  if (!d.text_input_on) return;
  d.ime.more = utf8.empty() ? 0 : 1;
}

// Return sets composing and Escape sets committed, which scripts read through subs 2 and 7 of
// nelvista_ime. Both stay set until a start or stop call clears them.
void nelvista_ime_key(NelvistaDriver& d, int32_t sym) {
  if (!d.text_input_on) return;
  if (sym == kKeyReturn) d.ime.composing = 1;
  if (sym == kKeyEscape) d.ime.committed = 1;
}

// Feeds one SDL event to the text input. Key presses go to nelvista_ime_key, commits are appended,
// compositions set the flag, and other events get the default answer.
InputEventAnswer nelvista_ime_event(NelvistaDriver& d, const SDL_Event& e) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&e);
  uint32_t type = 0;
  std::memcpy(&type, bytes, 4);
  // 0x300 is SDL_KEYDOWN, and in SDL 2's keyboard event the key code sits at byte 20. memcpy reads
  // both values without alignment concerns.
  if (type == 0x300) {
    int32_t sym = 0;
    std::memcpy(&sym, bytes + 20, 4);
    nelvista_ime_key(d, sym);
    return {};
  }
  const TextEventView v = input_text_event_view(e);
  if (v.kind == TextEventKind::Other) return {};
  if (v.error != Error::None) return {v.error, 0};
  if (v.kind == TextEventKind::Commit) return {nelvista_ime_commit(d, v.text), 0};
  nelvista_ime_compose(d, v.text);
  return {};
}

}  // namespace kz3
