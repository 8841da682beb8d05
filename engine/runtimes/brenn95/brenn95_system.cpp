// runtimes/brenn95/brenn95_system.cpp: the system commands the statement
// executor serves itself: the key-driven event loop of the game's screens
// (19), menus (20), palette changes (22), fills, highlights and copies
// (23-27), raw data and bitmap pictures (28, 29), moving to and calling other
// scripts (30, 31), native saves (33) and command 52, which does nothing.
// They run once the parameter list has been read and recorded.
#include <cstring>

#include "assets/cg/cg.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// Serves the system commands by number: b95_system_command picks a handler, which reads its
// parameters and works on guest words, the drawing slots or the interpreter. Handlers that return
// a plain Error have it wrapped by sys_done with flow End. Commands 19 and 20 share procedure 40:
// the event loop can install it, and the menu reads it as an item list. The menu's first selector
// leaves handles in guest words for its later ones, and the bitmap command leaves the picture's
// area there for command 27. Command 31 runs a whole script inside the current one and then puts
// the caller's state back.
constexpr uint32_t kProcSetup = 38;
// Procedure 38 runs once before the event loop and 39 at the start of each round; keys 1 to 6 run
// procedures 32 to 37.
constexpr uint32_t kProcRound = 39;
constexpr uint32_t kProcEvent = 40;

// The flow is End even with an error, so a caller has to look at the error as well, as flows_on
// does.
Brenn95BlockResult sys_done(Error e = Error::None) { return {e, Brenn95Flow::End}; }
bool flows_on(const Brenn95BlockResult& b) {
  return b.error == Error::None && b.flow == Brenn95Flow::End;
}

uint16_t script_flags(const Brenn95Runtime& r) { return b95_word(r, b95::kScriptFlags); }

// --- 19: the event loop --------------------------------------------------------------------

Brenn95BlockResult event_loop(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  // A block makes procedure 40 a place in the running code; a number makes it an offset, cut to 16
  // bits, in the current bank. With another kind, the procedure defined earlier stays in force.
  const MesParam& handler = b95_param(p, 0);
  if (handler.kind == MesParamKind::Block) {
    in.procedures[kProcEvent] = {brenn95_code(in), handler.value, 1};
  } else if (handler.kind == MesParamKind::Number) {
    Result<std::span<const uint8_t>> bank = brenn95_current_bank(r);
    if (!bank.ok()) return sys_done(bank.error);
    in.procedures[kProcEvent] = {bank.value, handler.value & 0xFFFF, 1};
  }
  // Taken before the procedures run in this same interpreter. It is put back when the loop ends by
  // its word; an error or a flow other than End returns without the restore.
  const Brenn95Cursor after = b95_save_cursor(in);
  Brenn95BlockResult b = b95_run_procedure(in, kProcSetup);
  if (!flows_on(b)) return b;
  // Keys are cleared and the loop word is raised after the set-up procedure, so what that
  // procedure left in either does not carry into the loop.
  brenn95_clear_keys(r);
  b95_set_word(r, b95::kEventLoop, 1);
  // A script ends the loop by clearing this word. The test stands at the top, so when procedure 39
  // clears it, that round still reads and handles a key.
  while (b95_word(r, b95::kEventLoop) != 0) {
    b = b95_run_procedure(in, kProcRound);
    if (!flows_on(b)) return b;
    const uint32_t k = brenn95_read_key(r);
    const uint16_t flags = script_flags(r);
    bool dispatch = false;
    // Bits 9 to 14 of the script flags enable keys 1 to 6: key 3 needs bit 8 + 3 = 11. A key
    // without its bit runs no procedure.
    if (k >= 1 && k <= 6 && (flags >> (8 + k)) & 1) {
      // Bit 8 runs the key's procedure at once; otherwise it waits until code 7 is read.
      const bool at_press = (flags >> 8) & 1;
      if (at_press) {
        dispatch = true;
      } else if (k >= 3) {
        // Keys 3 to 6 wait for code 7 and ignore other codes meanwhile. Frames go on during the
        // wait, and a failing frame step ends the command.
        for (;;) {
          if (Error e = brenn95_frame_step(r, 15); e != Error::None) return sys_done(e);
          if (brenn95_read_key(r) == 7) break;
        }
        dispatch = true;
      } else {
        // Keys 1 and 2 can be called off: a code other than 0 and 7 ends the wait with dispatch
        // still false. Key 1 followed by 7 runs procedure 32; key 1 followed by 3 does not.
        for (;;) {
          if (Error e = brenn95_frame_step(r, 15); e != Error::None) return sys_done(e);
          const uint32_t k2 = brenn95_read_key(r);
          if (Error e = brenn95_post_key(r, k2); e != Error::None) return sys_done(e);
          if (k2 == 7) {
            dispatch = true;
            break;
          }
          if (k2 != 0) break;
        }
      }
    }
    if (dispatch) {
      b = b95_run_procedure(in, 31 + k);
      if (!flows_on(b)) return b;
    } else {
      // A round that ran no key procedure steps a frame here; after a key procedure the loop goes
      // straight on to its next round.
      if (Error e = brenn95_frame_step(r, 30); e != Error::None) return sys_done(e);
    }
  }
  return sys_done(b95_restore_cursor(in, after));
}

