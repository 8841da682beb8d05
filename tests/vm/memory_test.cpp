// Tests of the VM memory image: the per-game tables, the checked accesses,
// flags and conditions, and the per-game initial values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// Owns the byte buffer that `mem` points into, and takes the layout, profile and masks from the
// game's descriptor. `mem` holds the address of this object's own bytes, so a copied Image would
// still access the original's buffer. The vector starts as zeros, and several expectations below
// rely on that.
struct Image {
  std::vector<uint8_t> bytes;
  VmMemory mem;
  explicit Image(GameId g, uint64_t size = kVmMemorySize) : bytes(size) {
    const GameDescriptor* d = game_descriptor(g);
    mem = VmMemory{bytes.data(), size, d->layout, d->profile, d->flag_masks};
  }
  // Reads low byte first straight from the buffer, so setup's results are checked without going
  // through the vm_mem_read functions. There is no range check: the caller keeps `at + 1` inside
  // the image.
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
  uint32_t u32(size_t at) const {
    // The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24
    // would reach the sign bit of int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
};

constexpr GameId kVmGames[] = {
    GameId::Tesparole, GameId::Vexa, GameId::Tavernoki, GameId::Ostrel,
    GameId::Nelvista, GameId::Vorimel, GameId::Selvarinth, GameId::Brenn,
    GameId::Morivanta, GameId::Pallowen, GameId::Selvarinth2, GameId::Ivra,
    GameId::Sirenhal, GameId::SelvarinthRkt, GameId::Morivanta2Sp,
    GameId::SudrevikSp};

TEST(VmTables, EveryRowIsCompleteAndConsistent) {
  for (GameId g : kVmGames) {
    const GameDescriptor* d = game_descriptor(g);
    // The ASSERTs come before the lines that dereference these pointers; a missing row ends the
    // test instead of crashing it.
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->opcodes, nullptr) << int(g);
    ASSERT_NE(d->layout, nullptr) << int(g);
    EXPECT_EQ(d->layout->game, g);
    EXPECT_LE(d->layout->file_data_offset, kVmFileDataEnd);
    EXPECT_LE(d->layout->anim_slot_limit, 400u);
    // The end opcode is never a statement of its own column.
    EXPECT_EQ((*d->opcodes)[d->end_opcode], 0) << int(g);
    // Profile maps agree both ways; a reverse entry names the first name.
    const MemoryProfile& p = *d->profile;
    // Several names may share one variable number. The reverse map can hold just one of them, so
    // it must give the lowest: with names 4 and 9 both on number 7, sysvar_reverse[7] has to be 4.
    for (size_t name = 0; name < kSysVarNames; ++name) {
      const uint8_t n = p.sysvar[name];
      if (n == kProfileNone) continue;
      // ASSERT rather than EXPECT, since n indexes the reverse map on the next line.
      ASSERT_LT(n, 28);
      EXPECT_LE(p.sysvar_reverse[n], name);
      EXPECT_EQ(p.sysvar[p.sysvar_reverse[n]], n);
    }
    // The other direction catches a reverse entry whose number no name maps to, which the loop
    // over names would never visit.
    for (size_t n = 0; n < 28; ++n)
      if (p.sysvar_reverse[n] != kProfileNone) {
        EXPECT_EQ(p.sysvar[p.sysvar_reverse[n]], n);
      }
    for (size_t name = 0; name < kSysPtrNames; ++name) {
      const uint8_t n = p.sysptr[name];
      if (n == kProfileNone) continue;
      EXPECT_EQ(p.sysptr[p.sysptr_reverse[n]], n);
      EXPECT_LE(p.sysptr_reverse[n], name);
    }
  }
  EXPECT_EQ(game_descriptor(GameId::Tavernoki)->update_hook, "tavernoki_update");
  EXPECT_TRUE(game_descriptor_tavernoki_plain().update_hook.empty());
  // Compares pointers: both Tavernoki descriptors must share one opcode table, not hold equal
  // copies.
  EXPECT_EQ(game_descriptor_tavernoki_plain().opcodes, game_descriptor(GameId::Tavernoki)->opcodes);
}

