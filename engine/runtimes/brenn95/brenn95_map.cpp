// runtimes/brenn95/brenn95_map.cpp: the dungeon map service (system 38): the
// map image and its wall images, the player's cell and facing, the visited
// bitmap in guest memory, the view bytes the composer draws from, the step
// actions and the walk loop that reads one player action.
#include <algorithm>
#include <cstring>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// Guest offsets at which put_results leaves the player's place for the script.
constexpr uint64_t kDirectionWord = 2088;
constexpr uint64_t kPlayerX = 2128;
constexpr uint64_t kPlayerY = 2130;
// Result words. An event is reported as its number in the high byte over 0xFF, so event 5 is
// 0x05FF, while cancel and blocked have 0xFF in the high byte.
constexpr uint16_t kNothing = 0xFFFF;
constexpr uint16_t kCancel = 0xFF00;
constexpr uint16_t kBlocked = 0xFF01;
// A cell is two little-endian words: the walls, four bits a side, then the info word whose low
// byte is the event.
constexpr size_t kCellBytes = 4;
constexpr uint32_t kViewWidth = 352;
constexpr uint32_t kViewHeight = 240;

uint16_t rotate_left(uint16_t w, unsigned n) {
  return n == 0 ? w : static_cast<uint16_t>((w << n) | (w >> (16 - n)));
}
// These read a wall word already rotated to the player's facing, clockwise from the top nibble:
// 0x1234 has 1 in front, 2 to the right, 3 behind and 4 to the left. On a word straight from the
// map they would give fixed sides instead.
uint8_t front(uint16_t w) { return static_cast<uint8_t>(w >> 12 & 0xF); }
uint8_t right(uint16_t w) { return static_cast<uint8_t>(w >> 8 & 0xF); }
uint8_t behind(uint16_t w) { return static_cast<uint8_t>(w >> 4 & 0xF); }
uint8_t left(uint16_t w) { return static_cast<uint8_t>(w & 0xF); }

uint64_t cell_index(const Brenn95MapState& s, uint64_t x, uint64_t y) { return y * s.width + x; }

// Takes signed coordinates so that a step off the low edge arrives as -1 and is refused instead of
// wrapping. The test against the cell bytes also refuses every cell while no map is bound, since
// `cells` is then empty.
bool has_cell(const Brenn95MapState& s, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return false;
  return (cell_index(s, static_cast<uint64_t>(x), static_cast<uint64_t>(y)) + 1) * kCellBytes <=
         s.cells.size();
}
// Reads without a bounds check; has_cell must have accepted the cell first.
uint16_t cell_walls(const Brenn95MapState& s, uint64_t x, uint64_t y) {
  return load_le16(s.cells.data() + cell_index(s, x, y) * kCellBytes);
}
uint16_t cell_info(const Brenn95MapState& s, uint64_t x, uint64_t y) {
  return load_le16(s.cells.data() + cell_index(s, x, y) * kCellBytes + 2);
}

Error check_position(const Brenn95MapState& s) {
  return has_cell(s, s.x, s.y) ? Error::None : Error::InvalidBrennMapPosition;
}

// The visited bit of (x, y): most significant bit first.
void set_visited(Brenn95MapState& s, uint64_t x, uint64_t y, bool on) {
  // Cells are numbered row by row. Cell 10 is bit 0x20 of byte 1. The bitmap is a view of guest
  // memory, so a change is seen by the script at once.
  const uint64_t i = cell_index(s, x, y);
  const auto bit = static_cast<uint8_t>(0x80u >> (i % 8));
  if (i / 8 >= s.visited.size()) return;
  if (on)
    s.visited[i / 8] |= bit;
  else
    s.visited[i / 8] &= static_cast<uint8_t>(~bit);
}
uint16_t visited_bit(const Brenn95MapState& s, uint64_t x, uint64_t y) {
  const uint64_t i = cell_index(s, x, y);
  if (i / 8 >= s.visited.size()) return 0;
  return (s.visited[i / 8] >> (7 - i % 8)) & 1u;
}
void mark_visited(Brenn95MapState& s) { set_visited(s, s.x, s.y, true); }