// --- 20: menus ---------------------------------------------------------------------------------

// One item of procedure 40's list: its text position and whether it shows.
struct MenuItem {
  // Stays 0 for the end mark, where it is not a position.
  uint64_t text = 0;
  bool shown = true;
  bool end = false;
};

// Reads the item whose separator is at `at`; leaves `at` on the next
// separator.
Result<MenuItem> next_item(Brenn95Interpreter& in, std::span<const uint8_t> code, uint64_t& at) {
  if (at >= code.size()) return Error::EndOfCode;
  MenuItem item;
  // The end mark leaves `at` where it is. A list that runs out of code without a mark gives
  // EndOfCode on the call after its last item.
  if (code[at] == 0) {
    item.end = true;
    return item;
  }
  ++at;
  // Code 15 after the separator opens a condition, and a value of 0 hides the item. With the
  // separator at 0, code 15 at 1 and a three-byte expression from 2, the text starts at 5. The
  // condition is evaluated anew at each reading, so an item can show at one time and be hidden at
  // another.
  if (at < code.size() && code[at] == 15) {
    MesCodeReader cond{code.data(), code.size(), at + 1};
    Result<uint16_t> v = mes_eval_expr(in.expr, cond);
    if (!v.ok()) return v.error;
    item.shown = v.value != 0;
    at = cond.position;
  }
  // The text runs up to the next 2 or 0. A hidden item is scanned as well, so that `at` reaches
  // the item after it.
  item.text = at;
  while (at < code.size() && code[at] != 2 && code[at] != 0) ++at;
  return item;
}

// Checks the index against the table's capacity, not against the number of entries the last build
// filled.
Result<uint32_t> menu_index(const MesParamList& p) {
  Result<uint16_t> i = brenn95_numeric_param(p, 1);
  if (!i.ok()) return i.error;
  if (i.value >= kBrenn95MenuEntries) return Error::Brenn95MenuIndexOutOfBounds;
  return uint32_t{i.value};
}

