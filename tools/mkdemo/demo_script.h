// demo_script.h: the demo games' MES scripts, written with a small encoder
// of the statements of the scripts' common opcode map (the one of vorimel,
// tesparole and sirenhal) or of a game's own column, and its postfix
// expressions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/vm.h"

namespace kz3::tools {

// An expression without its end byte.
struct MesExpr {
  std::vector<uint8_t> bytes;
};
MesExpr mes_num(uint32_t v);         // a constant
MesExpr mes_var16(uint8_t n);        // 16-bit variable n ('A' is 0)
MesExpr mes_var32(uint8_t n);        // 32-bit variable n
MesExpr mes_sysvar16(uint8_t n);     // 16-bit system variable n
MesExpr mes_eq(MesExpr a, MesExpr b);
MesExpr mes_or(MesExpr a, MesExpr b);

// A parameter of a System call: a number or a string.
struct MesParam {
  bool is_string = false;
  uint32_t number = 0;
  std::string text;
};
inline MesParam mes_p(uint32_t n) { return {false, n, {}}; }
inline MesParam mes_p(std::string_view s) { return {true, 0, std::string(s)}; }

// The statement bytes a script is written with.
struct MesOpcodes {
  uint8_t txt = 0x01, str = 0x02, set_flag = 0x03, set_var16 = 0x04, ptr16_set16 = 0x07,
          ptr32_set32 = 0x08, jz = 0x09, jmp = 0x0A, sys = 0x0B, defproc = 0x12, menuexec = 0x13;
  uint8_t util = 0;  // 0: the column has no Util statement
};
// The bytes of a game's opcode column (each statement's first byte there).
MesOpcodes mes_opcodes_of(const OpcodeMap& column);

// Appends statements; jump targets are labels, fixed when the script ends.
class MesWriter {
 public:
  using Label = size_t;
  MesWriter() = default;
  explicit MesWriter(const MesOpcodes& ops) : ops_(ops) {}
  Label label();                 // a new, unplaced label
  void place(Label l);           // the label is here
  void sys(uint32_t number, const std::vector<MesParam>& params);
  // A Util statement: its number is the first parameter.
  void util(uint32_t number, const std::vector<MesParam>& params);
  void str(std::string_view text);
  // A TXT statement: two-byte (Shift-JIS) characters only.
  void txt(std::string_view sjis);
  // Text without a statement byte, for a column whose text kinds read a
  // byte no statement has; it must not start with one.
  void text(std::string_view text);
  // Byte flag n of the variable area (the first of the flag statements).
  void set_flag(uint16_t n, MesExpr value);
  void set_var16(uint8_t n, MesExpr value);
  void set_sysvar16(uint8_t n, const std::vector<MesExpr>& values);  // n, n + 1, ...
  // u32 n, n + 1, ... counted in 4-byte steps from the system-pointer base
  // (so also any word of VM memory past it whose distance is a multiple of 4).
  void set_sysptr32(uint32_t n, const std::vector<MesExpr>& values);
  void jz(MesExpr value, Label target);  // jumps unless the value is 1
  void jmp(Label target);
  void defproc_begin(uint32_t number);   // the body follows, up to defproc_end
  void defproc_end();
  void menuexec();
  void end();
  // The script with every label resolved; empty when one was never placed.
  std::vector<uint8_t> finish();

 private:
  void expr(const MesExpr& e);
  void params(const std::vector<MesParam>& params);
  // A pointer store at index n of the base 0 (`op` picks the width), value
  // after value.
  void base_store(uint8_t op, uint32_t n, const std::vector<MesExpr>& values);
  void target(Label l);
  MesOpcodes ops_{};
  std::vector<uint8_t> code_;
  std::vector<int64_t> labels_;                     // offset, -1 unplaced
  std::vector<std::pair<size_t, Label>> fixups_;    // u32 field, label
  std::vector<Label> procs_;                        // open defproc ends
};

// The first demo's line.
inline constexpr const char* kDemoLine = "Hello, world.";

// START.MES of demo 1: shows BG.G24, says `line` (the script's bytes: ASCII
// or Shift-JIS), waits for input, plays SE01.WAV on effect channel 0
// (System 5 sub-function `se_sub`: 4 in vorimel, 6 in tesparole and
// sirenhal), waits 300 ms, saves FLAG01, ends.
std::vector<uint8_t> demo_start_mes(uint8_t se_sub, std::string_view line);

// The facts the menu script takes from the game's rows.
struct MenuScriptFacts {
  uint16_t interrupt_mask = 0;  // flag mask 3 of the game
  uint8_t flags = 2;            // system-variable numbers
  uint8_t text_cursor_x = 9;
  uint8_t text_cursor_y = 10;
};

// START.MES of vorimel-menu: a menu of two choices, a save and a load of
// slot 2, and the chosen line; its state lives in variable A.
std::vector<uint8_t> demo_menu_mes(const MenuScriptFacts& facts);

}  // namespace kz3::tools
