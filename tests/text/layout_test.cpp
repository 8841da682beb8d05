// Text layout tracking: glyph boxes per slot, the rebuild into the dialogue
// block, the change hash and sequence, and the JSON the session writes from
// the real model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "session/session_json.h"
#include "gfx/gfx.h"
#include "text/texthook_layout.h"

namespace kz3::test {
namespace {

struct Snap {
  uint64_t sequence = 0;
  bool has_layout = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  std::vector<std::vector<TextLayoutCluster>> clusters;
  std::vector<WritingMode> modes;
  uint64_t hash = 0;
};

Snap snapshot() {
  HostLock lock(session_text_layout_cache_lock());
  TextLayoutSnapshot s;
  texthook_layout_snapshot(&s);
  Snap out;
  out.sequence = s.sequence;
  out.has_layout = s.has_layout;
  out.width = s.canvas_width;
  out.height = s.canvas_height;
  for (const TextLayoutBlock& b : s.blocks) {
    out.ids.emplace_back(b.id);
    out.texts.emplace_back(b.text);
    out.clusters.emplace_back(b.clusters.begin(), b.clusters.end());
    out.modes.push_back(b.mode);
  }
  out.hash = texthook_layout_hash_locked();
  return out;
}

size_t slot_size(uint32_t slot) {
  HostLock lock(texthook_tracking_lock());
  return texthook_glyph_list(slot)->size();
}

void glyph(uint32_t cp, float x, float y, float w = 8, float h = 16, uint32_t slot = 0) {
  texthook_layout_add_glyph(slot, cp, x, y, w, h);
}

// A fill over a rectangle as the graphics operations do it.
void fill(uint32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  HostLock lock(texthook_tracking_lock());
  if (texthook_layout_invalidate_rect(*texthook_glyph_list(slot), x, y, w, h) && slot == 0)
    texthook_layout_rebuild();
}

class TextLayout : public ::testing::Test {
 protected:
  void SetUp() override { texthook_reset(640, 480); }
};

TEST_F(TextLayout, FourGlyphsOnTwoRowsMakeTwoLines) {
  glyph('A', 10, 20);
  glyph('B', 18, 20);
  glyph('C', 10, 40);
  glyph('D', 18, 40);
  const Snap s = snapshot();
  ASSERT_EQ(s.ids.size(), 1u);
  EXPECT_EQ(s.ids[0], "dialogue-0");
  EXPECT_EQ(s.texts[0], "AB\nCD");
  EXPECT_EQ(s.modes[0], WritingMode::Ltr);
  ASSERT_EQ(s.clusters[0].size(), 4u);
  const uint32_t ranges[4][2] = {{0, 1}, {1, 2}, {3, 4}, {4, 5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.clusters[0][i].s, ranges[i][0]);
    EXPECT_EQ(s.clusters[0][i].e, ranges[i][1]);
  }
  EXPECT_EQ(s.clusters[0][3].x, 18.0f);
  EXPECT_EQ(s.clusters[0][3].y, 40.0f);
  EXPECT_TRUE(s.has_layout);
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 480u);
}

TEST_F(TextLayout, ChangeHashOfTwoGlyphs) {
  glyph('A', 10, 20);
  glyph('B', 18, 20);
  EXPECT_EQ(snapshot().hash, 0x9eb701a873bdc926ull);
}

TEST_F(TextLayout, IgnoredGlyphs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  glyph(0x1F, 0, 0);
  glyph(0x7F, 10, 0);
  glyph('A', nan, 0);
  glyph('A', 0, 0, 8, std::numeric_limits<float>::infinity());
  glyph('A', 0, 0, 8, 16, 16);
  EXPECT_EQ(slot_size(0), 0u);
  EXPECT_EQ(snapshot().sequence, snapshot().sequence);
  EXPECT_FALSE(snapshot().has_layout);
  // Above 2^21 the code point wraps: 0x200041 is 'A'.
  glyph(0x200041, 0, 0);
  EXPECT_EQ(snapshot().texts.at(0), "A");
}

TEST_F(TextLayout, RowStepsBreakLinesByHeight) {
  struct Case {
    float step;
    float height;
    const char* text;
  } cases[] = {
      {5, 16, "AB"}, {5, 4, "AB"},      // below 6 never breaks
      {7, 16, "AB"}, {7, 14, "A\nB"},   // 7 breaks when 7 >= height / 2
      {20, 16, "A\nB"}, {-20, 16, "AB"},
  };
  for (const Case& c : cases) {
    texthook_reset(640, 480);
    glyph('A', 10, 100, 8, c.height);
    glyph('B', 30, 100 + c.step, 8, c.height);
    EXPECT_EQ(snapshot().texts.at(0), c.text) << c.step << " " << c.height;
  }
}

TEST_F(TextLayout, TrailingSpaceTakesNoLineFeed) {
  glyph('A', 10, 20);
  glyph(' ', 18, 20);
  glyph('B', 10, 40);
  EXPECT_EQ(snapshot().texts.at(0), "A B");
}

TEST_F(TextLayout, OneArabicLetterMakesTheBlockRtl) {
  glyph('A', 10, 20);
  glyph(0x0627, 18, 20);
  const Snap s = snapshot();
  EXPECT_EQ(s.modes.at(0), WritingMode::Rtl);
  EXPECT_EQ(s.texts.at(0), "A\xD8\xA7");
}

TEST_F(TextLayout, OverdrawReplacesTheOldGlyph) {
  glyph('A', 10, 20);
  glyph('A', 10, 20);
  EXPECT_EQ(slot_size(0), 1u);
  glyph('X', 11, 21);
  EXPECT_EQ(slot_size(0), 1u);
  EXPECT_EQ(snapshot().texts.at(0), "X");
}

TEST_F(TextLayout, The2049thGlyphDropsTheOldest) {
  for (uint32_t i = 0; i < 2049; ++i)
    glyph('a' + (i % 26), static_cast<float>((i % 64) * 10), static_cast<float>((i / 64) * 20),
          8, 16, 3);
  HostLock lock(texthook_tracking_lock());
  const TextGlyphList& l = *texthook_glyph_list(3);
  ASSERT_EQ(l.size(), 2048u);
  EXPECT_EQ(l.boxes()[0].code_point(), static_cast<uint32_t>('b'));
  EXPECT_EQ(l.boxes()[0].x, 10.0f);
}

// The UTF-8 form of a code point below U+0800.
std::string utf8_of(uint32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
}

// Every cluster covers exactly the bytes of the glyph drawn at its place, in
// drawing order, and nothing but line feeds lies between clusters.
void expect_clusters_match(const Snap& s, const std::vector<uint32_t>& cps,
                           const std::vector<float>& xs) {
  ASSERT_EQ(s.texts.size(), 1u);
  const std::string& text = s.texts[0];
  const std::vector<TextLayoutCluster>& cl = s.clusters[0];
  ASSERT_EQ(cl.size(), cps.size());
  uint32_t at = 0;
  for (size_t i = 0; i < cl.size(); ++i) {
    while (at < cl[i].s && text[at] == '\n') ++at;
    ASSERT_EQ(cl[i].s, at) << "cluster " << i;
    ASSERT_LE(cl[i].e, text.size()) << "cluster " << i;
    ASSERT_EQ(text.substr(cl[i].s, cl[i].e - cl[i].s), utf8_of(cps[i])) << "cluster " << i;
    EXPECT_EQ(cl[i].x, xs[i]) << "cluster " << i;
    at = cl[i].e;
  }
  EXPECT_EQ(at, text.size());
}

// Lines past the first 32 characters keep a cluster for every character.
TEST_F(TextLayout, LongLinesKeepEveryCluster) {
  for (const size_t length : {33u, 64u, 65u, 200u}) {
    SCOPED_TRACE(length);
    texthook_reset(640, 480);
    std::vector<uint32_t> cps;
    std::vector<float> xs;
    for (size_t i = 0; i < length; ++i) {
      // One- and two-byte characters mixed.
      cps.push_back(i % 3 == 1 ? 0x3B1 + static_cast<uint32_t>(i % 24)
                               : 'a' + static_cast<uint32_t>(i % 26));
      xs.push_back(static_cast<float>(i * 10));
      glyph(cps.back(), xs.back(), 20);
    }
    expect_clusters_match(snapshot(), cps, xs);
  }
}

// A block holds at most 2,048 characters: the 2,049th glyph of the slot
// drops the oldest, and the block still has one cluster for each glyph.
TEST_F(TextLayout, AFullBlockOf2048Glyphs) {
  std::vector<uint32_t> cps;
  std::vector<float> xs;
  for (uint32_t i = 0; i < 2049; ++i) {
    cps.push_back(i % 2 ? 0x3B1 + i % 24 : 'a' + i % 26);
    xs.push_back(static_cast<float>((i % 64) * 10));
    glyph(cps.back(), xs.back(), static_cast<float>((i / 64) * 20));
    if (i == 2047) expect_clusters_match(snapshot(), cps, xs);
  }
  cps.erase(cps.begin());
  xs.erase(xs.begin());
  expect_clusters_match(snapshot(), cps, xs);
}

// Four-byte characters fill the 8,192 bytes of a block's text before its
// 2,048 clusters: the line feeds take room, the characters past the limit
// are skipped, and the clusters still match the text.
TEST_F(TextLayout, TextLimitSkipsTheCharactersPastIt) {
  for (uint32_t i = 0; i < 2048; ++i)
    glyph(0x1F600, static_cast<float>((i % 64) * 10), static_cast<float>((i / 64) * 20));
  const Snap s = snapshot();
  const std::string& text = s.texts.at(0);
  // 31 line feeds; 2,040 characters of four bytes fit beside them.
  EXPECT_EQ(text.size(), 8191u);
  ASSERT_EQ(s.clusters.at(0).size(), 2040u);
  for (const TextLayoutCluster& c : s.clusters[0])
    ASSERT_EQ(text.substr(c.s, c.e - c.s), "\xF0\x9F\x98\x80");
  EXPECT_EQ(s.clusters[0].back().e, text.size());
}

TEST_F(TextLayout, UnusualCodePointsAreKeptOrSkipped) {
  glyph(0x1F600, 10, 20);  // four UTF-8 bytes
  glyph(0xD800, 18, 20);   // a surrogate has no UTF-8 form: kept, not shown
  const Snap s = snapshot();
  EXPECT_EQ(slot_size(0), 2u);
  EXPECT_EQ(s.texts.at(0), "\xF0\x9F\x98\x80");
  EXPECT_EQ(s.clusters.at(0).size(), 1u);
}

TEST_F(TextLayout, FullFillMovesTheSequenceOnceAndSameLayoutKeepsIt) {
  glyph('A', 10, 20);
  glyph('B', 18, 20);
  const uint64_t drawn = snapshot().sequence;
  EXPECT_NE(drawn, 0u);
  // The last glyph drawn again: a new list of the same layout, the same
  // sequence.
  glyph('B', 18, 20);
  EXPECT_EQ(snapshot().sequence, drawn);

  fill(0, 0, 0, 640, 480);
  const Snap cleared = snapshot();
  EXPECT_EQ(cleared.sequence, drawn + 1);
  EXPECT_FALSE(cleared.has_layout);
  EXPECT_TRUE(cleared.ids.empty());
  fill(0, 0, 0, 640, 480);
  EXPECT_EQ(snapshot().sequence, drawn + 1);
  glyph('C', 10, 20);
  EXPECT_EQ(snapshot().sequence, drawn + 2);
}

TEST_F(TextLayout, InvalidateTakesBordersAndSaturates) {
  glyph('A', 0, 0, 8, 16, 2);    // centre (4, 8)
  glyph('B', 100, 0, 8, 16, 2);  // centre (104, 8)
  {
    HostLock lock(texthook_tracking_lock());
    TextGlyphList& l = *texthook_glyph_list(2);
    EXPECT_FALSE(texthook_layout_invalidate_rect(l, 5, 0, 99, 8 - 1));
    EXPECT_TRUE(texthook_layout_invalidate_rect(l, 4, 8, 0, 0));  // the centre on both borders
    EXPECT_EQ(l.size(), 1u);
    EXPECT_TRUE(texthook_layout_invalidate_rect(l, 50, 0, std::numeric_limits<int32_t>::max(),
                                                100));
    EXPECT_EQ(l.size(), 0u);
  }
  // Other slots never touch the published model.
  EXPECT_FALSE(snapshot().has_layout);
}

TEST_F(TextLayout, ResetEmptiesEverySlotAndKeepsTheSizeOnZero) {
  glyph('A', 10, 20);
  glyph('B', 10, 20, 8, 16, 15);
  const uint64_t before = snapshot().sequence;
  texthook_reset(0, 0);
  EXPECT_EQ(slot_size(0), 0u);
  EXPECT_EQ(slot_size(15), 0u);
  EXPECT_EQ(snapshot().sequence, before + 1);
  glyph('A', 10, 20);
  EXPECT_EQ(snapshot().width, 640u);
}

TEST_F(TextLayout, GraphicsMovesBoxesBetweenSlots) {
  GfxTextTracking t;
  texthook_gfx_tracking(&t);
  glyph('A', 10, 20, 8, 16, 5);
  glyph('B', 100, 20, 8, 16, 5);
  glyph('C', 300, 300);
  // A copy of slot 5's left half onto slot 0 at (200, 0) over C's place.
  t.lock(t.ctx);
  t.stage(t.ctx, 0, 5, {0, 0, 50, 50}, 290, 280, 0);
  EXPECT_TRUE(t.remove_covered(t.ctx, 0, {290, 280, 50, 50}));
  EXPECT_TRUE(t.commit(t.ctx, 0, 0));
  t.rebuild(t.ctx);
  t.unlock(t.ctx);
  EXPECT_EQ(slot_size(5), 2u);
  const Snap s = snapshot();
  EXPECT_EQ(s.texts.at(0), "A");
  EXPECT_EQ(s.clusters.at(0).at(0).x, 300.0f);
  EXPECT_EQ(s.clusters.at(0).at(0).y, 300.0f);
  // Taking moves the boxes out of the source.
  t.lock(t.ctx);
  t.stage(t.ctx, 1, 5, {90, 0, 50, 50}, 0, 0, 1);
  EXPECT_TRUE(t.commit(t.ctx, 1, 6));
  EXPECT_FALSE(t.commit(t.ctx, 1, 6));  // the staging list is empty again
  t.unlock(t.ctx);
  EXPECT_EQ(slot_size(5), 1u);
  EXPECT_EQ(slot_size(6), 1u);
}

TEST_F(TextLayout, SessionReadsTheRealModel) {
  EXPECT_EQ(&session_text_capture(), &kSessionTextCaptureTexthook);
  TempTree tree;
  ConfigStrings cs(tree);
  SessionCreateConfig c = cs.make();
  SessionHandle h;
  ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  glyph('A', 10, 20);
  glyph('"', 18, 20);
  uint64_t seq = 0;
  std::vector<char> buf(4096);
  const int32_t n = bkz3_ios_session_copy_text_layout_json(h.get(), &seq, buf.data(), buf.size());
  ASSERT_GT(n, 0);
  const std::string doc(buf.data(), static_cast<size_t>(n));
  EXPECT_NE(doc.find("\"dialogue-0\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("A\\\""), std::string::npos) << doc;
  EXPECT_EQ(seq, snapshot().sequence);
  h.release();
  // Destroy clears the model.
  EXPECT_FALSE(snapshot().has_layout);
}

}  // namespace
}  // namespace kz3::test