TEST(VmTables, OpcodeColumnsAndExpressionMaps) {
  struct Case {
    GameId game;
    uint8_t opcode;
    uint8_t kind;
  };
  // The same byte means different statements in different columns: 0x0B is kind 31 for Vorimel and
  // 32 for Morivanta. Kind 0 marks a byte that is no statement in that column.
  const Case cases[] = {
      {GameId::Vorimel, 0x0B, 31},       {GameId::Vorimel, 0x14, 20},
      {GameId::Vorimel, 0x15, 0},        {GameId::Selvarinth, 0x03, 12},
      {GameId::Vexa, 0x0D, 31},          {GameId::Tavernoki, 0x0F, 35},
      {GameId::Ivra, 0x11, 73},          {GameId::SudrevikSp, 0x09, 75},
      {GameId::SudrevikSp, 0x1F, 84},    {GameId::SudrevikSp, 0x1E, 0},
      {GameId::Selvarinth2, 0x13, 47},   {GameId::Pallowen, 0x00, 49},
      {GameId::Pallowen, 0x33, 71},      {GameId::Pallowen, 0x26, 0},
      {GameId::Morivanta, 0x13, 48},     {GameId::Morivanta, 0x0B, 32},
  };
  for (const Case& c : cases)
    EXPECT_EQ((*game_descriptor(c.game)->opcodes)[c.opcode], c.kind)
        << int(c.game) << " " << int(c.opcode);
  struct ExprCase {
    ExpressionMap map;
    uint8_t byte;
    uint8_t op;
  };
  // Byte 0xE5 separates two maps, giving 18 under Common and 19 under Selvarinth, and 0x80 is
  // operator 26 under Common but 0 under Pallowen.
  const ExprCase exprs[] = {
      {ExpressionMap::Common, 0x80, 26},     {ExpressionMap::Common, 0x81, 0},
      {ExpressionMap::Common, 0xE5, 18},     {ExpressionMap::Selvarinth, 0xE5, 19},
      {ExpressionMap::Vexa, 0xF7, 34},       {ExpressionMap::Rkt, 0xF4, 0},
      {ExpressionMap::Rkt, 0xF5, 24},        {ExpressionMap::Rkt, 0xF9, 36},
      {ExpressionMap::Pallowen, 0xE1, 3},    {ExpressionMap::Pallowen, 0x80, 0},
      {ExpressionMap::Pallowen, 0xEF, 16},   {ExpressionMap::Pallowen, 0xF9, 31},
  };
  for (const ExprCase& c : exprs)
    EXPECT_EQ(vm_expression_table(c.map).ops[c.byte], c.op) << int(c.map) << " " << int(c.byte);
  EXPECT_EQ(vm_expression_table(ExpressionMap::Pallowen).flags & kExprKzw, kExprKzw);
}

TEST(VmMemory, AccessesStopAtTheImageEnd) {
  Image im(GameId::Nelvista);
  // The last byte of the full image is 8531571, so a 16-bit access fits at 8531570 and fails one
  // byte later. The 32-bit write at 8531569 would need byte 8531572.
  EXPECT_EQ(vm_mem_write16(im.mem, 8531570, 0x1234), Error::None);
  EXPECT_EQ(vm_mem_read16(im.mem, 8531570).value, 0x1234);
  EXPECT_EQ(vm_mem_read16(im.mem, 8531571).error, Error::OutOfBounds);
  EXPECT_EQ(vm_mem_write32(im.mem, 8531569, 1), Error::OutOfBounds);
  EXPECT_EQ(vm_mem_read8(im.mem, 8531571).error, Error::None);
  // A huge offset from a script value never wraps to a low address.
  EXPECT_EQ(vm_mem_write8(im.mem, 0xFFFFFFFFFFFFFFFFull, 1), Error::OutOfBounds);
  // A shorter image bounds the accesses too.
  Image small(GameId::Nelvista, 100);
  EXPECT_EQ(vm_mem_read16(small.mem, 98).error, Error::None);
  EXPECT_EQ(vm_mem_read16(small.mem, 99).error, Error::OutOfBounds);
}

