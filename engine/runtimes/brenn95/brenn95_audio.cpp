// runtimes/brenn95/brenn95_audio.cpp: the audio commands (core 25 selector
// 128 and the sound hooks' fade out and wait): load and play, resume, stop,
// fade out, wait, ask by name, move the loop start and set the volume, all
// through the slot operations.
#include "runtimes/brenn95/brenn95_private.h"
#include "runtimes/brenn95/brenn95_sound.h"

namespace kz3 {
namespace {

// The levels a fade out steps through, 100 ms apart (10000 full).
constexpr int32_t kFadeLevels[] = {3000, 2000, 1000, 500};
constexpr uint32_t kFadeStepMs = 100;
constexpr uint32_t kFadeTailMs = 500;
constexpr uint32_t kWaitStepMs = 30;

// A span with no zero byte comes back whole, so a name that fills its field completely can still
// be compared.
std::span<const uint8_t> up_to_nul(std::span<const uint8_t> s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == 0) return s.first(i);
  return s;
}

// Channels 0 to 2 are on only when their switch is exactly 1; higher channels have no switch and
// count as on.
bool channel_switch(const Brenn95SoundState& st, uint16_t channel) {
  switch (channel) {
    case 0: return st.useplaybgm == 1;
    case 1: return st.useplayse == 1;
    case 2: return st.useplayvoice == 1;
    default: return true;
  }
}

// Works from the slot state the caller passes in, so after a load the caller has to query again
// first. While Ctrl is held a sound that does not loop is dropped, but a looping one still starts.
Error play_command(Brenn95SoundState& st, const Brenn95AudioOps& ops, const Brenn95SlotQuery& q,
                   uint16_t channel) {
  Brenn95Runtime& r = *ops.runtime;
  if (!q.exists || !st.enabled) return Error::None;
  if (!q.looping && ops.ctrl_held(r)) return Error::None;
  return ops.play(r, channel);
}

// Runs on a gain layer of its own and blocks for about 900 ms: four levels of 100 ms each, then
// the 500 ms tail after the stop. The layer comes off last, so the level cannot rise again while
// the sound is still playing.
Error fade_out(const Brenn95AudioOps& ops, uint16_t channel) {
  Brenn95Runtime& r = *ops.runtime;
  KZ3_TRY_READ(token, ops.layer_add(r, channel));
  for (const int32_t level : kFadeLevels) {
    KZ3_TRY(ops.layer_set(r, channel, token, level));
    KZ3_TRY(ops.wait(r, kFadeStepMs));
  }
  KZ3_TRY(ops.stop(r, channel));
  KZ3_TRY(ops.wait(r, kFadeTailMs));
  return ops.layer_remove(r, token);
}

// Asks for the slot state again in each round, because the sound can end during the frame step.
// Ctrl is tested after the step, so at least one step passes before it can cut the wait short, and
// only with useskipvoice at 0.
Error wait_end(const Brenn95SoundState& st, const Brenn95AudioOps& ops, uint16_t channel) {
  Brenn95Runtime& r = *ops.runtime;
  for (;;) {
    KZ3_TRY_READ(q, ops.query(r, channel));
    if (!q.exists || !q.playing) return Error::None;
    KZ3_TRY(ops.frame_step(r, kWaitStepMs));
    if (st.useskipvoice == 0 && ops.ctrl_held(r)) return Error::None;
  }
}

Error advance_loop(const Brenn95AudioOps& ops, const Brenn95SlotQuery& q, uint16_t channel,
                   uint32_t value) {
  if (!q.exists) return Error::None;
  // The upper bound on the rate keeps 44100 / sample_rate at 1 or more; a higher rate would make
  // it 0 and the division below would fail.
  if (q.block_align == 0 || q.sample_rate == 0 || q.sample_rate > 44100)
    return Error::InvalidBrenn95AudioAdvanceFormat;
  // Both divisions drop their remainder. A value of 88200 with a block of 4 and a rate of 22050
  // gives 88200 / 4 = 22050, then 22050 / 2 = 11025.
  const uint32_t bytes = value / q.block_align / (44100u / q.sample_rate);
  return ops.advance_loop(*ops.runtime, channel, bytes);
}

Error run_command(Brenn95SoundState& st, const Brenn95AudioOps& ops, const Brenn95AudioCommand& c,
                  bool load_plays) {
  Brenn95Runtime& r = *ops.runtime;
  if (c.channel >= kBrenn95SoundSlots) return Error::Brenn95AudioChannelOutOfBounds;
  // This is the state before the command acts; it no longer holds once LoadAndPlay has released or
  // loaded the slot.
  KZ3_TRY_READ(q, ops.query(r, c.channel));
  switch (c.kind) {
    case Brenn95AudioKind::LoadAndPlay: {
      // The old sound goes before the switch and Ctrl tests, so a load that is then skipped still
      // leaves the channel empty.
      if (q.exists) KZ3_TRY(ops.release(r, c.channel));
      if (!channel_switch(st, c.channel)) return Error::None;
      if (st.useskipvoice == 1 && c.load[3] == 0 && ops.ctrl_held(r)) return Error::None;
      KZ3_TRY(ops.load(r, Brenn95LoadRequest{c.name, c.channel, c.load[0], c.load[1], c.load[2],
                                             c.load[3]}));
      if (!load_plays) return Error::None;
      // The new sound's own state is needed here, since play_command decides by whether it exists
      // and loops.
      KZ3_TRY_READ(now, ops.query(r, c.channel));
      return play_command(st, ops, now, c.channel);
    }
    case Brenn95AudioKind::Play: return play_command(st, ops, q, c.channel);
    case Brenn95AudioKind::Stop:
      return q.exists && q.playing ? ops.stop(r, c.channel) : Error::None;
    case Brenn95AudioKind::FadeOut:
      return q.exists && q.playing ? fade_out(ops, c.channel) : Error::None;
    case Brenn95AudioKind::WaitEnd: return wait_end(st, ops, c.channel);
    case Brenn95AudioKind::IsPlaying:
    case Brenn95AudioKind::IsLooping: {
      const bool state = c.kind == Brenn95AudioKind::IsPlaying ? q.playing : q.looping;
      const auto a = up_to_nul(q.name), b = up_to_nul(c.name);
      // The sizes are compared first because std::equal reads as many bytes from b as a holds.
      const bool same = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
      // The answer is 1 only for the named sound; another one playing on the same channel gives 0.
      return b95_put16(st.guest, b95::kResult, q.exists && state && same ? 1 : 0);
    }
    case Brenn95AudioKind::AdvanceLoop: return advance_loop(ops, q, c.channel, c.value);
    case Brenn95AudioKind::Volume:
      if (!q.exists) return Error::None;
      // Scales to the 10000 range of the fade levels, so 75 becomes 7500. It sets layer 0, not a
      // layer obtained from layer_add.
      return ops.layer_set(r, c.channel, 0, static_cast<int32_t>(c.value) * 100);
  }
  return Error::None;
}

Error hook_command(Brenn95Runtime& r, uint32_t slot, Brenn95AudioKind kind) {
  // Has to come before the cast below, which would turn slot 65536 into channel 0.
  if (slot >= kBrenn95SoundSlots) return Error::Brenn95AudioChannelOutOfBounds;
  Brenn95AudioCommand c;
  c.kind = kind;
  c.channel = static_cast<uint16_t>(slot);
  return brenn95_audio_command(r.sound_state, brenn95_audio_ops(r), c);
}

}  // namespace