// The result for reaching the player's cell: its event, else what the wall
// in front is.
uint16_t arrival_result(const Brenn95MapState& s) {
  // An event takes precedence over the wall in front.
  if (const uint16_t event = s.event & 0xFF; event != 0)
    return static_cast<uint16_t>(event << 8 | 0xFF);
  // The mask drops the nibble's top bit, so 9 is treated like 1. That bit is the one
  // brenn95_map_step tests to block a forward step.
  switch (front(s.wall) & 7) {
    case 1: return 0xFF03;
    case 3: return 0xFF02;
    default: return kNothing;
  }
}
// Used after a turn, which reports an event on the cell but not the wall now faced.
uint16_t event_result(const Brenn95MapState& s) {
  const uint16_t event = s.event & 0xFF;
  return event != 0 ? static_cast<uint16_t>(event << 8 | 0xFF) : kNothing;
}

// --- Assets ------------------------------------------------------------------------------

// Whether name slot n must be loaded for `name`, which it then holds: a
// name equal to the slot's keeps the asset, an empty one reloads the slot's.
struct NameChoice {
  std::string_view name;
  bool load = false;
};
// The new name is recorded before its asset is loaded. If that load fails, giving the same name
// again counts as already held and loads nothing, while an empty name tries once more. Long names
// are cut to leave room for the terminator.
NameChoice set_asset_name(Brenn95MapContext& mc, uint32_t n, std::span<const uint8_t> name) {
  char* slot = mc.names[n];
  const std::string_view held(slot);
  if (name.empty()) return {held, !held.empty()};
  const std::string_view given = b95_text(name);
  if (given == held) return {held, false};
  const size_t len = given.size() < kBrenn95NameField ? given.size() : kBrenn95NameField - 1;
  std::memcpy(slot, given.data(), len);
  slot[len] = 0;
  return {std::string_view(slot, len), true};
}

Result<std::string_view> search_path(const Brenn95MapContext& mc) {
  // Makes sure the path starts inside guest memory, so the subtraction below cannot wrap.
  if (!b95_fits(mc.guest, b95::kSearchPath, 1)) return Error::MemoryAccessOutOfBounds;
  const size_t room = std::min<size_t>(1024, mc.guest.size() - b95::kSearchPath);
  const auto* text = reinterpret_cast<const char*>(mc.guest.data() + b95::kSearchPath);
  // The path must end within 1024 bytes or before guest memory does, whichever comes first.
  const void* nul = std::memchr(text, 0, room);
  if (!nul) return Error::UnterminatedBrenn95MapSearchPath;
  return std::string_view(text, static_cast<size_t>(static_cast<const char*>(nul) - text));
}

// Returns the loader's own bytes, so callers copy what they keep: load_slot into an owned buffer,
// load_palette into the palette.
Result<std::span<const uint8_t>> load(Brenn95MapContext& mc, std::string_view name) {
  KZ3_TRY_READ(path, search_path(mc));
  const Brenn95AssetResult got = mc.load_asset(*mc.runtime, path, name);
  if (got.error != Error::None) return got.error;
  return got.contents;
}

// Loads the map or a wall image into asset slot n (parameter `param`).
Error load_slot(Brenn95MapContext& mc, Brenn95Runtime& r, const MesParamList& p, size_t param,
                uint32_t n, std::span<const uint8_t> code) {
  const Brenn95String name = brenn95_map_string_param(r, p, param, code);
  if (name.error != Error::None) return name.error;
  const NameChoice choice = set_asset_name(mc, n, name.bytes);
  if (!choice.load) return Error::None;
  // The old asset goes before the new one is fetched, so a failed load leaves the slot empty.
  mc.assets[n].reset();
  if (n == 0) {
    // The map's cells are a view into the asset just released. Emptying them and clearing `bound`
    // keeps later selectors off freed memory until the next bind.
    mc.bound = 0;
    mc.state.cells = {};
  }
  KZ3_TRY_READ(bytes, load(mc, choice.name));
  Result<OwnedBytes> copy = OwnedBytes::copy_of(r.allocator, bytes, true);
  if (!copy.ok()) return copy.error;
  mc.assets[n] = std::move(copy.value);
  return Error::None;
}

