// games/vorimel/vorimel_slots.cpp: the animation, graphics and text-input System slots of
// the vorimel family. Shared operations go to sys_common; the family's own
// drawing goes as requests to the game's executor.
#include "games/vorimel/vorimel_private.h"

namespace kz3 {
namespace {

VorimelRequest request(VorimelOp op) {
  VorimelRequest r;
  r.op = op;
  return r;
}

// --- Animation -----------------------------------------------------------------

Result<uint32_t> anim_slot(VorimelCall& c) {
  // The slot is anim_group * group + member: with an anim_group of 10, group 3 and member 4 give
  // 34. The sum is built in 64 bits so that an oversized group is noticed rather than wrapped.
  KZ3_TRY_READ(group, c.num(1));
  uint32_t member = 0;
  if (c.d.row->flavor == VorimelFlavor::Vorimel) {
    KZ3_TRY_READ(m, c.num(2));
    member = m;
  } else {
    KZ3_TRY_READ(m, c.opt(2));
    member = m;
  }
  // A number past 32 bits names no slot; the animation service refuses it.
  const uint64_t n = uint64_t{c.d.row->anim_group} * group + member;
  // A plain cast would fold a large number back onto a low slot, 0x100000005 onto 5, so it
  // saturates instead.
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// --- Graphics ------------------------------------------------------------------

// The copy layout p1..p8: corners (inclusive), source, point, destination.
struct Layout {
  // Holds a width and height, already worked out from the inclusive corners.
  GfxRect rect{};
  uint32_t src = 0;
  GfxPoint point{};
  uint32_t dst = 0;
};

// Both corners belong to the span, so 10 to 19 gives 10. The subtraction is unsigned and may wrap;
// reversed corners come out as zero or negative, 10 to 8 giving -1, and callers pass that on.
int32_t span_of(uint32_t a, uint32_t b) { return static_cast<int32_t>(b - a + 1u); }

// Reads all eight parameters before anything is built, so a failed read ends the call with nothing
// drawn. Corners 0, 0, 639, 479 give a rect at 0, 0 of 640 by 480.
Result<Layout> read_layout(VorimelCall& c) {
  uint32_t v[8];
  for (uint32_t i = 0; i < 8; ++i) {
    KZ3_TRY_READ(x, c.num(i + 1));
    v[i] = x;
  }
  Layout l;
  l.rect = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), span_of(v[0], v[2]),
            span_of(v[1], v[3])};
  l.src = v[4];
  l.point = {static_cast<int32_t>(v[5]), static_cast<int32_t>(v[6])};
  l.dst = v[7];
  return l;
}

// vorimel's alpha codes: -1 nothing, 256 opaque, else an alpha.
int alpha_of_code(uint32_t code) {
  if (code == 0) return -1;
  // Codes 1 to 15 step by 16 through the middle of each band: 1 gives 8, 15 gives 232.
  if (code < 16) return static_cast<int>(16 * code - 8);
  if (code < 32768) return 256;
  // Scales 18 bits down to 8: 32768 gives 31, 131072 gives 127 and 262143 gives 254, so this
  // branch never reaches the opaque value 256.
  if (code < 262144) return static_cast<int>((uint64_t{code} * 255) >> 18);
  return 256;
}

// Bit 15 forces alpha 0 whatever the other bits say; otherwise the low 15 bits are capped at 255.
// So 0x8010 gives 0 and 300 gives 255.
uint8_t tesparole_alpha(uint32_t code) {
  if (code & 0x8000) return 0;
  const uint32_t a = code & 0x7FFF;
  return static_cast<uint8_t>(a < 255 ? a : 255);
}

// Unlike tesparole_alpha, bit 15 is part of the number here, so 0x8010 is capped to 255.
uint8_t sirenhal_alpha(uint32_t code) {
  const uint32_t a = code & 0xFFFF;
  return static_cast<uint8_t>(a < 255 ? a : 255);
}

// Copies just the fields of the layout; the alpha, key, mask and flag are left to the caller.
void fill_request(VorimelRequest& r, const Layout& l) {
  r.rect = l.rect;
  r.src = l.src;
  r.point = l.point;
  r.dst = l.dst;
}

// Works entirely through engine commands: the code picks no drawing, a plain Copy, or a Blend that
// carries the alpha as its extra field.
Error alpha_copy(VorimelCall& c) {
  KZ3_TRY_READ(l, read_layout(c));
  // Without a ninth parameter the call ends here with whatever num reports, and nothing is drawn
  // even if that is no error.
  if (!c.has(9)) return c.num(9).error;
  KZ3_TRY_READ(code, c.num(9));
  const int a = alpha_of_code(code);
  if (a < 0) return Error::None;
  if (a == 256) return c.command(vorimel_copy_command(vcmd::Copy, l.rect, l.src, l.point, l.dst));
  return c.command(vorimel_copy_command(vcmd::Blend, l.rect, l.src, l.point, l.dst,
                                        static_cast<uint32_t>(a)));
}

// Follows alpha_copy's three-way choice but leaves out the mask colour. If the ninth parameter is
// missing and num reports no error, the code stays 0 and nothing is drawn.
Error keyed_alpha_copy(VorimelCall& c) {
  KZ3_TRY_READ(l, read_layout(c));
  uint32_t code = 0;
  if (!c.has(9)) {
    KZ3_TRY(c.num(9).error);
  } else {
    KZ3_TRY_READ(v, c.num(9));
    code = v;
  }
  // The key is read before the code is judged, so a failed read is reported even when the code
  // would draw nothing.
  KZ3_TRY_READ(key, vm_sysvar_read(c.mem(), SysVar::MaskColor));
  const int a = alpha_of_code(code);
  if (a < 0) return Error::None;
  if (a == 256)
    return c.command(
        vorimel_copy_command(vcmd::MaskedCopy, l.rect, l.src, l.point, l.dst, key));
  // The opaque case above is an engine command, while a partial alpha goes to the game's executor
  // with the key and alpha as separate fields.
  VorimelRequest r = request(VorimelOp::BlendKeyed);
  fill_request(r, l);
  r.key = key;
  // The cast loses nothing: with -1 and 256 handled above, the alpha lies between 8 and 254.
  r.alpha = static_cast<uint8_t>(a);
  return c.exec(r);
}

Error mask_color_blend(VorimelCall& c) {
  KZ3_TRY_READ(l, read_layout(c));
  KZ3_TRY_READ(mask, c.num(9));
  uint8_t flag = 0;
  // The count includes index 0, so parameter 10 is present only when it exceeds 10.
  if (c.p.count > 10) {
    KZ3_TRY_READ(f, c.num(10));
    flag = f != 0;
  }
  VorimelRequest r = request(VorimelOp::BlendMaskColor);
  fill_request(r, l);
  r.mask_surface = mask;
  r.flag = flag;
  return c.exec(r);
}

Error vm_mask_blend(VorimelCall& c) {
  KZ3_TRY_READ(l, read_layout(c));
  KZ3_TRY_READ(at, c.num(9));
  // Multiplied in 64 bits because two 32-bit sides can overflow. The area is negative when just
  // one side is.
  const int64_t area = int64_t{l.rect.w} * int64_t{l.rect.h};
  if (area > INT32_MAX || area < INT32_MIN) return Error::MaskSizeOverflow;
  const VmMemory& m = c.mem();
  // The mask bytes begin 4 bytes past the given offset. For offset 1000 and a 64 by 32 rect they
  // run from 1004 up to 3052, which must not pass the end of VM memory.
  const uint64_t first = uint64_t{at} + 4;
  // A negative area puts the end before the start, hence the signed type and the test for an end
  // below zero.
  const int64_t end = static_cast<int64_t>(first) + area;
  if (first > m.size || end < 0 || static_cast<uint64_t>(end) > m.size)
    return sys_runtime_diag(*c.t.vm, 19, at);
  VorimelRequest r = request(VorimelOp::BlendVmMask);
  fill_request(r, l);
  // The executor receives an offset into VM memory, not a pointer.
  r.vm_offset = first;
  return c.exec(r);
}

// Five-parameter copy that lands at the same coordinates on destination 0: corners 100, 50 and
// 199, 149 with source 3 copy 100 by 100 pixels from surface 3 to 100, 50.
Error view_copy(VorimelCall& c) {
  uint32_t v[5];
  for (uint32_t i = 0; i < 5; ++i) {
    KZ3_TRY_READ(x, c.num(i + 1));
    v[i] = x;
  }
  const GfxRect r{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), span_of(v[0], v[2]),
                  span_of(v[1], v[3])};
  return c.command(vorimel_copy_command(vcmd::Copy, r, v[4], {r.x, r.y}, 0));
}

