// Tests of the VM's driver hook slots: the handle check, pallowen's text
// statement, the nested menu statements, the text slot's checks, the
// update hook's checks and bodies, and the menu definitions.
#include <cstring>

#include "gfx/gfx_command.h"
#include "vm_fixture.h"

namespace kz3 {
namespace {

using test::code;
using test::VmFixture;

// A driver whose payload refers to the fixture's VM.
struct Driver {
  EngineServiceTable services;
  VmDriverLink link;
  DriverPayloadHead head;
  MenuRunState menu;
  DriverHandle handle;
  // Wires the handle to the head, the head to the link, and both the link and the services to the
  // fixture's VM. Several of these pointers lead into the object itself, so a Driver has to stay
  // where it was built, and the fixture has to outlive it.
  Driver(VmFixture& f, DriverKind kind) {
    services.vm = f.vm.get();
    link.vm = f.vm.get();
    const uint8_t k = static_cast<uint8_t>(kind);
    // Kinds 0, 1, 2, 5, 6 and 7 keep the services pointer in word0, the rest in word2. A kind put
    // on the wrong side here fails its handle check.
    const bool first = k == 0 || k == 1 || k == 2 || k == 5 || k == 6 || k == 7;
    (first ? head.word0 : head.word2) = &services;
    head.vm = &link;
    menu.services = &services;
    handle.driver = GameDriver{&head, k};
    handle.menu = &menu;
  }
};

TEST(VmHooks, HandleCheck) {
  VmFixture f(GameId::Morivanta);
  Driver d(f, DriverKind::Morivanta);
  EXPECT_EQ(sys_game_handle_check(d.handle, *f.vm).error, Error::None);
  VmFixture other(GameId::Morivanta);
  // The game matches, so it is the VM's identity that is compared: a handle serves the VM its
  // payload points to, not another VM of the same game.
  EXPECT_EQ(sys_game_handle_check(d.handle, *other.vm).error, Error::IncompatibleDriverVm);
  Driver wrong(f, DriverKind::Selvarinth2);
  EXPECT_EQ(sys_game_handle_check(wrong.handle, *f.vm).error, Error::IncompatibleDriverVm);
  // The payload of kind 3 keeps its services in word 2.
  VmFixture nel(GameId::Nelvista);
  Driver n(nel, DriverKind::Nelvista);
  EXPECT_EQ(sys_game_handle_check(n.handle, *nel.vm).error, Error::None);
  n.head.word0 = n.head.word2;
  n.head.word2 = nullptr;
  EXPECT_EQ(sys_game_handle_check(n.handle, *nel.vm).error, Error::IncompatibleDriverVm);
  // A layout of another game refuses the handle too.
  nel.mem.layout = &kLayoutVorimel;
  // n2 is wired correctly, so the layout swapped in above is the one thing wrong. The call also
  // shows that the handle is checked before the statement is run.
  Driver n2(nel, DriverKind::Nelvista);
  EXPECT_EQ(vm_game_statement(n2.handle, *nel.vm, 47), Error::IncompatibleDriverVm);
}

TEST(VmHooks, PallowenText) {
  VmFixture f(GameId::Pallowen);
  Driver d(f, DriverKind::Pallowen);
  PallowenVmState p;
  std::vector<std::string> out;
  p.context = &out;
  p.text_output = [](void* c, std::string_view t) {
    static_cast<std::vector<std::string>*>(c)->emplace_back(t);
    return Error::None;
  };
  d.link.pallowen = &p;
  // The text is read in pairs. The pair 0x41, 0xFF gives up its first byte only, and a space takes
  // the place of the 0xFF, which stays unread at index 3.
  f.place(code(0x82, 0xA0, 0x41, 0xFF));  // odd: the last byte pairs with a space
  f.vm->reader.ip = 0;
  ASSERT_EQ(vm_game_statement(d.handle, *f.vm, 49), Error::None);
  EXPECT_EQ(out.back(), "\x82\xA0\x41 ");
  EXPECT_EQ(f.vm->reader.ip, 3u);  // the 0xFF stays
  EXPECT_EQ(f.log.back().kind, 9);
  // With an even count the 0xFF is met at the start of a pair and is consumed, so ip ends one past
  // index 2.
  f.place(code(0x82, 0xA0, 0xFF));
  f.vm->reader.ip = 0;
  ASSERT_EQ(vm_game_statement(d.handle, *f.vm, 49), Error::None);
  EXPECT_EQ(out.back(), "\x82\xA0");
  EXPECT_EQ(f.vm->reader.ip, 3u);  // consumed
  f.place(code(0x41, 0x00, 0x42, 0x43, 0xFF));
  f.vm->reader.ip = 0;
  ASSERT_EQ(vm_game_statement(d.handle, *f.vm, 49), Error::None);
  EXPECT_EQ(out.back(), "A");  // a NUL cuts the text
  std::vector<uint8_t> big(4096, 0x41);
  big.push_back(0xFF);
  f.place(big);
  f.vm->reader.ip = 0;
  EXPECT_EQ(vm_game_statement(d.handle, *f.vm, 49), Error::TextBufferOverflow);
  EXPECT_EQ(vm_game_statement(d.handle, *f.vm, 72), Error::Unimplemented);
  // The callback accepts 244 alone, so the error below shows both that this word was passed and
  // that a fault callback which returns success counts as a failure.
  p.fault = [](void*, uint32_t code_word, uint8_t) {
    return code_word == 244 ? Error::None : Error::Unexpected;
  };
  EXPECT_EQ(vm_game_statement(d.handle, *f.vm, 72), Error::FatalCallbackReturned);
}

TEST(VmHooks, NestedMenuStatementsRestoreFlags) {
  VmFixture f(GameId::Morivanta);
  Driver d(f, DriverKind::Morivanta);
  d.link.menu = &d.menu;
  EXPECT_EQ(vm_game_statement(d.handle, *f.vm, 47), Error::UnexpectedGameStatement);
  FlagMaskTable masks = kFlagMasksDefault;
  // Gives the two flags known bits, 0x10 for the backlog and 0x100 for the exit. The lowest bit of
  // 0x0111 belongs to neither and has to survive.
  masks.masks[kFlagBacklogEnabled] = 0x10;
  masks.masks[kFlagMenuExit] = 0x100;
  f.mem.masks = &masks;
  // Procedures 32 to 39 undefined: the run fails with the flags cleared.
  f.set_flags(0x0111);
  // The backlog bit is cleared before the run, 0x0111 to 0x0101, and an error leaves before it is
  // put back.
  EXPECT_EQ(vm_game_statement(d.handle, *f.vm, 48), Error::FatalExitRequested);
  EXPECT_EQ(f.flags(), 0x0101);
  // Defined (each an empty body) and the exit flag set: the exact old value
  // comes back.
  f.place(code(0x00));
  for (uint32_t n = 32; n <= 39; ++n) {
    f.vm->procedures.entries[n].code = f.vm->reader.code;
    f.vm->procedures.entries[n].length = f.vm->reader.code_length;
  }
  // The exit flag lets the run end even though the event callback does nothing.
  f.set_flags(0x0111);
  d.menu.event = [](void*, MenuRunState&, uint32_t) { return Error::None; };
  EXPECT_EQ(vm_game_statement(d.handle, *f.vm, 48), Error::None);
  EXPECT_EQ(f.flags(), 0x0111);
}

TEST(VmHooks, TextSlotChecks) {
  VmFixture f(GameId::Ivra);
  Driver d(f, DriverKind::Ivra);
  TextRequest r;
  // The checks are met one at a time, with the request put right between calls: a handler has to
  // be named, its name has to match the driver, translated text is refused, and then a text table
  // has to be linked. Reordering the checks in the hook could change these answers.
  r.text = "abc";
  EXPECT_EQ(vm_hook_text(d.handle, *f.vm, r), Error::GenericTextRequiresLayoutHost);
  r.has_handler = 1;
  r.handler = "ivra_STR";
  r.text_kind = 1;
  EXPECT_EQ(vm_hook_text(d.handle, *f.vm, r), Error::IncompatibleDriverHandler);
  r.handler = "ivra_TXT";
  r.translated = 1;
  EXPECT_EQ(vm_hook_text(d.handle, *f.vm, r), Error::UnexpectedTranslatedText);
  r.translated = 0;
  EXPECT_EQ(vm_hook_text(d.handle, *f.vm, r), Error::Unimplemented);
  TextHandlerTable t;
  // Starts at a value the request does not use, so a 1 shows that the callback ran and was given
  // text_kind.
  uint8_t seen_kind = 9;
  t.context = &seen_kind;
  t.draw_text = [](void* c, void*, std::string_view, uint8_t kind, uint8_t) {
    *static_cast<uint8_t*>(c) = kind;
    return Error::None;
  };
  d.link.text = &t;
  EXPECT_EQ(vm_hook_text(d.handle, *f.vm, r), Error::None);
  EXPECT_EQ(seen_kind, 1);
  VmFixture nel(GameId::Nelvista);
  Driver n(nel, DriverKind::Nelvista);
  r.text_kind = 0;
  r.handler = "nelvista_TXT";
  EXPECT_EQ(vm_hook_text(n.handle, *nel.vm, r), Error::UnboundDriverText);
  VmFixture ost(GameId::Ostrel);
  // Giving the descriptor a matching handler name gets the request past the name check, so that
  // the driver's own refusal is what answers.
  ost.desc.txt_handler = "x";
  Driver o(ost, DriverKind::Ostrel);
  r.text_kind = 1;
  r.handler = "x";
  EXPECT_EQ(vm_hook_text(o.handle, *ost.vm, r), Error::UnexpectedGameTextOverride);
}

TEST(VmHooks, RktTextGoesToSurface9) {
  VmFixture f(GameId::SudrevikSp);
  Driver d(f, DriverKind::SudrevikSp);
  RktTextState rkt;
  int drawn = 0;
  std::vector<uint8_t> commands;
  rkt.glyphs.context = &drawn;
  rkt.glyphs.draw = [](void* c, int32_t, int32_t, uint32_t, uint32_t) {
    ++*static_cast<int*>(c);
    return Error::None;
  };
  rkt.command_context = &commands;
  rkt.command = [](void* c, const EngineCommand& cmd) {
    static_cast<std::vector<uint8_t>*>(c)->push_back(engine_command_number(cmd));
    return Error::None;
  };
  d.link.rkt = &rkt;
  FlagMaskTable masks = kFlagMasksDefault;
  masks.masks[kFlagTextSkip] = 0;  // drawn
  f.mem.masks = &masks;
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::CharSpace, 16), Error::None);
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::TextEndX, 640), Error::None);
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::DstSurface, 9), Error::None);
  TextRequest r;
  r.text = "ab";
  r.has_handler = 1;
  r.handler = "selvarinth_rkt_draw_text";
  r.text_kind = 1;
  ASSERT_EQ(vm_hook_text(d.handle, *f.vm, r), Error::None);
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(commands, std::vector<uint8_t>{13});
  EXPECT_EQ(rkt.surface9, 1);
  // selvarinth-rkt has no surface-9 rule.
  VmFixture s(GameId::SelvarinthRkt);
  Driver ds(s, DriverKind::SelvarinthRkt);
  // The copy keeps the same contexts, so both runs write to the same drawn and commands. It also
  // takes over surface9 = 1 from the first run, which has to be cleared.
  RktTextState rkt2 = rkt;
  rkt2.surface9 = 0;
  commands.clear();
  ds.link.rkt = &rkt2;
  s.mem.masks = &masks;
  ASSERT_EQ(vm_sysvar_write(s.mem, SysVar::DstSurface, 9), Error::None);
  ASSERT_EQ(vm_hook_text(ds.handle, *s.vm, r), Error::None);
  EXPECT_TRUE(commands.empty());
}