Brenn95BlockResult menu(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  Result<uint16_t> selector = brenn95_numeric_param(p, 0);
  if (!selector.ok()) return sys_done(selector.error);
  // Selector 0 builds the menu from procedure 40, 1 counts its shown items, 2 runs an entry's text
  // and 3 gives an entry's number. Selectors 2 and 3 read what selector 0 wrote, so a build has to
  // come first.
  const Brenn95ProcedureSlot& list = in.procedures[kProcEvent];
  const std::span<uint8_t> g = b95_guest(r);
  switch (selector.value) {
    case 0: {
      if (!list.defined) return sys_done(Error::UndefinedProcedure);
      // The host's entries and the guest's words are cleared together, before the limit is
      // checked, so a refused build leaves no old entries behind. The clearing runs up to
      // kAppliedPalette and so depends on the order of the guest fields.
      for (Brenn95MenuEntry& e : r.handle_hooks.menu) e = {};
      std::memset(g.data() + b95::kMenuWords, 0, b95::kAppliedPalette - b95::kMenuWords);
      const uint16_t last = b95_word(r, b95::kMenuLast);
      // `last` is an index, not a count: 4 allows five entries, 0 to 4.
      if (last >= kBrenn95MenuEntries) return sys_done(Error::Brenn95MenuCapacityExceeded);
      uint32_t skip = b95_word(r, b95::kMenuSkip);
      uint64_t at = list.start;
      uint32_t j = 0;
      // `number` counts hidden and skipped items too, so it is the item's place in the whole list,
      // while `skip` is used up by shown items. With A, hidden B, C and D and a skip of 1, entry 0
      // is C with number 3 and entry 1 is D with number 4.
      for (uint16_t number = 1; j <= last; ++number) {
        Result<MenuItem> item = next_item(in, list.code, at);
        if (!item.ok()) return sys_done(item.error);
        if (item.value.end) break;
        if (!item.value.shown) continue;
        if (skip > 0) {
          --skip;
          continue;
        }
        Result<uint32_t> handle = brenn95_register_handle(
            r, {reinterpret_cast<uintptr_t>(list.code.data()), list.code.size(), item.value.text});
        if (!handle.ok()) return sys_done(handle.error);
        r.handle_hooks.menu[j] = {list.code, item.value.text, 1, number};
        // An entry takes six bytes: the handle's low half, its high half, then the number. Entry 2
        // starts at offset 12. Selectors 2 and 3 read the same layout.
        b95_set_word(r, b95::kMenuWords + 6 * j, static_cast<uint16_t>(handle.value));
        b95_set_word(r, b95::kMenuWords + 6 * j + 2, static_cast<uint16_t>(handle.value >> 16));
        b95_set_word(r, b95::kMenuWords + 6 * j + 4, number);
        ++j;
      }
      return sys_done();
    }
    case 1: {
      if (!list.defined) return sys_done(Error::UndefinedProcedure);
      uint64_t at = list.start;
      uint16_t count = 0;
      // The limit counts items read, hidden ones included, and the skip is not applied here.
      for (uint32_t i = 0; i < kBrenn95MenuEntries; ++i) {
        Result<MenuItem> item = next_item(in, list.code, at);
        if (!item.ok()) return sys_done(item.error);
        if (item.value.end) break;
        if (item.value.shown) ++count;
      }
      b95_set_word(r, b95::kMenuCount, count);
      return sys_done();
    }
    case 2: {
      Result<uint32_t> i = menu_index(p);
      if (!i.ok()) return sys_done(i.error);
      // Joins the halves selector 0 stored: 0x0001 and 0x0002 give 0x00020001.
      const uint32_t handle = b95_word(r, b95::kMenuWords + 6 * i.value) |
                              uint32_t{b95_word(r, b95::kMenuWords + 6 * i.value + 2)} << 16;
      Result<Brenn95HandleKey> key = brenn95_lookup_handle(r, handle);
      if (!key.ok()) return sys_done(key.error);
      // The handle holds the code's address as a number, so the bytes registered by selector 0
      // must still be at that address.
      const std::span<const uint8_t> code(reinterpret_cast<const uint8_t*>(key.value.code),
                                          key.value.length);
      return b95_run_at(in, code, key.value.pc);
    }
    case 3: {
      Result<uint32_t> i = menu_index(p);
      if (!i.ok()) return sys_done(i.error);
      const uint16_t v = b95_word(r, b95::kMenuWords + 6 * i.value + 4);
      // Without a string the number goes to the result word. With one, each of its bytes names a
      // 16-bit variable to receive the number: 'A', 65, stands at kVariables + 130.
      if (b95_param(p, 2).kind != MesParamKind::String) {
        b95_set_word(r, b95::kResult, v);
        return sys_done();
      }
      const Brenn95String names = brenn95_literal_string_param(p, 2, brenn95_code(in));
      if (names.error != Error::None) return sys_done(names.error);
      for (uint8_t b : names.bytes)
        if (Error e = b95_put16(g, b95::kVariables + 2u * b, v); e != Error::None) return sys_done(e);
      return sys_done();
    }
    default: return sys_done();
  }
}

