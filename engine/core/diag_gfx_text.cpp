// core/diag_gfx_text.cpp: the errors of the graphics, effect, text and cursor
// modules and the SDL error routines shared with the game catalogue. Every
// line ends the run: "*ERROR*" lines through the error printers, surface and
// depth errors through the log core.
#include "core/diag_gfx_text.h"

namespace kz3 {
namespace {

// One SDL failure site: the location printed inside the "*ERROR*(...)" prefix and the call that
// selects the format string. No message text is stored, because sdl_format derives the whole line
// from the call, so sites that fail in the same SDL function share one format.
struct SdlSite {
  SourceLoc loc;
  SdlCall call;
};

// The row position is the site code: category 0 of diag_catalogue_gfx_text indexes this table with
// the low seven bits of the site. Inserting or reordering rows would make existing codes report
// another location, so the trailing index numbers must stay true. Rows 5 and 6 share function and
// call and differ only in line, 190 against 205, so the index is what tells them apart. Seven bits
// can address at most 128 rows.
const SdlSite kSdlSites[kGfxSdlSiteCount] = {
    {{"gfx", "gfx_create_surface", 120}, SdlCall::CreateRGBSurfaceWithFormat},  // 0
    {{"gfx", "gfx_create_surface", 135}, SdlCall::FillRect},  // 1
    {{"gfx", "gfx_create_texture", 150}, SdlCall::CreateTexture},  // 2
    {{"gfx", "gfx_get_overlay", 165}, SdlCall::CreateRGBSurfaceWithFormat},  // 3
    {{"gfx", "gfx_get_overlay", 180}, SdlCall::FillRect},  // 4
    {{"gfx", "gfx_init_window", 190}, SdlCall::CreateRGBSurfaceWithFormat},  // 5
    {{"gfx", "gfx_init_window", 205}, SdlCall::CreateRGBSurfaceWithFormat},  // 6
    {{"gfx", "gfx_init_window", 220}, SdlCall::FillRect},  // 7
    {{"gfx", "gfx_init_window", 235}, SdlCall::FillRect},  // 8
    {{"gfx", "gfx_init", 250}, SdlCall::Init},  // 9
    {{"gfx", "gfx_init", 260}, SdlCall::InitSubSystem},  // 10
    {{"gfx", "gfx_init", 275}, SdlCall::InitSubSystem},  // 11
    {{"gfx", "gfx_init", 290}, SdlCall::CreateWindow},  // 12
    {{"gfx", "gfx_init", 305}, SdlCall::CreateRenderer},  // 13
    {{"gfx", "gfx_init", 320}, SdlCall::SetRenderDrawColor},  // 14
    {{"gfx", "gfx_init", 330}, SdlCall::RenderSetLogicalSize},  // 15
    {{"gfx", "gfx_update", 345}, SdlCall::BlitSurface},  // 16
    {{"gfx", "gfx_update", 360}, SdlCall::BlitSurface},  // 17
    {{"gfx", "gfx_update", 375}, SdlCall::FillRect},  // 18
    {{"gfx", "gfx_update", 390}, SdlCall::BlitScaled},  // 19
    {{"gfx", "gfx_update", 400}, SdlCall::UpdateTexture},  // 20
    {{"gfx", "gfx_update", 415}, SdlCall::UpdateTexture},  // 21
    {{"gfx", "gfx_update", 430}, SdlCall::RenderClear},  // 22
    {{"gfx", "gfx_update", 445}, SdlCall::RenderCopy},  // 23
    {{"gfx", "_gfx_display_fade_out", 460}, SdlCall::FillRect},  // 24
    {{"gfx", "_gfx_display_fade_out", 470}, SdlCall::UpdateTexture},  // 25
    {{"gfx", "_gfx_display_fade_out", 485}, SdlCall::SetTextureBlendMode},  // 26
    {{"gfx", "_gfx_display_fade_out", 500}, SdlCall::SetTextureAlphaMod},  // 27
    {{"gfx", "_gfx_display_fade_out", 515}, SdlCall::RenderClear},  // 28
    {{"gfx", "_gfx_display_fade_out", 530}, SdlCall::RenderCopy},  // 29
    {{"gfx", "_gfx_display_fade_out", 540}, SdlCall::RenderCopy},  // 30
    {{"gfx", "_gfx_display_fade_out", 555}, SdlCall::SetTextureAlphaMod},  // 31
    {{"gfx", "_gfx_display_fade_out", 570}, SdlCall::RenderClear},  // 32
    {{"gfx", "_gfx_display_fade_out", 585}, SdlCall::RenderCopy},  // 33
    {{"gfx", "_gfx_display_fade_in", 600}, SdlCall::UpdateTexture},  // 34
    {{"gfx", "_gfx_display_fade_in", 610}, SdlCall::SetTextureBlendMode},  // 35
    {{"gfx", "_gfx_display_fade_in", 625}, SdlCall::BlitSurface},  // 36
    {{"gfx", "_gfx_display_fade_in", 640}, SdlCall::UpdateTexture},  // 37
    {{"gfx", "_gfx_display_fade_in", 655}, SdlCall::SetTextureAlphaMod},  // 38
    {{"gfx", "_gfx_display_fade_in", 670}, SdlCall::RenderClear},  // 39
    {{"gfx", "_gfx_display_fade_in", 680}, SdlCall::RenderCopy},  // 40
    {{"gfx", "_gfx_display_fade_in", 695}, SdlCall::RenderCopy},  // 41
    {{"gfx", "_gfx_display_fade_in", 710}, SdlCall::RenderClear},  // 42
    {{"gfx", "_gfx_display_fade_in", 725}, SdlCall::RenderCopy},  // 43
    {{"gfx", "gfx_display_hide", 740}, SdlCall::SetRenderDrawColor},  // 44
    {{"gfx", "gfx_display_hide", 750}, SdlCall::RenderClear},  // 45
    {{"gfx", "gfx_display_unhide", 765}, SdlCall::SetRenderDrawColor},  // 46
    {{"gfx", "_gfx_update_palette", 780}, SdlCall::SetPaletteColors},  // 47
    {{"gfx", "gfx_copy_begin", 795}, SdlCall::LockSurface},  // 48
    {{"gfx", "gfx_copy_begin", 810}, SdlCall::LockSurface},  // 49
    {{"gfx", "gfx_fill_begin", 820}, SdlCall::LockSurface},  // 50
    {{"gfx", "gfx_direct_copy", 835}, SdlCall::BlitSurface},  // 51
    {{"gfx", "gfx_direct_copy_masked", 850}, SdlCall::SetColorKey},  // 52
    {{"gfx", "gfx_direct_copy_masked", 865}, SdlCall::BlitSurface},  // 53
    {{"gfx", "gfx_direct_copy_masked", 880}, SdlCall::SetColorKey},  // 54
    {{"gfx", "gfx_blend", 890}, SdlCall::SetSurfaceBlendMode},  // 55
    {{"gfx", "gfx_blend", 905}, SdlCall::SetSurfaceAlphaMod},  // 56
    {{"gfx", "gfx_blend", 920}, SdlCall::BlitSurface},  // 57
    {{"gfx", "gfx_blend", 935}, SdlCall::SetSurfaceAlphaMod},  // 58
    {{"gfx", "gfx_blend", 950}, SdlCall::SetSurfaceBlendMode},  // 59
    {{"gfx", "gfx_blend_with_mask_color_to", 1193}, SdlCall::LockSurface},  // 60
    {{"gfx", "gfx_blend_with_mask_color_to", 1195}, SdlCall::LockSurface},  // 61
    {{"gfx", "gfx_blend_with_mask_color_to", 1197}, SdlCall::LockSurface},  // 62
    {{"gfx", "gfx_indexed_fill", 1005}, SdlCall::FillRect},  // 63
    {{"gfx", "gfx_direct_fill", 1020}, SdlCall::FillRect},  // 64
    {{"gfx", "gfx_direct_draw_cg", 1030}, SdlCall::CreateRGBSurfaceWithFormatFrom},  // 65
    {{"gfx", "gfx_direct_draw_cg", 1045}, SdlCall::BlitSurface},  // 66
    {{"gfx", "gfx_draw_cg", 1060}, SdlCall::LockSurface},  // 67
    {{"text", "glyph_blit_indexed", 123}, SdlCall::LockSurface},  // 68
    {{"text", "glyph_blit_indexed", 138}, SdlCall::LockSurface},  // 69
    {{"text", "gfx_text_draw_glyph_direct", 148}, SdlCall::BlitSurface},  // 70
    {{"text", "gfx_text_draw_glyph_direct", 163}, SdlCall::BlitSurface},  // 71
    {{"text", "ui_draw_text", 178}, SdlCall::BlitSurface},  // 72
    {{"cursor", "load_color_cursor", 123}, SdlCall::CreateRGBSurfaceWithFormatFrom},  // 73
    {{"cursor", "read_icon", 138}, SdlCall::CreateRGBSurfaceWithFormatFrom},  // 74
    {{"effect", "gfx_zoom", 120}, SdlCall::BlitScaled},  // 75
    {{"effect", "gfx_zoom", 135}, SdlCall::BlitSurface},  // 76
    {{"include/gfx_private", "gfx_lock_surface", 122}, SdlCall::LockSurface},  // 77
};

// A surface or depth failure that goes through the log core. The message has no location prefix of
// its own, as the location is handed over separately, unlike the SDL and TTF formats, which spell
// it out.
struct SurfaceSite {
  SourceLoc loc;
  const char* message;
};

// Indexed by the low four bits of the site, so at most 16 rows are reachable. The placeholders are
// tied to the branches in surface_error: row 0 takes a string, row 1 an unsigned value and the
// rest take nothing. A new row with %s would need its own branch there, or it would be given an
// integer where a pointer is expected.
const SurfaceSite kSurfaceSites[kGfxSurfaceSiteCount] = {
    {{"gfx", "_gfx_decode_direct", 300}, "Invalid bpp for %s\n"},  // 0
    {{"gfx", "gfx_set_screen_surface", 337}, "Invalid surface number: %u\n"},  // 1
    {{"gfx", "gfx_blend", 374}, "Invalid bpp for gfx_blend\n"},  // 2
    {{"gfx", "gfx_blend_masked", 411}, "Invalid bpp for gfx_blend_masked\n"},  // 3
    {{"gfx", "gfx_invert_colors", 448}, "Invalid bpp for gfx_invert_colors\n"},  // 4
    {{"gfx", "gfx_blend_fill", 485}, "Invalid bpp for gfx_blend_fill\n"},  // 5
    {{"gfx", "gfx_draw_cg", 522}, "Tried to draw direct-color CG to indexed surface\n"},  // 6
    {{"gfx", "gfx_draw_cg", 559}, "Tried to draw indexed CG to direct-color surface\n"},  // 7
    {{"effect", "gfx_fade_down", 596}, "Invalid bpp for gfx_fade_down\n"},  // 8
    {{"effect", "gfx_fade_right", 633}, "Invalid bpp for gfx_fade_right\n"},  // 9
    {{"effect", "gfx_pixelate", 670}, "Invalid bpp for gfx_pixelate\n"},  // 10
    {{"effect", "gfx_blink_fade", 707}, "Invalid bpp for gfx_blink_fade\n"},  // 11
    {{"effect", "gfx_fade_progressive", 744}, "Invalid bpp for gfx_fade_progressive\n"},  // 12
};

// A font library failure. Each site carries its complete format, since the four sites name four
// different TTF functions and there is no call enum to look one up by.
struct TtfSite {
  SourceLoc loc;
  const char* format;
};

// Four rows match the two-bit mask applied to the site, so the lookup needs no range check.
// Changing the row count means changing that mask as well. Each format consumes file, function and
// line first, then a length and a pointer for %.*s.
const TtfSite kTtfSites[4] = {
    {{"text", "gfx_text_init", 96}, "*ERROR*(%s:%s:%d): TTF_Init: %.*s\n"},
    {{"text", "gfx_text_draw_glyph_indexed", 214},
     "*ERROR*(%s:%s:%d): TTF_RenderGlyph32_Solid: %.*s\n"},
    {{"text", "gfx_text_draw_glyph_direct", 287},
     "*ERROR*(%s:%s:%d): TTF_RenderGlyph32_Blended: %.*s\n"},
    {{"text", "open_font", 402}, "*ERROR*(%s:%s:%d): TTF_OpenFont: %.*s\n"},
};

// Category 2 has this single location, so neither the site nor the payload is read for it.
const SourceLoc kFontInsert = {"text", "font_insert", 151};

// Maps a call to a full printf format kept as one literal. Every result must start with the same
// "*ERROR*(%s:%s:%d): " prefix and follow it with the name and a colon, because diag_sdl_call_name
// cuts the name back out of this text. With no default label, compilers that check enum switches
// can warn when a new call lacks a case.
const char* sdl_format(SdlCall call) {
  switch (call) {
    case SdlCall::BlitScaled:
      return "*ERROR*(%s:%s:%d): SDL_BlitScaled: %.*s\n";
    case SdlCall::BlitSurface:
      return "*ERROR*(%s:%s:%d): SDL_BlitSurface: %.*s\n";
    case SdlCall::CreateRGBSurfaceWithFormat:
      return "*ERROR*(%s:%s:%d): SDL_CreateRGBSurfaceWithFormat: %.*s\n";
    case SdlCall::CreateRGBSurfaceWithFormatFrom:
      return "*ERROR*(%s:%s:%d): SDL_CreateRGBSurfaceWithFormatFrom: %.*s\n";
    case SdlCall::CreateRenderer:
      return "*ERROR*(%s:%s:%d): SDL_CreateRenderer: %.*s\n";
    case SdlCall::CreateTexture:
      return "*ERROR*(%s:%s:%d): SDL_CreateTexture: %.*s\n";
    case SdlCall::CreateWindow:
      return "*ERROR*(%s:%s:%d): SDL_CreateWindow: %.*s\n";
    case SdlCall::FillRect:
      return "*ERROR*(%s:%s:%d): SDL_FillRect: %.*s\n";
    case SdlCall::Init:
      return "*ERROR*(%s:%s:%d): SDL_Init: %.*s\n";
    case SdlCall::InitSubSystem:
      return "*ERROR*(%s:%s:%d): SDL_InitSubSystem: %.*s\n";
    case SdlCall::LockSurface:
      return "*ERROR*(%s:%s:%d): SDL_LockSurface: %.*s\n";
    case SdlCall::RenderClear:
      return "*ERROR*(%s:%s:%d): SDL_RenderClear: %.*s\n";
    case SdlCall::RenderCopy:
      return "*ERROR*(%s:%s:%d): SDL_RenderCopy: %.*s\n";
    case SdlCall::RenderDrawRect:
      return "*ERROR*(%s:%s:%d): SDL_RenderDrawRect: %.*s\n";
    case SdlCall::RenderSetLogicalSize:
      return "*ERROR*(%s:%s:%d): SDL_RenderSetLogicalSize: %.*s\n";
    case SdlCall::SetColorKey:
      return "*ERROR*(%s:%s:%d): SDL_SetColorKey: %.*s\n";
    case SdlCall::SetPaletteColors:
      return "*ERROR*(%s:%s:%d): SDL_SetPaletteColors: %.*s\n";
    case SdlCall::SetRenderDrawColor:
      return "*ERROR*(%s:%s:%d): SDL_SetRenderDrawColor: %.*s\n";
    case SdlCall::SetSurfaceAlphaMod:
      return "*ERROR*(%s:%s:%d): SDL_SetSurfaceAlphaMod: %.*s\n";
    case SdlCall::SetSurfaceBlendMode:
      return "*ERROR*(%s:%s:%d): SDL_SetSurfaceBlendMode: %.*s\n";
    case SdlCall::SetTextureAlphaMod:
      return "*ERROR*(%s:%s:%d): SDL_SetTextureAlphaMod: %.*s\n";
    case SdlCall::SetTextureBlendMode:
      return "*ERROR*(%s:%s:%d): SDL_SetTextureBlendMode: %.*s\n";
    case SdlCall::UpdateTexture:
      return "*ERROR*(%s:%s:%d): SDL_UpdateTexture: %.*s\n";
  }
  // Reached for a value outside the listed calls. It keeps the common shape, so printing still
  // works and diag_sdl_call_name yields "SDL".
  return "*ERROR*(%s:%s:%d): SDL: %.*s\n";
}

// The error text of categories 0 and 1: cut at its first NUL.
bool printable_text(const GfxTextDiagnostic& d, std::string_view* out) {
  // The payload keeps the text as a pointer and a length, both looked up at offset 0. The
  // resulting view borrows that memory, so it is valid only as long as the payload's text is.
  const char* p = d.value.text_ptr(0);
  // The limit is tested on the length after the cut, not on the stated length.
  const uint64_t len = diag_text_cut(p, d.value.text_len(0), kMaxPrintableText);
  // On failure *out is left untouched, and both callers return before using it.
  if (len > kMaxPrintableText) return false;
  *out = p ? std::string_view(p, static_cast<size_t>(len)) : std::string_view();
  // A null pointer that passes the length test counts as success with an empty view, so an error
  // without text still gets its line printed.
  return true;
}

// Reports a category 3 site through the log core. Its own argument errors and any error of the log
// call go back unchanged, and the caller turns only Error::None into the fatal result.
Error surface_error(const GfxTextDiagnostic& d, const FatalReporter& reporter) {
  // Higher bits are dropped before the range test: 0x12 selects row 2, while 0x1D becomes 13 and
  // is refused, as the rows end at 12.
  const uint8_t site = d.site & 0x0F;
  if (site >= kGfxSurfaceSiteCount) return Error::DiagnosticArgumentOutOfRange;
  const SurfaceSite& s = kSurfaceSites[site];
  // Row 0 is the one message with %s, so its payload is read as a pointer instead of a number.
  if (site == 0) {
    const char* name = d.value.text_ptr(0);
    // A null name is refused here rather than handed to %s. The stated length is not passed on, so
    // the name has to end with a NUL.
    if (!name) return Error::InvalidArgument;
    return log_message_fmt(reporter, s.loc, s.message, name);
  }
  // Only row 1 prints this value, through %u. The other messages have no placeholder for it.
  return log_message_fmt(reporter, s.loc, s.message, d.value.u32(0));
}

}  // namespace

// Recovers the SDL function name from the format, so the names are kept in one place. The view
// points into a static literal and never dangles, but it is not NUL-terminated at its end: ":
// %.*s" follows in memory, so use its size.
std::string_view diag_sdl_call_name(SdlCall call) {
  std::string_view f = sdl_format(call);
  // The prefix is 19 characters long, its placeholders counted as written. Dropping it from the
  // FillRect format leaves "SDL_FillRect: %.*s" and the line feed.
  f.remove_prefix(std::string_view("*ERROR*(%s:%s:%d): ").size());
  // The first colon left is the one after the name, at position 12 for FillRect, which gives
  // "SDL_FillRect".
  return f.substr(0, f.find(':'));
}

// Prints one SDL failure line for a call and location supplied by the caller, so it is not limited
// to the sites in kSdlSites. It returns the printer's result as it is; turning success into a
// fatal result is left to the caller.
Error diag_sdl_error(LogConsole& console, SdlCall call, const SourceLoc& loc,
                     std::string_view text) {
  // Tested again although printable_text has already done so for category 0, because other callers
  // can pass a view directly. Nothing is printed when the text is too long.
  if (text.size() > kMaxPrintableText) return Error::NativeDiagnosticTooLong;
  // The precision of %.*s comes before its pointer and must be an int, hence the cast. An empty
  // view may hold a null pointer, so "" is passed in its place.
  return log_printf_loc_arg2(console, sdl_format(call), loc,
                             static_cast<int32_t>(text.size()),
                             text.empty() ? "" : text.data());
}

// Prints the line for one diagnostic and never returns Error::None. Bad arguments return their own
// error before anything is printed. Categories 0 to 2 write to the console and ignore the
// reporter, which may then be null; category 3 needs the reporter and ignores the console.
Error diag_catalogue_gfx_text(const GfxTextDiagnostic& d, LogConsole& console,
                              const FatalReporter* reporter) {
  Error e = Error::None;
  std::string_view text;
  // Two bits give exactly the four cases below, so no default is needed and a category of 5 is
  // handled as 1.
  switch (d.category & 3) {
    case 0: {
      // The mask still allows values up to 127, beyond the last row at 77, so the range test has
      // to come before the lookup. With a bad site and an overlong text, the site error is the one
      // returned.
      const uint8_t site = d.site & 0x7F;
      if (site >= kGfxSdlSiteCount) return Error::DiagnosticArgumentOutOfRange;
      if (!printable_text(d, &text)) return Error::NativeDiagnosticTooLong;
      e = diag_sdl_error(console, kSdlSites[site].call, kSdlSites[site].loc, text);
      break;
    }
    case 1: {
      if (!printable_text(d, &text)) return Error::NativeDiagnosticTooLong;
      // Higher site bits are ignored: a site of 6 selects row 2, the TTF_RenderGlyph32_Blended
      // failure.
      const TtfSite& s = kTtfSites[d.site & 3];
      e = log_printf_loc_arg2(console, s.format, s.loc,
                              static_cast<int32_t>(text.size()),
                              text.empty() ? "" : text.data());
      break;
    }
    case 2:
      e = log_printf_loc(console, "*ERROR*(%s:%s:%d): Font table is full\n",
                         kFontInsert);
      break;
    case 3:
      // Checked before the payload is looked at, so a missing reporter hides any site or name
      // error.
      if (!reporter) return Error::AppPolicyNotBound;
      e = surface_error(d, *reporter);
      break;
  }
  // Printing without error still means the run should have ended, so success becomes
  // FatalExitReturned and the caller cannot mistake it for permission to carry on. A printing or
  // argument error is kept, since it says more.
  return e == Error::None ? Error::FatalExitReturned : e;
}

}  // namespace kz3
