// gfx/anim.h: the animation player: up to 400 slots that each run a stream of a
// data block in VM memory, the tick that steps them, the instruction set
// (waits, loops, halt points, draw calls in the S4, A8 and A layouts), the
// draw executor on the graphics context and the diagnostics of the module.
#pragma once

#include <cstdint>
#include <span>

#include "core/diag_anim_sys.h"
#include "core/error.h"
#include "rows/game_descriptor.h"
#include "gfx/gfx.h"

namespace kz3 {

inline constexpr uint32_t kAnimSlotMax = 400;

enum class AnimType : uint32_t { S4 = 0, A8 = 1, A = 2 };

// Fixed per engine from the game's descriptor row.
struct AnimFormat {
  AnimType type = AnimType::S4;
  uint32_t draw_call_size = 33;
  uint32_t surface_hint = 1;
  uint8_t game = 0;
  uint8_t decompose = 1;
  // The game's row facts the player needs.
  uint32_t a_stream_entries = 100;  // A stream table length (100 or 320)
  uint8_t a_view_copy_is_compose = 0;  // A 0x3X decodes as kind 6
  uint8_t has_mask_override = 0;
  uint32_t mask_override = 0;
  uint32_t surface_low = 1;  // surface f of slots below surface_split
  uint32_t surface_high = 1;
  uint32_t surface_split = 0;
};
AnimFormat anim_format_for(const GameDescriptor& d);

// What the player reads of the MemoryLayout (copied at set-up).
struct AnimLayout {
  uint32_t slot_limit = 100;
  uint32_t stream_limit = 100;
  uint32_t group_size = 10;
  uint32_t tick_interval = 16;
  uint8_t persistent = 0;
  uint32_t file_data_start = 0;
  uint8_t game_byte = 0;
};

// The system variables the player reads and the animation mask, through the
// script VM (a null operation answers UnboundOperation).
enum class AnimSysvar : uint8_t { Flags, DstSurface, MaskColor, DataOffset, MaskColor32 };
struct AnimVm {
  uint8_t* memory = nullptr;
  uint64_t size = 0;
  uint32_t animation_mask = 0xFFFF;  // 0xFFFF: the tick always runs
  void* ctx = nullptr;
  Error (*read_sysvar)(void* ctx, AnimSysvar which, uint32_t* out) = nullptr;
};

enum class AnimSlotState : uint8_t {
  Stopped = 0,
  Running = 1,
  Stopping = 2,
  StopRequested = 3,
  HaltRequested = 4,
  Halted = 5,
};

struct AnimSlot {
  uint32_t file_base = 0;
  uint8_t file_set = 0;
  uint32_t stream_start = 0;
  uint8_t stream_set = 0;
  uint32_t cursor = 0;
  uint32_t wait = 0;
  uint32_t loop_a_start = 0;
  uint32_t loop_a_count = 0;
  uint32_t loop_b_start = 0;
  uint32_t loop_b_count = 0;
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
  uint32_t stream = 0;
  AnimSlotState state = AnimSlotState::Stopped;
  uint8_t loaded = 0;
};

enum class AnimTag : uint8_t { Fill, Copy, Compose, SetColor, SetPalette };

// One decoded draw call.
struct AnimDecoded {
  uint8_t kind = 0;  // 0..15
  AnimTag tag = AnimTag::Copy;
  GfxRect rect{};
  uint32_t src = 0;
  GfxPoint dst_point{};
  uint32_t dst = 0;
  uint32_t bg = 0;
  GfxPoint bg_point{};
  uint8_t colour_index = 0;
  uint8_t colours[16][3]{};  // set_color uses entry 0
};

// One engine draw operation: 0 fill, 1 copy, 2 masked copy, 3 view copy,
// 4 compose.
struct AnimDrawOp {
  uint8_t type = 0;
  uint32_t src = 0;
  GfxRect rect{};
  uint32_t dst = 0;
  GfxPoint point{};
  uint32_t bg = 0;
  GfxPoint bg_point{};
  uint32_t colour = 0;  // fill colour or mask colour
};

// Records of the three sinks.
struct AnimWarning {
  uint8_t kind = 0;  // 0..2
  uint32_t value = 0;
};
struct AnimParseDiag {
  uint64_t value = 0;  // low 32 bits printed; bits 32..34 a sub-kind
  uint8_t kind = 0;    // 0..17
};

struct AnimCallbacks {
  void* service = nullptr;
  void (*warn)(void* service, const AnimWarning& w) = nullptr;
  Error (*parse_diag)(void* service, const AnimParseDiag& d) = nullptr;
  Error (*error)(void* service, const AnimSysDiagnostic& d) = nullptr;
  Error (*next_frame)(void* service) = nullptr;
  uint32_t (*clock)(void* service) = nullptr;
  Error (*draw)(void* service, const AnimDrawOp& op) = nullptr;
};

// Optional hooks of game variants.
struct AnimHooks {
  void* ctx = nullptr;
  // Sees each draw call record first; *handled ends the instruction.
  Error (*draw_call)(void* ctx, uint32_t slot, uint32_t call, const uint8_t* record,
                     uint64_t size, bool* handled) = nullptr;
  Error (*skip_query)(void* ctx, uint32_t value, bool* skip) = nullptr;
  Error (*post_draw)(void* ctx, const AnimDecoded& op) = nullptr;
  Error (*stream_sound)(void* ctx, uint32_t address) = nullptr;
};

// A game variant's hooks as the animation contexts of variants reach them;
// each adapter calls its hook only when the variant installed it (else 0).
struct AnimVariantHooks {
  void* ctx = nullptr;
  uint32_t (*rect)(void* ctx, uint32_t a, uint32_t b, uint32_t c, uint32_t d) = nullptr;
  uint32_t (*value)(void* ctx, uint32_t v) = nullptr;
  Error (*pre_present)(void* ctx, const AnimDecoded& op) = nullptr;
  uint32_t (*pair)(void* ctx, uint32_t a, uint32_t b) = nullptr;
};
uint32_t gfx_hook_call_rect(const AnimVariantHooks& h, uint32_t a, uint32_t b, uint32_t c,
                            uint32_t d);
uint32_t gfx_hook_call_value(const AnimVariantHooks& h, uint32_t v);
Error gfx_hook_call_pre_present(const AnimVariantHooks& h, const AnimDecoded& op);
uint32_t gfx_hook_call_pair(const AnimVariantHooks& h, uint32_t a, uint32_t b);

struct AnimContext {
  AnimVm vm{};
  AnimFormat format{};
  AnimLayout layout{};
  AnimCallbacks cb{};
  AnimHooks hooks{};
  uint8_t depth = 8;
  AnimSlot slots[kAnimSlotMax]{};
  uint32_t tick_interval = 16;
  uint32_t last_tick = 0;
};

// The RuntimeDiagKinds of the module (the catalogue's first six).
inline constexpr uint8_t kAnimDiagSlot = 0;
inline constexpr uint8_t kAnimDiagInitStream = 1;
inline constexpr uint8_t kAnimDiagInitStreamFrom = 2;
inline constexpr uint8_t kAnimDiagCopyType = 3;
inline constexpr uint8_t kAnimDiagCopyStream = 4;
inline constexpr uint8_t kAnimDiagDecompose = 5;

// Reports a runtime diagnostic through the error callback: its answer, or
// FatalCallbackReturned for 0.
Error anim_raise(AnimContext& a, uint8_t kind, uint32_t value);
Error anim_check_slot(AnimContext& a, uint32_t slot);

Error anim_slot_init(AnimContext& a, uint32_t slot, uint32_t stream, uint32_t offset);
Error anim_init_stream(AnimContext& a, uint32_t slot, uint32_t stream);
Error anim_init_stream_from(AnimContext& a, uint32_t slot, uint32_t stream, uint32_t offset);
Error anim_start(AnimContext& a, uint32_t slot);
Error anim_stop(AnimContext& a, uint32_t slot);
Error anim_stop_at_halt(AnimContext& a, uint32_t slot);
Error anim_stop_all_at_halt(AnimContext& a);
Error anim_stop_all(AnimContext& a);
Error anim_halt(AnimContext& a, uint32_t slot);
Error anim_unhalt(AnimContext& a, uint32_t slot);
Error anim_halt_sync(AnimContext& a, uint32_t slot);
Error anim_halt_range(AnimContext& a, uint32_t first, uint32_t last);
Error anim_unhalt_range(AnimContext& a, uint32_t first, uint32_t last);
// Request kind 6.
Error anim_tick(AnimContext& a);

Error anim_slot_step(AnimContext& a, uint32_t slot);
Error anim_exec_instruction(AnimContext& a, uint32_t slot, uint32_t instruction);
Error anim_exec_draw_call(AnimContext& a, uint32_t stream);
// The surface f of a slot.
uint32_t anim_surface_f(const AnimFormat& f, uint32_t slot);

// The draw executor on the graphics context (anim_cb_draw_call's work).
Error anim_draw_on(GfxContext& g, const AnimDrawOp& op);

// ---- Sinks and adapters over the platform context ----------------------

// The service record of the three sinks and the adapters.
struct AnimService {
  PlatformContext* platform = nullptr;
  GfxContext* gfx = nullptr;
};
void anim_warn_sink(PlatformContext& c, const AnimWarning& w);
Error anim_parse_diag_sink(PlatformContext& c, const AnimParseDiag& d);
Error anim_diag_sink(PlatformContext& c, const AnimSysDiagnostic& d);
// The six context adapters over an AnimService.
AnimCallbacks anim_callbacks(AnimService& s);

// The menu-number service behind command 17: menu_no := the first entry
// number (0..199) whose recorded position equals `value`, else 200.
struct MenuNumberTarget {
  std::span<const uint32_t> positions;  // 200 entries, 0xFFFFFFFF: undefined
  void* ctx = nullptr;
  Error (*write_menu_no)(void* ctx, uint16_t value) = nullptr;
};
uint16_t anim_menu_number(std::span<const uint32_t> positions, uint32_t value);
Error vm_store_code_index(PlatformContext& c, const MenuNumberTarget& t, uint32_t value);

}  // namespace kz3
