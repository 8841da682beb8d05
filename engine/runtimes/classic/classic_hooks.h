// classic_hooks.h: how the classic interpreters reach the outside. The
// machine hooks (files, flag blocks, and forwards to the host), the host
// hooks (session poll and input, presentation, audio, the log), fenwin's
// LIBDATA.DLL resources and the game folder's own files, the playing of the
// audio commands, the TrueType glyphs and BMP pictures, the font choice, and what
// the launch reports of a built runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtimes/classic/classic_special.h"

namespace kz3 {

// --- Machine hooks (context: the machine) ---------------------------------------------

// The resource hook first (its error or its bytes), then the data set.
Result<OwnedBytes> classic_hook_load_script(ClassicMachine* m, Allocator a, std::string_view name);
// Flag blocks: blocks 0 to 9 are also kept in the machine for the run; a
// block is written to the save folder as FLAG<n>, replaced whole.
Error classic_save_flags(ClassicMachine* m, uint8_t block, const uint8_t* bytes);
// The save folder's FLAG<n> (an empty one is not found), else the block
// kept in the run, else the game's own FLAG<n>.
Error classic_load_flags(ClassicMachine* m, uint8_t block, uint8_t* bytes, ClassicFlagLoad* out);
// Forwards to the host hooks; a missing host hook does nothing (an all-zero
// answer, no error).
Error classic_forward_query(ClassicMachine* m, ClassicInput* out);
Error classic_forward_blit(ClassicMachine* m, const ClassicImageRequest& r,
                           ClassicImageResult* out);
void classic_forward_call_a(ClassicMachine* m, AudioCommand& c);
Error classic_forward_call_b(ClassicMachine* m);
void classic_forward_call_c(ClassicMachine* m, std::string_view text);

// --- Host hooks (context: the host) ------------------------------------------------------

// The session's poll, then the queued input, then a present when one is
// due, then 8 ms of sleep. A quit event or the session's stop ends it with
// HostStopRequested.
Error classic_wait_frame(ClassicHost* h, ClassicInput* out);
// A present, then the session's poll.
Error classic_present(ClassicHost* h);
// The line, then a line feed, into the runtime log.
void classic_log_line(ClassicHost* h, std::string_view text);
// A line through classic_log_line, formatted (at most 512 bytes).
void classic_log_format(ClassicHost* h, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// --- The game folder's files and LIBDATA.DLL's resources ---------------------------------------

// A regular file of the folder whose name equals `name` but for the case of
// A to Z (the first listed), read whole (64 MiB at most) without following a
// link: its bytes, no bytes (data() null) when there is none, or an error.
Result<OwnedBytes> classic_read_libdata(Allocator a, int folder_fd, std::string_view name);
// The same for "SUB/NAME": the subfolder matched the same way.
Result<OwnedBytes> classic_find_libdata(Allocator a, int folder_fd, std::string_view relative);

struct ClassicResource {
  bool found = false;
  std::string_view type;  // "WAV", "MES", "BMP", "RLE", ... or the extension as written
  std::span<const uint8_t> bytes;  // a view into the DLL's bytes
};
// The resource a DOS file name stands for: the extension gives the type
// ("M" and "WM" are "WAV", "GP4" is "BMP"); a "BMP" with an "RLE" of the
// same name answers the "RLE".
ClassicResource classic_find_resource(const ExeResourceTable& table, std::string_view name);
// A copy of the resource's bytes, or no bytes when there is none.
Result<OwnedBytes> classic_open_resource(ClassicHost* h, Allocator a, std::string_view name);
void classic_free_file_table(ExeResourceTable& table);

// --- Audio ---------------------------------------------------------------------------------------

// Runs one audio command on the host's mixer; failures play nothing.
void classic_play_audio(ClassicHost* h, AudioCommand& c);
// Replaces the current music with a stream over a copy of the bytes.
void classic_play_audio_data(ClassicHost* h, std::span<const uint8_t> bytes,
                             std::string_view name);
// "CDDA/TRACK<n>.OGG" into `out` (32 bytes); its length.
size_t classic_cdda_ogg_name(char (&out)[32], uint32_t track);

// --- Glyphs and pictures ---------------------------------------------------------------------------

// One glyph of the primary font (the secondary when the primary lacks it)
// into a plane: pixels with alpha above 95 take the colour.
void classic_draw_text(ClassicHost* h, ClassicPlanes& planes, uint32_t plane, int64_t x,
                       int64_t y, uint32_t code_point, bool wide, uint8_t colour);
// A Windows BMP (4 or 8 bits, plain or 8-bit run-length) drawn into the
// request's plane with classic_put_image; all zero when it was not drawn.
Error classic_decode_bmp(ClassicHost* h, const ClassicImageRequest& r, ClassicImageResult* out);

// --- Fonts ---------------------------------------------------------------------------------------------

// The runtimes' TrueType font for a Session: the translation font, the CJK
// fonts for the Korean and Taiwanese editions, else Kosugi.
Result<OwnedBytes> classic_select_fonts(Session& s);
// Whether an absolute path exists.
Error classic_font_exists(std::string_view path);

// --- The built runtime ------------------------------------------------------------------------------

// "classic: platform=... start=..." into the runtime log.
void classic_setup_report(ClassicHost& h);
// The engine-state view of a running classic runtime.
bool classic_state_view(const SpecialRuntime& rt, NativeStateView& out);

}  // namespace kz3
