// games/ivra/ivra_exec.cpp: ivra's command executor (text input, voices,
// channel waits, the animation stop and the backlog operations on the
// engine's ring), its glyph hook and the settings lookup.
#include <algorithm>

#include "config/config.h"
#include "core/ascii.h"
#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "gfx/anim.h"
#include "system/sys.h"

namespace kz3 {
namespace {

// Turns ivra's commands into calls on the engine's hooks, draws its glyphs and answers its
// settings queries. ivra_exec_command picks a handler by type, and each handler checks the hooks
// or state it needs before it acts, answering UnboundOperation when one is absent. Glyphs pass
// through the replacement table first, and two subscript digits are then drawn as small, lowered
// ordinary digits.
constexpr uint32_t kLastChannel = 5;
constexpr uint32_t kSubscriptTwo = 0x2082, kSubscriptFour = 0x2084;

Error channel_wait(IvraState& s, uint32_t channel) {
  if (channel > kLastChannel) return Error::InvalidAudioChannel;
  const IvraEngineOps& o = s.ops;
  if (!o.channel_active || !o.frame || !o.sleep) return Error::UnboundOperation;
  // Blocks the caller until the channel falls silent. Each turn serves a host frame and sleeps 1,
  // so the engine keeps running meanwhile; an error from the query or the frame ends the wait.
  for (;;) {
    const Result<uint8_t> active = o.channel_active(o.ctx, channel);
    if (!active.ok()) return active.error;
    if (!active.value) return Error::None;
    if (const Error e = o.frame(o.ctx); e != Error::None) return e;
    o.sleep(o.ctx, 1);
  }
}

Error backlog(IvraState& s, uint32_t op, uint32_t argument) {
  if (op >= kIvraBacklogOps) return Error::InvalidIvraBacklogCommand;
  if (!s.backlog || !s.backlog->memory || !s.memory) return Error::UnboundOperation;
  const BacklogOpResult r = backlog_ring_op(*s.backlog, s.log, op, argument);
  if (r.error != Error::None) return r.error;
  // Just these operations hand a value back to the script, 3 and 4 as 32 bits and 5 as 16. A
  // failed ring operation returned above and writes no result.
  switch (op) {
    case 3:
    case 4: return ivra_result32(s, r.value);
    case 5: return ivra_result16(s, r.value);
    default: return Error::None;
  }
}

Error stop_animations(IvraState& s) {
  if (!s.anim) return Error::UnboundOperation;
  return anim_stop_all(*s.anim);
}

Error draw_plain(IvraState& s, int32_t x, int32_t y, uint32_t row, uint32_t codepoint) {
  if (!s.glyphs.draw) return Error::UnboundOperation;
  return s.glyphs.draw(s.glyphs.context, x, y, row, codepoint);
}

}  // namespace

Error ivra_exec_command(IvraState& s, const IvraCommand& c) {
  switch (static_cast<IvraCommandType>(c.type)) {
    case IvraCommandType::TextInput:
      if (!s.ops.text_input) return Error::UnboundOperation;
      s.ops.text_input(s.ops.ctx, c.on != 0);
      return Error::None;
    case IvraCommandType::VoicePlay:
      if (!s.ops.voice_play) return Error::UnboundOperation;
      return s.ops.voice_play(s.ops.ctx, c.name);
    case IvraCommandType::ChannelWait: return channel_wait(s, c.channel);
    case IvraCommandType::StopAnimations: return stop_animations(s);
    case IvraCommandType::Backlog: return backlog(s, c.operation, c.argument);
  }
  // Reached when `type` holds a number that matches no case, as the cast does not check it.
  return Error::InvalidArgument;
}

Error ivra_draw_glyph(IvraState& s, int32_t x, int32_t y, uint32_t row, uint32_t codepoint) {
  // One lookup only: a replacement is not looked up again, but it can itself be a subscript and
  // take the path below.
  if (const auto it = s.replacements.find(codepoint); it != s.replacements.end())
    codepoint = it->second;
  // An empty table also turns the subscript handling off, and both characters are then drawn as
  // they come.
  if (s.replacements.empty() || (codepoint != kSubscriptTwo && codepoint != kSubscriptFour))
    return draw_plain(s, x, y, row, codepoint);
  const IvraEngineOps& o = s.ops;
  if (!o.font_mark || !o.font_select || !o.font_restore) return Error::UnboundOperation;
  IvraFontMark mark;
  if (const Error e = o.font_mark(o.ctx, &mark); e != Error::None) return e;
  if (!mark.loaded) return Error::None;
  // Two thirds of the font size, at least 1, multiplied in 64 bits. For size 24 h is 16 and the
  // digit goes 8 lower, so it ends level with a full-size glyph.
  const uint32_t h = std::max<uint32_t>(1, 2 * uint64_t{mark.size} / 3);
  if (const Error e = o.font_select(o.ctx, h); e != Error::None) {
    o.font_restore(o.ctx, mark);
    return e;
  }
  const uint32_t digit = codepoint == kSubscriptTwo ? '2' : '4';
  const int64_t lowered = int64_t{y} + int64_t{mark.size} - int64_t{h};
  // The error is held, not returned at once, because the font must be restored either way.
  const Error e = draw_plain(s, x, int32_t(std::clamp<int64_t>(lowered, INT32_MIN, INT32_MAX)),
                             row, digit);
  o.font_restore(o.ctx, mark);
  return e;
}

Error ivra_draw_glyph_hook(void* ctx, int32_t x, int32_t y, uint32_t row, uint32_t codepoint) {
  return ivra_draw_glyph(*static_cast<IvraState*>(ctx), x, y, row, codepoint);
}

int32_t ivra_ini_key(const IvraState& s, std::string_view section, std::string_view key,
                     int32_t fallback) {
  if (!s.settings) return fallback;
  const EngineOptions& o = *s.settings;
  struct Flag {
    std::string_view key;
    uint8_t EngineOptions::*field;
  };
  static constexpr Flag kFlags[] = {{"bmovie", &EngineOptions::ivra_movie},
                                    {"bVOICEMES", &EngineOptions::ivra_voice_mes},
                                    {"bMAPMOVIE", &EngineOptions::ivra_map_movie}};
  struct Level {
    std::string_view key;
    int32_t EngineOptions::*field;
  };
  static constexpr Level kLevels[] = {{"MUSIC", &EngineOptions::music_volume},
                                      {"VOICE", &EngineOptions::voice_volume},
                                      {"EFFECT", &EngineOptions::effect_volume},
                                      {"SYSTEM", &EngineOptions::se_volume}};
  if (ascii_equal_any_case(section, "CONFIG")) {
    for (const Flag& f : kFlags)
      if (ascii_equal_any_case(key, f.key)) return o.*f.field;
  } else if (ascii_equal_any_case(section, "VOLUME")) {
    // A negative level counts as not set and gives the caller's fallback, as do unknown sections
    // and keys. The movie's music_gain passes -1 to tell that case apart.
    for (const Level& l : kLevels)
      if (ascii_equal_any_case(key, l.key)) return o.*l.field < 0 ? fallback : o.*l.field;
  }
  return fallback;
}

}  // namespace kz3