TEST(VmHooks, UpdateChecksAndBodies) {
  VmFixture ost(GameId::Ostrel);
  Driver o(ost, DriverKind::Ostrel);
  EXPECT_EQ(vm_hook_update(o.handle, *ost.vm, ""), Error::UnboundDriverUpdate);
  // With a hook name set, the two calls fail differently: the wrong name at the name check, the
  // right one because no update is expected for ostrel.
  ost.desc.update_hook = "ostrel_update";
  EXPECT_EQ(vm_hook_update(o.handle, *ost.vm, "other"), Error::IncompatibleDriverHandler);
  EXPECT_EQ(vm_hook_update(o.handle, *ost.vm, "ostrel_update"), Error::UnexpectedGameUpdate);
  VmFixture tav(GameId::Tavernoki);
  Driver t(tav, DriverKind::Tavernoki);
  TavernokiUpdateState ts;
  int steps = 0;
  ts.context = &steps;
  ts.fade_step = [](void* c) {
    ++*static_cast<int*>(c);
    return Error::None;
  };
  t.link.tavernoki = &ts;
  ASSERT_EQ(vm_hook_update(t.handle, *tav.vm, "tavernoki_update"), Error::None);
  EXPECT_EQ(steps, 0);
  ts.fade_active = 1;
  ASSERT_EQ(vm_hook_update(t.handle, *tav.vm, "tavernoki_update"), Error::None);
  EXPECT_EQ(steps, 1);
  VmFixture pal(GameId::Pallowen);
  Driver p(pal, DriverKind::Pallowen);
  PallowenVmState ps;
  p.link.pallowen = &ps;
  EXPECT_EQ(vm_hook_update(p.handle, *pal.vm, "pallowen_update"), Error::Unimplemented);
  // Suspension is looked at before the part that answers Unimplemented, so the same state now
  // succeeds.
  ps.suspended = 1;
  EXPECT_EQ(vm_hook_update(p.handle, *pal.vm, "pallowen_update"), Error::None);
}