Error blend_pair(VorimelCall& c) {
  uint32_t v[12];
  for (uint32_t i = 0; i < 12; ++i) {
    KZ3_TRY_READ(x, c.num(i + 1));
    v[i] = x;
  }
  VorimelRequest r = request(VorimelOp::BlendPair);
  r.rect = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), span_of(v[0], v[2]),
            span_of(v[1], v[3])};
  r.src = v[4];
  // The first point in the parameter list belongs to the second source; the destination point
  // comes later, in v[8] and v[9].
  r.point2 = {static_cast<int32_t>(v[5]), static_cast<int32_t>(v[6])};
  r.src2 = v[7];
  r.point = {static_cast<int32_t>(v[8]), static_cast<int32_t>(v[9])};
  r.dst = v[10];
  // The two flavours read the same code differently: 0x8001 is alpha 0 for tesparole and 255 for
  // sirenhal.
  r.alpha = c.d.row->flavor == VorimelFlavor::Tesparole ? tesparole_alpha(v[11])
                                                        : sirenhal_alpha(v[11]);
  return c.exec(r);
}

// Sends the request for any alpha, 0 and 255 included, so the choice between copying and blending
// is the executor's.
Error copy_or_blend(VorimelCall& c) {
  KZ3_TRY_READ(l, read_layout(c));
  KZ3_TRY_READ(code, c.num(9));
  VorimelRequest r = request(VorimelOp::CopyOrBlend);
  fill_request(r, l);
  r.alpha = tesparole_alpha(code);
  return c.exec(r);
}

