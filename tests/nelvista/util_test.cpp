// The Util calls of nelvista: string copies in VM memory, the location
// lookups and zooms, the scroll, the backlog header, the screen shift and
// the numbers past the table.
#include "nelvista_fixture.h"
#include "rows/sys_names.h"

namespace kz3::testing {
namespace {

using Util = NelvistaTest;

// The source with its NUL fills bytes 100 to 110, so a copy to 101 overlaps it from above. The
// second case puts the string at 101 and copies down to 100, which is refused as well.
TEST_F(Util, StrcpyRefusesOverlapsEitherWay) {
  put(100, std::string("0123456789\0", 11));
  EXPECT_EQ(util_call(2, Params().num(2).num(101).num(100)), Error::OverlappingStringCopy);
  // The string is written again at 101 to give the second case a full source; the last copies of
  // this test read it too.
  put(101, std::string("0123456789\0", 11));
  EXPECT_EQ(util_call(2, Params().num(2).num(100).num(101)), Error::OverlappingStringCopy);
  // Apart: copied with its NUL.
  ASSERT_EQ(util_call(2, Params().num(2).num(200).num(101)), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(200))), "0123456789");
  // A destination whose copy would pass the end of memory: error kind 103.
  const auto size = static_cast<uint32_t>(sys->memory.size);
  // Only 5 bytes are left at this destination for the 11 of the string and its NUL. With
  // 0xFFFFFFFF below, a 32-bit sum of address and length would wrap to 10 and look in range.
  EXPECT_EQ(util_call(2, Params().num(2).num(size - 5).num(101)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back().kind, 103);
  EXPECT_EQ(util_call(2, Params().num(2).num(0xFFFFFFFF).num(101)), Error::FatalCallbackReturned);
}

TEST_F(Util, Strcpy2CopiesWholeShiftJisCharacters) {
  // The limit and the start count bytes, not characters. The call answers twice: the bytes copied
  // go to var16, and the start it really used goes to var32.
  struct Case {
    std::string src;  // at 1000
    uint32_t limit, start;
    std::string out;  // at 3000, with its two NULs
    uint32_t count, adjusted;
  };
  const std::string kyo = "\x8B\xB3";  // a two-byte character
  for (const Case& k : {
           // Limit 0 copies nothing but still writes both NULs.
           Case{"abcdef", 0, 0, std::string("\0\0", 2), 0, 0},
           Case{"abcdef", 3, 1, std::string("bcd\0\0", 5), 3, 1},
           // k = 3 after a lead byte at s - 1: the copy starts one later.
           Case{"ab" + kyo + "yz", 2, 3, std::string("yz\0\0", 4), 2, 4},
           // A character that runs past the limit keeps its trail byte,
           // which the terminator then overwrites.
           Case{"a" + kyo + "x", 2, 0, std::string("a\x8B\0\0", 4), 2, 0},
       }) {
    SCOPED_TRACE(k.out);
    // Clearing the source removes the tail of the previous, longer case, so each string ends in a
    // NUL.
    std::memset(&vm(1000), 0, 64);
    // The Z fill proves that the call itself writes the two NULs, since leftover zeros would pass
    // unnoticed.
    std::memset(&vm(3000), 'Z', 16);
    put(1000, k.src);
    ASSERT_EQ(util_call(3, Params().num(3).num(1000).num(3000).num(k.limit).num(k.start)),
              Error::None);
    // The length is given because the expected text contains NULs; a plain C string would end at
    // the first and leave the second unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(3000)), k.out.size()), k.out);
    EXPECT_EQ(var16(), k.count);
    EXPECT_EQ(var32(), k.adjusted);
  }
  // Sums in 64 bits: a source base near 2^32 is refused, not wrapped.
  EXPECT_EQ(util_call(3, Params().num(3).num(0xFFFFFFFF).num(3000).num(2).num(2)),
            Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back().kind, 104);
  // The limit alone can cause the refusal: the string at 1000 is only four bytes long, yet
  // 0xFFFFFFFF is not accepted.
  EXPECT_EQ(util_call(3, Params().num(3).num(1000).num(3000).num(0xFFFFFFFF).num(0)),
            Error::FatalCallbackReturned);
}

TEST_F(Util, LocationIndexMatchesWholeNames) {
  struct Case {
    uint32_t list;
    std::string name;
    uint32_t index;
  };
  // Index 255 is the answer for a name that the chosen list lacks: the same name is entry 0 of
  // list 0 and absent from list 1.
  for (const Case& k : {Case{1, "\x8B\xB3\x8E\xBA", 4}, Case{0, "\x8A\x77\x8D\x5A", 0},
                        Case{1, "\x8A\x77\x8D\x5A", 255}, Case{0, "\x8B\xB3", 255},
                        Case{0, "", 255}}) {
    SCOPED_TRACE(k.index);
    // The call is given 4000 but the name starts at 4001, so the lookup skips the first byte at
    // its address.
    put(4001, k.name + '\0');
    ASSERT_EQ(util_call(4, Params().num(4).num(k.list).num(4000)), Error::None);
    EXPECT_EQ(var16(), k.index);
  }
  EXPECT_EQ(util_call(4, Params().num(4).num(0).num(static_cast<uint32_t>(sys->memory.size))),
            Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back().kind, 106);
}

TEST_F(Util, LocationAndGalleryZooms) {
  record_requests();
  // Index 4 exists in list 1 but not in list 0. The bad pair only warns: the call succeeds and no
  // zoom is requested.
  ASSERT_EQ(util_call(5, Params().num(5).num(0).num(4)), Error::None);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(diags.back().kind, 12);
  EXPECT_NE(printed().find("Invalid location index: 0:4"), std::string::npos);
  ASSERT_EQ(util_call(5, Params().num(5).num(1).num(4)), Error::None);
  ASSERT_EQ(util_call(13, Params().num(13).num(7).num(9)), Error::None);
  ASSERT_EQ(requests.size(), 2u);
  const NelvistaRequest& a = requests[0];
  EXPECT_EQ(a.type, nreq::Zoom);
  EXPECT_EQ((std::vector<int32_t>{a.rect.x, a.rect.y, a.rect.w, a.rect.h}),
            (std::vector<int32_t>{216, 204, 180, 136}));
  EXPECT_EQ((std::vector<uint32_t>{a.number, a.dest, a.duration}),
            (std::vector<uint32_t>{2, 0, 350}));
  const NelvistaRequest& b = requests[1];
  // The gallery zoom takes its corner straight from the two parameters; the 160 by 120 size is
  // fixed by the call.
  EXPECT_EQ((std::vector<int32_t>{b.rect.x, b.rect.y, b.rect.w, b.rect.h}),
            (std::vector<int32_t>{7, 9, 160, 120}));
  EXPECT_EQ(b.number, 5u);
}

class Scroll : public NelvistaTest {
 protected:
  void SetUp() override {
    NelvistaTest::SetUp();
    record_requests();
    d.surface_blit = [](NelvistaExecutor&, NelvistaDriver&, const NelvistaSurfaceView&, GfxRect,
                        const NelvistaSurfaceView&, GfxRect* to) {
      ++blits();
      last() = to->y;
      return Error::None;
    };
    // Statics outlive a test, so the count must restart here. The row needs no reset as long as it
    // is read only after a step has set it.
    blits() = 0;
  }
  static int& blits() {
    static int n = 0;
    return n;
  }
  static int& last() {
    static int y = 0;
    return y;
  }
};

TEST_F(Scroll, StepsOneRowAFrameUntilTheEnd) {
  struct Case {
    int32_t p1;
    int steps;
  };
  // The number of steps is p1 + 480. For -479 the single blit lands on row 479; for 800 the rows
  // run from 479 down to -800, which makes 1280.
  for (const Case& k : {Case{0, 480}, Case{800, 1280}, Case{-480, 0}, Case{-479, 1}}) {
    SCOPED_TRACE(k.p1);
    blits() = 0;
    requests.clear();
    // The 9 shows that a finished scroll really stores 0, even when it takes no step.
    ASSERT_EQ(vm_mem_write32(sys->memory, 2352, 9), Error::None);
    ASSERT_EQ(util_call(14, Params().num(14).num(static_cast<uint32_t>(k.p1))), Error::None);
    EXPECT_EQ(blits(), k.steps);
    EXPECT_EQ(requests.size(), static_cast<size_t>(k.steps));
    EXPECT_EQ(var32(), 0u);
    if (k.steps) EXPECT_EQ(last(), -k.p1);
  }
  // Each step runs one engine frame.
  EXPECT_EQ(sys->frames(), 480u + 1280u + 1u);
}

TEST_F(Scroll, AnEndPastThePictureWarnsAndCancelStopsAfterTheStep) {
  ASSERT_EQ(util_call(14, Params().num(14).num(1281)), Error::None);
  EXPECT_EQ(blits(), 0);
  EXPECT_EQ(diags.back().kind, 14);
  // Holding action 1 cancels the scroll. The check comes after the step, hence one blit, and var32
  // then holds 1 instead of the 0 of a full run.
  sys->held.insert(1);
  ASSERT_EQ(util_call(14, Params().num(14).num(0)), Error::None);
  EXPECT_EQ(blits(), 1);
  EXPECT_EQ(var32(), 1u);
}

TEST_F(Util, BacklogHeaderAppendsItsFiveBytes) {
  ASSERT_EQ(util_call(7, Params().num(7)), Error::None);
  const uint8_t* buffer = &vm(kVmBacklogBuffers);
  // Six bytes are read although the entry is five long: the last 0x00 lies beyond its length.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6),
            (std::vector<uint8_t>{0x10, 0x02, 0x08, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(backlog.entries[0].length, 5u);
}

TEST_F(Util, ShiftPresentsAndPacesToSixteenMilliseconds) {
  record_requests();
  // With no time spent on the copy, the whole 16 ms is left for the sleep, command 14.
  copy_ms = 0;
  ASSERT_EQ(util_call(0, Params().num(0).num(0).num(0)), Error::None);
  EXPECT_EQ(request_types(), (std::vector<uint8_t>{nreq::ScreenCopy, nreq::Present}));
  EXPECT_EQ(requests[0].rect2.w, 640);
  ASSERT_EQ(sys->command_types(), (std::vector<uint8_t>{14}));
  EXPECT_EQ(sys_command_field(sys->commands[0], 0), 16u);
}

TEST_F(Util, FixedAnswersAndTheEnd) {
  struct Case {
    uint32_t n;
    uint32_t var32;
  };
  for (const Case& k : {Case{6, 0}, Case{11, 0}, Case{16, 1}}) {
    // None of the cases expects 7, so a call that stored nothing would fail.
    ASSERT_EQ(vm_mem_write32(sys->memory, 2352, 7), Error::None);
    ASSERT_EQ(util_call(k.n, Params().num(k.n)), Error::None);
    EXPECT_EQ(var32(), k.var32) << k.n;
  }
  EXPECT_EQ(util_call(17, Params().num(17)), Error::UnimplementedUtility);
  // The quit question: no answer, no quit; yes: request 18.
  record_requests();
  ASSERT_EQ(util_call(10, Params().num(10)), Error::None);
  EXPECT_TRUE(requests.empty());
  quit_yes = 1;
  ASSERT_EQ(util_call(10, Params().num(10)), Error::None);
  EXPECT_EQ(request_types(), (std::vector<uint8_t>{nreq::Quit}));
}

// The descriptor row through the shared dispatchers: its names, its handlers.
TEST_F(Util, TheRowRoutesSystemAndUtilCallsToTheGame) {
  // These calls enter through the shared dispatchers instead of the fixture's helpers, so the
  // handle itself must carry the driver record.
  sys->handle.driver.payload = &d;
  const GameDescriptor& row = *game_descriptor(GameId::Nelvista);
  auto util = [&](uint32_t n) {
    Params p = Params().num(n);
    // A number past the row's table gets an empty name, which keeps the lookup inside the array.
    const std::string_view name = n < kUtilSlotCount ? row.util_names[n] : std::string_view();
    return util_dispatch(sys->handle, *sys->vm, CallRequest{name, &p.p, n});
  };
  ASSERT_EQ(util(16), Error::None);
  EXPECT_EQ(var32(), 1u);
  // The dispatcher refuses 17 with its own error; called directly, the same number gives
  // UnimplementedUtility.
  EXPECT_EQ(util(17), Error::UnboundDriverSlot);
  // System 19 is nelvista's backlog: operation 5's flag into var16[18].
  Params p = Params().num(5).num(0);
  ASSERT_EQ(vm_mem_write16(sys->memory, 2216, 0x5555), Error::None);
  ASSERT_EQ(sys_dispatch(sys->handle, *sys->vm, CallRequest{row.system_names[19], &p.p, 19}),
            Error::None);
  EXPECT_EQ(var16(), 0u);
  EXPECT_EQ(sys_dispatch(sys->handle, *sys->vm, CallRequest{row.system_names[20], &p.p, 20}),
            Error::UnboundDriverSlot);
}

}  // namespace
}  // namespace kz3::testing
