// sys_services.cpp: the engine services and shared game hooks that engine
// set-up puts into the EngineServiceTable and the driver records (clock,
// local time, audio channel state, palette read, backlog ring, the quit
// question), and the small parameter and string adapters of the families.
#include <ctime>
#include <cstring>

#include "byte_order.h"
#include "platform/platform_context.h"
#include "sys.h"

namespace kz3 {

// Answers small queries for the engine and moves data between host form and VM form: clock and
// local time, voice state, palette bytes, the backlog ring and strings in VM memory. The functions
// keep no state of their own and work on the records passed in. Failures come back as an Error or
// a failed Result, and the parameter readers hand on the evaluator's error.
Result<uint8_t> sys_service_channel_active(const SysAudioQuery& q,
                                           uint32_t channel) {
  if (channel > 5) return Error::InvalidAudioChannel;
  if (!q.stream_voice) return Error::Unimplemented;
  auto voice = q.stream_voice(q.ctx, channel);
  if (!voice.ok()) return voice.error;
  // Voice 0 counts as active; a negative value means no voice.
  return static_cast<uint8_t>(voice.value >= 0 ? 1 : 0);
}

Result<int64_t> sys_service_time(void*) {
  return static_cast<int64_t>(std::time(nullptr));
}

Error sys_service_localtime(void*, int64_t t, LocalTime* out) {
  *out = LocalTime{};
  const time_t value = static_cast<time_t>(t);
  struct tm tm {};
  // The cast back catches a time that a narrower time_t cannot hold. Failure still answers None,
  // so callers must look at valid, which is set to 1 after a conversion.
  if (static_cast<int64_t>(value) != t || !localtime_r(&value, &tm)) return Error::None;
  // Fields keep the struct tm bases: March 2024 gives year 124 and month 2.
  out->year = tm.tm_year;
  out->month = tm.tm_mon;
  out->weekday = tm.tm_wday;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->valid = 1;
  return Error::None;
}

Error sys_hook_palette_read(std::span<const uint8_t> display_rgb,
                            std::span<uint8_t> dest, uint32_t first,
                            uint32_t end) {
  if (first >= end) return Error::None;
  // Both sides use four bytes an entry, but dest starts at first: entries 10 to 11 (end 12) need 8
  // bytes in dest and 48 in the source.
  if (end > 256 || dest.size() < uint64_t{end - first} * 4 ||
      display_rgb.size() < uint64_t{end} * 4)
    return Error::InvalidPalette;
  for (uint32_t e = first; e < end; ++e) {
    const uint8_t* src = display_rgb.data() + 4 * e;
    uint8_t* d = dest.data() + 4 * (e - first);
    d[0] = src[2];
    d[1] = src[1];
    d[2] = src[0];
    d[3] = 255;
  }
  return Error::None;
}

// Ops 0 to 6 are defined; another op answers value 0 without an error. Ops 4 and 5 alone use n,
// counted from the oldest entry.
BacklogOpResult backlog_ring_op(BacklogRing& ring, LogConsole* log,
                                uint32_t op, uint32_t n) {
  BacklogOpResult r;
  auto entry = [&](const char* function, int32_t line) -> const BacklogEntry* {
    if (n >= kVmBacklogEntries) {
      if (log) log_warning(*log, {"backlog", function, line}, "Invalid backlog index: %u\n", n);
      return nullptr;
    }
    const BacklogEntry& e = ring.entries[(ring.oldest + n) % kVmBacklogEntries];
    return e.finished == 1 ? &e : nullptr;
  };
  switch (op) {
    case 0: {
      VmMemory* m = ring.memory;
      const uint64_t bytes = uint64_t{kVmBacklogEntries} * kVmBacklogBufferSize;
      // Checked before anything is cleared, so a failure leaves the ring as it was.
      if (!m || !vm_mem_fits(*m, kVmBacklogBuffers, bytes)) {
        r.error = Error::OutOfBounds;
        return r;
      }
      std::memset(m->image + kVmBacklogBuffers, 0, bytes);
      for (BacklogEntry& e : ring.entries) e = BacklogEntry{};
      ring.head = ring.oldest = 0;
      ring.empty = 1;
      return r;
    }
    case 1: r.error = backlog_entry_begin(ring); return r;
    case 2: r.error = backlog_entry_end(ring); return r;
    case 3: {
      if (ring.empty) return r;
      uint32_t k = ring.oldest % kVmBacklogEntries;
      if (ring.entries[k].finished != 1) return r;
      // Testing after the step lets a full ring count every entry before k is back at the oldest.
      do {
        ++r.value;
        k = (k + 1) % kVmBacklogEntries;
      } while (k != ring.oldest % kVmBacklogEntries && ring.entries[k].finished != 0);
      return r;
    }
    case 4: {
      const BacklogEntry* e = entry("backlog_get_pointer", 144);
      // The buffer follows the entry's place in the array, not its age: array index 2 gives
      // kVmBacklogBuffers plus two buffer sizes.
      if (e) r.value = kVmBacklogBuffers + kVmBacklogBufferSize * static_cast<uint32_t>(e - ring.entries);
      return r;
    }
    case 5: {
      const BacklogEntry* e = entry("backlog_has_voice", 157);
      if (e) r.value = e->voice;
      return r;
    }
    case 6: ring.entries[ring.head % kVmBacklogEntries].voice = 1; return r;
  }
  return r;
}

uint8_t sys_hook_state_query(PlatformContext& p) { return platform_quit_question(p) ? 1 : 0; }

Error vm_store_cstring(EngineServiceTable& t, uint32_t offset,
                       std::string_view text) {
  const size_t nul = text.find('\0');
  const size_t n = nul == std::string_view::npos ? text.size() : nul;
  VmMemory& m = *t.vm->memory;
  // The sum is taken in 64 bits so that it cannot wrap. The text is cut at its first NUL, and "ab"
  // needs 3 bytes with the terminator.
  const uint64_t dest = uint64_t{m.layout->heap_initial} + offset;
  if (dest > 0xFFFFFFFFu || !vm_mem_fits(m, dest, uint64_t{n} + 1)) return Error::OutOfBounds;
  std::memcpy(m.image + dest, text.data(), n);
  m.image[dest + n] = 0;
  return Error::None;
}

// The view borrows text, which must not be null and must be readable up to a NUL or for 128 bytes.
std::string_view cstring_slice128(const char* text) {
  const void* nul = std::memchr(text, 0, 128);
  return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : 128};
}

