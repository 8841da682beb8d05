// The game menus: the menu model, brenn's system menu with its actions,
// item window and message hiding, pallowen's menu and windows with the
// palette fade list, ivra's game menu, the host's request, the state
// mirrors, and the event hooks of brenn and pallowen inside the input step.
#include <SDL_events.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "gfx/gfx.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "platform/platform_context.h"
#include "runtime/engine_record.h"
#include "support/test_heap.h"
#include "text/text.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// ---- A VM memory with `flags` and a condition table -----------------------

struct Vm {
  // m keeps raw pointers to these bytes and to masks, so a copied Vm would still read and write
  // the storage of the one it was copied from.
  std::vector<uint8_t> image;
  FlagMaskTable masks{};
  VmMemory m;
  explicit Vm(GameId game = GameId::Brenn) : image(kVmMemorySize, 0) {
    const GameDescriptor* row = game_descriptor(game);
    // All entries start as 0xFFFF. A test that needs a condition tied to a single bit of flags
    // overwrites that entry afterwards.
    for (auto& v : masks.masks) v = 0xFFFF;
    m.image = image.data();
    m.size = image.size();
    m.layout = row->layout;
    m.profile = row->profile;
    m.masks = &masks;
  }
  uint16_t flags() const { return vm_sysvar_read(m, SysVar::Flags).value; }
  // ASSERT_EQ returns from this helper only. A failed write marks the test as failed, but the
  // calling test goes on.
  void set_flags(uint16_t v) { ASSERT_EQ(vm_sysvar_write(m, SysVar::Flags, v), Error::None); }
  // n is a raw index, not a byte offset. The offset comes from the layout in m, so the game given
  // to the constructor must be the one whose indexes the test uses.
  void set_raw(uint64_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(m, vm_sysvar16_raw_offset(m, n), v), Error::None);
  }
};

// ---- The menu model ----------------------------------------------------------

TEST(MenuModel, IdsGrowthAndOwnership) {
  Result<Menu*> m = menu_new(Allocator{});
  ASSERT_TRUE(m.ok());
  // The id -1 asks for an automatic id. These run from 0 in a new menu without gaps, so the loop
  // counter is also the expected id. Odd items get a key hint and even ones a null hint.
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(menu_item_add(*m.value, -1, "x", i % 2 ? "K" : nullptr, nullptr, nullptr).value, i);
  EXPECT_EQ(m.value->count, 40u);
  const char* labels[] = {"a", "b"};
  // The array holds two labels while the call asks for three choices, so it must be refused before
  // a third label is read.
  EXPECT_EQ(menu_add_choice_group(*m.value, labels, 2, 3, 0, nullptr, nullptr).error,
            Error::LabelArrayBounds);
  Result<int32_t> first = menu_add_choice_group(*m.value, labels, 2, 2, 1, nullptr, nullptr);
  ASSERT_TRUE(first.ok());
  // The call returns the id of the first choice and the others follow it. With 1 as the selected
  // index, the item at first + 1 is the checked one.
  EXPECT_EQ(menu_find_item(*m.value, first.value + 1)->checked, 1);
  EXPECT_EQ(menu_find_item(*m.value, first.value + 1)->group_index, 1u);

  Result<Menu*> sub = menu_new(Allocator{});
  ASSERT_TRUE(menu_build_submenu(*m.value, "Sub", sub.value).ok());
  // sub already hangs below m. A second parent is refused even when it is the same menu.
  EXPECT_EQ(menu_build_submenu(*m.value, "Again", sub.value).error, Error::AlreadyOwnedSubmenu);
  Result<Menu*> other = menu_new(Allocator{});
  ASSERT_TRUE(menu_build_submenu(*sub.value, "Deeper", other.value).ok());
  // By now m holds sub and sub holds other, so attaching m below other would close the ring m,
  // sub, other, m. The check therefore has to look further than the direct parent.
  EXPECT_EQ(menu_build_submenu(*other.value, "Loop", m.value).error, Error::CyclicMenuOwnership);
  EXPECT_EQ(menu_build_submenu(*m.value, "Self", m.value).error, Error::CyclicMenuOwnership);

  // Jumps to the end of the id range instead of adding two billion items. The next automatic id
  // can't be followed by another one in 32 bits.
  m.value->next_id = INT32_MAX;
  // Kept to show that the refused add leaves the item list as it was, with no half-made entry.
  const uint64_t count = m.value->count;
  EXPECT_EQ(menu_item_add(*m.value, -1, "late", "K", nullptr, nullptr).error,
            Error::MenuIdOverflow);
  EXPECT_EQ(m.value->count, count);
  // Only the root is freed here, because sub and other were handed over to the menus above them.
  menu_items_free(m.value);
}

TEST(MenuModel, EveryAllocationFailureFreesWhatWasMade) {
  // Each round makes a later allocation fail, first the 1st, then the 2nd and so on. The loop has
  // no upper bound of its own: it ends with the first round in which n lies past the last
  // allocation and nothing fails.
  for (int n = 1;; ++n) {
    testing::TestHeap heap;
    heap.fail_at = n;
    Result<Menu*> m = menu_new(heap.allocator());
    // When menu_new itself fails there is no menu to free, so it must have released its own memory
    // by the time it returns.
    bool failed = !m.ok();
    if (m.ok()) {
      const char* labels[] = {"On", "Off"};
      // The || stops at the first failure, so the choice group is tried only after the single item
      // was added.
      failed = !menu_item_add(*m.value, 1, "Label", "Key", nullptr, nullptr).ok() ||
               !menu_add_choice_group(*m.value, labels, 2, 2, 0, nullptr, nullptr).ok();
      // Runs after a failed add as well. The menu must still be in a state that can be freed,
      // whichever allocation was refused.
      menu_items_free(m.value);
    }
    // Checked before the break, so the round in which everything succeeds must also end with no
    // live block.
    EXPECT_EQ(heap.live, 0) << n;
    if (!failed) break;
  }
}

