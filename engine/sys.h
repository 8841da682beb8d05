// sys.h: the System and Util call families' shared part: the System and
// Util dispatchers, the shared System operations of sys_common with their
// waits, segment search and digits, the engine services and shared hooks
// of the EngineServiceTable, the file and image loads into VM memory, and
// the small adapters several families use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"
#include "vm.h"

namespace kz3 {

struct SaveBackend;

// --- Dispatch -----------------------------------------------------------------

// DriverHookTable slots 1 and 2.
Error sys_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r);
Error util_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r);

// The sys_common sub-number of a slot named after a shared operation
// ("sys_wait" 19, "util_noop" 1, ...), or -1.
int sys_common_sub_for_name(std::string_view name);

// A route whose owner is not built: tells the host (a fatal message naming
// the missing part) and answers `code`.
Error sys_missing_route(EngineServiceTable& t, std::string_view what,
                        Error code);

// --- Shared operations ---------------------------------------------------------

inline constexpr uint32_t kSysCommonOps = 29;

// The shared System operation `sub` (taken modulo 32; 0 to 28 defined).
Error sys_common(EngineServiceTable& t, uint32_t sub, VmParams& p);

// One engine frame (input step, animation tick, request 7, the update hook,
// present); the statement loop, sys_wait and the tavernoki services share it.
Error sys_engine_frame(GameVmState& vm);

Error sys_wait(EngineServiceTable& t, VmParams& p);
Error sys_wait_until_tick(EngineServiceTable& t, uint32_t* mark,
                          uint32_t interval);
Error _sys_get_cursor_segment(EngineServiceTable& t, uint32_t x, uint32_t y,
                              uint32_t table_offset);
// The digits in the table's 21-byte buffer.
std::string_view sys_display_number_digits(EngineServiceTable& t,
                                           uint32_t value, uint8_t width,
                                           bool ascii);

// The view size and skip delay the table's two engine references point at.
struct SysViewSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Command numbers of the engine command executor used here.
enum class SysCommand : uint8_t {
  Diagnostic = 0,
  FontSize = 1,
  Copy = 2,
  CopyMasked = 3,
  FillBg = 4,
  CopySwap = 5,
  SwapBgFg = 6,
  Compose = 7,
  Blend = 8,
  BlendMasked = 9,
  Invert = 10,
  CopyProgressive = 11,
  DrawImage = 12,
  TextCapture = 13,
  Sleep = 14,
  WaitRelease = 15,
  TextColors = 16,
  MenuNumber = 17,
  StopAnimations = 34,
};

// A command of 32-bit fields (two per word, the low one first).
struct SysCommandBuilder {
  EngineCommand c;
  explicit SysCommandBuilder(SysCommand type) { c.type = static_cast<uint8_t>(type); }
  SysCommandBuilder& field(unsigned k, uint64_t v);
};
uint32_t sys_command_field(const EngineCommand& c, unsigned k);
Error sys_command(EngineServiceTable& t, const EngineCommand& c);

// The kinds of engine command 0's System warnings (sys_diag_report).
enum class SysWarnKind : uint8_t {
  UtilUnimplemented = 0,
  LoadCg = 1,
  DecodeCg = 2,
  SegmentArgument = 3,
  SegmentPastEnd = 4,
  InputNumber = 5,
  VintaliaAnim = 6,
};
// Warning record: kind in field 4; values in fields 0 and 1 (name pointer
// in word 0 and its length in word 1 for the image kinds).
Error sys_diag_report(LogConsole* log, const EngineCommand& c);

// Raises the runtime diagnostic (DiagnosticKind 45) `sub` with `value`;
// never answers None.
Error sys_runtime_diag(GameVmState& vm, uint8_t sub, uint32_t value);

// --- Loads into VM memory -------------------------------------------------------

Error vm_load_data_file(GameVmState& vm, std::string_view name,
                        uint32_t offset);
Error _sys_load_image(EngineServiceTable& t, std::string_view name,
                      uint32_t slot, uint32_t divisor);
// The pallowen module's command executor as driver_load_cg_palette reaches
// it; null answers "Unimplemented" (the module is not built).
struct PallowenCommandHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, uint8_t tag, const void* record) = nullptr;
};
Error pallowen_exec_command(const PallowenCommandHook& h, uint8_t tag,
                            const void* record);

// --- Engine services and shared hooks ---------------------------------------------

// The audio module's question: whether channel n's stream has a voice.
struct SysAudioQuery {
  void* ctx = nullptr;
  Result<int32_t> (*stream_voice)(void* ctx, uint32_t channel) = nullptr;
};
Result<uint8_t> sys_service_channel_active(const SysAudioQuery& q,
                                           uint32_t channel);
Result<int64_t> sys_service_time(void* ctx);
Error sys_service_localtime(void* ctx, int64_t t, LocalTime* out);

// Display palette entries [first, end) as VM palette bytes (B, G, R, 255).
Error sys_hook_palette_read(std::span<const uint8_t> display_rgb,
                            std::span<uint8_t> dest, uint32_t first,
                            uint32_t end);

struct BacklogOpResult {
  uint32_t value = 0;
  Error error = Error::None;
};
BacklogOpResult backlog_ring_op(BacklogRing& ring, LogConsole* log,
                                uint32_t op, uint32_t n);

// The quit question (platform_quit_question): the host's override when
// installed, otherwise the quit box.
uint8_t sys_hook_state_query(PlatformContext& p);

// --- Adapters ---------------------------------------------------------------------

Error vm_store_cstring(EngineServiceTable& t, uint32_t offset,
                       std::string_view text);
std::string_view cstring_slice128(const char* text);
Result<uint32_t> vm_anim_slot_param(EngineServiceTable& t, VmParams& p,
                                    Error (*report)(void* ctx, uint32_t group,
                                                    uint32_t member),
                                    void* report_ctx);
Error vm_read_param_array10(uint32_t out[10], EngineServiceTable& t,
                            VmParams& p, std::string_view name);
Result<uint32_t> vm_param_number_or_zero(EngineServiceTable& t, VmParams& p,
                                         uint32_t i);

}  // namespace kz3