TEST(VmMemory, SetupOfNelvistaAndVorimel) {
  Image nel(GameId::Nelvista);
  ASSERT_EQ(vm_memory_setup(nel.mem), Error::None);
  EXPECT_EQ(nel.u32(2176), 2232u);
  EXPECT_EQ(nel.u16(2232), 2632u);
  EXPECT_EQ(nel.u16(2236), 0x0021u);
  EXPECT_EQ(nel.u32(2384), 0u);
  EXPECT_EQ(nel.u32(2412), 8192u);
  EXPECT_EQ(nel.u32(2416), 0x802800u);
  EXPECT_EQ(nel.u32(2420), 0x802B20u);
  EXPECT_EQ(nel.u32(2424), 0u);
  // Bits 0x40, 0x01 and 0x20 are cleared before 0x21 is set.
  nel.bytes[2236] = 0xFF;
  nel.bytes[2237] = 0xFF;
  ASSERT_EQ(vm_memory_setup(nel.mem), Error::None);
  // 0xFFFF without 0x61 is 0xFF9E, and setting 0x21 gives 0xFFBF. Just bit 0x40 ends up clear,
  // which also shows that setup keeps the bits it does not own.
  EXPECT_EQ(nel.u16(2236), 0xFFBFu);

  Image vor(GameId::Vorimel);
  ASSERT_EQ(vm_memory_setup(vor.mem), Error::None);
  EXPECT_EQ(vor.u32(2176), 2232u);
  EXPECT_EQ(vor.u16(2232), 2632u);
  EXPECT_EQ(vor.u16(2236), 0x0624u);
  EXPECT_EQ(vor.u32(2412), 8192u);
  EXPECT_EQ(vor.bytes[2149], 1);
}

TEST(VmMemory, SetupOfTheOtherFamilies) {
  Image mori(GameId::Morivanta);  // flags is system variable 3
  // System variables are 16 bits wide, so variable 3 lies 6 bytes past the base. The value set
  // beforehand shows that this game's setup leaves its flags alone.
  mori.bytes[4280 + 6] = 0x55;
  ASSERT_EQ(vm_memory_setup(mori.mem), Error::None);
  EXPECT_EQ(mori.u16(4280 + 6), 0x55u);
  EXPECT_EQ(mori.u32(4440 + 4 * 9), kVmMapArea);  // map_offset is pointer 9
  Image rkt(GameId::SelvarinthRkt);
  ASSERT_EQ(vm_memory_setup(rkt.mem), Error::None);
  EXPECT_EQ(rkt.u16(4280 + 2 * 23), 10u);
  EXPECT_EQ(rkt.u32(4436 + 4 * 2), 0x100000u);
  EXPECT_EQ(rkt.u32(4436 + 4 * 3), 0x180000u);  // a6_offset is pointer 3
  EXPECT_EQ(rkt.u16(4280 + 4), 0x10u);
  Image brenn(GameId::Brenn);
  ASSERT_EQ(vm_memory_setup(brenn.mem), Error::None);
  EXPECT_EQ(brenn.u16(2180 + 44), 20u);
  EXPECT_EQ(brenn.u32(2388 + 4 * 6), 0u);  // brenn has no palette pointer
  Image vexa(GameId::Vexa);
  ASSERT_EQ(vm_memory_setup(vexa.mem), Error::None);
  EXPECT_EQ(vexa.u32(4436 + 4 * 5), kVmPaletteOffset);
  Image pal(GameId::Pallowen);
  ASSERT_EQ(vm_memory_setup(pal.mem), Error::None);
  // ASSERT stops at the first nonzero byte; EXPECT could report millions of them.
  for (uint8_t b : pal.bytes) ASSERT_EQ(b, 0);
  // A short image fails at the first write that does not fit and keeps the
  // earlier ones.
  Image cut(GameId::Nelvista, 2400);
  // The image ends at 2400, before the pointers from 2412 on, while the write at 2176 fits. A
  // failed setup therefore leaves a partly filled image.
  EXPECT_EQ(vm_memory_setup(cut.mem), Error::OutOfBounds);
  EXPECT_EQ(cut.u32(2176), 2232u);
}

