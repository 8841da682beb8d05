// ivra/system_test.cpp: ivra's System calls over a real VM memory image and
// the real save backend in a temporary folder: number display, save data
// and its whole-or-nothing loads, pending names, the voice skip, file
// writes kept in the save folder, text colours, cursor segments, menu
// numbers and text input.
#include <sys/stat.h>
#include <unistd.h>

#include "ivra/ivra_fixture.h"
#include "ivra/ivra_save_folder.h"

namespace kz3::testing {
namespace {

using V = std::vector<uint8_t>;

int g_mes_calls = 0;

class IvraSystemTest : public IvraTest, public IvraSaveFolder {
 public:
  IvraSystemTest() : IvraSaveFolder(&rig.memory, "/tmp/kz3-ivra-sys-XXXXXX") {}
  void SetUp() override {
    IvraTest::SetUp();
    d.services = &rig.t;
    d.state = &s;
    d.saves = &saves.backend;
    g_mes_calls = 0;
    saves.backend.set_mes = [](PlatformContext*, const SaveMesHook&, std::string_view) {
      ++g_mes_calls;
      return Error::None;
    };
  }
  Error call(uint32_t n, Params p) { return ivra_system_call(d, n, p.p); }
  Error call(uint32_t n, std::initializer_list<int64_t> values) {
    VmParams p = numbers(values);
    return ivra_system_call(d, n, p);
  }
  uint8_t* vm() { return rig.memory.image; }
  std::vector<uint32_t> text_colours() const {
    std::vector<uint32_t> out;
    for (const EngineCommand& c : rig.commands)
      if (engine_command_number(c) == static_cast<uint8_t>(SysCommand::TextColors)) {
        out.push_back(sys_command_field(c, 0));
        out.push_back(sys_command_field(c, 1));
      }
    return out;
  }

  IvraDriver d;
};

TEST_F(IvraSystemTest, UnnamedSlotsAreRefusedByTheDispatch) {
  for (uint32_t n : {17u, 20u}) {
    VmParams p = numbers({0});
    const CallRequest r{"ivra_sys_17", &p, n};
    EXPECT_EQ(sys_dispatch(rig.handle, *rig.vm, r), Error::UnboundDriverSlot) << n;
  }
}

// The descriptor row routes System and Util calls to the module over the
// driver record, which links the service table where the row says.
TEST_F(IvraSystemTest, DescriptorRowRoutesCalls) {
  d.services = &rig.t;
  rig.handle.driver.payload = &d;
  VmParams colours = numbers({0x001F, 0x7C00});
  ASSERT_EQ(sys_dispatch(rig.handle, *rig.vm, CallRequest{"ivra_sys_12", &colours, 12}),
            Error::None);
  EXPECT_EQ(text_colours(), (std::vector<uint32_t>{0xF80000, 0x0000F8}));
  std::strcpy(s.remembered_name, "NAME");
  VmParams none = numbers({9});
  ASSERT_EQ(util_dispatch(rig.handle, *rig.vm, CallRequest{"ivra_util_9", &none, 9}), Error::None);
  EXPECT_EQ(s.remembered_name[0], 0);
  EXPECT_EQ(util_dispatch(rig.handle, *rig.vm, CallRequest{"ivra_util_27", &none, 27}),
            Error::UnboundDriverSlot);
}

TEST_F(IvraSystemTest, NumberDisplay) {
  struct Case {
    uint16_t flags;
    uint32_t value;
    Error answer;
    const char* text;
  };
  const Case cases[] = {
      {0x106, 1, Error::DisplayNumberWidthOutOfBounds, nullptr},
      {0x100, 123456, Error::None, "23456"},
      {0x102, 7, Error::None, "07"},
  };
  for (const Case& k : cases) {
    rig.texts.clear();
    ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::DisplayNumberFlags, k.flags), Error::None);
    EXPECT_EQ(call(1, {k.value}), k.answer) << k.value;
    if (k.text) {
      ASSERT_EQ(rig.texts.size(), 1u);
      EXPECT_EQ(rig.texts[0], k.text);
    } else {
      EXPECT_TRUE(rig.texts.empty());
    }
  }
  // Bit 10: nothing drawn, the length is added to the 32-bit result.
  ASSERT_EQ(vm_mem_write32(rig.memory, vm_var32_offset(rig.memory, 18), 10), Error::None);
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::DisplayNumberFlags, 0x500), Error::None);
  rig.texts.clear();
  EXPECT_EQ(call(1, {123456}), Error::None);
  EXPECT_TRUE(rig.texts.empty());
  EXPECT_EQ(var32(18), 15u);
}

