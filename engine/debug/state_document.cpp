// debug/state_document.cpp: the engine-state document. Both forms share one
// skeleton (keys in one fixed order, none left out); what differs is where
// the values come from, which each form gathers into a DocValues record
// and a few list writers before the skeleton is written in one pass into
// one growing buffer.
#include "debug/state_document.h"

#include <cstdio>
#include <cstring>

#include "assets/asset.h"
#include "debug/json_out_private.h"
#include "config/config.h"
#include "gfx/gfx.h"
#include "runtime/engine_record.h"
#include "runtime/engine_requests.h"
#include "runtime/engine_runtime.h"

namespace kz3 {
namespace {

using Out = JsonOut;

// States 0 and 1 share a word, as do 4 and 5. State 2 and any number without a case come out as
// "running", so a new state needs its own case here to be told apart.
std::string_view phase_of(uint32_t state) {
  switch (state) {
    case 0:
    case 1:
      return "booting";
    case 3:
      return "paused";
    case 4:
    case 5:
      return "halted";
    case 6:
      return "faulted";
    default:
      return "running";
  }
}

// The values of the skeleton that both forms fill.
struct DocValues {
  // Whatever a form leaves unset goes out with these defaults, as 0 or null. The string views own
  // nothing: the text behind them must stay in place until write_document has returned.
  uint64_t step_count = 0;
  // The flag, not the view, decides between a string and null. The script-VM form leaves has_label
  // unset, so its activeLabel is null, while the native form puts its driver name there.
  bool has_script = false;
  std::string_view active_script;
  bool has_label = false;
  std::string_view active_label;
  uint64_t program_counter = 0;
  std::string_view wait_state;  // empty: null
  uint64_t flag_count = 0;
  uint64_t nonzero_flags = 0;
  uint64_t numeric_vars = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t active_layers = 0;
  uint64_t loaded_textures = 0;
  uint64_t audio_loaded = 0;
  uint64_t audio_playing = 0;
  uint64_t choice_count = 0;
  std::string_view encoding;
};

// The lists and objects whose contents depend on the form.
class DocParts {
 public:
  // Each method writes only the contents. write_document has already written the key and opened
  // the array or object, and closes it afterwards, so an empty body still gives a valid empty
  // list.
  virtual void call_stack(Out& o) const = 0;
  virtual void recent_ops(Out& o) const = 0;
  virtual void bank_digests(Out& o) const = 0;
  virtual void sample_switches(Out& o) const = 0;
  virtual void sample_numbers(Out& o) const = 0;
  virtual void mounted_archives(Out& o) const = 0;
  virtual void missing_resources(Out& o) const = 0;
  virtual void engine_specific(Out& o) const = 0;