struct Clock {
  uint32_t now = 0;
  std::vector<EngineCommand> commands;
  uint8_t buttons[2] = {};
};

TEST(VmHooks, MorivantaScroll) {
  Clock c;
  EngineServiceTable svc;
  svc.context = &c;
  svc.ticks = [](void* ctx) -> Result<uint32_t> { return static_cast<Clock*>(ctx)->now; };
  svc.command = [](void* ctx, const EngineCommand& cmd) {
    static_cast<Clock*>(ctx)->commands.push_back(cmd);
    return Error::None;
  };
  svc.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
    return static_cast<Clock*>(ctx)->buttons[n];
  };
  MorivantaUpdateState s;
  s.services = &svc;
  s.last_ms = 0;
  c.now = 10;
  ASSERT_EQ(morivanta_scroll_step(s), Error::None);
  EXPECT_TRUE(c.commands.empty());  // less than 50 ms
  s.speed = 64;
  s.position = 1700;
  c.now = 100;
  ASSERT_EQ(morivanta_scroll_step(s), Error::None);
  EXPECT_EQ(s.speed, 65u);
  // The speed is raised before it is added: 64 + 1 = 65, then 1700 + 65 = 1765. The copies checked
  // below still start from 1700, the position before the move.
  EXPECT_EQ(s.position, 1765u);
  std::vector<uint8_t> types;
  for (const auto& cmd : c.commands) types.push_back(engine_command_number(cmd));
  // Two strips in two pieces, two masked frames, the bar, then 34, 29, 30.
  EXPECT_EQ(types, (std::vector<uint8_t>{2, 2, 2, 2, 3, 3, 2, 34, 29, 30}));
  // The executor's own records: rectangle, source, point, destination 0.
  const auto top = engine_command_payload<CmdCopy>(c.commands[0]);
  // The image ends at row 1800 and the strip is 400 rows high. From row 1700 there are 100 rows
  // left, and the other 300 come from row 0 and go to y = 100.
  EXPECT_EQ((std::vector<int32_t>{top.r.x, top.r.y, top.r.w, top.r.h, top.p.x, top.p.y}),
            (std::vector<int32_t>{0, 1700, 144, 100, 0, 0}));
  EXPECT_EQ(top.src, 9u);
  EXPECT_EQ(top.dst, 0u);
  const auto below = engine_command_payload<CmdCopy>(c.commands[1]);
  EXPECT_EQ((std::vector<int32_t>{below.r.y, below.r.h, below.p.y}),
            (std::vector<int32_t>{0, 300, 100}));
  const auto frame = engine_command_payload<CmdMaskedCopy>(c.commands[4]);
  EXPECT_EQ(frame.src, 4u);
  EXPECT_EQ(frame.mask, 0u);
  const auto stream = engine_command_payload<CmdPair>(c.commands[8]);
  EXPECT_EQ(stream.a, 1u);
  EXPECT_EQ(stream.b, 1u);
  EXPECT_EQ(engine_command_payload<CmdValue>(c.commands[9]).value, 1u);
  c.commands.clear();
  c.now = 200;
  ASSERT_EQ(morivanta_scroll_step(s), Error::None);
  // The sum of 1830 passes the end at 1800 and goes to 0, not to the remainder of 30.
  EXPECT_EQ(s.position, 0u);  // 1765 + 65 wraps
  EXPECT_EQ(s.speed, 65u);
  // 34 went out with the step that took the speed from 64 to 65. The speed now stays at 65, and 34
  // is not sent again.
  for (const auto& cmd : c.commands) EXPECT_NE(engine_command_number(cmd), 34);
  // A click of button 0 sets the overlay when released.
  c.buttons[0] = 1;
  // The steps are 100 ms apart because one that comes less than 50 ms after the last does nothing,
  // and the press has to be seen by one step and the release by a later one.
  c.now = 300;
  ASSERT_EQ(morivanta_scroll_step(s), Error::None);
  c.buttons[0] = 0;
  c.now = 400;
  ASSERT_EQ(morivanta_scroll_step(s), Error::None);
  EXPECT_EQ(s.overlay, 1);
}

