// games/name_entry/name_entry.h: the name-entry character tables that the
// name pickers of several games read.
#pragma once

#include <cstdint>
#include <span>

namespace kz3 {

// Tables 0 (kana, 217 entries), 1 (kanji, 3,393) and 2 (letters and signs,
// 127), each ending in one 0 entry. Entries are Shift-JIS characters as
// their two bytes in text order read little-endian; 0xFF00 | group marks a
// page. sirenhal's tables are the same without the final 0.
std::span<const uint16_t> name_entry_table(uint32_t table);

}  // namespace kz3
