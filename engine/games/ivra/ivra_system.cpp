// games/ivra/ivra_system.cpp: ivra's System calls: number display, save
// data, audio, voice, files, image loading, text colours, cursor segments,
// menu numbers, the backlog and text input, and the shared operations and
// module commands the other slots hand on to.
#include <cstring>

#include "core/ascii.h"
#include "core/codepage.h"
#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "gfx/engine_command.h"
#include "gfx/gfx_command.h"
#include "saves/savedata.h"
#include "system/sys.h"
#include "system/sys_call.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// These handlers answer ivra's numbered System calls. A call enters through ivra_system_slot, and
// ivra_system_call resolves the engine services, bundles driver, services and parameters into a
// Call and picks the handler by number. A handler reads its parameters from the Call, checks them
// against VM memory, and then answers directly or passes the work on as an engine command (send),
// an ivra module command (exec) or a hook operation (hook). The driver holds state between calls:
// a name stored by one sub-command is played and cleared by a later one, and ivra_collect_text
// fills the typed-text buffer that text_input compares and copies.
constexpr uint32_t kFlagArea = 128;
constexpr uint32_t kFlagAreaSize = 2048;
// The area from here is 1464 bytes long in savedata, so it ends at 4096, exactly where the
// whole-block write of sub-command 1 stops.
constexpr uint32_t kHeapStart = 2632;
constexpr uint32_t kFileAreaEnd = kVmFileDataEnd;

// ivra's calls read a missing number as 0 without a warning (`opt`).
struct Call : SysCallOf<IvraDriver> {
  Error exec(const IvraCommand& c) const {
    if (!d.state) return sys_missing_route(t, "ivra's module state is not wired", Error::UnboundOperation);
    return ivra_exec_command(*d.state, c);
  }
  // Passes the parameter list on whole, so the hook operation still finds the sub-command number
  // at parameter 0.
  Error hook(uint32_t op) const {
    if (!d.state) return sys_missing_route(t, "ivra's module state is not wired", Error::UnboundOperation);
    return ivra_hook_dispatch(*d.state, op, p);
  }
};

Error stop_channel(const Call& c, uint32_t channel) {
  return c.send(GameCommand(static_cast<uint8_t>(EngineCommandKind::StopChannel)).f(0, channel).c);
}

Error play_voice(const Call& c, std::string_view name) {
  IvraCommand g;
  g.type = static_cast<uint8_t>(IvraCommandType::VoicePlay);
  g.name = name;
  return c.exec(g);
}

Error wait_channel(const Call& c, uint32_t channel) {
  IvraCommand g;
  g.type = static_cast<uint8_t>(IvraCommandType::ChannelWait);
  g.channel = channel;
  return c.exec(g);
}

Error backlog_op(const Call& c, uint32_t op, uint32_t argument) {
  IvraCommand g;
  g.type = static_cast<uint8_t>(IvraCommandType::Backlog);
  g.operation = op;
  g.argument = argument;
  return c.exec(g);
}

// Keeps a name for a later play; 127 bytes at most.
Error keep(char (&out)[128], uint8_t* set, std::string_view name) {
  // The limit leaves one byte for the NUL. The test comes before the buffer is touched, so a
  // refused name leaves the earlier one and its mark as they were.
  if (name.size() > sizeof out - 1) return Error::StringStorageOverflow;
  // Clearing the whole buffer terminates the copied name, which the later play reads as a C
  // string.
  std::memset(out, 0, sizeof out);
  std::memcpy(out, name.data(), name.size());
  *set = 1;
  return Error::None;
}

// --- Number display ------------------------------------------------------------

