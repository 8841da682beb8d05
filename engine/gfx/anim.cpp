// gfx/anim.cpp: the animation slots and their tick, one step of a slot (control
// instructions and draw calls), the execution of decoded draw calls on the
// graphics context, the direct copy call, the sinks that print the module's
// diagnostics and the menu-number service. VM-memory offsets are summed in
// 64 bits before every bounds check.
#include "gfx/anim.h"

#include <cstdio>
#include <cstring>

#include "gfx/anim_reader.h"

namespace kz3 {
namespace {

// Plays animation streams held in VM memory: slots step through them, and their draw instructions
// end up as operations on graphics surfaces. anim_tick passes the active slots to anim_slot_step,
// which runs one instruction; what is not a control code goes to anim_exec_instruction, which
// finds the record, decodes it and sends a draw op through the callbacks to anim_draw_on. A slot
// has to be initialised before it is started, and a halt request or a stop at halt is met when its
// stream reaches instruction 1. The persistent flag of the layout changes several of these rules.
constexpr uint64_t kPersistentGroupShift = 8192;

// Caps the layout's number at the slot maximum, so a loop up to this limit cannot run past the
// slots, whatever the layout says.
uint32_t slot_limit(const AnimContext& a) {
  return a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
}

bool in_memory(const AnimContext& a, uint64_t at, uint64_t n) {
  // Subtracting after the first test avoids at + n, which could wrap for a huge offset and pass.
  return at <= a.vm.size && a.vm.size - at >= n;
}

Error read_u8(const AnimContext& a, uint64_t at, uint32_t* out) {
  if (!a.vm.memory || !in_memory(a, at, 1)) return Error::OutOfBounds;
  *out = a.vm.memory[at];
  return Error::None;
}
Error read_u16(const AnimContext& a, uint64_t at, uint32_t* out) {
  if (!a.vm.memory || !in_memory(a, at, 2)) return Error::OutOfBounds;
  *out = uint32_t(a.vm.memory[at] | a.vm.memory[at + 1] << 8);
  return Error::None;
}
Error read_u32(const AnimContext& a, uint64_t at, uint32_t* out) {
  if (!a.vm.memory || !in_memory(a, at, 4)) return Error::OutOfBounds;
  uint32_t v = 0;
  // memcpy because the offset need not be aligned. The value comes in host byte order, whereas
  // read_u16 puts the low byte first by itself.
  std::memcpy(&v, a.vm.memory + at, 4);
  *out = v;
  return Error::None;
}

Error sysvar(const AnimContext& a, AnimSysvar which, uint32_t* out) {
  if (!a.vm.read_sysvar) return Error::UnboundOperation;
  return a.vm.read_sysvar(a.vm.ctx, which, out);
}

uint32_t group_of(const AnimContext& a, uint32_t slot) {
  // Only persistent layouts have groups: with group_size 10, slot 87 is in group 8, and the
  // numbering starts over after ten groups.
  if (!a.layout.persistent || a.layout.group_size == 0) return 0;
  return (slot / a.layout.group_size) % 10;
}

// Bytes before the draw call table of a block.
Error header_size(const AnimContext& a, uint64_t base, uint64_t* out) {
  // A leading count is followed by the stream offsets: an S4 block whose first byte is 5 has a
  // header of 11 bytes, and an A block with 100 entries has one of 402. A8 has a fixed size.
  switch (a.format.type) {
    case AnimType::S4: {
      uint32_t n = 0;
      if (Error e = read_u8(a, base, &n); e != Error::None) return e;
      *out = 1 + 2 * uint64_t(n);
      return Error::None;
    }
    case AnimType::A8:
      *out = 21;
      return Error::None;
    case AnimType::A:
      *out = 2 + 4 * uint64_t(a.format.a_stream_entries);
      return Error::None;
  }
  return Error::InvalidAnimationType;
}

Error mask_colour(AnimContext& a, uint32_t* out) {
  // At depth 24 the override is not looked at; it applies to the other depths only.
  if (a.depth == 24) return sysvar(a, AnimSysvar::MaskColor32, out);
  if (a.format.has_mask_override) {
    *out = a.format.mask_override;
    return Error::None;
  }
  return sysvar(a, AnimSysvar::MaskColor, out);
}

void warn(AnimContext& a, uint8_t kind, uint32_t value) {
  if (a.cb.warn) a.cb.warn(a.cb.service, {kind, value});
}

Error draw(AnimContext& a, const AnimDrawOp& op) {
  if (!a.cb.draw) return Error::UnboundOperation;
  return a.cb.draw(a.cb.service, op);
}

GfxPoint shifted(GfxPoint p, const AnimSlot& s) {
  // Summed unsigned, so an overflow wraps instead of being undefined.
  return {int32_t(uint32_t(p.x) + s.offset_x), int32_t(uint32_t(p.y) + s.offset_y)};
}

// Executes a decoded call; the kinds the engine does not draw do nothing.
Error execute(AnimContext& a, const AnimSlot& s, const AnimDecoded& d) {
  // A kind whose tag does not fit is raised as a diagnostic before anything is drawn.
  auto tag_is = [&](AnimTag t) -> Error {
    return d.tag == t ? Error::None : anim_raise(a, kAnimDiagDecompose, d.kind);
  };
  AnimDrawOp op;
  switch (d.kind) {
    case 0:
    case 1:
    case 3: {
      if (Error e = tag_is(AnimTag::Copy); e != Error::None) return e;
      // Kinds 0, 1 and 3 become op types 1, 2 and 3, which anim_draw_on runs as plain copy, masked
      // copy and raw row copy. Only the masked one needs a colour.
      op.type = d.kind == 0 ? 1 : d.kind == 1 ? 2 : 3;
      op.src = d.src;
      op.rect = d.rect;
      op.dst = d.dst;
      op.point = shifted(d.dst_point, s);
      if (op.type == 2)
        if (Error e = mask_colour(a, &op.colour); e != Error::None) return e;
      return draw(a, op);
    }
    case 2: {
      if (Error e = tag_is(AnimTag::Compose); e != Error::None) return e;
      op.type = 2;
      op.src = d.src;
      op.rect = d.rect;
      // Tagged as a composition, but drawn as a masked copy straight onto the bg surface; the dst
      // fields play no part.
      op.dst = d.bg;
      op.point = shifted(d.bg_point, s);
      if (Error e = mask_colour(a, &op.colour); e != Error::None) return e;
      return draw(a, op);
    }
    case 5: {
      if (Error e = tag_is(AnimTag::Compose); e != Error::None) return e;
      op.type = 4;
      op.src = d.src;
      op.rect = d.rect;
      op.dst = d.dst;
      op.point = d.dst_point;
      op.bg = d.bg;
      // Only the background point moves with the slot; the destination stays where the record puts
      // it.
      op.bg_point = shifted(d.bg_point, s);
      if (Error e = mask_colour(a, &op.colour); e != Error::None) return e;
      return draw(a, op);
    }
    case 7: {
      if (Error e = tag_is(AnimTag::Fill); e != Error::None) return e;
      op.type = 0;
      op.dst = d.dst;
      // A fill has no separate point, so the slot offset moves the rectangle itself.
      const GfxPoint at = shifted({d.rect.x, d.rect.y}, s);
      op.rect = {at.x, at.y, d.rect.w, d.rect.h};
      op.colour = 8;
      return draw(a, op);
    }
    default:
      return Error::None;
  }
}

}  // namespace

AnimFormat anim_format_for(const GameDescriptor& d) {
  AnimFormat f;
  // Any number other than 1 or 2 is taken as S4.
  f.type = d.anim_type == 2 ? AnimType::A : d.anim_type == 1 ? AnimType::A8 : AnimType::S4;
  f.draw_call_size = d.anim_draw_call_size;
  f.surface_hint = d.anim_surface_hint;
  f.game = uint8_t(d.game);
  f.a_stream_entries = d.anim_a_streams;
  f.a_view_copy_is_compose = d.anim_a_view_copy_is_compose;
  f.has_mask_override = d.anim_has_mask_override;
  f.mask_override = d.anim_mask_override;
  f.surface_low = d.anim_surface_low;
  f.surface_high = d.anim_surface_high;
  f.surface_split = d.anim_surface_split;
  return f;
}

uint32_t anim_surface_f(const AnimFormat& f, uint32_t slot) {
  return slot < f.surface_split ? f.surface_low : f.surface_high;
}

// Never returns None: a handler that comes back normally is turned into FatalCallbackReturned.
// Callers can therefore return this result directly, and no work goes on after a raised
// diagnostic.
Error anim_raise(AnimContext& a, uint8_t kind, uint32_t value) {
  if (!a.cb.error) return Error::UnboundOperation;
  AnimSysDiagnostic d;
  d.payload.put_u32(0, value);
  d.kind = kind;
  const Error e = a.cb.error(a.cb.service, d);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

Error anim_check_slot(AnimContext& a, uint32_t slot) {
  if (slot >= slot_limit(a)) return anim_raise(a, kAnimDiagSlot, slot);
  return Error::None;
}

// ---- Slots -------------------------------------------------------------------------

Error anim_slot_init(AnimContext& a, uint32_t slot, uint32_t stream, uint32_t offset) {
  if (slot >= kAnimSlotMax) return Error::InvalidAnimationRange;
  AnimSlot& s = a.slots[slot];
  // The whole slot is reset first, so nothing of the last stream carries over. loaded is set at
  // the very end, once the offsets have passed their checks.
  s = AnimSlot{};
  const uint32_t group = group_of(a, slot);
  uint64_t base = uint64_t(a.layout.file_data_start) + offset;
  // Groups 8 and 9 use a second block 8192 bytes further on. anim_exec_instruction applies the
  // same shift when it looks for records, and the two must agree.
  if (a.layout.persistent && (group == 8 || group == 9)) base += kPersistentGroupShift;
  if (base > a.vm.size) return Error::OutOfBounds;
  s.file_base = uint32_t(base);
  s.file_set = 1;
  // Each group owns ten streams. In an S4 block, stream 3 of group 2 is index 23, whose 16-bit
  // entry lies at base + 47; an A block has a 2-byte count and 32-bit entries. The entry itself
  // counts from base.
  const uint64_t index = uint64_t(stream) + uint64_t(group) * 10;
  uint32_t entry = 0;
  if (a.format.type == AnimType::A) {
    if (Error e = read_u32(a, base + 2 + 4 * index, &entry); e != Error::None) return e;
  } else {
    if (Error e = read_u16(a, base + 1 + 2 * index, &entry); e != Error::None) return e;
  }
  const uint64_t start = base + entry;
  if (start >= a.vm.size) return Error::OutOfBounds;
  s.stream_start = uint32_t(start);
  s.stream_set = 1;
  s.stream = stream;
  s.loaded = 1;
  return Error::None;
}

Error anim_init_stream(AnimContext& a, uint32_t slot, uint32_t stream) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  if (stream >= a.layout.stream_limit) return anim_raise(a, kAnimDiagInitStream, stream);
  uint32_t offset = 0;
  // The data offset is taken at the time of the call; anim_init_stream_from gets it from its
  // caller instead.
  if (Error e = sysvar(a, AnimSysvar::DataOffset, &offset); e != Error::None) return e;
  return anim_slot_init(a, slot, stream, offset);
}

Error anim_init_stream_from(AnimContext& a, uint32_t slot, uint32_t stream, uint32_t offset) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  if (stream >= a.layout.stream_limit) return anim_raise(a, kAnimDiagInitStreamFrom, stream);
  return anim_slot_init(a, slot, stream, offset);
}