 protected:
  // Protected and not virtual: the parts are locals of the two capture functions, and this stops
  // anyone from deleting one through a DocParts pointer.
  ~DocParts() = default;
};

// Single writes are not checked here; the error read from `o` after the last one is what the
// caller gets. Both forms pass through this one sequence, so a key added or moved here changes
// both documents.
Error write_document(JsonWriter& w, const StateCaptureContext& c, const DocValues& v,
                     const DocParts& parts) {
  Out o(w);
  o.obj();
  o.k("schema").str("brivantor.engine_state.v1");
  o.k("engineId").str("kz3");
  o.k("engineVariant").str(c.profile);
  o.k("engineVersion").str("0.1.0");
  o.k("abiVersion").str("0x00010001");

  o.k("capture").obj();
  o.k("status").str(c.status);
  o.k("timestampMs").num(c.timestamp_ms);
  o.k("safepoint").str(c.safepoint);
  // A constant, like lineNumber, stringVarCount and moviePlaying below: the key is written so that
  // the shape stays the same in both forms.
  o.k("truncated").flag(false);
  o.end();

  o.k("execution").obj();
  o.k("phase").str(phase_of(c.state));
  o.k("frameCount").num(c.frame_count);
  o.k("stepCount").num(v.step_count);
  o.k("activeScript").str_or_null(v.has_script, v.active_script);
  o.k("activeLabel").str_or_null(v.has_label, v.active_label);
  o.k("programCounter").num(v.program_counter);
  o.k("lineNumber").num(0);
  o.k("waitState").str_or_null(!v.wait_state.empty(), v.wait_state);
  o.k("callStack").arr();
  parts.call_stack(o);
  o.end_arr();
  o.k("recentOps").arr();
  parts.recent_ops(o);
  o.end_arr();
  o.end();

  o.k("data").obj();
  o.k("redactionPolicy").str("safe_primitives_only");
  o.k("flagCount").num(v.flag_count);
  o.k("nonZeroFlagCount").num(v.nonzero_flags);
  o.k("numericVarCount").num(v.numeric_vars);
  o.k("stringVarCount").num(0);
  o.k("bankDigests").obj();
  parts.bank_digests(o);
  o.end();
  o.k("sampleSwitches").obj();
  parts.sample_switches(o);
  o.end();
  o.k("sampleNumbers").obj();
  parts.sample_numbers(o);
  o.end();
  o.end();

  o.k("media").obj();
  o.k("logicalWidth").num(v.width);
  o.k("logicalHeight").num(v.height);
  o.k("renderer").str("software");
  o.k("activeLayers").num(v.active_layers);
  o.k("loadedTextures").num(v.loaded_textures);
  o.k("audioVoicesLoaded").num(v.audio_loaded);
  o.k("audioVoicesPlaying").num(v.audio_playing);
  o.k("moviePlaying").flag(false);
  o.k("choiceCount").num(v.choice_count);
  o.end();

  o.k("io").obj();
  o.k("mountedArchives").arr();
  parts.mounted_archives(o);
  o.end_arr();
  o.k("encoding").str(v.encoding);
  o.k("compatibilityProfile").str(c.profile);
  o.k("missingResources").arr();
  parts.missing_resources(o);
  o.end_arr();
  o.end();

  o.k("faultContext").obj();
  // The code depends on `fatal` and the message on the error text, so either can be null while the
  // other is set.
  o.k("lastErrorCode").str_or_null(c.fatal, "kz3_fatal");
  o.k("lastErrorMessage").str_or_null(!c.error_text.empty(), c.error_text);
  o.k("unimplementedOps").obj().end();
  o.k("recentLogs").arr();
  for (std::string_view line : c.recent_logs) o.str(line);
  o.end_arr();
  o.end();

  o.k("engineSpecific").obj();
  parts.engine_specific(o);
  o.end();

  // The keys from here on lie flat at the top level and partly repeat the groups above.
  // `generation` is the same value as execution.frameCount, whereas `frames` is the count of
  // presented frames.
  o.k("engine").str("kz3");
  o.k("profile").str(c.profile);
  o.k("state").num(c.state);
  o.k("width").num(v.width);
  o.k("height").num(v.height);
  o.k("frames").num(c.presented_frames);
  o.k("generation").num(c.frame_count);
  o.k("polls").num(c.polls);
  // Both codes are int32_t and may be negative, hence `sig` where the unsigned counts use `num`.
  o.k("last_result").sig(c.last_error_code);
  o.k("exit_status").sig(c.exit_status);
  o.end();
  return o.error();
}

Result<OwnedBytes> write_text(Allocator a, const StateCaptureContext& c, const DocValues& v,
                              const DocParts& parts) {
  // The caller gets either a complete document or an error: release() hands over the bytes only
  // after write_document has succeeded.
  ByteBuffer buffer(a);
  // A full document is some 60 KiB: one reservation spares most regrowth.
  if (Error e = buffer.reserve_exact(65536); e != Error::None) return e;
  JsonWriter w(buffer);
  if (Error e = write_document(w, c, v, parts); e != Error::None) return e;
  return buffer.release();
}

void write_digest(Out& o, std::string_view key, uint64_t h) {
  // Sixteen digits and no NUL, so the view below needs its explicit length. As text the digest
  // keeps all 64 bits even in JSON readers that hold numbers as doubles.
  char hex[16];
  debug_hex64(hex, h);
  o.k(key).str(std::string_view(hex, sizeof hex));
}

// A key made of a prefix, a decimal index and "]".
void write_indexed_key(Out& o, std::string_view prefix, uint64_t index) {
  // An index takes at most 20 digits, so with "]" and the NUL a prefix of up to 18 characters
  // fits. The length from snprintf is used unclamped, so a longer prefix needs a larger buffer.
  // Prefix "flag[" and index 12 give "flag[12]".
  char key[40];
  const int n = std::snprintf(key, sizeof key, "%.*s%llu]", static_cast<int>(prefix.size()),
                              prefix.data(), static_cast<unsigned long long>(index));
  o.k(std::string_view(key, static_cast<size_t>(n)));
}

// The recent-operation ring, oldest first; `script` names each entry (or,
// when empty, its name hash does).
void write_recent_ops(Out& o, const RecentOp* ring, uint64_t count, uint64_t next,
                      std::string_view script) {
  const uint64_t n = count < kRecentOps ? count : kRecentOps;
  // `next` is the slot after the newest entry. Adding kRecentOps before taking `n` away keeps the
  // unsigned value from wrapping. With a ring of 8 and next 3, a count of 2 starts at (3 + 8 - 2)
  // % 8 = 1 and writes slots 1 and 2; a count of 20 gives n = 8 and starts at slot 3, the oldest.
  const uint64_t first = (next % kRecentOps + kRecentOps - n) % kRecentOps;
  for (uint64_t i = 0; i < n; ++i) {
    const RecentOp& r = ring[(first + i) % kRecentOps];
    o.obj();
    o.k("script");
    if (script.empty()) {
      // "mes:" and eight hex digits make 12 characters, plus the NUL that the view leaves out.
      char name[13];
      std::snprintf(name, sizeof name, "mes:%08x", r.hash);
      o.str(std::string_view(name, 12));
    } else {
      o.str(script);
    }
    o.k("pc").num(r.position);
    o.k("line").num(0);
    char op[64];
    o.k("op").str(std::string_view(op, debug_format_op_with_number(op, r.opcode, r.kind, r.number)));
    o.end();
  }
}

// Both forms write their script-call frames through this. The pc is the ip saved in the frame's
// caller record; the current position appears only as programCounter.
void write_mes_frame(Out& o, const MesCallFrame& f) {
  o.obj();
  o.k("script").str(debug_safe_base_name(vm_cstr_slice(f.name, sizeof f.name)));
  o.k("label").str("mescall");
  o.k("pc").num(f.caller.ip);
  o.k("line").num(0);
  o.end();
}

// An owned text up to its NUL; empty when nothing is held.
std::string_view owned_text(const OwnedBytes& b) {
  return b.data() == nullptr ? std::string_view() : vm_cstr_slice(b.data(), b.size());
}


// The script name at the start of VM memory (empty without a NUL).
std::string_view mes_name_of(const VmMemory& m) {
  // The view points into the VM image itself and is good only while that memory stays unchanged.
  // The search is bounded by the image size, and without a NUL the result is empty rather than the
  // whole memory.
  if (m.image == nullptr || m.size == 0) return {};
  const void* nul = std::memchr(m.image, 0, m.size);
  if (!nul) return {};
  return std::string_view(reinterpret_cast<const char*>(m.image),
                          static_cast<const uint8_t*>(nul) - m.image);
}

// --- Script-VM form ---------------------------------------------------------------

constexpr uint32_t kFlagScanLimit = 4096;
// Bounds the var16 and var32 walks of both forms, and also the slots read from the profile's
// reverse tables in system_slots, which therefore need at least this many entries.
constexpr size_t kNumericVars = 26;
// The flag_width that means two flags to a byte; any other width is read as one byte per flag.
constexpr uint8_t kFourBitFlags = 16;

// Flag i's value, or false past VM memory.
bool flag_value(const VmMemory& m, uint32_t i, uint8_t* out) {
  // The layout must not be null; ScriptVmParts checks that once in its constructor. With nibbles
  // the even flag is the high half: if byte 2 of the area is 0x3A, flag 4 is 3 and flag 5 is 10.
  // On false, `out` is left untouched.
  const bool nibbles = m.layout->flag_width == kFourBitFlags;
  const uint64_t at = static_cast<uint64_t>(m.layout->flag_area_offset) + (nibbles ? i / 2 : i);
  if (!vm_mem_fits(m, at, 1)) return false;
  const uint8_t b = m.image[at];
  *out = nibbles ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b;
  return true;
}

// Call scan() before the document is written: the digests and the flag count that the const
// writers use are gathered there. The object keeps references to the sources and the context, so
// both must outlive it.
class ScriptVmParts final : public DocParts {
 public:
  ScriptVmParts(const ScriptVmSources& s, const StateCaptureContext& c) : s_(s), c_(c) {
    // This one test covers every pointer that mem() follows. mem() does not check again, so it may
    // be called only when vm() is true.
    vm_ = s.vm_ready && s.vm != nullptr && s.vm->memory != nullptr &&
          s.vm->memory->layout != nullptr;
  }
  bool vm() const { return vm_; }
  const VmMemory& mem() const { return *s_.vm->memory; }

