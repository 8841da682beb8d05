// The text layout JSON through the exported functions, from a layout model
// that the test publishes in place of the text subsystem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "session/session_fixture.h"
#include "session/session_json.h"
#include "text/text_layout.h"

namespace kz3::test {
namespace {

// The model the snapshot reports.
struct Model {
  uint64_t sequence = 0;
  bool has_layout = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<TextLayoutBlock> blocks;
  int snapshots = 0;
  uint32_t screen_w = 0;
  uint32_t screen_h = 0;
};
// The operations in kModelOps carry no context pointer, so the model they report has to be a
// global. SetUp replaces it before each test, which keeps sequences and blocks from leaking
// between tests.
Model g_model;

// Answers for the text subsystem by handing over all layout fields as they stand. It takes no lock
// itself; the tests change the model under the cache lock.
void snapshot(TextLayoutSnapshot* out) {
  ++g_model.snapshots;
  out->sequence = g_model.sequence;
  out->has_layout = g_model.has_layout;
  out->canvas_width = g_model.width;
  out->canvas_height = g_model.height;
  out->blocks = g_model.blocks;
}

void screen_size(uint32_t w, uint32_t h) {
  g_model.screen_w = w;
  g_model.screen_h = h;
}

// The first two operations do nothing; only the screen size and the snapshot reach the model. The
// initialiser is positional, so its order must match the members of SessionTextCaptureOps.
const SessionTextCaptureOps kModelOps = {
    [](uint32_t, uint32_t) {}, [] {}, screen_size, snapshot};

class TextLayoutJson : public ::testing::Test {
 protected:
  void SetUp() override {
    g_model = Model{};
    // Installed before the Session is created, so the Session has the model in place from its
    // first moment.
    session_testing_set_text_capture(&kModelOps);
    ConfigStrings cs(tree);
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  void TearDown() override {
    // The Session goes first, while the operations it may call are still installed.
    h.release();
    session_testing_set_text_capture(nullptr);
  }
  // Publishes a new model under the cache lock, as the text subsystem does.
  void publish(uint64_t seq, std::vector<TextLayoutBlock> blocks,
               uint32_t w = 640, uint32_t hgt = 480) {
    // Sequence, blocks and canvas change as one step under this lock, so a reader that holds it
    // cannot pair a new sequence with old blocks.
    HostLock lock(session_text_layout_cache_lock());
    g_model.sequence = seq;
    g_model.blocks = std::move(blocks);
    g_model.width = w;
    g_model.height = hgt;
    // A layout needs a block and a canvas with both sides above zero. One block on a 0x480 canvas
    // gives false, as does an empty list on 640x480.
    g_model.has_layout = !g_model.blocks.empty() && w != 0 && hgt != 0;
    // Comes after the last field is written and still under the lock, so the next copy is built
    // from the complete new model.
    session_text_layout_cache_invalidate();
  }
  // Reads the document through the exported call. The buffer of 1,048,576 bytes is far above the
  // 262,144 byte limit on a document, so size never makes this fail. It is filled with 'x', so the
  // end of the string must come from the NUL the call writes. A negative result gives an empty
  // string.
  std::string copy(int32_t* result = nullptr, uint64_t* seq = nullptr) {
    std::vector<char> buf(1 << 20, 'x');
    const int32_t r = bkz3_ios_session_copy_text_layout_json(h.get(), seq, buf.data(),
                                                            buf.size());
    if (result) *result = r;
    return r >= 0 ? std::string(buf.data()) : std::string();
  }

  TempTree tree;
  SessionHandle h;
};

TEST_F(TextLayoutJson, WritesTheDocumentByteForByte) {
  // Clusters list start, end, x, y, width and height, and the values exercise rounding to one
  // decimal: 12.25 becomes 12.3, -0.04 becomes 0.0 without its sign, and -3.16 becomes -3.2. In
  // c2, 1e7 must be written out as 10000000.0 with no exponent.
  static const TextLayoutCluster c1[] = {{0, 3, 12.25f, -0.04f, 100.0f, 16.0f},
                                         {3, 6, 0.5f, 1e-9f, -3.16f, 7.0f}};
  static const TextLayoutCluster c2[] = {{0, 1, 1.0f / 3.0f, 2.0f / 3.0f, 1e7f, -12.5f}};
  publish(7, {{"msg\"1", "\xE3\x81\x82\x1f\xff", c1, TextRole::Dialogue, WritingMode::Ltr},
              {"spk", "", {}, TextRole::Speaker, WritingMode::VerticalRl},
              {"c", "a\\b\n", c2, TextRole::Ui, WritingMode::Rtl}});
  int32_t r = 0;
  uint64_t seq = 0;
  const std::string doc = copy(&r, &seq);
  const std::string want =
      R"({"schema":1,"sequence":7,"canvas_width":640,"canvas_height":480,"blocks":[)"
      R"({"block_id":"msg\"1","role":"dialogue","writing_mode":"ltr","utf8_text":")"
      "\xE3\x81\x82\\u001f\xEF\xBF\xBD"
      R"(","clusters":[{"s":0,"e":3,"x":12.3,"y":0.0,"w":100.0,"h":16.0},)"
      R"({"s":3,"e":6,"x":0.5,"y":0.0,"w":-3.2,"h":7.0}]},)"
      R"({"block_id":"spk","role":"speaker","writing_mode":"vertical_rl","utf8_text":"","clusters":[]},)"
      R"({"block_id":"c","role":"ui","writing_mode":"rtl","utf8_text":"a\\b\n",)"
      R"("clusters":[{"s":0,"e":1,"x":0.3,"y":0.7,"w":10000000.0,"h":-12.5}]}]})";
  EXPECT_EQ(doc, want);
  EXPECT_EQ(r, static_cast<int32_t>(want.size()));
  EXPECT_EQ(seq, 7u);
  // The alias answers the same document.
  std::vector<char> buf(want.size() + 1);
  EXPECT_EQ(bvkz3_copy_text_layout_json(h.get(), nullptr, buf.data(), buf.size()),
            static_cast<int32_t>(want.size()));
  EXPECT_EQ(std::string(buf.data()), want);
}

TEST_F(TextLayoutJson, LayoutNumbers) {
  struct Case {
    float v;
    const char* want;
  };
  // 12.25 is exact in binary, so it is a true tie and shows that halves go away from zero.
  // Negative values that round to zero lose their sign. NaN, both infinities and the huge but
  // finite 3.4e38 all give 0.0, which keeps the output valid JSON.
  const Case cases[] = {{12.25f, "12.3"},   {-0.04f, "0.0"},    {100.0f, "100.0"},
                        {-0.05f, "-0.1"},   {0.05f, "0.1"},     {-3.2f, "-3.2"},
                        {0.0f, "0.0"},      {-0.0f, "0.0"},     {1234.56f, "1234.6"},
                        {0.1f, "0.1"},      {2.5e-5f, "0.0"},   {16777216.0f, "16777216.0"},
                        {__builtin_nanf(""), "0.0"}, {__builtin_inff(), "0.0"},
                        {-__builtin_inff(), "0.0"},  {3.4e38f, "0.0"}};
  for (const Case& c : cases) {
    char out[64];
    const size_t n = session_layout_number(c.v, out);
    // The text is taken by its returned length, so the check does not depend on a terminator.
    EXPECT_EQ(std::string(out, n), c.want) << c.v;
  }
}

TEST_F(TextLayoutJson, EscaperReplacesBrokenUtf8) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Each byte that cannot be used gets its own replacement character: the cut pair E3 81 gives
  // two, and so does the overlong C0 AF. After 80 the good byte 41 survives as A. The wanted text
  // includes the surrounding quotes, and its literal is split before A because A would otherwise
  // be read as another hex digit of the escape.
  const Case cases[] = {
      {"\x0b", "\"\\u000b\""},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                       // truncated
      {"\x80\x41", "\"\xEF\xBF\xBD" "A\""},              // lone continuation
      {"\xE3\x81", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},      // cut 3-byte sequence
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},      // 4 bytes kept
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},      // overlong
      {std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    ASSERT_EQ(json_append_escaped(out, c.in, JsonBadBytes::Replace), Error::None);
    EXPECT_EQ(std::string(out.text()), c.want);
  }
}

TEST_F(TextLayoutJson, NoLayoutAnswersZeroAndAnEmptyString) {
  publish(3, {});
  char buf[8] = "xxxxxxx";
  uint64_t seq = 0;
  EXPECT_EQ(bkz3_ios_session_copy_text_layout_json(h.get(), &seq, buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], '\0');
  // The sequence is reported even when there is no layout to copy.
  EXPECT_EQ(seq, 3u);
  // A canvas of zero size is no layout either, even with blocks.
  publish(4, {{"a", "b", {}, TextRole::Ui, WritingMode::Ltr}}, 0, 480);
  // A null buffer of size 0 is accepted here, and the result 0 still means no layout.
  EXPECT_EQ(bkz3_ios_session_copy_text_layout_json(h.get(), &seq, nullptr, 0), 0);
  EXPECT_EQ(seq, 4u);
  EXPECT_EQ(bkz3_ios_session_copy_text_layout_json(nullptr, &seq, buf, sizeof buf), -1);
}

TEST_F(TextLayoutJson, SizesAndSmallBuffers) {
  publish(1, {{"a", "b", {}, TextRole::Choice, WritingMode::Ltr}});
  // With no buffer the call only measures: n is the document's length without the NUL.
  const int32_t n = bkz3_ios_session_copy_text_layout_json(h.get(), nullptr, nullptr, 0);
  ASSERT_GT(n, 0);
  std::vector<char> buf(static_cast<size_t>(n), 'x');
  // The NUL needs one more byte than the document.
  EXPECT_EQ(bkz3_ios_session_copy_text_layout_json(h.get(), nullptr, buf.data(), buf.size()),
            -2);
  // A buffer that is too small ends up as an empty string, not as a cut document.
  EXPECT_EQ(buf[0], '\0');
  buf.resize(static_cast<size_t>(n) + 1);
  EXPECT_EQ(bkz3_ios_session_copy_text_layout_json(h.get(), nullptr, buf.data(), buf.size()),
            n);
  EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
}

TEST_F(TextLayoutJson, CachesUntilTheSequenceChanges) {
  publish(5, {{"a", "first", {}, TextRole::Dialogue, WritingMode::Ltr}});
  const std::string one = copy();
  // The model changes under the same sequence: the cached bytes stay.
  {
    // Only the text is edited here; the sequence stays 5 and the cache is not invalidated, unlike
    // in publish.
    HostLock lock(session_text_layout_cache_lock());
    g_model.blocks[0].text = "second";
  }
  EXPECT_EQ(copy(), one);
  publish(6, {{"a", "second", {}, TextRole::Dialogue, WritingMode::Ltr}});
  const std::string two = copy();
  EXPECT_NE(two.find("\"sequence\":6"), std::string::npos);
  EXPECT_NE(two.find("\"utf8_text\":\"second\""), std::string::npos);
}

TEST_F(TextLayoutJson, KeepsTheFirst64BlocksAndCutsAtBlockBoundaries) {
  std::vector<std::string> ids;
  // Ids run from b0 to b69, so b63 is the 64th and last block kept. The strings outlive both
  // copies made below, so blocks may safely refer to them.
  for (int i = 0; i < 70; ++i) ids.push_back("b" + std::to_string(i));
  std::vector<TextLayoutBlock> blocks;
  for (const std::string& id : ids)
    blocks.push_back({id, "t", {}, TextRole::Dialogue, WritingMode::Ltr});
  publish(1, blocks);
  std::string doc = copy();
  EXPECT_NE(doc.find("\"block_id\":\"b63\""), std::string::npos);
  EXPECT_EQ(doc.find("\"block_id\":\"b64\""), std::string::npos);

  // Three blocks of 100,000 text bytes: the third would pass 262,144 bytes.
  const std::string big(100000, 'z');
  publish(2, {{"x0", big, {}, TextRole::Dialogue, WritingMode::Ltr},
              {"x1", big, {}, TextRole::Dialogue, WritingMode::Ltr},
              {"x2", big, {}, TextRole::Dialogue, WritingMode::Ltr},
              {"x3", "small", {}, TextRole::Dialogue, WritingMode::Ltr}});
  int32_t r = 0;
  doc = copy(&r);
  EXPECT_LE(doc.size(), 262144u);
  EXPECT_EQ(r, static_cast<int32_t>(doc.size()));
  EXPECT_NE(doc.find("\"x1\""), std::string::npos);
  EXPECT_EQ(doc.find("\"x2\""), std::string::npos);
  // Blocks after the one left out are left out as well.
  EXPECT_EQ(doc.find("\"x3\""), std::string::npos);
  // The tail closes the clusters, the last block, the block array and the document, so the cut
  // left whole JSON.
  EXPECT_EQ(doc.substr(doc.size() - 4), "]}]}");
}

TEST_F(TextLayoutJson, HandsTheSurfaceSizeToTheTextCapture) {
  {
    // The surface size belongs to the Session and is written under its mutex, not under the cache
    // lock.
    HostLock lock(h.s().mutex);
    h.s().surface_width = 800;
    h.s().surface_height = 600;
  }
  // An empty model is enough, since the size is handed over even when there is no layout. 800x600
  // differs from the default canvas of 640x480, so the two cannot be confused.
  publish(1, {});
  copy();
  EXPECT_EQ(g_model.screen_w, 800u);
  EXPECT_EQ(g_model.screen_h, 600u);
}

}  // namespace
}  // namespace kz3::test