// ---- brenn ---------------------------------------------------------------------

struct BrennWorld {
  Vm vm;
  EngineServiceTable sys{};
  BrennItemWindow window{};
  BrennMenuContext c{};
  std::vector<std::string> log;
  // What the show callback does with the menu: pick the item with this label.
  std::string choose;
  std::vector<std::string> shown;
  int32_t px = 10, py = 20;
  uint8_t quit_answer = 1;
  int waits = 0;

  // Wires the callbacks to this object through sys.context, c.ctx and window.ctx. The lambdas
  // capture nothing and get the world back from that pointer, so a BrennWorld has to stay at its
  // address while it is in use.
  BrennWorld() {
    sys.context = this;
    sys.command = [](void* ctx, const EngineCommand& cmd) {
      auto& w = *static_cast<BrennWorld*>(ctx);
      const unsigned type = engine_command_number(cmd);
      std::string s = "cmd " + std::to_string(type);
      if (type == 18 || type == 19) {
        const char* text;
        uint64_t len;
        // Commands 18 and 19 carry a text pointer in payload bytes 0 to 7 and its length in bytes
        // 8 to 15, which takes 8-byte pointers for granted. The text is built from the length, so
        // a name without a NUL is logged whole and no further.
        std::memcpy(&text, cmd.payload, 8);
        std::memcpy(&len, cmd.payload + 8, 8);
        s += " " + std::string(text, len) + " " + std::to_string(engine_command_field(cmd, 4));
      } else if (type == 20) {
        s += " " + std::to_string(engine_command_field(cmd, 0));
      } else if (type == 2) {
        int32_t f[7];
        // Command 2 starts with seven 32-bit numbers, logged in payload order. Command numbers
        // without a branch here are logged by number alone.
        std::memcpy(f, cmd.payload, sizeof f);
        for (int32_t v : f) s += " " + std::to_string(v);
      }
      w.log.push_back(s);
      return Error::None;
    };
    c.sys = &sys;
    c.vm = &vm.m;
    c.item_window = &window;
    c.ctx = this;
    c.pointer = [](void* ctx, int32_t* x, int32_t* y) {
      *x = static_cast<BrennWorld*>(ctx)->px;
      *y = static_cast<BrennWorld*>(ctx)->py;
      return Error::None;
    };
    c.window_offset = [](void*, int32_t* x, int32_t* y) {
      *x = 100;
      *y = 200;
      return Error::None;
    };
    c.show = [](void* ctx, Menu& m, int32_t x, int32_t y) {
      auto& w = *static_cast<BrennWorld*>(ctx);
      w.log.push_back("show " + std::to_string(x) + "," + std::to_string(y));
      // shown is only appended to, so it holds exactly one tree after the first show of a world
      // and several after later ones.
      describe(m, "", w.shown);
      // The chosen action runs while the menu is still being shown, and its error becomes the
      // result of the show call.
      return w.pick(m);
    };
    c.request = [](void* ctx, const BrennRequest& r) {
      uint32_t word;
      // Only the first four payload bytes are logged, as one number, so a difference further on
      // would not show up in the log.
      std::memcpy(&word, r.payload, 4);
      static_cast<BrennWorld*>(ctx)->log.push_back("request " + std::to_string(r.kind) + " " +
                                                   std::to_string(word));
      return Error::None;
    };
    c.confirm_quit = [](void* ctx, uint8_t* a) {
      *a = static_cast<BrennWorld*>(ctx)->quit_answer;
      return Error::None;
    };
    // This callback receives the service table instead of c.ctx, so it finds the world through
    // sys.context. The flag is logged before it is cleared: "wait 1" in an expected log means the
    // message was still marked hidden when the wait began.
    c.wait_idle = [](EngineServiceTable& sys, uint8_t* flag) {
      auto& w = *static_cast<BrennWorld*>(sys.context);
      ++w.waits;
      w.log.push_back("wait " + std::to_string(*flag));
      *flag = 0;
      return Error::None;
    };
    window.ctx = this;
    window.execute = [](void* ctx, const BrennItemCommand& cmd) {
      static_cast<BrennWorld*>(ctx)->log.push_back("item " + std::to_string(cmd.number));
      return Error::None;
    };
    window.play = [](void* ctx, const char* name, size_t len) {
      static_cast<BrennWorld*>(ctx)->log.push_back("play " + std::string(name, len));
      return Error::None;
    };
  }
  // Flattens the tree depth first, with two more spaces of prefix per level, so that a whole menu
  // can be compared with a list of strings. A submenu's own line comes before its items.
  static void describe(const Menu& m, const std::string& prefix, std::vector<std::string>& out) {
    for (uint64_t i = 0; i < m.count; ++i) {
      const MenuItem& it = m.items[i];
      // Handled before the label is read, so a separator needs no label.
      if (it.kind == MenuItemKind::Separator) {
        out.push_back(prefix + "-");
        continue;
      }
      std::string s = prefix + it.label;
      if (it.key_hint) s += std::string(" [") + it.key_hint + "]";
      // Only bit 0 of enabled counts here; other bits may be set without changing the output.
      if (!(it.enabled & 1)) s += " (off)";
      if (it.kind == MenuItemKind::Choice && it.checked) s += " *";
      out.push_back(s);
      if (it.kind == MenuItemKind::Submenu) describe(*it.submenu, prefix + "  ", out);
    }
  }
  // Runs the action of the item labelled `choose` ("Music/Off" walks submenus).
  Error pick(Menu& m) {
    // One name is taken off the path per round. "Options/Music/Off" finds Options, then Music
    // inside it, then Off, which has no slash after it and is run.
    std::string path = choose;
    Menu* cur = &m;
    for (;;) {
      const size_t slash = path.find('/');
      const std::string name = path.substr(0, slash);
      // The search does not stop at a match, so with equal labels in one menu the last one wins.
      MenuItem* hit = nullptr;
      for (uint64_t i = 0; i < cur->count; ++i)
        if (cur->items[i].label && name == cur->items[i].label) hit = &cur->items[i];
      // A label that is not found runs nothing and reports success, which is how a test that
      // leaves choose unset merely shows the menu.
      if (!hit) return Error::None;
      if (slash != std::string::npos) {
        // Every name before the last one has to be a submenu, as its pointer is followed without a
        // check.
        cur = hit->submenu;
        path = path.substr(slash + 1);
        continue;
      }
      // The enabled bit is not looked at, so a test can also run an item that is shown as off. A
      // command without a handler, such as a plain closing entry, counts as success.
      if (hit->kind == MenuItemKind::Command)
        return hit->command ? hit->command(hit->user) : Error::None;
      return hit->choice(hit->group_index, hit->user);
    }
  }
};