// --- 22-27: palette and rectangles ------------------------------------------------------------

Error palette(Brenn95HostTable& host, Brenn95Runtime& r, const MesParamList& p) {
  Result<uint16_t> selector = brenn95_numeric_param(p, 0);
  if (!selector.ok()) return selector.error;
  // Flag 0x10 turns saving off for both the set and the fade.
  const bool save = !(script_flags(r) & 0x10);
  if (selector.value == 2) return brenn95_palette_set(r.palette_hooks, b95_option(p, 1), save);
  if (selector.value == 3)
    return brenn95_palette_fade(r.palette_hooks, b95_option(p, 1), save, b95_option(p, 2),
                                b95_option(p, 4), host.fade_speedup != 0);
  return Error::None;
}

Error highlight(Brenn95Runtime& r, const MesParamList& p) {
  Result<Brenn95Rect> rect = brenn95_text_grid_rect(p, 0);
  if (!rect.ok()) return rect.error;
  Brenn95Raster& ra = *r.raster;
  const uint16_t plane = b95_word(r, b95::kTextPlane);
  Result<Brenn95Surface> s = brenn95_surface_descriptor(ra, plane);
  if (!s.ok()) return s.error;
  const Brenn95Rect q = rect.value;
  // The position is compared first so that the unsigned subtraction cannot wrap. On a 640-wide
  // surface, x 600 with width 50 fails because 50 > 40.
  if (q.x > s.value.width || q.width > s.value.width - q.x || q.y > s.value.height ||
      q.height > s.value.height - q.y)
    return Error::RasterRectangleOutOfBounds;
  const uint8_t fill = r.guest[b95::kFillColour];
  for (uint32_t row = 0; row < q.height; ++row) {
    uint8_t* line = s.value.pixels + uint64_t{q.y + row} * s.value.stride + q.x;
    // Drawing the same highlight twice brings back colours 0 to 15: 5 with fill 15 becomes 10,
    // then 5 again. The mask drops the upper four bits, so a higher colour does not come back.
    for (uint32_t c = 0; c < q.width; ++c) line[c] = static_cast<uint8_t>((line[c] ^ fill) & 0x0F);
  }
  return brenn95_present_slot_rect(ra, plane, q);
}

Error rectangle_copy(Brenn95Runtime& r, uint8_t command, const MesParamList& p) {
  Brenn95Raster& ra = *r.raster;
  // Without parameters command 27 works on the area in the picture words, which show_bitmap also
  // fills. Left and width are held there in units of 8 pixels, top and height in pixels.
  if (command == 27 && p.count == 0) {
    const int64_t l = b95_word(r, b95::kPictureLeft), t = b95_word(r, b95::kPictureTop);
    const int64_t w = b95_word(r, b95::kPictureWidth), h = b95_word(r, b95::kPictureHeight);
    Result<Brenn95Rect> rect = brenn95_rect_from_corners(8 * l, t, 8 * (l + w) - 9, t + h - 1);
    if (!rect.ok()) return rect.error;
    return brenn95_slot_copy(ra, 1, rect.value, 2, static_cast<uint32_t>(8 * l),
                             static_cast<uint32_t>(t), true);
  }
  Result<Brenn95Rect> rect = brenn95_text_grid_rect(p, 0);
  if (!rect.ok()) return rect.error;
  // Parameters 4 to 7: the slot the rectangle lies in, the x and y in the other slot, and that
  // other slot. x is in units of 8 pixels, so 5 means 40; y is used as given.
  uint16_t v[4];
  for (size_t i = 0; i < 4; ++i) {
    Result<uint16_t> n = brenn95_numeric_param(p, 4 + i);
    if (!n.ok()) return n.error;
    v[i] = n.value;
  }
  const uint32_t x = uint32_t{v[1]} * 8;
  if (command == 26) return brenn95_slot_exchange(ra, v[0], rect.value, v[3], x, v[2], false);
  return brenn95_slot_copy(ra, v[0], rect.value, v[3], x, v[2], command == 27);
}