  // Counts and digests, before the first key.
  void scan(DocValues& v) {
    // Without a VM the counts stay 0 and the three digests keep the Fnv64 starting value, which
    // bank_digests still writes.
    if (!vm_) return;
    const VmMemory& m = mem();
    uint8_t value = 0;
    // The walk ends at the scan limit or at the first flag outside VM memory, so flag_count is the
    // number of flags that can be read. The digest takes one byte per flag, even where two flags
    // share a byte in memory.
    for (uint32_t i = 0; i < kFlagScanLimit && flag_value(m, i, &value); ++i) {
      flag_digest_.byte(value);
      if (value != 0) ++v.nonzero_flags;
      ++v.flag_count;
    }
    for (size_t i = 0; i < kNumericVars; ++i) {
      const uint64_t a = debug_vm_read_or_zero(m, vm_var16_offset(m, i), 2);
      const uint64_t b = debug_vm_read_or_zero(m, vm_var32_offset(m, i), 4);
      // Fed low byte first by shifting, so the digest does not depend on the host's byte order.
      for (unsigned k = 0; k < 2; ++k) var16_digest_.byte(static_cast<uint8_t>(a >> (8 * k)));
      for (unsigned k = 0; k < 4; ++k) var32_digest_.byte(static_cast<uint8_t>(b >> (8 * k)));
      // Each bank counts on its own: index i adds 2 when both its var16 and its var32 are
      // non-zero, which makes 52 the highest total.
      v.numeric_vars += (a != 0) + (b != 0);
    }
    flag_count_ = v.flag_count;
  }