Error alpha_plane(VorimelCall& c) {
  KZ3_TRY_READ(l, read_layout(c));
  VorimelRequest r = request(VorimelOp::BlendAlphaPlane);
  fill_request(r, l);
  return c.exec(r);
}

// --- Text input ------------------------------------------------------------------

// The first difference of a VM string and the text: the string's bytes,
// then its NUL when it has one inside the bytes looked at.
int32_t compare(std::string_view s, bool terminated, const char* text, size_t text_cap) {
  // Counting the NUL makes a longer text differ: "ab" against "abc" gives 0 - 99 = -99. Without a
  // NUL, equal bytes up to the end count as a match.
  const size_t end = s.size() + (terminated ? 1 : 0);
  for (size_t i = 0; i < end; ++i) {
    // Bytes are compared unsigned, so values above 127 sort after ASCII. Past its capacity the
    // text reads as NUL.
    const uint8_t v = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
    const uint8_t t = i < text_cap ? static_cast<uint8_t>(text[i]) : 0;
    if (v != t) return int32_t{v} - int32_t{t};
    if (v == 0) return 0;
  }
  return 0;
}

// Copies at most max bytes of the input text to VM memory and answers two results: the length
// copied, and how the string that was there before compared with the text.
Error ime_copy(VorimelCall& c) {
  KZ3_TRY_READ(offset, c.num(1));
  KZ3_TRY_READ(max, c.num(2));
  VmMemory& m = c.mem();
  VorimelState& s = c.d.state;
  const size_t len = vm_cstr_slice(s.ime_text, sizeof s.ime_text).size();
  const uint32_t n = static_cast<uint32_t>(len < max ? len : max);
  if (c.d.row->flavor == VorimelFlavor::Sirenhal) {
    KZ3_TRY_READ(str, vorimel_vm_cstring(m, offset));
    // The comparison has to come before the copy, which overwrites the string being compared.
    const int32_t d = compare(str, true, s.ime_text, sizeof s.ime_text);
    // When the text and its two NULs do not fit, sirenhal skips the copy but still sets both
    // results.
    if (uint64_t{offset} + n + 2 <= m.size) {
      std::memcpy(m.image + offset, s.ime_text, n);
      m.image[offset + n] = 0;
      m.image[offset + n + 1] = 0;
    }
    KZ3_TRY(c.result16(n));
    return c.result32(static_cast<uint32_t>(d));
  }
  // Keeps max + 2 from wrapping: 0xFFFFFFFE would give a room of 0 and pass the check below.
  if (max > 0xFFFFFFFDu) return Error::InvalidImeOutput;
  // The room is taken from max, not from the text's length, so a short text still fails if the
  // full buffer would leave VM memory.
  const uint32_t room = max + 2;
  if (!vm_mem_fits(m, offset, room)) return Error::OutOfBounds;
  const auto* at = reinterpret_cast<const char*>(m.image + offset);
  const std::string_view str = vm_cstr_slice(at, room);
  // A slice shorter than the room means a NUL was found inside it; a full one is compared without
  // a terminator.
  const int32_t d = compare(str, str.size() < room, s.ime_text, sizeof s.ime_text);
  std::memcpy(m.image + offset, s.ime_text, n);
  m.image[offset + n] = 0;
  m.image[offset + n + 1] = 0;
  KZ3_TRY(c.result16(n));
  return c.result32(static_cast<uint32_t>(d));
}