// --- 28, 29: raw data and bitmaps -------------------------------------------------------------

Brenn95AssetResult named_asset(Brenn95HostTable& host, Brenn95Interpreter& in,
                               const MesParamList& p) {
  Brenn95Runtime& r = *host.runtime;
  const Brenn95String name = brenn95_string_param(r.loader, p, 0, brenn95_code(in));
  if (name.error != Error::None) {
    // A bad name comes back as an asset result, so callers test one error for both the name and
    // the load.
    Brenn95AssetResult a;
    a.error = name.error;
    return a;
  }
  return host.load_asset(host.loader_owner, b95_text(name.bytes));
}

Error raw_load(Brenn95HostTable& host, Brenn95Interpreter& in, const MesParamList& p) {
  Brenn95Runtime& r = *host.runtime;
  const Brenn95AssetResult asset = named_asset(host, in, p);
  if (asset.error != Error::None) return asset.error;
  Result<std::span<uint8_t>> bank = brenn95_bank_bytes(r.banks, b95_word(r, b95::kCurrentBank));
  if (!bank.ok()) return bank.error;
  Result<uint16_t> o = brenn95_numeric_param(p, 1);
  if (!o.ok()) return o.error;
  const uint64_t size = bank.value.size();
  // Written as a subtraction, after the offset is known to fit. In a bank of 65536 bytes, offset
  // 65000 leaves 536, so an asset of 600 bytes is refused before a byte is written.
  if (o.value > size || asset.contents.size() > size - o.value)
    return Error::Brenn95RawAssetExceedsBank;
  if (!asset.contents.empty())
    std::memcpy(bank.value.data() + o.value, asset.contents.data(), asset.contents.size());
  return host.set_asset_names(r, asset, 0);
}

using Bitmap = Brenn95Bitmap;

}  // namespace

// Accepts uncompressed 8-bit bitmaps with the 40-byte info header. Its checks are what lets
// brenn95_bitmap_decode read the pixels without bounds tests.
Result<Brenn95Bitmap> brenn95_bitmap_header(std::span<const uint8_t> f) {
  if (f.size() < 54) return Error::TruncatedBrenn95Bitmap;
  const uint8_t* b = f.data();
  if (b[0] != 'B' || b[1] != 'M') return Error::InvalidBrenn95Bitmap;
  if (load_le32(b + 14) != 40 || load_le16(b + 26) != 1 || load_le16(b + 28) != 8 ||
      load_le32(b + 30) != 0)
    return Error::UnsupportedBrenn95Bitmap;
  const int32_t w = static_cast<int32_t>(load_le32(b + 18));
  const int32_t h = static_cast<int32_t>(load_le32(b + 22));
  // These two fields are the format's resolution; here they carry the picture's position on the
  // target plane.
  const int32_t xr = static_cast<int32_t>(load_le32(b + 38));
  const int32_t yr = static_cast<int32_t>(load_le32(b + 42));
  // Read as signed, so a negative height, the format's mark for rows stored top down, is refused
  // here.
  if (w < 1 || h < 1 || xr < 0 || yr < 0) return Error::UnsupportedBrenn95Bitmap;
  Bitmap m;
  m.width = static_cast<uint32_t>(w);
  m.height = static_cast<uint32_t>(h);
  m.x = static_cast<uint32_t>(xr);
  m.y = static_cast<uint32_t>(yr);
  const uint32_t c = load_le32(b + 46);
  // 0 and values above 255 mean a full palette of 256.
  m.colours = c >= 1 && c <= 255 ? c : 256;
  m.pixels = load_le32(b + 10);
  // The pixels may not overlap the palette of four bytes a colour: with 16 colours they start at
  // 54 + 64 = 118 or later.
  if (m.pixels < 54 + 4ull * m.colours) return Error::InvalidBrenn95Bitmap;
  // File rows are padded to a multiple of four bytes: a width of 5 takes 8.
  m.row = (uint64_t{m.width} + 3) & ~uint64_t{3};
  // With the product kept below 2^32, the sum in the next check cannot wrap in 64 bits.
  if (m.row * m.height >= (uint64_t{1} << 32)) return Error::DimensionOverflow;
  if (m.pixels + m.row * m.height > f.size()) return Error::TruncatedBrenn95Bitmap;
  return m;
}