Error display_number(Call& c) {
  // One variable carries three settings: the width in the low byte, 0x100 as a switch for the
  // digit formatter, and 0x400 to measure the text without showing it.
  KZ3_TRY_TAKE(flags, vm_sysvar_read(c.mem(), SysVar::DisplayNumberFlags));
  const uint8_t width = static_cast<uint8_t>(flags & 0xFF);
  if (width > 5) return Error::DisplayNumberWidthOutOfBounds;
  KZ3_TRY_TAKE(value, c.opt(0));
  // The value is cut to its last five decimal digits, matching the largest width accepted: 123456
  // is formatted as 23456.
  const std::string_view text =
      sys_display_number_digits(c.t, value % 100000, width, (flags & 0x100) != 0);
  if (flags & 0x400) {
    // Measuring adds to the result already there, so a script can sum several numbers: an old
    // result of 10 and a three-byte text give 13. Nothing is sent to the text service.
    KZ3_TRY_TAKE(old, vm_mem_read32(c.mem(), vm_var32_offset(c.mem(), kSysResultVar)));
    return c.result32(old + static_cast<uint32_t>(text.size()));
  }
  GameHookRequest r;
  r.tag = GameHookTag::Text;
  r.text.text = text;
  // The descriptor may be absent. The handler name is then empty and has_handler becomes 0.
  r.text.handler = c.t.vm->descriptor ? c.t.vm->descriptor->txt_handler : std::string_view();
  r.text.has_handler = r.text.handler.empty() ? 0 : 1;
  r.text.text_kind = 1;
  r.text.prefixed = 1;
  r.text.translated = 0;
  if (!c.t.vm->services.text_service_execute)
    return sys_missing_route(c.t, "the text service is not wired", Error::UnboundOperation);
  return c.t.vm->services.text_service_execute(c.t.vm->service_context, *c.t.vm, r);
}

// --- Save data -----------------------------------------------------------------

