// classic_memory.cpp: the classic memory image as the dialects share it: its
// banks, the system variables with the earlier generation's slots, the
// statement script loader, and the support services over bank 0's system
// area (state blocks, the script name, code positions, glyph numbers).
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {
namespace {

// Reads and writes the shared memory image as little-endian 16-bit words and loads scripts into
// it. A variable number is first mapped to a slot by the mode byte, then to an address from 0xE256
// up; the slot functions skip that mapping. The loader puts a script in both s.code and bank 0,
// resets state tied to the old one, and then inspects the new bytes to settle the text mode, the
// statement numbering and the code page. The remaining functions work on fixed fields of the
// system area or decode positions and characters.
constexpr uint32_t kMemorySystemBase = 0xE256;
constexpr uint32_t kMemoryNameAt = 0xE000;
constexpr uint32_t kMemoryNameBytes = 32;
constexpr uint32_t kMemoryCodeEnd = 0xE000;      // bank 0 holds code below this
constexpr uint32_t kMemoryPositionMax = 0xD7FF;  // preferred load positions
constexpr uint32_t kMemoryEndMax = 0xD800;

// The mode-1 layout's slots of the system variables 6..27 (0: unmoved).
constexpr uint16_t kMemoryMode1Slots[28] = {
    0, 0, 0, 0, 0, 0, 14, 0, 13, 32, 191, 192, 0, 24,
    25, 26, 27, 28, 29, 30, 11, 12, 18, 19, 20, 21, 22, 23};

uint16_t memory_word(const ClassicMemory& m, uint32_t address) {
  const uint32_t a = address & 0xFFFF;
  return static_cast<uint16_t>(m.bytes[a] | m.bytes[(a + 1) & 0xFFFF] << 8);
}

void memory_put_word(ClassicMemory& m, uint32_t address, uint16_t v) {
  const uint32_t a = address & 0xFFFF;
  m.bytes[a] = static_cast<uint8_t>(v);
  m.bytes[(a + 1) & 0xFFFF] = static_cast<uint8_t>(v >> 8);
}

bool memory_ends_with_m(std::string_view name) {
  return name.size() >= 2 && name[name.size() - 2] == '.' &&
         (name.back() == 'm' || name.back() == 'M');
}

// Bytes the raw-text scan steps over at `at` (0x06 runs to the byte after
// the next 0x06).
size_t memory_raw_step(const uint8_t* code, size_t at, size_t end) {
  // The step may lead past end, as with an unclosed 0x06, so callers have to test at < end before
  // the next read.
  const uint8_t b = code[at];
  if (b == 0x04 || b == 0x07 || (b >= 0x60 && b <= 0x7F)) return 2;
  if (b == 0x08) return 3;
  if (b == 0x09) return 4;
  if (b == 0x06) {
    size_t k = at + 1;
    while (k < end && code[k] != 0x06) ++k;
    return k + 1 - at;
  }
  return 1;
}

// Whether a script of the earlier archive family keeps its text as raw
// bytes: its dictionary is short and its code never uses a dictionary byte
// as a character.
uint8_t memory_raw_text(const StatementDialectState& s, std::string_view name, uint32_t h,
                        uint32_t n, size_t end) {
  if (!s.archive_game || n > 48 || memory_ends_with_m(name)) return 0;
  if (n == 0 || h >= end) return 1;
  // Arguments are stepped over and do not count. a counts dictionary bytes, b those followed by a
  // byte up to 0x3F, c bytes from 0xD0 up. A single b means not raw: with n 3, the bytes 0x81 0x20
  // are enough. n of at most 48 keeps the two ranges apart.
  uint32_t a = 0, b = 0, c = 0;
  for (size_t at = h; at < end;) {
    const size_t step = memory_raw_step(s.code, at, end);
    if (step == 1) {
      const uint8_t v = s.code[at];
      if (v >= 0x80 && v < 0x80 + n) {
        ++a;
        if (at + 1 < end && s.code[at + 1] <= 0x3F) ++b;
      }
      if (v >= 0xD0 && v < 0xD0 + n) ++c;
    }
    at += step;
  }
  if (b != 0) return 0;
  return c != 0 || a == 0 ? 1 : 0;
}

// The mode-1 scripts that number their statements the other way: a menu
// statement near the start of the code.
void memory_alternate_numbering(StatementDialectState& s, uint32_t h, size_t end) {
  if (s.memory->bytes[kClassicModeByte] != 1 || s.alternate_numbering != 0 || end <= h + 5)
    return;
  // The last five bytes stay out of the scan, so c[i + 5] is in range, and the early return keeps
  // the subtraction from wrapping. A match is 04 13, then a byte 30..3F or 07 with one more byte,
  // then 03 02 01.
  const size_t count = end - 5 - h < 256 ? end - 5 - h : 256;
  const uint8_t* c = s.code;
  for (size_t i = h; i < h + count; ++i) {
    if (c[i] != 0x04 || c[i + 1] != 0x13) continue;
    const bool digit = c[i + 2] >= 0x30 && c[i + 2] <= 0x3F && i + 5 < end && c[i + 3] == 0x03 &&
                       c[i + 4] == 0x02 && c[i + 5] == 0x01;
    const bool seven = c[i + 2] == 0x07 && i + 6 < end && c[i + 4] == 0x03 && c[i + 5] == 0x02 &&
                       c[i + 6] == 0x01;
    if (digit || seven) {
      s.alternate_numbering = 1;
      classic_write_system_var(*s.memory, 22, 0xE3D8);
      return;
    }
  }
}

// A Korean edition whose script looks Japanese prints it in Shift-JIS.
void memory_korean_check(StatementDialectState& s, uint32_t h, uint32_t n, size_t end) {
  ClassicTextOutput& t = *s.text;
  if (t.code_page != 1 || t.font_kind != 0) return;
  const uint8_t* c = s.code;
  // j counts pairs that look like Shift-JIS kana or punctuation, k pairs in the Hangul range of
  // EUC-KR.
  uint32_t j = 0, k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = size_t{s.load_position} + 2 + 2 * i;
    if (at + 1 >= end) break;
    const uint8_t lead = c[at], trail = c[at + 1];
    if ((lead == 0x82 && trail >= 0x9F && trail <= 0xF1) ||
        (lead == 0x83 && trail >= 0x40 && trail <= 0x96) ||
        (lead == 0x81 && trail >= 0x40 && trail <= 0x7E))
      ++j;
    else if (lead >= 0xB0 && lead <= 0xC8 && trail >= 0xA1 && trail <= 0xFE)
      ++k;
  }
  const size_t stop = end < size_t{h} + 4096 ? end : size_t{h} + 4096;
  for (size_t at = h; at < stop;) {
    const uint8_t b = c[at];
    const uint8_t next = at + 1 < end ? c[at + 1] : 0;
    if (b == 0x04 || b == 0x07) {
      at += 2;
    } else if (b == 0x06) {
      size_t q = at + 1;
      while (q < end && c[q] != 0x06) ++q;
      at = q + 1;
    } else if (b == 0x08) {
      at += 3;
    } else if (b == 0x09) {
      at += 4;
    } else if ((b == 0x62 && next >= 0x9F && next <= 0xF1) ||
               (b == 0x63 && next >= 0x40 && next <= 0x96)) {
      // In code the kana leads are 0x62 and 0x63, each 0x20 below the dictionary's 0x82 and 0x83.
      ++j;
      at += 2;
    } else if (b >= 0xB0 && b <= 0xC8 && next >= 0xA1 && next <= 0xFE) {
      ++k;
      at += 2;
    } else {
      ++at;
    }
  }
  // j has to be more than twice k: 9 against 4 switches the page, 8 against 4 does not. With up to
  // 4 dictionary entries, two hits and no Korean pair are enough.
  if ((j > 3 && j > 2 * k) || (n <= 4 && j >= 2 && k == 0)) t.code_page = 0;
}

}  // namespace

