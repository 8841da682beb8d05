// ui/menu.cpp: the menu model and the three games' menus: brenn's system menu
// with its item window and message hiding, pallowen's menu table and its
// schedule and status windows, ivra's game menu, and the host's game-menu
// request. Menus live only while shown; what outlives them is written into
// the drivers' records.
#include "ui/menu.h"

#include <climits>
#include <cstring>

#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// Null text becomes an empty string with its own one-byte block. The length handed back leaves out
// the NUL, and free_text adds it again, so the two have to agree on n + 1.
Result<char*> copy_text(Allocator a, const char* text, uint64_t* len) {
  const uint64_t n = text ? std::strlen(text) : 0;
  auto* p = static_cast<char*>(allocator_alloc(a, n + 1, 1));
  if (!p) return Error::OutOfMemory;
  if (n) std::memcpy(p, text, n);
  p[n] = 0;
  *len = n;
  return p;
}

// Cuts the label at its first NUL so that the stored length equals what strlen would give on the
// copy. A view of the 6 bytes "Load", NUL, "x" is stored with length 4 in a 5-byte block.
Result<char*> copy_label(Allocator a, std::string_view label, uint64_t* len) {
  const size_t nul = label.find('\0');
  const uint64_t n = nul == std::string_view::npos ? label.size() : nul;
  auto* p = static_cast<char*>(allocator_alloc(a, n + 1, 1));
  if (!p) return Error::OutOfMemory;
  if (n) std::memcpy(p, label.data(), n);
  p[n] = 0;
  *len = n;
  return p;
}

// The allocator is given the block's size on release, so len must still be the length the copy
// function reported. Items without a label or hint pass null here and are skipped.
void free_text(Allocator a, char* p, uint64_t len) {
  if (p) allocator_free(a, p, len + 1, 1);
}

// Releases what an item owns but not the record itself, which sits in a menu's array or on a
// caller's stack. A submenu goes through menu_items_free, which calls back here, so a whole tree
// is released depth first.
void free_item(Allocator a, MenuItem& it) {
  free_text(a, it.label, it.label_len);
  free_text(a, it.key_hint, it.key_hint_len);
  if (it.kind == MenuItemKind::Submenu) menu_items_free(it.submenu);
}

}  // namespace

Result<Menu*> menu_new(Allocator a) {
  Menu* m = allocator_new<Menu>(a);
  if (!m) return Error::OutOfMemory;
  // The menu keeps its allocator because menu_items_free later returns the item array, the labels,
  // the hints and the Menu itself through it. Text stored in an item must therefore come from this
  // same allocator.
  m->allocator = a;
  return m;
}

// Takes over the item's buffers only on success. On either error the menu is unchanged and the
// buffers still belong to the caller, which has to free them. The id, row offset and laid-out mark
// in the passed item are ignored and set afresh.
Result<int32_t> menu_item_alloc(Menu& m, const MenuItem& item) {
  if (m.next_id == INT32_MAX) return Error::MenuIdOverflow;
  if (m.count == m.capacity) {
    // Grows by about half, plus one so that an empty menu gets started: capacities run 0, 1, 2, 4,
    // 7, 11. The old array is released only after the new one is filled, so a failed allocation
    // loses nothing.
    uint64_t cap = m.capacity;
    while (cap <= m.count) cap = cap + cap / 2 + 1;
    auto* p = static_cast<MenuItem*>(
        allocator_alloc(m.allocator, cap * sizeof(MenuItem), alignof(MenuItem)));
    if (!p) return Error::OutOfMemory;
    for (uint64_t i = 0; i < m.count; ++i) p[i] = m.items[i];
    if (m.items)
      allocator_free(m.allocator, m.items, m.capacity * sizeof(MenuItem), alignof(MenuItem));
    m.items = p;
    m.capacity = cap;
  }
  MenuItem& it = m.items[m.count++];
  it = item;
  it.id = m.next_id++;
  it.row_y = 0;
  it.laid_out = 0;
  return it.id;
}

// Builds the item on the stack, then hands it to menu_item_alloc. Until that succeeds the copied
// texts belong to this function, so each failure path frees what has been copied so far. A null
// action is accepted, as the Cancel entry of brenn's menu shows.
Result<int32_t> menu_item_add(Menu& m, int32_t icon, std::string_view label,
                              const char* key_hint, MenuCommandFn action, void* user) {
  MenuItem it;
  it.kind = MenuItemKind::Command;
  Result<char*> l = copy_label(m.allocator, label, &it.label_len);
  if (!l.ok()) return l.error;
  it.label = l.value;
  if (key_hint) {
    Result<char*> k = copy_text(m.allocator, key_hint, &it.key_hint_len);
    if (!k.ok()) {
      free_text(m.allocator, it.label, it.label_len);
      return k.error;
    }
    it.key_hint = k.value;
  }
  it.command = action;
  it.user = user;
  it.icon = icon;
  it.label_present = 1;
  it.enabled = 1;
  it.usable = 1;
  Result<int32_t> id = menu_item_alloc(m, it);
  if (!id.ok()) free_item(m.allocator, it);
  return id;
}

