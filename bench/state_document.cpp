// bench_state_document: the engine-state document of a full state (64
// recent operations, a call stack 40 deep, 4,096 flags, 128 sampled
// numbers, 64 host messages of 512 bytes, 32 mapped files) beside
// rapidjson's Writer<StringBuffer> doing the same scans and digests and
// writing the same text (checked byte for byte once; the inputs hold no
// control bytes). Goal: at most 1.2 times the peer's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "debug/state_document.h"
#include "runtime/engine_requests.h"
#include "support/json_reader.h"

namespace {

using namespace kz3;

// Holds the inputs both writers read, built once. Its members refer to one another: mem points
// into bytes and layout, vm->memory at mem, logs into log_text, and src at vm and files. The
// object must therefore stay at one address for as long as a document is being written from it.
struct State {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kVmMemorySize);
  MemoryLayout layout = *game_descriptor(GameId::Vorimel)->layout;
  VmMemory mem{};
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  MemoryFileList files;
  std::vector<std::string> log_text;
  std::vector<std::string_view> logs;
  ScriptVmSources src;
  StateCaptureContext ctx;

  State() {
    const GameDescriptor& g = *game_descriptor(GameId::Vorimel);
    mem = VmMemory{bytes.data(), bytes.size(), &layout, g.profile, g.flag_masks};
    vm->memory = &mem;
    // 21 bytes are the 20 characters of the path and its NUL. The peer reads the start of the
    // image as a C string to get the active script, so the terminator has to be there.
    std::memcpy(bytes.data(), "/data/game/START.MES", 21);
    // The values run 0, 1, 2, 0, 1, 2, so two flags in three are non-zero and the scans meet both
    // kinds.
    for (uint32_t i = 0; i < 2048; ++i) bytes[layout.flag_area_offset + i] = static_cast<uint8_t>(i % 3);
    for (uint32_t i = 0; i < 26; ++i) {
      const uint16_t v16 = static_cast<uint16_t>(i + 1);
      std::memcpy(&bytes[vm_var16_offset(mem, i)], &v16, 2);
      // 70000 does not fit in 16 bits, so a reader that took only the low half of a 32-bit
      // variable would give a different number.
      const uint32_t v32 = 70000 + i;
      std::memcpy(&bytes[vm_var32_offset(mem, i)], &v32, 4);
    }
    for (uint32_t s = 0; s < 26; ++s) {
      // A slot whose four bytes would pass the end of the image is left out. Only the low byte is
      // written, which is enough to make the little-endian value non-zero.
      const uint64_t at = vm_sysptr32_raw_offset(mem, s);
      if (at + 4 <= bytes.size()) bytes[at] = static_cast<uint8_t>(s + 1);
    }
    vm->statements = 123456789;
    vm->reader.ip = 4242;
    vm->code_base = 8192;
    vm->code_base_known = 1;
    // Deeper than the 32 frames the document lists, so the cut to the innermost ones is exercised
    // too.
    vm->mes_depth = 40;
    for (uint32_t i = 0; i < 40; ++i) {
      std::snprintf(vm->mes_frames[i].name, 32, "SUB%02u.MES", i);
      vm->mes_frames[i].caller.ip = i * 10;
    }
    // Fills the whole ring. Odd entries carry their index as number and even ones 0xFFFF, which
    // the document treats as no number, so both forms of the op text occur.
    for (uint32_t i = 0; i < kRecentOps; ++i)
      vm->recent[i] = {0x1234567u + i, i * 3, static_cast<uint16_t>(i % 2 ? i : 0xFFFF), 0x1f,
                       static_cast<uint8_t>(i % kStatementKinds)};
    for (uint32_t i = 0; i < 32; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/data/game/FILE%02u.DAT", i);
      (void)memory_files_register(files, name, 8192 + i * 1000, 900);
    }
    for (uint32_t i = 0; i < 64; ++i) log_text.push_back(std::string(512, static_cast<char>('a' + i % 26)));
    // The views are taken only once log_text is complete, so no later growth of that vector can
    // move the strings they point into.
    for (const std::string& l : log_text) logs.push_back(l);
    src.vm = vm.get();
    src.vm_ready = true;
    src.files = &files;
    ctx.profile = "vorimel";
    ctx.status = "ok";
    ctx.safepoint = "poll_hook";
    ctx.timestamp_ms = 1700000000000ull;
    ctx.state = 2;
    ctx.recent_logs = logs;
  }
  ~State() { memory_files_free(files); }
};

// Built on the first call, which main makes before the benchmarks run, so the set-up is not part
// of any timing.
State& state() {
  static State s;
  return s;
}