// vexa's reflector over a recording game module: a 64 x 90 image, one
// byte per pixel, and 24 surfaces of 640 x 400.
struct Reflector {
  uint32_t now = 0;
  std::vector<uint8_t> image;
  std::vector<std::vector<uint8_t>> surfaces = std::vector<std::vector<uint8_t>>(24);
  std::vector<uint32_t> slots_asked;
  std::vector<uint8_t> commands;
  static Reflector& self(void* c) { return *static_cast<Reflector*>(c); }
  void attach(VexaUpdateState& s) {
    // Fills the surfaces again, so a second attach wipes what an earlier state drew. 0xEE marks an
    // untouched pixel.
    for (auto& sf : surfaces) sf.assign(640 * 400, 0xEE);
    image.resize(64 * 90);
    // The values run from 2 to 201, so no image pixel can be mistaken for 0xEE or for the
    // transparent 1.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(2 + i % 200);
    s.context = this;
    s.ticks = [](void* c) -> Result<uint32_t> { return self(c).now; };
    s.load_image = [](void* c, std::string_view, const uint8_t** px, uint32_t* w, uint32_t* h,
                      uint8_t* found) {
      *px = self(c).image.data();
      *w = 64;
      *h = 90;
      *found = 1;
      return Error::None;
    };
    // The translation changes nothing: 17 rows of 21 cells, 357 bytes, are copied as they are, so
    // a drawn pixel can be compared with the image directly.
    s.translate = [](void*, const uint8_t (*src)[21], uint8_t (*dst)[21]) {
      std::memcpy(dst, src, 357);
      return Error::None;
    };
    s.command = [](void* c, const EngineCommand& cmd) {
      self(c).commands.push_back(engine_command_number(cmd));
      return Error::None;
    };
    s.surface = [](void* c, uint32_t slot, uint8_t** px, uint32_t* pitch, uint32_t* w,
                   uint32_t* h) {
      Reflector& r = self(c);
      r.slots_asked.push_back(slot);
      if (slot >= r.surfaces.size()) return Error::InvalidSurface;
      *px = r.surfaces[slot].data();
      *pitch = *w = 640;
      *h = 400;
      return Error::None;
    };
  }
  uint8_t at(uint32_t slot, uint32_t x, uint32_t y) const { return surfaces[slot][y * 640 + x]; }
  uint8_t pixel(uint32_t x, uint32_t y) const { return image[y * 64 + x]; }
};