TEST(BrennMenu, BuildsTheTreeWithItsStates) {
  BrennWorld w;
  w.window.available = 1;
  w.c.save_allowed = 1;
  // The speed is the index of the choice within its group: 2 marks Slow, the third entry, and
  // choosing Normal stores 1.
  w.c.move_speed = 2;
  // The single bit 0x0004 is clear in flags, so Voice is expected to be off. The entry for music,
  // number 11, keeps 0xFFFF and is expected to show On.
  w.vm.masks.masks[10] = 0x0004;  // voice: off in flags
  ASSERT_EQ(menu_system_build(w.c), Error::None);
  const std::vector<std::string> want = {
      "Item Window [Space]", "Save Data [S]", "Load Data [L] (off)", "-",
      "Hide Message [Tab] (off)", "-", "Options", "  Music", "    On *", "    Off",
      "  Voice", "    On", "    Off *", "  Move Speed", "    Fast", "    Normal", "    Slow *",
      "-", "Quit Game [Alt+F4]", "-", "Cancel"};
  EXPECT_EQ(w.shown, want);
  // The pointer position 10,20 plus the window offset 100,200.
  EXPECT_EQ(w.log.front(), "show 110,220");
  // INT32_MAX plus the offset 100 does not fit into 32 bits, so the build has to fail instead of
  // wrapping to a negative position.
  w.px = INT32_MAX;
  EXPECT_EQ(menu_system_build(w.c), Error::SignedOverflow);
  // px is still INT32_MAX here, so getting OutOfBounds also shows that flags are read before the
  // position is added up.
  w.vm.m.size = 10;  // `flags` outside VM memory
  EXPECT_EQ(menu_system_build(w.c), Error::OutOfBounds);
}

TEST(BrennMenu, Actions) {
  struct Case {
    const char* what;
    const char* choose;
    uint8_t sound, save_allowed;
    std::vector<std::string> want;
  };
  // A forbidden save reports success and differs only in its sound, which the sound field can
  // silence. The quit row relies on quit_answer being 1 by default.
  const Case cases[] = {
      {"save allowed", "Save Data", 1, 1, {"cmd 19 winopn.wav 0"}},
      {"save forbidden, sound", "Save Data", 1, 0, {"cmd 19 error.wav 0"}},
      {"save forbidden, silent", "Save Data", 0, 0, {}},
      {"music off", "Options/Music/Off", 1, 0, {"cmd 20 0", "cmd 20 1"}},
      {"voice off", "Options/Voice/Off", 1, 0, {"cmd 20 4"}},
      {"quit", "Quit Game", 1, 0, {"request 0 0"}},
      {"cancel", "Cancel", 1, 0, {}},
  };
  for (const Case& c : cases) {
    BrennWorld w;
    w.choose = c.choose;
    w.c.sound = c.sound;
    w.c.save_allowed = c.save_allowed;
    ASSERT_EQ(menu_system_build(w.c), Error::None) << c.what;
    w.log.erase(w.log.begin());  // the show line
    EXPECT_EQ(w.log, c.want) << c.what;
    // The comparison with save_allowed works because the only row that allows saving also chooses
    // Save Data. A new row that allows saving but picks something else would need its own expected
    // value.
    EXPECT_EQ(w.c.save_requested, c.save_allowed) << c.what;
  }
}

TEST(BrennMenu, MusicAndSpeedSwitches) {
  BrennWorld w;
  w.vm.masks.masks[11] = 0x0010;
  // The music bit starts set, so choosing Off has something to clear and the 0 below is a real
  // change.
  w.vm.set_flags(0x0010);
  w.choose = "Options/Music/Off";
  ASSERT_EQ(menu_system_build(w.c), Error::None);
  EXPECT_EQ(w.vm.flags(), 0);
  // "On" with a 32-byte name without NUL uses all 32 bytes, looping.
  std::memset(w.c.music_name, 'm', 32);
  w.log.clear();
  w.choose = "Options/Music/On";
  ASSERT_EQ(menu_system_build(w.c), Error::None);
  EXPECT_EQ(w.vm.flags(), 0x0010);
  EXPECT_EQ(w.log.back(), "cmd 18 " + std::string(32, 'm') + " 1");
  std::memset(w.c.music_name, 0, 32);
  ASSERT_EQ(menu_system_build(w.c), Error::None);
  // The name now has length zero, so nothing stands between the two spaces the log puts around it.
  // The command is still sent.
  EXPECT_EQ(w.log.back(), "cmd 18  1");
  w.choose = "Options/Move Speed/Normal";
  ASSERT_EQ(menu_system_build(w.c), Error::None);
  EXPECT_EQ(w.c.move_speed, 1u);
  // The question is answered with no, so the quit request must not follow.
  w.quit_answer = 0;
  w.log.clear();
  w.choose = "Quit Game";
  ASSERT_EQ(menu_system_build(w.c), Error::None);
  EXPECT_EQ(w.log.size(), 1u);  // shown, nothing sent
}