Error anim_start(AnimContext& a, uint32_t slot) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  AnimSlot& s = a.slots[slot];
  if (!s.loaded) return Error::None;
  s.state = AnimSlotState::Running;
  // A persistent slot goes on from where its cursor stood, and others start over. Wait and loop
  // counts are kept in both cases.
  if (!a.layout.persistent) s.cursor = 0;
  return Error::None;
}

Error anim_stop(AnimContext& a, uint32_t slot) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  a.slots[slot].state = AnimSlotState::Stopped;
  // Without persistence the slot must be initialised again before anim_start has any effect.
  if (!a.layout.persistent) a.slots[slot].loaded = 0;
  return Error::None;
}

Error anim_stop_at_halt(AnimContext& a, uint32_t slot) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  a.slots[slot].state = AnimSlotState::Stopping;
  return Error::None;
}

Error anim_stop_all_at_halt(AnimContext& a) {
  // Stopped slots are passed over, since Stopping would make anim_tick step them again. Halted
  // ones are included and run on to their next instruction 1.
  for (uint32_t i = 0; i < slot_limit(a); ++i)
    if (a.slots[i].state != AnimSlotState::Stopped) a.slots[i].state = AnimSlotState::Stopping;
  return Error::None;
}

Error anim_stop_all(AnimContext& a) {
  for (uint32_t i = 0; i < slot_limit(a); ++i) {
    a.slots[i].state = AnimSlotState::Stopped;
    if (!a.layout.persistent) a.slots[i].loaded = 0;
  }
  return Error::None;
}