TEST_F(IvraSystemTest, SaveAndLoadTheWholeImage) {
  for (uint32_t i = 0; i < 4096; ++i) vm()[i] = uint8_t(i * 7 + 1);
  vm()[0] = 'M';
  vm()[1] = 0;
  ASSERT_EQ(call(4, {1, 3}), Error::None);
  const V file = read_file("FLAG03");
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), vm()));
  std::memset(vm() + 2, 0xEE, 4000);
  ASSERT_EQ(call(4, {0, 3}), Error::None);
  EXPECT_EQ(vm()[500], file[500]);
  EXPECT_EQ(g_mes_calls, 1);
}

// A short file changes no VM byte and runs neither the set-up nor the
// next script's name, for every load that reads a range.
TEST_F(IvraSystemTest, ShortFlagFileChangesNothing) {
  struct Case {
    std::initializer_list<int64_t> params;
    size_t file_size;
  };
  const Case cases[] = {{{0, 4}, 100}, {{2, 4}, 1000}, {{4, 4}, 2500}, {{7, 4, 0, 16}, 2640},
                        {{9, 4, 10, 20}, 150}};
  for (const Case& k : cases) {
    write_file("FLAG04", V(k.file_size, 0xAB));
    for (uint32_t i = 0; i < 4096; ++i) vm()[i] = uint8_t(i);
    const V before(vm(), vm() + 4096);
    EXPECT_EQ(call(4, k.params), Error::IndeterminateSaveData) << *k.params.begin();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), vm())) << *k.params.begin();
    EXPECT_EQ(g_mes_calls, 0);
  }
}

// The save number is reported when it is missing, for a call without
// parameters too, and names FLAG00.
TEST_F(IvraSystemTest, AMissingSaveNumberIsReported) {
  struct Case {
    std::initializer_list<int64_t> params;
    Error answer;
    size_t flag00_size;  // FLAG00 afterwards
  };
  const Case cases[] = {{{}, Error::None, 0},
                        {{1}, Error::None, 4096},
                        {{10}, Error::UnimplementedSaveOperation, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.params.size() ? *k.params.begin() : -1);
    rig.missing.clear();
    ::unlinkat(saves.fd, "FLAG00", 0);
    EXPECT_EQ(call(4, k.params), k.answer);
    ASSERT_EQ(rig.missing.size(), 1u);
    EXPECT_EQ(rig.missing[0].first, "sys_save_name");
    EXPECT_EQ(rig.missing[0].second, 1u);
    EXPECT_EQ(read_file("FLAG00").size(), k.flag00_size);
  }
}

TEST_F(IvraSystemTest, SaveRanges) {
  V file(4096);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 3);
  write_file("FLAG02", file);
  struct Case {
    std::initializer_list<int64_t> params;
    Error answer;
  };
  const Case cases[] = {
      {{7, 2, 1464, 0}, Error::None},
      {{7, 2, 1465, 0}, Error::SaveRangeOutOfBounds},
      {{7, 2, 1000, 465}, Error::SaveRangeOutOfBounds},
      {{8, 2, 0, 0xFFFFFFFF}, Error::SaveRangeOutOfBounds},
      {{9, 2, 0, 2048}, Error::None},
      {{9, 2, 1, 2048}, Error::SaveRangeOutOfBounds},
      {{10, 2}, Error::UnimplementedSaveOperation},
  };
  for (const Case& k : cases) EXPECT_EQ(call(4, k.params), k.answer) << *k.params.begin();
  // 7 reads at the heap's start plus the offset, the same in file and VM.
  std::memset(vm() + 2632, 0, 64);
  ASSERT_EQ(call(4, {7, 2, 10, 4}), Error::None);
  EXPECT_EQ(V(vm() + 2642, vm() + 2646), V(file.begin() + 2642, file.begin() + 2646));
  EXPECT_EQ(vm()[2641], 0);
  EXPECT_EQ(vm()[2646], 0);
  // 6 clears the flag bytes.
  std::memset(vm() + 100, 0x55, 2200);
  ASSERT_EQ(call(4, {6}), Error::None);
  EXPECT_EQ(vm()[127], 0x55);
  EXPECT_EQ(vm()[128], 0);
  EXPECT_EQ(vm()[2175], 0);
  EXPECT_EQ(vm()[2176], 0x55);
}