// The comparison of ime_copy without the write, answered through the 16-bit result; a difference
// of -99 is passed as 0xFFFFFF9D.
Error ime_compare(VorimelCall& c) {
  KZ3_TRY_READ(offset, c.num(1));
  KZ3_TRY_READ(str, vorimel_vm_cstring(c.mem(), offset));
  const int32_t d = compare(str, true, c.d.state.ime_text, sizeof c.d.state.ime_text);
  return c.result16(static_cast<uint32_t>(d));
}

}  // namespace

Error vorimel_anim(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  const VorimelFlavor f = c.d.row->flavor;
  // Only tesparole goes past 7, and there 8 falls to the default and does nothing.
  const uint32_t last = f == VorimelFlavor::Tesparole ? 9 : 7;
  if (sub > last) return Error::None;
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(n, anim_slot(c));
      // The same slot number goes into both fields.
      return c.command(VorimelCommand(vcmd::StartStream).f(0, n).f(1, n).c);
    }
    case 1: {
      KZ3_TRY_READ(n, anim_slot(c));
      return c.command(VorimelCommand(vcmd::StartSlot).f(0, n).c);
    }
    case 2: {
      KZ3_TRY_READ(n, anim_slot(c));
      return c.command(VorimelCommand(vcmd::StopSlotAtHalt).f(0, n).c);
    }
    case 3: {
      KZ3_TRY_READ(n, anim_slot(c));
      return c.command(VorimelCommand(vcmd::StopSlot).f(0, n).c);
    }
    case 4: {
      KZ3_TRY_READ(n, anim_slot(c));
      VorimelRequest r = request(VorimelOp::AnimRun);
      r.slot = n;
      return c.exec(r);
    }
    case 5: return c.command(VorimelCommand(vcmd::StopAllAtHalt).c);
    case 6: return c.command(VorimelCommand(vcmd::StopAll).c);
    case 7: return c.exec(request(VorimelOp::AnimRebase));
    case 9: {
      KZ3_TRY_READ(n, anim_slot(c));
      uint8_t active = 0;
      VorimelRequest r = request(VorimelOp::AnimQuery);
      r.slot = n;
      // The executor writes through this pointer to a local, so the answer must be stored before
      // exec returns.
      r.result = &active;
      KZ3_TRY(c.exec(r));
      // An idle slot answers 255, not 0.
      return c.result32(active ? 1 : 255);
    }
    default: return Error::None;
  }
}