// Separators own no text and stay disabled and unusable by default, but they do use up an id, so
// the ids of the commands around them are not consecutive.
Result<int32_t> menu_add_separator(Menu& m) {
  MenuItem it;
  it.kind = MenuItemKind::Separator;
  it.icon = 0;
  return menu_item_alloc(m, it);
}

// Each entry is an ordinary item that carries the group's first id, its size and its own index, so
// the group can be found again from any member. If an entry fails, the earlier ones stay in the
// menu, still naming the full size; radio_submenu discards the whole menu in that case.
Result<int32_t> menu_add_choice_group(Menu& m, const char* const* labels, uint64_t label_count,
                                      uint32_t entries, uint32_t checked, MenuChoiceFn action,
                                      void* user) {
  if (label_count < entries) return Error::LabelArrayBounds;
  // Taken before the loop, because menu_item_alloc hands out consecutive ids: with next_id at 5
  // and three entries, the group has ids 5, 6 and 7.
  const uint32_t first = uint32_t(m.next_id);
  for (uint32_t i = 0; i < entries; ++i) {
    MenuItem it;
    it.kind = MenuItemKind::Choice;
    Result<char*> l = copy_label(m.allocator, labels[i] ? labels[i] : "", &it.label_len);
    if (!l.ok()) return l.error;
    it.label = l.value;
    it.choice = action;
    it.user = user;
    it.group_first = first;
    it.group_size = entries;
    it.group_index = i;
    // A checked value at or above entries leaves the whole group unchecked.
    it.checked = i == checked ? 1 : 0;
    it.label_present = 1;
    it.enabled = 1;
    it.usable = 1;
    Result<int32_t> id = menu_item_alloc(m, it);
    if (!id.ok()) {
      free_item(m.allocator, it);
      return id.error;
    }
  }
  return int32_t(first);
}

Result<int32_t> menu_build_submenu(Menu& m, std::string_view label, Menu* sub) {
  if (!sub) return Error::InvalidArgument;
  // A menu can hang under one parent only; with two, menu_items_free would reach it twice.
  if (sub->parent) return Error::AlreadyOwnedSubmenu;
  // Walks from m up to the root. If sub were m or one of its ancestors, freeing the tree would run
  // in a circle.
  for (const Menu* p = &m; p; p = p->parent)
    if (p == sub) return Error::CyclicMenuOwnership;
  MenuItem it;
  it.kind = MenuItemKind::Submenu;
  Result<char*> l = copy_label(m.allocator, label, &it.label_len);
  if (!l.ok()) return l.error;
  it.label = l.value;
  it.submenu = sub;
  it.label_present = 1;
  it.enabled = 1;
  it.usable = 1;
  Result<int32_t> id = menu_item_alloc(m, it);
  if (!id.ok()) {
    // Frees just the label. free_item would also release sub, which stays with the caller when
    // adding fails.
    free_text(m.allocator, it.label, it.label_len);
    return id.error;
  }
  // Set last, so that sub counts as owned only once an item really holds it.
  sub->parent = &m;
  return id;
}

// Accepts null. The allocator is copied out first because it is stored in the Menu being released.
// The parent's item is not updated, so an owned submenu should go down with its parent and not on
// its own.
void menu_items_free(Menu* m) {
  if (!m) return;
  const Allocator a = m->allocator;
  for (uint64_t i = 0; i < m->count; ++i) free_item(a, m->items[i]);
  if (m->items) allocator_free(a, m->items, m->capacity * sizeof(MenuItem), alignof(MenuItem));
  allocator_delete(a, m);
}

// Searches this menu alone, not its submenus, whose ids start again at 0. The pointer goes stale
// once menu_item_alloc moves the array, so use it before adding more items.
MenuItem* menu_find_item(Menu& m, int32_t id) {
  for (uint64_t i = 0; i < m.count; ++i)
    if (m.items[i].id == id) return &m.items[i];
  return nullptr;
}

// ---- brenn ---------------------------------------------------------------------