TEST_F(IvraSystemTest, PendingNames) {
  EXPECT_EQ(call(5, {5}), Error::None);
  EXPECT_TRUE(rig.commands.empty());
  // The longest name a parameter carries is kept whole.
  const std::string name(63, 'b');
  ASSERT_EQ(call(5, Params().num(4).str(name)), Error::None);
  EXPECT_EQ(std::string(d.pending_music), name);
  ASSERT_EQ(call(5, {5}), Error::None);
  ASSERT_EQ(call(5, {5}), Error::None);
  EXPECT_EQ(rig.command_types(), (std::vector<uint8_t>{18}));
  EXPECT_EQ(call(5, {12}), Error::UnimplementedAudioOperation);
}

// The voice call follows the game's flag masks: its gate is mask 10, and
// a voice met while mask 7 (recording) holds marks the backlog entry.
TEST_F(IvraSystemTest, VoicesFollowTheGamesFlagMasks) {
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, 0x060E), Error::None);  // start-up
  ASSERT_EQ(call(6, Params().num(0).str("V1.WAV")), Error::None);
  EXPECT_EQ(voices, (std::vector<std::string>{"V1.WAV"}));
  EXPECT_EQ(backlog.entries[backlog.head].voice, 0);
  const uint32_t recording = rig.memory.masks->masks[kFlagBacklogRecording];
  ASSERT_NE(recording, kFlagUndefined);
  ASSERT_EQ(vm_flag_set(rig.memory, kFlagBacklogRecording), Error::None);
  ASSERT_EQ(call(6, Params().num(3).str("V2.WAV")), Error::None);
  EXPECT_EQ(backlog.entries[backlog.head].voice, 1);
  EXPECT_EQ(d.pending_voice_set, 1);
}

TEST_F(IvraSystemTest, VoiceGateAndSkip) {
  // The voice mask clear in `flags`: nothing, whatever the sub-command.
  // The named voice masks other families read do not open it.
  FlagMaskTable masks = *rig.memory.masks;
  masks.masks[10] = 0x0400;
  masks.voice_enable = kFlagUndefined;
  rig.memory.masks = &masks;
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, 0), Error::None);
  for (uint32_t sub : {0u, 2u, 3u, 5u})
    EXPECT_EQ(call(6, Params().num(sub).str("V1.WAV")), Error::None);
  EXPECT_TRUE(voices.empty());
  EXPECT_EQ(d.pending_voice_set, 0);
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, 0x0400), Error::None);
  ASSERT_EQ(call(6, Params().num(3).str("V2.WAV")), Error::None);
  EXPECT_EQ(d.pending_voice_set, 1);
  // CTRL held with flag byte 2007 = 0: 0 only stops channel 4 and drops
  // the pending voice; 2 still plays and waits.
  rig.held.insert(7);
  ASSERT_EQ(call(6, Params().num(0).str("V1.WAV")), Error::None);
  EXPECT_TRUE(voices.empty());
  EXPECT_EQ(d.pending_voice_set, 0);
  EXPECT_EQ(rig.command_types(), (std::vector<uint8_t>{static_cast<uint8_t>(EngineCommandKind::StopChannel)}));
  ASSERT_EQ(call(6, Params().num(2).str("V3.WAV")), Error::None);
  EXPECT_EQ(voices, (std::vector<std::string>{"V3.WAV"}));
  // The skip comes before the refusal of a sub-command above 5.
  rig.commands.clear();
  d.pending_voice_set = 1;
  ASSERT_EQ(call(6, Params().num(7)), Error::None);
  EXPECT_EQ(d.pending_voice_set, 0);
  EXPECT_EQ(rig.command_types(), (std::vector<uint8_t>{static_cast<uint8_t>(EngineCommandKind::StopChannel)}));
  // With flag byte 2007 set, CTRL does not skip.
  ASSERT_EQ(vm_mem_write8(rig.memory, uint64_t{rig.memory.layout->flag_area_offset} + 2007, 1),
            Error::None);
  ASSERT_EQ(call(6, Params().num(0).str("V4.WAV")), Error::None);
  EXPECT_EQ(voices.back(), "V4.WAV");
  EXPECT_EQ(call(6, Params().num(7)), Error::UnimplementedVoiceOperation);
}

