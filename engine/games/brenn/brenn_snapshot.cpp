// games/brenn/brenn_snapshot.cpp: brenn as the campaign trace's snapshot line
// shows it: the item bar's state and the dungeon's size, position and facing.
#include "games/brenn/brenn.h"
#include "runtime/trace_snapshot.h"

namespace kz3 {

void brenn_snapshot(const BrennDriver& d, SnapshotItemWindow& bar, SnapshotDungeon& dungeon) {
  bar.enabled = d.bar.available != 0;
  bar.open = d.bar.open != 0;
  bar.use_overlay = d.bar.in_screen != 0;
  bar.selected = d.bar_host.selected;
  dungeon = {d.dungeon.width, d.dungeon.height, d.dungeon.x, d.dungeon.y, d.dungeon.facing};
}

}  // namespace kz3