  void call_stack(Out& o) const override {
    if (!vm_) return;
    const uint32_t depth = s_.vm->mes_depth < kMesCallDepth ? s_.vm->mes_depth : kMesCallDepth;
    // Only the last 32 frames are written, in rising order: a depth of 40 would start at frame 8.
    // The depth is clamped to the array first, so the index stays inside mes_frames.
    for (uint32_t i = depth > 32 ? depth - 32 : 0; i < depth; ++i)
      write_mes_frame(o, s_.vm->mes_frames[i]);
  }
  void recent_ops(Out& o) const override {
    if (!vm_) return;
    // The empty script name makes each entry carry its own name hash, "mes:" and hex digits.
    write_recent_ops(o, s_.vm->recent, vm_recent_count(*s_.vm), vm_recent_head(*s_.vm), {});
  }
  void bank_digests(Out& o) const override {
    write_digest(o, "var4", flag_digest_.h);
    write_digest(o, "var16", var16_digest_.h);
    write_digest(o, "var32", var32_digest_.h);
  }
  void sample_switches(Out& o) const override {
    if (!vm_ || flag_count_ == 0) return;
    const VmMemory& m = mem();
    uint32_t written = 0;
    uint8_t value = 0;
    // Zero flags are skipped without using up the limit, so the sample is the first 64 non-zero
    // flags rather than the first 64 flags.
    for (uint32_t i = 0; i < flag_count_ && written < 64; ++i) {
      if (!flag_value(m, i, &value) || value == 0) continue;
      write_indexed_key(o, "flag[", i);
      o.num(value);
      ++written;
    }
  }
  void sample_numbers(Out& o) const override {
    if (!vm_) return;
    const VmMemory& m = mem();
    // One tally for the whole object: `put` and system_slots both raise it. Four groups of 26 make
    // at most 104 entries, so the limit of 128 begins to cut only if kNumericVars grows past 32.
    uint32_t written = 0;
    auto put = [&](std::string_view prefix, uint64_t index, uint64_t value) {
      if (value == 0 || written >= 128) return;
      write_indexed_key(o, prefix, index);
      o.num(value);
      ++written;
    };
    for (size_t i = 0; i < kNumericVars; ++i) {
      put("var16[", i, debug_vm_read_or_zero(m, vm_var16_offset(m, i), 2));
      put("var32[", i, debug_vm_read_or_zero(m, vm_var32_offset(m, i), 4));
    }
    // The reverse tables belong to the profile; without one the sample ends with the plain
    // variables.
    if (m.profile == nullptr) return;
    system_slots(o, written, m.profile->sysvar_reverse, 2, kSysVarNames, "var16");
    system_slots(o, written, m.profile->sysptr_reverse, 4, kSysPtrNames, "var32");
  }
  void mounted_archives(Out& o) const override {
    // The store tells which archives are open and the options hold their names, so both are
    // needed. The two arrays share the asset type as index.
    if (!s_.assets_ready || s_.assets == nullptr || s_.options == nullptr) return;
    for (size_t t = 0; t < kAssetTypeCount; ++t) {
      const ArchiveSlotConfig& slot = s_.options->archive_slots[t];
      if (s_.assets->archives[t] == nullptr || !text_present(slot.name)) continue;
      o.str(debug_safe_base_name(slot.name.text()));
    }
  }
  void missing_resources(Out& o) const override {
    if (!s_.assets_ready || s_.assets == nullptr) return;
    const AssetStore& a = *s_.assets;
    // The same ring arithmetic as in write_recent_ops: oldest first, with missing_head as the slot
    // after the newest.
    const uint64_t n = a.missing_count < kMissingRing ? a.missing_count : kMissingRing;
    const uint64_t first = (a.missing_head % kMissingRing + kMissingRing - n) % kMissingRing;
    for (uint64_t i = 0; i < n; ++i) {
      const MissingResource& r = a.missing[(first + i) % kMissingRing];
      // The stored length is held to the size of the text array, so the view cannot reach past the
      // record.
      o.str(std::string_view(r.text, r.len <= sizeof r.text ? r.len : sizeof r.text));
    }
  }
  void engine_specific(Out& o) const override {
    // Null whenever the VM is not ready, so the tests below need only this pointer and the VM
    // counts fall back to 0.
    const GameVmState* vm = vm_ ? s_.vm : nullptr;
    o.k("driver").str("renewal");
    o.k("codeOrigin");
    // Null keeps an unknown code base apart from a known base of 0.
    if (vm && vm->code_base_known)
      o.num(vm->code_base);
    else
      o.null();
    o.k("scopeCounter").num(vm ? vm->run_depth : 0);
    o.k("subTableCount").num(vm ? vm->rkt_sub_count : 0);
    o.k("rktSubScopeDepth").num(vm ? vm->rkt_scope_depth : 0);
    o.k("recentLineSequence").num(c_.recent_line_sequence);
    o.k("recentLineByteLength").num(c_.recent_line_length);
    const bool assets = s_.assets_ready && s_.assets != nullptr;
    o.k("vfsMissTotal").num(assets ? s_.assets->missing_notes : 0);
    o.k("activeBgmName");
    const std::string_view bgm =
        assets ? owned_text(s_.assets->bgm_name.name) : std::string_view();
    o.str_or_null(!bgm.empty(), debug_safe_base_name(bgm));
    o.k("mappedFiles").arr();
    // Only the first 32 files are listed, and none without a VM.
    if (vm && s_.files != nullptr) {
      for (size_t i = 0; i < s_.files->count && i < 32; ++i) {
        const MemoryFileEntry& f = s_.files->entries[i];
        o.obj();
        o.k("name").str(debug_safe_base_name(owned_text(f.name)));
        o.k("start").num(f.start);
        o.k("end").num(f.end);
        o.end();
      }
    }
    o.end_arr();
  }

