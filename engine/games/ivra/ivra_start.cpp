// games/ivra/ivra_start.cpp: ivra's hook extension: the sub-command
// dispatcher, the start-up (translation table, channel volumes, the
// executable's pictures, cursors and settings-screen resources), the
// per-update step with the menu bar's pending command, and the entry to the
// settings screen.
#include <SDL_surface.h>

#include <cstring>

#include "assets/exe/exe.h"
#include "config/config.h"
#include "core/ascii.h"
#include "core/byte_order.h"
#include "core/ini.h"
#include "core/utf8.h"
#include "games/ivra/ivra.h"
#include "system/sys.h"

namespace kz3 {
namespace {

constexpr uint32_t kLastCode = 0xFFFF;
// ivra_update accepts only this closed range. Inside it 40003 and 40004 end in script memory
// writes, and the other three go on to the settings screen.
constexpr uint32_t kFirstUiCommand = 40001, kLastUiCommand = 40005;
constexpr uint64_t kSaveMenuByte = 0x861, kSaveMenuFlag = 0x860;
constexpr uint32_t kBitmapType = 2, kCursorFirstId = 120, kJapanese = 1041;
// Pixels start after the 40-byte header and a full palette of 256 four-byte entries: 40 + 1024 =
// 1064.
constexpr uint32_t kBitmapHeader = 40, kBitmapPixels = 1064;
constexpr uint32_t kUiResourceId = 164;

// ---- Translation ------------------------------------------------------------

struct TranslationFlag {
  bool set = false;
};

// Returning true on each entry keeps the parse going to the end. The flag is only ever raised, so
// a later mode entry with another value does not clear it. Section and key ignore case; the value
// must be exactly "1".
bool textreplace_key(void* ctx, const IniEntry& e) {
  if (ascii_equal_any_case(e.section, "textreplace") && ascii_equal_any_case(e.key, "mode") &&
      e.value == "1")
    static_cast<TranslationFlag*>(ctx)->set = true;
  return true;
}

// Keeps two failures apart: an error from the read itself is passed on unchanged, while a file
// that is merely not there becomes the caller's own error code.
Error read_named(IvraState& s, std::string_view name, Error absent, OwnedBytes* out) {
  if (!s.ops.read_game_file) return Error::UnboundOperation;
  bool found = false;
  if (const Error e = s.ops.read_game_file(s.ops.ctx, name, out, &found); e != Error::None)
    return e;
  return found ? Error::None : absent;
}

// Pairs of code points (from, to) of the decoded table.
Error read_table(IvraState& s, std::span<const uint8_t> raw,
                 std::unordered_map<uint32_t, uint32_t>* map) {
  // The size is checked before the copy, so an oversized file costs no second allocation.
  if (raw.empty() || raw.size() > kIvraTranslationMaxBytes) return Error::InvalidIvraTranslationTable;
  // The decoding works in place, so it needs a writable copy; the caller's bytes stay as they were
  // read.
  Result<OwnedBytes> copy = OwnedBytes::copy_of(s.allocator, raw);
  if (!copy.ok()) return copy.error;
  uint8_t* b = copy.value.data();
  const size_t n = copy.value.size();
  // The five key bytes repeat over the data: byte 7, for example, is XORed with key byte 2.
  for (size_t i = 0; i < n; ++i) b[i] ^= s.translation_key[i % 5];
  // This must come before the loop below, which reads continuation bytes at b[i + k] with no
  // bounds check of its own and relies on no sequence being cut off at the end.
  if (!utf8_valid(b, n)) return Error::InvalidIvraTranslationTable;
  uint32_t pair[2];
  int have = 0;
  for (size_t i = 0; i < n;) {
    const size_t len = utf8_sequence_at(b, n, i);
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E3 81 82 starts as 3, becomes 0xC1 and ends as 0x3042.
    uint32_t cp = len == 1 ? b[i] : b[i] & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (b[i + k] & 0x3F);
    i += len;
    // Zero is refused, and so is each code point that takes four bytes in UTF-8, since those start
    // at 0x10000. Nothing is skipped as a separator: a line break would count as half of a pair.
    if (cp < 1 || cp > kLastCode) return Error::InvalidIvraTranslationTable;
    pair[have++] = cp;
    // A source code point that occurs twice keeps its last target, because the assignment
    // overwrites.
    if (have == 2) {
      (*map)[pair[0]] = pair[1];
      have = 0;
    }
  }
  // An odd number of code points leaves one without a partner and fails the whole table.
  return have ? Error::InvalidIvraTranslationTable : Error::None;
}

// Only a message archive named MES.CHS, in any case, needs the table. With another name this
// succeeds at once, reads no file and leaves the replacements alone.
Error translation(IvraState& s) {
  const std::string_view mes =
      s.settings->archive_slots[size_t(ArchiveSlot::Mes)].name.text();
  if (!ascii_equal_any_case(ascii_before_nul(mes), "MES.CHS")) return Error::None;
  OwnedBytes ini;
  if (const Error e = read_named(s, "HOOK.INI", Error::MissingIvraTranslationIni, &ini);
      e != Error::None)
    return e;
  TranslationFlag flag;
  const IniParseResult parsed = ini_parse_text(ini.text(), textreplace_key, &flag);
  if (parsed.error != Error::None) return parsed.error;
  if (parsed.first_error_line) return Error::InvalidIvraTranslationIni;
  if (!flag.set) return Error::UnsupportedIvraTranslationMode;
  OwnedBytes table;
  if (const Error e = read_named(s, "MISC/data2.bin", Error::MissingIvraTranslationTable, &table);
      e != Error::None)
    return e;
  std::unordered_map<uint32_t, uint32_t> map;
  if (const Error e = read_table(s, table.bytes(), &map); e != Error::None) return e;
  // The table is built in a local map and moved in only after full success, so a bad file never
  // leaves half a table in the state.
  s.replacements = std::move(map);
  return Error::None;
}

// ---- Common part and volumes -------------------------------------------------

void common_init(IvraState& s) {
  s.bar.entered = 0;
  s.bar.bar_state = -1;
  // The full reset has to precede the two entries set below, or it would wipe them.
  for (IvraOverlay& o : s.overlays) o = IvraOverlay{};
  s.overlays[7] = {1, 0, 2};
  s.overlays[8] = {1, 0, 3};
  s.overlays_ready = 1;
  s.settings_screen.busy = 0;
  s.settings_screen.present = 1;
  s.ui_ready = 1;
}

Error volumes(IvraState& s) {
  if (!s.ops.channel_volume) return Error::UnboundOperation;
  const EngineOptions& o = *s.settings;
  // Steps 0 to 5 become -5000 to 0 in thousands: 3 gives -2000, and values above 5 count as 5. A
  // negative option gives 0, the same as step 5.
  auto level = [](int32_t l) { return l < 0 ? 0 : std::min(l, 5) * 1000 - 5000; };
  const struct {
    uint32_t channel;
    int32_t value;
  } rows[] = {{0, o.music_volume}, {4, o.voice_volume}, {1, o.effect_volume},
              {2, o.effect_volume}, {3, o.se_volume}};
  // Stops at the first channel that fails; channels set before it keep their new level. The effect
  // option drives both channel 1 and channel 2.
  for (const auto& r : rows)
    if (const Error e = s.ops.channel_volume(s.ops.ctx, r.channel, level(r.value)); e != Error::None)
      return e;
  return Error::None;
}

// ---- Executable resources ----------------------------------------------------------

// The language entry 1041 of a resource, else its first.
const ResourceNode* language(const ResourceNode& resource) {
  // The node may itself be the data, with no language level below it.
  if (resource.leaf) return &resource;
  const ResourceNode* first = nullptr;
  for (uint64_t i = 0; i < resource.count; ++i) {
    const ResourceNode& l = resource.children[i];
    if (!l.leaf) continue;
    if (l.id == kJapanese) return &l;
    if (!first) first = &l;
  }
  // Null when no child is a leaf; callers treat that like a missing resource.
  return first;
}

// Named entries carry the top bit in their id, so the small numbers searched for here cannot match
// one by accident.
const ResourceNode* numbered(const ResourceNode& type, uint32_t id) {
  for (uint64_t i = 0; i < type.count; ++i)
    if (type.children[i].id == id) return &type.children[i];
  return nullptr;
}

// The result is a view into the loaded image, not a copy. It must not be used after the PeImage is
// gone.
Result<std::span<const uint8_t>> resource_bytes(const PeImage& img, const ResourceNode& leaf) {
  ImageReader r = exe_image_reader(img);
  r.position = leaf.data_rva;
  // The sum is taken in 64 bits so that a large address plus size cannot wrap round and pass the
  // check: 0xFFFFFFF0 + 0x20 stays 0x100000010.
  const uint64_t end = uint64_t{leaf.data_rva} + leaf.size;
  if (end > r.end) return Error::EndOfBuffer;
  for (uint64_t i = leaf.data_rva; i < end; ++i)
    if (i >= r.valid_length || !r.valid[i]) return Error::UninitializedImageRead;
  return std::span<const uint8_t>(r.bytes + leaf.data_rva, leaf.size);
}

// Holds what the resource views depend on for the length of executable(). The destructor body runs
// before the members are destroyed, so image.allocator is still there when the nodes are released,
// on early returns too.
struct Exe {
  OwnedBytes file;
  PeImage image;
  ResourceTree tree;
  ~Exe() { exe_resource_node_release(tree.root, image.allocator); }
};

Error g16_resources(IvraState& s, Exe& x) {
  const struct {
    uint32_t id;
    int target;  // 0, 1: kept image; else the slot
  } rows[] = {{162, 0}, {163, 1}, {164, 12}, {165, 13}};
  for (const auto& row : rows) {
    bool found = false;
    Result<std::span<const uint8_t>> data =
        ivra_find_named_resource(x.image, x.tree, "G16", row.id, &found);
    if (!data.ok()) return data.error;
    if (!found) return Error::MissingIvraResources;
    Result<CgDecodeResult> cg = gxx_decode(s.allocator, data.value, 16, true, {});
    if (!cg.ok()) return cg.error;
    CgRef image = CgRef::adopt(cg.value.image);
    // The first two pictures stay in the state; the others are drawn into graphics slots 12 and
    // 13, which is why s.gfx is needed only from the third row on.
    if (row.target < 2) {
      s.kept[row.target] = std::move(image);
      continue;
    }
    if (!s.gfx) return Error::UnboundOperation;
    if (const Error e = gfx_draw_cg(*s.gfx, uint32_t(row.target), *image); e != Error::None)
      return e;
  }
  return Error::None;
}

// Serves both a load that broke off halfway and the final release. Handles are nulled as they go,
// so a second call finds nothing to free.
void free_cursors(IvraState& s) {
  for (void*& h : s.cursors.handles) {
    if (h && s.ops.cursor_free) s.ops.cursor_free(s.ops.ctx, h);
    h = nullptr;
  }
  s.cursors.ready = 0;
}

Result<void*> cursor_from_bitmap(IvraState& s, std::span<const uint8_t> b) {
  if (b.size() < kBitmapHeader || load_le32(b.data()) != kBitmapHeader)
    return Error::InvalidIvraCursorBitmap;
  // Only the low 16 bits of the width and height fields are read. The hot spot is taken from
  // offsets 24 and 28, where a standard bitmap header has its pixels-per-metre fields.
  const uint32_t w = load_le16(b.data() + 4), h = load_le16(b.data() + 8);
  const uint32_t bpp = load_le16(b.data() + 14);
  const uint32_t hx = load_le16(b.data() + 24), hy = load_le16(b.data() + 28);
  // The test against kBitmapPixels must stand before the subtraction, which would otherwise wrap
  // for a short resource. A 32 by 32 cursor needs 1064 + 1024 = 2088 bytes.
  if (!w || !h || bpp != 8 || hx >= w || hy >= h || b.size() < kBitmapPixels ||
      uint64_t{w} * h > b.size() - kBitmapPixels)
    return Error::InvalidIvraCursorBitmap;
  SDL_Surface* sf = SDL_CreateRGBSurfaceWithFormat(0, int(w), int(h), 32, SDL_PIXELFORMAT_RGBA32);
  if (!sf) return Error::IvraCursorSurface;
  const uint8_t* palette = b.data() + kBitmapHeader;
  const uint8_t* index = b.data() + kBitmapPixels;
  for (uint32_t y = 0; y < h; ++y) {
    // The row start comes from the pitch, since SDL may make a surface row longer than four bytes
    // per pixel.
    uint8_t* out = static_cast<uint8_t*>(sf->pixels) + size_t(y) * sf->pitch;
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      const uint8_t* c = palette + 4 * index[size_t(y) * w + x];
      // Palette entries are stored blue, green, red, so the order is turned round here. Masking
      // keeps the top five bits: 0xFF becomes 0xF8 and 0x07 becomes 0.
      out[0] = c[2] & 0xF8;
      out[1] = c[1] & 0xF8;
      out[2] = c[0] & 0xF8;
      // The transparency test uses the masked values, so a whole range of near-pure greens turns
      // transparent: green from 0xF8 up, with red and blue below 8.
      out[3] = out[0] == 0 && out[1] == 0xF8 && out[2] == 0 ? 0 : 255;
    }
  }
  // The surface is freed straight after the call, whatever it returned, so cursor_create must not
  // hold on to it.
  void* cursor = s.ops.cursor_create(s.ops.ctx, sf, int32_t(hx), int32_t(hy));
  SDL_FreeSurface(sf);
  if (!cursor) return Error::IvraCursorCreate;
  return cursor;
}

Error cursors(IvraState& s, Exe& x) {
  if (!s.ops.cursor_create) return Error::UnboundOperation;
  const ResourceNode* type = numbered(x.tree.root, kBitmapType);
  if (!type) return Error::MissingIvraCursorBitmap;
  for (uint32_t i = 0; i < kIvraCursorHandles; ++i) {
    const ResourceNode* res = numbered(*type, kCursorFirstId + i);
    const ResourceNode* leaf = res ? language(*res) : nullptr;
    // Starting from the error lets a missing resource, a missing leaf and a bad bitmap all reach
    // the same cleanup below.
    Result<void*> made = Error::MissingIvraCursorBitmap;
    if (leaf) {
      Result<std::span<const uint8_t>> data = resource_bytes(x.image, *leaf);
      made = data.ok() ? cursor_from_bitmap(s, data.value) : Result<void*>(data.error);
    }
    // All or nothing: one failure frees the cursors already made, and ready is set only once the
    // full set exists.
    if (!made.ok()) {
      free_cursors(s);
      return made.error;
    }
    s.cursors.handles[i] = made.value;
  }
  s.cursors.ready = 1;
  return Error::None;
}

Error ui_resources(IvraState& s, Exe& x) {
  std::span<const uint8_t> found_bytes[2];
  const std::string_view names[2] = {"ANIME", "MASK"};
  for (int i = 0; i < 2; ++i) {
    bool found = false;
    Result<std::span<const uint8_t>> data =
        ivra_find_named_resource(x.image, x.tree, names[i], kUiResourceId, &found);
    if (!data.ok()) return data.error;
    if (!found) return Error::MissingIvraResources;
    found_bytes[i] = data.value;
  }
  // The smallest sizes accepted are 402 bytes for ANIME and 8 for MASK.
  if (found_bytes[0].size() <= 401 || found_bytes[1].size() <= 7)
    return Error::InvalidIvraUiResources;
  // A second load is refused while either buffer is filled; ivra_state_release empties them again.
  if (!s.ui.anime.empty() || !s.ui.mask.empty()) return Error::DuplicateIvraUiResources;
  // The views point into the image owned by Exe, which dies when executable() returns, so the
  // state needs its own copies. Both are made before either is stored.
  Result<OwnedBytes> anime = OwnedBytes::copy_of(s.allocator, found_bytes[0]);
  if (!anime.ok()) return anime.error;
  Result<OwnedBytes> mask = OwnedBytes::copy_of(s.allocator, found_bytes[1]);
  if (!mask.ok()) return mask.error;
  s.ui.anime = std::move(anime.value);
  s.ui.mask = std::move(mask.value);
  return Error::None;
}

Error executable(IvraState& s) {
  Exe x;
  bool found = false;
  if (!s.ops.read_game_file) return Error::UnboundOperation;
  if (const Error e = s.ops.read_game_file(s.ops.ctx, s.executable, &x.file, &found);
      e != Error::None)
    return e;
  if (!found) return Error::FileNotFound;
  Result<PeImage> image = exe_load_pe_image(s.allocator, x.file.bytes());
  if (!image.ok()) return image.error;
  x.image = std::move(image.value);
  if (x.image.resource_size == 0) return Error::MissingIvraResources;
  Result<ResourceTree> tree = exe_read_resource_tree(s.allocator, exe_image_reader(x.image));
  if (!tree.ok()) return tree.error;
  // From here on the destructor of x releases the nodes, so no return below has to.
  x.tree = tree.value;
  if (!x.tree.present) return Error::MissingIvraResources;
  // The three loads write straight into the state. If a later one fails, what an earlier one
  // stored remains there until ivra_state_release.
  if (const Error e = g16_resources(s, x); e != Error::None) return e;
  if (const Error e = cursors(s, x); e != Error::None) return e;
  return ui_resources(s, x);
}

// Packs a number as if a script had passed it as its single parameter, so that a menu command can
// take the same path through the dispatcher.
VmParams one_number(uint32_t v) {
  VmParams p;
  p.valid = 1;
  p.count = 1;
  p.entries[0].kind = kParamNumber;
  std::memcpy(p.entries[0].value, &v, sizeof v);
  return p;
}

}  // namespace