Error anim_halt(AnimContext& a, uint32_t slot) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  AnimSlot& s = a.slots[slot];
  // This is only a request: the slot runs on to its next instruction 1 and becomes Halted there.
  // Until then anim_unhalt does not cancel it.
  if (s.loaded && s.state == AnimSlotState::Running) s.state = AnimSlotState::HaltRequested;
  return Error::None;
}

Error anim_unhalt(AnimContext& a, uint32_t slot) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  AnimSlot& s = a.slots[slot];
  if (s.loaded && s.state == AnimSlotState::Halted) s.state = AnimSlotState::Running;
  return Error::None;
}

// Blocks by pumping frames until the request is met. The change to Halted is made in
// anim_slot_step, so the slot has to be stepped while next_frame runs; an error from next_frame
// also ends the wait.
Error anim_halt_sync(AnimContext& a, uint32_t slot) {
  if (Error e = anim_check_slot(a, slot); e != Error::None) return e;
  AnimSlot& s = a.slots[slot];
  if (!a.cb.next_frame) return Error::UnboundOperation;
  if (!a.layout.persistent) {
    if (!s.loaded || s.state != AnimSlotState::Running) return Error::None;
    s.state = AnimSlotState::HaltRequested;
    while (s.state != AnimSlotState::Halted)
      if (Error e = a.cb.next_frame(a.cb.service); e != Error::None) return e;
    return Error::None;
  }
  if (s.state != AnimSlotState::Running) return Error::None;
  s.state = AnimSlotState::HaltRequested;
  // Here a stream that stops instead of halting finishes the wait too.
  do {
    if (Error e = a.cb.next_frame(a.cb.service); e != Error::None) return e;
  } while (s.state != AnimSlotState::Stopped && s.state != AnimSlotState::Halted);
  return Error::None;
}