Error load_palette(Brenn95MapContext& mc, Brenn95Runtime& r, const MesParamList& p,
                   std::span<const uint8_t> code) {
  const Brenn95String name = brenn95_map_string_param(r, p, 8, code);
  if (name.error != Error::None) return name.error;
  const NameChoice choice = set_asset_name(mc, 4, name.bytes);
  if (!choice.load) return Error::None;
  KZ3_TRY_READ(bytes, load(mc, choice.name));
  // Checked before the first entry is written, so a short palette leaves the previous one in
  // place.
  if (bytes.size() < kBrenn95PaletteBytes) return Error::ShortBrenn95MapPalette;
  for (size_t k = 0; k < 256; ++k) {
    // Entries are four bytes, and the second and third change places: 10, 20, 30 becomes 10, 30,
    // 20. The fourth is cleared.
    mc.palette[4 * k] = bytes[4 * k];
    mc.palette[4 * k + 1] = bytes[4 * k + 2];
    mc.palette[4 * k + 2] = bytes[4 * k + 1];
    mc.palette[4 * k + 3] = 0;
  }
  // Entry 0 is fixed at 255, 255, 255, whatever the asset holds.
  mc.palette[0] = mc.palette[1] = mc.palette[2] = 255;
  mc.palette[3] = 0;
  return Error::None;
}

// Selector 256: the assets, then the bind when parameters 1-3 are numbers.
Error load_and_bind(Brenn95MapContext& mc, Brenn95Runtime& r, Brenn95Interpreter& in,
                    const MesParamList& p) {
  const std::span<const uint8_t> code = brenn95_code(in);
  // Parameter 4 names the map and goes to slot 0, parameters 5-7 name the wall images for slots
  // 1-3, and parameter 8 names the palette.
  KZ3_TRY(load_slot(mc, r, p, 4, 0, code));
  for (uint32_t n = 1; n <= 3; ++n) KZ3_TRY(load_slot(mc, r, p, 4 + n, n, code));
  KZ3_TRY(load_palette(mc, r, p, code));
  // Without three numbers the call just loads assets, and a map loaded by it stays unbound until a
  // later call supplies them.
  if (!b95_is_number(p, 1) || !b95_is_number(p, 2) || !b95_is_number(p, 3)) return Error::None;
  if (!mc.assets[0].data()) return Error::MissingBrenn95MapAsset;
  KZ3_TRY_READ(vx, brenn95_numeric_param(p, 1));
  KZ3_TRY_READ(vy, brenn95_numeric_param(p, 2));
  KZ3_TRY_READ(pointer, brenn95_numeric_param(p, 3));
  KZ3_TRY_READ(base, b95_u16(mc.guest, b95::kWordArray));
  // Turns the script's pointer into a guest offset by the rule set_array uses: relative to the
  // first word of the word array. Pointer 0x120 with base 0x100 is 0x20 bytes past kIndexedBase.
  // Signed, so a pointer far below the base is caught as negative.
  const int64_t offset = int64_t{pointer} - int64_t{base} + int64_t{b95::kIndexedBase};
  if (offset < 0 || static_cast<uint64_t>(offset) >= mc.guest.size())
    return Error::Brenn95MapVisitedOutOfBounds;
  KZ3_TRY(brenn95_map_bind(mc.state, mc.assets[0].bytes(),
                           mc.guest.subspan(static_cast<size_t>(offset)), vx, vy));
  // Set last, so a map that was refused does not become usable.
  mc.bound = 1;
  return Error::None;
}

// --- The walk loop -------------------------------------------------------------------------

struct KeyCommand {
  uint32_t virtual_key;
  uint32_t command;
};
// Several keys share a command: 38 and 104 both give 3. Commands 3 to 6 are step forward, step
// back, turn left and turn right, 2 cancels, and the walk loop ignores 1 and 7.
constexpr KeyCommand kKeyCommands[] = {{0, 7},   {1, 1},   {13, 1},  {32, 1},  {2, 2},
                                       {27, 2},  {96, 2},  {38, 3},  {104, 3}, {40, 4},
                                       {98, 4},  {37, 5},  {100, 5}, {39, 6},  {102, 6}};