// Each flavour numbers its operations separately: sub-function 1 is shared operation 9 for vorimel
// but 10 for the others. Numbers without a case, such as vorimel's 5, succeed and do nothing.
Error vorimel_graphics(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  EngineServiceTable& t = c.t;
  switch (c.d.row->flavor) {
    case VorimelFlavor::Vorimel:
      switch (sub) {
        case 0: return sys_common(t, 8, c.p);
        case 1: return sys_common(t, 9, c.p);
        case 2: return sys_common(t, 11, c.p);
        // A call with parameter 8 present carries the full layout; a shorter one is the
        // five-parameter view copy.
        case 3: return c.p.count > 8 ? sys_common(t, 12, c.p) : view_copy(c);
        case 4: return sys_common(t, 13, c.p);
        case 6: return sys_common(t, 14, c.p);
        case 7: return alpha_copy(c);
        case 8: return keyed_alpha_copy(c);
        case 9: return mask_color_blend(c);
        case 10: return vm_mask_blend(c);
        default: return Error::None;
      }
    case VorimelFlavor::Tesparole:
      switch (sub) {
        case 0: return sys_common(t, 8, c.p);
        case 1: return sys_common(t, 10, c.p);
        case 2: return sys_common(t, 11, c.p);
        case 3: return sys_common(t, 12, c.p);
        case 4: return sys_common(t, 13, c.p);
        case 5: return sys_common(t, 14, c.p);
        case 6: return sys_common(t, 15, c.p);
        case 7: return sys_common(t, 16, c.p);
        case 8: return blend_pair(c);
        case 9: return copy_or_blend(c);
        default: return Error::None;
      }
    case VorimelFlavor::Sirenhal:
      switch (sub) {
        case 0: return sys_common(t, 8, c.p);
        case 1: return sys_common(t, 10, c.p);
        case 2: return sys_common(t, 11, c.p);
        case 3: return sys_common(t, 12, c.p);
        case 4: return sys_common(t, 13, c.p);
        case 5: return sys_common(t, 14, c.p);
        case 6: return blend_pair(c);
        case 7: return alpha_plane(c);
        default: return Error::None;
      }
  }
  return Error::None;
}

Error vorimel_ime(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  VorimelState& s = c.d.state;
  switch (sub) {
    case 0: {
      // The state is cleared before the request goes out, so it stays cleared even if the executor
      // fails.
      s.ime_accepting = 1;
      s.ime_composing = 0;
      s.ime_committed = 0;
      std::memset(s.ime_text, 0, sizeof s.ime_text);
      VorimelRequest r = request(VorimelOp::TextInput);
      r.on = 1;
      return c.exec(r);
    }
    case 1: {
      VorimelRequest r = request(VorimelOp::TextInput);
      r.on = 0;
      // Here the request comes first, and a failure leaves the state as it was. The text is not
      // cleared, so sub-functions 3 and 6 can still read it.
      KZ3_TRY(c.exec(r));
      s.ime_accepting = 1;
      s.ime_composing = 0;
      s.ime_committed = 0;
      return Error::None;
    }
    case 2: return c.result16(s.ime_composing);
    case 3: return ime_copy(c);
    case 4: return c.result16(s.ime_cursor_inside);
    case 5: return c.result16(s.ime_cursor & 0xFFFF);
    case 6: return ime_compare(c);
    case 7: return c.result16(2u * s.ime_committed);
    default: return Error::None;
  }
}

}  // namespace kz3