// The range is half open, so last may equal the limit. An empty range still lets a single frame
// pass.
Error anim_halt_range(AnimContext& a, uint32_t first, uint32_t last) {
  if (last > slot_limit(a)) return Error::InvalidAnimationRange;
  if (!a.cb.next_frame) return Error::UnboundOperation;
  if (first >= last) return a.cb.next_frame(a.cb.service);
  for (uint32_t i = first; i < last; ++i)
    if (a.slots[i].state == AnimSlotState::Running) a.slots[i].state = AnimSlotState::HaltRequested;
  // Slots that were already Stopping are waited for along with those just marked; stopped and
  // halted ones count as done.
  for (;;) {
    if (Error e = a.cb.next_frame(a.cb.service); e != Error::None) return e;
    bool all = true;
    for (uint32_t i = first; i < last; ++i) {
      const AnimSlotState st = a.slots[i].state;
      if (st != AnimSlotState::Stopped && st != AnimSlotState::Halted) all = false;
    }
    if (all) return Error::None;
  }
}

Error anim_unhalt_range(AnimContext& a, uint32_t first, uint32_t last) {
  if (last > slot_limit(a)) return Error::InvalidAnimationRange;
  for (uint32_t i = first; i < last; ++i)
    if (a.slots[i].state == AnimSlotState::Halted) a.slots[i].state = AnimSlotState::Running;
  return Error::None;
}

