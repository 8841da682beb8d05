// runtimes/brenn95/brenn95_interp.h: the brenn95 runtime's code banks, the
// script loader, the block interpreter with its hooks and procedure slots,
// and the readers of the statements' parameters in guest memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "runtimes/brenn95/brenn95_assets.h"
#include "runtimes/brenn95/brenn95_sizes.h"
#include "vm/mes_helpers.h"

namespace kz3 {

struct Brenn95Runtime;

// --- Code banks and the script loader -----------------------------------------------

struct Brenn95Bank {
  uint8_t* data = nullptr;  // null: unallocated
  uint64_t size = 0;
};

struct Brenn95CodeBanks {
  Allocator allocator{};
  Brenn95Bank banks[kBrenn95BankCount]{};
  // Banks replaced by a later allocation: kept until teardown, since slices
  // into them may still be held.
  Brenn95Bank* retired = nullptr;
  uint64_t retired_count = 0;
  uint64_t retired_capacity = 0;
};

Error brenn95_alloc_bank(Brenn95CodeBanks& banks, uint32_t n, uint64_t size);
void brenn95_free_buffer_pairs(Brenn95CodeBanks& banks);
// Bank n as bytes: Brenn95BankIndexOutOfBounds, UnallocatedBrenn95Bank.
Result<std::span<uint8_t>> brenn95_bank_bytes(Brenn95CodeBanks& banks, uint64_t n);

struct Brenn95ScriptLoader {
  Brenn95CodeBanks* banks = nullptr;
  std::span<uint8_t> name_field;  // the guest slice: the name lives at offset 0
  uint64_t current_bank = 0;
  uint64_t entry_base = 0;
  std::span<uint8_t> code_area;  // bank 0 from the entry base to its end
  uint64_t loaded_length = 0;
  uint32_t saved_word = 0;  // saved, zeroed and restored by system 31
};

// The loader hooks of the host table.
struct Brenn95LoaderHooks {
  void* context = nullptr;
  Brenn95AssetResult (*load_asset)(void* context, std::string_view name) = nullptr;
  Error (*trace_asset_load)(void* context, const Brenn95AssetResult& asset) = nullptr;
};

// --- The block interpreter ------------------------------------------------------------

enum class Brenn95Flow : uint8_t {
  End = 0,     // the block ended
  Jump = 1,    // the cursor was moved by a jump: resume from the top
  Break = 2,   // break out of the innermost loop
  Next = 3,    // next round of the innermost loop
  Return = 4,  // return from a call
  Load = 5,    // load the script named in guest memory
};

struct Brenn95BlockResult {
  Error error = Error::None;
  Brenn95Flow flow = Brenn95Flow::End;
};

struct Brenn95Character {
  uint16_t code = 0;
  uint8_t double_byte = 0;
};

// Group 0 "core", 1 "system"; recorded as group | number << 8.
struct Brenn95Command {
  uint8_t group = 0;
  uint8_t number = 0;
};
inline constexpr uint8_t kBrenn95Core = 0;
inline constexpr uint8_t kBrenn95System = 1;

struct Brenn95Interpreter;
struct Brenn95InterpHooks {
  void* context = nullptr;
  Error (*poll)(void* context, Brenn95Interpreter& in) = nullptr;
  Error (*put_text)(void* context, Brenn95Interpreter& in, Brenn95Character c) = nullptr;
  Brenn95BlockResult (*native_call)(void* context, Brenn95Interpreter& in,
                                    Brenn95Command c) = nullptr;
};

struct Brenn95ProcedureSlot {
  std::span<const uint8_t> code;
  uint64_t start = 0;  // the byte 1 that opens the procedure's block
  uint8_t defined = 0;
};

struct Brenn95Interpreter {
  std::span<uint8_t> guest;
  // The operand stack, the random state, the code cursor (`reader`: code
  // and pc) and last_params, as the MES readers use them.
  MesExprState expr{};
  // The script whose dictionary serves text bytes 0xD0-0xFF (empty: the code).
  std::span<const uint8_t> text_dict;
  // The script that jump and call targets address (empty: the code).
  std::span<const uint8_t> script_code;
  Brenn95InterpHooks hooks{};
  Brenn95ProcedureSlot procedures[kBrenn95ProcedureCount]{};
  uint64_t depth = 0;
  uint64_t depth_limit = kBrenn95NestingLimit;
};

// Points the interpreter at guest memory with an empty stack, the random
// state 0x8801, zeroed procedure slots and the nesting limit.
void brenn95_interp_init(Brenn95Interpreter& in, std::span<uint8_t> guest,
                         const Brenn95InterpHooks& hooks);
// The code being walked and the position in it.
std::span<const uint8_t> brenn95_code(const Brenn95Interpreter& in);
uint64_t brenn95_pc(const Brenn95Interpreter& in);
void brenn95_set_cursor(Brenn95Interpreter& in, std::span<const uint8_t> code, uint64_t pc);

Error brenn95_set_script_name(Brenn95ScriptLoader& loader, std::string_view name);
Error brenn95_load_script(Brenn95ScriptLoader& loader, Brenn95Interpreter& in,
                          const Brenn95LoaderHooks& hooks, std::string_view name);
Brenn95BlockResult brenn95_run_script(Brenn95Interpreter& in);

// --- Guest memory readers -------------------------------------------------------------

struct Brenn95String {
  std::span<const uint8_t> bytes;
  Error error = Error::None;
};

Result<uint16_t> brenn95_numeric_param(const MesParamList& p, size_t n);
Brenn95String brenn95_literal_string_param(const MesParamList& p, size_t n,
                                           std::span<const uint8_t> code);
Brenn95String brenn95_string_param(Brenn95ScriptLoader& loader, const MesParamList& p, size_t n,
                                   std::span<const uint8_t> code);
Brenn95String brenn95_map_string_param(Brenn95Runtime& r, const MesParamList& p, size_t n,
                                       std::span<const uint8_t> code);
Result<std::span<uint8_t>> brenn95_bank_slice(Brenn95Runtime& r, uint64_t n);
Result<uint16_t> brenn95_hitbox_lookup(std::span<const uint8_t> table, uint16_t x, uint16_t y);
struct Brenn95Point {
  int32_t x = 0;
  int32_t y = 0;
};
Result<Brenn95Point> brenn95_read_pointer_position(Brenn95Runtime& r);

}  // namespace kz3
