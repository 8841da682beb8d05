// debug/diag_json.cpp: the diagnostic kinds' names and JSON form.
#include "debug/diag_json.h"

#include <cstring>

namespace kz3 {
namespace {

// Selects how a runtime record's leading 32-bit word is rendered: None ignores it and writes {},
// Number and Signed write the same bits unsigned or signed, and Breakpoint pairs the word with a
// text taken from the diagnostic itself.
enum class Payload : uint8_t { None, Number, Signed, Breakpoint };

struct DiagKindRow {
  std::string_view name;
  Payload payload;
};
// The record's tag byte indexes this table directly, so a row's position is its identity: tag 6 is
// vintalia_audio and tag 11 is breakpoint_loaded. Moving a row renames every tag after it, and a
// row left out at the end would compile as an empty name.
constexpr DiagKindRow kRuntimeKinds[kRuntimeDiagKinds] = {
    {"anim_slot", Payload::Number},
    {"anim_init_stream", Payload::Number},
    {"anim_init_stream_from", Payload::Number},
    {"anim_copy_type", Payload::None},
    {"anim_copy_stream", Payload::Number},
    {"anim_decompose", Payload::Number},
    {"vintalia_audio", Payload::Signed},
    {"vintalia_cursor", Payload::Number},
    {"vintalia_anim", Payload::Number},
    {"vintalia_palette", Payload::Signed},
    {"vintalia_graphics", Payload::Signed},
    {"breakpoint_loaded", Payload::Breakpoint},
    {"breakpoint_missing", Payload::Number},
    {"menu_define_index", Payload::None},
    {"menu_define_count", Payload::None},
    {"menu_undefined_procedure", Payload::Signed},
    {"sys_save_number", Payload::Number},
    {"sys_file", Payload::Signed},
    {"sys_cg_buffer", Payload::None},
    {"sys_mask_pointer", Payload::None},
    {"sys_farcall", Payload::None},
    {"sys_strlen", Payload::Number},
};

// Position is the kind number here too, from 0 for "warning" to 22 for "audio_play_asset".
constexpr std::string_view kModuleRequests[kModuleRequestKinds] = {
    "warning", "anim_wait", "anim_reset_all", "anim_copy_call", "anim_pause_all_sync",
    "anim_unpause_all", "audio_se_stop", "audio_se_fade", "voice_archive", "voice_play",
    "voice_stop", "blend_fill", "pixel_crossfade", "pixel_crossfade_masked", "map", "dirty",
    "whole_surface_dirty", "surface_blit", "display_freeze", "display_unfreeze", "render_copy",
    "render_present", "audio_play_asset",
};

Error empty_object(JsonWriter& w) {
  KZ3_TRY(w.begin_object());
  return w.end_object();
}

// Copies the first four record bytes in host byte order; memcpy avoids reading a byte array
// through a pointer that may not be aligned for uint32_t.
uint32_t record_word(const VmDiagnostic& d) {
  uint32_t v = 0;
  std::memcpy(&v, d.runtime_record, sizeof v);
  return v;
}

// The diagnostic carries its text as an address in value and a length in extra, so no terminator
// is needed. The view borrows that memory, which must stay alive until the writer has consumed it;
// address 0 gives an empty text.
std::string_view text_of(const VmDiagnostic& d) {
  if (d.value == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(static_cast<uintptr_t>(d.value)),
                          static_cast<size_t>(d.extra));
}

}  // namespace

std::string_view debug_diag_kind_name(uint8_t tag) {
  return tag < kRuntimeDiagKinds ? kRuntimeKinds[tag].name : std::string_view();
}

std::string_view debug_module_request_kind_name(uint8_t kind) {
  return kind < kModuleRequestKinds ? kModuleRequests[kind] : std::string_view();
}

// The tag sits in byte 15 of the record, well clear of the payload word in bytes 0 to 3. It is
// checked before anything is written, so an unknown tag leaves the writer untouched.
Error vm_runtime_diag_json(JsonWriter& w, const VmDiagnostic& d) {
  const uint8_t tag = d.runtime_record[15];
  if (tag >= kRuntimeDiagKinds) return Error::InvalidArgument;
  const DiagKindRow& k = kRuntimeKinds[tag];
  KZ3_TRY(w.begin_object());
  KZ3_TRY(w.key(k.name));
  const uint32_t word = record_word(d);
  switch (k.payload) {
    case Payload::None: KZ3_TRY(empty_object(w)); break;
    case Payload::Number: KZ3_TRY(w.u32(word)); break;
    // A word of 0xFFFFFFFF comes out as -1 here, but as 4294967295 under Number.
    case Payload::Signed: KZ3_TRY(w.i32(static_cast<int32_t>(word))); break;
    case Payload::Breakpoint:
      KZ3_TRY(w.begin_object());
      KZ3_TRY(w.key("filename"));
      KZ3_TRY(w.string(text_of(d)));
      KZ3_TRY(w.key("address"));
      KZ3_TRY(w.u32(word));
      KZ3_TRY(w.end_object());
      break;
  }
  return w.end_object();
}

// The kind is checked before the first write, as in the runtime form. A runtime diagnostic nests
// that form as this object's value, giving two levels of one-key objects.
Error vm_diag_kind_name_json(JsonWriter& w, const VmDiagnostic& d) {
  const uint8_t kind = d.kind;
  if (kind >= kDiagnosticKinds) return Error::InvalidArgument;
  KZ3_TRY(w.begin_object());
  KZ3_TRY(w.key(vm_op_kind_name(kind)));
  switch (static_cast<DiagnosticKind>(kind)) {
    case DiagnosticKind::load_mes: KZ3_TRY(w.string(text_of(d))); break;
    case DiagnosticKind::kzw_opcode_range:
    case DiagnosticKind::kzw_opcode_unbound: KZ3_TRY(w.u8(static_cast<uint8_t>(d.value))); break;
    case DiagnosticKind::system_number:
    case DiagnosticKind::system_unimplemented:
    case DiagnosticKind::menu_number:
    case DiagnosticKind::procedure_call:
    case DiagnosticKind::utility_number:
    case DiagnosticKind::utility_unimplemented:
    case DiagnosticKind::procedure_define:
      KZ3_TRY(w.u32(static_cast<uint32_t>(d.value)));
      break;
    // One 64-bit value packs both numbers: the low half is a signed index and the high half a
    // count. For example 0x00000003FFFFFFFF writes index -1 and count 3.
    case DiagnosticKind::expression_kind:
      KZ3_TRY(w.begin_object());
      KZ3_TRY(w.key("index"));
      KZ3_TRY(w.i32(static_cast<int32_t>(static_cast<uint32_t>(d.value))));
      KZ3_TRY(w.key("count"));
      KZ3_TRY(w.u32(static_cast<uint32_t>(d.value >> 32)));
      KZ3_TRY(w.end_object());
      break;
    case DiagnosticKind::runtime: KZ3_TRY(vm_runtime_diag_json(w, d)); break;
    // A kind without a case above still gets its name, with {} as the payload.
    default: KZ3_TRY(empty_object(w)); break;
  }
  return w.end_object();
}

Result<OwnedBytes> debug_format_vm_diagnostic(Allocator a, const VmDiagnostic& d) {
  return json_write_text(a, [&](JsonWriter& w) { return vm_diag_kind_name_json(w, d); });
}

}  // namespace kz3