Error anim_tick(AnimContext& a) {
  // Mask 0xFFFF animates without reading the flags. Otherwise one shared bit is enough: mask 4
  // runs with flags 6 but not with flags 3.
  if (a.vm.animation_mask != 0xFFFF) {
    uint32_t flags = 0;
    if (Error e = sysvar(a, AnimSysvar::Flags, &flags); e != Error::None) return e;
    if ((flags & a.vm.animation_mask & 0xFFFF) == 0) return Error::None;
  }
  if (!a.cb.clock) return Error::UnboundOperation;
  const uint32_t now = a.cb.clock(a.cb.service);
  // The unsigned difference stays right across a clock wrap. last_tick takes the current time
  // rather than adding the interval, so a late call gives one step and not several to catch up.
  if (now - a.last_tick < a.tick_interval) return Error::None;
  a.last_tick = now;
  for (uint32_t i = 0; i < slot_limit(a); ++i) {
    const AnimSlotState st = a.slots[i].state;
    // Stopping and HaltRequested slots must still be stepped, because it is instruction 1 in their
    // stream that settles them.
    if (st == AnimSlotState::Stopped || st == AnimSlotState::Halted) continue;
    if (Error e = anim_slot_step(a, i); e != Error::None) return e;
  }
  return Error::None;
}

// ---- One step ------------------------------------------------------------------------

Error anim_slot_step(AnimContext& a, uint32_t slot) {
  if (slot >= kAnimSlotMax) return Error::InvalidAnimationRange;
  AnimSlot& s = a.slots[slot];
  // A wait of 3 idles the next three steps, and the fourth reads the following instruction.
  if (s.wait > 0) {
    --s.wait;
    return Error::None;
  }
  if (!s.stream_set) return Error::UninitializedAnimation;
  const bool wide = a.format.type == AnimType::A;
  const uint64_t width = wide ? 2 : 1;
  auto operand = [&](uint32_t* out) -> Error {
    const uint64_t at = uint64_t(s.stream_start) + s.cursor;
    const Error e = wide ? read_u16(a, at, out) : read_u8(a, at, out);
    if (e == Error::None) s.cursor += uint32_t(width);
    return e;
  };
  uint32_t ins = 0;
  if (Error e = operand(&ins); e != Error::None) return e;
  const bool persistent = a.layout.persistent != 0;
  // A loop with count 3 runs its body three times: the loop end sees 3, 2 and 1, and the last
  // falls through. Count 0 differs: normally the body runs once, but in a persistent layout the
  // count wraps to 65535 and the body runs 65536 times.
  auto loop_end = [&](uint32_t& count, uint32_t start) {
    if (persistent) {
      const uint32_t old = count;
      count = (count - 1) & 0xFFFF;
      if (old != 1) s.cursor = start;
      return;
    }
    if (count != 0 && --count != 0) s.cursor = start;
  };
  switch (ins) {
    case 0:
      return Error::None;
    case 1:
      // The point where pending requests are met; a Running slot just passes it.
      if (s.state == AnimSlotState::Stopping) s.state = AnimSlotState::Stopped;
      else if (s.state == AnimSlotState::HaltRequested) s.state = AnimSlotState::Halted;
      return Error::None;
    case 2: {
      uint32_t n = 0;
      if (Error e = operand(&n); e != Error::None) return e;
      // Doubled within 16 bits: 5 waits ten steps, and 0x8001 waits two.
      s.wait = persistent ? (n * 2) & 0xFFFF : n;
      return Error::None;
    }
    case 3:
      s.cursor = 0;
      return Error::None;
    case 4:
      s.state = AnimSlotState::Stopped;
      return Error::None;
    case 5:
    case 7: {
      // Two independent counters let a loop of one kind hold a loop of the other. The start is
      // saved after the count is read, so jumping back does not load the count again.
      uint32_t n = 0;
      if (Error e = operand(&n); e != Error::None) return e;
      (ins == 5 ? s.loop_a_count : s.loop_b_count) = n;
      (ins == 5 ? s.loop_a_start : s.loop_b_start) = s.cursor;
      return Error::None;
    }
    case 6:
      loop_end(s.loop_a_count, s.loop_a_start);
      return Error::None;
    case 8:
      loop_end(s.loop_b_count, s.loop_b_start);
      return Error::None;
    default:
      break;
  }
  // Without the hook, 150 is an ordinary draw instruction. The offset takes 16 bits even in
  // byte-wide streams and counts from the start of the block. The cursor passes it only once the
  // hook has succeeded.
  if (ins == 150 && a.hooks.stream_sound) {
    uint32_t off = 0;
    if (Error e = read_u16(a, uint64_t(s.stream_start) + s.cursor, &off); e != Error::None)
      return e;
    if (!s.file_set) return Error::UninitializedAnimation;
    if (Error e = a.hooks.stream_sound(a.hooks.ctx, uint32_t(uint64_t(s.file_base) + off));
        e != Error::None)
      return e;
    s.cursor += 2;
    return Error::None;
  }
  // In a persistent layout 255 is not an end mark but selects draw record 235.
  if (ins == 255 && !persistent) {
    s.state = AnimSlotState::Stopped;
    return Error::None;
  }
  if (ins == 65535 && wide) {
    s.state = AnimSlotState::Stopped;
    return Error::None;
  }
  // Without persistence the low byte decides: 0x0115 in a wide stream becomes 21, the second
  // record.
  return anim_exec_instruction(a, slot, persistent ? ins : (ins & 0xFF));
}