 private:
  // The named system slots of one width: "System.<name>" (or the width's
  // own name for a slot whose name index names nothing).
  void system_slots(Out& o, uint32_t& written, const uint8_t* reverse, unsigned width,
                    size_t names, std::string_view unnamed) const {
    const VmMemory& m = mem();
    for (uint32_t slot = 0; slot < kNumericVars && written < 128; ++slot) {
      // The table leads from a slot to the index of its name; kProfileNone marks a slot without
      // one, which is left out.
      const uint8_t index = reverse[slot];
      if (index == kProfileNone) continue;
      // The width picks the offset routine here and the name table below, so `reverse`, `names`
      // and `unnamed` must all belong to the same width.
      const uint64_t at = width == 2 ? vm_sysvar16_raw_offset(m, slot)
                                     : vm_sysptr32_raw_offset(m, slot);
      const uint64_t value = debug_vm_read_or_zero(m, at, width);
      if (value == 0) continue;
      std::string_view name = unnamed;
      if (index < names)
        name = width == 2 ? vm_sysvar_name(static_cast<SysVar>(index))
                          : vm_sysptr_name(static_cast<SysPtr>(index));
      // "System." takes 7 characters and the NUL one, which leaves room for names of up to 40. The
      // length is not clamped afterwards, so longer names need a larger buffer.
      char key[48];
      const int n = std::snprintf(key, sizeof key, "System.%.*s", static_cast<int>(name.size()),
                                  name.data());
      o.k(std::string_view(key, static_cast<size_t>(n)));
      o.num(value);
      ++written;
    }
  }

  const ScriptVmSources& s_;
  const StateCaptureContext& c_;
  bool vm_ = false;
  uint64_t flag_count_ = 0;
  Fnv64 flag_digest_;
  Fnv64 var16_digest_;
  Fnv64 var32_digest_;
};

// --- Native-runtime form ----------------------------------------------------------

std::string_view name_or_empty(const char* p, uint64_t n, uint64_t limit) {
  // The text needs no NUL, as its length comes from `n`, held to `limit`: with a length of 70 and
  // a limit of 64 only the first 64 characters are looked at.
  if (p == nullptr) return {};
  return debug_safe_base_name(std::string_view(p, n < limit ? n : limit));
}

// fill() must run first and return true. It checks the view that belongs to the tag, and the
// writing methods then follow that pointer without a test. The tag is cut to its low two bits, so
// 5 is handled as 1.
class NativeParts final : public DocParts {
 public:
  NativeParts(const NativeStateView& v, const StateCaptureContext& c)
      : v_(v), c_(c), tag_(v.tag & 3) {}

