// map/map_fixture.h: a map state over a real VM memory image of a game's
// layout, with map data placed through the real system pointers, the real
// surface services over small slots, a fake clock, scripted buttons and
// pointer, named files held in memory, and the diagnostics recorded.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "games/map/map_private.h"
#include "gfx/gfx_fixture.h"
#include "rows/game_descriptor.h"

namespace kz3::testing {

// The callback fills text for kinds 71 and 72 and six values for other kinds. Both are copies, so
// a test can read them after the operation has returned.
struct MapDiagRecord {
  uint16_t kind = 0;
  std::vector<uint32_t> values;
  std::string text;
};

// A sprite-table entry.
struct SpriteDef {
  // The tests add 0x40 to make the sprite the player and 0x10 to make it collide.
  uint8_t flags = 0x01;
  uint8_t graphic = 0;
  uint8_t width = 2;
  uint8_t height = 2;
  uint16_t x = 0;
  uint16_t y = 0;
  // The facing sits above the two low bits, which hold the animation frame: facing 3 is stored as
  // 3 << 2 = 12.
  uint8_t direction = 0;
  uint8_t script = 0;
};

// ccd data: header, sprite table, script table, start table, tile table,
// then the scripts' bytes.
struct CcdDef {
  std::vector<SpriteDef> sprites;
  // One script with the idle byte is there by default, so a default SpriteDef, which names script
  // 0, has something to point at.
  std::vector<std::vector<uint8_t>> scripts{{0x00}};
  std::vector<std::array<uint8_t, 4>> starts;
  std::vector<uint16_t> tiles;

  // All table offsets are worked out before anything is written, each from the end of the table
  // before it. With two sprites, two scripts and no starts or tiles, sprites are at 8, scripts at
  // 8 + 28 + 1 = 37 and the script bytes at 41. Offsets are stored in 16 bits, so the data has to
  // stay below 65,536 bytes.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(8);
    auto put16 = [&b](size_t at, uint32_t v) {
      if (b.size() < at + 2) b.resize(at + 2);
      b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
    };
    const size_t sprite_at = 8;
    const size_t script_at = sprite_at + sprites.size() * 14 + 1;
    const size_t start_at = script_at + scripts.size() * 2;
    const size_t tile_at = start_at + starts.size() * 4;
    size_t code_at = tile_at + tiles.size() * 2;
    b.resize(code_at);
    put16(0, uint32_t(sprite_at)), put16(2, uint32_t(script_at));
    put16(4, uint32_t(start_at)), put16(6, uint32_t(tile_at));
    for (size_t i = 0; i < sprites.size(); ++i) {
      const SpriteDef& s = sprites[i];
      // The buffer already has its full table size, so this pointer stays valid while the entry is
      // filled. Ten of the 14 bytes are set; the last four remain zero.
      uint8_t* e = b.data() + sprite_at + i * 14;
      e[0] = s.flags, e[1] = s.graphic, e[2] = s.width, e[3] = s.height;
      e[4] = uint8_t(s.x), e[5] = uint8_t(s.x >> 8), e[6] = uint8_t(s.y), e[7] = uint8_t(s.y >> 8);
      e[8] = s.direction, e[9] = s.script;
    }
    // The end byte sits where the next entry's flags would be; the extra 1 in script_at leaves
    // room for it.
    b[sprite_at + sprites.size() * 14] = 0xFF;
    for (size_t i = 0; i < starts.size(); ++i)
      for (int k = 0; k < 4; ++k) b[start_at + i * 4 + k] = starts[i][k];
    for (size_t i = 0; i < tiles.size(); ++i) put16(tile_at + i * 2, tiles[i]);
    for (size_t i = 0; i < scripts.size(); ++i) {
      // code_at equals the buffer's size at this point, so the offset must be stored before the
      // script is appended.
      put16(script_at + i * 2, uint32_t(code_at));
      b.insert(b.end(), scripts[i].begin(), scripts[i].end());
      code_at += scripts[i].size();
    }
    return b;
  }
};