// There are three outcomes: an error for unreadable data, success with found false for a resource
// that is absent, and success with found true. Callers must test found, as an empty span alone
// does not tell them.
Result<std::span<const uint8_t>> ivra_find_named_resource(const PeImage& image,
                                                          const ResourceTree& tree,
                                                          std::string_view type, uint32_t id,
                                                          bool* found) {
  *found = false;
  for (uint64_t i = 0; i < tree.root.count; ++i) {
    const ResourceNode& t = tree.root.children[i];
    if (!(t.id & 0x80000000u)) continue;
    ImageReader r = exe_image_reader(image);
    // For a named type the low 31 bits are an offset from the start of the resource section,
    // leading to a 16-bit length and then that many UTF-16 units.
    r.position = uint64_t{image.resource_rva} + (t.id & 0x7FFFFFFFu);
    uint16_t length = 0;
    if (const Error e = r.u16(&length); e != Error::None) return e;
    if (length != type.size()) continue;
    bool same = true;
    for (size_t k = 0; k < type.size(); ++k) {
      uint16_t unit = 0;
      if (const Error e = r.u16(&unit); e != Error::None) return e;
      // The comparison is exact, including case, with each character of type widened to 16 bits.
      same = same && unit == uint8_t(type[k]);
    }
    if (!same) continue;
    const ResourceNode* res = numbered(t, id);
    const ResourceNode* leaf = res ? language(*res) : nullptr;
    // The first type with the right name settles the search; later types are not tried when it
    // lacks the id.
    if (!leaf) return std::span<const uint8_t>{};
    Result<std::span<const uint8_t>> bytes = resource_bytes(image, *leaf);
    if (bytes.ok()) *found = true;
    return bytes;
  }
  return std::span<const uint8_t>{};
}