  // Fills the values; false when the view of the tag is missing.
  bool fill(DocValues& d) {
    d.has_label = true;
    d.active_label = driver();
    d.encoding = "CP932";
    d.active_layers = 1;
    d.loaded_textures = 1;
    uint64_t audio = 0;
    // Each case below sets the pointer and its digest length, and the shared code after the switch
    // reads them. flag_count is walked over the same memory, so it must not exceed the bytes
    // behind the pointer.
    const uint8_t* flags = nullptr;
    size_t digest_bytes = 0;
    switch (tag_) {
      case 0: {
        if (!v_.assembly) return false;
        const AssemblyStateView& a = *v_.assembly;
        // Negative sizes become 0 before the unsigned conversion; -1 would otherwise appear as
        // 4294967295.
        d.width = a.screen_width < 0 ? 0 : static_cast<uint32_t>(a.screen_width);
        d.height = a.screen_height < 0 ? 0 : static_cast<uint32_t>(a.screen_height);
        d.step_count = a.native_calls;
        d.program_counter = a.script_position;
        flags = a.state_block;
        // The digest covers the whole state block, but only its first 256 bytes are counted as
        // flags, so it can change while the flag counts stay the same.
        digest_bytes = kAssemblyStateBlock;
        d.flag_count = 256;
        for (bool used : a.sound_slot_used) audio += used;
        break;
      }
      case 1: {
        if (!v_.tactics) return false;
        const TacticsStateView& t = *v_.tactics;
        // The tactics view carries no screen size, so it is fixed here.
        d.width = 640;
        d.height = 400;
        d.step_count = t.steps;
        // Kept in a member because recent_ops names its entries with it later. It is a view into
        // the VM image, not a copy.
        tactics_script_ = mes_name_of(t.memory);
        tactics_script_ = debug_safe_base_name(tactics_script_);
        d.has_script = !tactics_script_.empty();
        d.active_script = tactics_script_;
        d.program_counter = t.position;
        if (t.wait_mode != 0) d.wait_state = "wait_mode";
        flags = t.flags;
        digest_bytes = kTacticsFlagBytes;
        d.flag_count = kTacticsFlagBytes;
        // Variable offsets come from the layout, so without one the count stays 0. Unlike the
        // script-VM scan, this counts the var16 bank only.
        if (t.memory.layout != nullptr) {
          for (size_t i = 0; i < kNumericVars; ++i)
            d.numeric_vars += debug_vm_read_or_zero(t.memory, vm_var16_offset(t.memory, i), 2) != 0;
        }
        break;
      }
      case 2: {
        if (!v_.classic) return false;
        const ClassicStateView& m = *v_.classic;
        d.width = m.screen_width;
        d.height = m.screen_height;
        d.step_count = m.steps;
        // The whole 32-byte array is passed because a name may fill it without a NUL;
        // debug_safe_base_name cuts at the first NUL if there is one. The long name is used only
        // when this one comes out empty.
        std::string_view name =
            debug_safe_base_name(std::string_view(m.script_name, sizeof m.script_name));
        if (name.empty() && m.long_name_length != 0)
          name = name_or_empty(m.long_name, m.long_name_length, 64);
        d.has_script = !name.empty();
        d.active_script = name;
        d.program_counter = m.position;
        static constexpr std::string_view kWaits[8] = {"", "wait_click", "wait_ticks",
                                                       "menu_poll", "halted", "", "", ""};
        // The mask keeps the index inside the table, so code 3 gives "menu_poll" and code 9 reads
        // as 1, "wait_click". The empty entries come out as null.
        d.wait_state = kWaits[m.wait_code & 7];
        flags = m.flags;
        digest_bytes = kClassicFlagBytes;
        d.flag_count = kClassicFlagBytes;
        audio = m.music_open ? 1 : 0;
        break;
      }
      default: {
        if (!v_.selvar21) return false;
        const Selvar21StateView& s = *v_.selvar21;
        d.width = s.screen_width;
        d.height = s.screen_height;
        d.step_count = s.steps;
        // The top frame supplies the script and position. The count is held to 32 before it is
        // used as an index, so a larger one reads frame 31; with no frames the script stays null
        // and the position 0.
        const uint64_t frames = s.frame_count < 32 ? s.frame_count : 32;
        if (frames >= 1 && s.frames != nullptr) {
          const Selvar21Frame& top = s.frames[frames - 1];
          const std::string_view name = name_or_empty(top.name, top.name_length, 64);
          d.has_script = !name.empty();
          d.active_script = name;
          d.program_counter = top.position;
        }
        if (s.halted) d.wait_state = "halted";
        flags = s.flags;
        digest_bytes = kSelvar21FlagBytes;
        d.flag_count = kSelvar21FlagBytes;
        if (s.vars != nullptr) {
          for (size_t i = 0; i < kSelvar21Vars; ++i) d.numeric_vars += s.vars[i] != 0;
        }
        audio = s.sound_set ? 1 : 0;
        d.choice_count = s.pending_choices;
        break;
      }
    }
    // Without flag memory the flag count set above is still reported, with no non-zero flags and
    // the digest at its starting value.
    if (flags != nullptr) {
      digest_.bytes(flags, digest_bytes);
      for (uint64_t i = 0; i < d.flag_count; ++i) d.nonzero_flags += flags[i] != 0;
    }
    // The views give one audio figure, so loaded and playing are the same number.
    d.audio_loaded = audio;
    d.audio_playing = audio;
    return true;
  }

  std::string_view driver() const {
    static constexpr std::string_view kNames[4] = {"brenn95", "tavernoki2", "classic",
                                                   "selvar21"};
    return kNames[tag_];
  }