Error savedata(Call& c) {
  KZ3_TRY_TAKE(sub, c.opt(0));
  VmMemory& m = c.mem();
  // Clearing the flags touches VM memory alone, so it is served before the save number is read and
  // works without a save backend.
  if (sub == 6) {
    if (!vm_mem_fits(m, kFlagArea, kFlagAreaSize)) return Error::OutOfBounds;
    std::memset(m.image + kFlagArea, 0, kFlagAreaSize);
    return Error::None;
  }
  // The save name comes first, for a call without parameters too (a
  // missing number is reported and names FLAG00).
  KZ3_TRY_TAKE(number, c.num_as(1, "sys_save_name"));
  // The number is padded to two digits and not cut: 3 gives FLAG03 and 100 gives FLAG100.
  KZ3_TRY_TAKE(name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  // Sub-command 6 has already returned, so past this test the default branch below can be reached
  // with 7, 8 or 9 and nothing else.
  if (sub > 9) return Error::UnimplementedSaveOperation;
  if (!c.d.saves)
    return sys_missing_route(c.t, "ivra's save backend is not wired", Error::UnboundOperation);
  SaveBackend& b = *c.d.saves;
  const std::span<uint8_t> image(m.image, m.size);
  // Checks the range against VM memory before the backend reads from it, so a bad range writes no
  // file.
  auto write = [&](uint32_t at, uint64_t count) {
    if (!vm_mem_fits(m, at, count)) return Error::OutOfBounds;
    return savedata_write(b, name, image, at, count).error;
  };
  switch (sub) {
    // Whole or nothing: a short file changes no VM byte, and runs neither
    // the memory set-up nor the next script's name.
    case 0: return savedata_load_slot(b, name);
    case 1: return write(0, 4096);
    case 2:
      // The memory set-up must follow a successful read. If the read fails, KZ3_TRY leaves here
      // and the set-up does not run.
      KZ3_TRY(savedata_read_span(b, name, kFlagArea, kFlagAreaSize));
      return vm_memory_setup(m);
    case 3: return savedata_save_union_var4(b, name);
    // These 200 bytes lie directly below the heap start: 2432 + 200 = 2632. Sub-command 5 writes
    // the same range.
    case 4: return savedata_read_span(b, name, 2432, 200);
    case 5: return write(2432, 200);
    default: {
      KZ3_TRY_TAKE(start, c.opt(2));
      KZ3_TRY_TAKE(count, c.opt(3));
      // 9 reads from the flag area; 7 reads from and 8 writes to the area at kHeapStart. Each has
      // its own length limit.
      const uint32_t limit = sub == 9 ? kFlagAreaSize : 1464;
      // Testing start first keeps limit - start from wrapping, and no sum is formed that could
      // overflow. With a limit of 1464 and a start of 1400, a count of 64 is accepted and 65 is
      // refused.
      if (start > limit || count > limit - start) return Error::SaveRangeOutOfBounds;
      const uint32_t at = (sub == 9 ? kFlagArea : kHeapStart) + start;
      if (sub == 8) return write(at, count);
      return savedata_read_span(b, name, at, count);
    }
  }
}

// --- Audio, voice --------------------------------------------------------------

Error audio(Call& c) {
  KZ3_TRY_TAKE(sub, c.opt(0));
  switch (sub) {
    case 0:
    case 3: {
      KZ3_TRY_TAKE(file, c.str(1));
      KZ3_TRY(c.send(game_play_command(18, file, 0)));
      // Sub-command 3 is sub-command 0 followed by a wait on channel 0, which begins once the play
      // command has been sent successfully.
      return sub == 3 ? wait_channel(c, 0) : Error::None;
    }
    case 1: return stop_channel(c, 0);
    case 2: return c.send(game_fade_command(0, -5000, 3000, 1, 0));
    case 4: {
      KZ3_TRY_TAKE(file, c.str(1));
      // Nothing plays yet: the name waits for sub-command 5, and a second store before that
      // replaces the first.
      return keep(c.d.pending_music, &c.d.pending_music_set, file);
    }
    case 5:
      if (!c.d.pending_music_set) return Error::None;
      // The mark is cleared before the command is sent, so a stored name is used once even if
      // sending fails. Without a stored name the call succeeds and does nothing.
      c.d.pending_music_set = 0;
      return c.send(game_play_command(18, c.d.pending_music, 0));
    case 6: {
      KZ3_TRY_TAKE(file, c.str(1));
      KZ3_TRY_TAKE(n, c.opt(2));
      return c.send(game_play_command(19, file, n));
    }
    case 7:
    case 8:
    case 9: return c.hook(sub + 8);
    // Sub-commands 7, 8 and 9 become hook operations 15, 16 and 17.
    case 10: {
      KZ3_TRY_TAKE(file, c.str(1));
      return keep(c.d.pending_se, &c.d.pending_se_set, file);
    }
    case 11: {
      if (!c.d.pending_se_set) return Error::None;
      KZ3_TRY_TAKE(n, c.opt(1));
      // The parameter is read before the mark is cleared, so a failed read leaves the stored sound
      // available for another call.
      c.d.pending_se_set = 0;
      return c.send(game_play_command(19, c.d.pending_se, n));
    }
  }
  return Error::UnimplementedAudioOperation;
}

// The voice switch among the flag masks.
constexpr uint8_t kFlagVoiceOn = 10;

// The order of the tests matters. With the voice flag off, each sub-command succeeds without
// effect, unknown ones included, and the activity query writes no result. After that come the
// activity query, the backlog mark, the play-and-wait form and the CTRL skip, and then the
// remaining sub-commands.
Error voice(Call& c) {
  VmMemory& m = c.mem();
  KZ3_TRY_TAKE(on, vm_flag_test(m, kFlagVoiceOn));
  if (!on) return Error::None;
  KZ3_TRY_TAKE(sub, c.opt(0));
  // The activity query stands ahead of the CTRL skip, so holding the key neither stops the voice
  // here nor suppresses the answer. Channel 4 is the one the stop and wait calls in this handler
  // use too.
  if (sub == 5) {
    if (!c.t.channel_active)
      return sys_missing_route(c.t, "the channel-activity service is not wired",
                               Error::UnboundOperation);
    KZ3_TRY_TAKE(active, c.t.channel_active(c.t.context, 4));
    return c.result32(active ? 1 : 0);
  }
  if (sub == 0 || sub == 3) {
    // A voice met while the backlog records marks the entry as voiced.
    KZ3_TRY_TAKE(voiced, vm_flag_test(m, kFlagBacklogRecording));
    // This runs before the CTRL test, so the entry is marked as voiced even when the skip then
    // drops the voice itself.
    if (voiced) KZ3_TRY(backlog_op(c, 6, 0));
  }
  // Play-and-wait returns before the CTRL test, so a key already held when the call begins does
  // not suppress this voice.
  if (sub == 2) {
    KZ3_TRY_TAKE(file, c.str(1));
    KZ3_TRY(play_voice(c, file));
    return wait_channel(c, 4);
  }
  // The CTRL skip comes first for every other sub-command, one the game
  // does not have among them.
  KZ3_TRY_TAKE(flag, vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + 2007));
  if (flag == 0) {
    if (!c.t.input_state)
      return sys_missing_route(c.t, "the input service is not wired", Error::UnboundOperation);
    KZ3_TRY_TAKE(ctrl, c.t.input_state(c.t.context, 7));
    if (ctrl) {
      KZ3_TRY(stop_channel(c, 4));
      // Dropping the stored name as well keeps a later sub-command 4 from playing a voice that
      // belonged to the skipped part.
      c.d.pending_voice_set = 0;
      return Error::None;
    }
  }
  // 2 and 5 have returned above, so the default branch below stands for sub-command 4.
  if (sub > 5) return Error::UnimplementedVoiceOperation;
  switch (sub) {
    case 0: {
      KZ3_TRY_TAKE(file, c.str(1));
      return play_voice(c, file);
    }
    case 1: return stop_channel(c, 4);
    case 3: {
      KZ3_TRY_TAKE(file, c.str(1));
      return keep(c.d.pending_voice, &c.d.pending_voice_set, file);
    }
    default:
      if (!c.d.pending_voice_set) return Error::None;
      c.d.pending_voice_set = 0;
      return play_voice(c, c.d.pending_voice);
  }
}

