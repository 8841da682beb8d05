// vm_fixture.h: a game VM over a zeroed image with recording services: the
// host and game-hook requests it makes, scripts served from a table, an
// injectable random source and a diagnostic sink that records.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3::test {

// Entries from the two text services share one log, so a test can check the order across host
// requests and game hooks. The offset of 100 sets hook tags apart from host kinds, and kind 0
// marks a diagnostic that came in as a host request.
struct Recorded {
  int kind;  // host request kind, or 100 + hook tag
  std::string text;
  uint32_t value = 0;
  std::vector<std::string> params;  // "n:5" or "s:TEXT"
};

// Numbers are stored low byte first: the bytes 5, 1, 0, 0 are 5 + 256 and give "n:261". A kind
// other than kParamNumber is read as text up to its first zero byte, so that text must be
// terminated.
inline std::string param_text(const VmParam& p) {
  if (p.kind == kParamNumber) {
    // The top byte is cast before its shift because a byte of 0x80 or more shifted by 24 would not
    // fit the signed int it promotes to.
    uint32_t v = p.value[0] | p.value[1] << 8 | p.value[2] << 16 |
                 static_cast<uint32_t>(p.value[3]) << 24;
    return "n:" + std::to_string(v);
  }
  return "s:" + std::string(reinterpret_cast<const char*>(p.value));
}

// The constructor gives the VM a service table whose context is this object, and the callbacks
// write to the vectors below, which tests read afterwards. The fixture must therefore stay at the
// address where it was built for as long as the VM is used.
struct VmFixture {
  // Must not be resized after construction, since mem keeps a raw pointer into this buffer.
  std::vector<uint8_t> bytes;
  VmMemory mem{};
  GameDescriptor desc{};
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  std::vector<Recorded> log;
  std::vector<VmDiagnostic> diags;
  std::vector<MissingParamReport> missing;
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> released;
  std::vector<uint8_t> backlog;
  uint32_t random_value = 12345;
  // Returned by both diagnostic paths, the forward callback and the VmDiagnostic host request. A
  // test that wants the sink to report success sets Error::None.
  Error diag_answer = Error::FatalExitRequested;
  // Optional overrides.
  std::function<Error(const HostRequest&)> on_host;
  // Runs after the request is in the log, so it can change the result the VM sees but not what was
  // recorded.
  std::function<Error(const GameHookRequest&)> on_hook;
  std::string_view system_names[256];
  std::string_view util_names[601];

  // The descriptor is copied, so replacing its name tables below affects this fixture alone. The
  // game must have a descriptor, because the result is dereferenced unchecked.
  explicit VmFixture(GameId game, uint64_t size = kVmMemorySize) : bytes(size) {
    desc = *game_descriptor(game);
    // Built after desc is filled, because the layout, profile and flag masks come from it.
    mem = VmMemory{bytes.data(), size, desc.layout, desc.profile, desc.flag_masks};
    desc.system_names = system_names;
    desc.util_names = util_names;
    VmServiceTable t;
    t.context = this;
    // Draws repeat the same number until a test changes random_value, which keeps random opcodes
    // predictable.
    t.rand = [](void* c) -> Result<uint32_t> { return self(c).random_value; };
    t.backlog_push_byte = [](void* c, uint8_t b) {
      self(c).backlog.push_back(b);
      return Error::None;
    };
    t.forward_event = [](void* c, const MissingParamReport& r) {
      self(c).missing.push_back(r);
      return Error::None;
    };
    t.forward = [](void* c, const VmDiagnostic& d) {
      self(c).diags.push_back(d);
      return self(c).diag_answer;
    };
    t.text_command_execute = [](void* c, GameVmState&, const HostRequest& r) {
      VmFixture& f = self(c);
      // Diagnostics go to diags in full and to log as kind 0, with the operation's name as text.
      // They return here, so on_host does not see them.
      if (r.kind == HostRequestKind::VmDiagnostic) {
        f.diags.push_back(*r.diagnostic);
        f.log.push_back({0, std::string(vm_op_kind_name(r.diagnostic->kind)),
                         static_cast<uint32_t>(r.diagnostic->value), {}});
        return f.diag_answer;
      }
      f.log.push_back({static_cast<int>(r.kind), std::string(r.text), r.value, {}});
      return f.on_host ? f.on_host(r) : Error::None;
    };
    t.text_service_execute = [](void* c, GameVmState&, const GameHookRequest& r) {
      VmFixture& f = self(c);
      Recorded rec{100 + static_cast<int>(r.tag), "", 0, {}};
      switch (r.tag) {
        // Parameters are turned into strings during the call, so later checks do not depend on the
        // request's pointers still being valid.
        case GameHookTag::System:
        case GameHookTag::Util:
          rec.text = std::string(r.call.name);
          rec.value = r.call.number;
          for (uint32_t i = 0; i < r.call.params->count; ++i)
            rec.params.push_back(param_text(r.call.params->entries[i]));
          break;
        case GameHookTag::Text:
          rec.text = std::string(r.text.text);
          rec.value = r.text.has_handler;
          break;
        case GameHookTag::Update: rec.text = std::string(r.update); break;
        case GameHookTag::MenuDefine: rec.value = r.menu.entry_number; break;
        case GameHookTag::Statement: rec.value = r.statement_kind; break;
        case GameHookTag::MenuExec: break;
      }
      f.log.push_back(rec);
      return f.on_hook ? f.on_hook(r) : Error::None;
    };
    t.open_file = [](void* c, uint32_t, std::string_view name, LoadedFile* out) {
      VmFixture& f = self(c);
      *out = LoadedFile{};
      auto it = f.files.find(std::string(name));
      // A missing name is not an error: the caller gets Error::None with a default LoadedFile and
      // has to tell from that result that there is no file.
      if (it == f.files.end()) return Error::None;
      // The vector's address serves as a handle and must not be read as a real ArchiveData. The
      // bytes stay owned by files, which is why release_file just records the name and frees
      // nothing.
      out->data = reinterpret_cast<ArchiveData*>(&it->second);
      out->name = it->first;
      out->bytes = it->second.data();
      out->size = it->second.size();
      out->found = 1;
      return Error::None;
    };
    t.release_file = [](void* c, LoadedFile& file) {
      self(c).released.push_back(std::string(file.name));
      return Error::None;
    };
    t.breakpoint = vm_service_breakpoint_unbuilt;
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow. After a failure the construction still finishes.
    EXPECT_EQ(vm_state_init(*vm, desc, mem, t), Error::None);
  }