TEST(VmMemory, FlagsAndConditions) {
  Image im(GameId::Vorimel);
  // A local copy, so that changing mask 5 does not touch the default table. It must outlive the
  // uses of `im.mem`, which keeps a pointer to it.
  FlagMaskTable masks = kFlagMasksDefault;
  masks.masks[5] = 0x0010;
  im.mem.masks = &masks;
  EXPECT_FALSE(menu_check_condition(im.mem, 5).value);
  ASSERT_EQ(vm_flag_set(im.mem, 5), Error::None);
  EXPECT_TRUE(menu_check_condition(im.mem, 5).value);
  EXPECT_TRUE(menu_check_condition(im.mem, 256 + 5).value);  // taken mod 256
  EXPECT_EQ(im.u16(2236), 0x10u);
  // Undefined (0xFFFF) always holds; set and clear leave flags alone.
  im.bytes[2236] = 0x34;
  im.bytes[2237] = 0x12;
  EXPECT_TRUE(menu_check_condition(im.mem, 200).value);
  ASSERT_EQ(vm_flag_set(im.mem, 200), Error::None);
  // Treated as ordinary bits, 0xFFFF would have set every flag and then cleared them all; 0x1234
  // surviving shows that both calls skip it.
  ASSERT_EQ(vm_flag_clear(im.mem, 200), Error::None);
  EXPECT_EQ(im.u16(2236), 0x1234u);
  // Mask 0 never holds and changes nothing.
  EXPECT_FALSE(menu_check_condition(im.mem, 0).value);
  ASSERT_EQ(vm_flag_clear(im.mem, 0), Error::None);
  EXPECT_EQ(im.u16(2236), 0x1234u);
  // 2000 bytes end before the flags at 2236, so the condition reports an error instead of an
  // answer.
  Image tiny(GameId::Vorimel, 2000);
  EXPECT_EQ(menu_check_condition(tiny.mem, 5).error, Error::OutOfBounds);
}

TEST(VmMemory, MenuCountAndScriptName) {
  Image im(GameId::Vorimel);
  EXPECT_EQ(vm_menu_entry_count(im.mem).value, 0u);
  for (uint32_t k = 0; k < kVmMenuEntries; ++k)
    ASSERT_EQ(vm_mem_write32(im.mem, kVmMenuEntryAddresses + 4 * k, 8192 + k), Error::None);
  // With no zero entry left to end the count, it has to stop at the table's size.
  EXPECT_EQ(vm_menu_entry_count(im.mem).value, 200u);
  // A zero in the first entry hides the 199 nonzero ones after it.
  ASSERT_EQ(vm_mem_write32(im.mem, kVmMenuEntryAddresses, 0), Error::None);
  EXPECT_EQ(vm_menu_entry_count(im.mem).value, 0u);
  // Ten bytes: nine characters and the terminating zero.
  std::memcpy(im.bytes.data(), "START.MES", 10);
  EXPECT_EQ(vm_script_name(im.mem).value, "START.MES");
  Image empty(GameId::Vorimel, 0);
  EXPECT_EQ(vm_script_name(empty.mem).error, Error::OutOfBounds);
  // Four letters fill the image with no terminating zero, a different error from having no byte to
  // read at all.
  Image full(GameId::Vorimel, 4);
  std::memset(full.bytes.data(), 'A', 4);
  EXPECT_EQ(vm_script_name(full.mem).error, Error::UnterminatedString);
}

}  // namespace
}  // namespace kz3