namespace {

// Ties the top menu to the scope of menu_system_build, so the early error returns and the normal
// end release the same tree.
struct MenuFree {
  Menu* m;
  ~MenuFree() { menu_items_free(m); }
};

// Engine commands as the System table takes them: the payload's fields in
// order in six words, then the command number.
constexpr uint8_t kCmdCopy = 2;
constexpr uint8_t kCmdPlayMusic = 18;
constexpr uint8_t kCmdPlaySound = 19;
constexpr uint8_t kCmdStopChannel = 20;

// The field order is the order of the words the engine command receives: source rectangle, source
// number, destination point, destination number. Reordering the fields changes the command.
struct CopyPayload {
  GfxRect r;
  uint32_t src = 0;
  GfxPoint p;
  uint32_t dst = 0;
};
// Shared by the sound and music commands. The text is a pointer and a length and is not copied
// here; value is 0 for a sound and 1 for music.
struct TextPayload {
  const char* text = nullptr;
  uint64_t len = 0;
  uint32_t value = 0;
};

template <class P>
Error command(BrennMenuContext& c, uint8_t number, const P& payload) {
  if (!c.sys || !c.sys->command) return Error::UnboundOperation;
  return c.sys->command(c.sys->context,
                        engine_command(static_cast<EngineCommandKind>(number), payload));
}

Error play_sound(BrennMenuContext& c, std::string_view name) {
  return command(c, kCmdPlaySound, TextPayload{name.data(), name.size(), 0});
}

Error stop_channel(BrennMenuContext& c, uint32_t channel) {
  return command(c, kCmdStopChannel, channel);
}

// Save and Load: the screen request when allowed, else the error sound.
Error request_screen(BrennMenuContext& c, uint8_t allowed, uint8_t& requested) {
  // The request is just a flag left in the context; no screen is opened here. The sound comes
  // first, so a sound error leaves the flag unset. A refused request with sound switched off does
  // nothing and still reports success.
  if (allowed) {
    if (c.sound)
      if (Error e = play_sound(c, "winopn.wav"); e != Error::None) return e;
    requested = 1;
    return Error::None;
  }
  if (c.sound) return play_sound(c, "error.wav");
  return Error::None;
}

Error act_item_window(void* u) {
  auto& c = *static_cast<BrennMenuContext*>(u);
  if (!c.item_window) return Error::UnboundOperation;
  return menu_item_window_toggle(*c.item_window);
}
Error act_save(void* u) {
  auto& c = *static_cast<BrennMenuContext*>(u);
  return request_screen(c, c.save_allowed, c.save_requested);
}
Error act_load(void* u) {
  auto& c = *static_cast<BrennMenuContext*>(u);
  return request_screen(c, c.load_allowed, c.load_requested);
}
// The entry works as a toggle. While the message is hidden, choosing it again only clears the
// flag; the earlier menu_message_hide call, still waiting on that flag, brings the message back.
Error act_hide(void* u) {
  auto& c = *static_cast<BrennMenuContext*>(u);
  if (c.message_hidden == 1) {
    c.message_hidden = 0;  // a waiting menu_message_hide ends its wait
    return Error::None;
  }
  return menu_message_hide(c);
}
// Index 0 is "On" and 1 is "Off", the order of kOnOff in menu_system_build. Off stops channels 0
// and 1 before clearing flag 11, so a failed stop leaves the flag as it was and the menu still
// shows "On" next time.
Error act_music(uint32_t index, void* u) {
  auto& c = *static_cast<BrennMenuContext*>(u);
  if (!c.vm) return Error::UnboundOperation;
  if (index == 1) {
    if (Error e = stop_channel(c, 0); e != Error::None) return e;
    if (Error e = stop_channel(c, 1); e != Error::None) return e;
    return vm_flag_clear(*c.vm, 11);
  }
  if (Error e = vm_flag_set(*c.vm, 11); e != Error::None) return e;
  // The name may fill all 32 bytes without a NUL, so the search is bounded by the array and the
  // full size is used when none is found.
  const void* z = std::memchr(c.music_name, 0, sizeof c.music_name);
  const size_t n = z ? size_t(static_cast<const uint8_t*>(z) - c.music_name) : sizeof c.music_name;
  return command(c, kCmdPlayMusic,
                 TextPayload{reinterpret_cast<const char*>(c.music_name), n, 1});
}
// Same index order as act_music, on channel 4 and flag 10. On merely sets the flag; nothing is
// started here.
Error act_voice(uint32_t index, void* u) {
  auto& c = *static_cast<BrennMenuContext*>(u);
  if (!c.vm) return Error::UnboundOperation;
  if (index == 1) {
    if (Error e = stop_channel(c, 4); e != Error::None) return e;
    return vm_flag_clear(*c.vm, 10);
  }
  return vm_flag_set(*c.vm, 10);
}
// Stores the index itself (0 Fast, 1 Normal, 2 Slow), which menu_system_build passes back as the
// checked entry the next time.
Error act_speed(uint32_t index, void* u) {
  static_cast<BrennMenuContext*>(u)->move_speed = index;
  return Error::None;
}
Error act_quit(void* u) {
  auto& c = *static_cast<BrennMenuContext*>(u);
  if (!c.confirm_quit || !c.request) return Error::UnboundOperation;
  // Starts at 0, so a callback that leaves the answer alone means no. Any answer but 1 counts as a
  // refusal and not as an error.
  uint8_t yes = 0;
  if (Error e = c.confirm_quit(c.ctx, &yes); e != Error::None) return e;
  if (yes != 1) return Error::None;
  BrennRequest r;
  r.kind = 0;
  return c.request(c.ctx, r);
}

// Wraps one radio group in a menu of its own. The menu has no owner yet, so a failed group frees
// it together with the entries already added.
Result<Menu*> radio_submenu(Allocator a, const char* const* labels, uint32_t n,
                            uint32_t checked, MenuChoiceFn fn, void* user) {
  Result<Menu*> m = menu_new(a);
  if (!m.ok()) return m.error;
  Result<int32_t> id = menu_add_choice_group(*m.value, labels, n, n, checked, fn, user);
  if (!id.ok()) {
    menu_items_free(m.value);
    return id.error;
  }
  return m.value;
}

// An id present in the menu being built is switched off directly. Otherwise the change goes to the
// driver as a request.
Error disable(BrennMenuContext& c, Menu& top, int32_t id) {
  if (MenuItem* it = menu_find_item(top, id)) {
    it->enabled = 0;
    return Error::None;
  }
  return menu_item_disable_request(c, id);
}

// The submenu is owned by the caller until it is added.
Error add_submenu(Menu& parent, std::string_view label, Result<Menu*> sub) {
  // Takes the Result itself so that radio_submenu can be nested in the call; a failed build passes
  // straight through as its error.
  if (!sub.ok()) return sub.error;
  Result<int32_t> id = menu_build_submenu(parent, label, sub.value);
  if (!id.ok()) {
    menu_items_free(sub.value);
    return id.error;
  }
  return Error::None;
}

}  // namespace