  static VmFixture& self(void* c) { return *static_cast<VmFixture*>(c); }

  // Serves `script` under `name` and makes it the current script.
  Error load(const std::string& name, std::vector<uint8_t> script) {
    // Stored before the name is set, so open_file can find it. Loading the same name again
    // replaces the earlier bytes.
    files[name] = std::move(script);
    return vm_set_mes_name(*vm, name);
  }
  // Places code at the start of the file-data area without the loader.
  void place(const std::vector<uint8_t>& code) {
    // The code must fit between file_data_offset and the end of the image; the copy does not
    // check.
    std::copy(code.begin(), code.end(), bytes.begin() + desc.layout->file_data_offset);
  }
  std::vector<int> kinds() const {
    std::vector<int> k;
    for (const Recorded& r : log) k.push_back(r.kind);
    return k;
  }
  // The values of the recorded requests of one kind (101: System numbers,
  // 102: Util numbers).
  std::vector<uint32_t> values(int kind) const {
    std::vector<uint32_t> v;
    for (const Recorded& r : log)
      if (r.kind == kind) v.push_back(r.value);
    return v;
  }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
  uint32_t u32(size_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  // The profile maps system variable 2 to a cell of two bytes: an index of 5 would be read at
  // sysvar16_base + 10.
  uint16_t flags() const { return u16(desc.layout->sysvar16_base + 2 * desc.profile->sysvar[2]); }
  // Writes the image directly, low byte first to match u16: 0x8001 is stored as 01 80.
  void set_flags(uint16_t v) {
    const size_t at = desc.layout->sysvar16_base + 2 * desc.profile->sysvar[2];
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};

// Script bytes from pieces: numbers are bytes, strings are their characters.
inline void put(std::vector<uint8_t>&) {}
// Declared ahead because the int overload calls it when a string follows a number.
// Argument-dependent lookup would not find it, as the arguments have no type from this namespace.
template <class... Rest>
void put(std::vector<uint8_t>& out, const char* s, Rest... rest);
// Keeps the low byte alone, so 0x1FF becomes 0xFF. A literal 0 matches int exactly and lands here
// instead of being taken as a null string.
template <class... Rest>
void put(std::vector<uint8_t>& out, int b, Rest... rest) {
  out.push_back(static_cast<uint8_t>(b));
  put(out, rest...);
}
template <class... Rest>
void put(std::vector<uint8_t>& out, const char* s, Rest... rest) {
  // The terminator is not copied; a script that needs one passes 0 as the next piece.
  for (; *s; ++s) out.push_back(static_cast<uint8_t>(*s));
  put(out, rest...);
}
// For example, code(0x10, "AB", 0) gives 10 41 42 00.
template <class... Parts>
std::vector<uint8_t> code(Parts... parts) {
  std::vector<uint8_t> out;
  put(out, parts...);
  return out;
}

// An rkt script: a sub table of `subs` entries (all 0), then the code.
inline std::vector<uint8_t> rkt_script(uint32_t subs, const std::vector<uint8_t>& body) {
  // Four bytes of count and four for each entry: with 2 subs the table takes 12 bytes and the code
  // starts at offset 12.
  std::vector<uint8_t> s(4 + 4 * size_t{subs}, 0);
  // One byte of the count is written, so subs must be at most 255.
  s[0] = static_cast<uint8_t>(subs);
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

}  // namespace kz3::test
