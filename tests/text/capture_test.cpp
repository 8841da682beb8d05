// Text capture: the flush to the host, the clipboard and standard output,
// the notify flag, the buffer's cut at a whole character, the switches and
// the diagnostics.
#include <gtest/gtest.h>

#include <cstring>

#include <memory>

#include <string>
#include <vector>

#include "platform/platform_context.h"
#include "support/memory_console.h"
#include "support/test_heap.h"
#include "text/texthook.h"

namespace kz3::testing {
namespace {

// Drives the text capture code and compares what it hands out. The fixture wires the host
// callback, the clipboard and standard output of a fresh capture state to one recorder, which the
// callbacks reach through their context pointer. A test fills the state with a finished line or
// with pushed text, flushes it, then checks the recorder and the state's flags. Lines go to the
// clipboard and standard output, pushed text goes to the host. The last test checks the buffer's
// append alone, on a state of its own.
struct Recorder {
  std::vector<std::string> host;
  std::vector<uint64_t> serials;
  std::vector<std::string> clipboard;
  std::vector<std::string> out;
  // Returned after the text has been recorded, so a refused clipboard call still shows in the
  // list.
  Error clipboard_answer = Error::None;
};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    st.host = {&rec,
               [](void* c, const uint8_t* t, size_t n, uint64_t serial) {
                 // The bytes are copied by length, so the record stays as it was when later pushes
                 // change the capture buffer.
                 auto* r = static_cast<Recorder*>(c);
                 r->host.emplace_back(reinterpret_cast<const char*>(t), n);
                 r->serials.push_back(serial);
               },
               1};
    st.platform.ctx = &rec;
    st.platform.set_clipboard = [](void* c, const char* t, size_t n) {
      auto* r = static_cast<Recorder*>(c);
      r->clipboard.emplace_back(t, n);
      return r->clipboard_answer;
    };
    st.platform.write_stdout = [](void* c, const char* t, size_t n) {
      static_cast<Recorder*>(c)->out.emplace_back(t, n);
      return Error::None;
    };
  }
  // Copies the terminator too but leaves it out of line_length. The text must fit in st.line
  // together with that extra byte.
  void line(const std::string& text) {
    std::memcpy(st.line, text.c_str(), text.size() + 1);
    st.line_length = text.size();
  }
  // Sets pending by hand, because a flush hands nothing to the host without it;
  // SameTextNotifiesOnce clears it again to show that.
  void push(const std::string& text) {
    texthook_push(st, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    st.pending = 1;
  }

  Recorder rec;
  TextCaptureState st;
};

TEST_F(Capture, LineGoesToClipboardAndTwiceEndedToStandardOutput) {
  st.clipboard = st.standard_output = 1;
  line("abc");
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  ASSERT_EQ(rec.clipboard.size(), 1u);
  EXPECT_EQ(rec.clipboard[0], "abc\n");
  ASSERT_EQ(rec.out.size(), 1u);
  EXPECT_EQ(rec.out[0], "abc\n\n");
  EXPECT_EQ(st.line_length, 0u);
  // Shift-JIS is converted.
  line("\x82\xa0");
  // The bytes 82 A0 are one Shift-JIS character, which becomes the three UTF-8 bytes E3 81 82; the
  // newline is added after the conversion.
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  EXPECT_EQ(rec.clipboard.at(1), "\xE3\x81\x82\n");
  // An empty line hands out nothing.
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  // The count stays at 2 because the flush before had already set line_length to 0.
  EXPECT_EQ(rec.clipboard.size(), 2u);
}

TEST_F(Capture, ClipboardFailureIsAnsweredAndTheLineStillEnds) {
  st.clipboard = st.standard_output = 1;
  rec.clipboard_answer = Error::ClipboardFailed;
  line("x");
  EXPECT_EQ(texthook_capture(st, {}), Error::ClipboardFailed);
  // Standard output still gets its copy after the clipboard has failed; the clipboard's error is
  // kept and answered at the end.
  EXPECT_EQ(rec.out.size(), 1u);
  EXPECT_EQ(st.line_length, 0u);
}

TEST_F(Capture, OutOfMemoryKeepsTheLine) {
  st.clipboard = 1;
  line("abc");
  // Both failure points must leave the line's three bytes in place and give back what was
  // allocated before the failure, so that live is 0 again.
  for (int fail_at : {1, 2}) {
    TestHeap heap;
    heap.fail_at = fail_at;
    EXPECT_EQ(texthook_capture(st, heap.allocator()), Error::OutOfMemory);
    EXPECT_EQ(st.line_length, 3u);
    EXPECT_EQ(heap.live, 0);
  }
  // The same state is used after both failures, so this call shows that the kept line is still
  // whole and can be handed out.
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  EXPECT_EQ(rec.clipboard.at(0), "abc\n");
}

TEST_F(Capture, SameTextNotifiesOnce) {
  push("abc");
  st.line_serial = 4;
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  // Pending is raised again with the buffer still holding "abc"; the unchanged text must not reach
  // the host a second time.
  st.pending = 1;
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  ASSERT_EQ(rec.host.size(), 1u);
  EXPECT_EQ(rec.host[0], "abc");
  EXPECT_EQ(rec.serials[0], 4u);
  EXPECT_EQ(st.captured, 1);
  EXPECT_EQ(st.pending, 0);
  push("d");
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  // A flush does not empty the buffer, so "d" is appended and the host gets the whole "abcd", not
  // just the new part.
  EXPECT_EQ(rec.host.at(1), "abcd");
  // Without pending text nothing is handed over.
  st.capture_length = 0;
  push("zz");
  st.pending = 0;
  EXPECT_EQ(texthook_capture(st, {}), Error::None);
  EXPECT_EQ(rec.host.size(), 2u);
}

TEST_F(Capture, NotifyZeroSkipsOneFlush) {
  PlatformContext pc;
  platform_context_set_attached(pc, true);
  push("abc");
  // A muted flush still sets captured and clears pending, and it puts notify back to 1, so the
  // muting lasts for one flush.
  EXPECT_EQ(texthook_capture_sink(pc, st, {}, false), Error::None);
  EXPECT_TRUE(rec.host.empty());
  EXPECT_EQ(st.captured, 1);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.notify, 1);
  st.pending = 1;
  EXPECT_EQ(texthook_capture_sink(pc, st, {}, true), Error::None);
  // The text is the same "abc" as before, yet it arrives: a muted flush must not count as text the
  // host already has.
  EXPECT_EQ(rec.host.size(), 1u);
  // A detached context and a sticky error come first.
  platform_context_set_attached(pc, false);
  EXPECT_EQ(texthook_capture_sink(pc, st, {}, true), Error::AppPolicyNotBound);
  platform_context_set_sticky(pc, Error::StdoutFailed);
  // The context is still detached here, so this answer shows that the sticky error is looked at
  // before the attachment.
  EXPECT_EQ(texthook_capture_sink(pc, st, {}, true), Error::StdoutFailed);
}