Error menu_item_disable_request(BrennMenuContext& c, int32_t id) {
  if (!c.request) return Error::UnboundOperation;
  BrennRequest r;
  // Kind 1 carries the id in the first payload word and 0 in the second; the rest of the 96 bytes
  // stays zero.
  r.kind = 1;
  const uint32_t words[2] = {uint32_t(id), 0};
  std::memcpy(r.payload, words, sizeof words);
  return c.request(c.ctx, r);
}

// Builds the menu from the current flags and permissions, shows it at the pointer and frees it
// before returning. The items hold &c as their user pointer, which works because the tree never
// outlives this call. The show callback must be finished with the menu when it returns.
Error menu_system_build(BrennMenuContext& c) {
  if (!c.vm || !c.show || !c.pointer || !c.window_offset) return Error::UnboundOperation;
  const Allocator a = c.allocator;
  Result<Menu*> top = menu_new(a);
  if (!top.ok()) return top.error;
  // From here on the top menu and all that has been added to it are released on return. The
  // Options menu is not covered until it has been added.
  MenuFree guard{top.value};
  Menu& m = *top.value;
  Result<bool> music = menu_check_condition(*c.vm, 11);
  if (!music.ok()) return music.error;
  Result<bool> voice = menu_check_condition(*c.vm, 10);
  if (!voice.ok()) return voice.error;
  const BrennItemWindow* w = c.item_window;

  Result<int32_t> item = menu_item_add(m, 1, "Item Window", "Space", act_item_window, &c);
  if (!item.ok()) return item.error;
  Result<int32_t> save = menu_item_add(m, 4, "Save Data", "S", act_save, &c);
  if (!save.ok()) return save.error;
  Result<int32_t> load = menu_item_add(m, 3, "Load Data", "L", act_load, &c);
  if (!load.ok()) return load.error;
  if (Result<int32_t> s = menu_add_separator(m); !s.ok()) return s.error;
  Result<int32_t> hide = menu_item_add(m, -1, "Hide Message", "Tab", act_hide, &c);
  if (!hide.ok()) return hide.error;
  if (Result<int32_t> s = menu_add_separator(m); !s.ok()) return s.error;

  Result<Menu*> options = menu_new(a);
  if (!options.ok()) return options.error;
  static const char* const kOnOff[] = {"On", "Off"};
  static const char* const kSpeeds[] = {"Fast", "Normal", "Slow"};
  // The chain stops at the first error. Until Options is attached it belongs to this function: the
  // final step hands it over or add_submenu frees it, and an earlier failure frees it in the else
  // branch.
  Error e = add_submenu(*options.value, "Music",
                        radio_submenu(a, kOnOff, 2, music.value ? 0 : 1, act_music, &c));
  if (e == Error::None)
    e = add_submenu(*options.value, "Voice",
                    radio_submenu(a, kOnOff, 2, voice.value ? 0 : 1, act_voice, &c));
  if (e == Error::None)
    e = add_submenu(*options.value, "Move Speed",
                    radio_submenu(a, kSpeeds, 3, c.move_speed, act_speed, &c));
  if (e == Error::None) e = add_submenu(m, "Options", options.value);
  else menu_items_free(options.value);
  if (e != Error::None) return e;
  if (Result<int32_t> s = menu_add_separator(m); !s.ok()) return s.error;
  if (Result<int32_t> q = menu_item_add(m, -1, "Quit Game", "Alt+F4", act_quit, &c); !q.ok())
    return q.error;
  if (Result<int32_t> s = menu_add_separator(m); !s.ok()) return s.error;
  if (Result<int32_t> x = menu_item_add(m, -1, "Cancel", nullptr, nullptr, nullptr); !x.ok())
    return x.error;

  // Entries that can't be used now are kept but disabled, so the menu has the same rows whatever
  // the state. A null item window counts as unavailable.
  const struct {
    int32_t id;
    bool on;
  } conditions[] = {{item.value, w && w->available},
                    {save.value, c.save_allowed != 0},
                    {load.value, c.load_allowed != 0},
                    {hide.value, c.hide_available != 0}};
  for (const auto& k : conditions)
    if (!k.on)
      if (Error d = disable(c, m, k.id); d != Error::None) return d;

  int32_t px = 0, py = 0, ox = 0, oy = 0;
  if (Error p = c.pointer(c.ctx, &px, &py); p != Error::None) return p;
  if (Error p = c.window_offset(c.ctx, &ox, &oy); p != Error::None) return p;
  int32_t x = 0, y = 0;
  // The menu position is the pointer plus the window offset, for example 100 + 40 = 140. The sum
  // is checked because signed overflow is undefined in C++.
  if (__builtin_add_overflow(px, ox, &x) || __builtin_add_overflow(py, oy, &y))
    return Error::SignedOverflow;
  return c.show(c.ctx, m, x, y);
}

