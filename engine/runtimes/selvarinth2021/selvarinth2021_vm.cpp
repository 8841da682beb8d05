// runtimes/selvarinth2021/selvarinth2021_vm.cpp: the interpreter: the VM
// record's making and release, the operand stack, one instruction of the
// top frame, and the frames: scripts loaded by name (jump, call, library),
// procedures with their local values, and the end of a frame. A script's
// code is held by every frame and choice that runs it and by the library
// slot, and freed by the last of them.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/selvarinth2021/selvarinth2021_private.h"

namespace kz3 {
namespace {

// One byte per pixel of a 640 by 400 buffer, 256000 bytes, matching the width and height that
// selvarinth2021_vm_new sets.
constexpr uint64_t kLayerBytes = uint64_t{640} * 400;
// Two little-endian 32-bit counts open a script; load_script uses them to find where the code
// starts.
constexpr uint64_t kScriptHeader = 8;

// Shared result for an empty stack or an index out of range, so that callers can take a reference
// without testing for null.
const Selvarinth2021Value kZeroValue{};

// Null when the stack is full. The push functions then drop the value silently and the script
// carries on.
Selvarinth2021Value* push_slot(Selvarinth2021Vm& vm) {
  return vm.stack_depth < kSelvarinth2021StackMax ? &vm.stack[vm.stack_depth++] : nullptr;
}
// The top value, removed; the zero value when the stack is empty. The
// reference stays good until the next push.
const Selvarinth2021Value& pop_ref(Selvarinth2021Vm& vm) {
  return vm.stack_depth == 0 ? kZeroValue : vm.stack[--vm.stack_depth];
}
// A negative number turns into a very large index (-1 becomes 4294967295), so the callers need
// only one upper-bound test to reject it.
uint32_t pop_index(Selvarinth2021Vm& vm) {
  return static_cast<uint32_t>(selvarinth2021_pop_number(vm));
}

// --- Loading a script by name ----------------------------------------------------------------

// The script's code (no holder yet), null for a name that no archive holds.
Result<Selvarinth2021Code*> load_script(Selvarinth2021Vm& vm, std::string_view name) {
  SelvarinthEntry e = selvarinth2021_load_entry(vm, name);
  if (e.error != Error::None) return e.error;
  if (!e.found) return static_cast<Selvarinth2021Code*>(nullptr);
  const uint64_t size = e.bytes.size();
  if (size < kScriptHeader) return Error::InvalidScript;
  const uint8_t* p = e.bytes.data();
  // The two counts give the number of 4-byte entries between header and code: counts 2 and 3 put
  // the code at 8 + 4 * 5 = 28. The sum is made in 64 bits, so large counts cannot wrap round to a
  // small start.
  const uint64_t start = kScriptHeader + 4 * (uint64_t{load_le32(p)} + load_le32(p + 4));
  // A start equal to the size is accepted: the script then has no code and its frame ends at the
  // first step. Since the start is never past the size here, the later subtractions of code_start
  // from length cannot go below zero.
  if (start > size) return Error::InvalidScript;
  auto* code = allocator_new<Selvarinth2021Code>(vm.allocator);
  if (!code) return Error::OutOfMemory;
  code->allocator = vm.allocator;
  code->bytes = std::move(e.bytes);
  code->code_start = start;
  return code;
}

// A frame that runs a loaded script from its start, named by (at most 63
// bytes of) the requested name.
void push_named(Selvarinth2021Vm& vm, Selvarinth2021Code* code, std::string_view name) {
  // The callers make sure a frame is free. The name is copied after the push because
  // selvar21_push_frame clears it.
  Selvarinth2021Frame& f = selvar21_push_frame(vm, code, code->bytes.data(), code->bytes.size(),
                                               code->code_start, 0);
  const size_t n = name.size() < kSelvarinth2021NameMax ? name.size() : kSelvarinth2021NameMax;
  std::memcpy(f.name, name.data(), n);
  f.name_length = n;
}

// --- Frames --------------------------------------------------------------------------------------

void end_frame(Selvarinth2021Vm& vm) {
  // The ended frame's slot is still readable after the count goes down. The locals are one set
  // shared by all frames, so a procedure puts its caller's values back here; a script frame leaves
  // them as they are.
  Selvarinth2021Frame& f = vm.frames[--vm.frame_count];
  if (f.procedure)
    for (size_t i = 0; i < kSelvarinth2021Locals; ++i)
      selvar21_copy_value(vm.locals[i], f.saved_locals[i]);
  selvar21_release(f.held);
  f.code = nullptr;
  f.length = 0;
}

// Records where a procedure's body begins, as an offset from the code start. A later definition
// with the same number replaces the earlier one, and a negative argument count is stored as 0.
void define_procedure(Selvarinth2021Vm& vm, uint32_t p, int32_t count, uint64_t resume) {
  if (p >= kSelvarinth2021Procedures) return;
  Selvarinth2021ProcEntry& e = vm.procedures[p];
  e.resume = resume;
  e.argument_count = count < 0 ? 0 : count;
  e.defined = 1;
  // The defining frame's borrowed flag decides where call_procedure gets the code from: the
  // library slot when it is set, the caller's own code when it is not.
  e.library = selvar21_top(vm).borrowed;
}

void call_procedure(Selvarinth2021Vm& vm, uint32_t p) {
  if (p >= kSelvarinth2021Procedures || !vm.procedures[p].defined ||
      vm.frame_count >= kSelvarinth2021Frames)
    return;
  const Selvarinth2021ProcEntry& e = vm.procedures[p];
  // The caller's locals go to the frame about to be made; the arguments,
  // the value pushed last first, become the locals. Past the sixteenth the
  // values are only taken off the stack.
  Selvarinth2021Frame& next = vm.frames[vm.frame_count];
  // This writes to the slot that selvar21_push_frame fills below. That function leaves
  // saved_locals alone, so the values are still there when end_frame copies them back.
  for (size_t i = 0; i < kSelvarinth2021Locals; ++i)
    selvar21_copy_value(next.saved_locals[i], vm.locals[i]);
  const uint64_t count = static_cast<uint64_t>(e.argument_count);
  // With two arguments, pushing 10 and then 20 gives locals[0] = 20 and locals[1] = 10, and the
  // other locals become 0. Arguments missing from the stack also read as zero values.
  for (size_t k = 0; k < kSelvarinth2021Locals; ++k) {
    if (k < count) selvar21_copy_value(vm.locals[k], pop_ref(vm));
    else selvar21_set_number(vm.locals[k], 0);
  }
  if (count > kSelvarinth2021Locals) {
    const uint64_t rest = count - kSelvarinth2021Locals;
    // The removal is limited to what the stack holds, so the depth cannot wrap below zero. With 20
    // declared arguments, up to 4 more values go here.
    vm.stack_depth -= rest < vm.stack_depth ? rest : vm.stack_depth;
  }
  Selvarinth2021Code* held;
  const uint8_t* code;
  uint64_t length, start;
  if (e.library) {
    if (!vm.library) return;  // the arguments stay in the locals
    held = vm.library;
    code = held->bytes.data();
    length = held->bytes.size();
    start = held->code_start;
  } else {
    // The entry keeps only an offset and no code of its own, so the resume position is applied to
    // the code of the frame that makes the call.
    const Selvarinth2021Frame& top = selvar21_top(vm);
    held = top.held;
    code = top.code;
    length = top.length;
    start = top.code_start;
  }
  Selvarinth2021Frame& f = selvar21_push_frame(vm, held, code, length, start, e.resume);
  // Both flags are set after the push, which resets them to 0.
  f.borrowed = e.library;
  f.procedure = 1;
}

// Stores a choice with its own hold on the script's code, so the label can still be run after the
// frame that added it has ended. Past the limit the choice is ignored, though instruction 27 still
// skips its label code.
void add_choice(Selvarinth2021Vm& vm, int32_t value) {
  if (vm.choice_count >= kSelvarinth2021Choices) return;
  const Selvarinth2021Frame& top = selvar21_top(vm);
  Selvarinth2021Choice& c = vm.choices[vm.choice_count++];
  selvar21_hold(top.held);
  c.held = top.held;
  c.code = top.code;
  c.length = top.length;
  c.code_start = top.code_start;
  // Instruction 27 has read its operand but not yet jumped, so the position is the first byte of
  // the label code.
  c.label_position = top.position;
  c.label_length = 0;
  c.value = value;
  std::memset(c.label, 0, sizeof c.label);
}

// --- Text of instruction 10 ------------------------------------------------------------------

bool sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

// The string at the position, its two-byte characters kept and every other
// byte b taken as the character 0x829E + b (b signed): at most 255
// characters, 510 bytes.
void print_converted(Selvarinth2021Vm& vm) {
  Selvarinth2021Frame& f = selvar21_top(vm);
  const uint8_t* code = f.code + f.code_start;
  const uint64_t end = f.length - f.code_start;
  // The end of the text is found first, and the frame moves past the terminator whatever the
  // conversion below does. Text that is cut at the character limit is therefore not run as
  // instructions.
  uint64_t at = f.position, stop = at;
  while (stop < end && code[stop] != 0) ++stop;
  f.position = stop < end ? stop + 1 : stop;
  uint8_t out[510];
  size_t n = 0, characters = 0;
  // Each turn writes exactly two bytes, so 255 turns fill the 510-byte buffer and cannot pass its
  // end.
  while (at < stop && characters < 255) {
    const uint8_t b = code[at];
    if (sjis_lead(b)) {
      if (at + 1 >= stop) break;  // a lead byte with nothing after it ends the text
      out[n++] = b;
      out[n++] = code[at + 1];
      at += 2;
    } else {
      // Byte 0x41 gives 0x82DF, written as 82 DF. Byte 0xA0 counts as -96 and gives 0x823E, below
      // the base.
      const uint16_t c = static_cast<uint16_t>(0x829E + static_cast<int8_t>(b));
      out[n++] = static_cast<uint8_t>(c >> 8);
      out[n++] = static_cast<uint8_t>(c);
      at += 1;
    }
    ++characters;
  }
  selvarinth2021_print_text(vm, out, n);
}

// --- Arithmetic ------------------------------------------------------------------------------

int32_t wrap_add(int32_t a, int32_t b) {
  // Signed overflow is undefined in C++, so the sum is made on unsigned numbers: 2147483647 + 1
  // becomes -2147483648. wrap_sub and wrap_mul work the same way.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncated toward zero; the one unrepresentable quotient wraps.
int32_t wrap_div(int32_t a, int32_t b) {
  // Division by zero gives 0 instead of stopping the program. Dividing by -1 is done as a wrapping
  // negation because -2147483648 / -1 has no 32-bit result; -7 / 2 gives -3.
  if (b == 0) return 0;
  if (b == -1) return wrap_sub(0, a);
  return a / b;
}
int32_t wrap_rem(int32_t a, int32_t b) {
  // The remainder by -1 is 0 for every number, and answering it here avoids the undefined case
  // -2147483648 % -1. Otherwise the sign follows a, so -7 % 2 is -1.
  if (b == 0 || b == -1) return 0;
  return a % b;
}

// Values of different kinds are unequal, so the number 5 does not match the string "5". Strings
// are compared by length and bytes.
bool values_equal(const Selvarinth2021Value& a, const Selvarinth2021Value& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == kSelvarinth2021String)
    return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
  return a.number == b.number;
}

void concatenate(Selvarinth2021Vm& vm, const Selvarinth2021Value& a,
                 const Selvarinth2021Value& b) {
  // The result is built in a local value because a and b refer to popped stack slots, and the push
  // at the end can write over one of them.
  Selvarinth2021Value r;
  r.kind = kSelvarinth2021String;
  // An operand that is not a string adds no characters; its number is not turned into digits.
  const uint16_t na = a.kind == kSelvarinth2021String ? a.length : 0;
  const uint16_t nb0 = b.kind == kSelvarinth2021String ? b.length : 0;
  // The second string is cut to the room that the first leaves, so a full first string comes back
  // unchanged.
  const uint16_t nb = nb0 < kSelvarinth2021TextMax - na ? nb0 : kSelvarinth2021TextMax - na;
  std::memcpy(r.text, a.text, na);
  std::memcpy(r.text + na, b.text, nb);
  r.length = static_cast<uint16_t>(na + nb);
  r.text[r.length] = 0;
  selvarinth2021_push_value(vm, r);
}

}  // namespace

// --- Code holders, frames and choices ---------------------------------------------------------

void selvar21_release(Selvarinth2021Code*& c) {
  // Gives up one hold and clears the caller's pointer, so a second release through the same
  // pointer does nothing. The code is freed when its holder count reaches zero.
  if (!c) return;
  if (--c->holders == 0) allocator_delete(c->allocator, c);
  c = nullptr;
}

Selvarinth2021Frame& selvar21_push_frame(Selvarinth2021Vm& vm, Selvarinth2021Code* held,
                                         const uint8_t* code, uint64_t length,
                                         uint64_t code_start, uint64_t position) {
  // There is no limit test here: a caller must know that frame_count is below
  // kSelvarinth2021Frames. The position counts from code_start, not from the start of the bytes.
  Selvarinth2021Frame& f = vm.frames[vm.frame_count++];
  selvar21_hold(held);
  f.held = held;
  f.code = code;
  f.length = length;
  f.code_start = code_start;
  f.position = position;
  f.name_length = 0;
  std::memset(f.name, 0, sizeof f.name);
  f.borrowed = 0;
  f.procedure = 0;
  return f;
}

// Removes frames from the top until `keep` are left. Unlike end_frame it does not restore saved
// locals, so they stay as the dropped code left them.
void selvar21_drop_frames(Selvarinth2021Vm& vm, uint64_t keep) {
  while (vm.frame_count > keep) {
    Selvarinth2021Frame& f = vm.frames[--vm.frame_count];
    selvar21_release(f.held);
    f.code = nullptr;
    f.length = 0;
  }
}

// Releases the hold each stored choice has on its code. The values and label texts stay in the
// slots, but a count of zero makes them unused until add_choice fills them again.
void selvar21_clear_choices(Selvarinth2021Vm& vm) {
  const uint64_t n =
      vm.choice_count < kSelvarinth2021Choices ? vm.choice_count : kSelvarinth2021Choices;
  for (uint64_t i = 0; i < n; ++i) {
    selvar21_release(vm.choices[i].held);
    vm.choices[i].code = nullptr;
    vm.choices[i].length = 0;
  }
  vm.choice_count = 0;
}

void selvar21_warn(const Selvarinth2021Vm& vm, const char* function, int32_t line,
                   std::string_view text) {
  const Selvarinth2021Runtime* h = vm.host;
  if (!h || !h->hooks.log_write) return;
  char buf[1024];
  const int n = std::snprintf(buf, sizeof buf, "*WARNING*(native/selvarinth2021:%s:%d): %.*s\n",
                              function, line, static_cast<int>(text.size()), text.data());
  if (n <= 0) return;
  // snprintf returns the length the whole line would have had. When that is more than fits, the
  // 1023 characters actually in the buffer are written.
  const size_t length = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  (void)h->hooks.log_write(h->hooks.session, buf, length);
}

// --- The record ------------------------------------------------------------------------------

Result<Selvarinth2021Vm*> selvarinth2021_vm_new(Allocator a, const char* game_root,
                                                const char* save_root) {
  auto* vm = allocator_new<Selvarinth2021Vm>(a);
  if (!vm) return Error::OutOfMemory;
  vm->allocator = a;
  // Releases a partly built record through the normal destroy function, which skips buffers
  // without pixels. The allocator has to be stored in the record before this can be used.
  auto fail = [&](Error e) -> Result<Selvarinth2021Vm*> {
    selvarinth2021_vm_destroy(vm);
    return e;
  };
  auto copy = [&](const char* root, OwnedBytes& to) {
    // A null root is stored as an empty string.
    const std::string_view r = root ? root : "";
    Result<OwnedBytes> c = OwnedBytes::copy_of(
        a, {reinterpret_cast<const uint8_t*>(r.data()), r.size()}, true);
    if (c.ok()) to = std::move(c.value);
    return c.error;
  };
  if (Error e = copy(game_root, vm->game_root); e != Error::None) return fail(e);
  if (Error e = copy(save_root, vm->save_root); e != Error::None) return fail(e);
  for (size_t i = 0; i < kSelvarinth2021Buffers; ++i) {
    Selvarinth2021Buffer& b = vm->buffers[i];
    b.width = 640;
    b.height = 400;
    // Every buffer gets a size in pixels, but only the first five get memory here.
    if (i >= 5) continue;
    b.pixels = static_cast<uint8_t*>(allocator_alloc_cleared(a, kLayerBytes, 8));
    if (!b.pixels) return fail(Error::OutOfMemory);
    // The byte size is set only once the memory exists, because destroy passes it along when
    // freeing the pixels.
    b.size = kLayerBytes;
  }
  for (size_t i = 0; i < 16; ++i) {
    vm->source_palette[i] = kSelvarinth2021StartPalette[i];
    vm->display_palette[i] = kSelvarinth2021StartPalette[i];
  }
  // The text window's system values.
  constexpr struct {
    uint8_t index;
    int32_t value;
  } kWindow[] = {{30, 16}, {31, 16}, {32, 0}, {33, 7}, {34, 16}, {35, 16},
                 {46, 0},  {47, 0},  {48, 640}, {49, 400}};
  for (const auto& w : kWindow) vm->system[w.index].number = w.value;
  // Each new record begins with the same seed, so instruction 57 begins from the same point in its
  // sequence.
  vm->random_seed = 0x12345678;
  vm->palette_with_image = 1;
  vm->colour_mode = 1;
  vm->redraw_pending = 1;
  vm->input = Selvarinth2021Input{};
  return vm;
}

void selvarinth2021_vm_destroy(Selvarinth2021Vm* vm) {
  if (!vm) return;
  // Frames, choices and the library slot may hold the same code. Each gives up its own hold, and
  // whichever comes last frees it, so all three must go before the record does.
  selvar21_drop_frames(*vm, 0);
  selvar21_clear_choices(*vm);
  selvar21_release(vm->library);
  for (Selvarinth2021Buffer& b : vm->buffers) {
    if (b.pixels) special_free_filled(vm->allocator, b.pixels, b.size, 8);
    b.pixels = nullptr;
    b.size = 0;
  }
  for (SelvarinthArc& arc : vm->archives) selvarinth_arc_close(arc);
  vm->game_root.reset();
  vm->save_root.reset();
  allocator_delete(vm->allocator, vm);
}

// --- The operand stack ------------------------------------------------------------------------

void selvarinth2021_push_number(Selvarinth2021Vm& vm, int32_t n) {
  if (Selvarinth2021Value* v = push_slot(vm)) selvar21_set_number(*v, n);
}
void selvarinth2021_push_value(Selvarinth2021Vm& vm, const Selvarinth2021Value& value) {
  if (Selvarinth2021Value* v = push_slot(vm)) selvar21_copy_value(*v, value);
}
int32_t selvarinth2021_pop_number(Selvarinth2021Vm& vm) {
  // The kind is not checked: popping a string yields whatever its number field holds. An empty
  // stack yields 0.
  return vm.stack_depth == 0 ? 0 : vm.stack[--vm.stack_depth].number;
}
Selvarinth2021Value selvarinth2021_pop_value(Selvarinth2021Vm& vm) {
  Selvarinth2021Value v;
  // The value is copied out because the slot it came from is reused by the next push.
  selvar21_copy_value(v, pop_ref(vm));
  return v;
}
Selvarinth2021Value selvarinth2021_make_string(std::string_view text) {
  Selvarinth2021Value v;
  v.kind = kSelvarinth2021String;
  const size_t n = text.size() < kSelvarinth2021TextMax ? text.size() : kSelvarinth2021TextMax;
  std::memcpy(v.text, text.data(), n);
  v.length = static_cast<uint16_t>(n);
  return v;
}

// --- Code operands --------------------------------------------------------------------------

bool selvarinth2021_read_code_byte(Selvarinth2021Vm& vm, uint8_t* out) {
  Selvarinth2021Frame& f = selvar21_top(vm);
  if (f.position >= f.length - f.code_start) return false;
  *out = f.code[f.code_start + f.position++];
  return true;
}

bool selvarinth2021_read_code_u32(Selvarinth2021Vm& vm, uint32_t* out) {
  Selvarinth2021Frame& f = selvar21_top(vm);
  const uint64_t end = f.length - f.code_start;
  // A jump can leave the position beyond the end, so that is tested before the subtraction, which
  // would otherwise wrap to a huge count. On failure the position does not move.
  if (f.position > end || end - f.position < 4) return false;
  *out = load_be32(f.code + f.code_start + f.position);
  // Code operands are big-endian, unlike the script header and the memory cells, which are
  // little-endian.
  f.position += 4;
  return true;
}

size_t selvarinth2021_read_code_string(Selvarinth2021Vm& vm, uint8_t* buffer, size_t capacity) {
  Selvarinth2021Frame& f = selvar21_top(vm);
  const uint8_t* code = f.code + f.code_start;
  const uint64_t end = f.length - f.code_start;
  size_t n = 0;
  while (f.position < end) {
    const uint8_t b = code[f.position++];
    if (b == 0) break;
    // Bytes that do not fit are still read, so the position ends up past the whole string. With a
    // capacity of 4, "ABCDE" is stored as "ABC" and 3 is returned.
    if (n + 1 < capacity) buffer[n++] = b;
  }
  if (capacity > 0) buffer[n] = 0;
  return n;
}

// --- Scripts by name -------------------------------------------------------------------------

Error selvarinth2021_jump_script(Selvarinth2021Vm& vm, std::string_view name) {
  // The new script is loaded before anything is dropped, so when loading fails the running frames
  // and choices are untouched.
  Result<Selvarinth2021Code*> code = load_script(vm, name);
  if (!code.ok()) return code.error;
  // A missing script is an error for a jump, while selvarinth2021_call_script and
  // selvarinth2021_run_library ignore it and let the caller continue.
  if (!code.value) return Error::ScriptNotFound;
  // Dropping every frame also guarantees room for the one pushed next. Old code that a choice or
  // the library slot still holds survives this line.
  selvar21_drop_frames(vm, 0);
  push_named(vm, code.value, name);
  selvar21_clear_choices(vm);
  return Error::None;
}

Error selvarinth2021_call_script(Selvarinth2021Vm& vm, std::string_view name) {
  // Tested before loading, because push_named relies on a free frame.
  if (vm.frame_count >= kSelvarinth2021Frames) return Error::CallStackOverflow;
  Result<Selvarinth2021Code*> code = load_script(vm, name);
  if (!code.ok()) return code.error;
  if (code.value) push_named(vm, code.value, name);
  return Error::None;
}

Error selvarinth2021_run_library(Selvarinth2021Vm& vm, std::string_view name) {
  Result<Selvarinth2021Code*> code = load_script(vm, name);
  if (!code.ok()) return code.error;
  Selvarinth2021Code* c = code.value;
  if (!c) return Error::None;
  // Frames still running the old library keep it until they end.
  selvar21_release(vm.library);
  // The slot takes its own hold, separate from that of the frame pushed below, so procedures can
  // still run library code after that frame has ended.
  selvar21_hold(c);
  vm.library = c;
  vm.library_start = c->code_start;
  // The library's own code runs next, before the caller goes on, and the borrowed flag marks the
  // procedures it defines as library ones. With no free frame the library is installed but this
  // code is not run.
  if (vm.frame_count < kSelvarinth2021Frames)
    selvar21_push_frame(vm, c, c->bytes.data(), c->bytes.size(), c->code_start, 0).borrowed = 1;
  return Error::None;
}

// --- One step --------------------------------------------------------------------------------

namespace {

// The instructions off the hot path of a step (the position is past the
// opcode already).
[[gnu::noinline]] Error step_other(Selvarinth2021Vm& vm, Selvarinth2021Frame& f, uint8_t op) {
  uint32_t operand = 0;
  switch (op) {
    case 0:
    case 1: end_frame(vm); break;
    case 2: {
      const uint32_t i = pop_index(vm);
      selvarinth2021_push_number(vm, i < kSelvarinth2021FlagBytes ? vm.flags[i] : 0);
      break;
    }
    case 3: {
      const uint32_t i = pop_index(vm);
      selvarinth2021_push_number(vm, i < kSelvarinth2021Words ? vm.words[i] : 0);
      break;
    }
    case 4: {
      const uint32_t i = pop_index(vm);
      selvarinth2021_push_value(vm, i < kSelvarinth2021System ? vm.system[i] : kZeroValue);
      break;
    }
    case 5: {
      const uint32_t i = pop_index(vm);
      selvarinth2021_push_value(vm, i < kSelvarinth2021Work ? vm.work[i] : kZeroValue);
      break;
    }
    case 6: {
      const uint32_t i = pop_index(vm);
      selvarinth2021_push_value(vm, i < kSelvarinth2021Locals ? vm.locals[i] : kZeroValue);
      break;
    }
    case 7: {
      const uint32_t i = pop_index(vm);
      selvarinth2021_push_number(vm, i < kSelvarinth2021Memory ? vm.memory[i] : 0);
      break;
    }
    case 8: {
      const uint32_t i = pop_index(vm);
      // Index 32767 reads bytes 65534 and 65535. The index counts 16-bit cells, not bytes, and the
      // result is unsigned.
      selvarinth2021_push_number(vm, i <= 32767 ? load_le16(vm.memory + 2 * i) : 0);
      break;
    }
    case 9: {
      const uint32_t i = pop_index(vm);
      selvarinth2021_push_number(
          vm, i <= 16383 ? static_cast<int32_t>(load_le32(vm.memory + 4 * i)) : 0);
      break;
    }
    case 10: print_converted(vm); break;
    // Unlike instruction 10, this one prints the bytes as they stand, at most 511 of them.
    case 11: {
      uint8_t text[512];
      const size_t n = selvarinth2021_read_code_string(vm, text, sizeof text);
      selvarinth2021_print_text(vm, text, n);
      break;
    }
    case 12: {
      const uint32_t i = pop_index(vm);
      const int32_t v = selvarinth2021_pop_number(vm);
      // Flags are limited to 0 to 15: 20 is stored as 15 and -3 as 0.
      if (i < kSelvarinth2021FlagBytes) vm.flags[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 15 ? 15 : v);
      break;
    }
    case 14: {
      const uint32_t i = pop_index(vm);
      // The index is on top and the value beneath it. Both are removed before the range test, so a
      // store out of range still leaves the stack as the script expects. The reference stays good
      // because nothing is pushed before the copy.
      const Selvarinth2021Value& v = pop_ref(vm);
      if (i < kSelvarinth2021System) selvar21_copy_value(vm.system[i], v);
      break;
    }
    case 15: {
      const uint32_t i = pop_index(vm);
      const Selvarinth2021Value& v = pop_ref(vm);
      if (i < kSelvarinth2021Work) selvar21_copy_value(vm.work[i], v);
      break;
    }
    case 16: {
      const uint32_t i = pop_index(vm);
      const Selvarinth2021Value& v = pop_ref(vm);
      if (i < kSelvarinth2021Locals) selvar21_copy_value(vm.locals[i], v);
      break;
    }
    case 17: {
      const uint32_t i = pop_index(vm);
      const int32_t v = selvarinth2021_pop_number(vm);
      // Only the low byte is kept, so 300 is stored as 44; nothing is clamped as it is for flags.
      if (i < kSelvarinth2021Memory) vm.memory[i] = static_cast<uint8_t>(v);
      break;
    }
    case 18: {
      const uint32_t i = pop_index(vm);
      const int32_t v = selvarinth2021_pop_number(vm);
      if (i <= 32767) store_le16(vm.memory + 2 * i, static_cast<uint16_t>(v));
      break;
    }
    case 19: {
      const uint32_t i = pop_index(vm);
      const int32_t v = selvarinth2021_pop_number(vm);
      if (i <= 16383) store_le32(vm.memory + 4 * i, static_cast<uint32_t>(v));
      break;
    }
    case 22: {
      const uint32_t p = pop_index(vm);
      const int32_t count = selvarinth2021_pop_number(vm);
      if (!selvarinth2021_read_code_u32(vm, &operand)) break;
      // The position is now just past the operand, at the start of the body, and the next line
      // jumps over the body. With the opcode at 100 and operand 140, the procedure starts at 105
      // and the script continues at 140.
      define_procedure(vm, p, count, f.position);
      f.position = operand;
      break;
    }
    case 23: call_procedure(vm, pop_index(vm)); break;
    case 24: return selvarinth2021_syscall(vm, selvarinth2021_pop_number(vm));
    case 25:
    case 26:
      if (selvarinth2021_read_code_u32(vm, &operand)) {
        // The operand is stored as a number in system value 52 or 54; it is not a jump, and the
        // script continues after it.
        selvar21_set_number(vm.system[op == 25 ? 52 : 54], static_cast<int32_t>(operand));
        selvarinth2021_flush_message(vm);
      }
      break;
    case 27: {
      const int32_t v = selvarinth2021_pop_number(vm);
      if (!selvarinth2021_read_code_u32(vm, &operand)) break;
      // The choice has to be added before the position changes, since add_choice takes the label's
      // start from it. The operand then leads past the label code.
      add_choice(vm, v);
      f.position = operand;
      break;
    }
    case 28: {
      uint8_t b = 0;
      // The byte is consumed whatever its value, but only zero breaks the line.
      if (selvarinth2021_read_code_byte(vm, &b) && b == 0) selvarinth2021_line_break(vm);
      break;
    }
    case 51: {
      Selvarinth2021Value v;
      v.kind = kSelvarinth2021String;
      v.length = static_cast<uint16_t>(selvarinth2021_read_code_string(vm, v.text, sizeof v.text));
      selvarinth2021_push_value(vm, v);
      break;
    }
    case 52: {
      const Selvarinth2021Value& b = pop_ref(vm);
      const Selvarinth2021Value& a = pop_ref(vm);
      // step_hot passes this instruction on when an operand is a string or fewer than two values
      // are stacked. With a short stack the missing operand is the zero value.
      if (a.kind == kSelvarinth2021String || b.kind == kSelvarinth2021String)
        concatenate(vm, a, b);
      else
        selvarinth2021_push_number(vm, wrap_add(a.number, b.number));
      break;
    }
    case 53:
    case 54:
    case 55:
    case 56:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65: {
      // The right operand was pushed last: pushing 10 and then 3 makes instruction 53 give 7. The
      // comparisons and logical tests give 0 or 1, while 60 and 61 work on bits.
      const int32_t b = selvarinth2021_pop_number(vm);
      const int32_t a = selvarinth2021_pop_number(vm);
      int32_t r = 0;
      switch (op) {
        case 53: r = wrap_sub(a, b); break;
        case 54: r = wrap_mul(a, b); break;
        case 55: r = wrap_div(a, b); break;
        case 56: r = wrap_rem(a, b); break;
        case 58: r = a != 0 && b != 0; break;
        case 59: r = a != 0 || b != 0; break;
        case 60: r = a & b; break;
        case 61: r = a | b; break;
        case 62: r = a < b; break;
        case 63: r = a > b; break;
        case 64: r = a <= b; break;
        default: r = a >= b; break;
      }
      selvarinth2021_push_number(vm, r);
      break;
    }
    case 57: {
      const int32_t n = selvarinth2021_pop_number(vm);
      // The seed advances even when n is below 1 and the answer is 0. The result comes from the
      // bits above the low 16: if those make 1234 and n is 10, it is 4.
      vm.random_seed = vm.random_seed * 1664525u + 1013904223u;
      selvarinth2021_push_number(
          vm, n >= 1 ? static_cast<int32_t>((vm.random_seed >> 16) % static_cast<uint32_t>(n)) : 0);
      break;
    }
    case 66:
    case 67: {
      const Selvarinth2021Value& b = pop_ref(vm);
      const Selvarinth2021Value& a = pop_ref(vm);
      const bool same = values_equal(a, b);
      // Instruction 66 pushes 1 for equal values and 67 pushes 1 for different ones.
      selvarinth2021_push_number(vm, (op == 66) == same ? 1 : 0);
      break;
    }
    case 254:
      for (int i = 0; i < 3; ++i) (void)pop_ref(vm);
      break;
    case 255: (void)selvarinth2021_read_code_u32(vm, &operand); break;
    default: break;  // 29 to 49 and 68 to 253 do nothing
  }
  return Error::None;
}

}  // namespace

namespace {

// The pushes, additions of numbers, stores and jumps most code is made of,
// at `at` of the top frame's code (at < end), with the position and the
// stack depth held by the caller; an absent operand leaves the position
// after the opcode. False for any other instruction, with nothing changed.
// None of them touches the frames or the quit flag.
[[gnu::always_inline]] inline bool step_hot(Selvarinth2021Vm& vm, const uint8_t* code,
                                            uint64_t end, uint64_t& at, uint64_t& depth) {
  Selvarinth2021Value* const stack = vm.stack;
  const uint8_t op = code[at];
  // `at` is below `end`, so the subtraction cannot wrap; the test asks whether four bytes follow
  // the opcode.
  const bool operand = end - (at + 1) >= 4;
  switch (op) {
    case 50:
      if (operand) {
        // On a full stack the number is dropped, but its operand is still skipped, so the next
        // opcode is read from the right place.
        if (depth < kSelvarinth2021StackMax)
          selvar21_set_number(stack[depth++], static_cast<int32_t>(load_be32(code + at + 1)));
        at += 5;
      } else {
        at += 1;
      }
      return true;
    case 52:
      // Tested before anything changes, because step_other runs the same instruction again from
      // the start when this returns false.
      if (depth < 2 || stack[depth - 1].kind != kSelvarinth2021Number ||
          stack[depth - 2].kind != kSelvarinth2021Number)
        return false;
      selvar21_set_number(stack[depth - 2], wrap_add(stack[depth - 2].number, stack[depth - 1].number));
      --depth;
      at += 1;
      return true;
    case 13: {
      const uint32_t i = depth ? static_cast<uint32_t>(stack[--depth].number) : 0;
      const int32_t v = depth ? stack[--depth].number : 0;
      // Negative numbers become 0, while larger ones keep their low 16 bits: 70000 is stored as
      // 4464.
      if (i < kSelvarinth2021Words) vm.words[i] = static_cast<uint16_t>(v < 0 ? 0 : v);
      at += 1;
      return true;
    }
    case 20: {
      const int32_t v = depth ? stack[--depth].number : 0;
      // The jump is taken when the value is 0. Its target counts from the code start and may lie
      // past the end, which is why both callers compare the position with the end before reading
      // an opcode.
      at = !operand ? at + 1 : v == 0 ? load_be32(code + at + 1) : at + 5;
      return true;
    }
    case 21:
      at = operand ? load_be32(code + at + 1) : at + 1;
      return true;
    default: return false;
  }
}

}  // namespace

Error selvarinth2021_vm_step(Selvarinth2021Vm& vm) {
  ++vm.step_count;
  if (vm.frame_count == 0) return Error::None;
  Selvarinth2021Frame& f = selvar21_top(vm);
  const uint64_t end = f.length - f.code_start;
  uint64_t at = f.position;
  if (at >= end) {
    // Running off the end of the code works like instructions 0 and 1: the frame below continues,
    // and the step is counted.
    end_frame(vm);
    return Error::None;
  }
  const uint8_t* code = f.code + f.code_start;
  uint64_t depth = vm.stack_depth;
  if (step_hot(vm, code, end, at, depth)) {
    f.position = at;
    vm.stack_depth = depth;
    return Error::None;
  }
  // The position must pass the opcode first: operands are read from there, and a procedure call
  // leaves it as the place where the caller resumes.
  f.position = at + 1;
  return step_other(vm, f, code[at]);
}

Error selvarinth2021_vm_run(Selvarinth2021Vm& vm, uint64_t count, uint64_t* ran) {
  uint64_t n = 0;
  Error e = Error::None;
  while (n < count && !vm.quit && vm.frame_count != 0) {
    // The hot instructions run with the top frame's position and the stack
    // depth in locals; they keep the tests above true, so only the other
    // instructions, one full step each, send the loop back to them.
    Selvarinth2021Frame& f = selvar21_top(vm);
    // These are read again on each turn, because the full step below may have pushed, ended or
    // replaced the top frame.
    const uint8_t* code = f.code + f.code_start;
    const uint64_t end = f.length - f.code_start;
    uint64_t at = f.position, depth = vm.stack_depth;
    const uint64_t first = n;
    while (n < count && at < end && step_hot(vm, code, end, at, depth)) ++n;
    // Position and depth must be back in the record before the full step, which reads them from
    // there.
    f.position = at;
    vm.stack_depth = depth;
    // Adds only the hot instructions, as selvarinth2021_vm_step counts itself. Five hot ones
    // followed by a system call add 5 here and 1 there, and n grows by 6.
    vm.step_count += n - first;
    if (n == count) break;
    // Counted before it runs, so a step that fails is included in the number reported through
    // `ran`.
    ++n;
    e = selvarinth2021_vm_step(vm);
    if (e != Error::None) break;
  }
  *ran = n;
  return e;
}

}  // namespace kz3