// --- Files, images ---------------------------------------------------------------

Error file(Call& c) {
  KZ3_TRY_TAKE(sub, c.opt(0));
  // The same shared operation that slot 7 runs when it is called without parameters.
  if (sub == 0) return sys_common(c.t, 5, c.p);
  if (sub != 1) return Error::UnimplementedFileOperation;
  if (!c.d.saves)
    return sys_missing_route(c.t, "ivra's save backend is not wired", Error::UnboundOperation);
  KZ3_TRY_TAKE(target, c.str(1));
  KZ3_TRY_TAKE(start, c.opt(2));
  KZ3_TRY_TAKE(count, c.opt(3));
  VmMemory& m = c.mem();
  const uint32_t area = m.layout->file_data_offset;
  // The area runs from the file data to its fixed end; the range is
  // checked in 64 bits before anything is written.
  if (area > kFileAreaEnd || uint64_t{start} + count > kFileAreaEnd - area ||
      !vm_mem_fits(m, area, kFileAreaEnd - area))
    return Error::OutOfBounds;
  // The name is one component beneath the save folder's handle: a name
  // that would reach another folder is refused before anything is written.
  if (target.empty() || target == "." || target == ".." ||
      target.find_first_of("/\\:") != std::string_view::npos)
    return Error::InvalidName;
  // The view begins at the file data, so start counts from there and not from VM byte 0.
  const std::span<const uint8_t> region(m.image + area, kFileAreaEnd - area);
  return savedata_write(*c.d.saves, target, region, start, count).error;
}

// The VM's runtime diagnostic of a picture too large for the CG buffer.
constexpr uint8_t kCgBufferDiag = 18;

// The warning carries the name as an address and a length, not as a copy, so the characters must
// stay alive until the command has been handled.
Error warn_image(const Call& c, std::string_view image, SysWarnKind kind) {
  CmdWarning w;
  w.a = reinterpret_cast<uintptr_t>(image.data());
  w.b = image.size();
  w.kind = static_cast<uint8_t>(kind);
  return c.send(engine_command(EngineCommandKind::SystemWarning, w));
}