// File 1 writes part of the file-data area; the name stays one component
// of the save folder and the range is checked before anything is written.
TEST_F(IvraSystemTest, FileWrite) {
  const uint32_t area = rig.memory.layout->file_data_offset;
  for (uint32_t i = 0; i < 32; ++i) vm()[area + i] = uint8_t(0x40 + i);
  ASSERT_EQ(call(7, Params().num(1).str("DATA.BIN").num(4).num(8)), Error::None);
  const V file = read_file("DATA.BIN");
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(V(file.begin() + 4, file.begin() + 12), V(vm() + area + 4, vm() + area + 12));

  struct Refused {
    const char* name;
    uint32_t start, count;
    Error answer;
  };
  const Refused refused[] = {{"../ESCAPE.BIN", 0, 4, Error::InvalidName},
                             {"..", 0, 4, Error::InvalidName},
                             {"DATA2.BIN", 0xFFFFFFFF, 2, Error::OutOfBounds},
                             {"DATA3.BIN", 0, kVmFileDataEnd, Error::OutOfBounds}};
  for (const Refused& k : refused)
    EXPECT_EQ(call(7, Params().num(1).str(k.name).num(k.start).num(k.count)), k.answer) << k.name;
  struct stat st;
  EXPECT_NE(stat((saves.folder + "/../ESCAPE.BIN").c_str(), &st), 0);
  EXPECT_NE(stat(path("DATA2.BIN").c_str(), &st), 0);
  EXPECT_NE(stat(path("DATA3.BIN").c_str(), &st), 0);
  EXPECT_EQ(call(7, Params().num(2).str("X")), Error::UnimplementedFileOperation);
}

TEST_F(IvraSystemTest, TextColours) {
  ASSERT_EQ(call(12, {0x001F, 0x7C00}), Error::None);
  EXPECT_EQ(text_colours(), (std::vector<uint32_t>{0xF80000, 0x0000F8}));
  rig.commands.clear();
  ASSERT_EQ(call(12, {0x03E0, 0x7FFF}), Error::None);
  EXPECT_EQ(text_colours(), (std::vector<uint32_t>{0x00F800, 0xF8F8F8}));
}

// The segment table lies t bytes into the file-data area: {id, x0, y0,
// x1, y1} rows ended by id 0xFFFF.
TEST_F(IvraSystemTest, CursorSegmentLooksUpTheTable) {
  const uint64_t at = rig.memory.layout->file_data_offset + 16;
  const uint16_t rows[] = {7, 10, 20, 30, 40, 9, 0, 0, 639, 479, 0xFFFF};
  for (size_t i = 0; i < std::size(rows); ++i)
    ASSERT_EQ(vm_mem_write16(rig.memory, at + 2 * i, rows[i]), Error::None);
  struct Case {
    int64_t x, y, t;
    uint16_t id;
  };
  for (const Case& k : {Case{15, 25, 16, 7}, Case{100, 25, 16, 9}, Case{100, 25, 26, 9},
                        Case{15, 25, 36, 0xFFFF}}) {
    ASSERT_EQ(call(14, {k.x, k.y, k.t}), Error::None);
    EXPECT_EQ(var16(18), k.id) << k.x << " " << k.t;
  }
}

TEST_F(IvraSystemTest, CursorSegmentOutsideTheScreen) {
  for (auto xy : {std::pair<int64_t, int64_t>{640, 0}, {0, 480}, {-1, 5}, {5, -1}}) {
    ASSERT_EQ(vm_mem_write16(rig.memory, vm_var16_offset(rig.memory, 18), 3), Error::None);
    EXPECT_EQ(call(14, {xy.first, xy.second, 0}), Error::None);
    EXPECT_EQ(var16(18), 0xFFFF) << xy.first << "," << xy.second;
  }
}