TEST(BrennItemWindowToggle, OpensAndCloses) {
  BrennWorld w;
  // An unavailable window is not an error: the call succeeds without running a command or playing
  // a sound.
  EXPECT_EQ(menu_item_window_toggle(w.window), Error::None);  // not available
  EXPECT_TRUE(w.log.empty());
  w.window.available = 1;
  ASSERT_EQ(menu_item_window_toggle(w.window), Error::None);
  ASSERT_EQ(menu_item_window_toggle(w.window), Error::None);
  // Opening is item 9 and its sound; closing is the five commands 4 to 8 and the other sound. The
  // sound comes last in both, after the commands have succeeded.
  EXPECT_EQ(w.log, (std::vector<std::string>{"item 9", "play winopn.wav", "item 4", "item 5",
                                             "item 6", "item 7", "item 8", "play wincls.wav"}));
  EXPECT_EQ(w.window.open, 0);
  w.log.clear();
  // The same two toggles now take another route, with 12 to open and 11, 14, 13 to close, in that
  // order.
  w.window.in_screen = 1;
  ASSERT_EQ(menu_item_window_toggle(w.window), Error::None);
  ASSERT_EQ(menu_item_window_toggle(w.window), Error::None);
  EXPECT_EQ(w.log, (std::vector<std::string>{"item 12", "play winopn.wav", "item 11", "item 14",
                                             "item 13", "play wincls.wav"}));
  // A failing step keeps the open flag.
  w.window.execute = [](void*, const BrennItemCommand&) { return Error::ItemWindowNotCreated; };
  // The window was closed by the toggle before, so it is an opening that fails here and open has
  // to stay 0.
  EXPECT_EQ(menu_item_window_toggle(w.window), Error::ItemWindowNotCreated);
  EXPECT_EQ(w.window.open, 0);
}

TEST(BrennMessageHide, BothBands) {
  BrennWorld w;
  EXPECT_EQ(menu_message_hide(w.c), Error::None);  // hiding not available
  EXPECT_TRUE(w.log.empty());
  w.c.hide_available = 1;
  ASSERT_EQ(menu_message_hide(w.c), Error::None);
  // The two commands differ only in their second number, 316 before the wait and 388 after it. The
  // order matters: the second one puts the message back and may only go out once the wait has
  // ended.
  EXPECT_EQ(w.log, (std::vector<std::string>{"cmd 2 0 316 640 72 5 0 388", "wait 1",
                                             "cmd 2 0 388 640 72 5 0 388"}));
  w.log.clear();
  // With this flag set, requests 12 and 11 replace the two commands around the same wait.
  w.c.message_on_overlay = 1;
  ASSERT_EQ(menu_message_hide(w.c), Error::None);
  EXPECT_EQ(w.log, (std::vector<std::string>{"request 12 0", "wait 1", "request 11 0"}));
  EXPECT_EQ(w.c.message_hidden, 0);
  // "Hide Message" while hidden only clears the flag.
  w.c.message_hidden = 1;
  w.choose = "Hide Message";
  w.log.clear();
  ASSERT_EQ(menu_system_build(w.c), Error::None);
  EXPECT_EQ(w.c.message_hidden, 0);
  // The one line left is the show itself, so no request and no wait took place.
  EXPECT_EQ(w.log.size(), 1u);
  // A failed wait leaves the message hidden.
  w.c.wait_idle = [](EngineServiceTable&, uint8_t*) { return Error::HostStopRequested; };
  w.log.clear();
  EXPECT_EQ(menu_message_hide(w.c), Error::HostStopRequested);
  EXPECT_EQ(w.c.message_hidden, 1);
  EXPECT_EQ(w.log, (std::vector<std::string>{"request 12 0"}));
}

TEST(BrennMenu, BlockedStatesOpenNothing) {
  BrennWorld w;
  w.c.blocking[0] = w.c.blocking[1] = w.c.blocking[2] = 1;
  GameMenuAnswer a = menu_game_brenn(w.c);
  EXPECT_EQ(a.handled, 0);
  EXPECT_TRUE(w.log.empty());
  // Entries 0 and 2 stay set and the menu is still expected to open, so a set entry does not block
  // by itself.
  w.c.blocking[1] = 0;
  a = menu_game_brenn(w.c);
  EXPECT_EQ(a.handled, 1);
}

// ---- pallowen ------------------------------------------------------------------------

struct PallowenWorld {
  Vm vm{GameId::Pallowen};
  PallowenMenuDriver d{};
  std::vector<std::string> log;
  // The answer the menu callback gives. With 4 the menu closes without a request or a window,
  // which suits tests that only need to see it shown.
  uint8_t action = 4;
  // Only its address is used, as a surface pointer that is not null; without one a window refuses
  // to open.
  int dummy_surface = 0;
  std::vector<uint8_t> fade_list;
  uint32_t fade_ms = 0;