// The picture as an indexed image: its palette, rows bottom up.
Result<CgImage*> brenn95_bitmap_decode(Allocator a, std::span<const uint8_t> f,
                                       const Brenn95Bitmap& m) {
  // `m` must come from brenn95_bitmap_header for these same bytes. The caller owns the image
  // returned and frees it with cg_free.
  Result<CgImage*> img = cg_alloc_indexed(a, m.width, m.height);
  if (!img.ok()) return img.error;
  CgImage* c = img.value;
  c->x = m.x;
  c->y = m.y;
  if (c->palette) std::memcpy(c->palette, f.data() + 54, 4u * m.colours);
  for (uint32_t row = 0; row < m.height; ++row) {
    // The file holds its bottom row first: for a height of 3, output row 0 reads file row 2. The
    // output is `width` bytes a row, so the padding is dropped.
    const uint8_t* in = f.data() + m.pixels + uint64_t{m.height - 1 - row} * m.row;
    uint8_t* out = c->pixels + uint64_t{row} * m.width;
    for (uint32_t col = 0; col < m.width; ++col) {
      // Each pixel must name a colour the palette holds; with 16 colours, index 16 is refused. The
      // half-filled image is freed before the error is returned.
      if (in[col] >= m.colours) {
        (void)cg_free(c);
        return Error::InvalidBrenn95PaletteIndex;
      }
      out[col] = in[col];
    }
  }
  return c;
}