// Sends one set of commands when the bar is drawn in the screen (12, 11, 14 to open, 13 to close)
// and another when it has its own window (9, 4, 5, 6, 7 to open, 8 to close). The open flag
// changes only after the first command and the sound succeed, so a failure there lets the next
// call try the same direction again.
Error menu_item_window_toggle(BrennItemWindow& w) {
  if (!w.available) return Error::None;
  if (!w.execute || !w.play) return Error::UnboundOperation;
  auto send = [&](uint8_t n) { return w.execute(w.ctx, BrennItemCommand{0, n}); };
  if (w.open == 1) {
    if (Error e = send(w.in_screen ? 13 : 8); e != Error::None) return e;
    if (Error e = w.play(w.ctx, "wincls.wav", 10); e != Error::None) return e;
    w.open = 0;
    return Error::None;
  }
  if (Error e = send(w.in_screen ? 12 : 9); e != Error::None) return e;
  if (Error e = w.play(w.ctx, "winopn.wav", 10); e != Error::None) return e;
  w.open = 1;
  if (w.in_screen) {
    if (Error e = send(11); e != Error::None) return e;
    return send(14);
  }
  for (uint8_t n : {uint8_t(4), uint8_t(5), uint8_t(6)})
    if (Error e = send(n); e != Error::None) return e;
  return send(7);
}

// Blocks inside wait_idle until the wait ends, then restores the message. The flag is set before
// the wait because act_hide, run during it, clears the flag to end it.
Error menu_message_hide(BrennMenuContext& c) {
  if (!c.hide_available) return Error::None;
  if (!c.sys || !c.wait_idle) return Error::UnboundOperation;
  if (c.message_on_overlay == 1) {
    if (!c.request) return Error::UnboundOperation;
    BrennRequest hide;  // overlay 0 in the first payload word
    hide.kind = 12;
    if (Error e = c.request(c.ctx, hide); e != Error::None) return e;
    c.message_hidden = 1;
    if (Error e = c.wait_idle(*c.sys, &c.message_hidden); e != Error::None) return e;
    BrennRequest show;
    show.kind = 11;
    return c.request(c.ctx, show);
  }
  // Without an overlay, the message area is covered by a 72-row strip of surface 5 that starts at
  // row 316. The copy after the wait takes the strip at row 388 (316 + 72) instead and puts it in
  // the same place.
  if (Error e = command(c, kCmdCopy, CopyPayload{{0, 316, 640, 72}, 5, {0, 388}, 0});
      e != Error::None)
    return e;
  c.message_hidden = 1;
  if (Error e = c.wait_idle(*c.sys, &c.message_hidden); e != Error::None) return e;
  return command(c, kCmdCopy, CopyPayload{{0, 388, 640, 72}, 5, {0, 388}, 0});
}

GameMenuAnswer menu_game_brenn(BrennMenuContext& c) {
  // All three blocks together suppress the menu, and the request then counts as unhandled. Once a
  // build is attempted it counts as handled even if it fails.
  if (c.blocking[0] && c.blocking[1] && c.blocking[2]) return {Error::None, 0};
  return {menu_system_build(c), 1};
}