TEST(VmHooks, VexaReflectorTakesTheMaskedCellsIntoTheConfiguredSurface) {
  VmFixture f(GameId::Vexa);
  Driver d(f, DriverKind::Vexa);
  FlagMaskTable masks = kFlagMasksDefault;
  masks.masks[0] = kFlagUndefined;  // the reflector's flag counts as set
  f.mem.masks = &masks;
  // One cell from each mask: (row 0, column 0), (5, 10), (16, 20).
  ReflectorCellMasks cells{};
  // A mask is indexed by row * 21 + column. The three cells sit at 0, 115 and 356, which are the
  // first, one inside and the last of 357. The 3 shows that a value other than 1 counts too.
  cells.masks[0][0] = 1;
  cells.masks[1][5 * 21 + 10] = 1;
  cells.masks[2][16 * 21 + 20] = 3;
  f.desc.reflector_masks = &cells;
  Reflector r;
  VexaUpdateState s;
  r.attach(s);
  s.target = 7;  // the reflector's surface slot
  d.link.vexa = &s;
  r.now = 300;
  ASSERT_EQ(vm_hook_update(d.handle, *f.vm, "vexa_update"), Error::None);
  EXPECT_EQ(r.commands, std::vector<uint8_t>{27});
  EXPECT_EQ(r.slots_asked, std::vector<uint32_t>{7});
  // The block's top left corner is (581, 373) on the surface and (21, 69) in the image, so the
  // cell in row 5, column 10 goes from (31, 74) to (591, 378).
  EXPECT_EQ(r.at(7, 581, 373), r.pixel(21, 69));
  EXPECT_EQ(r.at(7, 591, 378), r.pixel(31, 74));
  EXPECT_EQ(r.at(7, 601, 389), r.pixel(41, 85));
  // Every other cell of the block is transparent: the surface keeps it.
  int drawn = 0;
  for (uint32_t y = 373; y < 390; ++y)
    for (uint32_t x = 581; x < 602; ++x) drawn += r.at(7, x, y) != 0xEE;
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(s.frames[0][5][10], r.pixel(31, 74));
  EXPECT_EQ(s.frames[0][5][11], 1);
  for (uint32_t slot = 0; slot < 24; ++slot)
    if (slot != 7) EXPECT_EQ(r.at(slot, 581, 373), 0xEE) << slot;

  // With the switch at 1, byte 21 of the flag area set to 1 stops the
  // reflector before anything is asked; the switch does not pick the
  // surface.
  VexaUpdateState one;
  r.attach(one);
  one.config = 1;
  one.target = 3;
  d.link.vexa = &one;
  r.slots_asked.clear();
  r.commands.clear();
  f.bytes[f.desc.layout->flag_area_offset + 21] = 1;
  ASSERT_EQ(vm_hook_update(d.handle, *f.vm, "vexa_update"), Error::None);
  EXPECT_TRUE(r.commands.empty());
  f.bytes[f.desc.layout->flag_area_offset + 21] = 0;
  ASSERT_EQ(vm_hook_update(d.handle, *f.vm, "vexa_update"), Error::None);
  EXPECT_EQ(r.slots_asked, std::vector<uint32_t>{3});
  EXPECT_EQ(r.at(3, 601, 389), r.pixel(41, 85));
  EXPECT_EQ(r.at(1, 601, 389), 0xEE);

  // The row's stand-in masks take the whole block.
  f.desc.reflector_masks = game_descriptor(GameId::Vexa)->reflector_masks;
  VexaUpdateState all;
  r.attach(all);
  all.target = 2;
  d.link.vexa = &all;
  ASSERT_EQ(vm_hook_update(d.handle, *f.vm, "vexa_update"), Error::None);
  // Row 7, column 9 was in none of the three masks set by hand. It is drawn now, from (21 + 9, 69
  // + 7).
  EXPECT_EQ(r.at(2, 590, 380), r.pixel(30, 76));
}

