// runtimes/selvarinth2021/selvarinth2021.h: the selvarinth-2021 runtime's own
// operations: its archives and their LZSS entries, the interpreter (values,
// the operand stack, one step, frames, scripts, procedures and the library
// script), the system calls, the text window with its message line and
// wait, the choice menu, the image buffers with their palettes and graphics
// commands, the FLAG save files, the hooks into the platform and the
// engine-state view. Everything runs on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/engine_requests.h"
#include "runtimes/selvarinth2021/selvarinth2021_special.h"

namespace kz3 {

// --- Archives ----------------------------------------------------------------------------

// The four archive files in the order the VM keeps them.
inline constexpr std::string_view kSelvarinthArcNames[4] = {"script.arc", "layer.arc", "data.arc",
                                                            "music.arc"};
// The largest archive file read.
inline constexpr size_t kSelvarinthArcMaxBytes = 268435456;

// An archive over a whole file's bytes: open, or not open (and empty) when
// the file is too short for its index or an entry runs past the index.
SelvarinthArc selvarinth_arc_parse(Allocator a, OwnedBytes file);
// The regular file of the folder `dir` (a handle, borrowed) whose name is
// `name` ignoring the case of A to Z (a link or a folder never matches),
// read beneath the handle and parsed; every failure gives an archive that
// is not open.
SelvarinthArc selvarinth_arc_open(const Selvarinth2021Vm& vm, int dir, std::string_view name);
void selvarinth_arc_close(SelvarinthArc& arc);
// Each archive not open yet, from the folder `dir` (a handle, borrowed).
void selvarinth2021_open_archives(Selvarinth2021Vm& vm, int dir);

// A lookup's answer: the bytes (found, owned by the caller), absent (not
// found, no error) or an error (InvalidArchive, OutOfMemory).
struct SelvarinthEntry {
  Error error = Error::None;
  bool found = false;
  OwnedBytes bytes;
};
SelvarinthEntry selvarinth2021_load_entry(const Selvarinth2021Vm& vm, std::string_view name);
// The packed bytes decoded, at most `cap` bytes of them (0: no bound); only
// what the input can give is reserved.
Result<OwnedBytes> selvarinth2021_lzss_unpack(Allocator a, std::span<const uint8_t> packed,
                                              uint64_t cap);

// --- The interpreter ----------------------------------------------------------------------

// A VM record filled as the launch fills it (buffers 0 to 4, the roots, the
// palettes, the text window, the seed), without a host or hooks.
Result<Selvarinth2021Vm*> selvarinth2021_vm_new(Allocator a, const char* game_root,
                                                const char* save_root);
// Pops every frame, lets go of the choices' and the library's code, frees
// the buffers' pixels, closes the archives and frees the roots and the
// record. Takes a record the launch filled only in part too.
void selvarinth2021_vm_destroy(Selvarinth2021Vm* vm);

// One instruction of the top frame (at least one frame must exist); only
// instruction 24 can answer an error.
Error selvarinth2021_vm_step(Selvarinth2021Vm& vm);
// Up to `count` steps, each while a frame is active and the VM has not
// quit, as many calls of selvarinth2021_vm_step would make them; *ran is
// the steps made. An error ends the run with the step that answered it.
Error selvarinth2021_vm_run(Selvarinth2021Vm& vm, uint64_t count, uint64_t* ran);

// The operand stack: a push onto 512 values is dropped; a pop of an empty
// stack answers 0 (the zero value).
void selvarinth2021_push_number(Selvarinth2021Vm& vm, int32_t n);
void selvarinth2021_push_value(Selvarinth2021Vm& vm, const Selvarinth2021Value& v);
int32_t selvarinth2021_pop_number(Selvarinth2021Vm& vm);
Selvarinth2021Value selvarinth2021_pop_value(Selvarinth2021Vm& vm);
// A string value of at most 255 bytes of `text`.
Selvarinth2021Value selvarinth2021_make_string(std::string_view text);
// A value's text (empty for a number).
inline std::string_view selvarinth2021_text(const Selvarinth2021Value& v) {
  return {reinterpret_cast<const char*>(v.text), v.length};
}

// The code operands of the top frame, read at its position (which they
// advance). An absent u32 or byte answers false and moves nothing; the
// string reader consumes up to and including the zero byte, stores at most
// capacity - 1 bytes and a zero byte, and answers the stored length.
bool selvarinth2021_read_code_byte(Selvarinth2021Vm& vm, uint8_t* out);
bool selvarinth2021_read_code_u32(Selvarinth2021Vm& vm, uint32_t* out);
size_t selvarinth2021_read_code_string(Selvarinth2021Vm& vm, uint8_t* buffer, size_t capacity);

// Scripts by name: the jump replaces every frame ("ScriptNotFound" when no
// archive holds it), the call pushes a frame (nothing for a missing name;
// "CallStackOverflow" at 32 frames), the library keeps the script as the
// library and starts it when a frame is free. Other errors: InvalidScript,
// InvalidArchive, OutOfMemory.
Error selvarinth2021_jump_script(Selvarinth2021Vm& vm, std::string_view name);
Error selvarinth2021_call_script(Selvarinth2021Vm& vm, std::string_view name);
Error selvarinth2021_run_library(Selvarinth2021Vm& vm, std::string_view name);

// System call N (instruction 24).
Error selvarinth2021_syscall(Selvarinth2021Vm& vm, int32_t n);

// --- Text, waiting and the choice menu --------------------------------------------------

void selvarinth2021_print_text(Selvarinth2021Vm& vm, const uint8_t* text, size_t length);
void selvarinth2021_flush_message(Selvarinth2021Vm& vm);
// Instruction 28 with the operand 0.
void selvarinth2021_line_break(Selvarinth2021Vm& vm);
void selvarinth2021_wait_click(Selvarinth2021Vm& vm);
Error selvarinth2021_choice_menu(Selvarinth2021Vm& vm);

// --- Image buffers and palettes -----------------------------------------------------------

Error selvarinth2021_graphics_command(Selvarinth2021Vm& vm);
void selvarinth2021_fill_rect(Selvarinth2021Vm& vm, uint32_t b, int64_t x, int64_t y, int64_t w,
                              int64_t h, uint8_t colour);
void selvarinth2021_copy_image(Selvarinth2021Vm& vm, uint32_t a, uint32_t b, bool keyed);
// The source palette shown: copied into the display palette, redraw pending.
void selvarinth2021_apply_palette(Selvarinth2021Vm& vm);
// The rows of a keyed or plain copy: `count` pixels from `from` to `to`;
// keyed, pixels of index 8 leave `to` as it is (`to` and `from` the same
// row or apart).
void selvarinth2021_copy_row(uint8_t* to, const uint8_t* from, size_t count, bool keyed);

// Presents buffer 0 through the present hook (forced: whatever the pacing)
// and clears redraw pending when the frame was shown.
bool selvarinth2021_show_screen(Selvarinth2021Vm& vm, bool forced);

// --- FLAG files -------------------------------------------------------------------------

inline constexpr size_t kSelvarinth2021FlagFileBytes = 60540;
inline constexpr size_t kSelvarinth2021FlagReadMax = 61564;
inline constexpr size_t kSelvarinth2021FlagHeader = 5184;
inline constexpr size_t kSelvarinth2021FlagMemory = 55356;

// "FLAG<n>" in the save folder, replaced whole; a failure leaves the old
// file and writes a warning to the runtime log.
void selvarinth2021_save_flag(Selvarinth2021Vm& vm, uint32_t n);
// "FLAG<n>" (or "FLAG<nnn>" when that is missing) restored, then the jump
// to its script; files missing, too short or too long change nothing.
Error selvarinth2021_load_flag(Selvarinth2021Vm& vm, uint32_t n);
// The restore of a FLAG file's bytes (5,184 to 61,564 of them) and the jump.
Error selvarinth2021_restore_flag(Selvarinth2021Vm& vm, std::span<const uint8_t> file);
// The script name's length: the first zero among bytes 0 to 63, or 64.
size_t selvarinth2021_flag_script_name(std::span<const uint8_t> file);
// Removes from the save folder what saves of killed sessions left behind.
void selvarinth2021_remove_stale_temps(const Selvarinth2021Vm& vm);

// --- The hooks -----------------------------------------------------------------------------

bool selvarinth2021_poll_events(Selvarinth2021Runtime* h, Selvarinth2021Input& in);
bool selvarinth2021_present(Selvarinth2021Runtime* h, const uint8_t* indices, uint64_t count,
                            const Rgb* palette);
int32_t selvarinth2021_draw_text(Selvarinth2021Runtime* h, uint8_t* pixels, uint64_t size,
                                 uint32_t width, uint32_t height, int32_t x, int32_t y,
                                 const char* text, size_t length, uint8_t colour);
void selvarinth2021_print_message(Selvarinth2021Runtime* h, const char* text, size_t length);
void selvarinth2021_play_sound(Selvarinth2021Runtime* h, const uint8_t* bytes, size_t length,
                               bool loop);
void selvarinth2021_stop_sound(Selvarinth2021Runtime* h);
void selvarinth2021_delay(Selvarinth2021Runtime* h, uint32_t ms);
void selvarinth2021_log_line(Selvarinth2021Runtime* h, const char* text, size_t length);
// The hook table the launch installs.
inline constexpr Selvarinth2021Hooks kSelvarinth2021Hooks = {
    .poll_events = selvarinth2021_poll_events,
    .present = selvarinth2021_present,
    .draw_text = selvarinth2021_draw_text,
    .print_message = selvarinth2021_print_message,
    .play_sound = selvarinth2021_play_sound,
    .stop_sound = selvarinth2021_stop_sound,
    .engine_hook = engine_hook_forward,
    .delay = selvarinth2021_delay,
    .log_line = selvarinth2021_log_line,
};

// `count` palette indices into R, G, B, 255 pixels through a 256-entry
// palette.
void selvarinth2021_expand_frame(uint8_t* frame, const uint8_t* indices, uint64_t count,
                                 const Rgb* palette);

// The engine-state view of a running runtime (tag 3), kept in its host
// record.
bool selvarinth2021_state_fill(const SpecialRuntime& rt, NativeStateView& out);

}  // namespace kz3
