// The graphics and text catalogue and the animation / System catalogue:
// every site's and kind's exact line, category selection by the low bits,
// and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "catalogues/capture.h"
#include "core/diag_anim_sys.h"
#include "core/diag_gfx_text.h"

namespace kz3 {
namespace {

using test::Capture;

// Pins the exact text of the fatal diagnostics that two catalogues build from small records.
// Tables of expected lines are walked row by row: each row's number goes into a fresh record, the
// catalogue renders it, and the result is compared with what Capture recorded. SDL, TrueType and
// font table errors go straight to the console, while surface errors and the animation and System
// kinds go through a reporter as a sequence of messages. The remaining tests cover masked selector
// bytes, text cut at a NUL, refusals and the exit answer.
struct SiteLine {
  // The site for the graphics tables, the kind for the animation table. It is written into the
  // record as it stands, so the order of the rows does not matter.
  uint8_t site;
  // The whole expected output with its newline, compared character for character.
  const char* line;
};

// Category 0 with the SDL error text "ARC.DAT".
const SiteLine kSdlSites[] = {
    {0, "*ERROR*(gfx:gfx_create_surface:120): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {1, "*ERROR*(gfx:gfx_create_surface:135): SDL_FillRect: ARC.DAT\n"},
    {2, "*ERROR*(gfx:gfx_create_texture:150): SDL_CreateTexture: ARC.DAT\n"},
    {3, "*ERROR*(gfx:gfx_get_overlay:165): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {4, "*ERROR*(gfx:gfx_get_overlay:180): SDL_FillRect: ARC.DAT\n"},
    {5, "*ERROR*(gfx:gfx_init_window:190): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {6, "*ERROR*(gfx:gfx_init_window:205): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
    {7, "*ERROR*(gfx:gfx_init_window:220): SDL_FillRect: ARC.DAT\n"},
    {8, "*ERROR*(gfx:gfx_init_window:235): SDL_FillRect: ARC.DAT\n"},
    {9, "*ERROR*(gfx:gfx_init:250): SDL_Init: ARC.DAT\n"},
    {10, "*ERROR*(gfx:gfx_init:260): SDL_InitSubSystem: ARC.DAT\n"},
    {11, "*ERROR*(gfx:gfx_init:275): SDL_InitSubSystem: ARC.DAT\n"},
    {12, "*ERROR*(gfx:gfx_init:290): SDL_CreateWindow: ARC.DAT\n"},
    {13, "*ERROR*(gfx:gfx_init:305): SDL_CreateRenderer: ARC.DAT\n"},
    {14, "*ERROR*(gfx:gfx_init:320): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {15, "*ERROR*(gfx:gfx_init:330): SDL_RenderSetLogicalSize: ARC.DAT\n"},
    {16, "*ERROR*(gfx:gfx_update:345): SDL_BlitSurface: ARC.DAT\n"},
    {17, "*ERROR*(gfx:gfx_update:360): SDL_BlitSurface: ARC.DAT\n"},
    {18, "*ERROR*(gfx:gfx_update:375): SDL_FillRect: ARC.DAT\n"},
    {19, "*ERROR*(gfx:gfx_update:390): SDL_BlitScaled: ARC.DAT\n"},
    {20, "*ERROR*(gfx:gfx_update:400): SDL_UpdateTexture: ARC.DAT\n"},
    {21, "*ERROR*(gfx:gfx_update:415): SDL_UpdateTexture: ARC.DAT\n"},
    {22, "*ERROR*(gfx:gfx_update:430): SDL_RenderClear: ARC.DAT\n"},
    {23, "*ERROR*(gfx:gfx_update:445): SDL_RenderCopy: ARC.DAT\n"},
    {24, "*ERROR*(gfx:_gfx_display_fade_out:460): SDL_FillRect: ARC.DAT\n"},
    {25, "*ERROR*(gfx:_gfx_display_fade_out:470): SDL_UpdateTexture: ARC.DAT\n"},
    {26, "*ERROR*(gfx:_gfx_display_fade_out:485): SDL_SetTextureBlendMode: ARC.DAT\n"},
    {27, "*ERROR*(gfx:_gfx_display_fade_out:500): SDL_SetTextureAlphaMod: ARC.DAT\n"},
    {28, "*ERROR*(gfx:_gfx_display_fade_out:515): SDL_RenderClear: ARC.DAT\n"},
    {29, "*ERROR*(gfx:_gfx_display_fade_out:530): SDL_RenderCopy: ARC.DAT\n"},
    {30, "*ERROR*(gfx:_gfx_display_fade_out:540): SDL_RenderCopy: ARC.DAT\n"},
    {31, "*ERROR*(gfx:_gfx_display_fade_out:555): SDL_SetTextureAlphaMod: ARC.DAT\n"},
    {32, "*ERROR*(gfx:_gfx_display_fade_out:570): SDL_RenderClear: ARC.DAT\n"},
    {33, "*ERROR*(gfx:_gfx_display_fade_out:585): SDL_RenderCopy: ARC.DAT\n"},
    {34, "*ERROR*(gfx:_gfx_display_fade_in:600): SDL_UpdateTexture: ARC.DAT\n"},
    {35, "*ERROR*(gfx:_gfx_display_fade_in:610): SDL_SetTextureBlendMode: ARC.DAT\n"},
    {36, "*ERROR*(gfx:_gfx_display_fade_in:625): SDL_BlitSurface: ARC.DAT\n"},
    {37, "*ERROR*(gfx:_gfx_display_fade_in:640): SDL_UpdateTexture: ARC.DAT\n"},
    {38, "*ERROR*(gfx:_gfx_display_fade_in:655): SDL_SetTextureAlphaMod: ARC.DAT\n"},
    {39, "*ERROR*(gfx:_gfx_display_fade_in:670): SDL_RenderClear: ARC.DAT\n"},
    {40, "*ERROR*(gfx:_gfx_display_fade_in:680): SDL_RenderCopy: ARC.DAT\n"},
    {41, "*ERROR*(gfx:_gfx_display_fade_in:695): SDL_RenderCopy: ARC.DAT\n"},
    {42, "*ERROR*(gfx:_gfx_display_fade_in:710): SDL_RenderClear: ARC.DAT\n"},
    {43, "*ERROR*(gfx:_gfx_display_fade_in:725): SDL_RenderCopy: ARC.DAT\n"},
    {44, "*ERROR*(gfx:gfx_display_hide:740): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {45, "*ERROR*(gfx:gfx_display_hide:750): SDL_RenderClear: ARC.DAT\n"},
    {46, "*ERROR*(gfx:gfx_display_unhide:765): SDL_SetRenderDrawColor: ARC.DAT\n"},
    {47, "*ERROR*(gfx:_gfx_update_palette:780): SDL_SetPaletteColors: ARC.DAT\n"},
    {48, "*ERROR*(gfx:gfx_copy_begin:795): SDL_LockSurface: ARC.DAT\n"},
    {49, "*ERROR*(gfx:gfx_copy_begin:810): SDL_LockSurface: ARC.DAT\n"},
    {50, "*ERROR*(gfx:gfx_fill_begin:820): SDL_LockSurface: ARC.DAT\n"},
    {51, "*ERROR*(gfx:gfx_direct_copy:835): SDL_BlitSurface: ARC.DAT\n"},
    {52, "*ERROR*(gfx:gfx_direct_copy_masked:850): SDL_SetColorKey: ARC.DAT\n"},
    {53, "*ERROR*(gfx:gfx_direct_copy_masked:865): SDL_BlitSurface: ARC.DAT\n"},
    {54, "*ERROR*(gfx:gfx_direct_copy_masked:880): SDL_SetColorKey: ARC.DAT\n"},
    {55, "*ERROR*(gfx:gfx_blend:890): SDL_SetSurfaceBlendMode: ARC.DAT\n"},
    {56, "*ERROR*(gfx:gfx_blend:905): SDL_SetSurfaceAlphaMod: ARC.DAT\n"},
    {57, "*ERROR*(gfx:gfx_blend:920): SDL_BlitSurface: ARC.DAT\n"},
    {58, "*ERROR*(gfx:gfx_blend:935): SDL_SetSurfaceAlphaMod: ARC.DAT\n"},
    {59, "*ERROR*(gfx:gfx_blend:950): SDL_SetSurfaceBlendMode: ARC.DAT\n"},
    {60, "*ERROR*(gfx:gfx_blend_with_mask_color_to:1193): SDL_LockSurface: ARC.DAT\n"},
    {61, "*ERROR*(gfx:gfx_blend_with_mask_color_to:1195): SDL_LockSurface: ARC.DAT\n"},
    {62, "*ERROR*(gfx:gfx_blend_with_mask_color_to:1197): SDL_LockSurface: ARC.DAT\n"},
    {63, "*ERROR*(gfx:gfx_indexed_fill:1005): SDL_FillRect: ARC.DAT\n"},
    {64, "*ERROR*(gfx:gfx_direct_fill:1020): SDL_FillRect: ARC.DAT\n"},
    {65, "*ERROR*(gfx:gfx_direct_draw_cg:1030): SDL_CreateRGBSurfaceWithFormatFrom: ARC.DAT\n"},
    {66, "*ERROR*(gfx:gfx_direct_draw_cg:1045): SDL_BlitSurface: ARC.DAT\n"},
    {67, "*ERROR*(gfx:gfx_draw_cg:1060): SDL_LockSurface: ARC.DAT\n"},
    {68, "*ERROR*(text:glyph_blit_indexed:123): SDL_LockSurface: ARC.DAT\n"},
    {69, "*ERROR*(text:glyph_blit_indexed:138): SDL_LockSurface: ARC.DAT\n"},
    {70, "*ERROR*(text:gfx_text_draw_glyph_direct:148): SDL_BlitSurface: ARC.DAT\n"},
    {71, "*ERROR*(text:gfx_text_draw_glyph_direct:163): SDL_BlitSurface: ARC.DAT\n"},
    {72, "*ERROR*(text:ui_draw_text:178): SDL_BlitSurface: ARC.DAT\n"},
    {73, "*ERROR*(cursor:load_color_cursor:123): SDL_CreateRGBSurfaceWithFormatFrom: ARC.DAT\n"},
    {74, "*ERROR*(cursor:read_icon:138): SDL_CreateRGBSurfaceWithFormatFrom: ARC.DAT\n"},
    {75, "*ERROR*(effect:gfx_zoom:120): SDL_BlitScaled: ARC.DAT\n"},
    {76, "*ERROR*(effect:gfx_zoom:135): SDL_BlitSurface: ARC.DAT\n"},
    {77, "*ERROR*(include/gfx_private:gfx_lock_surface:122): SDL_LockSurface: ARC.DAT\n"},
};

// Category 3 with the operation name "gfx_copy" (site 0) or 30 (the rest).
const SiteLine kSurfaceSites[] = {
    {0, "ERROR(gfx:_gfx_decode_direct:300): Invalid bpp for gfx_copy\n"},
    {1, "ERROR(gfx:gfx_set_screen_surface:337): Invalid surface number: 30\n"},
    {2, "ERROR(gfx:gfx_blend:374): Invalid bpp for gfx_blend\n"},
    {3, "ERROR(gfx:gfx_blend_masked:411): Invalid bpp for gfx_blend_masked\n"},
    {4, "ERROR(gfx:gfx_invert_colors:448): Invalid bpp for gfx_invert_colors\n"},
    {5, "ERROR(gfx:gfx_blend_fill:485): Invalid bpp for gfx_blend_fill\n"},
    {6, "ERROR(gfx:gfx_draw_cg:522): Tried to draw direct-color CG to indexed surface\n"},
    {7, "ERROR(gfx:gfx_draw_cg:559): Tried to draw indexed CG to direct-color surface\n"},
    {8, "ERROR(effect:gfx_fade_down:596): Invalid bpp for gfx_fade_down\n"},
    {9, "ERROR(effect:gfx_fade_right:633): Invalid bpp for gfx_fade_right\n"},
    {10, "ERROR(effect:gfx_pixelate:670): Invalid bpp for gfx_pixelate\n"},
    {11, "ERROR(effect:gfx_blink_fade:707): Invalid bpp for gfx_blink_fade\n"},
    {12, "ERROR(effect:gfx_fade_progressive:744): Invalid bpp for gfx_fade_progressive\n"},
};

// Builds a record from raw selector bytes and a string view. The bytes are stored unmasked, so a
// caller can set high bits and see the catalogue drop them. The view's own length is passed on, so
// text with a NUL inside keeps its full length in the record.
GfxTextDiagnostic gfx_text(uint8_t category, uint8_t site, std::string_view t) {
  GfxTextDiagnostic d;
  d.category = category;
  d.site = site;
  d.value.put_text(0, t.data(), t.size());
  return d;
}

TEST(GfxTextCatalogue, EverySdlSitePrintsItsLine) {
  // One row per SDL site, 78 rows for sites 0 to 77. Without this check a site added to the
  // catalogue but not to the table would go untested by the loop.
  ASSERT_EQ(sizeof kSdlSites / sizeof kSdlSites[0], kGfxSdlSiteCount);
  for (const SiteLine& s : kSdlSites) {
    // A fresh Capture per row keeps one site's fatal lines and exit statuses from adding to the
    // next, which the exact counts below depend on.
    Capture cap;
    // No reporter is passed: category 0 has to print and ask for the exit with the console alone.
    // ExitRequested is the expected answer, since the diagnostic ends the run.
    EXPECT_EQ(diag_catalogue_gfx_text(gfx_text(0, s.site, "ARC.DAT"), cap.console, nullptr),
              Error::ExitRequested)
        << int(s.site);
    EXPECT_EQ(cap.err(), s.line) << int(s.site);
    // The line must reach the fatal report exactly once besides stderr. The size is asserted first
    // because the next check indexes element 0.
    ASSERT_EQ(cap.fatal_lines.size(), 1u);
    EXPECT_EQ(cap.fatal_lines[0], s.line);
    EXPECT_EQ(cap.exit_statuses, std::vector<uint32_t>{1});
  }
}

TEST(GfxTextCatalogue, EverySurfaceSiteGoesThroughTheLogCore) {
  ASSERT_EQ(sizeof kSurfaceSites / sizeof kSurfaceSites[0], kGfxSurfaceSiteCount);
  for (const SiteLine& s : kSurfaceSites) {
    Capture cap;
    GfxTextDiagnostic d;
    d.category = 3;
    d.site = s.site;
    // Site 0 takes the name of the failing operation from its payload. Of the other sites only
    // site 1 shows the 30; sites 2 to 12 have fixed lines.
    if (s.site == 0) {
      static const char kName[] = "gfx_copy";
      // The length given is 0, yet the expected line carries the whole of gfx_copy. The name is
      // thus read through its pointer up to the NUL, and a zero length must not count as a missing
      // name.
      d.value.put_text(0, kName, 0);
    } else {
      d.value.put_u32(0, 30);
    }
    EXPECT_EQ(diag_catalogue_gfx_text(d, cap.console, &cap.reporter), Error::ExitRequested)
        << int(s.site);
    // One error makes three messages: the line with its source location, the bare text, and the
    // exit. Only the first carries the prefix compared here.
    ASSERT_EQ(cap.messages.size(), 3u) << int(s.site);
    EXPECT_EQ(cap.messages[0].text, s.line) << int(s.site);
    // The reporter in Capture records messages instead of printing them, so text on stderr would
    // mean the catalogue had also written to the console itself.
    EXPECT_EQ(cap.err(), "");
  }
}

TEST(GfxTextCatalogue, TrueTypeAndFontTableLines) {
  struct Case {
    uint8_t category, site;
    const char* line;
  };
  // Category 5 is binary 101 and its low two bits give 1; site 0xFF then keeps two bits, giving 3
  // and the TTF_OpenFont line. Category 0 has a wider site: 0x83 loses its top bit and becomes 3.
  // The font table line takes no text, so ARC.DAT does not appear in it.
  const Case cases[] = {
      {1, 0, "*ERROR*(text:gfx_text_init:96): TTF_Init: ARC.DAT\n"},
      {1, 1, "*ERROR*(text:gfx_text_draw_glyph_indexed:214): TTF_RenderGlyph32_Solid: ARC.DAT\n"},
      {1, 2, "*ERROR*(text:gfx_text_draw_glyph_direct:287): TTF_RenderGlyph32_Blended: ARC.DAT\n"},
      {1, 3, "*ERROR*(text:open_font:402): TTF_OpenFont: ARC.DAT\n"},
      {5, 0xFF, "*ERROR*(text:open_font:402): TTF_OpenFont: ARC.DAT\n"},  // low bits only
      {0, 0x83, "*ERROR*(gfx:gfx_get_overlay:165): SDL_CreateRGBSurfaceWithFormat: ARC.DAT\n"},
      {2, 0, "*ERROR*(text:font_insert:151): Font table is full\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    // The font table line needs no reporter: the platform may be detached.
    EXPECT_EQ(diag_catalogue_gfx_text(gfx_text(c.category, c.site, "ARC.DAT"), cap.console,
                                      nullptr),
              Error::ExitRequested);
    EXPECT_EQ(cap.err(), c.line);
  }
}

TEST(GfxTextCatalogue, ErrorTextIsCutAtItsFirstNul) {
  Capture cap;
  // The view holds ten bytes with a NUL at index 3, so the stored length is only an upper limit
  // and the first NUL ends the text earlier.
  EXPECT_EQ(diag_catalogue_gfx_text(gfx_text(0, 77, std::string_view("bad\0pixels", 10)),
                                    cap.console, nullptr),
            Error::ExitRequested);
  EXPECT_EQ(cap.err(), "*ERROR*(include/gfx_private:gfx_lock_surface:122): SDL_LockSurface: bad\n");
}

TEST(GfxTextCatalogue, Refusals) {
  struct Case {
    const char* what;
    GfxTextDiagnostic d;
    // Whether a reporter is passed. Its absence matters to category 3 but not to the categories
    // that write to the console.
    bool reporter;
    Error want;
  };
  GfxTextDiagnostic too_long = gfx_text(0, 1, "x");
  // Claims 2^31 bytes for a one-letter text. The length alone must lead to the refusal, although
  // the NUL after the x would cut the text to one byte.
  too_long.value.put_text(0, "x", uint64_t{1} << 31);
  GfxTextDiagnostic no_name;
  // No payload is written, so there is no name pointer at all. That is the difference from the
  // zero-length name above, which is accepted.
  no_name.category = 3;
  // Sites 78 and 13 are the first numbers past the two tables. They must be refused, not wrapped
  // round to a valid site.
  const Case cases[] = {
      {"surface error while detached", gfx_text(3, 1, ""), false, Error::AppPolicyNotBound},
      {"text of 2^31", too_long, false, Error::NativeDiagnosticTooLong},
      {"SDL site 78", gfx_text(0, 78, "x"), false, Error::DiagnosticArgumentOutOfRange},
      {"surface site 13", gfx_text(3, 13, ""), true, Error::DiagnosticArgumentOutOfRange},
      {"operation name missing", no_name, true, Error::InvalidArgument},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(diag_catalogue_gfx_text(c.d, cap.console, c.reporter ? &cap.reporter : nullptr),
              c.want)
        << c.what;
    // A refused record leaves no trace: no text, no message and no exit request.
    EXPECT_EQ(cap.err(), "") << c.what;
    EXPECT_TRUE(cap.messages.empty()) << c.what;
    EXPECT_TRUE(cap.exit_statuses.empty()) << c.what;
  }
}

TEST(GfxTextCatalogue, ExitHookAnsweringNoneStillEndsTheRun) {
  Capture cap;
  // The run ends even with the fatal report switched off, so the report is not a condition for the
  // exit.
  cap.console.fatal_report.enabled = 0;
  EXPECT_EQ(diag_catalogue_gfx_text(gfx_text(2, 0, ""), cap.console, nullptr),
            Error::ExitRequested);
  // An error from the exit hook replaces ExitRequested. None from the hook, as in the call above,
  // must not reach the caller as None, which would read as leave to go on.
  cap.exit_answer = Error::BrokenPipe;
  EXPECT_EQ(diag_catalogue_gfx_text(gfx_text(2, 0, ""), cap.console, nullptr),
            Error::BrokenPipe);
  // No row in the tables uses this call, so its name is looked up directly.
  EXPECT_EQ(diag_sdl_call_name(SdlCall::RenderDrawRect), "SDL_RenderDrawRect");
}

// Each kind with the value 17 (kind 11: "START.MES" and 0x1234).
const SiteLine kAnimKinds[] = {
    {0, "ERROR(anim:check_slot:50): Invalid animation slot index: 17\n"},
    {1, "ERROR(anim:anim_init_stream:81): Invalid animation stream index: 17\n"},
    {2, "ERROR(anim:anim_init_stream_from:112): Invalid animation stream index: 17\n"},
    {3, "ERROR(anim:anim_exec_copy_call:143): Wrong animation type for anim_exec_copy_call\n"},
    {4, "ERROR(anim:anim_exec_copy_call:174): Invalid animation stream index: 17\n"},
    {5, "ERROR(anim:anim_decompose_draw_call:205): Unexpected animation draw operation: 17\n"},
    {6, "ERROR(vintalia:vintalia_audio:236): System.Audio.function[17] not implemented\n"},
    {7, "ERROR(vintalia:vintalia_cursor:267): System.Cursor.function[17] not implemented\n"},
    {8, "ERROR(vintalia:vintalia_anim:298): System.Anim.function[17] not implemented\n"},
    {9, "ERROR(vintalia:vintalia_palette:329): System.Palette.function[17] not implemented\n"},
    {10, "ERROR(vintalia:vintalia_graphics:360): System.Image.function[17] not implemented\n"},
    {11, "ERROR(debug:set_breakpoint:391): breakpoint at START.MES:0x00001234 loaded twice\n"},
    {12, "ERROR(debug:dbg_handle_breakpoint:422): Hit breakpoint at 00000011, but couldn't locate entry in breakpoint table\n"},
    {13, "ERROR(menu:menu_define:453): Too many menu entries\n"},
    {14, "ERROR(menu:menu_define:484): Too many menu entries\n"},
    {15, "ERROR(menu:menu_exec:515): Procedure 17 is undefined in menuexec\n"},
    {16, "ERROR(sys:_sys_save_name_fmt:546): Invalid save number: 17\n"},
    {17, "ERROR(sys:sys_file:577): System.File.function[17] not implemented\n"},
    {18, "ERROR(sys:_sys_load_image:608): CG data would exceed buffer size\n"},
    {19, "ERROR(sys:sys_graphics_blend_masked:639): Invalid mask pointer\n"},
    {20, "ERROR(sys:sys_farcall:670): Tried to farcall to invalid address\n"},
    {21, "ERROR(sys:sys_strlen:701): Invalid pointer: 17\n"},
};

TEST(AnimSysCatalogue, EveryKindPrintsItsLine) {
  ASSERT_EQ(sizeof kAnimKinds / sizeof kAnimKinds[0], kAnimSysKindCount);
  for (const SiteLine& k : kAnimKinds) {
    Capture cap;
    AnimSysDiagnostic d;
    d.kind = k.site;
    // Kind 11 is the one row with two values: the name at offset 0 and the address at offset 16,
    // clear of the name's entry. The address is padded to eight hex digits, so 0x1234 prints as
    // 0x00001234.
    if (k.site == 11) {
      d.payload.put_text(0, "START.MES", 9);
      d.payload.put_u32(16, 0x1234);
    } else {
      // The same number goes to the other kinds, even those whose line ignores it. Kind 12 prints
      // it in hex, so 17 appears there as 00000011.
      d.payload.put_u32(0, 17);
    }
    EXPECT_EQ(diag_catalogue_anim_sys(d, cap.reporter), Error::ExitRequested) << int(k.site);
    ASSERT_EQ(cap.messages.size(), 3u);
    EXPECT_EQ(cap.messages[0].text, k.line) << int(k.site);
  }
}

TEST(AnimSysCatalogue, KindByteAndBreakpointName) {
  Capture cap;
  AnimSysDiagnostic d;
  d.kind = 0x2B;  // kind 11 by its low five bits
  // Fourteen bytes with a NUL after the ninth: the name stops there and the rest is not printed.
  d.payload.put_text(0, "START.MES\0junk", 14);
  d.payload.put_u32(16, 0x20);
  EXPECT_EQ(diag_catalogue_anim_sys(d, cap.reporter), Error::ExitRequested);
  ASSERT_GE(cap.messages.size(), 2u);
  // The second message is the text without its location prefix; the table test compares the first.
  EXPECT_EQ(cap.messages[1].text, "breakpoint at START.MES:0x00000020 loaded twice\n");

  Capture refused;
  // The kind byte is still 0x2B, so this is the breakpoint line with an over-long name. The answer
  // is DiagnosticTooLong, where the graphics catalogue gives NativeDiagnosticTooLong for the same
  // length.
  d.payload.put_text(0, "x", uint64_t{1} << 31);
  EXPECT_EQ(diag_catalogue_anim_sys(d, refused.reporter), Error::DiagnosticTooLong);
  // 22 is the first number past the table and fits in five bits, so it is refused, not wrapped.
  // The payload still claims 2^31 bytes, yet the kind decides the answer.
  d.kind = 22;
  EXPECT_EQ(diag_catalogue_anim_sys(d, refused.reporter), Error::DiagnosticArgumentOutOfRange);
  EXPECT_TRUE(refused.messages.empty());
}

TEST(AnimSysCatalogue, DebuggerFlagAddsTheDebuggerStep) {
  Capture cap;
  // The flag adds one message to the usual three. It has to come after both texts and before the
  // exit, since nothing is expected to follow the exit.
  cap.reporter.debugger = 1;
  AnimSysDiagnostic d;
  d.kind = 13;
  EXPECT_EQ(diag_catalogue_anim_sys(d, cap.reporter), Error::ExitRequested);
  ASSERT_EQ(cap.messages.size(), 4u);
  EXPECT_EQ(cap.messages[0].text, "ERROR(menu:menu_define:453): Too many menu entries\n");
  EXPECT_EQ(cap.messages[2].tag, FatalTag::EnterDebugger);
  EXPECT_EQ(cap.messages[3].tag, FatalTag::Exit);
}

}  // namespace
}  // namespace kz3