Result<uint32_t> vm_anim_slot_param(EngineServiceTable& t, VmParams& p,
                                    Error (*report)(void* ctx, uint32_t group,
                                                    uint32_t member),
                                    void* report_ctx) {
  auto group = _vm_expr_param(*t.vm, p, 1, "vm_anim_param");
  if (!group.ok()) return group.error;
  auto member = _vm_expr_param(*t.vm, p, 2, "vm_anim_param");
  if (!member.ok()) return member.error;
  // Group 4, member 7 gives slot 47. A group of 100 or more never yields a slot: even when report
  // answers None, the result is an error.
  if (group.value < 100) return group.value * 10 + member.value;
  const Error e = report ? report(report_ctx, group.value, member.value) : Error::None;
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// Reads parameters 1 to 10 into out[0] to out[9]; on an error the earlier values are already
// written.
Error vm_read_param_array10(uint32_t out[10], EngineServiceTable& t,
                            VmParams& p, std::string_view name) {
  for (uint32_t i = 0; i < 10; ++i) {
    auto v = _vm_expr_param(*t.vm, p, i + 1, name);
    if (!v.ok()) return v.error;
    out[i] = v.value;
  }
  return Error::None;
}

Result<uint32_t> vm_param_number_or_zero(EngineServiceTable& t, VmParams& p,
                                         uint32_t i) {
  if (i >= p.count) return 0u;
  return _vm_expr_param(*t.vm, p, i, "");
}

}  // namespace kz3