TEST_F(IvraSystemTest, MenuEntryNumber) {
  struct Case {
    std::vector<uint32_t> numbers;  // entry numbers of the defined entries
    uint32_t m;
    uint16_t answer;
  };
  const Case cases[] = {
      {{}, 255, 0},
      {{}, 0, 50},
      {{3, 0, 1}, 1, 0},     // T[0] = 1
      {{3, 0, 1}, 255, 2},   // the smallest unused number
      {{2, 2, 60}, 1, 2},    // a later position overwrites; 60 is ignored
  };
  for (const Case& k : cases) {
    std::memset(vm() + kVmMenuEntryAddresses, 0, 4 * kVmMenuEntries);
    for (size_t i = 0; i < k.numbers.size(); ++i) {
      ASSERT_EQ(vm_mem_write32(rig.memory, kVmMenuEntryAddresses + 4 * i, 0x100), Error::None);
      ASSERT_EQ(vm_mem_write32(rig.memory, kVmMenuEntryNumbers + 4 * i, k.numbers[i]), Error::None);
    }
    ASSERT_EQ(vm_mem_write16(rig.memory, vm_var16_offset(rig.memory, 22), 0x5555), Error::None);
    ASSERT_EQ(call(15, {k.m}), Error::None);
    // The answer is the system variable `menu_no`; script variable 22
    // keeps its value.
    EXPECT_EQ(vm_sysvar_read(rig.memory, SysVar::MenuNo).value, k.answer) << k.m;
    EXPECT_EQ(var16(22), 0x5555) << k.m;
  }
}

TEST_F(IvraSystemTest, TextInput) {
  ASSERT_EQ(call(23, {0}), Error::None);
  EXPECT_EQ(text_input, (std::vector<bool>{true}));
  EXPECT_EQ(d.ime_state[1], 1);
  std::strcpy(d.ime_text, "ABCD");
  d.ime_text_length = 4;

  // Limit 0: nothing copied, two NULs, the typed text emptied.
  const uint32_t at = 3000;
  std::memset(vm() + at, 0x77, 8);
  ASSERT_EQ(call(23, {3, at, 0}), Error::None);
  EXPECT_EQ(V(vm() + at, vm() + at + 3), (V{0, 0, 0x77}));
  EXPECT_EQ(d.ime_text[0], 0);
  EXPECT_EQ(var16(18), 0);
  EXPECT_EQ(call(23, {5}), Error::None);
  EXPECT_EQ(var16(18), 4);

  // Limit 2 over "AX": copies "AB", a - b at the first difference.
  std::strcpy(d.ime_text, "ABCD");
  std::memcpy(vm() + at, "AX\0", 3);
  ASSERT_EQ(call(23, {3, at, 2}), Error::None);
  EXPECT_EQ(V(vm() + at, vm() + at + 4), (V{'A', 'B', 0, 0}));
  EXPECT_EQ(var16(18), 2);
  EXPECT_EQ(int32_t(var32(18)), int32_t('X') - int32_t('B'));
  EXPECT_STREQ(d.ime_text, "AB");

  EXPECT_EQ(call(23, {3, uint32_t(rig.memory.size) - 2, 1}), Error::OutOfBounds);
  EXPECT_EQ(call(23, {3, 0, 0xFFFFFFFE}), Error::ImeRangeOutOfBounds);
  EXPECT_EQ(call(23, {8}), Error::UnimplementedImeOperation);
}