Error anim_exec_instruction(AnimContext& a, uint32_t slot, uint32_t ins) {
  if (ins < 20) {
    warn(a, 0, ins);
    return Error::None;
  }
  const AnimSlot& s = a.slots[slot];
  uint64_t base = 0;
  // Persistent slots find the block anew from the current data offset at each draw, whereas others
  // keep the base fixed by anim_slot_init.
  if (a.layout.persistent) {
    uint32_t data = 0;
    if (Error e = sysvar(a, AnimSysvar::DataOffset, &data); e != Error::None) return e;
    base = uint64_t(data) + a.layout.file_data_start;
    const uint32_t group = group_of(a, slot);
    if (group == 8 || group == 9) base += kPersistentGroupShift;
  } else {
    if (!s.file_set) return Error::UninitializedAnimation;
    base = s.file_base;
  }
  uint64_t header = 0;
  if (Error e = header_size(a, base, &header); e != Error::None) return e;
  // Instruction 20 is record 0: with records of 16 bytes, 22 lies 32 bytes past the header.
  const uint64_t record = base + header + uint64_t(ins - 20) * a.format.draw_call_size;
  if (record >= a.vm.size) return Error::OutOfBounds;
  const uint64_t left = a.vm.size - record;
  // A record cut off by the end of memory is passed on with the length that is really there, which
  // is also the reader's limit.
  const uint64_t size = left < a.format.draw_call_size ? left : a.format.draw_call_size;
  // The hook sees the raw record first and may take it over; then neither the decoder nor
  // post_draw runs.
  if (a.hooks.draw_call) {
    bool handled = false;
    if (Error e = a.hooks.draw_call(a.hooks.ctx, slot, ins - 20, a.vm.memory + record, size,
                                    &handled);
        e != Error::None)
      return e;
    if (handled) return Error::None;
  }
  AnimReader r;
  r.data = a.vm.memory + record;
  r.len = size;
  if (a.cb.parse_diag) {
    r.sink = {a.cb.service, a.cb.parse_diag};
    r.enabled = 1;
  }
  AnimDecoded d;
  bool ok = true;
  const Error de = anim_decode_draw_call(r, a.format, anim_surface_f(a.format, slot), &d, &ok);
  if (de != Error::None) return de;
  // A record the decoder rejects this way costs a warning and the stream goes on; an error from
  // the decoder is returned instead.
  if (!ok) {
    warn(a, 1, ins);
    return Error::None;
  }
  if (Error e = execute(a, s, d); e != Error::None) return e;
  if (a.hooks.post_draw)
    if (Error e = a.hooks.post_draw(a.hooks.ctx, d); e != Error::None) return e;
  return Error::None;
}