// Offsets of the data blocks from the file-data base.
inline constexpr uint32_t kMpxAt = 0x1000, kCcdAt = 0x10000, kEveAt = 0x30000;

// SetUp only prepares a zeroed image. A test calls start() before put(), view(), load() or call(),
// since these use the row, memory and state it sets up. Buttons, pointer, clock and the answer to
// diagnostics are plain fields that the callbacks read when called, so a test can change them
// between operations.
class MapTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    image.assign(kVmMemorySize, 0);
  }
  void TearDown() override {
    map_state_destroy(state);
    GfxTest::TearDown();
  }

  // The state over `game`'s layout; mode 0 draws from 8-bit slots 2 and 3
  // onto an 8-bit slot 0, another mode onto a 24-bit slot 0.
  void start(GameId game = GameId::Morivanta, uint32_t mode = 0,
             SurfaceSize sheet = {64, 64}) {
    row = *game_descriptor(game);
    // memory points into image, so the vector must not be resized from here on; put() overwrites
    // it in place.
    memory = VmMemory{image.data(), image.size(), row.layout, row.profile, row.flag_masks};
    ASSERT_EQ(vm_sysptr_write(memory, SysPtr::MpxOffset, kMpxAt), Error::None);
    ASSERT_EQ(vm_sysptr_write(memory, SysPtr::CcdOffset, kCcdAt), Error::None);
    ASSERT_EQ(vm_sysptr_write(memory, SysPtr::EveOffset, kEveAt), Error::None);
    ASSERT_EQ(init(make_config(mode == 0 ? 8 : 24, {{64, 64}, {16, 16}, sheet, sheet})),
              Error::None);
    state = map_state_create(Allocator{});
    ASSERT_NE(state, nullptr);
    MapState& s = *state;
    s.mode = mode;
    record.gfx = &gfx;
    s.surfaces = gfx_surface_services_a(&record);
    s.diag = {this, [](void* ctx, const GameDiagnostic& d) {
                auto& self = *static_cast<MapTest*>(ctx);
                MapDiagRecord r;
                r.kind = d.kind;
                if (d.kind == 71 || d.kind == 72) {
                  r.text.assign(d.payload.text_ptr(0), d.payload.text_len(0));
                } else {
                  for (int i = 0; i < 6; ++i) r.values.push_back(d.payload.u32(i * 4));
                }
                self.diags.push_back(r);
                return self.diag_answer;
              }};
    // Held by address, so a test can switch the setting after start().
    s.no_wallslide = &no_wallslide;
    s.memory = &memory;
    s.services = &services;
    services.context = this;
    services.command = [](void* ctx, const EngineCommand& c) {
      auto& self = *static_cast<MapTest*>(ctx);
      self.commands.push_back({engine_command_number(c), engine_command_field(c, 0)});
      return Error::None;
    };
    services.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
      return uint8_t(static_cast<MapTest*>(ctx)->held.count(n) ? 1 : 0);
    };
    services.mouse_position = [](void* ctx, int32_t* x, int32_t* y) {
      auto& self = *static_cast<MapTest*>(ctx);
      *x = self.mouse_x, *y = self.mouse_y;
      return Error::None;
    };
    services.ticks = [](void* ctx) -> Result<uint32_t> { return static_cast<MapTest*>(ctx)->now; };
    // The first function loads and the second releases. A name that is not in files is no error:
    // found stays 0 and the call succeeds. Loaded bytes point into the map's own vector, so its
    // entry must not change while they are in use.
    s.files = {this,
               [](void* ctx, std::string_view name, LoadedFile* out) {
                 auto& self = *static_cast<MapTest*>(ctx);
                 *out = LoadedFile{};
                 auto it = self.files.find(std::string(name));
                 if (it == self.files.end()) return Error::None;
                 ++self.loads;
                 out->found = 1;
                 out->bytes = it->second.data();
                 out->size = it->second.size();
                 out->name = name;
                 return Error::None;
               },
               [](void* ctx, LoadedFile&) {
                 ++static_cast<MapTest*>(ctx)->releases;
                 return Error::None;
               }};
    s.facts.path_action_abort = row.map_path_action_abort;
    s.facts.path_abort_byte = uint64_t{row.layout->flag_area_offset} + 4067;
    s.facts.draw_unpaced = row.map_draw_unpaced;
  }

  uint64_t base() const { return row.layout->file_data_offset; }
  // Bytes beyond the new data keep their old contents. The data must fit between base() + at and
  // the end of the image.
  void put(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + base() + at);
  }
  void put32(uint64_t address, uint32_t v) { ASSERT_EQ(vm_mem_write32(memory, address, v), Error::None); }
  // Tests read variable 18 for an operation's answer and variable 3 for the facing.
  uint16_t var16(uint32_t n) { return vm_mem_read16(memory, vm_var16_offset(memory, n)).value; }

  // The map variable block: view x, y, width, height, anchors.
  void view(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t ax = 0, uint32_t ay = 0) {
    put32(0x822E44, x), put32(0x822E48, y), put32(0x822E5C, w), put32(0x822E60, h);
    put32(0x822E64, ax), put32(0x822E68, ay);
  }
  // An open mode-0 map (lower tile 1, no upper tile) with some cells blocked.
  std::vector<uint8_t> open_mpx(uint32_t w, uint32_t h, std::set<std::pair<uint32_t, uint32_t>> blocked = {}) {
    std::vector<uint8_t> b = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // With the third byte's low nibble 0x0F, the upper tile has ten set bits, which decode to
        // -1.
        const uint16_t v = 1 | 0xFC00;  // lower 1, upper low bits all ones
        b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(0x0F | (blocked.count({x, y}) ? 0x80 : 0)));
      }
    return b;
  }
  // Goes through map_call by number, so the tests cover the dispatch along with the operation.
  Error call(MapOp op, std::initializer_list<uint32_t> n = {}, std::string_view name = {}) {
    MapArgs a;
    size_t i = 0;
    for (uint32_t v : n) a.n[i++] = v;
    a.name = name;
    return map_call(*state, static_cast<uint32_t>(op), a);
  }
  // Loads a map and a sprite list in one go.
  void load(const std::vector<uint8_t>& mpx, const CcdDef& ccd) {
    put(kMpxAt, mpx);
    put(kCcdAt, ccd.bytes());
    ASSERT_EQ(call(MapOp::LoadTilemap), Error::None);
    ASSERT_EQ(call(MapOp::LoadSpriteScripts), Error::None);
  }
  // A step is packed with x in the low half and y in the high half: 0x00020003 is (3, 2).
  std::vector<std::pair<uint32_t, uint32_t>> path_list() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint64_t i = 0; i < state->path.length; ++i)
      out.push_back({state->path.data[i] & 0xFFFF, state->path.data[i] >> 16});
    return out;
  }
  std::vector<uint16_t> diag_kinds() const {
    std::vector<uint16_t> k;
    for (const auto& d : diags) k.push_back(d.kind);
    return k;
  }

  std::vector<uint8_t> image;
  GameDescriptor row{};
  VmMemory memory{};
  GfxServiceRecord record{};
  EngineServiceTable services{};
  MapState* state = nullptr;
  uint8_t no_wallslide = 0;
  std::vector<MapDiagRecord> diags;
  Error diag_answer = Error::None;
  std::vector<std::pair<uint8_t, uint32_t>> commands;  // {number, field 0}
  // Button numbers as the tests use them: 1 action, 2 up, 3 down, 4 left, 5 right, and 0 together
  // with the pointer.
  std::set<uint32_t> held;
  int32_t mouse_x = 0, mouse_y = 0;
  uint32_t now = 1000;
  std::map<std::string, std::vector<uint8_t>> files;
  int loads = 0, releases = 0;
};

}  // namespace kz3::testing