// ---- pallowen --------------------------------------------------------------------

const MenuTableEntry kPallowenMenuTable[kPallowenMenuEntries] = {
    {"Schedule", "Space", 1, 0, 1},
    {"Items & Status", "F1", 2, 1, 1},
    {nullptr, nullptr, -1, 0, 0},
    {"Restart", nullptr, -1, 2, 1},
    {"Quit", "Alt+F4", -1, 3, 1},
    {nullptr, nullptr, -1, 0, 0},
    {"Cancel", nullptr, -1, 0, 0},
};

Error menu_system_show(PallowenMenuDriver& d) {
  if (!d.menu) return Error::UnboundOperation;
  // Starts at the code for "nothing chosen", so a callback that doesn't write the action ends in
  // the default case. The other codes are the action values in kPallowenMenuTable.
  uint8_t action = 4;
  if (Error e = d.menu(d.ctx, kPallowenMenuTable, kPallowenMenuEntries, &action);
      e != Error::None)
    return e;
  switch (action) {
    case 0: return pallowen_schedule_window_toggle(d);
    case 1: return pallowen_status_window_toggle(d);
    case 2: return d.request ? d.request(d.ctx, 12) : Error::UnboundOperation;
    case 3: {
      if (!d.confirm_quit || !d.request) return Error::UnboundOperation;
      uint8_t yes = 0;
      if (Error e = d.confirm_quit(d.ctx, &yes); e != Error::None) return e;
      return yes == 1 ? d.request(d.ctx, 13) : Error::None;
    }
    default: return Error::None;
  }
}

int32_t pallowen_time_marker(int32_t day, int32_t time) {
  // The time is hours x 100 + minutes, so 2400 and above is no time of day. Days other than 0,
  // early day 1 and late day 6 have no slot either.
  if (time >= 2400 || time < 0) return -1;
  const int32_t hours = time / 100, minutes = time % 100;
  int32_t base = 0;
  // The base is the number of hours from 17:00 to that day's midnight. Day 0 at 08:30 gives (7 +
  // 8) * 4 + 2 = 62, day 1 at 04:45 gives (31 + 4) * 4 + 3 = 143, and day 6 at 17:00 gives 0.
  if (day == 0) base = 7;
  else if (day == 1 && time < 500) base = 31;
  else if (day == 6 && time >= 1700) base = -17;
  else return -1;
  return (base + hours) * 4 + minutes / 15;
}

namespace {

// Serves both windows; schedule picks the content step. Closing sends request 9, opening fills the
// window first and then sends request 8, each followed by its sound.
Error window_toggle(PallowenMenuDriver& d, PallowenWindow& w, bool schedule) {
  if (!d.window_request || !d.play || !d.vm) return Error::UnboundOperation;
  if (w.open) {
    if (!w.surface) return Error::UninitializedWindow;
    if (Error e = d.window_request(d.ctx, 9, w); e != Error::None) return e;
    if (Error e = d.play(d.ctx, "se03.wav", 8); e != Error::None) return e;
    w.open = 0;
    return Error::None;
  }
  Result<uint16_t> day = vm_mem_read16(*d.vm, vm_sysvar16_raw_offset(*d.vm, 60));
  if (!day.ok()) return day.error;
  Result<uint16_t> time = vm_mem_read16(*d.vm, vm_sysvar16_raw_offset(*d.vm, 61));
  if (!time.ok()) return time.error;
  // The variables are read as unsigned words, so the cast is needed for 0xFFFF to compare equal to
  // -1.
  const int32_t dc = int16_t(day.value), t = int16_t(time.value);
  // With no day or time set, or at exactly 05:00 on day 1, the window stays closed and no error is
  // reported. That time is also the first one past the range of the time marker.
  if (dc == -1 || t == -1 || (dc == 1 && t == 500)) return Error::None;
  w.open = 1;
  if (schedule) {
    w.time_marker = pallowen_time_marker(dc, t);
    // Scrolls to the marker, capped at 136 and rounded down to an even slot: 63 becomes 62 and 143
    // becomes 136. Without a marker the previous scroll position is kept.
    if (w.time_marker >= 0) w.scroll = (w.time_marker < 136 ? w.time_marker : 136) & ~1;
    if (!d.read_schedule) return Error::UnboundOperation;
    if (Error e = d.read_schedule(d.ctx, w); e != Error::None) return e;
  } else {
    if (!d.draw_status_band) return Error::UnboundOperation;
    if (Error e = d.draw_status_band(d.ctx, w); e != Error::None) return e;
  }
  if (!w.surface) return Error::UninitializedWindow;
  if (Error e = d.window_request(d.ctx, 8, w); e != Error::None) return e;
  return d.play(d.ctx, "se02.wav", 8);
}

}  // namespace

