// runtimes/brenn95/brenn95_hooks.cpp: the host callbacks the runtime hands its
// hook records: the diagnostic and log lines on the standard error stream
// (which engine main sends into the runtime log), the asset and name slots,
// the handle table, the local-time statement and the call detail; and the
// platform table the runtime reaches the facade through.
#include <SDL_ttf.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// The position in this list is the diagnostic's kind number, so entries must not be reordered. The
// assertion below catches a changed count but not a swap.
constexpr std::string_view kGraphicKinds[] = {
    "gfx_confirm_quit",       "gfx_invalid_surface",        "gfx_screenshot_mkdir",
    "gfx_screenshot_open",    "gfx_screenshot_saved",       "gfx_set_icon",
    "gfx_invalid_copy",       "gfx_invalid_fill",           "input_opening_controller",
    "input_register",         "cursor_color",               "cursor_monochrome",
    "cursor_group_empty",     "cursor_group_extra",         "cursor_invalid_icon_bpp",
    "cursor_icon_group_empty", "cursor_no_resources",       "cursor_group_layout",
    "cursor_resource_layout", "cursor_missing_cursor",      "cursor_icon_group_layout",
    "cursor_icon_resource_layout", "cursor_missing_icon",   "cursor_read_executable",
    "cursor_invalid_executable", "cursor_load_invalid",     "cursor_load_frame",
    "text_ui_font",           "text_ui_measure",            "effect_invalid_surface",
    "effect"};
static_assert(sizeof kGraphicKinds / sizeof kGraphicKinds[0] == 31);

constexpr std::string_view kFatalDomains[] = {"sdl", "ttf", "font_table_full", "vm"};

constexpr std::string_view kAudioKinds[] = {
    "seek_failed",           "load_failed",   "decode_failed",   "too_many_channels",
    "pause_unimplemented",   "restart_unimplemented", "callback_failed",
    "vio_write_unsupported"};

void sleep_facade(uint32_t ms) {
  // Whole seconds and the rest are split because the nanosecond field must stay below one billion:
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal can end the sleep early. nanosleep then stores the time left in the same structure,
  // so the loop sleeps only the remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}
int32_t poll_facade(void* event) { return platform_poll_event(static_cast<SDL_Event*>(event)); }

// Packed decimal of a value's last four digits, ones in the lowest nibble.
uint16_t bcd4(uint64_t v) {
  uint16_t out = 0;
  // Each turn places one digit four bits higher: 1995 becomes 0x1995. Higher digits are dropped,
  // so 12345 becomes 0x2345.
  for (unsigned shift = 0; shift < 16; shift += 4, v /= 10)
    out = static_cast<uint16_t>(out | (v % 10) << shift);
  return out;
}

Brenn95Runtime& runtime_at(void* p) { return *static_cast<Brenn95Runtime*>(p); }

}  // namespace

// The runtime calls the platform through these pointers, so another table can stand in for this
// one. Two entries may be null: brenn95_text_release skips a null ttf_quit and brenn95_local_time
// replaces a null realtime_ms.
const Brenn95Platform kBrenn95PlatformFacade = {
    .ticks = platform_get_ticks,
    .sleep_ms = sleep_facade,
    .poll_event = poll_facade,
    .mouse_state = platform_get_mouse_state,
    .window_to_logical = platform_window_to_logical,
    .key_pressed = platform_key_pressed,
    .create_system_cursor = platform_create_system_cursor,
    .set_cursor = platform_set_cursor,
    .get_cursor = platform_get_cursor,
    .free_cursor = platform_free_cursor,
    .ttf_init = TTF_Init,
    .ttf_quit = TTF_Quit,
    .realtime_ms = clock_realtime_ms,
    .set_window_position = platform_set_window_position,
};

void b95_stderr_line(std::string_view a, std::string_view b, std::string_view c) {
  // Holding the stream lock over all the writes keeps lines from different threads from mixing.
  flockfile(stderr);
  // Parts are written by length, so they need no closing NUL, and an empty part adds nothing.
  for (std::string_view part : {a, b, c}) (void)std::fwrite(part.data(), 1, part.size(), stderr);
  (void)std::fputc('\n', stderr);
  (void)std::fflush(stderr);
  funlockfile(stderr);
}

// A kind past the end of the list prints nothing.
void brenn95_graphic_diagnostic_name(uint8_t kind) {
  if (kind < std::size(kGraphicKinds))
    b95_stderr_line("native graphic diagnostic ", kGraphicKinds[kind]);
}

// The error is returned even for an unknown domain; only the line is left out.
Error brenn95_fatal_diagnostic(uint8_t domain) {
  if (domain < std::size(kFatalDomains)) b95_stderr_line("native graphic fatal ", kFatalDomains[domain]);
  return Error::NativeGraphicsFatal;
}

void brenn95_log_message(std::string_view message) { b95_stderr_line(message); }

void brenn95_audio_diagnostic_name(uint8_t kind) {
  if (kind < std::size(kAudioKinds)) b95_stderr_line("Brenn95 audio: ", kAudioKinds[kind]);
}

Error brenn95_vio_write_unsupported() {
  b95_stderr_line("Brenn95 audio fatal: ", "vio_write_unsupported");
  return Error::Brenn95AudioFatal;
}

Brenn95AssetResult brenn95_load_asset(void* runtime, std::string_view name) {
  return brenn95_find_asset(runtime_at(runtime).assets, name);
}

Brenn95AssetResult brenn95_resolve_asset_checked(Brenn95Runtime& r, std::string_view search_path,
                                                 std::string_view name) {
  // Assets are looked up along the runtime's own search path, so a caller naming a different one
  // gets an error, not a result from the wrong place.
  if (search_path != r.assets.search_paths.text()) {
    Brenn95AssetResult out;
    out.error = Error::Brenn95AssetSearchPathChanged;
    return out;
  }
  return brenn95_load_asset(&r, name);
}