// The file is loaded, copied into VM memory, decoded and released; then the decoded record is
// published in system variables, drawn and released. From the point where the file is found, each
// early return must go through release_file, and from the point where a record exists it must be
// released as well.
Error load_image(Call& c) {
  VmMemory& m = c.mem();
  GameVmState& vm = *c.t.vm;
  KZ3_TRY_TAKE(flags, vm_sysvar_read(m, SysVar::Flags));
  if (flags & 0x400) {
    IvraCommand g;
    g.type = static_cast<uint8_t>(IvraCommandType::StopAnimations);
    KZ3_TRY(c.exec(g));
  }
  KZ3_TRY_TAKE(image_name, c.str(0));
  const std::string_view image = ascii_before_nul(image_name);
  // Two parameters are enough: a name and an x place the picture with y read as 0. With a name
  // alone, the position in the decoded record is kept.
  const bool placed = c.p.count >= 2;
  KZ3_TRY_TAKE(x, c.opt(1));
  KZ3_TRY_TAKE(y, c.opt(2));
  KZ3_TRY_TAKE(dst, vm_sysvar_read(m, SysVar::DstSurface));
  // A destination past the slot table is refused before anything loads.
  if (dst >= kGfxSlotCount) return Error::InvalidSurface;
  if (!c.t.asset_load || !c.t.cg_load || !c.t.asset_release || !vm.services.release_file)
    return sys_missing_route(c.t, "the asset services are not wired", Error::UnboundOperation);
  LoadedFile f;
  KZ3_TRY(c.t.asset_load(c.t.context, image, &f));
  // A missing file raises a warning, and the call answers with the result of sending it rather
  // than with a load error.
  if (!f.found) return warn_image(c, image, SysWarnKind::LoadCg);
  // The first failure wins: an error from the release is reported only when the work before it
  // succeeded.
  auto release_file = [&](Error answer) {
    const Error e = vm.services.release_file(vm.service_context, f);
    return answer != Error::None ? answer : e;
  };
  if (f.size > 0xFFFFFFFFu) return release_file(Error::AssetTooLarge);
  auto at_r = vm_sysptr_read(m, SysPtr::CgOffset);
  if (!at_r.ok()) return release_file(at_r.error);
  const uint64_t at = at_r.value;
  // The size of the file-data area. Offset and file size are summed in 64 bits before the
  // comparison, so an oversized sum is seen and does not wrap into range.
  const uint64_t room = kVmFileDataEnd - uint64_t{m.layout->file_data_offset};
  if (at + f.size > room) return release_file(sys_runtime_diag(vm, kCgBufferDiag, 0));
  if (Error e = vm_memory_copy_file(vm, f, at_r.value); e != Error::None) return release_file(e);
  if (placed) {
    if (Error e = vm_mem_write16(m, at + 8192, static_cast<uint16_t>(x)); e != Error::None)
      return release_file(e);
    if (Error e = vm_mem_write16(m, at + 8194, static_cast<uint16_t>(y)); e != Error::None)
      return release_file(e);
  }
  CgImage* record = nullptr;
  const Error decoded = c.t.cg_load(c.t.context, f, &record);
  // The file is given back before the decoding result is looked at, so that both outcomes release
  // it. If the release fails, a record that was already made has to be released here too.
  if (Error e = release_file(Error::None); e != Error::None) {
    if (record) (void)c.t.asset_release(c.t.context, record);
    return e;
  }
  if (decoded != Error::None) return decoded;
  if (!record) return warn_image(c, image, SysWarnKind::DecodeCg);
  if (placed) {
    // The decoder was given the loaded file, not the VM copy, so the position written to VM memory
    // above has not reached the record and is set again here.
    record->x = static_cast<uint16_t>(x);
    record->y = static_cast<uint16_t>(y);
  }
  // Taken after the placement, so the script reads back the position at which the picture is
  // drawn.
  const uint16_t values[4] = {static_cast<uint16_t>(record->x), static_cast<uint16_t>(record->y),
                              static_cast<uint16_t>(record->width),
                              static_cast<uint16_t>(record->height)};
  const SysVar vars[4] = {SysVar::CgX, SysVar::CgY, SysVar::CgW, SysVar::CgH};
  Error answer = Error::None;
  for (int i = 0; i < 4 && answer == Error::None; ++i)
    answer = vm_sysvar_write(m, vars[i], values[i]);
  // A failed variable write skips the drawing but not the release below. Returning early here
  // would leak the record.
  if (answer == Error::None) {
    CmdDrawCg draw;
    draw.image = record;
    draw.slot = dst;
    answer = c.send(engine_command(EngineCommandKind::DrawCg, draw));
  }
  const Error released = c.t.asset_release(c.t.context, record);
  return answer != Error::None ? answer : released;
}

// --- Text colours, cursor segments, menu numbers ----------------------------------