// The peer: the same document through rapidjson.
std::string peer_document(const State& s) {
  using W = rapidjson::Writer<rapidjson::StringBuffer>;
  // main compares the result byte for byte with the engine's document, so the order of keys, the
  // caps on each list and the number formats below must follow that document exactly.
  rapidjson::StringBuffer buffer;
  W w(buffer);
  const VmMemory& m = s.mem;
  const GameVmState& vm = *s.vm;
  // Sixteen hex digits padded with zeros, plus the NUL, fill the 17 bytes.
  auto digest = [](uint64_t h) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hex);
  };
  // One FNV-1a step: the byte is mixed in before the multiplication, which wraps modulo 2^64.
  // Swapping the two lines would give another digest.
  auto fnv = [](uint64_t& h, uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  // Builds a little-endian value byte by byte, so it does not depend on alignment or the host's
  // byte order. Bytes 70 11 01 00 (hex) give 0x11170, which is 70000. A read past the image
  // answers 0, which the counts and samples below treat as unset.
  auto rd = [&](uint64_t at, unsigned width) -> uint64_t {
    if (at + width > m.size) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{m.image[at + i]} << (8 * i);
    return v;
  };
  uint64_t hf = 0xcbf29ce484222325ull, h16 = hf, h32 = hf;
  uint64_t flags = 0, nonzero = 0, numeric = 0;
  // Stops at 4,096 flags or at the end of the image, whichever comes first. The number actually
  // scanned stays in flags and later bounds the sampling loop.
  for (uint32_t i = 0; i < 4096 && s.layout.flag_area_offset + i < m.size; ++i) {
    const uint8_t v = m.image[s.layout.flag_area_offset + i];
    fnv(hf, v);
    nonzero += v != 0;
    ++flags;
  }
  // Each variable feeds its digest low byte first, zeros included, while numeric counts only the
  // non-zero ones. With 26 of each width it can reach 52.
  for (uint32_t i = 0; i < 26; ++i) {
    const uint64_t a = rd(vm_var16_offset(m, i), 2), b = rd(vm_var32_offset(m, i), 4);
    for (int k = 0; k < 2; ++k) fnv(h16, static_cast<uint8_t>(a >> (8 * k)));
    for (int k = 0; k < 4; ++k) fnv(h32, static_cast<uint8_t>(b >> (8 * k)));
    numeric += (a != 0) + (b != 0);
  }
  const std::string_view script = debug_safe_base_name(reinterpret_cast<const char*>(m.image));
  w.StartObject();
  w.Key("schema"); w.String("brivantor.engine_state.v1");
  w.Key("engineId"); w.String("kz3");
  // The literals for the profile, status, safepoint and, near the end, state repeat what State
  // puts in ctx. A change there needs the same change here, or main reports a difference.
  w.Key("engineVariant"); w.String("vorimel");
  w.Key("engineVersion"); w.String("0.1.0");
  w.Key("abiVersion"); w.String("0x00010001");
  w.Key("capture"); w.StartObject();
  w.Key("status"); w.String("ok");
  w.Key("timestampMs"); w.Uint64(s.ctx.timestamp_ms);
  w.Key("safepoint"); w.String("poll_hook");
  w.Key("truncated"); w.Bool(false);
  w.EndObject();
  w.Key("execution"); w.StartObject();
  w.Key("phase"); w.String("running");
  w.Key("frameCount"); w.Uint64(0);
  w.Key("stepCount"); w.Uint64(vm.statements);
  w.Key("activeScript"); w.String(script.data(), static_cast<unsigned>(script.size()));
  w.Key("activeLabel"); w.Null();
  w.Key("programCounter"); w.Uint64(vm.reader.ip);
  w.Key("lineNumber"); w.Uint64(0);
  w.Key("waitState"); w.Null();
  w.Key("callStack"); w.StartArray();
  // The index is unsigned, so this relies on a depth of at least 32. With State's depth of 40 it
  // starts at 40 - 32 = 8 and lists SUB08.MES to SUB39.MES, outermost first.
  for (uint32_t i = vm.mes_depth - 32; i < vm.mes_depth; ++i) {
    w.StartObject();
    w.Key("script"); w.String(vm.mes_frames[i].name);
    w.Key("label"); w.String("mescall");
    w.Key("pc"); w.Uint64(vm.mes_frames[i].caller.ip);
    w.Key("line"); w.Uint64(0);
    w.EndObject();
  }
  w.EndArray();
  w.Key("recentOps"); w.StartArray();
  const uint64_t recent = vm_recent_count(vm), head = vm_recent_head(vm);
  for (uint64_t i = 0; i < recent; ++i) {
    // The entries lie in a ring: counting starts at head and the modulo wraps past the end of the
    // array.
    const RecentOp& r = vm.recent[(head + i) % kRecentOps];
    char name[16], op[64];
    std::snprintf(name, sizeof name, "mes:%08x", r.hash);
    const std::string_view kind = vm_stmt_kind_name(r.kind);
    // 0xFFFF means the operation has no number, and the suffix is dropped. Entry 3 ends in #3,
    // while entry 2 stops after the kind name. The precision argument is needed because kind is a
    // view with its own length.
    if (r.number != 0xFFFF)
      std::snprintf(op, sizeof op, "0x%02x:%.*s#%u", r.opcode, static_cast<int>(kind.size()), kind.data(), r.number);
    else
      std::snprintf(op, sizeof op, "0x%02x:%.*s", r.opcode, static_cast<int>(kind.size()), kind.data());
    w.StartObject();
    w.Key("script"); w.String(name);
    w.Key("pc"); w.Uint64(r.position);
    w.Key("line"); w.Uint64(0);
    w.Key("op"); w.String(op);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.Key("data"); w.StartObject();
  w.Key("redactionPolicy"); w.String("safe_primitives_only");
  w.Key("flagCount"); w.Uint64(flags);
  w.Key("nonZeroFlagCount"); w.Uint64(nonzero);
  w.Key("numericVarCount"); w.Uint64(numeric);
  w.Key("stringVarCount"); w.Uint64(0);
  w.Key("bankDigests"); w.StartObject();
  w.Key("var4"); w.String(digest(hf).c_str());
  w.Key("var16"); w.String(digest(h16).c_str());
  w.Key("var32"); w.String(digest(h32).c_str());
  w.EndObject();
  w.Key("sampleSwitches"); w.StartObject();
  uint32_t written = 0;
  // Zero flags are skipped without using up the 64 places. With two flags in three set, the 64th
  // sample is flag[95] and the scan ends there.
  for (uint32_t i = 0; i < flags && written < 64; ++i) {
    const uint8_t v = m.image[s.layout.flag_area_offset + i];
    if (v == 0) continue;
    char key[24];
    std::snprintf(key, sizeof key, "flag[%u]", i);
    w.Key(key); w.Uint(v);
    ++written;
  }
  w.EndObject();
  w.Key("sampleNumbers"); w.StartObject();
  written = 0;
  // The prefix brings the opening bracket and the format adds the closing one: "var16[" with 3
  // becomes var16[3]. Zero values are left out, and written is shared with the system variables
  // below.
  auto put = [&](const char* prefix, uint64_t i, uint64_t v) {
    if (v == 0 || written >= 128) return;
    char key[48];
    std::snprintf(key, sizeof key, "%s%llu]", prefix, static_cast<unsigned long long>(i));
    w.Key(key); w.Uint64(v);
    ++written;
  };
  // The two widths alternate index by index. Writing one bank after the other would hold the same
  // data but fail the byte comparison.
  for (uint32_t i = 0; i < 26; ++i) {
    put("var16[", i, rd(vm_var16_offset(m, i), 2));
    put("var32[", i, rd(vm_var32_offset(m, i), 4));
  }
  // The 16-bit system variables come first, then the 32-bit ones, both still counting against the
  // same cap of 128.
  for (unsigned width : {2u, 4u}) {
    const uint8_t* rev = width == 2 ? m.profile->sysvar_reverse : m.profile->sysptr_reverse;
    for (uint32_t slot = 0; slot < 26 && written < 128; ++slot) {
      // rev turns a raw slot into a name index, and slots the profile does not use are passed
      // over.
      if (rev[slot] == kProfileNone) continue;
      const uint64_t v = rd(width == 2 ? vm_sysvar16_raw_offset(m, slot) : vm_sysptr32_raw_offset(m, slot), width);
      if (v == 0) continue;
      const size_t names = width == 2 ? kSysVarNames : kSysPtrNames;
      // The index is checked against the size of the name table before the cast. One beyond it
      // gets the plain width as its name, giving System.var16 or System.var32.
      const std::string_view n = rev[slot] >= names ? (width == 2 ? "var16" : "var32")
                                 : width == 2 ? vm_sysvar_name(static_cast<SysVar>(rev[slot]))
                                              : vm_sysptr_name(static_cast<SysPtr>(rev[slot]));
      const std::string key = "System." + std::string(n);
      w.Key(key.c_str()); w.Uint64(v);
      ++written;
    }
  }
  w.EndObject();
  w.EndObject();
  w.Key("media"); w.StartObject();
  // The fixed zeros, nulls and empty lists here and below match what the engine's document holds
  // when its first argument is {}, as in both calls in this file.
  w.Key("logicalWidth"); w.Uint(0);
  w.Key("logicalHeight"); w.Uint(0);
  w.Key("renderer"); w.String("software");
  w.Key("activeLayers"); w.Uint(0);
  w.Key("loadedTextures"); w.Uint(0);
  w.Key("audioVoicesLoaded"); w.Uint(0);
  w.Key("audioVoicesPlaying"); w.Uint(0);
  w.Key("moviePlaying"); w.Bool(false);
  w.Key("choiceCount"); w.Uint(0);
  w.EndObject();
  w.Key("io"); w.StartObject();
  w.Key("mountedArchives"); w.StartArray(); w.EndArray();
  w.Key("encoding"); w.String("CP932");
  w.Key("compatibilityProfile"); w.String("vorimel");
  w.Key("missingResources"); w.StartArray(); w.EndArray();
  w.EndObject();
  w.Key("faultContext"); w.StartObject();
  w.Key("lastErrorCode"); w.Null();
  w.Key("lastErrorMessage"); w.Null();
  w.Key("unimplementedOps"); w.StartObject(); w.EndObject();
  w.Key("recentLogs"); w.StartArray();
  for (std::string_view l : s.logs) w.String(l.data(), static_cast<unsigned>(l.size()));
  w.EndArray();
  w.EndObject();
  w.Key("engineSpecific"); w.StartObject();
  w.Key("driver"); w.String("renewal");
  w.Key("codeOrigin"); w.Uint(vm.code_base);
  w.Key("scopeCounter"); w.Uint(vm.run_depth);
  w.Key("subTableCount"); w.Uint(vm.rkt_sub_count);
  w.Key("rktSubScopeDepth"); w.Uint(vm.rkt_scope_depth);
  w.Key("recentLineSequence"); w.Uint64(0);
  w.Key("recentLineByteLength"); w.Uint64(0);
  w.Key("vfsMissTotal"); w.Uint64(0);
  w.Key("activeBgmName"); w.Null();
  w.Key("mappedFiles"); w.StartArray();
  for (size_t i = 0; i < s.files.count && i < 32; ++i) {
    const MemoryFileEntry& f = s.files.entries[i];
    const std::string_view n = debug_safe_base_name(f.name.text());
    w.StartObject();
    w.Key("name"); w.String(n.data(), static_cast<unsigned>(n.size()));
    w.Key("start"); w.Uint(f.start);
    w.Key("end"); w.Uint(f.end);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.Key("engine"); w.String("kz3");
  w.Key("profile"); w.String("vorimel");
  w.Key("state"); w.Uint(2);
  w.Key("width"); w.Uint(0);
  w.Key("height"); w.Uint(0);
  w.Key("frames"); w.Uint64(0);
  w.Key("generation"); w.Uint64(0);
  w.Key("polls"); w.Uint64(0);
  w.Key("last_result"); w.Int(0);
  w.Key("exit_status"); w.Int(0);
  w.EndObject();
  // This copy out of the buffer is part of the peer's timed work.
  return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_state_document(benchmark::State& st) {
  State& s = state();
  for (auto _ : st) {
    // The result is not tested here because main has already checked this same call on the same
    // inputs.
    Result<OwnedBytes> doc = debug_capture_write_from({}, s.src, s.ctx);
    benchmark::DoNotOptimize(doc.value.data());
  }
}

void BM_rapidjson_document(benchmark::State& st) {
  State& s = state();
  for (auto _ : st) {
    std::string doc = peer_document(s);
    benchmark::DoNotOptimize(doc.data());
  }
}

BENCHMARK(BM_state_document)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rapidjson_document)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  {
    // Both documents are built and compared before anything is timed, and a difference ends the
    // program with status 1. The inner block frees them before the benchmarks start.
    Result<OwnedBytes> ours = debug_capture_write_from({}, state().src, state().ctx);
    const std::string peer = peer_document(state());
    if (!ours.ok() || std::string(reinterpret_cast<const char*>(ours.value.data()), ours.value.size()) != peer) {
      std::fprintf(stderr, "bench_state_document: the two documents differ\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // The goal is given as a speed ratio: at most 1.2 times the peer's time is at least 1 / 1.2,
  // about 0.83, of its speed. The names must match the registered benchmarks.
  kz3::bench::print_summary({"engine-state document", "rapidjson Writer",
                             rep.seconds_of("BM_state_document"),
                             rep.seconds_of("BM_rapidjson_document"), 1 / 1.2, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