// The table keeps a pointer to r, so it must not be used after the runtime is gone.
Brenn95AudioOps brenn95_audio_ops(Brenn95Runtime& r) {
  return Brenn95AudioOps{
      .runtime = &r,
      .query = brenn95_sound_slot_query,
      .release = brenn95_sound_release,
      .load = brenn95_sound_load,
      .play = brenn95_sound_play,
      .stop = brenn95_sound_stop,
      .ctrl_held = brenn95_ctrl_held,
      .frame_step = brenn95_frame_step,
      .wait = brenn95_sound_wait,
      .layer_add = brenn95_gain_layer_add,
      .layer_set = brenn95_gain_layer_set,
      .layer_remove = brenn95_gain_layer_remove,
      .advance_loop = brenn95_sound_advance_loop,
  };
}

Error brenn95_audio_command(Brenn95SoundState& state, const Brenn95AudioOps& ops,
                            const Brenn95AudioCommand& c, bool load_plays) {
  return run_command(state, ops, c, load_plays);
}

Error brenn95_sound_command_3(Brenn95Runtime& r, uint32_t slot) {
  return hook_command(r, slot, Brenn95AudioKind::FadeOut);
}

Error brenn95_sound_command_4(Brenn95Runtime& r, uint32_t slot) {
  return hook_command(r, slot, Brenn95AudioKind::WaitEnd);
}

// Core 25 selector 128: 1 kind, 2 channel, then the kind's own parameters.
Error brenn95_audio_command(Brenn95Runtime& r, Brenn95Interpreter& in, const MesParamList& p) {
  KZ3_TRY_READ(kind, brenn95_numeric_param(p, 1));
  // Leaves before the channel is read, so an unknown kind is ignored whatever its other parameters
  // hold. The test takes Volume as the highest kind; one added after it needs a new bound.
  if (kind > static_cast<uint16_t>(Brenn95AudioKind::Volume)) return Error::None;
  KZ3_TRY_READ(channel, brenn95_numeric_param(p, 2));
  Brenn95AudioCommand c;
  c.kind = static_cast<Brenn95AudioKind>(kind);
  c.channel = channel;
  switch (c.kind) {
    case Brenn95AudioKind::LoadAndPlay:
    case Brenn95AudioKind::IsPlaying:
    case Brenn95AudioKind::IsLooping: {
      const Brenn95String name = brenn95_string_param(r.loader, p, 3, brenn95_code(in));
      if (name.error != Error::None) return name.error;
      c.name = name.bytes;
      // The two questions need only the name; a load goes on to read parameters 4 to 7 into
      // load[0] to load[3].
      if (c.kind != Brenn95AudioKind::LoadAndPlay) break;
      for (size_t i = 0; i < 4; ++i) {
        KZ3_TRY_READ(v, brenn95_numeric_param(p, 4 + i));
        c.load[i] = v;
      }
      break;
    }
    case Brenn95AudioKind::AdvanceLoop: {
      KZ3_TRY_READ(low, brenn95_numeric_param(p, 3));
      KZ3_TRY_READ(high, brenn95_numeric_param(p, 4));
      // The low word comes first: parameters 1 and 2 give 2 * 65536 + 1 = 131073.
      c.value = uint32_t{high} * 65536u + low;
      break;
    }
    case Brenn95AudioKind::Volume: {
      KZ3_TRY_READ(volume, brenn95_numeric_param(p, 3));
      c.value = volume;
      break;
    }
    case Brenn95AudioKind::Play:
    case Brenn95AudioKind::Stop:
    case Brenn95AudioKind::FadeOut:
    case Brenn95AudioKind::WaitEnd: break;
  }
  return brenn95_audio_command(r.sound_state, brenn95_audio_ops(r), c);
}

}  // namespace kz3