Error text_colours(Call& c) {
  KZ3_TRY_TAKE(first, c.opt(0));
  KZ3_TRY_TAKE(second, c.opt(1));
  // Spreads three 5-bit fields over three bytes in reverse order, each in the top five bits of its
  // byte. 0x001F becomes 0xF80000, 0x7C00 becomes 0x0000F8, and bit 15 is ignored.
  auto widen = [](uint32_t v) {
    return (v & 0x1F) << 19 | (v >> 5 & 0x1F) << 11 | (v >> 10 & 0x1F) << 3;
  };
  return c.send(SysCommandBuilder(SysCommand::TextColors)
                    .field(0, widen(first))
                    .field(1, widen(second))
                    .c);
}

Error cursor_segment(Call& c) {
  KZ3_TRY_TAKE(x, c.opt(0));
  KZ3_TRY_TAKE(y, c.opt(1));
  KZ3_TRY_TAKE(table, c.opt(2));
  // Read as signed, a coordinate such as 0xFFFFFFFF is -1 and counts as off the 640 x 480 screen.
  // The answer is then 0xFFFF and the table is not consulted.
  const auto sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
  if (sx < 0 || sy < 0 || sx > 639 || sy >= 480) return c.result16(0xFFFF);
  // The table lies `table` bytes into the file-data area.
  return _sys_get_cursor_segment(c.t, x, y, table);
}

// Finds the menu number assigned to entry m by building the reverse table, number to entry, and
// searching it. If entries 0, 1 and 2 carry the numbers 2, 0 and 1, asking for entry 0 answers 2.
Error menu_number(Call& c) {
  KZ3_TRY_TAKE(raw, c.opt(0));
  const uint8_t m = static_cast<uint8_t>(raw);
  VmMemory& mem = c.mem();
  uint8_t table[50];
  // 0xFF marks a number no entry has taken; entry indexes stay below 50, so the two cannot be
  // confused in the table.
  std::memset(table, 0xFF, sizeof table);
  for (uint32_t i = 0; i < 50; ++i) {
    KZ3_TRY_TAKE(address, vm_mem_read32(mem, uint64_t{kVmMenuEntryAddresses} + 4 * i));
    // A zero address ends the list early, and entries after it are not read.
    if (address == 0) break;
    KZ3_TRY_TAKE(k, vm_mem_read32(mem, uint64_t{kVmMenuEntryNumbers} + 4 * i));
    // Numbers of 50 and up are passed over. When two entries share a number the later one takes
    // the place, and the earlier one is no longer found.
    if (k < 50) table[k] = static_cast<uint8_t>(i);
  }
  // 50 is one past the last valid number and means that no match was found.
  uint16_t answer = 50;
  for (uint16_t j = 0; j < 50; ++j)
    if (table[j] == m) {
      answer = j;
      break;
    }
  // The answer is the system variable `menu_no` (number 22 of ivra's profile).
  return vm_sysvar_write(mem, SysVar::MenuNo, answer);
}

// --- Backlog, text input -----------------------------------------------------------

Error backlog(Call& c) {
  KZ3_TRY_TAKE(op, c.opt(0));
  uint32_t argument = 0;
  // Just these two operations take a parameter; for others the argument stays 0 and parameter 1 is
  // not read.
  if (op == 4 || op == 5) {
    KZ3_TRY_TAKE(a, c.opt(1));
    argument = a;
  }
  return backlog_op(c, op, argument);
}

// Compares VM bytes from `s` with the typed text for at most `limit`
// bytes, stopping at a VM byte 0 or a difference: a - b there.
int32_t compare_typed(const IvraDriver& d, const uint8_t* s, uint64_t limit) {
  for (uint64_t i = 0; i < limit; ++i) {
    const uint8_t a = s[i];
    // Positions past the typed-text buffer read as 0, so a longer VM string compares as greater
    // and the buffer is not overrun. VM text AB against typed AC gives 0x42 - 0x43 = -1.
    const uint8_t b = i < sizeof d.ime_text ? static_cast<uint8_t>(d.ime_text[i]) : 0;
    if (a == 0 || a != b) return int32_t{a} - int32_t{b};
  }
  return 0;
}