// Polls until one command produces a result, then returns it; a blocked step counts as one too.
// The script therefore gets control back after every single action.
Result<uint16_t> walk(const Brenn95MapSteps& ops) {
  Brenn95MapContext& mc = *ops.map;
  Brenn95MapState& s = mc.state;
  KZ3_TRY(ops.show_palette(mc));
  KZ3_TRY(brenn95_map_compute_view(s));  // checks the position first
  mark_visited(s);
  for (;;) {
    KZ3_TRY_READ(command, ops.read_command(mc));
    std::optional<uint16_t> result;
    switch (command) {
      case 2: result = kCancel; break;
      case 3:
      case 4:
      case 5:
      case 6: {
        // Commands 3-6 become actions 0-3.
        KZ3_TRY_READ(got, brenn95_map_step(ops, command - 3));
        result = got;
        break;
      }
      default: break;
    }
    // Waits in every round, also in the one that ends the walk, so repeated calls with a key held
    // down are paced like the idle loop.
    KZ3_TRY(ops.wait(mc, 15));
    if (result) return *result;
  }
}

Error draw_modes(const Brenn95MapSteps& ops, std::initializer_list<uint32_t> modes) {
  for (uint32_t mode : modes) KZ3_TRY(ops.draw_view(*ops.map, ops.map->state, mode));
  return Error::None;
}

// The first drawing still shows the old facing; then the direction changes, the view is computed
// anew, and the other turn mode and mode 0 are drawn from it. Computing the view earlier would
// make the first drawing show the new facing.
Result<uint16_t> turn(const Brenn95MapSteps& ops, bool to_left) {
  Brenn95MapState& s = ops.map->state;
  KZ3_TRY(draw_modes(ops, {to_left ? 4u : 3u}));
  // Directions run counterclockwise: 0 is x + 1, 1 is y - 1, 2 is x - 1, 3 is y + 1. Left adds 1;
  // right adds 3, which is one back modulo 4, so a right turn from 0 gives 3 without going
  // negative.
  s.direction = static_cast<uint16_t>((s.direction + (to_left ? 1u : 3u)) % 4);
  KZ3_TRY(brenn95_map_compute_view(s));
  KZ3_TRY(draw_modes(ops, {to_left ? 3u : 4u, 0u}));
  KZ3_TRY(check_position(s));
  mark_visited(s);
  return event_result(s);
}

// Runs after every selector that succeeded, so the script finds the place and facing up to date
// even after a plain query.
Error put_results(Brenn95MapContext& mc, uint16_t result) {
  const Brenn95MapState& s = mc.state;
  KZ3_TRY(b95_put16(mc.guest, b95::kResult, result));
  KZ3_TRY(b95_put16(mc.guest, kPlayerX, s.x));
  KZ3_TRY(b95_put16(mc.guest, kPlayerY, s.y));
  return b95_put16(mc.guest, kDirectionWord, s.direction);
}

struct CellParams {
  uint16_t x = 0;
  uint16_t y = 0;
};
// Callers may use the cell without another check, because has_cell has accepted it here.
Result<CellParams> cell_params(const Brenn95MapState& s, const MesParamList& p) {
  KZ3_TRY_READ(x, brenn95_numeric_param(p, 1));
  KZ3_TRY_READ(y, brenn95_numeric_param(p, 2));
  if (!has_cell(s, x, y)) return Error::InvalidBrennMapPosition;
  return CellParams{x, y};
}