  void call_stack(Out& o) const override {
    // Only tags 1 and 3 have frames to list; the other two leave the array empty.
    if (tag_ == 1) {
      const TacticsStateView& t = *v_.tactics;
      const uint16_t depth = t.depth < kTacticsCallDepth ? t.depth : kTacticsCallDepth;
      for (uint16_t i = 0; t.frames != nullptr && i < depth; ++i) write_mes_frame(o, t.frames[i]);
    } else if (tag_ == 3) {
      const Selvar21StateView& s = *v_.selvar21;
      const uint64_t frames = s.frame_count < 32 ? s.frame_count : 32;
      for (uint64_t i = 0; s.frames != nullptr && i < frames; ++i) {
        const Selvar21Frame& f = s.frames[i];
        o.obj();
        o.k("script").str(name_or_empty(f.name, f.name_length, 64));
        // A frame with both marks is a "proc", since the procedure test comes first.
        o.k("label").str(f.procedure ? "proc" : f.library ? "lib" : "script");
        o.k("pc").num(f.position);
        o.k("line").num(0);
        o.end();
      }
    }
  }
  void recent_ops(Out& o) const override {
    if (tag_ != 1 || v_.tactics->recent == nullptr) return;
    const TacticsStateView& t = *v_.tactics;
    // The name passed is not empty in either case, so the entries carry a script name and not the
    // hash that write_recent_ops would use.
    write_recent_ops(o, t.recent, t.recent_count, t.recent_next,
                     tactics_script_.empty() ? std::string_view("tavernoki2") : tactics_script_);
  }
  void bank_digests(Out& o) const override { write_digest(o, "flags", digest_.h); }
  void sample_switches(Out&) const override {}
  void sample_numbers(Out& o) const override {
    if (tag_ == 1) {
      const VmMemory& m = v_.tactics->memory;
      if (m.layout == nullptr) return;
      for (size_t i = 0; i < kNumericVars; ++i) {
        const uint64_t value = debug_vm_read_or_zero(m, vm_var16_offset(m, i), 2);
        if (value == 0) continue;
        write_indexed_key(o, "var16[", i);
        o.num(value);
      }
    } else if (tag_ == 3 && v_.selvar21->vars != nullptr) {
      uint32_t written = 0;
      // Up to 64 non-zero variables out of 256; zeros do not use up the limit.
      for (size_t i = 0; i < kSelvar21Vars && written < 64; ++i) {
        const uint16_t value = v_.selvar21->vars[i];
        if (value == 0) continue;
        write_indexed_key(o, "var16[", i);
        o.num(value);
        ++written;
      }
    }
  }
  void mounted_archives(Out&) const override {}
  void missing_resources(Out&) const override {}
  void engine_specific(Out& o) const override {
    o.k("driver").str(driver());
    o.k("recentLineSequence").num(c_.recent_line_sequence);
    o.k("recentLineByteLength").num(c_.recent_line_length);
    // The three keys above are common to the four runtimes; those below differ with the tag.
    switch (tag_) {
      case 0: {
        const AssemblyStateView& a = *v_.assembly;
        o.k("scopeDepth").num(a.scope_depth);
        o.k("serviceCount").num(a.service_count);
        o.k("lastCommandPc").num(a.last_command_position);
        break;
      }
      case 1: {
        const TacticsStateView& t = *v_.tactics;
        o.k("controlMode").num(t.control_mode);
        o.k("waitMode").num(t.wait_mode);
        o.k("battleLoaded").flag(t.battle_loaded);
        o.k("battleMenuOpen").flag(battle_menu_open(t));
        break;
      }
      case 2: {
        const ClassicStateView& m = *v_.classic;
        static constexpr std::string_view kKinds[4] = {"classic_kz3", "fenro_fen2",
                                                       "lorn_quist", "classic_kz3"};
        static constexpr std::string_view kPlatforms[8] = {
            "pc98", "dos_jp", "dos_kr", "dos_tc", "fm_towns", "x68000", "pc98", "pc98"};
        // The masks fold out-of-range values onto the tables: dialect 3 reads the same as 0, and
        // platforms 6 and 7 the same as 0.
        o.k("classicEngineKind").str(kKinds[m.dialect & 3]);
        o.k("classicPlatform").str(kPlatforms[m.platform & 7]);
        o.k("mesLength").num(m.script_length);
        // With no music name the key is left out altogether, whereas the script-VM form writes it
        // as null.
        if (m.bgm_name_length != 0 && m.bgm_name != nullptr)
          o.k("activeBgmName").str(name_or_empty(m.bgm_name, m.bgm_name_length, 64));
        break;
      }
      default: {
        const Selvar21StateView& s = *v_.selvar21;
        o.k("frameDepth").num(s.frame_count);
        o.k("stackPointer").num(s.stack_pointer);
        o.k("halted").flag(s.halted);
        break;
      }
    }
  }

  // Both flags 1 and the battle menu's node met within the list's stored
  // count of steps from its head.
  static bool battle_menu_open(const TacticsStateView& t) {
    if (t.battle_menu_flags[0] != 1 || t.battle_menu_flags[1] != 1) return false;
    if (t.battle_menu == nullptr || t.next == nullptr) return false;
    const void* node = t.open_menus;
    // The stored count bounds the walk, so a list that loops back on itself still ends.
    for (uint64_t step = 0; node != nullptr && step < t.open_menu_count; ++step) {
      if (node == t.battle_menu) return true;
      node = t.next(node);
    }
    return false;
  }