ClassicBank classic_view_bank(ClassicMemory& m, uint64_t bank) {
  const uint64_t b = bank < 8 ? bank : 0;
  return ClassicBank(m.bytes + b * kClassicBankBytes, kClassicBankBytes);
}

uint32_t classic_system_var_slot(const ClassicMemory& m, uint32_t index) {
  // In mode 1 variable 6 moves to slot 14, at 0xE256 + 28 = 0xE272; a table entry of 0, or a
  // number from 28 up, keeps its own slot.
  if (m.bytes[kClassicModeByte] == 1 && index < 28 && kMemoryMode1Slots[index] != 0)
    return kMemoryMode1Slots[index];
  return index;
}

uint16_t classic_read_system_slot(const ClassicMemory& m, uint32_t slot) {
  return memory_word(m, kMemorySystemBase + 2 * slot);
}

void classic_write_system_slot(ClassicMemory& m, uint32_t slot, uint16_t value) {
  memory_put_word(m, kMemorySystemBase + 2 * slot, value);
}

uint16_t classic_read_system_var(const ClassicMemory& m, uint32_t index) {
  return classic_read_system_slot(m, classic_system_var_slot(m, index));
}

void classic_write_system_var(ClassicMemory& m, uint32_t index, uint16_t value) {
  classic_write_system_slot(m, classic_system_var_slot(m, index), value);
}

