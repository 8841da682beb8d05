// text/text_layout.h: the text layout model as the session interface reads it.
// The text subsystem records the drawn text as blocks of clusters and
// publishes them process-wide under text_layout_cache_lock; the session
// turns them into the text layout JSON and keeps the JSON cache beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/host_sync.h"

namespace kz3 {

enum class TextRole : uint8_t { Dialogue = 0, Speaker = 1, Choice = 2, Ui = 3 };
enum class WritingMode : uint8_t { Ltr = 0, Rtl = 1, VerticalRl = 2 };

// One character cluster: its range in the block's text and its box in canvas
// coordinates.
struct TextLayoutCluster {
  uint32_t s = 0;
  uint32_t e = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};
static_assert(sizeof(TextLayoutCluster) == 24);

struct TextLayoutBlock {
  std::string_view id;    // UTF-8
  std::string_view text;  // UTF-8
  std::span<const TextLayoutCluster> clusters;
  TextRole role = TextRole::Dialogue;
  WritingMode mode = WritingMode::Ltr;
};

// What the text subsystem's snapshot answers. The blocks stay valid while
// text_layout_cache_lock is held.
struct TextLayoutSnapshot {
  uint64_t sequence = 0;
  bool has_layout = false;  // a block and a non-zero canvas size
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  std::span<const TextLayoutBlock> blocks;
};

// Guards the published layout model and the JSON cache. Taken only after the
// Session's mutex and session_global_lock have been released.
HostMutex& session_text_layout_cache_lock();

// The snapshot calls this (lock held) when the layout sequence advances.
void session_text_layout_cache_invalidate();

std::string_view text_role_name(TextRole r);
std::string_view writing_mode_name(WritingMode m);

}  // namespace kz3