Error pallowen_schedule_window_toggle(PallowenMenuDriver& d) {
  return window_toggle(d, d.schedule, true);
}
Error pallowen_status_window_toggle(PallowenMenuDriver& d) {
  return window_toggle(d, d.status, false);
}

// Writes the indices in ascending order: 16 for 10 to 25, 16 for 26 to 41 and always the 204 from
// 42 to 245. out therefore needs room for 236 entries; there is no bounds check.
size_t pallowen_fade_indices(bool variable69_zero, bool include_26_to_41, uint8_t* out) {
  size_t n = 0;
  if (variable69_zero)
    for (uint32_t i = 10; i <= 25; ++i) out[n++] = uint8_t(i);
  if (include_26_to_41)
    for (uint32_t i = 26; i <= 41; ++i) out[n++] = uint8_t(i);
  for (uint32_t i = 42; i <= 245; ++i) out[n++] = uint8_t(i);
  return n;
}

namespace {

// Polled by the palette operation. A nonzero variable 19 keeps the fade going; otherwise query 6
// decides, and an answer of 0 means continue. The answer starts at 1 and a failed or unbound query
// returns false, so doubt ends the fade.
bool fade_keep_going(PallowenMenuDriver& d) {
  Result<uint16_t> v = vm_mem_read16(*d.vm, vm_sysvar16_raw_offset(*d.vm, 19));
  if (v.ok() && v.value != 0) return true;
  uint32_t answer = 1;
  if (!d.state_query || d.state_query(d.ctx, 6, &answer) != Error::None) return false;
  return answer == 0;
}

}  // namespace

Error pallowen_palette_fade_list(PallowenMenuDriver& d, const uint8_t* source,
                                 bool include_26_to_41) {
  if (!d.vm || !d.palette_set) return Error::UnboundOperation;
  Result<uint16_t> v69 = vm_mem_read16(*d.vm, vm_sysvar16_raw_offset(*d.vm, 69));
  if (!v69.ok()) return v69.error;
  Result<uint16_t> v13 = vm_mem_read16(*d.vm, vm_sysvar16_raw_offset(*d.vm, 13));
  if (!v13.ok()) return v13.error;
  // Sized for the longest list pallowen_fade_indices can write, 16 + 16 + 204. Raise it if the
  // ranges there grow.
  uint8_t list[236];
  const size_t n = pallowen_fade_indices(v69.value == 0, include_26_to_41, list);
  // The fade time is variable 13 times 16 ms, so 30 gives 480 ms. Even 65535 gives 1048560, which
  // fits in 32 bits.
  return d.palette_set(d.gfx, d, source, list, n, uint32_t(v13.value) * 16, fade_keep_going);
}

GameMenuAnswer menu_game_pallowen(PallowenMenuDriver& d) { return {menu_system_show(d), 1}; }

// ---- ivra ------------------------------------------------------------------------

namespace {

constexpr struct {
  const char* label;
  uint32_t command;
} kIvraEntries[kIvraMenuSlots] = {{"Load", 40004}, {"Save", 40003},   {"Settings", 40002},
                                  {"Manual", 40005}, {"Quit", 40001}, {"Cancel", 0}};

// Only records the choice in the owning GameMenu; menu_game_ivra acts on it after the menu has
// closed. Cancel also sets the flag, but with command 0.
Error ivra_choose(void* u) {
  auto& slot = *static_cast<GameMenuSlot*>(u);
  if (!slot.enabled) return Error::None;
  slot.menu->chosen = slot.command;
  slot.menu->chosen_flag = 1;
  return Error::None;
}

// Save needs byte 2144 to be exactly 1, and Load needs byte 2128 to be 1 as well. State 0x00010001
// allows Save but not Load; 0x01010001 allows both.
bool entry_enabled(uint32_t state, uint32_t command) {
  const uint8_t b2144 = uint8_t(state >> 16), b2128 = uint8_t(state >> 24);
  if (command == 40003) return b2144 == 1;
  if (command == 40004) return b2144 == 1 && b2128 == 1;
  return true;
}

}  // namespace

Result<uint32_t> menu_read_vm_flags(const VmMemory& m) {
  // The highest byte read below is 2144, so the image needs at least 2145 bytes.
  if (m.size < 2145) return Error::OutOfBounds;
  Result<uint16_t> flags = vm_sysvar_read(m, SysVar::Flags);
  if (!flags.ok()) return flags.error;
  return uint32_t(flags.value) | uint32_t(m.image[2144]) << 16 | uint32_t(m.image[2128]) << 24;
}

// Command 0 passes in any state; the rest need bit 0 of the flags before the test for that entry.
bool ivra_game_menu_allowed(uint32_t state, uint32_t command) {
  if (command == 0) return true;
  if (!(state & 1)) return false;
  return entry_enabled(state, command);
}