// Typed text reaches the record only while text input collects it: it is
// appended in the game's code page, whole characters up to 1,023 bytes, and
// operation 2 then reports that text arrived.
TEST_F(IvraSystemTest, TypedTextCollected) {
  EXPECT_EQ(ivra_collect_text(d, Allocator{}, "Ab"), Error::None);
  EXPECT_EQ(d.ime_text[0], 0) << "nothing before operation 0";
  ASSERT_EQ(call(23, {0}), Error::None);
  ASSERT_EQ(call(23, {2}), Error::None);
  EXPECT_EQ(var16(18), 0);
  ASSERT_EQ(ivra_collect_text(d, Allocator{}, "Ab"), Error::None);
  ASSERT_EQ(ivra_collect_text(d, Allocator{}, "\xE3\x81\x82"), Error::None);  // hiragana a
  EXPECT_EQ(V(d.ime_text, d.ime_text + 5), (V{'A', 'b', 0x82, 0xA0, 0}));
  EXPECT_EQ(d.ime_text_length, 4);
  ASSERT_EQ(call(23, {2}), Error::None);
  EXPECT_EQ(var16(18), 1);
  ASSERT_EQ(call(23, {5}), Error::None);
  EXPECT_EQ(var16(18), 4);

  // Full: a two-byte character that would pass byte 1,022 is left out.
  std::memset(d.ime_text, 'x', 1022);
  d.ime_text[1022] = 0;
  ASSERT_EQ(ivra_collect_text(d, Allocator{}, "\xE3\x81\x82y"), Error::None);
  EXPECT_EQ(d.ime_text[1022], 0);
  ASSERT_EQ(ivra_collect_text(d, Allocator{}, "yz"), Error::None);
  EXPECT_EQ(d.ime_text[1022], 'y');
  EXPECT_EQ(d.ime_text[1023], 0);
  EXPECT_EQ(d.ime_text_length, 1023);
}

// Image loading: a destination past the slot table is refused before
// anything loads; two parameters place the picture and are kept beside it.
TEST_F(IvraSystemTest, ImageLoading) {
  static const uint8_t kAsset[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  static int loads = 0, releases = 0;
  loads = releases = 0;
  rig.t.asset_load = [](void*, std::string_view name, LoadedFile* out) {
    ++loads;
    out->found = name == "PIC.G16" ? 1 : 0;
    out->bytes = kAsset;
    out->size = sizeof kAsset;
    return Error::None;
  };
  rig.t.cg_load = [](void*, const LoadedFile&, CgImage** out) {
    Result<CgImage*> img = cg_alloc({}, 4, 2);
    if (!img.ok()) return img.error;
    img.value->x = 30;
    img.value->y = 40;
    *out = img.value;
    return Error::None;
  };
  rig.t.asset_release = [](void*, CgImage* image) {
    ++releases;
    return cg_free(image);
  };
  rig.vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
  VmMemory& m = rig.memory;
  const uint32_t cg = 0x1000;
  ASSERT_EQ(vm_sysptr_write(m, SysPtr::CgOffset, cg), Error::None);

  ASSERT_EQ(vm_sysvar_write(m, SysVar::DstSurface, 24), Error::None);
  EXPECT_EQ(call(8, Params().str("PIC.G16")), Error::InvalidSurface);
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(rig.commands.empty());

  ASSERT_EQ(vm_sysvar_write(m, SysVar::DstSurface, 3), Error::None);
  struct Case {
    Params params;
    uint16_t x, y;
  };
  const Case cases[] = {{Params().str("PIC.G16"), 30, 40},
                        {Params().str("PIC.G16").num(100).num(7), 100, 7},
                        {Params().str("PIC.G16").num(0x10005), 5, 0}};
  for (const Case& k : cases) {
    rig.commands.clear();
    ASSERT_EQ(call(8, k.params), Error::None);
    EXPECT_EQ(vm_sysvar_read(m, SysVar::CgX).value, k.x);
    EXPECT_EQ(vm_sysvar_read(m, SysVar::CgY).value, k.y);
    EXPECT_EQ(vm_sysvar_read(m, SysVar::CgW).value, 4);
    EXPECT_EQ(rig.command_types(), (std::vector<uint8_t>{uint8_t(EngineCommandKind::DrawCg)}));
    EXPECT_EQ(vm()[m.layout->file_data_offset + cg + 15], 16);
    if (k.params.p.count >= 2) {
      EXPECT_EQ(vm_mem_read16(m, cg + 8192).value, k.x);
      EXPECT_EQ(vm_mem_read16(m, cg + 8194).value, k.y);
    }
  }
  EXPECT_EQ(releases, 3);
  // A missing picture only warns.
  rig.commands.clear();
  EXPECT_EQ(call(8, Params().str("NONE.G16")), Error::None);
  EXPECT_EQ(rig.command_types(), (std::vector<uint8_t>{uint8_t(EngineCommandKind::SystemWarning)}));
}

}  // namespace
}  // namespace kz3::testing