// Draws the first instruction of a stream without any slot: it follows the stream's offset, takes
// the number found there as a record and copies with the mask colour. Neither the hooks nor the
// decoder are involved.
Error anim_exec_draw_call(AnimContext& a, uint32_t stream) {
  if (a.format.type != AnimType::A) return anim_raise(a, kAnimDiagCopyType, 0);
  if (stream >= 100) return anim_raise(a, kAnimDiagCopyStream, stream);
  uint32_t data = 0;
  if (Error e = sysvar(a, AnimSysvar::DataOffset, &data); e != Error::None) return e;
  const uint64_t block = uint64_t(data) + a.layout.file_data_start;
  uint32_t entry = 0, ins = 0, count = 0;
  if (Error e = read_u32(a, block + 2 + 4 * uint64_t(stream), &entry); e != Error::None) return e;
  if (Error e = read_u16(a, block + entry, &ins); e != Error::None) return e;
  if (Error e = read_u16(a, block, &count); e != Error::None) return e;
  // count is the first 16 bits of the block. With count 3, instructions 20 to 22 are accepted and
  // 23 only warns.
  if (ins < 20 || ins - 20 >= count) {
    warn(a, 2, ins);
    return Error::None;
  }
  const uint64_t header = 2 + 4 * uint64_t(a.format.a_stream_entries);
  const uint64_t record = block + header + uint64_t(ins - 20) * a.format.draw_call_size;
  // The operands follow the one-byte opcode, as the draw call decoder reads them.
  uint32_t v[6];
  for (int i = 0; i < 6; ++i)
    if (Error e = read_u16(a, record + 1 + 2 * uint64_t(i), &v[i]); e != Error::None) return e;
  AnimDrawOp op;
  op.type = 2;
  op.src = 1;
  op.rect = {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
  op.point = {int32_t(v[4]), int32_t(v[5])};
  if (Error e = sysvar(a, AnimSysvar::DstSurface, &op.dst); e != Error::None) return e;
  if (Error e = mask_colour(a, &op.colour); e != Error::None) return e;
  return draw(a, op);
}

// ---- The draw executor -------------------------------------------------------------------

Error anim_draw_on(GfxContext& g, const AnimDrawOp& op) {
  switch (op.type) {
    case 0:
      return gfx_fill(g, op.dst, op.rect, op.colour);
    case 1:
      return gfx_copy(g, op.src, op.rect, op.dst, op.point);
    case 2:
      return gfx_copy_masked(g, op.src, op.rect, op.dst, op.point, op.colour);
    case 3: {
      Error e = Error::None;
      SurfaceSlot* s = gfx_get_surface(g, op.src, &e);
      if (!s) return e;
      // The index is tested here because it is used directly on g.slots below to mark the surface
      // dirty.
      if (op.dst >= kGfxSlotCount) {
        gfx_warn(g, PlatformDiagnostic::values(1, op.dst));
        return Error::InvalidSurface;
      }
      SurfaceSlot* d = gfx_get_surface(g, op.dst, &e);
      if (!d) return e;
      const PixelViewResult sv = gfx_pixel_view_from_surface(s->surface);
      const PixelViewResult dv = gfx_pixel_view_from_surface(d->surface);
      if (sv.error != Error::None || dv.error != Error::None) return Error::InvalidSurface;
      // Rows are copied as raw bytes with no conversion, so both surfaces need the same pixel
      // size.
      if (sv.view.bpp != dv.view.bpp) return Error::InvalidBpp;
      GfxRect r = op.rect;
      GfxPoint p = op.point;
      bool any = false;
      if (Error ce = gfx_clip_copy(sv.view.width, sv.view.height, dv.view.width,
                                   dv.view.height, &r, &p, &any);
          ce != Error::None)
        return ce;
      for (int32_t row = 0; any && row < r.h; ++row)
        std::memmove(dv.view.pixels + size_t(p.y + row) * dv.view.pitch + size_t(p.x) * dv.view.bpp,
                     sv.view.pixels + size_t(r.y + row) * sv.view.pitch + size_t(r.x) * sv.view.bpp,
                     size_t(r.w) * sv.view.bpp);
      // Clipping worked on copies, so the rectangle marked is the unclipped one, even when nothing
      // was left to copy.
      gfx_mark_dirty(g.slots[op.dst], {op.point.x, op.point.y, op.rect.w, op.rect.h});
      return Error::None;
    }
    case 4:
      return gfx_compose(g, op.src, op.rect, op.bg, op.bg_point, op.dst, op.point, op.colour);
    default:
      return Error::InvalidInstruction;
  }
}

// ---- Sinks and adapters ----------------------------------------------------------------

void anim_warn_sink(PlatformContext& c, const AnimWarning& w) {
  // Kinds from 3 up are printed with entry 0. The entry's message is itself a format that takes
  // the value.
  const AnimParseKind& k = kAnimWarnings[w.kind < 3 ? w.kind : 0];
  char msg[96], line[256];
  std::snprintf(msg, sizeof msg, k.message, w.value);
  const int n = std::snprintf(line, sizeof line, "*WARNING*(%s:%s:%d): %s", k.loc.file,
                              k.loc.function, k.loc.line, msg);
  platform_svc_log_line(c, line, n > 0 ? uint64_t(n) : 0);
}

// Always returns None, so printing a diagnostic is never reported as an error.
Error anim_parse_diag_sink(PlatformContext& c, const AnimParseDiag& d) {
  char line[256];
  const size_t n = anim_format_parse(d, line, sizeof line);
  platform_svc_log_line(c, line, n);
  return Error::None;
}

Error anim_diag_sink(PlatformContext& c, const AnimSysDiagnostic& d) {
  // An earlier sticky error wins over the new diagnostic, and an unattached platform is refused
  // before the reporter is used.
  if (Error e = platform_context_sticky(c); e != Error::None) return e;
  if (!platform_context_attached(c)) return Error::AppPolicyNotBound;
  if (!c.fatal_reporter) return Error::UnboundOperation;
  const Error e = diag_catalogue_anim_sys(d, *c.fatal_reporter);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

AnimCallbacks anim_callbacks(AnimService& s) {
  AnimCallbacks cb;
  // The service is kept by pointer and cast back inside the callbacks, so it must outlive the
  // returned table. Its platform and gfx pointers are read at the time of each callback.
  cb.service = &s;
  cb.warn = [](void* ctx, const AnimWarning& w) {
    anim_warn_sink(*static_cast<AnimService*>(ctx)->platform, w);
  };
  cb.parse_diag = [](void* ctx, const AnimParseDiag& d) {
    return anim_parse_diag_sink(*static_cast<AnimService*>(ctx)->platform, d);
  };
  cb.error = [](void* ctx, const AnimSysDiagnostic& d) {
    const Error e = anim_diag_sink(*static_cast<AnimService*>(ctx)->platform, d);
    return e == Error::None ? Error::FatalCallbackReturned : e;
  };
  cb.next_frame = [](void* ctx) {
    GfxContext& g = *static_cast<AnimService*>(ctx)->gfx;
    return g.services.pump_host(*g.services.platform);
  };
  cb.clock = [](void* ctx) {
    GfxContext& g = *static_cast<AnimService*>(ctx)->gfx;
    return g.services.get_ticks(*g.services.platform);
  };
  cb.draw = [](void* ctx, const AnimDrawOp& op) {
    return anim_draw_on(*static_cast<AnimService*>(ctx)->gfx, op);
  };
  return cb;
}

uint32_t gfx_hook_call_rect(const AnimVariantHooks& h, uint32_t a, uint32_t b, uint32_t c,
                            uint32_t d) {
  // An unset hook answers 0, as in the value and pair calls below; the pre-present call answers
  // None instead.
  return h.rect ? h.rect(h.ctx, a, b, c, d) : 0;
}
uint32_t gfx_hook_call_value(const AnimVariantHooks& h, uint32_t v) {
  return h.value ? h.value(h.ctx, v) : 0;
}
Error gfx_hook_call_pre_present(const AnimVariantHooks& h, const AnimDecoded& op) {
  return h.pre_present ? h.pre_present(h.ctx, op) : Error::None;
}
uint32_t gfx_hook_call_pair(const AnimVariantHooks& h, uint32_t a, uint32_t b) {
  return h.pair ? h.pair(h.ctx, a, b) : 0;
}

uint16_t anim_menu_number(std::span<const uint32_t> positions, uint32_t value) {
  // At most 200 positions are searched, indices 0 to 199, which leaves 200 free to mean not found.
  // Of equal positions the first wins.
  const size_t n = positions.size() < 200 ? positions.size() : 200;
  for (size_t i = 0; i < n; ++i)
    if (positions[i] == value) return uint16_t(i);
  return 200;
}

Error vm_store_code_index(PlatformContext& c, const MenuNumberTarget& t, uint32_t value) {
  if (Error e = platform_context_sticky(c); e != Error::None) return e;
  if (!platform_context_attached(c)) return Error::AppPolicyNotBound;
  if (!t.write_menu_no) return Error::UnboundOperation;
  // A value without a match is still written, as 200.
  return t.write_menu_no(t.ctx, anim_menu_number(t.positions, value));
}

}  // namespace kz3