Error text_input(Call& c) {
  KZ3_TRY_TAKE(sub, c.opt(0));
  IvraDriver& d = c.d;
  VmMemory& m = c.mem();
  switch (sub) {
    case 0:
    case 1: {
      IvraCommand g;
      g.type = static_cast<uint8_t>(IvraCommandType::TextInput);
      g.on = sub == 0 ? 1 : 0;
      // Closing runs the command first, so a failure leaves the input state alone. Opening resets
      // the state and empties the buffer first, so the command starts from a clean entry.
      if (sub == 1) KZ3_TRY(c.exec(g));
      // ivra_collect_text accepts text while this byte is 1, and it raises the next one once it
      // has taken some.
      d.ime_state[1] = 1;
      d.ime_state[2] = 0;
      d.ime_state[3] = 0;
      if (sub == 1) return Error::None;
      std::memset(d.ime_text, 0, sizeof d.ime_text);
      return c.exec(g);
    }
    case 2: return c.result16(d.ime_state[2]);
    case 3: {
      KZ3_TRY_TAKE(s, c.opt(1));
      KZ3_TRY_TAKE(limit, c.opt(2));
      // The two extra bytes are for the NULs written after the text; this test keeps limit + 2
      // within 32 bits.
      if (limit > 0xFFFFFFFFu - 2) return Error::ImeRangeOutOfBounds;
      if (!vm_mem_fits(m, s, uint64_t{limit} + 2)) return Error::OutOfBounds;
      uint8_t* at = m.image + s;
      // The comparison has to come before the copy, which overwrites the VM bytes being compared.
      const int32_t diff = compare_typed(d, at, uint64_t{limit} + 2);
      const size_t typed = strnlen(d.ime_text, sizeof d.ime_text);
      // At most limit bytes are copied. With six bytes typed and a limit of 4, k is 4 and the NULs
      // go to offsets 4 and 5, the last two bytes checked above.
      const size_t k = typed < limit ? typed : limit;
      std::memcpy(at, d.ime_text, k);
      at[k] = 0;
      at[k + 1] = 0;
      // The driver's own text is cut to the same length, so a later comparison sees what the
      // script received.
      if (k < sizeof d.ime_text) d.ime_text[k] = 0;
      if (k + 1 < sizeof d.ime_text) d.ime_text[k + 1] = 0;
      KZ3_TRY(c.result16(static_cast<uint32_t>(k)));
      return c.result32(static_cast<uint32_t>(diff));
    }
    case 4: return c.result16(d.ime_state[0]);
    case 5: return c.result16(d.ime_text_length);
    case 6: {
      KZ3_TRY_TAKE(s, c.opt(1));
      if (s >= m.size) return Error::OutOfBounds;
      const uint8_t* at = m.image + s;
      const auto* nul = static_cast<const uint8_t*>(std::memchr(at, 0, m.size - s));
      if (!nul) return Error::UnterminatedString;
      // The length includes the NUL, so typed text that merely begins with the VM string still
      // differs: AB against typed ABC gives 0 - 67 at the third byte.
      return c.result16(static_cast<uint32_t>(compare_typed(d, at, uint64_t(nul - at) + 1)));
    }
    case 7: return c.result16(2u * d.ime_state[3]);
  }
  return Error::UnimplementedImeOperation;
}

// The slot names, which are the parameter reports' names.
constexpr std::string_view kNames[] = {
    "ivra_sys_0",  "ivra_sys_1",  "ivra_sys_2",  "ivra_sys_3",  "ivra_sys_4",
    "ivra_sys_5",  "ivra_sys_6",  "ivra_sys_7",  "ivra_sys_8",  "ivra_sys_9",
    "ivra_sys_10", "ivra_sys_11", "ivra_sys_12", "ivra_sys_13", "ivra_sys_14",
    "ivra_sys_15", "ivra_sys_16", "",            "ivra_sys_18", "ivra_sys_19",
    "",            "ivra_sys_21", "ivra_sys_22", "ivra_sys_23", "ivra_sys_24"};

