// ui/popup_menu.h: the games' menus shown as popup windows. Each open menu
// level is a borderless popup window with its own renderer, texture and a
// 24-bit surface drawn in a fixed light-grey scheme; popup_menu_run opens a
// Menu, runs a modal loop until a command is chosen or the menu is
// dismissed, and then runs the chosen action. The UI service table gives
// the loop its text, icons, cursor, clock and host services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/alloc.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "core/log.h"
#include "ui/menu.h"
#include "platform/platform_context.h"
#include "text/text.h"

struct SDL_Surface;

namespace kz3 {

struct FontState;
struct InputState;
struct CursorService;

// ---- The UI services ------------------------------------------------------------

// The popup menus' diagnostic sinks: menu warnings (kinds 0 to 2) and window
// errors with the platform's error text (kinds 0 to 21).
struct PopupMenuDiagSink {
  void* ctx = nullptr;
  void (*report)(void* ctx, uint8_t kind, int32_t value) = nullptr;
};

// What the UI services work on.
struct UiContext {
  PlatformContext* platform = nullptr;
  PopupMenuDiagSink menu_sink{};
  PopupDiagSink window_sink{};
  GfxContext* gfx = nullptr;
  FontState* fonts = nullptr;
  InputState* input = nullptr;
  CursorService* cursor = nullptr;
  uint32_t frame_mark = 0;  // the 16 ms pace of wait_frame
};

struct UiServices {
  UiWidth (*measure_text)(UiContext& c, const char* text);
  Error (*draw_text)(UiContext& c, SDL_Surface* dst, int32_t x, int32_t y, const char* text,
                     GfxColor colour);
  SDL_Surface* (*get_icon)(UiContext& c, int32_t n);
  void (*report_menu)(UiContext& c, uint8_t kind, int32_t value);
  Error (*report_window)(UiContext& c, uint8_t kind, const char* text, size_t len);
  Error (*window_event)(UiContext& c, const SDL_Event& e);
  Error (*present)(UiContext& c);
  void (*default_cursor)(UiContext& c);
  Error (*restore_cursor)(UiContext& c);
  uint32_t (*get_ticks)(UiContext& c);
  Error (*wait_frame)(UiContext& c, uint32_t interval);
  Error (*pre_poll)(UiContext& c);
  uint64_t (*input_generation)(UiContext& c);
};

// The engine's UI services over the context's records.
const UiServices& ui_services();
// The two sinks over a console (the catalogues below).
PopupMenuDiagSink popup_menu_console_sink(LogConsole& console);
PopupDiagSink popup_window_console_sink(LogConsole& console);

// The popup catalogues (source file popup_menu): menu warnings and window
// errors; a window error answers the printer's code.
void popup_menu_report_menu(LogConsole& console, uint8_t kind, int32_t value);
Error popup_menu_report_window(LogConsole& console, uint8_t kind, const char* text,
                               size_t len);

// ---- The popup host ----------------------------------------------------------------

struct PopupNode {
  Menu* menu = nullptr;
  uint64_t hovered = 0;
  uint8_t hover = 0;
  uint64_t pressed = 0;
  uint8_t press = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Surface* surface = nullptr;
  PopupNode* parent = nullptr;
  PopupNode* child = nullptr;
  PopupNode* next_open = nullptr;
  uint32_t window_id = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t label_x = 0;
  int32_t key_x = 0;
  uint8_t open = 0;
  uint8_t reported = 0;
  uint8_t allocated = 0;  // made through the allocator (submenu levels)
};

inline constexpr size_t kPopupDelayedSlots = 16;
inline constexpr uint32_t kPopupDelayMs = 200;

struct PopupDelayedOpen {
  Menu* submenu = nullptr;
  uint64_t item = 0;
  PopupNode* parent = nullptr;
  uint32_t due = 0;  // 0: free
};
struct PopupDelayedClose {
  PopupNode* node = nullptr;
  uint32_t due = 0;
};

enum PopupColour : uint8_t {
  kPopupBackground = 0,
  kPopupText,
  kPopupHighlight,
  kPopupHighlightText,
  kPopupEmboss,
  kPopupDisabledText,
  kPopupLightEdge,
  kPopupShadow,
  kPopupDarkEdge,
};
extern const uint8_t kPopupScheme[9][3];

struct PopupHost {
  Allocator allocator{};
  void* platform_user = nullptr;
  const PopupWindowServices* platform = nullptr;
  UiContext* ui_ctx = nullptr;
  const UiServices* ui = nullptr;
  struct {
    void* ctx = nullptr;
    void (*fn)(void* ctx, uint64_t items, uint32_t window, uint8_t open) = nullptr;
    uint8_t enabled = 0;
  } trace_hook;
  PopupNode* open_list = nullptr;
  SDL_Surface* arrow[2] = {};
  SDL_Surface* checkmark[2] = {};
  PopupDelayedOpen delayed_open[kPopupDelayedSlots];
  PopupDelayedClose delayed_close[kPopupDelayedSlots];
  PopupNode* running_root = nullptr;
  uint32_t main_window = 0;
  uint32_t mapped[9] = {};
  uint8_t colours_mapped = 0;
  uint8_t wayland = 0;
  uint8_t scheme[9][3] = {};
};

// Set-up's record: the scheme, the game window, the services.
void popup_host_init(PopupHost& h, Allocator a, const PopupWindowServices* platform,
                     void* platform_user, UiContext* ui_ctx, const UiServices* ui,
                     uint32_t main_window);
// Teardown: closes an open menu and frees the arrow and checkmark images.
void popup_host_free(PopupHost& h);

Error popup_menu_run(PopupHost& h, Menu& m, int32_t x, int32_t y);
Result<PopupNode*> popup_menu_draw(PopupHost& h, Menu& m, int32_t x, int32_t y,
                                   PopupNode* node);
Error popup_menu_draw_entry(PopupHost& h, PopupNode& n, uint64_t item, bool highlighted);
Error popup_menu_refresh(PopupHost& h, PopupNode& n);
void popup_menu_free(PopupHost& h, PopupNode& n);
void popup_menu_close_all(PopupHost& h, PopupNode& n);
void popup_menu_cancel_close(PopupHost& h, PopupNode& n);
// The session's outside close: clears every open node's press, frees the
// tree from its root and drops the delayed opens and closes. False when no
// menu is open.
bool popup_menu_close_from_outside(PopupHost& h);

}  // namespace kz3