Result<uint16_t> classic_load_file_to_memory(StatementDialectState& s, std::string_view name) {
  if (!s.hooks.load_file || !s.memory || !s.text) return Error::Unimplemented;
  Result<OwnedBytes> file = s.hooks.load_file(s.hooks.context, s.allocator, name);
  // Runs after a failed load too, so it has to stay ahead of the error check.
  classic_statement_after_io(s);
  if (!file.ok()) return file.error;
  ClassicMemory& m = *s.memory;
  const size_t size = file.value.size();
  const auto preferred = [&](uint32_t slot) -> uint32_t {
    const uint32_t v = classic_read_system_slot(m, slot);
    return v >= 1 && v <= kMemoryPositionMax ? v : 0;
  };
  uint32_t p = preferred(99);
  if (p == 0) p = preferred(89);
  // The two copies are cut at different ends: at p 0xD000, s.code takes up to 0x3000 bytes but
  // bank 0 only 0x1000, so a long script cannot overwrite the system area from 0xE000.
  const size_t code_n = size < 0x10000 - p ? size : 0x10000 - p;
  if (code_n) std::memcpy(s.code + p, file.value.data(), code_n);
  const size_t bank_room = p < kMemoryCodeEnd ? kMemoryCodeEnd - p : 0;
  const size_t bank_n = size < bank_room ? size : bank_room;
  if (bank_n) std::memcpy(m.bytes + p, file.value.data(), bank_n);

  const uint32_t previous_position = s.load_position;
  const uint64_t previous_size = s.loaded_size;
  s.load_position = static_cast<uint16_t>(p);
  s.loaded_size = code_n;

  classic_set_mes_name(m, name);

  if (p == 0) {
    const uint16_t end = static_cast<uint16_t>(code_n < kMemoryEndMax ? code_n : kMemoryEndMax);
    for (uint32_t slot : {88u, 98u}) {
      // A slot at 0 or at the previous size follows the new script: after 5000 bytes, a slot at
      // 5000 moves to the new end, while one at 6000 stays.
      const uint16_t v = classic_read_system_slot(m, slot);
      if (v == 0 || v == previous_size) classic_write_system_slot(m, slot, end);
    }
  }
  if (s.layers)
    for (uint32_t i = 0; i < kClassicLayers; ++i) s.layers[i] = ClassicLayer{};
  std::memset(s.handlers, 0, sizeof s.handlers);
  s.in_handler = 0;

  // The cleared range also covers the old script's tail if that started at or after p: at p 0,
  // 3000 new bytes over 5000 old ones clear labels below 5000. Labels below p survive.
  uint64_t e = p + code_n;
  if (previous_position >= p && previous_position + previous_size > e)
    e = previous_position + previous_size;
  for (uint16_t& label : s.labels)
    if (label >= p && label < e) label = 0;

  // The script is already in place and the old labels are gone when this error returns;
  // dictionary_size keeps its former value.
  if (code_n < 2) return Error::UnexpectedEof;
  const size_t end = p + code_n;
  // The first word is the distance from p to the code, and two-byte dictionary entries fill the
  // space between: 66 gives (66 - 2) / 2 = 32. It can exceed the file, so the scans below are
  // given end at the latest.
  const uint32_t h = load_le16(s.code + p);
  const uint32_t n = h < 2 ? 0 : (h - 2) / 2;
  s.dictionary_size = n;
  const size_t code_start = p + size_t{h};
  s.raw_text = memory_raw_text(s, name, static_cast<uint32_t>(code_start < end ? code_start : end),
                               n, end);
  if (code_start < end) memory_alternate_numbering(s, static_cast<uint32_t>(code_start), end);
  memory_korean_check(s, static_cast<uint32_t>(code_start < end ? code_start : end), n, end);
  return static_cast<uint16_t>(p + h);
}