namespace {

Error show_bitmap(Brenn95HostTable& host, Brenn95Runtime& r, const Brenn95AssetResult& asset,
                  CgImage& pic, const Bitmap& m) {
  Brenn95Raster& ra = *r.raster;
  const uint16_t plane = b95_word(r, b95::kTextPlane);
  Result<Brenn95Surface> target = brenn95_surface_descriptor(ra, plane);
  if (!target.ok()) return target.error;
  const Brenn95Rect rect{m.x, m.y, m.width, m.height};
  if (m.x > target.value.width || m.width > target.value.width - m.x ||
      m.y > target.value.height || m.height > target.value.height - m.y)
    return Error::RasterRectangleOutOfBounds;
  if (plane != 0) KZ3_TRY(brenn95_slot_fill(ra, plane, rect, ra.key_colour));
  // The picture's area in units of 8 pixels, widened to whole units. x 12 and width 10 give left 1
  // and (12 + 10 + 7) / 8 - 1 = 2, which is pixels 8 to 23.
  b95_set_word(r, b95::kPictureLeft, static_cast<uint16_t>(m.x / 8));
  b95_set_word(r, b95::kPictureWidth,
               static_cast<uint16_t>((uint64_t{m.x} + m.width + 7) / 8 - m.x / 8));
  b95_set_word(r, b95::kPictureTop, static_cast<uint16_t>(m.y));
  b95_set_word(r, b95::kPictureHeight, static_cast<uint16_t>(m.height));
  b95_set_word(r, b95::kPictureReset, 0);
  if (!pic.palette) return Error::InvalidBitmapPalette;
  // Script flag bit 0 leaves the target palette as it is, so the picture is drawn without bringing
  // in its own colours.
  if (!(script_flags(r) & 1)) {
    uint8_t* target_palette = r.guest + b95::kTargetPalette;
    for (uint32_t i = 0; i < m.colours; ++i) {
      // The key colour's entry keeps the value it had.
      if (i == ra.key_colour) continue;
      const uint8_t* e = pic.palette + 4 * i;  // blue, green, red
      target_palette[4 * i] = e[0];
      target_palette[4 * i + 1] = e[2];
      target_palette[4 * i + 2] = e[1];
    }
  }
  if (ra.ops.stop_animation) ra.ops.stop_animation(ra.ops.host);
  // Looked up again after stop_animation has run, so the copy uses the surface as it stands then.
  Result<Brenn95Surface> dst = brenn95_surface_descriptor(ra, plane);
  if (!dst.ok()) return dst.error;
  const Brenn95Surface src{pic.pixels, pic.pixels_len, pic.width, pic.height, pic.width};
  // Key pixels are left out just on plane 0, and there when key_on_screen is set. On other planes
  // they are copied like the rest.
  const std::optional<uint8_t> key =
      plane == 0 && ra.key_on_screen ? std::optional<uint8_t>(ra.key_colour) : std::nullopt;
  KZ3_TRY(brenn95_raster_copy(src, {0, 0, m.width, m.height}, dst.value, m.x, m.y, key));
  KZ3_TRY(brenn95_present_slot_rect(ra, plane, rect));
  // Recorded after the picture has been drawn and presented, so a failed draw leaves the asset
  // names unchanged.
  return host.set_asset_names(r, asset, 1);
}

Error bitmap(Brenn95HostTable& host, Brenn95Interpreter& in, const MesParamList& p) {
  Brenn95Runtime& r = *host.runtime;
  const Brenn95AssetResult asset = named_asset(host, in, p);
  if (asset.error != Error::None) return asset.error;
  Result<Bitmap> m = brenn95_bitmap_header(asset.contents);
  if (!m.ok()) return m.error;
  Result<CgImage*> pic = brenn95_bitmap_decode(r.allocator, asset.contents, m.value);
  if (!pic.ok()) return pic.error;
  // The error is held until the decoded picture has been freed, on success and failure alike.
  const Error e = show_bitmap(host, r, asset, *pic.value, m.value);
  (void)cg_free(pic.value);
  return e;
}

// --- 30, 31: other scripts ---------------------------------------------------------------------

Brenn95LoaderHooks sys_loader_hooks(Brenn95HostTable& host) {
  return {host.loader_owner, host.load_asset, host.trace_asset_load};
}

Brenn95BlockResult call_script(Brenn95HostTable& host, Brenn95Interpreter& in,
                               const MesParamList& p) {
  Brenn95Runtime& r = *host.runtime;
  Brenn95ScriptLoader& loader = *host.loader;
  // Guards the 32-byte copies of the name field below.
  if (loader.name_field.size() < 32) return sys_done(Error::InvalidBrenn95CodeBank);
  const Brenn95String name = brenn95_string_param(loader, p, 0, brenn95_code(in));
  if (name.error != Error::None) return sys_done(name.error);
  char called[kBrenn95NameField];
  b95_copy(called, name.bytes.data(), name.bytes.size());
  const std::string_view called_name(called, name.bytes.size());
  uint8_t saved_name[32];
  // The field names the calling script; this copy is what it is loaded again from after the called
  // one ends.
  std::memcpy(saved_name, loader.name_field.data(), 32);
  const Brenn95Cursor saved_cursor = b95_save_cursor(in);
  Brenn95ProcedureSlot saved_procedures[kBrenn95ProcedureCount];
  std::memcpy(static_cast<void*>(saved_procedures), in.procedures, sizeof saved_procedures);
  const uint16_t flags = script_flags(r);
  // Flag 4 is up while the called script runs.
  b95_set_word(r, b95::kScriptFlags, static_cast<uint16_t>(flags | 4));
  const uint32_t saved_word = loader.saved_word;
  loader.saved_word = 0;
  if (Error e = brenn95_load_script(loader, in, sys_loader_hooks(host), called_name); e != Error::None)
    return sys_done(e);
  const Brenn95BlockResult b = brenn95_run_script(in);
  if (b.error != Error::None) return b;
  // A flow with bit 1 or 4 goes up unchanged, and so does an error, without the caller's state
  // being restored. Flow 5, for example, reaches the top level, which then loads another script. A
  // flow of 0 or 2 goes on to the restore.
  if (static_cast<uint8_t>(b.flow) & 5) return b;
  loader.saved_word = saved_word;
  // Puts back just flag 4 and keeps the called script's other changes: with 0x0100 before and
  // 0x0904 after the call, the result is 0x0900.
  b95_set_word(r, b95::kScriptFlags,
               static_cast<uint16_t>((script_flags(r) & ~4u) | (flags & 4u)));
  std::memcpy(static_cast<void*>(in.procedures), saved_procedures, sizeof saved_procedures);
  const void* nul = std::memchr(saved_name, 0, sizeof saved_name);
  if (!nul) return sys_done(Error::UnterminatedBrenn95ScriptName);
  const std::string_view back(reinterpret_cast<const char*>(saved_name),
                              static_cast<size_t>(static_cast<const uint8_t*>(nul) - saved_name));
  if (Error e = brenn95_load_script(loader, in, sys_loader_hooks(host), back); e != Error::None)
    return sys_done(e);
  // Comes last, because the cursor is a place in the caller's script, which has to be loaded again
  // first.
  return sys_done(b95_restore_cursor(in, saved_cursor));
}

}  // namespace