// The names go into entry 1 of the two tables. If the second write fails, the first has already
// taken effect.
Error brenn95_set_names(Brenn95Runtime& r, std::string_view a, std::string_view b) {
  KZ3_TRY(b95_put_name(b95_guest(r), b95_name_entry(b95::kNameTable1, 1), a));
  return b95_put_name(b95_guest(r), b95_name_entry(b95::kNameTable2, 1), b);
}

Error brenn95_set_name_pair(Brenn95Runtime& r, const Brenn95AssetResult& asset, uint32_t mode) {
  const std::span<uint8_t> g = b95_guest(r);
  // Only the lowest bit of the mode counts. Set, it fills entry 0 with the base name in the first
  // table and the relative path in the second; clear, it fills entry 1 with the relative path in
  // both.
  if (mode & 1) {
    KZ3_TRY(b95_put_name(g, b95_name_entry(b95::kNameTable1, 0), asset.base_name));
    return b95_put_name(g, b95_name_entry(b95::kNameTable2, 0), asset.relative_path);
  }
  KZ3_TRY(b95_put_name(g, b95_name_entry(b95::kNameTable1, 1), asset.relative_path));
  return b95_put_name(g, b95_name_entry(b95::kNameTable2, 1), asset.relative_path);
}

// The bank number comes from guest memory on each call, and the view is read-only.
Result<std::span<const uint8_t>> brenn95_current_bank(Brenn95Runtime& r) {
  Result<std::span<uint8_t>> bank = brenn95_bank_slice(r, b95_word(r, b95::kCurrentBank));
  if (!bank.ok()) return bank.error;
  return std::span<const uint8_t>(bank.value);
}

// Handles are table positions plus one, so 0 is never handed out. Registering an equal key again
// returns its existing handle, and entries are only appended here, so earlier handles keep their
// meaning.
Result<uint32_t> brenn95_register_handle(Brenn95Runtime& r, const Brenn95HandleKey& key) {
  for (uint64_t i = 0; i < r.handle_count; ++i) {
    const Brenn95HandleKey& k = r.handles[i];
    if (k.code == key.code && k.length == key.length && k.pc == key.pc)
      return static_cast<uint32_t>(i + 1);
  }
  if (r.handle_count == r.handle_capacity) {
    // The capacity grows by half plus five, which also gets it away from zero: 0, 5, 12, 23. The
    // table is changed only after the growth has succeeded.
    uint64_t cap = r.handle_capacity;
    while (cap <= r.handle_count) cap = cap + cap / 2 + 5;
    if (!b95_grow(r.allocator, r.handles, r.handle_count, r.handle_capacity, cap))
      return Error::OutOfMemory;
  }
  r.handles[r.handle_count++] = key;
  return static_cast<uint32_t>(r.handle_count);
}

Result<Brenn95HandleKey> brenn95_lookup_handle(const Brenn95Runtime& r, uint32_t handle) {
  // Handle 0 and handles above the count are refused before the subtraction, which would otherwise
  // wrap for 0.
  if (handle == 0 || handle > r.handle_count) return Error::InvalidBrenn95GuestPointer;
  return r.handles[handle - 1];
}

Error brenn95_local_time(Brenn95Runtime& r, Brenn95Interpreter& in) {
  const int64_t now_ms = r.platform->realtime_ms ? r.platform->realtime_ms() : clock_realtime_ms();
  const time_t seconds = static_cast<time_t>(now_ms / 1000);
  tm local{};
  // The time is converted before the code is read, so a failure here leaves the reader where it
  // was.
  if (!localtime_r(&seconds, &local)) return Error::Brenn95LocalTimeUnavailable;
  // This is a reference to the interpreter's own reader, so every advance below moves the script
  // position itself.
  MesCodeReader& c = in.expr.reader;
  if (c.length - c.position < 2 || c.position >= c.length) return Error::EndOfCode;
  // The statement's first byte is skipped and the second is the target letter; the index
  // expression follows them.
  const uint8_t letter = c.code[c.position + 1];
  c.position += 2;
  Result<uint16_t> index = mes_eval_expr(in.expr, c);
  if (!index.ok()) return index.error;
  // An index of 8 or more still consumes the whole statement but stores nothing, and in that case
  // the letter is not checked either.
  if (index.value < 8) {
    if (letter < 'A' || letter > 'Z') return Error::InvalidVariableToken;
    // Index 0 is the full year, 1 the month from 1, 2 the weekday with Sunday as 0, then day,
    // hour, minute, second and milliseconds. The last is kept non-negative: a clock value of -1 ms
    // gives 999.
    const int64_t parts[8] = {int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_wday,
                              local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                              ((now_ms % 1000) + 1000) % 1000};
    const int64_t v = parts[index.value];
    // Letter variables are 16 bits each, so C lies 4 bytes past the first. The value is stored as
    // packed decimal, the year 2024 as 0x2024.
    KZ3_TRY(b95_put16(in.guest, b95::kLetters + 2u * (letter - 'A'),
                      bcd4(static_cast<uint64_t>(v < 0 ? 0 : v))));
  }
  // A byte 2 after the expression is optional and is swallowed if present.
  if (c.position < c.length && c.code[c.position] == 2) ++c.position;
  return Error::None;
}

Error brenn95_set_call_detail(Brenn95Runtime& r, const MesParamList& p) {
  r.last_call.params = p;
  r.last_call.parsed = 1;
  return Error::None;
}

}  // namespace kz3