  PallowenWorld() {
    d.vm = &vm.m;
    d.ctx = this;
    d.menu = [](void* ctx, const MenuTableEntry* t, size_t n, uint8_t* a) {
      auto& w = *static_cast<PallowenWorld*>(ctx);
      // The log keeps the entry count and the first label, so the table must have at least one
      // entry.
      w.log.push_back("menu " + std::to_string(n) + " " + t[0].label);
      *a = w.action;
      return Error::None;
    };
    d.request = [](void* ctx, uint8_t kind) {
      static_cast<PallowenWorld*>(ctx)->log.push_back("request " + std::to_string(kind));
      return Error::None;
    };
    d.window_request = [](void* ctx, uint8_t kind, PallowenWindow&) {
      static_cast<PallowenWorld*>(ctx)->log.push_back("window " + std::to_string(kind));
      return Error::None;
    };
    d.play = [](void* ctx, const char* n, size_t len) {
      static_cast<PallowenWorld*>(ctx)->log.push_back("play " + std::string(n, len));
      return Error::None;
    };
    d.confirm_quit = [](void*, uint8_t* a) {
      *a = 1;
      return Error::None;
    };
    d.read_schedule = [](void*, PallowenWindow&) { return Error::None; };
    d.draw_status_band = [](void*, PallowenWindow&) { return Error::None; };
    d.schedule.surface = d.status.surface = &dummy_surface;
    // This callback gets d.gfx as its first argument, not d.ctx, so both have to point at this
    // world. The list is copied because the test looks at it after the call has returned.
    d.palette_set = [](void* gfx, PallowenMenuDriver&, const uint8_t*, const uint8_t* list,
                       size_t n, uint32_t ms, bool (*)(PallowenMenuDriver&)) {
      auto& w = *static_cast<PallowenWorld*>(gfx);
      w.fade_list.assign(list, list + n);
      w.fade_ms = ms;
      return Error::None;
    };
    d.gfx = this;
  }
};

TEST(PallowenMenu, ActionsAndWindows) {
  PallowenWorld w;
  // Raw value 60 is the day and 61 the time written as hours times 100 plus minutes, so this is
  // day 0 at 18:30.
  w.vm.set_raw(60, 0);
  w.vm.set_raw(61, 1830);
  w.action = 0;
  ASSERT_EQ(menu_system_show(w.d), Error::None);
  EXPECT_EQ(w.log, (std::vector<std::string>{"menu 7 Schedule", "window 8", "play se02.wav"}));
  EXPECT_EQ(w.d.schedule.open, 1);
  // Markers count quarter hours: 7 + 18 hours make 100 quarters, and 30 minutes add 2, giving 102.
  // The view is scrolled to the same value.
  EXPECT_EQ(w.d.schedule.time_marker, (7 + 18) * 4 + 2);
  EXPECT_EQ(w.d.schedule.scroll, 102);
  w.log.clear();
  // The action is still 0, and since the schedule is open now, the same entry closes it.
  ASSERT_EQ(menu_system_show(w.d), Error::None);
  EXPECT_EQ(w.log, (std::vector<std::string>{"menu 7 Schedule", "window 9", "play se03.wav"}));
  for (uint8_t action : {uint8_t(2), uint8_t(3), uint8_t(4)}) {
    w.log.clear();
    w.action = action;
    ASSERT_EQ(menu_system_show(w.d), Error::None);
    const std::vector<std::string> want =
        action == 2 ? std::vector<std::string>{"menu 7 Schedule", "request 12"}
        : action == 3 ? std::vector<std::string>{"menu 7 Schedule", "request 13"}
                      : std::vector<std::string>{"menu 7 Schedule"};
    EXPECT_EQ(w.log, want) << int(action);
  }
  // Day 1 at 5:00: nothing opens.
  w.vm.set_raw(60, 1);
  w.vm.set_raw(61, 500);
  w.log.clear();
  ASSERT_EQ(pallowen_status_window_toggle(w.d), Error::None);
  EXPECT_TRUE(w.log.empty());
  // No surface: the window cannot open.
  w.vm.set_raw(61, 600);
  w.d.status.surface = nullptr;
  EXPECT_EQ(pallowen_status_window_toggle(w.d), Error::UninitializedWindow);
}

TEST(PallowenMenu, TimeMarkers) {
  // The scale begins on day 6 at 17:00, the last day before day 0. Midnight of day 0 is seven
  // hours later, and 7 * 4 = 28.
  EXPECT_EQ(pallowen_time_marker(0, 0), 28);
  // Day 1 adds 24 hours to the 7, hence 31. At 4:59 the minutes give 59 / 15 = 3, the last
  // quarter; one minute later, at 5:00, the scale has ended and the answer is -1.
  EXPECT_EQ(pallowen_time_marker(1, 459), (31 + 4) * 4 + 3);
  EXPECT_EQ(pallowen_time_marker(1, 500), -1);
  EXPECT_EQ(pallowen_time_marker(6, 1700), 0);
  EXPECT_EQ(pallowen_time_marker(6, 1659), -1);
  // Hour 24 does not exist in this notation, so it is refused and not taken as midnight of day 1.
  EXPECT_EQ(pallowen_time_marker(0, 2400), -1);
}

TEST(PallowenFade, IndexLists) {
  PallowenWorld w;
  w.vm.set_raw(69, 1);
  w.vm.set_raw(13, 5);
  ASSERT_EQ(pallowen_palette_fade_list(w.d, nullptr, false), Error::None);
  // The three checks agree with an unbroken run of indexes: 245 - 42 + 1 = 204.
  ASSERT_EQ(w.fade_list.size(), 204u);
  EXPECT_EQ(w.fade_list.front(), 42);
  EXPECT_EQ(w.fade_list.back(), 245);
  EXPECT_EQ(w.fade_ms, 80u);
  w.vm.set_raw(69, 0);
  w.vm.set_raw(13, 0);
  ASSERT_EQ(pallowen_palette_fade_list(w.d, nullptr, true), Error::None);
  // Starting at 10 instead of 42 adds 32 entries: 204 + 32 = 236.
  ASSERT_EQ(w.fade_list.size(), 236u);
  EXPECT_EQ(w.fade_list.front(), 10);
  EXPECT_EQ(w.fade_list[16], 26);
  EXPECT_EQ(w.fade_ms, 0u);
  // Sized for the longest list this test expects, 236 entries. The combination below gives 16
  // fewer.
  uint8_t list[236];
  EXPECT_EQ(pallowen_fade_indices(false, true, list), 220u);
}

