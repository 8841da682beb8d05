// runtimes/classic/statement/classic_prefixed.cpp: the statement dialect's prefixed
// family, the statements written as 0x04 and a code. This file holds the
// dispatcher and the statements for control flow, the event loop and
// menus, pointer input, running other scripts, saving and loading, hit
// tests, jumps and calls, the button strip and the grid cursor of mode-1
// scripts; the graphics, file and sound statements and the map statement
// have files of their own.
#include <cstring>

#include "runtimes/classic/statement/classic_expression_private.h"
#include "runtimes/classic/statement/classic_statement.h"

namespace kz3 {
namespace {
// A namespace of its own: the classic files build as one unit, whose
// anonymous namespaces are one.
namespace prefixed {

// Indices for classic_read_system_var and classic_write_system_var. Scripts and these statements
// talk through them: the menu ones are inputs and results of menu_table, and kVarEventLoop keeps
// event_loop running.
constexpr uint32_t kVarBank = 7;
constexpr uint32_t kVarSystemFlags = 9;
constexpr uint32_t kVarPointerX = 10;
constexpr uint32_t kVarPointerY = 11;
constexpr uint32_t kVarMenuTable = 22;
constexpr uint32_t kVarMenuSkip = 24;
constexpr uint32_t kVarMenuRoom = 25;
constexpr uint32_t kVarMenuCount = 26;
constexpr uint32_t kVarEventLoop = 27;

// Label table entries with fixed roles.
constexpr uint32_t kLabelHandlers = 32;  // 32..37: confirm, cancel, up, down, left, right
// Run once by event_loop before its first pass; the frame label runs on every pass, and kLabelMenu
// holds the menu position that event_loop leaves for menu_table.
constexpr uint32_t kLabelLoopStart = 38;
constexpr uint32_t kLabelLoopFrame = 39;
constexpr uint32_t kLabelMenu = 40;

// Bytes searched for the end of one menu item, apart from the limit on the whole menu.
constexpr uint32_t kMenuLookAhead = 4096;
constexpr uint32_t kHitRecords = 512;
// Both the id that ends a hit table and the answer when no record matches.
constexpr uint16_t kNoHit = 0xFFFF;

// The statements reached only under the alternate numbering.
constexpr uint8_t kAltPalette = 0x2A;
// Without the alternate numbering the same code is the double return.
constexpr uint8_t kAltGrid = 0x2C;


// event_loop counts on this default status being kFlowEnd, since a label that is not set yields
// ok() and the loop must go on after it.
ExecResult ok() { return {}; }
ExecResult flow(uint8_t f) { return {Error::None, f}; }

uint16_t op(const OperandList& l, uint32_t k) { return k < l.count ? l.values[k] : 0; }

// S is the variable in which the statements here leave their answer to the script.
void set_s(StatementDialectState& s, uint16_t value) { classic_set_variable(*s.memory, 'S', value); }

// The address wraps inside its bank, so a table running past 0xFFFF continues at 0 of the same
// bank. The bank number is used as given and must be valid.
uint8_t bank_byte(const ClassicMemory& m, uint32_t bank, uint32_t address) {
  return m.bytes[bank * kClassicBankBytes + (address & 0xFFFF)];
}
// Low byte first. The two halves wrap separately: a word at 0xFFFF takes its high byte from
// address 0.
uint16_t bank_word(const ClassicMemory& m, uint32_t bank, uint32_t address) {
  return static_cast<uint16_t>(bank_byte(m, bank, address) | bank_byte(m, bank, address + 1) << 8);
}


// Presses are only added here, so a short press survives until a consumer clears its latch. The
// order of the keys is shared with the handler labels from kLabelHandlers and with the kGrid bits.
void latch(StatementDialectState& s, const ClassicInput& in) {
  const uint8_t keys[6] = {in.confirm, in.cancel, in.up, in.down, in.left, in.right};
  for (uint32_t i = 0; i < 6; ++i)
    if (keys[i] & 1) s.latches[i] = 1;
}

// --- Loops and the event loop ------------------------------------------------------------

// The condition is read into a local position, kept in a register for
// each pass; the block's end is found from a copy.
ExecResult loop(StatementDialectState& s, uint16_t& position, uint32_t depth) {
  // Kept unchanged so that every pass evaluates the condition afresh from the same bytes.
  const uint16_t start = position;
  for (;;) {
    uint16_t at = start;
    if (s.code[at] == 0x0F) ++at;
    const Result<uint16_t> v = classic_eval_inline(s, at);
    if (!v.ok()) {
      position = at;
      return classic_exec_error(v.error);
    }
    // A false condition ends the loop normally even at the depth limit; a true one there is an
    // error. Either way the block is skipped first, so position ends up behind the loop.
    if (v.value == 0 || depth >= kClassicMaxDepth) {
      classic_mes_skip_block(s, at);
      position = at;
      if (v.value != 0) return classic_exec_error(Error::StackOverflow);
      return ok();
    }
    // The condition leaves the position at the block's 0x01, so the body starts one byte later.
    const uint16_t block = at;
    const ExecResult r = classic_walk_nested(s, static_cast<uint16_t>(at + 1), depth);
    // This relies on the numeric order of the flow codes: kFlowChain and those above it leave the
    // loop and go to the caller. Below it, anything but kFlowBreak, kFlowContinue included, starts
    // another pass.
    if (r.error != Error::None || r.status >= kFlowChain) {
      position = block;
      return r;
    }
    // The walk gives no end position, so a break finds the end of the block by skipping it from
    // its start.
    if (r.status == kFlowBreak) {
      at = block;
      classic_mes_skip_block(s, at);
      position = at;
      return ok();
    }
  }
}

// Runs label 38 once, then repeats a pass of redraw, present, wait, frame label and at most one
// event handler until the script clears kVarEventLoop or a handler returns something other than a
// normal end.
ExecResult event_loop(StatementDialectState& s, const OperandList& l, uint32_t depth) {
  classic_text_emit_line(*s.text);
  ClassicMemory& m = *s.memory;
  // The menu defaults to label 0. A block operand gives its own position, a number below 256 names
  // a label, and a larger number means no menu.
  uint16_t menu = s.labels[0];
  if (l.count != 0)
    menu = l.types[0] == ClassicOperandType::Block ? l.values[0]
           : l.values[0] < 256                     ? s.labels[l.values[0]]
                                                   : 0;
  s.labels[kLabelMenu] = menu;
  // The flag is tested at the top of a pass, so a handler that clears it still runs to its end.
  classic_write_system_var(m, kVarEventLoop, 1);
  // Presses from before the loop must not fire its handlers.
  std::memset(s.latches, 0, sizeof s.latches);
  // A label of 0 is not set and counts as a handler that ended normally.
  const auto run_label = [&](uint32_t label) {
    return s.labels[label] != 0 ? classic_run_handler(s, s.labels[label], depth) : ok();
  };
  ExecResult r = run_label(kLabelLoopStart);
  if (r.error != Error::None || r.status != kFlowEnd) return r;
  for (uint32_t iterations = 0; classic_read_system_var(m, kVarEventLoop) != 0;) {
    classic_redraw_layers(classic_statement_layers(s), m, *s.planes);
    if (const Error e = classic_present(s); e != Error::None) return classic_exec_error(e);
    ClassicInput in;
    if (const Error e = classic_wait_frame(s, in); e != Error::None) return classic_exec_error(e);
    // Pointer and latches are updated before the frame label runs, so the script sees this frame's
    // input.
    classic_store_pointer(s, in);
    latch(s, in);
    r = run_label(kLabelLoopFrame);
    if (r.error != Error::None || r.status != kFlowEnd) return r;
    // The high byte of the flags selects events: bit k + 1 enables event k. 0x0200 gives mask 2,
    // which is confirm alone; an empty mask becomes 0x7E, bits 1 to 6, which enables all six.
    uint32_t mask = classic_read_system_var(m, kVarSystemFlags) >> 8;
    if (mask == 0) mask = 0x7E;
    // 6 stands for no event. The lowest enabled latch wins, so confirm goes before cancel and both
    // before the directions; the others stay latched for later passes.
    uint32_t event = 6;
    for (uint32_t k = 0; k < 6 && event == 6; ++k)
      if ((mask >> (k + 1) & 1) && s.latches[k]) event = k;
    ++iterations;
    if (event < 6) {
      // Cleared before the handler runs, so that a press latched during the handler is kept for
      // the next pass.
      s.latches[event] = 0;
      r = run_label(kLabelHandlers + event);
      if (r.error != Error::None || r.status != kFlowEnd) return r;
      // A pass with an event counts as an iteration but skips the limit test below, so the limit
      // takes effect on a pass without one.
      ++s.frames;
      continue;
    }
    ++s.frames;
    // A frame_limit of 0 means no limit. Otherwise the run ends through kFlowStop, with run_state
    // 3 as in buttons and grid_move.
    if (s.frame_limit != 0 && iterations >= s.frame_limit) {
      s.run_state = 3;
      return flow(kFlowStop);
    }
  }
  return ok();
}

// --- Menus --------------------------------------------------------------------------------

struct MenuItem {
  // Code position of the item's content, behind its condition if it has one.
  uint16_t text = 0;
  // Counts from 1 and includes disabled items, so an item keeps its number whatever the conditions
  // of the others say.
  uint16_t number = 0;
  bool enabled = false;
};

// Calls `visit` for each item of the menu block at `menu`, in order.
template <class Visit>
Error scan_menu(StatementDialectState& s, uint16_t menu, Visit visit) {
  uint16_t at = menu;  // the byte before the item: the block's 0x01, then a 0x02
  uint32_t read = 0;
  for (uint16_t number = 1; read < kClassicScanLimit; ++number) {
    uint16_t p = static_cast<uint16_t>(at + 1);
    // A 0x00 straight after a separator ends the menu without adding an empty last item.
    if (s.code[p] == 0x00) return Error::None;
    MenuItem item{0, number, true};
    // 0x0F introduces a condition, and an item whose condition is 0 is still visited, but as
    // disabled. Items without one are enabled.
    if (s.code[p] == 0x0F) {
      ++p;
      const Result<uint16_t> v = classic_eval_expression(s, p);
      if (!v.ok()) return v.error;
      item.enabled = v.value != 0;
    }
    item.text = p;
    visit(item);
    // The search goes by raw bytes: the first 0x00 or 0x02 ends the item, whatever surrounds it.
    uint32_t ahead = 0;
    while (ahead < kMenuLookAhead && s.code[p] != 0x00 && s.code[p] != 0x02) {
      ++p;
      ++ahead;
    }
    // The item was visited before its end was searched, so the last one is already counted here.
    // Reaching the look-ahead bound ends the menu quietly, not as an error.
    if (ahead == kMenuLookAhead || s.code[p] == 0x00) return Error::None;
    // The 16-bit difference stays right across the wrap: from 0xFFF0 to 0x0010 counts 0x20 bytes.
    read += static_cast<uint16_t>(p - at);
    at = p;
  }
  return Error::None;
}

// With a first operand of 1 this only counts the enabled items into kVarMenuCount. Otherwise it
// writes one page of them as four-byte entries, text position then number, to the table in the
// first bank. Needs the menu position stored by event_loop.
ExecResult menu_table(StatementDialectState& s, const OperandList& l) {
  const uint16_t menu = s.labels[kLabelMenu];
  if (menu == 0) return ok();
  ClassicMemory& m = *s.memory;
  if (l.count != 0 && l.values[0] == 1) {
    uint16_t enabled = 0;
    if (const Error e = scan_menu(s, menu, [&](const MenuItem& i) { enabled += i.enabled; });
        e != Error::None)
      return classic_exec_error(e);
    classic_write_system_var(m, kVarMenuCount, enabled);
    return ok();
  }
  const uint16_t table = classic_read_system_var(m, kVarMenuTable);
  uint32_t room = classic_read_system_var(m, kVarMenuRoom);
  // No room given means 16 entries, that is 64 bytes of table.
  if (room == 0) room = 16;
  uint32_t skip = classic_read_system_var(m, kVarMenuSkip);
  // Cleared first, so entries behind the last item read as 0.
  for (uint32_t i = 0; i < room * 4; ++i) m.bytes[static_cast<uint16_t>(table + i)] = 0;
  uint32_t written = 0;
  const auto put = [&](uint32_t at, uint16_t v) {
    m.bytes[static_cast<uint16_t>(at)] = static_cast<uint8_t>(v);
    m.bytes[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(v >> 8);
  };
  const Error e = scan_menu(s, menu, [&](const MenuItem& i) {
    if (!i.enabled) return;
    // Only enabled items use up the skip count. With five enabled items, a skip of 2 and room for
    // 3, the table gets the third to fifth, under their menu numbers.
    if (skip != 0) {
      --skip;
      return;
    }
    if (written == room) return;
    put(table + 4u * written, i.text);
    put(table + 4u * written + 2, i.number);
    ++written;
  });
  return classic_exec_error(e);
}

// --- Pointer, buttons --------------------------------------------------------------------

ExecResult pointer(StatementDialectState& s, const OperandList& l) {
  switch (op(l, 0)) {
    // Polls one frame and latches the keys without acting on them; a later event_loop, buttons or
    // grid_move picks them up.
    case 2: {
      ClassicInput in;
      if (const Error e = classic_wait_frame(s, in); e != Error::None) return classic_exec_error(e);
      classic_store_pointer(s, in);
      latch(s, in);
      return ok();
    }
    case 3:
      classic_write_system_var(*s.memory, kVarPointerX, op(l, 1));
      classic_write_system_var(*s.memory, kVarPointerY, op(l, 2));
      return ok();
    default: return ok();
  }
}

// The button strip: ten buttons 47 pixels wide on lines 256-303.
constexpr uint16_t kButtonStarts[] = {16, 72, 128, 184, 240, 352, 408, 464, 520, 576};
// Must equal the number of entries in kButtonStarts, as the hit loop runs up to it.
constexpr uint16_t kButtons = 10;
constexpr uint16_t kButtonWidth = 47;
constexpr uint16_t kButtonTop = 256;
constexpr uint16_t kButtonBottom = 303;
// Buttons count from 1, so n must be within 1 to kButtons; both callers make sure of that.
uint16_t button_start(uint16_t n) { return kButtonStarts[n - 1]; }

ExecResult buttons(StatementDialectState& s, const OperandList& l) {
  ClassicMemory& m = *s.memory;
  switch (op(l, 0)) {
    case 0: {
      if (const Error e = classic_present(s); e != Error::None) return classic_exec_error(e);
      ClassicInput in;
      if (const Error e = classic_wait_frame(s, in); e != Error::None) return classic_exec_error(e);
      // A press counts if it is down now or was latched earlier, so one made between two polls is
      // not lost.
      const uint16_t f = (in.confirm & 1) ? 1 : s.latches[0];
      const uint16_t k = (in.cancel & 1) ? 1 : s.latches[1];
      s.latches[0] = s.latches[1] = 0;
      // Confirm goes to the low byte and cancel to the high byte: 1, 256, or 257 for both, and 0
      // for neither.
      const uint16_t answer = static_cast<uint16_t>(f + 256 * k);
      set_s(s, answer);
      classic_set_variable(m, 'X', in.x);
      classic_set_variable(m, 'Y', in.y);
      classic_write_system_var(m, kVarPointerX, in.x);
      classic_write_system_var(m, kVarPointerY, in.y);
      ++s.frames;
      if (answer != 0) {
        s.idle_polls = 0;
        return ok();
      }
      // Counts polls without an answer in a row; any answer resets it, so the limit stops only a
      // script that keeps waiting.
      ++s.idle_polls;
      if (s.frame_limit != 0 && s.idle_polls >= s.frame_limit) {
        s.idle_polls = 0;
        s.run_state = 3;
        return flow(kFlowStop);
      }
      return ok();
    }
    case 1: {
      const uint16_t x = op(l, 1), y = op(l, 2);
      // 0 means no button, which is also the answer when the coordinates are missing.
      uint16_t hit = 0;
      // Both ends are inclusive: button 1 covers x 16 to 62, 63 to 71 is a gap, and button 2
      // starts at 72.
      if (l.count >= 3 && y >= kButtonTop && y <= kButtonBottom)
        for (uint16_t n = 1; n <= kButtons && hit == 0; ++n)
          if (x >= button_start(n) && x <= button_start(n) + kButtonWidth - 1) hit = n;
      set_s(s, hit);
      if (hit != 0) {
        // X and Y become the button's top left corner on a hit and keep their values on a miss.
        classic_set_variable(m, 'X', button_start(hit));
        classic_set_variable(m, 'Y', kButtonTop);
      }
      return ok();
    }
    case 2:
      if (l.count >= 2 && op(l, 1) >= 1 && op(l, 1) <= kButtons) {
        classic_set_variable(m, 'X', button_start(op(l, 1)));
        classic_set_variable(m, 'Y', kButtonTop);
      }
      return ok();
    case 3: {
      // Below 13 the result is (6k, 302), so 12 gives (72, 302). 13 gives (0, 350), and larger
      // values change nothing.
      const uint16_t k = op(l, 1);
      if (k < 13) {
        classic_set_variable(m, 'X', static_cast<uint16_t>(6 * k));
        classic_set_variable(m, 'Y', 302);
      } else if (k == 13) {
        classic_set_variable(m, 'X', 0);
        classic_set_variable(m, 'Y', 350);
      }
      return ok();
    }
    default: return ok();
  }
}

// --- Other scripts ------------------------------------------------------------------------

ExecResult chain_to(StatementDialectState& s, std::string_view name) {
  // Only records the name, cut to kClassicNameMax and padded with zeros. No script is loaded here:
  // kFlowChain first unwinds the loops and calls that are still running.
  const size_t n = name.size() < kClassicNameMax ? name.size() : kClassicNameMax;
  std::memset(s.chain_name, 0, sizeof s.chain_name);
  if (n) std::memcpy(s.chain_name, name.data(), n);
  s.chain_length = n;
  s.chain_pending = 1;
  return flow(kFlowChain);
}

// Loads the callee over the caller, walks it nested, then loads the caller again by name and puts
// its labels and handlers back. The order matters, because each load replaces that state.
ExecResult call_script(StatementDialectState& s, const OperandList& l, uint32_t depth) {
  const ClassicName callee = classic_name_operand(s, l, 0);
  if (callee.length == 0) return ok();
  // What the callee's load replaces and the caller needs back.
  struct Saved {
    uint16_t labels[256];
    uint16_t handlers[4];
    char name[32];
  };
  Saved saved;
  std::memcpy(saved.labels, s.labels, sizeof saved.labels);
  std::memcpy(saved.handlers, s.handlers, sizeof saved.handlers);
  const uint8_t in_handler = s.in_handler;
  // The view points into script memory, which the callee's load may overwrite, hence the copy in
  // saved.name.
  const std::string_view caller = classic_mes_name(*s.memory);
  const size_t caller_n = caller.size() < sizeof saved.name ? caller.size() : sizeof saved.name;
  if (caller_n) std::memcpy(saved.name, caller.data(), caller_n);

  Result<uint16_t> start = classic_load_file_to_memory(s, callee.view());
  // A callee that does not exist makes the statement do nothing; other load errors stop the
  // script.
  if (!start.ok()) return start.error == Error::FileNotFound ? ok() : classic_exec_error(start.error);
  const ExecResult r = classic_walk_nested(s, start.value, depth);
  if (r.error != Error::None) return r;
  // After a chain or a stop the caller does not resume, so it is not loaded again. Any other
  // status ends at this call and the caller goes on.
  if (r.status == kFlowChain || r.status == kFlowStop) return r;
  // The start position returned is not needed, as the caller continues behind its call. Here a
  // missing file is an error, because there is nothing to go back to.
  Result<uint16_t> back = classic_load_file_to_memory(s, std::string_view(saved.name, caller_n));
  if (!back.ok()) return classic_exec_error(back.error);
  std::memcpy(s.labels, saved.labels, sizeof saved.labels);
  std::memcpy(s.handlers, saved.handlers, sizeof saved.handlers);
  s.in_handler = in_handler;
  return ok();
}

// --- Saves ----------------------------------------------------------------------------------

constexpr uint32_t kFlagsFrom = 32;   // the flags within a block
// 512 bytes of flags, from 32 up to but not including 544.
constexpr uint32_t kFlagsTo = 544;
// Where the live state block lies in script memory.
constexpr uint32_t kMemoryBlock = 0xE000;

// Loads block n into `block` (zeroed first): whether a usable block was
// found. A block shorter than its name and flags counts as not found, so a
// cut file never half-applies.
Result<bool> load_block(StatementDialectState& s, uint8_t n, uint8_t* block, uint32_t* count) {
  if (!s.hooks.load_flags) return Error::Unimplemented;
  std::memset(block, 0, kClassicFlagBlock);
  ClassicFlagLoad found;
  const Error e = s.hooks.load_flags(s.hooks.context, n, block, &found);
  // Called before the error is looked at, so it also follows a failed load; save_block does the
  // same.
  classic_statement_after_io(s);
  KZ3_TRY(e);
  *count = found.count < kClassicFlagBlock ? found.count : static_cast<uint32_t>(kClassicFlagBlock);
  // The count is cut to the buffer size, so callers can use it as a length.
  return found.found && *count >= kClassicStateBlockHead;
}

ExecResult save_block(StatementDialectState& s, uint8_t n, const uint8_t* block) {
  if (!s.hooks.save_flags) return classic_exec_error(Error::Unimplemented);
  const Error e = s.hooks.save_flags(s.hooks.context, n, block);
  classic_statement_after_io(s);
  return classic_exec_error(e);
}

ExecResult saves(StatementDialectState& s, const OperandList& l) {
  const uint16_t sub = op(l, 0);
  // Only the low byte of the block number counts: 257 means block 1.
  const uint8_t n = static_cast<uint8_t>(op(l, 1));
  ClassicMemory& m = *s.memory;
  uint8_t block[kClassicFlagBlock];
  uint32_t count = 0;
  switch (sub) {
    case 0: {
      CLASSIC_STATEMENT_TAKE(found, load_block(s, n, block, &count));
      if (!found) return ok();
      classic_load_state_block(m, block, count);
      // Read after the state is loaded, so this is the script named in the saved state, which then
      // takes over through chain_to.
      const std::string_view name = classic_mes_name(m);
      if (name.empty()) return ok();
      char copy[32];
      std::memcpy(copy, name.data(), name.size());
      return chain_to(s, std::string_view(copy, name.size()));
    }
    case 1:
      return save_block(s, n, m.bytes + kMemoryBlock);
    case 2: {
      CLASSIC_STATEMENT_TAKE(found, load_block(s, n, block, &count));
      // Takes over just the flags; the name and the rest of the live block stay as they are.
      if (found)
        std::memcpy(m.bytes + kMemoryBlock + kFlagsFrom, block + kFlagsFrom, kFlagsTo - kFlagsFrom);
      return ok();
    }
    case 3: {
      CLASSIC_STATEMENT_TAKE(found, load_block(s, n, block, &count));
      (void)found;
      // Merges by OR, so a flag set in either the stored or the live block ends up set: 0x01 and
      // 0x04 give 0x05. The bytes outside the flags come from the stored block, not from memory.
      for (uint32_t i = kFlagsFrom; i < kFlagsTo; ++i) block[i] |= m.bytes[kMemoryBlock + i];
      return save_block(s, n, block);
    }
    default: return ok();
  }
}

// --- Hit tests, jumps and calls ---------------------------------------------------------------

ExecResult hit_test(StatementDialectState& s, const OperandList& l) {
  // The table has ten-byte records of five words: id, left, top, right, bottom. The first one
  // containing the point wins, so earlier records cover later ones.
  const ClassicMemory& m = *s.memory;
  const uint32_t bank = classic_array_bank(m);
  const uint16_t x = op(l, 1), y = op(l, 2);
  uint16_t answer = kNoHit;
  for (uint32_t i = 0; i < kHitRecords; ++i) {
    const uint32_t at = op(l, 0) + 10u * i;
    const uint16_t id = bank_word(m, bank, at);
    if (id == kNoHit) break;
    const uint16_t x0 = bank_word(m, bank, at + 2), y0 = bank_word(m, bank, at + 4);
    const uint16_t x1 = bank_word(m, bank, at + 6), y1 = bank_word(m, bank, at + 8);
    // Edges are inclusive. A record may be flat on one axis but not on both, so an all-zero record
    // does not match a point at (0, 0).
    if ((x0 < x1 || y0 < y1) && x0 <= x && x <= x1 && y0 <= y && y <= y1) {
      answer = id;
      break;
    }
  }
  set_s(s, answer);
  return ok();
}

// Whether the three bytes at `position` are a code position rather than
// an operand list.
bool is_code_position(const StatementDialectState& s, uint16_t position) {
  // A code position has the two low bits set in all three bytes and a first byte below 0x40.
  const uint8_t b0 = s.code[position];
  const uint8_t b1 = s.code[static_cast<uint16_t>(position + 1)];
  const uint8_t b2 = s.code[static_cast<uint16_t>(position + 2)];
  if ((b0 & 3) != 3 || (b1 & 3) != 3 || (b2 & 3) != 3 || b0 >= 0x40) return false;
  // 0x33 0x03 also passes the bit test, but is read as the one-digit number 3 followed by 0x03, so
  // it counts as an operand list.
  return !(b0 >= 0x30 && b1 == 0x03);
}

ExecResult jump_or_call(StatementDialectState& s, uint8_t code, uint16_t& position,
                        uint32_t depth) {
  if (is_code_position(s, position)) {
    const uint16_t q = classic_read_code_position(s, position);
    // 0 means no target, and the statement does nothing.
    if (q == 0) return ok();
    // 0x29 is the jump: it moves the position within the current walk and uses no nesting depth.
    // 0x2A is the call.
    if (code == 0x29) {
      position = q;
      return ok();
    }
    const ExecResult r = classic_walk_nested(s, q, depth);
    if (r.error != Error::None) return r;
    if (r.status == kFlowChain || r.status == kFlowStop) return r;
    // A double return uses up one level here and goes on as a plain return, which ends the caller
    // too.
    if (r.status == kFlowReturnTwice) return flow(kFlowReturn);
    return ok();
  }
  if (code == 0x29 && s.code[position] == 0x03) ++position;
  CLASSIC_STATEMENT_TAKE(l, classic_decode_operands(s, position));
  // With operands instead of a code position, 0x29 plays the track given by a nonzero first
  // operand. The hook is needed only then; 0 just sets S to 0.
  if (code == 0x29 && op(l, 0) != 0) {
    if (!s.hooks.play_audio) return classic_exec_error(Error::Unimplemented);
    AudioCommand c;
    c.tag = ClassicAudioTag::PlayTrack;
    c.value = l.values[0];
    s.hooks.play_audio(s.hooks.context, c);
    classic_statement_after_io(s);
  }
  set_s(s, 0);
  return ok();
}

// --- The grid cursor -------------------------------------------------------------------------

constexpr uint32_t kGridShownColumns = 19;
// With cells of 32 pixels starting at 16, the window covers x 16 to 623 and y 16 to 303, the
// bounds tested in grid_move.
constexpr uint32_t kGridShownRows = 9;
constexpr uint32_t kGridEntries = 64;
// Each bit is 1 shifted by the key's place in the latch order; 2, the missing one, is cancel.
constexpr uint8_t kGridConfirm = 1, kGridUp = 4, kGridDown = 8, kGridLeft = 16, kGridRight = 32;
constexpr uint8_t kGridDirections = kGridUp | kGridDown | kGridLeft | kGridRight;

uint32_t grid_bank(uint64_t bank) { return bank >= 8 ? 0u : static_cast<uint32_t>(bank); }

Error grid_redraw(StatementDialectState& s) {
  classic_tactical_view_update(s);
  return classic_present(s);
}

// Scrolls the shown window of one axis so that `cursor` is inside it.
uint16_t scroll(uint16_t first, uint16_t cursor, uint32_t shown) {
  // Moves the window no further than needed: with 19 shown from 0, cursor 19 gives a first of 1.
  if (cursor < first) return cursor;
  if (cursor >= first + shown) return static_cast<uint16_t>(cursor - shown + 1);
  return first;
}

ExecResult grid_move(StatementDialectState& s) {
  ClassicGridCursor& g = s.grid;
  ClassicMemory& m = *s.memory;
  // Shown before waiting, so the player answers to the current view.
  if (const Error e = grid_redraw(s); e != Error::None) return classic_exec_error(e);
  ClassicInput in;
  if (const Error e = classic_wait_frame(s, in); e != Error::None) return classic_exec_error(e);
  const uint8_t keys[6] = {in.confirm, in.cancel, in.up, in.down, in.left, in.right};
  uint8_t bits = 0;
  for (uint32_t i = 0; i < 6; ++i) {
    // Held and latched keys count alike, and all six latches are used up, so a short press acts
    // once.
    if ((keys[i] & 1) || s.latches[i]) bits = static_cast<uint8_t>(bits | 1u << i);
    s.latches[i] = 0;
  }
  bool step = false;
  if (bits & kGridDirections) {
    // A new combination steps at once and then waits 7 polls, later steps wait 5: a key held from
    // poll 1 steps at polls 1, 9, 15 and 21. Since all six bits are compared, adding confirm to a
    // held direction counts as new.
    if (bits == g.last_direction && g.repeat != 0) {
      --g.repeat;
    } else {
      g.repeat = bits == g.last_direction ? 5 : 7;
      step = true;
    }
  } else {
    g.repeat = 0;
  }
  g.last_direction = bits;
  const uint16_t column = g.cursor_column, row = g.cursor_row;
  if (step) {
    // One cell on one axis per step, up first. A direction blocked by the edge falls through to
    // the next, so up and left together on the top row move left.
    if ((bits & kGridUp) && g.cursor_row > 0)
      --g.cursor_row;
    else if ((bits & kGridDown) && g.cursor_row + 1 < g.rows)
      ++g.cursor_row;
    else if ((bits & kGridLeft) && g.cursor_column > 0)
      --g.cursor_column;
    else if ((bits & kGridRight) && g.cursor_column + 1 < g.columns)
      ++g.cursor_column;
  }
  // Runs after the keys, so a pointer over the window decides the cell. With the window at its
  // origin, (80, 48) gives column 2, row 1.
  if (in.x >= 16 && in.x <= 623 && in.y >= 16 && in.y <= 303) {
    const uint32_t c = g.first_column + (in.x - 16u) / 32;
    const uint32_t r = g.first_row + (in.y - 16u) / 32;
    // A grid smaller than the window leaves cells without content, and pointing at those changes
    // nothing.
    if (c < g.columns && r < g.rows) {
      g.cursor_column = static_cast<uint16_t>(c);
      g.cursor_row = static_cast<uint16_t>(r);
    }
  }
  // Done after both kinds of movement, so that the cursor is inside the shown window whichever one
  // moved it.
  g.first_column = scroll(g.first_column, g.cursor_column, kGridShownColumns);
  g.first_row = scroll(g.first_row, g.cursor_row, kGridShownRows);
  classic_set_variable(m, 'A', g.cursor_column);
  classic_set_variable(m, 'B', g.cursor_row);
  const bool moved = column != g.cursor_column || row != g.cursor_row;
  if (moved)
    if (const Error e = grid_redraw(s); e != Error::None) return classic_exec_error(e);
  const bool confirm = (bits & kGridConfirm) != 0;
  // 0 reports a confirmed cell and 0xFFFF none yet, so a script can repeat the statement until S
  // is 0.
  set_s(s, confirm ? 0 : 0xFFFF);
  ++s.frames;
  if (confirm || moved) {
    s.idle_frames = 0;
    return ok();
  }
  ++s.idle_frames;
  if (s.frame_limit != 0 && s.idle_frames >= s.frame_limit) {
    s.run_state = 3;
    return flow(kFlowStop);
  }
  return ok();
}

ExecResult grid_cursor(StatementDialectState& s, const OperandList& l) {
  ClassicGridCursor& g = s.grid;
  ClassicMemory& m = *s.memory;
  // The operation is the second operand; the first is not used here.
  const uint16_t sub = op(l, 1), a = op(l, 2), b = op(l, 3);
  if (l.count < 2 || sub > 32) {
    set_s(s, 0);
    return ok();
  }
  switch (sub) {
    case 0: {
      const uint16_t bank = classic_read_system_var(m, kVarBank);
      // Settled at setup, so later changes to the bank variable do not affect this grid.
      g.bank = bank >= 8 ? 1 : bank;
      g.table = a;
      g.entry_table = b;
      const uint8_t columns = bank_byte(m, static_cast<uint32_t>(g.bank), a + 1u);
      const uint8_t rows = bank_byte(m, static_cast<uint32_t>(g.bank), a + 3u);
      // Sizes outside 8 to 64 columns or 6 to 64 rows fall back to the size of the window.
      g.columns = columns >= 8 && columns <= 64 ? columns : 19;
      g.rows = rows >= 6 && rows <= 64 ? rows : 9;
      // Starts at column 13, row 8, or at the last cell of a smaller grid: 8 columns give 7. Both
      // lie inside the first window, so no scrolling is needed.
      g.cursor_column = static_cast<uint16_t>(g.columns - 1 < 13 ? g.columns - 1 : 13);
      g.cursor_row = static_cast<uint16_t>(g.rows - 1 < 8 ? g.rows - 1 : 8);
      g.first_column = g.first_row = 0;
      g.active = 1;
      classic_set_variable(m, 'A', g.cursor_column);
      classic_set_variable(m, 'B', g.cursor_row);
      set_s(s, 0);
      return ok();
    }
    case 1:
    case 2:
    case 30:
      if (const Error e = grid_redraw(s); e != Error::None) return classic_exec_error(e);
      set_s(s, 0);
      return ok();
    case 3:
    case 18: return grid_move(s);
    // Finds the first entry in use whose bytes 3 and 4 equal the two operands. Entries are 8
    // bytes; byte 0 must not be 0 and byte 1 not 0xFF. Operands above 255 match nothing, so 0x105
    // is not taken for 5.
    case 5: {
      uint16_t found = 0xFFFF;
      const uint32_t bank = grid_bank(g.bank);
      for (uint32_t i = 0; g.active == 1 && i < kGridEntries && found == 0xFFFF; ++i) {
        const uint32_t at = g.entry_table + 8u * i;
        if (bank_byte(m, bank, at) != 0 && bank_byte(m, bank, at + 1) != 0xFF &&
            bank_byte(m, bank, at + 3) == (a & 0xFF) && bank_byte(m, bank, at + 4) == (b & 0xFF) &&
            a < 256 && b < 256)
          found = static_cast<uint16_t>(i);
      }
      set_s(s, found);
      return ok();
    }
    // Applies the same two tests to entry a and also wants its byte 2 to be 0. An index from 64 up
    // or an inactive grid answers 0.
    case 32: {
      const uint32_t bank = grid_bank(g.bank);
      const uint32_t at = g.entry_table + 8u * a;
      const bool free = g.active == 1 && a < kGridEntries && bank_byte(m, bank, at + 2) == 0 &&
                        bank_byte(m, bank, at + 1) != 0xFF && bank_byte(m, bank, at) != 0;
      set_s(s, free ? 1 : 0);
      return ok();
    }
    default: set_s(s, 0); return ok();
  }
}

// The statements of this file that take an operand list.
ExecResult listed(StatementDialectState& s, uint8_t code, uint16_t& position, uint32_t depth) {
  // Decoded before the code is looked at, so the position also moves past the operands of ignored
  // statements.
  CLASSIC_STATEMENT_TAKE(l, classic_decode_operands(s, position));
  switch (code) {
    case 0x13: return event_loop(s, l, depth);
    case 0x14: return menu_table(s, l);
    case 0x15: return pointer(s, l);
    case 0x1E: return chain_to(s, classic_name_operand(s, l, 0).view());
    case 0x1F: return call_script(s, l, depth);
    case 0x20:
      // Without operands slot 0 is cleared. An index alone clears that slot, because the missing
      // position reads as 0, and indices from 4 up are ignored.
      if (l.count == 0) {
        s.handlers[0] = 0;
      } else if (l.values[0] < 4) {
        s.handlers[l.values[0]] = op(l, 1);
      }
      return ok();
    case 0x21: return saves(s, l);
    case 0x22:
      // Operations 3 and 4 leave S as it was.
      if (op(l, 0) != 3 && op(l, 0) != 4) set_s(s, 0);
      return ok();
    case 0x23: return hit_test(s, l);
    case 0x31: return buttons(s, l);
    default: return ok();  // decoded and ignored
  }
}

}  // namespace prefixed
}  // namespace

ExecResult classic_mes_statement(StatementDialectState& s, uint8_t code, uint16_t& position,
                                 uint32_t depth) {
  // Tested first, since both codes also appear in the switch below, as call and double return.
  if (s.alternate_numbering) {
    // The two codes the alternate numbering gives a meaning of their own.
    if (code == prefixed::kAltPalette) return classic_mes_statement_media(s, code, position, depth);
    if (code == prefixed::kAltGrid) {
      CLASSIC_STATEMENT_TAKE(l, classic_decode_operands(s, position));
      return prefixed::grid_cursor(s, l);
    }
  }
  switch (code) {
    case 0x10: return prefixed::loop(s, position, depth);
    case 0x11: return prefixed::flow(kFlowContinue);
    case 0x12: return prefixed::flow(kFlowBreak);
    // Passed on with the operands still undecoded, so the callee has to move the position itself.
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x24:
    case 0x25:
    case 0x27:
    case 0x28: return classic_mes_statement_media(s, code, position, depth);
    case 0x26: return classic_map_statement(s, position, depth);
    case 0x29:
    case 0x2A: return prefixed::jump_or_call(s, code, position, depth);
    case 0x2B: return prefixed::flow(kFlowReturn);
    case 0x2C: return prefixed::flow(kFlowReturnTwice);
    default: return prefixed::listed(s, code, position, depth);
  }
}

}  // namespace kz3