TEST_F(Capture, PushCutsAtAWholeCharacter) {
  const std::string filler(2047, 'a');
  push(filler);
  push("\xE3\x81\x82");
  // One byte of 2048 is left and the character needs three, so the fill stays at 2047 while the
  // mark still moves to the start of the refused run.
  EXPECT_EQ(st.capture_length, 2047u);
  EXPECT_EQ(st.segment_start, 2047u);
  push("b\xE3\x81\x82");
  // The "b" takes the last byte and the character behind it is dropped whole: 2047 + 1 = 2048.
  EXPECT_EQ(st.capture_length, 2048u);
  EXPECT_EQ(st.capture[2047], 'b');
  push("c");
  EXPECT_EQ(st.capture_length, 2048u);
}

TEST_F(Capture, SwitchesClearCapturedAndPending) {
  PlatformContext pc;
  EXPECT_EQ(platform_svc_set_text_capture_enabled(pc, st, 0).error, Error::AppPolicyNotBound);
  platform_context_set_attached(pc, true);
  st.captured = st.pending = 1;
  // The value 2 is not taken as on: it is answered as 0 and leaves the capture disabled.
  const TextCaptureSwitch s = platform_svc_set_text_capture_enabled(pc, st, 2);
  EXPECT_EQ(s.error, Error::None);
  EXPECT_EQ(s.value, 0);
  EXPECT_EQ(st.capture_enabled, 0);
  EXPECT_EQ(st.captured + st.pending, 0);
  st.captured = st.pending = 1;
  platform_svc_set_text_capture_running(pc, st, 1);
  EXPECT_EQ(st.paused, 0);
  // Switching to running keeps the flags; stopping, below, sets paused and clears both.
  EXPECT_EQ(st.captured, 1);
  platform_svc_set_text_capture_running(pc, st, 0);
  EXPECT_EQ(st.paused, 1);
  EXPECT_EQ(st.captured + st.pending, 0);
}

TEST_F(Capture, Diagnostics) {
  MemoryConsole mc;
  texthook_diag_sink(mc.console, 600);
  EXPECT_EQ(mc.err(),
            "*WARNING*(texthook:texthook_push:71): Text exceeded texthook buffer size "
            "(size=600)\n");
  PlatformContext pc;
  pc.console = &mc.console;
  backlog_diag_sink(pc, BacklogDiag{9, 1, 0});
  EXPECT_NE(mc.err().find("*WARNING*(backlog:backlog_has_voice:157): Invalid backlog index: 9\n"),
            std::string::npos);
  backlog_diag_sink(pc, BacklogDiag{0, 0, 1});
  // This record leaves its trace as the context's sticky error, unlike the one before it, which is
  // checked by its warning text.
  EXPECT_EQ(platform_context_sticky(pc), Error::AppPolicyNotBound);
}

// The capture buffer's append: the mark is the fill before the run, and
// what does not fit is dropped (a character never in part).
TEST(CaptureBuffer, AppendKeepsWhatFits) {
  struct Case {
    size_t held;
    std::string run;
    size_t fill;
    size_t mark;
    size_t kept;  // bytes of the run now in the buffer
  };
  const Case cases[] = {
      {2000, std::string(100, 'a'), 2048, 2000, 48},
      {2048, "abc", 2048, 2048, 0},
      {700, "", 700, 700, 0},
      // "\xE3\x81\x82" (one character) does not fit in the two bytes left.
      {2046, "\xE3\x81\x82", 2046, 2046, 0},
      {2045, "\xE3\x81\x82z", 2048, 2045, 3},
  };
  for (const Case& c : cases) {
    auto st = std::make_unique<TextCaptureState>();
    // The filler is a letter that no run contains, so bytes left from it cannot pass for bytes of
    // the run.
    std::memset(st->capture, 'x', c.held);
    st->capture_length = c.held;
    // For example, 2000 bytes held and a run of 100 leave room for 48. With 2045 held, the
    // three-byte character fits exactly and the "z" after it is dropped.
    texthook_push(*st, reinterpret_cast<const uint8_t*>(c.run.data()), c.run.size());
    EXPECT_EQ(st->capture_length, c.fill) << c.held;
    EXPECT_EQ(st->segment_start, c.mark) << c.held;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(st->capture) + c.held, c.kept),
              c.run.substr(0, c.kept))
        << c.held;
  }
}

}  // namespace
}  // namespace kz3::testing