Result<uint32_t> ivra_arg(IvraState& s, VmParams& p, uint32_t k) {
  // Parameters the script left out read as 0, and this needs no services.
  if (k >= p.count) return 0u;
  if (!s.services) return Error::UnboundOperation;
  return vm_param_number_or_zero(*s.services, p, k);
}

Error ivra_start(IvraState& s) {
  // translation() and volumes() dereference the settings without a check of their own.
  if (!s.settings) return Error::UnboundOperation;
  if (const Error e = translation(s); e != Error::None) return e;
  // Sets the two ready marks that ivra_settings_screen insists on, so start-up has to come before
  // that sub-command.
  common_init(s);
  if (const Error e = volumes(s); e != Error::None) return e;
  return executable(s);
}

Error ivra_update(IvraState& s) {
  if (const Error e = ivra_cursor_step(s); e != Error::None) return e;
  // While the settings screen is open a menu command is not lost: it stays pending and is taken by
  // the first update after the screen closes. The cursor step above runs regardless.
  if ((s.settings_screen.present && s.settings_screen.busy) || !s.pending) return Error::None;
  const uint32_t command = s.pending_command;
  // Cleared before the command is carried out, so one that fails is not tried again on the next
  // update.
  s.pending_command = 0;
  s.pending = 0;
  if (const Error e = ivra_cursor_reset(s); e != Error::None) return e;
  if (command < kFirstUiCommand || command > kLastUiCommand) return Error::InvalidIvraUiCommand;
  if (command == 40003 || command == 40004) {
    if (!s.memory) return Error::UnboundOperation;
    // The cast keeps the low byte: 40003 is 0x9C43, and adding 0xBE gives 0x9D01, so 1 is written;
    // 40004 writes 2.
    if (const Error e = vm_mem_write8(*s.memory, kSaveMenuByte, uint8_t(command + 0xBE));
        e != Error::None)
      return e;
    return vm_mem_write8(*s.memory, kSaveMenuFlag, 0);
  }
  VmParams p = one_number(command);
  return ivra_hook_dispatch(s, 2, p);
}