TEST(VmHooks, FlatMenuDefinitions) {
  VmFixture f(GameId::Vorimel);
  Driver d(f, DriverKind::Vorimel);
  f.place(code(0x00, 0x00, 0x00, 0x00));
  f.vm->reader.ip = 2;
  // A definition records where its body starts as an address in VM memory: the start of the file
  // data plus the reader's ip of 2.
  const uint32_t at = f.desc.layout->file_data_offset + 2;
  MenuDefinition m{7, 0};
  ASSERT_EQ(vm_hook_menu_state(d.handle, *f.vm, m), Error::None);
  EXPECT_EQ(f.u32(kVmMenuEntryAddresses), at);
  EXPECT_EQ(f.u32(kVmMenuEntryNumbers), 7u);
  EXPECT_EQ(d.menu.number_to_slot[7], 0u);
  ASSERT_EQ(vm_hook_menu_state(d.handle, *f.vm, MenuDefinition{3, 1}), Error::None);
  EXPECT_EQ(d.menu.definitions, 1);  // empty body: ignored
  // Number 200 is refused only after the number and the address were written to the second entry,
  // 4 bytes on.
  EXPECT_EQ(vm_hook_menu_state(d.handle, *f.vm, MenuDefinition{200, 0}), Error::InvalidMenuNumber);
  EXPECT_EQ(f.u32(kVmMenuEntryNumbers + 4), 200u);
  EXPECT_EQ(f.u32(kVmMenuEntryAddresses + 4), at);
  d.menu.definitions = 200;
  // Number 7 was accepted earlier, so it is the count of 200 that leaves no room.
  EXPECT_EQ(vm_hook_menu_state(d.handle, *f.vm, m), Error::FatalExitRequested);
  VmFixture tes(GameId::Tesparole);
  Driver t(tes, DriverKind::Tesparole);
  ASSERT_EQ(vm_hook_menu_state(t.handle, *tes.vm, MenuDefinition{3, 1}), Error::None);
  EXPECT_EQ(t.menu.definitions, 1);  // tesparole keeps an empty body
}

}  // namespace
}  // namespace kz3