Result<GameMenu*> ivra_game_menu_build(Allocator a, uint32_t state) {
  GameMenu* g = allocator_new<GameMenu>(a);
  if (!g) return Error::OutOfMemory;
  g->allocator = a;
  Result<Menu*> m = menu_new(a);
  if (!m.ok()) {
    allocator_delete(a, g);
    return m.error;
  }
  g->menu = m.value;
  for (size_t i = 0; i < kIvraMenuSlots; ++i) {
    GameMenuSlot& s = g->slots[i];
    // The slot's address becomes the item's user pointer and the slot points back to g, so the
    // GameMenu must stay where it was allocated while its menu exists.
    s.menu = g;
    s.command = kIvraEntries[i].command;
    s.enabled = entry_enabled(state, s.command) ? 1 : 0;
    Result<int32_t> id = menu_item_add(*g->menu, -1, kIvraEntries[i].label, nullptr,
                                       ivra_choose, &s);
    if (!id.ok()) {
      // g->menu is already set, so this releases the items added so far along with the record.
      menu_record_free(g);
      return id.error;
    }
    if (!s.enabled) menu_find_item(*g->menu, id.value)->enabled = 0;
  }
  return g;
}

// The menu goes first, since its items point at slots inside the record and the record holds the
// allocator for the final release.
void menu_record_free(GameMenu* g) {
  if (!g) return;
  menu_items_free(g->menu);
  allocator_delete(g->allocator, g);
}

GameMenuAnswer menu_game_ivra(IvraMenuDriver& d) {
  if (!d.pending || !d.pending_flag) return {Error::UnboundOperation, 0};
  // Any of these conditions means no menu now: no error, and not handled. The pending flag is
  // among them so that a command not yet picked up isn't overwritten.
  if (d.menu_open || !d.menu_available || d.suppressed || *d.pending_flag || !d.ready[0] ||
      !d.ready[1])
    return {};
  if (!d.vm) return {Error::UnboundOperation, 0};
  Result<uint32_t> state = menu_read_vm_flags(*d.vm);
  if (!state.ok()) return {state.error, 0};
  if (!(state.value & 1) || !d.show_enabled) return {};
  if (!d.show || !d.cursor_reset) return {Error::UnboundOperation, 0};
  Result<GameMenu*> g = ivra_game_menu_build(d.allocator, state.value);
  if (!g.ok()) return {g.error, 0};
  // Used for the failures after the build. It clears menu_open, since a menu_open left at 1 would
  // turn away later requests, and frees the record.
  auto fail = [&](Error e) {
    d.menu_open = 0;
    menu_record_free(g.value);
    return GameMenuAnswer{e, 0};
  };
  if (Error e = d.cursor_reset(d.ctx); e != Error::None) return fail(e);
  d.menu_open = 1;
  if (Error e = d.show(d.ctx, *g.value->menu); e != Error::None) return fail(e);
  d.menu_open = 0;
  if (g.value->chosen_flag && g.value->chosen != 0) {
    // The state is read afresh because the VM bytes may differ from those the menu was built with;
    // a choice no longer allowed is dropped without an error. The flag test guards against a menu
    // closed without a choice, and the nonzero test against Cancel.
    Result<uint32_t> now = menu_read_vm_flags(*d.vm);
    if (!now.ok()) return fail(now.error);
    if (ivra_game_menu_allowed(now.value, g.value->chosen)) {
      *d.pending = g.value->chosen;
      *d.pending_flag = 1;
    }
  }
  menu_record_free(g.value);
  return {Error::None, 1};
}

// ---- The host's request ------------------------------------------------------------

GameMenuAnswer game_menu_open(GameDriverState& d) {
  if (d.bound_state != 2 && d.bound_state != 3) return {Error::GameNotConstructed, 0};
  // A game with no descriptor row or no menu hook gives the default answer, no error and not
  // handled. The settings are synced on both sides of the hook, so the hook starts from mirrored
  // values and its own changes are mirrored before returning, even when it fails.
  const GameDescriptor* row = game_descriptor(d.game);
  menu_settings_sync(d);
  GameMenuAnswer a;
  if (row && row->game_menu) a = row->game_menu(d);
  menu_settings_sync(d);
  return a;
}

Error menu_system_update(GameDriverState& d, bool* opened) {
  const GameMenuAnswer a = game_menu_open(d);
  // An error reports opened as false even if the hook claimed the request as handled. opened may
  // be null.
  if (opened) *opened = a.error == Error::None && a.handled != 0;
  return a.error;
}

void menu_settings_sync(GameDriverState& d) {
  const GameDescriptor* row = game_descriptor(d.game);
  if (row && row->settings_mirror) row->settings_mirror(d);
}

}  // namespace kz3