Result<uint16_t> run_selector(Brenn95MapContext& mc, Brenn95Runtime& r, Brenn95Interpreter& in,
                              uint16_t selector, const MesParamList& p) {
  Brenn95MapState& s = mc.state;
  const Brenn95MapSteps ops = brenn95_map_steps(mc);
  switch (selector) {
    case 256: KZ3_TRY(load_and_bind(mc, r, in, p)); return kNothing;
    case 257: {
      KZ3_TRY_READ(x, brenn95_numeric_param(p, 1));
      KZ3_TRY_READ(y, brenn95_numeric_param(p, 2));
      KZ3_TRY_READ(direction, brenn95_numeric_param(p, 3));
      // Cell and direction are both checked before either is stored, so a refused call leaves the
      // player where he was. The new cell is not marked visited here; moving, turning and the walk
      // loop do that.
      if (!has_cell(s, x, y)) return Error::InvalidBrennMapPosition;
      if (direction > 3) return Error::InvalidBrennMapDirection;
      s.x = x;
      s.y = y;
      s.direction = direction;
      KZ3_TRY(brenn95_map_compute_view(s));
      return kNothing;
    }
    case 259:
      KZ3_TRY(brenn95_map_show_palette(mc));
      KZ3_TRY(brenn95_map_draw_view(mc, s, 0));
      return kNothing;
    case 260: {
      KZ3_TRY_READ(action, brenn95_numeric_param(p, 1));
      KZ3_TRY(brenn95_map_show_palette(mc));
      // Takes the step functions' action numbers, 0-3, not the walk loop's commands; other numbers
      // yield kNothing.
      return brenn95_map_step(ops, action);
    }
    case 261: return walk(ops);
    case 262: {
      KZ3_TRY_READ(at, cell_params(s, p));
      KZ3_TRY_READ(value, brenn95_numeric_param(p, 3));
      set_visited(s, at.x, at.y, value != 0);
      return kNothing;
    }
    case 263: {
      KZ3_TRY_READ(at, cell_params(s, p));
      return visited_bit(s, at.x, at.y);
    }
    case 264: {
      KZ3_TRY_READ(at, cell_params(s, p));
      return static_cast<uint16_t>(cell_info(s, at.x, at.y) & 0xFF);
    }
    case 267: {
      KZ3_TRY_READ(delay, brenn95_numeric_param(p, 1));
      s.delay = delay;
      return kNothing;
    }
    default: return kNothing;  // filtered out by the caller
  }
}

// Selector 256 creates the binding and 267 just stores a number, so neither needs a map.
bool needs_bound(uint16_t selector) {
  return selector == 257 || (selector >= 259 && selector <= 264);
}
// 258, 265 and 266 fall in the gaps and are treated as unknown.
bool known(uint16_t selector) {
  return selector == 256 || needs_bound(selector) || selector == 267;
}

}  // namespace

// --- The map record ------------------------------------------------------------------------

Error brenn95_map_bind(Brenn95MapState& s, std::span<const uint8_t> image,
                       std::span<uint8_t> visited, uint16_t viewport_x, uint16_t viewport_y) {
  // The image starts with width and height, followed by the cells row by row. Everything is
  // checked before the state changes, so a refused image leaves the earlier binding as it was.
  if (image.size() < 4) return Error::ShortBrennMap;
  const uint16_t width = load_le16(image.data());
  const uint16_t height = load_le16(image.data() + 2);
  // Computed in 64 bits, since two 16-bit sizes multiplied by the cell size can exceed 32.
  const uint64_t cells = uint64_t{width} * height;
  if (width == 0 || height == 0 || image.size() - 4 < cells * kCellBytes)
    return Error::InvalidBrennMapSize;
  // One bit a cell, rounded up: 10 by 5 is 50 cells and needs 7 bytes.
  const uint64_t needed = (cells + 7) / 8;
  if (visited.size() < needed) return Error::ShortBrennMapVisited;
  // The player's place carries over to the new map, so it must already lie inside it.
  if (s.x >= width || s.y >= height || s.direction > 3) return Error::InvalidBrennMapPosition;
  s.cells = image.subspan(4, static_cast<size_t>(cells * kCellBytes));
  s.visited = visited.first(static_cast<size_t>(needed));
  s.width = width;
  s.height = height;
  s.viewport_x = viewport_x;
  s.viewport_y = viewport_y;
  return brenn95_map_compute_view(s);
}