 private:
  const NativeStateView& v_;
  const StateCaptureContext& c_;
  // Between 0 and 3 after the mask in the constructor; the index into kNames relies on it.
  uint8_t tag_;
  std::string_view tactics_script_;
  Fnv64 digest_;
};

}  // namespace

std::string_view debug_safe_base_name(std::string_view name) {
  const size_t nul = name.find('\0');
  // Cut first, so that separators after the NUL cannot affect the result.
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  const auto sep = [](char ch) { return ch == '/' || ch == '\\'; };
  // Setting bit 0x20 folds the drive letter to lower case. "C:\game\a.mes" is absolute and becomes
  // "a.mes"; "data/a.mes" and "C:a.mes" are not and come back whole.
  const bool letter_drive = name.size() >= 3 &&
                            ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') &&
                            name[1] == ':' && sep(name[2]);
  if (name.empty() || !(sep(name[0]) || letter_drive)) return name;
  // An absolute name holds at least one separator, so the search finds one. A name that ends in a
  // separator gives an empty result.
  const size_t last = name.find_last_of("/\\");
  return name.substr(last + 1);
}

size_t debug_format_op_with_number(char out[64], uint8_t opcode, uint8_t kind, uint16_t number) {
  const std::string_view name = vm_stmt_kind_name(kind);
  int n;
  // 0xFFFF stands for "no number", which is how debug_format_op leaves it out; a real number of
  // 65535 would be dropped as well.
  if (number != 0xFFFF)
    n = std::snprintf(out, 64, "0x%02x:%.*s#%u", opcode, static_cast<int>(name.size()),
                      name.data(), number);
  else
    n = std::snprintf(out, 64, "0x%02x:%.*s", opcode, static_cast<int>(name.size()), name.data());
  // snprintf returns the length it wanted, not the one it wrote. A text of 70 characters is cut to
  // 63 and a NUL, so 63 is returned; an encoding error gives 0.
  return n < 0 ? 0 : (n < 64 ? static_cast<size_t>(n) : 63);
}

size_t debug_format_op(char out[64], uint8_t opcode, uint8_t kind) {
  return debug_format_op_with_number(out, opcode, kind, 0xFFFF);
}

size_t debug_format_var_name(char out[20], uint32_t index) {
  // The longest result, "var16[4294967295]", is 17 characters and a NUL, so 20 bytes are enough
  // and no clamp is needed.
  const int n = std::snprintf(out, 20, "var16[%u]", index);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

uint64_t debug_vm_read_or_zero(const VmMemory& m, uint64_t at, unsigned width) {
  if (!vm_mem_fits(m, at, width)) return 0;
  uint64_t v = 0;
  // Built byte by byte, so neither alignment nor host byte order matters: bytes 34 12 give 0x1234.
  // The cast comes before the shift because an int could not hold the upper bytes. `width` must be
  // at most 8.
  for (unsigned i = 0; i < width; ++i) v |= static_cast<uint64_t>(m.image[at + i]) << (8 * i);
  return v;
}

void debug_hex64(char out[16], uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Filled from the last digit backwards, which keeps the leading zeros: 0x1f becomes fourteen
  // zeros and "1f". No NUL is written.
  for (int i = 15; i >= 0; --i) {
    out[i] = kHex[v & 15];
    v >>= 4;
  }
}

ScriptVmSources debug_sources_of(const Engine& e) {
  ScriptVmSources s;
  s.vm = e.vm;
  s.vm_ready = e.vm_ready != 0;
  s.gfx = &e.gfx;
  s.gfx_ready = e.display_ready != 0;
  s.options = e.options;
  // Assets and files live in the runtime. Without one their pointers stay null, and the writers
  // leave those parts empty.
  if (e.runtime != nullptr) {
    s.assets = &e.runtime->assets;
    s.assets_ready = e.assets_ready != 0;
    s.files = &e.runtime->requests.files;
  }
  return s;
}

Result<OwnedBytes> debug_capture_write_from(Allocator a, const ScriptVmSources& src,
                                            const StateCaptureContext& c) {
  ScriptVmParts parts(src, c);
  DocValues v;
  // Has to come before write_text, which reads both the counts stored in `v` and the digests kept
  // in `parts`.
  parts.scan(v);
  if (parts.vm()) {
    const GameVmState& vm = *src.vm;
    // A view into live VM memory, not a copy, so the script must not run or be replaced before
    // write_text returns.
    const std::string_view name = debug_safe_base_name(mes_name_of(parts.mem()));
    v.has_script = !name.empty();
    v.active_script = name;
    v.step_count = vm.statements;
    v.program_counter = vm.reader.ip;
    // Each menu set adds at most 100, so one oversized count cannot swell the sum.
    for (const KzwMenuSet& menu : vm.kzw_menus) v.choice_count += menu.count < 100 ? menu.count : 100;
  }
  if (src.gfx_ready && src.gfx != nullptr) {
    v.width = src.gfx->screen_width;
    v.height = src.gfx->screen_height;
    // A surface counts as a layer only when both its sides are at least 1.
    for (const SurfaceSize& size : src.gfx->config.surfaces)
      v.active_layers += size.width >= 1 && size.height >= 1;
  }
  if (src.assets_ready && src.assets != nullptr) v.loaded_textures = src.assets->cg_cache.count;
  // Without options the encoding falls back to "CP932".
  v.encoding = src.options != nullptr && src.options->english_edition ? "Windows-1252" : "CP932";
  return write_text(a, c, v, parts);
}

Result<OwnedBytes> debug_capture_write(const Engine& e, const StateCaptureContext& c) {
  return debug_capture_write_from(e.allocator, debug_sources_of(e), c);
}

Result<OwnedBytes> debug_capture_write_alt(Allocator a, const NativeStateView& v,
                                           const StateCaptureContext& c) {
  NativeParts parts(v, c);
  DocValues d;
  // A tag whose view is null ends here, before any memory is reserved and before a writing method
  // could follow the null pointer.
  if (!parts.fill(d)) return Error::InvalidArgument;
  return write_text(a, c, d, parts);
}

}  // namespace kz3