// ---- ivra ---------------------------------------------------------------------------------

struct IvraWorld {
  Vm vm{GameId::Ivra};
  IvraMenuDriver d{};
  uint32_t pending = 0;
  uint8_t pending_flag = 0;
  std::vector<std::string> shown;
  std::string choose;
  // Runs after the entries were listed and before one is chosen, so a test can change VM memory
  // while the menu is open. The enabled bits were fixed when the menu was built and do not follow
  // such a change.
  std::function<void()> while_open;

  IvraWorld() {
    d.vm = &vm.m;
    d.pending = &pending;
    d.pending_flag = &pending_flag;
    d.menu_available = 1;
    d.ready[0] = d.ready[1] = 1;
    d.show_enabled = 1;
    d.ctx = this;
    d.cursor_reset = [](void*) { return Error::None; };
    d.show = [](void* ctx, Menu& m) {
      auto& w = *static_cast<IvraWorld*>(ctx);
      // menu_open has to be set for the whole time the menu is shown and be back at 0 once the
      // call returns.
      EXPECT_EQ(w.d.menu_open, 1);
      w.shown.clear();
      for (uint64_t i = 0; i < m.count; ++i)
        w.shown.push_back(std::string(m.items[i].label) + (m.items[i].enabled & 1 ? "" : " (off)"));
      if (w.while_open) w.while_open();
      // Entries that are off cannot be chosen here, unlike in BrennWorld::pick. The first match
      // ends the search.
      for (uint64_t i = 0; i < m.count; ++i)
        if (w.choose == m.items[i].label && (m.items[i].enabled & 1))
          return m.items[i].command(m.items[i].user);
      return Error::None;
    };
  }
};

TEST(IvraMenu, EntriesAndPendingCommand) {
  IvraWorld w;
  GameMenuAnswer a = menu_game_ivra(w.d);
  EXPECT_EQ(a.handled, 0);  // bit 0 of `flags` clear
  w.vm.set_flags(1);
  // Byte 2144 allows Save. Byte 2128, which does the same for Load, stays 0, so Load is expected
  // to be off.
  w.vm.image[2144] = 1;
  w.choose = "Save";
  a = menu_game_ivra(w.d);
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.handled, 1);
  EXPECT_EQ(w.shown, (std::vector<std::string>{"Load (off)", "Save", "Settings", "Manual",
                                               "Quit", "Cancel"}));
  EXPECT_EQ(w.pending, 40003u);
  EXPECT_EQ(w.pending_flag, 1);
  EXPECT_EQ(w.d.menu_open, 0);
  EXPECT_EQ(menu_game_ivra(w.d).handled, 0);  // a command is still pending
  // Allowed when chosen, no longer when the menu closes: dropped.
  w.pending_flag = 0;
  w.pending = 0;
  // Save is still enabled in the menu already built, so its command runs. The state is checked
  // again after the menu closes, and the command is dropped without an error.
  w.while_open = [&] { w.vm.image[2144] = 0; };
  ASSERT_EQ(menu_game_ivra(w.d).error, Error::None);
  EXPECT_EQ(w.pending_flag, 0);
  // Both state bytes, 2128 and 2144, now lie past the end of VM memory.
  w.vm.m.size = 2000;
  EXPECT_EQ(menu_game_ivra(w.d).error, Error::OutOfBounds);
}

TEST(IvraMenu, AllowedCommands) {
  // Command 0 stands for no choice and passes even when no bit is set.
  EXPECT_TRUE(ivra_game_menu_allowed(0, 0));
  EXPECT_FALSE(ivra_game_menu_allowed(0, 40001));
  EXPECT_TRUE(ivra_game_menu_allowed(1, 40002));
  EXPECT_FALSE(ivra_game_menu_allowed(1, 40003));
  // The shift binds tighter than the |, so bits 0 and 16 are set here. Command 40003 needs bit 16
  // and 40004 needs bit 24.
  EXPECT_TRUE(ivra_game_menu_allowed(1 | 1u << 16, 40003));
  EXPECT_FALSE(ivra_game_menu_allowed(1 | 1u << 16, 40004));
  EXPECT_TRUE(ivra_game_menu_allowed(1 | 1u << 16 | 1u << 24, 40004));
}

// ---- The host's request and the hook frame ------------------------------------------

TEST(GameMenuRequest, GamesWithoutMenuAnswerNotHandled) {
  GameDriverState d;
  d.game = GameId::Vexa;
  d.bound_state = 0;
  EXPECT_EQ(game_menu_open(d).error, Error::GameNotConstructed);
  d.bound_state = 3;
  for (GameId g : {GameId::Vexa, GameId::Selvarinth, GameId::Nelvista}) {
    d.game = g;
    // Starts as true so that a call which never writes the answer would be caught.
    bool opened = true;
    EXPECT_EQ(menu_system_update(d, &opened), Error::None);
    EXPECT_FALSE(opened);
  }
}

