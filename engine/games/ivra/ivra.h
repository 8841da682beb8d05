// games/ivra/ivra.h: the ivra module: the state every hook receives, the
// command executor of its System calls (text input, voices, channel waits,
// animation stop, the backlog), the glyph hook with its subscript digits,
// and the settings lookup.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "vm/hooks.h"
#include "vm/memory.h"
#include "vm/services.h"

namespace kz3 {

struct AnimContext;
struct GfxContext;
struct EngineOptions;
struct LogConsole;

// ===========================================================================
// Commands
// ===========================================================================

enum class IvraCommandType : uint8_t {
  TextInput = 0, VoicePlay = 1, ChannelWait = 2, StopAnimations = 3, Backlog = 4,
};

// One command of the System calls; the fields a type does not use stay
// zero. The type is a raw byte so that a record from outside can carry any
// value: the executor refuses the ones it does not know.
struct IvraCommand {
  uint8_t type = 0;
  uint8_t on = 0;               // 0
  std::string_view name;        // 1: the voice file
  uint32_t channel = 0;         // 2
  uint32_t operation = 0;       // 4
  uint32_t argument = 0;        // 4
};

// The backlog operations of command 4.
inline constexpr uint32_t kIvraBacklogOps = 7;

// ===========================================================================
// State
// ===========================================================================

// The current font as the subscript digits save and restore it.
struct IvraFontMark {
  uint8_t loaded = 0;
  uint64_t index = 0;
  uint32_t size = 0;  // the current font's size
  uint32_t style = 0;
};

// What the module reaches of the engine (set-up fills it over the Engine;
// tests record). Every operation is required where it is used: a missing
// one answers "UnboundOperation".
struct IvraEngineOps {
  void* ctx = nullptr;
  // One host frame: input step, animation tick, request 7, the pending
  // item when one waits and none is being served, present.
  Error (*frame)(void* ctx) = nullptr;
  void (*sleep)(void* ctx, uint32_t ms) = nullptr;
  uint32_t (*ticks)(void* ctx) = nullptr;  // platform milliseconds
  void (*text_input)(void* ctx, bool on) = nullptr;
  // Plays a voice file on audio channel 4, not looping.
  Error (*voice_play)(void* ctx, std::string_view name) = nullptr;
  // Whether the channel holds a stream with a mixer voice (channel <= 5).
  Result<uint8_t> (*channel_active)(void* ctx, uint32_t channel) = nullptr;
  // The current font, a face of another size, and the way back.
  Error (*font_mark)(void* ctx, IvraFontMark* out) = nullptr;
  Error (*font_select)(void* ctx, uint32_t size) = nullptr;
  void (*font_restore)(void* ctx, const IvraFontMark& mark) = nullptr;
};

struct IvraState {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  VmMemory* memory = nullptr;
  BacklogRing* backlog = nullptr;
  LogConsole* log = nullptr;  // the backlog's invalid-index warning
  // The game's INI settings as read at start-up.
  const EngineOptions* settings = nullptr;
  IvraEngineOps ops{};
  // The shared glyph drawing every glyph goes to in the end.
  TextDrawCallbacks glyphs{};
  // The character replacement map (code point to code point).
  std::unordered_map<uint32_t, uint32_t> replacements;
};

// Runs one command. A type above 4 answers InvalidArgument; a backlog
// operation above 6 InvalidIvraBacklogCommand.
Error ivra_exec_command(IvraState& s, const IvraCommand& c);

// Draws one character cell through the replacement map; subscript two and
// four (while a map is loaded) become the digit at two thirds of the size,
// lowered to the line's foot.
Error ivra_draw_glyph(IvraState& s, int32_t x, int32_t y, uint32_t row, uint32_t codepoint);
// The same as a glyph callback (context: the IvraState).
Error ivra_draw_glyph_hook(void* ctx, int32_t x, int32_t y, uint32_t row, uint32_t codepoint);

// The known INI settings (section and key in any case); anything else, a
// missing record or a negative volume answers `fallback`.
int32_t ivra_ini_key(const IvraState& s, std::string_view section, std::string_view key,
                     int32_t fallback);

}  // namespace kz3