// Rebuilds what depends on place and facing: the event, the wall word of the player's cell and the
// view bytes. It has to run after each change of x, y or direction, because brenn95_map_step
// decides from s.wall and the results from s.event.
Error brenn95_map_compute_view(Brenn95MapState& s) {
  KZ3_TRY(check_position(s));
  if (s.direction > 3) return Error::InvalidBrennMapDirection;
  // Left rotations that bring the faced side to the top nibble. Map words hold y - 1, x + 1, y +
  // 1, x - 1 from the top, so direction 1 needs none and direction 0 needs 4.
  static constexpr unsigned kRotation[4] = {4, 0, 12, 8};
  const unsigned rotation = kRotation[s.direction];
  s.event = cell_info(s, s.x, s.y);
  for (int64_t row = 0; row < 3; ++row) {
    // Row 2 is the player's own row and row 0 lies two cells ahead; k runs from two cells left to
    // two cells right. At (5, 5) facing direction 1, row 0 with k 0 is cell (3, 3); facing
    // direction 2 it is (3, 7).
    const int64_t d = 2 - row;
    for (int64_t k = 0; k < 5; ++k) {
      int64_t cx = s.x, cy = s.y;
      switch (s.direction) {
        case 0: cx += d, cy += k - 2; break;
        case 1: cx += k - 2, cy -= d; break;
        case 2: cx -= d, cy -= k - 2; break;
        default: cx -= k - 2, cy += d; break;
      }
      if (!has_cell(s, cx, cy)) continue;
      s.projection[row * 5 + k] = rotate_left(
          cell_walls(s, static_cast<uint64_t>(cx), static_cast<uint64_t>(cy)), rotation);
    }
  }
  const auto at = [&](int row, int k) { return s.projection[row * 5 + k]; };
  // The middle of row 2 is the player's cell, which was checked above, so this word is fresh on
  // every call.
  s.wall = at(2, 2);
  uint8_t* v = s.view;
  // View bytes go from near to far: 3-7 for the player's row, 12-20 for one cell ahead, 24-30 for
  // two. Side walls are taken where they face the middle, so the outermost cells of the middle row
  // give just their fronts.
  v[3] = front(at(2, 1));
  v[4] = left(at(2, 2));
  v[5] = front(at(2, 2));
  v[6] = right(at(2, 2));
  v[7] = front(at(2, 3));
  v[12] = front(at(1, 0));
  v[13] = left(at(1, 1));
  v[14] = front(at(1, 1));
  v[15] = left(at(1, 2));
  v[16] = front(at(1, 2));
  v[17] = right(at(1, 2));
  v[18] = front(at(1, 3));
  v[19] = right(at(1, 3));
  v[20] = front(at(1, 4));
  v[24] = left(at(0, 1));
  v[25] = front(at(0, 1));
  v[26] = left(at(0, 2));
  v[27] = front(at(0, 2));
  v[28] = right(at(0, 2));
  v[29] = front(at(0, 3));
  v[30] = right(at(0, 3));
  return Error::None;
}

Error brenn95_map_show_palette(Brenn95MapContext& mc) {
  return brenn95_palette_apply(*mc.display, mc.palette, true);
}

Error brenn95_map_wait(Brenn95MapContext& mc, uint32_t ms) { return mc.wait(*mc.runtime, ms); }

// Gathers the drawing, input and waiting that the walk and step code calls, which keeps that code
// independent of how they are done. It holds a pointer to the context, so the context must outlive
// it.
Brenn95MapSteps brenn95_map_steps(Brenn95MapContext& mc) {
  return {&mc, brenn95_map_show_palette, brenn95_map_draw_view, brenn95_map_read_command,
          brenn95_map_wait};
}