TEST(EventHookFrame, RefusesByRunState) {
  GameDriverState d;
  d.game = GameId::Vorimel;
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  // States 2 and 3 let the event through. State 5, past the last one with its own meaning, gets
  // the same error as 0.
  const std::pair<uint8_t, Error> states[] = {{0, Error::GameNotConstructed},
                                              {1, Error::GameNotInitialized},
                                              {2, Error::None},
                                              {3, Error::None},
                                              {4, Error::GameInitializationFailed},
                                              {5, Error::GameNotConstructed}};
  for (auto [state, want] : states) {
    d.bound_state = state;
    EXPECT_EQ(input_handle_event(&d, e).error, want) << int(state);
  }
}

// ---- Mirrors -------------------------------------------------------------------------------

TEST(Mirrors, DriverChangesWin) {
  GfxContext g;
  FontState f;
  PallowenMirror p;
  // The driver side has not been touched yet, so the first call takes the engine's value over.
  f.shadow_style = 1;
  menu_settings_mirror_pallowen(p, f);
  EXPECT_EQ(p.shadow_style.current, 1u);
  p.shadow_style.current = 2;  // the driver's change
  f.shadow_style = 0;          // and the engine's
  f.colours.text_index = 9;
  // The driver's 2 differs from the last synchronised 1, so it goes to the engine and replaces the
  // 0 there. text_index was not changed in the driver, so there the engine's 9 is taken over.
  menu_settings_mirror_pallowen(p, f);
  EXPECT_EQ(f.shadow_style, 2u);
  EXPECT_EQ(p.shadow_style.last, 2u);
  EXPECT_EQ(p.text_index, 9u);

  BrennMirror b;
  menu_settings_mirror_brenn(b, g);
  b.zoom.current.zoom_flag = 1;
  b.view.current = b.view.last;
  g.slots[0].view = {1, 2, 3, 4};  // the engine's view moved meanwhile
  // By itself this pair looks unchanged and would take the engine's 1, 2, 3, 4. The changed zoom
  // flag makes the driver's whole group win, so the engine ends up with 5.
  b.view.current = {5, 6, 7, 8};
  b.view.last = b.view.current;  // unchanged in the driver
  menu_settings_mirror_brenn(b, g);
  EXPECT_EQ(g.slots[0].zoom_flag, 1);
  EXPECT_EQ(g.slots[0].view.x, 5);  // the group was pushed together

  GlimtMirror m;
  // Only bit 0 of the flag reaches the mirror: 2 gives 0 here, and 3 gives 1 below.
  g.slots[3].dirty_flag = 2;
  menu_settings_mirror_init(m, nullptr, 0, 0, g, f);
  EXPECT_EQ(m.dirty[3].current, 0);
  g.slots[4].dirty_flag = 3;
  menu_settings_mirror_glimt(m, g, f);
  EXPECT_EQ(m.dirty[4].current, 1);
}

// ---- Event hooks inside the input step --------------------------------------------------

struct StepWorld {
  std::deque<SDL_Event> events;
  PlatformContext pc;
  PlatformTable t{};
  InputState s;
};
// The polling callback ignores its argument and reads the world from here, so step_setup has to
// run in each test before the input step polls.
StepWorld* step = nullptr;

void step_setup(StepWorld& w) {
  step = &w;
  w.t.poll_event = [](void*, SDL_Event* e) {
    if (step->events.empty()) return false;
    *e = step->events.front();
    step->events.pop_front();
    return true;
  };
  // The clock stands still at 5000, so a press tick of 5000 would mean that the input step had
  // recorded the press.
  w.t.get_ticks = [](void*) { return 5000u; };
  w.t.platform = &w.pc;
  w.s.platform = &w.t;
  w.s.host_driven = 1;
  // The same id that mouse() and key() put into their events by default.
  w.s.main_window = 5;
  w.s.event_hook.enabled = 1;
}

SDL_Event mouse(bool down, uint8_t b, uint32_t window = 5) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = b;
  return e;
}
SDL_Event key(bool down, SDL_Keycode sym, SDL_Scancode scan) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = 5;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scan;
  return e;
}

TEST(EventHooks, BrennOpensOnRightRelease) {
  BrennWorld b;
  StepWorld w;
  step_setup(w);
  w.s.event_hook.ctx = &b.c;
  w.s.event_hook.fn = [](void* ctx, const SDL_Event& e) {
    return menu_event_brenn(*static_cast<BrennMenuContext*>(ctx), 5, e);
  };
  w.events = {mouse(true, 3)};
  ASSERT_EQ(input_poll_events(w.s), Error::None);
  EXPECT_TRUE(b.log.empty());
  // The hook took the press, so the action behind the right button is not marked as held, and the
  // menu waits for the release.
  EXPECT_EQ(w.s.held[1], 0);
  w.events = {mouse(false, 3)};
  ASSERT_EQ(input_poll_events(w.s), Error::None);
  ASSERT_FALSE(b.log.empty());
  // rfind with position 0 looks only at the start, so this checks that the line begins with
  // "show".
  EXPECT_EQ(b.log.front().rfind("show", 0), 0u);
  EXPECT_EQ(w.s.held[1], 0);
  EXPECT_NE(w.s.press_tick[1], 5000u);  // never read as cancel
  // The item window's buttons are taken by it.
  b.window.shown = b.window.active = 1;
  // Another id than the game window's 5, so that the event can be told apart as belonging to the
  // item window.
  b.window.window_id = 9;
  w.events = {mouse(true, 1, 9)};
  ASSERT_EQ(input_poll_events(w.s), Error::None);
  EXPECT_EQ(b.window.left_held, 1);
}