constexpr IvraUtilNames util_names() {
  IvraUtilNames t{};
  constexpr std::string_view kUtil[kIvraUtilCount] = {
      "ivra_util_0",  "ivra_util_1",  "ivra_util_2",  "ivra_util_3",  "ivra_util_4",
      "ivra_util_5",  "ivra_util_6",  "ivra_util_7",  "ivra_util_8",  "ivra_util_9",
      "ivra_util_10", "ivra_util_11", "ivra_util_12", "ivra_util_13", "ivra_util_14",
      "ivra_util_15", "ivra_util_16", "ivra_util_17", "ivra_util_18", "ivra_util_19",
      "ivra_util_20", "ivra_util_21", "ivra_util_22", "ivra_util_23", "ivra_util_24",
      "ivra_util_25", "ivra_util_26"};
  for (uint32_t i = 0; i < kIvraUtilCount; ++i) t[i] = kUtil[i];
  return t;
}

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes the table
// visible to other source files.
extern const IvraUtilNames kUtilNamesIvra = util_names();

Error ivra_util_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  IvraDriver& d = *static_cast<IvraDriver*>(payload);
  // Util calls run on the module state, not on the driver, so a driver without one is refused
  // before the dispatch.
  if (!d.state) return Error::IncompatibleDriverState;
  return ivra_util_call(*d.state, n, p);
}

Error ivra_system_call(IvraDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  EngineServiceTable& t = *services;
  // This must precede the kNames lookup below, which has no check of its own.
  if (n >= std::size(kNames)) return Error::UnimplementedSystemCall;
  Call c{d, t, p, kNames[n]};
  switch (n) {
    case 0: return sys_common(t, 2, p);
    case 1: return display_number(c);
    case 2: return c.hook(4);
    case 3: return c.hook(5);
    case 4: return savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    // An empty parameter list is settled here, so file() runs with at least a sub-command.
    case 7: return p.count == 0 ? sys_common(t, 5, p) : file(c);
    case 8: return load_image(c);
    case 9: return c.hook(6);
    case 10: return c.hook(7);
    case 11: return sys_common(t, 19, p);
    case 12: return text_colours(c);
    case 13: return sys_common(t, 23, p);
    case 14: return cursor_segment(c);
    case 15: return menu_number(c);
    case 16: return sys_common(t, 28, p);
    case 18: return sys_common(t, 26, p);
    case 19: return backlog(c);
    case 21: return sys_common(t, 27, p);
    case 22: return c.hook(8);
    case 23: return text_input(c);
    case 24: return c.hook(9);
  }
  // Reached for 17 and 20, the numbers with empty names: they succeed without doing anything.
  return Error::None;
}

Error ivra_system_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return ivra_system_call(*static_cast<IvraDriver*>(payload), n, p);
}

// Appends newly typed text, converted to Shift-JIS, to what the buffer already holds. Text is
// ignored unless the input state byte is 1, and a failed conversion leaves buffer and state
// unchanged.
Error ivra_collect_text(IvraDriver& d, Allocator a, std::string_view utf8) {
  if (d.ime_state[1] != 1 || utf8.empty()) return Error::None;
  Result<OwnedBytes> sjis = utf8_to_sjis(a, utf8);
  if (!sjis.ok()) return sjis.error;
  const uint8_t* t = sjis.value.data();
  const size_t n = strnlen(reinterpret_cast<const char*>(t), sjis.value.size());
  // Whole characters only, up to the buffer's last byte before its NUL.
  size_t at = strnlen(d.ime_text, sizeof d.ime_text - 1);
  for (size_t i = 0; i < n;) {
    // Bytes below 0x80 and from 0xA0 to 0xDF stand alone; any other byte opens a two-byte
    // character.
    const bool one = t[i] < 0x80 || (t[i] >= 0xA0 && t[i] <= 0xDF);
    const size_t w = one ? 1 : 2;
    // Stops at a pair cut off by the end of the input or at the first character without room. With
    // one byte free, a two-byte character is dropped together with what follows it.
    if (i + w > n || at + w > sizeof d.ime_text - 1) break;
    std::memcpy(d.ime_text + at, t + i, w);
    at += w;
    i += w;
  }
  d.ime_text[at] = 0;
  d.ime_text_length = static_cast<uint16_t>(at);
  d.ime_state[2] = 1;
  return Error::None;
}

}  // namespace kz3