// --- Support services -----------------------------------------------------------------------

void classic_load_state_block(ClassicMemory& m, const uint8_t* block, size_t length) {
  if (!block || length < kClassicStateBlockHead) return;
  // The longer block is taken only if the word after the head is not 0; otherwise just the head is
  // replaced. The write to 0xE220 follows the copy, so the block cannot override it.
  if (length >= kClassicFlagBlock && load_le16(block + kClassicStateBlockHead) != 0) {
    std::memcpy(m.bytes + kMemoryNameAt, block, kClassicFlagBlock);
    store_le16(m.bytes + 0xE220, 0xE256);
    return;
  }
  std::memcpy(m.bytes + kMemoryNameAt, block, kClassicStateBlockHead);
}

std::string_view classic_mes_name(const ClassicMemory& m) {
  const auto* p = reinterpret_cast<const char*>(m.bytes + kMemoryNameAt);
  size_t n = 0;
  while (n < kMemoryNameBytes && p[n] != 0) ++n;
  return {p, n};
}

void classic_set_mes_name(ClassicMemory& m, std::string_view name) {
  // At most 31 bytes are kept, which leaves a closing zero. name must not view this same area,
  // since it is cleared before the copy.
  std::memset(m.bytes + kMemoryNameAt, 0, kMemoryNameBytes);
  std::memcpy(m.bytes + kMemoryNameAt, name.data(), name.size() < 31 ? name.size() : 31);
}

uint16_t classic_read_code_position(const StatementDialectState& s, uint16_t& position) {
  const uint8_t b0 = s.code[position];
  const uint8_t b1 = s.code[static_cast<uint16_t>(position + 1)];
  const uint8_t b2 = s.code[static_cast<uint16_t>(position + 2)];
  position = static_cast<uint16_t>(position + 3);
  // Four bits, then six and six, each taken above the low two bits of its byte: 0x48, 0x0C, 0x14
  // give 2, 3 and 5, so 0x20C5.
  return static_cast<uint16_t>(((b0 >> 2) & 15) << 12 | (b1 >> 2) << 6 | (b2 >> 2));
}

ClassicGlyphIndex classic_sjis_glyph_index(uint16_t code) {
  const uint32_t lead = code >> 8;
  const uint32_t trail = code & 0xFF;
  uint32_t pair = 0;
  if (lead >= 0x81 && lead <= 0x9F)
    pair = lead - 0x81;
  else if (lead >= 0xE0 && lead <= 0xEF)
    pair = lead - 0xE0 + 31;
  else
    return {};
  // Each lead byte covers two rows of 94 cells, split at trail 0x9F; 0x7F is not a trail. 0x889F
  // has pair 7, so row 16 and cell 1, and gives 94 * 16 + 0 + 18 = 1522.
  uint32_t row = 0, cell = 0;
  if (trail >= 0x40 && trail <= 0x7E) {
    row = 2 * pair + 1;
    cell = trail - 0x3F;
  } else if (trail >= 0x80 && trail <= 0x9E) {
    row = 2 * pair + 1;
    cell = trail - 0x40;
  } else if (trail >= 0x9F && trail <= 0xFC) {
    row = 2 * pair + 2;
    cell = trail - 0x9E;
  } else {
    return {};
  }
  return {static_cast<uint16_t>(94 * row + (cell - 1) + 18), 1};
}

}  // namespace kz3
