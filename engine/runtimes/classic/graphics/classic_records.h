// runtimes/classic/graphics/classic_records.h: the records the three classic
// dialects and the services they share work on: the memory image, the text
// output, the machine hooks with their input, flag-block and audio records,
// the limits every dialect keeps to, and the statement dialect's state, which
// the views, the script loader and the support services read as well. The
// machine and the host that hold them are the runtime's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "runtime/special_runtime.h"
#include "runtimes/classic/graphics/classic_planes.h"
#include "runtimes/classic/graphics/classic_views.h"

namespace kz3 {

struct ClassicHost;
struct ClassicMachine;

// Draws one glyph of the TrueType fonts into a plane at (x, y): the code
// point (its low 21 bits), a full-width cell when `wide`, in one colour.
using ClassicDrawText = void (*)(ClassicHost* host, ClassicPlanes& planes, uint32_t plane,
                                 int64_t x, int64_t y, uint32_t code_point, bool wide,
                                 uint8_t colour);

// --- Memory and text -----------------------------------------------------------

// Eight 64 KiB banks and the mode byte (the memory layout, 0 or 1).
inline constexpr size_t kClassicMemoryBytes = 0x80001;
inline constexpr size_t kClassicModeByte = 0x80000;
struct ClassicMemory {
  uint8_t bytes[kClassicMemoryBytes] = {};
};

inline constexpr size_t kClassicTextBytes = 2048;
// The text output every dialect prints through: its glyph and line hooks,
// the bitmap font, the pending line and its counters.
struct ClassicTextOutput {
  ClassicHost* draw_host = nullptr;
  ClassicDrawText draw_text = nullptr;
  uint8_t has_font = 0;
  TextLinePublisher publisher{};
  uint8_t publish_enabled = 0;
  OwnedBytes font;  // the bitmap font file
  uint64_t pending = 0;    // bytes of `line` not yet published
  uint64_t lines = 0;      // lines published
  uint64_t glyphs = 0;
  float scale = 1.0f;      // as given
  uint8_t code_page = 0;   // 0 Shift-JIS, 1 Korean, 2 traditional Chinese
  uint8_t font_kind = 0;   // 0 none, 1 half-width file, 2 JISHAN, 3 FONT.16, 4 JIS, 5 UWSJIS
  uint8_t force_truetype = 0;
  char line[kClassicTextBytes] = {};
};
// Trims blanks, tabs, CR and LF from both ends of the pending line; a line
// left over is counted and handed to the publisher. The line is emptied.
void classic_text_flush(ClassicTextOutput& t);

// --- Limits --------------------------------------------------------------------------------

inline constexpr size_t kClassicNameMax = 64;
inline constexpr size_t kClassicFlagBlock = 3072;
// No scan of the code copy inside one statement reads more bytes than this.
inline constexpr uint32_t kClassicScanLimit = 65536;
// Statement passes or fetches an interpreter runs without a hook call before
// it presents, so that a host stop is seen.
inline constexpr uint64_t kClassicPollSteps = 65536;
inline constexpr uint32_t kClassicExpressionStack = 64;

// --- Hooks ---------------------------------------------------------------------------

// What the wait-frame hook answers: the pointer (0, 0 when none is known)
// and the keys (bit 0 of each byte: held). `control` is the second select.
struct ClassicInput {
  uint16_t x = 0;
  uint16_t y = 0;
  uint8_t confirm = 0;
  uint8_t cancel = 0;
  uint8_t up = 0;
  uint8_t down = 0;
  uint8_t left = 0;
  uint8_t right = 0;
  uint8_t control = 0;
};

// What a flag-block load found: whether a block was found, and how many of
// its bytes were copied (the rest of the caller's block is left as it was).
struct ClassicFlagLoad {
  bool found = false;
  uint32_t count = 0;
};

enum class ClassicAudioTag : uint8_t {
  PlayFile = 0,
  PlayTrack = 1,
  FadeOut = 2,
  Stop = 3,
  SetVolume = 4,
  Nothing = 5,
};
struct AudioCommand {
  std::string_view file;  // PlayFile
  uint16_t value = 0;     // PlayTrack: the track; SetVolume: percent
  ClassicAudioTag tag = ClassicAudioTag::Nothing;
};

// The eight operation slots every interpreter reaches the outside through;
// their context is the machine.
struct ClassicHooks {
  ClassicMachine* context = nullptr;
  Result<OwnedBytes> (*load_file)(ClassicMachine* m, Allocator a, std::string_view name) =
      nullptr;
  Error (*save_flags)(ClassicMachine* m, uint8_t block, const uint8_t* bytes) = nullptr;
  Error (*load_flags)(ClassicMachine* m, uint8_t block, uint8_t* bytes,
                      ClassicFlagLoad* out) = nullptr;
  Error (*wait_frame)(ClassicMachine* m, ClassicInput* out) = nullptr;
  Error (*decode_image)(ClassicMachine* m, const ClassicImageRequest& r,
                        ClassicImageResult* out) = nullptr;
  void (*play_audio)(ClassicMachine* m, AudioCommand& c) = nullptr;
  Error (*present)(ClassicMachine* m) = nullptr;
  void (*log_line)(ClassicMachine* m, std::string_view text) = nullptr;
};

// --- The statement dialect's state ---------------------------------------------------------

// The statement dialect's state (StatementDialectState), inside the machine.
struct ClassicStatementContext {
  uint64_t image_plane = 0;  // the plane of the last image shown
  ClassicMemory* memory = nullptr;
  ClassicPlanes* planes = nullptr;
  ClassicLayer* layers = nullptr;  // kClassicLayers of them
  ClassicTextOutput* text = nullptr;
  ClassicMachine* machine = nullptr;
  ClassicHooks hooks{};
  uint64_t loaded_size = 0;  // bytes of the current script in `code`
  uint64_t chain_length = 0;
  uint64_t dictionary_size = 0;
  uint64_t music_length = 0;
  uint64_t step_limit = 0;  // 0: none
  uint64_t statements = 0;  // the state capture's "stepCount"
  ClassicMapView map;
  ClassicGridCursor grid;
  Allocator allocator{};
  uint32_t frame_limit = 0;  // 0: none
  uint32_t idle_frames = 0;
  uint32_t frames = 0;
  uint32_t random = 0x12345678;
  uint32_t idle_polls = 0;
  uint16_t saved_palette[16] = {0x000, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF,
                                0x000, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF};
  uint16_t image_rect[4] = {};  // the last picture: column, line, columns, lines
  uint16_t load_position = 0;
  uint16_t error_position = 0;
  uint16_t handlers[4] = {};  // 0: none
  uint16_t labels[256] = {};  // 0: none
  uint8_t expanded = 0;
  uint8_t alternate_numbering = 0;
  uint8_t latches[6] = {};  // confirm, cancel, up, down, left, right
  uint8_t code[65536] = {};
  char music_name[kClassicNameMax] = {};
  uint8_t raw_text = 0;
  uint8_t archive_game = 0;
  uint8_t in_handler = 0;
  uint8_t run_state = 0;  // the stop reason: 0, 1, 3 or 4 (finished)
  uint8_t bad_expression = 0;
  uint8_t chain_pending = 0;
  char chain_name[kClassicNameMax] = {};
  uint8_t present_due = 0;  // an I/O hook ran: the next statement presents first
};
using StatementDialectState = ClassicStatementContext;

// A hook call that does I/O (a file load, a flag block, audio) may take
// long: the next statement presents first, and so sees a host stop, so that
// a script that saves in a loop is stopped after each save.
inline void classic_statement_after_io(StatementDialectState& s) { s.present_due = 1; }

}  // namespace kz3