// Moves without looking at walls; brenn95_map_step tests them first. Both the cell left and the
// cell entered are marked visited.
Result<uint16_t> brenn95_map_move(const Brenn95MapSteps& ops, bool forward) {
  Brenn95MapState& s = ops.map->state;
  KZ3_TRY(check_position(s));
  mark_visited(s);
  // Drawn while the view still belongs to the old cell; the counterpart mode and mode 0 follow
  // once the new view is computed.
  KZ3_TRY(draw_modes(ops, {forward ? 1u : 2u}));
  if (s.direction > 3) return Error::InvalidBrennMapDirection;
  static constexpr int64_t kStep[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  const int64_t sign = forward ? 1 : -1;
  // Signed arithmetic, so stepping from column 0 gives -1 and is refused below with the position
  // unchanged. Facing direction 1 at (3, 3), forward leads to (3, 2) and back to (3, 4).
  const int64_t nx = s.x + sign * kStep[s.direction][0];
  const int64_t ny = s.y + sign * kStep[s.direction][1];
  if (!has_cell(s, nx, ny)) return Error::InvalidBrennMapPosition;
  s.x = static_cast<uint16_t>(nx);
  s.y = static_cast<uint16_t>(ny);
  mark_visited(s);
  KZ3_TRY(brenn95_map_compute_view(s));
  KZ3_TRY(draw_modes(ops, {forward ? 2u : 1u, 0u}));
  return arrival_result(s);
}

Result<uint16_t> brenn95_map_step(const Brenn95MapSteps& ops, uint32_t action) {
  const Brenn95MapState& s = ops.map->state;
  switch (action) {
    case 0:
      // Forward is barred by the top bit of the front nibble alone, so walls 1 to 7 can be walked
      // through; arrival_result reports 1 and 3 when they are faced.
      if (s.wall & 0x8000) {
        KZ3_TRY(draw_modes(ops, {1, 0}));
        return kBlocked;
      }
      return brenn95_map_move(ops, true);
    case 1:
      // Backward is stricter: anything at all behind the player bars it. A barred step draws its
      // first mode and then mode 0, and leaves the position as it was.
      if (behind(s.wall) != 0) {
        KZ3_TRY(draw_modes(ops, {2, 0}));
        return kBlocked;
      }
      return brenn95_map_move(ops, false);
    case 2: return turn(ops, true);
    case 3: return turn(ops, false);
    default: return kNothing;
  }
}

Result<uint32_t> brenn95_map_read_command(Brenn95MapContext& mc) {
  Brenn95Runtime& r = *mc.runtime;
  const Brenn95MapState& s = mc.state;
  // Drops keys queued earlier, so the command reflects what is held now.
  mc.clear_keys(r);
  if (mc.left_button_held(r)) {
    KZ3_TRY_READ(at, mc.pointer_position(r));
    const int64_t vx = s.viewport_x, vy = s.viewport_y;
    if (at.x >= vx && at.x <= vx + kViewWidth - 1 && at.y >= vy && at.y <= vy + kViewHeight - 1) {
      // The view is split into zones: the left 89 columns turn left, those from 263 turn right,
      // and between them the rows above 179 step forward and the rest step back. With the viewport
      // at 0, 0, a press at (100, 50) gives 3, (100, 200) gives 4 and (88, 200) gives 5.
      uint32_t command = 4;
      if (at.x <= vx + 88)
        command = 5;
      else if (at.x >= vx + 263)
        command = 6;
      else if (at.y < vy + 179)
        command = 3;
      mc.clear_keys(r);
      KZ3_TRY(mc.post_key(r, command));
    }
  }
  for (const KeyCommand& k : kKeyCommands) {
    // The left button has been turned into a command by its position above, so entries 1 and 2 of
    // the table are not polled as keys.
    if (k.virtual_key == 1 || k.virtual_key == 2) continue;
    KZ3_TRY_READ(held, mc.virtual_key_held(r, k.virtual_key));
    // Every held key is posted, in table order and after a pointer command.
    if (held) KZ3_TRY(mc.post_key(r, k.command));
  }
  return mc.read_key(r);
}

Error brenn95_map_service(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  Brenn95MapContext* mc = r.hitbox.services;
  if (!mc) return Error::Unexpected;  // the runtime always makes one
  KZ3_TRY_READ(selector, brenn95_numeric_param(p, 0));
  // An unknown selector succeeds without touching guest memory, so the result word keeps its
  // previous value.
  if (!known(selector)) return Error::None;
  if (needs_bound(selector) && !mc->bound) return Error::Brenn95MapNotBound;
  // An error returns from here before put_results, so the script's copy of the place is not
  // updated even if the state has changed.
  KZ3_TRY_READ(result, run_selector(*mc, r, in, selector, p));
  return put_results(*mc, result);
}

}  // namespace kz3