Error ivra_settings_screen(IvraState& s, VmParams& p) {
  if (!s.ui_ready) return Error::UninitializedIvraUi;
  if (!s.overlays_ready) return Error::UninitializedIvraOverlay;
  const Result<uint32_t> command = ivra_arg(s, p, 0);
  if (!command.ok()) return command.error;
  const Error e = ivra_settings_screen_run(s, command.value);
  // A cancelled host input counts as a normal end of the screen, so the script goes on.
  return e == Error::HostInputCancelled ? Error::None : e;
}

Error ivra_hook_dispatch(IvraState& s, uint32_t sub, VmParams& p) {
  // Only the low five bits select the command, so 34 acts as 2. Handlers that share cases get the
  // masked number to tell them apart.
  switch (sub & 31) {
    case 0: return ivra_start(s);
    case 1: return ivra_update(s);
    case 2: return ivra_settings_screen(s, p);
    case 3: return ivra_screen_offset(s, p);
    case 4: return ivra_cursor_command(s, p);
    case 5: return ivra_anim_command(s, p);
    case 6: return ivra_display_command(s, p);
    case 7: return ivra_graphics_command(s, p);
    case 8: return ivra_overlay_command(s, p);
    case 9: return movie_avi_play(s, p);
    case 10: return ivra_thumbnail_load(s, p);
    case 11: return ivra_thumbnail_save(s, p);
    case 12: return ivra_digit_number(s, p);
    case 13: return ivra_box_zoom(s, p);
    case 14: return ivra_effect_volume(s, p);
    case 15:
    case 16:
    case 17: return ivra_se_command(s, sub & 31, p);
    case 18:
    case 19:
    case 20:
    case 21: return ivra_slide(s, sub & 31, p);
    case 22: return ivra_greyscale(s);
    case 23:
    case 24:
    case 25: return ivra_keyed_slide(s, sub & 31);
    case 26: return ivra_movie_mute(s);
    case 27: return ivra_zoom_white(s);
    case 28: return ivra_credits(s);
    case 29: return ivra_pointer_glide(s, p);
    default: return Error::InvalidArgument;  // 30 and 31
  }
}

// Pointers are nulled and containers emptied after their contents are freed, so the steps below
// find nothing left to free if they run again.
void ivra_state_release(IvraState& s) {
  (void)engine_release_audio_movie(s);
  free_cursors(s);
  IvraSettingsScreen& ui = s.settings_screen;
  for (SDL_Surface** p : {&ui.work, &ui.saved}) {
    if (*p) SDL_FreeSurface(*p);
    *p = nullptr;
  }
  if (ui.texture && s.ops.texture_free) s.ops.texture_free(s.ops.ctx, ui.texture);
  ui.texture = nullptr;
  for (CgRef& k : s.kept) (void)k.reset();
  s.ui.anime.reset();
  s.ui.mask.reset();
  s.replacements.clear();
}

}  // namespace kz3