// Picks the handler by command number and gives its outcome as an error and a flow. Most handlers
// end with End; commands 30 and 33 can ask for Load, while 19, 20 and 31 can pass on the flow of
// code they ran.
Brenn95BlockResult b95_system_command(Brenn95HostTable& host, Brenn95Interpreter& in,
                                      Brenn95Command c, const MesParamList& p) {
  Brenn95Runtime& r = *host.runtime;
  switch (c.number) {
    case 19: return event_loop(r, in, p);
    case 20: return menu(r, in, p);
    case 22: return sys_done(palette(host, r, p));
    case 23: {
      Result<Brenn95Rect> rect = brenn95_text_grid_rect(p, 0);
      if (!rect.ok()) return sys_done(rect.error);
      return sys_done(brenn95_slot_fill(*r.raster, b95_word(r, b95::kTextPlane), rect.value,
                                    r.guest[b95::kFillColour]));
    }
    case 24: return sys_done(highlight(r, p));
    case 25:
    case 26:
    case 27: return sys_done(rectangle_copy(r, c.number, p));
    case 28: return sys_done(raw_load(host, in, p));
    case 29: return sys_done(bitmap(host, in, p));
    case 30: {
      const Brenn95String name = brenn95_string_param(r.loader, p, 0, brenn95_code(in));
      if (name.error != Error::None) return sys_done(name.error);
      // Just records the name. The loading is left to the level that acts on the Load flow.
      if (Error e = brenn95_set_script_name(*host.loader, b95_text(name.bytes)); e != Error::None)
        return sys_done(e);
      return {Error::None, Brenn95Flow::Load};
    }
    case 31: return call_script(host, in, p);
    case 33: {
      // The save service is optional in the host table, and without it command 33 fails instead of
      // being passed over.
      if (!host.native_save) return sys_done(Error::NativeServiceNotYetBound);
      const Brenn95SaveResult s = host.native_save(r, in, p);
      if (s.error != Error::None) return sys_done(s.error);
      return {Error::None,
              s.action == Brenn95SaveAction::ReloadMes ? Brenn95Flow::Load : Brenn95Flow::End};
    }
    // Other numbers, 52 among them, succeed without an effect.
    default: return sys_done();
  }
}

}  // namespace kz3