TEST(EventHooks, PallowenConsumesSpace) {
  PallowenWorld p;
  // Day 0 at 10:00 lies on the time scale, so the schedule is free to open.
  p.vm.set_raw(60, 0);
  p.vm.set_raw(61, 1000);
  StepWorld w;
  step_setup(w);
  w.s.event_hook.ctx = &p.d;
  w.s.event_hook.fn = [](void* ctx, const SDL_Event& e) {
    return menu_event_pallowen(*static_cast<PallowenMenuDriver*>(ctx), e);
  };
  w.events = {key(true, SDLK_SPACE, SDL_SCANCODE_SPACE)};
  ASSERT_EQ(input_poll_events(w.s), Error::None);
  EXPECT_EQ(p.d.schedule.open, 1);
  EXPECT_EQ(w.s.held[9], 0);
  // The release of Space is queued ahead of Return, and one poll has to work through both.
  w.events = {key(false, SDLK_SPACE, SDL_SCANCODE_SPACE), key(true, SDLK_RETURN, SDL_SCANCODE_RETURN)};
  ASSERT_EQ(input_poll_events(w.s), Error::None);
  EXPECT_EQ(w.s.held[0], 1);  // other keys still reach the actions
  // The middle button in the game window shows the menu.
  p.d.main_window_id = 5;
  w.events = {mouse(true, 2)};
  ASSERT_EQ(input_poll_events(w.s), Error::None);
  EXPECT_EQ(p.log.back(), "menu 7 Schedule");
  // The screen flag needs the schedule view set up.
  p.d.screen_flag = 1;
  w.events = {mouse(true, 1)};
  EXPECT_EQ(input_poll_events(w.s), Error::UninitializedWindow);
}


TEST(EventHooks, IvraMenuBar) {
  IvraWorld w;
  // The callbacks capture nothing, so position and counters are static. The counters are set back
  // below because statics keep their values if the test runs again in the same process.
  static int32_t px = 0, py = 0;
  static int resets = 0, redraws = 0;
  resets = redraws = 0;
  w.d.cursor_reset = [](void*) {
    ++resets;
    return Error::None;
  };
  IvraEventState s;
  s.menu = &w.d;
  s.pointer = [](void*, int32_t* x, int32_t* y) {
    *x = px;
    *y = py;
    return Error::None;
  };
  s.redraw = [](void*) {
    ++redraws;
    return Error::None;
  };
  s.bar_shown = 1;
  w.vm.image[2144] = 1;
  w.vm.image[2128] = 1;
  // Sends one event at a position. The position goes through the pointer callback, not through the
  // event's own coordinates, so px and py must be set before the call.
  auto at = [&](int32_t x, int32_t y, bool down, bool up) {
    px = x;
    py = y;
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : up ? SDL_MOUSEBUTTONUP : SDL_MOUSEMOTION;
    e.button.button = 1;
    return menu_event_ivra(s, e);
  };
  // Press on "Save", release on "Load": nothing.
  EXPECT_EQ(at(300, 5, true, false).handled, 1);
  EXPECT_EQ(at(400, 5, false, false).handled, 0);  // motion is not taken
  EXPECT_EQ(at(400, 5, false, true).handled, 1);
  EXPECT_EQ(w.pending_flag, 0);
  // Items count from 0 along the bar and match the commands from 40001 on: Load is item 3 and
  // command 40004.
  EXPECT_EQ(s.highlighted, 3);
  // Press and release on "Load": pending.
  at(400, 5, true, false);
  at(400, 5, false, true);
  EXPECT_EQ(w.pending_flag, 1);
  EXPECT_EQ(w.pending, 40004u);
  // While pending, buttons are swallowed.
  const int before = redraws;
  EXPECT_EQ(at(10, 5, true, false).handled, 1);
  EXPECT_EQ(redraws, before);
  w.pending_flag = 0;
  // "Save" is not allowed without its byte: the press arms nothing.
  w.vm.image[2144] = 0;
  at(300, 5, true, false);
  at(300, 5, false, true);
  EXPECT_EQ(w.pending_flag, 0);
  // Below the bar: reset, not handled; Escape resets and is handled.
  EXPECT_EQ(at(10, 30, false, false).handled, 0);
  EXPECT_EQ(resets, 1);
  SDL_Event esc{};
  esc.type = SDL_KEYDOWN;
  esc.key.keysym.sym = SDLK_ESCAPE;
  EXPECT_EQ(menu_event_ivra(s, esc).handled, 1);
  EXPECT_EQ(resets, 2);
  // Return on the highlighted item: down arms, up makes it pending.
  s.highlighted = 0;
  SDL_Event ret{};
  ret.type = SDL_KEYDOWN;
  ret.key.keysym.sym = SDLK_RETURN;
  EXPECT_EQ(menu_event_ivra(s, ret).handled, 1);
  ret.type = SDL_KEYUP;
  EXPECT_EQ(menu_event_ivra(s, ret).handled, 1);
  EXPECT_EQ(w.pending, 40001u);
  // The settings screen with its text flag takes text events only.
  s.native_active = s.native_text = 1;
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  EXPECT_EQ(menu_event_ivra(s, text).handled, 1);
  // The same Escape that was handled a moment ago now passes through.
  EXPECT_EQ(menu_event_ivra(s, esc).handled, 0);
  // Otherwise typed text reaches the record.
  s.native_active = 0;
  s.bar_shown = 0;
  TextInputTarget target;
  target.active = 1;
  s.text = &target;
  std::strcpy(text.text.text, "a");
  // The text is stored, yet the event is reported as not handled, so others may still see it.
  EXPECT_EQ(menu_event_ivra(s, text).handled, 0);
  EXPECT_EQ(target.committed, 1);
  w.vm.m.size = 100;
  s.bar_shown = 1;
  // The Return key left a command pending. Buttons would be swallowed before VM memory is read,
  // and the error below would not appear.
  w.pending_flag = 0;
  EXPECT_EQ(at(300, 5, true, false).error, Error::OutOfBounds);
}

}  // namespace
}  // namespace kz3
