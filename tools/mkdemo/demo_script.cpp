// demo_script.cpp: the statement and expression encoder of the demo scripts
// and the two scripts themselves. Opcode bytes are by default those of the
// common map (03 flag, 04 16-bit variable, 07 and 08 pointer stores, 09 jz,
// 0A jmp, 0B sys, 12 defproc, 13 menuexec, 01 TXT, 02 STR, 00 end), or those
// a game's opcode column gives the same statements.
#include "demo_script.h"

namespace kz3::tools {
namespace {

constexpr uint8_t kOpEnd = 0x00;
// The VM's statement kinds the writer uses.
// (A column without the byte flag statement has its 4-bit wrapping form,
// whose operands are the same: vexa's.)
constexpr uint8_t kKindTxt = 2, kKindStr = 5, kKindSetFlag = 9, kKindSetFlag4Wrap = 11,
                  kKindSetVar16 = 17,
                  kKindPtr16Set16 = 25, kKindPtr32Set32 = 26, kKindJz = 29, kKindJmp = 30,
                  kKindSys = 31, kKindMenuexec = 40, kKindDefproc = 41, kKindUtil = 44;
// Expression bytes of the common operator map.
constexpr uint8_t kExPushVar16 = 0x80, kExPtr16Get16 = 0xA0, kExOr = 0xE9, kExEq = 0xEF,
                  kExImm16 = 0xF1, kExImm32 = 0xF2, kExPushVar32 = 0xF6, kExEnd = 0xFF;
// Parameter kinds.
constexpr uint8_t kParamString = 1, kParamNumber = 2, kParamEnd = 0;

// Every byte from 0xE0 is an operator in one map or another.
bool is_operator_byte(uint8_t b) { return b == 0x80 || b == 0xA0 || b == 0xC0 || b >= 0xE0; }

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

MesOpcodes mes_opcodes_of(const OpcodeMap& column) {
  auto byte_of = [&](uint8_t kind) {
    for (size_t b = 1; b < column.size(); ++b)
      if (column[b] == kind) return static_cast<uint8_t>(b);
    return uint8_t{0};
  };
  MesOpcodes o;
  o.txt = byte_of(kKindTxt);
  o.str = byte_of(kKindStr);
  o.set_flag = byte_of(kKindSetFlag);
  if (o.set_flag == 0) o.set_flag = byte_of(kKindSetFlag4Wrap);
  o.set_var16 = byte_of(kKindSetVar16);
  o.ptr16_set16 = byte_of(kKindPtr16Set16);
  o.ptr32_set32 = byte_of(kKindPtr32Set32);
  o.jz = byte_of(kKindJz);
  o.jmp = byte_of(kKindJmp);
  o.sys = byte_of(kKindSys);
  o.defproc = byte_of(kKindDefproc);
  o.menuexec = byte_of(kKindMenuexec);
  o.util = byte_of(kKindUtil);
  return o;
}

MesExpr mes_num(uint32_t v) {
  if (v < 0x100 && !is_operator_byte(static_cast<uint8_t>(v)))
    return {{static_cast<uint8_t>(v)}};
  if (v <= 0xFFFF) return {{kExImm16, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}};
  return {{kExImm32, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}};
}

MesExpr mes_var16(uint8_t n) { return {{kExPushVar16, n}}; }

MesExpr mes_var32(uint8_t n) { return {{kExPushVar32, n}}; }

MesExpr mes_sysvar16(uint8_t n) {
  // The offset, then a 16-bit read from the system-variable base (v = 0).
  MesExpr e = mes_num(n);
  e.bytes.push_back(kExPtr16Get16);
  e.bytes.push_back(0);
  return e;
}

static MesExpr binary(MesExpr a, const MesExpr& b, uint8_t op) {
  a.bytes.insert(a.bytes.end(), b.bytes.begin(), b.bytes.end());
  a.bytes.push_back(op);
  return a;
}
MesExpr mes_eq(MesExpr a, MesExpr b) { return binary(std::move(a), b, kExEq); }
MesExpr mes_or(MesExpr a, MesExpr b) { return binary(std::move(a), b, kExOr); }

MesWriter::Label MesWriter::label() {
  labels_.push_back(-1);
  return labels_.size() - 1;
}

void MesWriter::place(Label l) { labels_[l] = static_cast<int64_t>(code_.size()); }

void MesWriter::expr(const MesExpr& e) {
  code_.insert(code_.end(), e.bytes.begin(), e.bytes.end());
  code_.push_back(kExEnd);
}

void MesWriter::target(Label l) {
  fixups_.emplace_back(code_.size(), l);
  code_.insert(code_.end(), 4, 0);
}

void MesWriter::sys(uint32_t number, const std::vector<MesParam>& ps) {
  code_.push_back(ops_.sys);
  expr(mes_num(number));
  params(ps);
}

void MesWriter::util(uint32_t number, const std::vector<MesParam>& ps) {
  code_.push_back(ops_.util);
  std::vector<MesParam> all{mes_p(number)};
  all.insert(all.end(), ps.begin(), ps.end());
  params(all);
}

void MesWriter::params(const std::vector<MesParam>& params) {
  for (const MesParam& p : params) {
    if (p.is_string) {
      code_.push_back(kParamString);
      code_.insert(code_.end(), p.text.begin(), p.text.end());
      code_.push_back(0);
    } else {
      code_.push_back(kParamNumber);
      expr(mes_num(p.number));
    }
  }
  code_.push_back(kParamEnd);
}

void MesWriter::str(std::string_view text) {
  code_.push_back(ops_.str);
  code_.insert(code_.end(), text.begin(), text.end());
  code_.push_back(0);
}

void MesWriter::txt(std::string_view sjis) {
  code_.push_back(ops_.txt);
  code_.insert(code_.end(), sjis.begin(), sjis.end());
  code_.push_back(0);
}

void MesWriter::text(std::string_view text) {
  code_.insert(code_.end(), text.begin(), text.end());
  code_.push_back(0);
}

void MesWriter::set_flag(uint16_t n, MesExpr value) {
  code_.push_back(ops_.set_flag);
  code_.push_back(static_cast<uint8_t>(n));
  code_.push_back(static_cast<uint8_t>(n >> 8));
  expr(value);
  code_.push_back(0);  // no further value
}

void MesWriter::set_var16(uint8_t n, MesExpr value) {
  code_.push_back(ops_.set_var16);
  code_.push_back(n);
  expr(value);
  code_.push_back(0);  // no further value
}

void MesWriter::base_store(uint8_t op, uint32_t n, const std::vector<MesExpr>& values) {
  code_.push_back(op);
  expr(mes_num(n));
  code_.push_back(0);  // base: the system variables or pointers
  for (size_t i = 0; i < values.size(); ++i) {
    expr(values[i]);
    code_.push_back(i + 1 < values.size() ? 1 : 0);
  }
}

void MesWriter::set_sysvar16(uint8_t n, const std::vector<MesExpr>& values) {
  base_store(ops_.ptr16_set16, n, values);
}

void MesWriter::set_sysptr32(uint32_t n, const std::vector<MesExpr>& values) {
  base_store(ops_.ptr32_set32, n, values);
}

void MesWriter::jz(MesExpr value, Label l) {
  code_.push_back(ops_.jz);
  expr(value);
  target(l);
}

void MesWriter::jmp(Label l) {
  code_.push_back(ops_.jmp);
  target(l);
}

void MesWriter::defproc_begin(uint32_t number) {
  code_.push_back(ops_.defproc);
  expr(mes_num(number));
  const Label after = label();
  target(after);
  procs_.push_back(after);
}

void MesWriter::defproc_end() {
  code_.push_back(kOpEnd);
  place(procs_.back());
  procs_.pop_back();
}

void MesWriter::menuexec() { code_.push_back(ops_.menuexec); }
void MesWriter::end() { code_.push_back(kOpEnd); }

std::vector<uint8_t> MesWriter::finish() {
  if (!procs_.empty()) return {};
  for (const auto& [at, l] : fixups_) {
    if (labels_[l] < 0) return {};
    put32(code_, at, static_cast<uint32_t>(labels_[l]));
  }
  return code_;
}

std::vector<uint8_t> demo_start_mes(uint8_t se_sub, std::string_view line) {
  MesWriter w;
  w.sys(8, {mes_p("BG.G24")});
  w.str(line);
  w.sys(11, {mes_p(0)});  // input wait
  w.sys(5, {mes_p(se_sub), mes_p("SE01.WAV"), mes_p(0)});
  w.sys(11, {mes_p(80)});  // 300 ms
  w.sys(4, {mes_p(1), mes_p(1)});  // save FLAG01
  w.end();
  return w.finish();
}

std::vector<uint8_t> demo_menu_mes(const MenuScriptFacts& f) {
  constexpr uint8_t kA = 0, kB = 1;
  MesWriter w;
  const auto top = w.label(), chosen_saved = w.label(), chosen = w.label(),
             first = w.label(), wait = w.label();
  // Leaving the menu through the interrupt restarts the script here, so the
  // state is kept in A: 0 the menu, 2 just chosen, 1 chosen and reloaded.
  w.place(top);
  w.jz(mes_eq(mes_var16(kA), mes_num(0)), chosen_saved);
  w.sys(8, {mes_p("BG.G24")});
  w.str("Choose: first or second");
  w.sys(11, {mes_p(0)});   // input wait
  // The menu reads a held button as its confirm: on until the click that
  // ended the wait is released, however long it is held (sys 18 [0, 1]
  // sets var32[18] to 1 while the left button is held).
  const auto held = w.label();
  w.place(held);
  w.sys(11, {mes_p(4)});  // 15 ms
  w.sys(18, {mes_p(0), mes_p(1)});
  w.jz(mes_eq(mes_var32(18), mes_num(0)), held);
  w.set_var16(kB, mes_num(1));
  for (uint32_t proc = 32; proc <= 39; ++proc) {
    w.defproc_begin(proc);
    switch (proc) {
      case 32:  // confirm: leave the menu through the interrupt
        w.set_var16(kA, mes_num(2));
        w.set_sysvar16(f.flags, {mes_or(mes_sysvar16(f.flags), mes_num(f.interrupt_mask))});
        break;
      case 34: w.set_var16(kB, mes_num(1)); break;  // up
      case 35: {  // down; the first time it marks the second entry
        const auto marked = w.label(), done = w.label();
        w.jz(mes_eq(mes_var16(kB), mes_num(2)), marked);
        w.jmp(done);
        w.place(marked);
        w.set_var16(kB, mes_num(2));
        w.set_sysvar16(f.text_cursor_x, {mes_num(0)});
        w.set_sysvar16(f.text_cursor_y, {mes_num(20)});
        w.str("Second is marked.");
        w.place(done);
        break;
      }
      case 39: w.sys(11, {mes_p(4)}); break;        // each pass: a short wait
      default: break;
    }
    w.defproc_end();
  }
  w.menuexec();
  w.jmp(top);

  w.place(chosen_saved);
  w.jz(mes_eq(mes_var16(kA), mes_num(2)), chosen);
  w.set_var16(kA, mes_num(1));
  w.sys(4, {mes_p(1), mes_p(2)});  // save FLAG02 with A = 1
  w.set_var16(kA, mes_num(9));
  w.sys(4, {mes_p(0), mes_p(2)});  // load it back: A = 1 again
  w.jmp(top);

  w.place(chosen);
  w.set_sysvar16(f.text_cursor_x, {mes_num(0)});  // a new line at (0, 0)
  w.set_sysvar16(f.text_cursor_y, {mes_num(0)});
  w.jz(mes_eq(mes_var16(kB), mes_num(2)), first);
  w.str("You chose second.");
  w.jmp(wait);
  w.place(first);
  w.str("You chose first.");
  w.place(wait);
  w.sys(11, {mes_p(0)});
  w.sys(4, {mes_p(1), mes_p(3)});  // save FLAG03
  w.end();
  return w.finish();
}

}  // namespace kz3::tools
