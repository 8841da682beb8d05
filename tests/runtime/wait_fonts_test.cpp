// The hide-window wait loop over a recording VM and service table, the
// pallowen status window's slot blits, and the font choice of set-up.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/engine_fonts.h"
#include "runtime/engine_wait.h"
#include "vm/vm_fixture.h"

namespace kz3::test {
namespace {

// Runs the wait loop, the slot blits and the font plan against recorders, so each test compares
// what was asked for instead of real output. WaitRig writes commands, host requests and hook calls
// into one list, which makes their order across the service table and the VM visible. The same
// callbacks steer the loop: the Present request counts down and clears the flag, while the input
// callbacks can report Tab or an error. Blits keeps each blit request, and Files answers existence
// questions from a set of paths.
struct WaitRig {
  VmFixture vmf{GameId::Vorimel};
  EngineServiceTable t;
  std::vector<std::string> sent;  // "cmd 14", "req 5", "hook ..."
  int tab_after = -1;             // Tab is held from this cycle on
  int cycles = 0;
  // The loop gets this field's address, so a change made by a callback is seen while the loop
  // runs.
  uint8_t flag = 1;
  int clear_after = 3;            // the menu clears the flag after this many presents
  Error input_answer = Error::None;

  // The table and the hooks keep the address of this rig, so a rig must stay where it was built
  // and not be copied.
  WaitRig() {
    t.vm = vmf.vm.get();
    t.context = this;
    t.command = [](void* x, const EngineCommand& c) {
      self(x).sent.push_back("cmd " + std::to_string(engine_command_number(c)) + ":" +
                              std::to_string(engine_command_word(c, 0)));
      return Error::None;
    };
    // Cycles count from 0, so tab_after = 0 reports Tab on the very first query and the default -1
    // never does. One query is counted as one cycle.
    t.input_state = [](void* x, uint32_t button) -> Result<uint8_t> {
      WaitRig& r = self(x);
      EXPECT_EQ(button, 15u);
      const int cycle = r.cycles++;
      return static_cast<uint8_t>(r.tab_after >= 0 && cycle >= r.tab_after ? 1 : 0);
    };
    vmf.on_host = [this](const HostRequest& h) {
      sent.push_back("req " + std::to_string(static_cast<int>(h.kind)));
      // The request is logged before the answer is given, so a refused input step still shows in
      // the list.
      if (h.kind == HostRequestKind::InputStep) return input_answer;
      // The countdown must start at 1 or more. From 0 it would step to -1 and the flag would never
      // be cleared here.
      if (h.kind == HostRequestKind::Present && --clear_after == 0) flag = 0;
      return Error::None;
    };
    vmf.on_hook = [this](const GameHookRequest& h) {
      // The suffix records that update_busy was set during the hook call itself, which a check
      // after the run could not show.
      sent.push_back("hook " + std::string(h.update) + (vmf.vm->update_busy ? " busy" : ""));
      return Error::None;
    };
  }
  static WaitRig& self(void* x) { return *static_cast<WaitRig*>(x); }
  Error run() { return engine_wait_request_idle({&t, &flag}); }
};

TEST(WaitRequestIdle, AFlagThatIsNotSetAnswersAtOnce) {
  WaitRig r;
  // Only 1 was used as a pending flag so far; 7 shows that another nonzero value does not start a
  // wait and is set to 0.
  r.flag = 7;
  EXPECT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.flag, 0);
  EXPECT_TRUE(r.sent.empty());
}

TEST(WaitRequestIdle, EachCycleRunsTheFrameServicesInOrder) {
  WaitRig r;
  r.clear_after = 2;
  r.vmf.desc.update_hook = "vorimel_update";
  EXPECT_EQ(r.run(), Error::None);
  // One full cycle: a command, three host requests, the update hook under its busy mark, then a
  // last request. With clear_after at 2 the list must hold this twice, 12 entries in all.
  const std::vector<std::string> cycle = {"cmd 14:16", "req 5", "req 6", "req 7",
                                          "hook vorimel_update busy", "req 8"};
  std::vector<std::string> want = cycle;
  want.insert(want.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(r.sent, want);
  EXPECT_EQ(r.flag, 0);
  EXPECT_EQ(r.vmf.vm->update_busy, 0);
}

TEST(WaitRequestIdle, NoUpdateHookWhileOneRunsOrNoneIsNamed) {
  WaitRig r;
  r.clear_after = 1;
  // This rig names a hook but is already busy, while the second is idle and names none. Either
  // condition alone must keep the hook from being called.
  r.vmf.vm->update_busy = 1;
  r.vmf.desc.update_hook = "vorimel_update";
  EXPECT_EQ(r.run(), Error::None);
  WaitRig s;
  s.clear_after = 1;
  EXPECT_EQ(s.run(), Error::None);
  for (const WaitRig* w : {&r, &s})
    for (const std::string& m : w->sent) EXPECT_EQ(m.rfind("hook", 0), std::string::npos) << m;
}

TEST(WaitRequestIdle, TabEndsTheWaitWithoutAFrame) {
  WaitRig r;
  r.tab_after = 0;
  EXPECT_EQ(r.run(), Error::None);
  // Tab is looked at before the frame services, so the list holds this one command and no host
  // request.
  EXPECT_EQ(r.sent, std::vector<std::string>{"cmd 15:15"});
  EXPECT_EQ(r.flag, 0);
}

TEST(WaitRequestIdle, AHostStopEndsItWithTheFlagStillSet) {
  WaitRig r;
  r.input_answer = Error::HostStopRequested;
  EXPECT_EQ(r.run(), Error::HostStopRequested);
  // The stop is passed on as an error and the flag is left at 1, so the wait does not look
  // finished.
  EXPECT_EQ(r.flag, 1);
}

struct Blits {
  std::vector<PallowenBlitRequest> sent;
  StatusWindowSheets w;
  // The service keeps the address of this object, so the recorder must not be copied or moved
  // while in use.
  PallowenDrawService s{this, [](void* x, const PallowenBlitRequest& r) {
                          static_cast<Blits*>(x)->sent.push_back(r);
                          return Error::None;
                        }};
  Blits() {
    w.parts_present = 1;
    w.canvas_present = 1;
  }
};

TEST(SlotBlits, ValueCellAndLabelPositions) {
  Blits b;
  ASSERT_EQ(engine_blit_slot_rect(b.w, b.s, 9, 2), Error::None);
  // Each call makes two blits, first the value cell and then the label. The assertion also guards
  // the indexing below.
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_EQ(b.sent[0].source_rect.x, 224);
  EXPECT_EQ(b.sent[0].source_rect.y, 72);
  EXPECT_EQ(b.sent[0].target_rect.x, 268);
  EXPECT_EQ(b.sent[0].target_rect.y, 8);
  EXPECT_EQ(b.sent[1].source_rect.x, 112);
  EXPECT_EQ(b.sent[1].source_rect.y, 144);
  EXPECT_EQ(b.sent[1].target_rect.x, 268);
  EXPECT_EQ(b.sent[1].target_rect.h, 16);
  for (const PallowenBlitRequest& r : b.sent) {
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.sdl_site, 92);
    EXPECT_EQ(r.scaled, 0);
    EXPECT_EQ(r.clipped, nullptr);
  }
  // A fresh recorder makes index 0 the first blit of the alternative call.
  Blits alt;
  ASSERT_EQ(engine_blit_slot_rect_alt(alt.w, alt.s, 1, 1), Error::None);
  EXPECT_EQ(alt.sent[0].source_rect.y, 112);
  EXPECT_EQ(alt.sent[0].target_rect.x, 72);
  EXPECT_EQ(alt.sent[1].source_rect.x, 112);
}

TEST(SlotBlits, AnAbsentSheetDrawsNothing) {
  Blits b;
  b.w.canvas_present = 0;
  EXPECT_EQ(engine_blit_slot_rect(b.w, b.s, 0, 0), Error::UninitializedWindow);
  b.w.canvas_present = 1;
  b.w.parts_present = 0;
  EXPECT_EQ(engine_blit_slot_rect_alt(b.w, b.s, 0, 0), Error::UninitializedWindow);
  // Both refusals come before anything is drawn, so no half-finished slot is left.
  EXPECT_TRUE(b.sent.empty());
}

// --- Fonts ----------------------------------------------------------------------

struct Files {
  std::set<std::string> present;
  FontPlanInput in(std::string_view res = "/r/res") {
    FontPlanInput i;
    i.resource_dir = res;
    i.ctx = this;
    // Paths match by their full text, and the Files object must outlive the input because ctx
    // points to it.
    i.exists = [](void* x, const char* p) { return static_cast<Files*>(x)->present.count(p) > 0; };
    return i;
  }
};

TEST(FontPlan, MsGothicUsesFaceOneForTheThirdRoleOnly) {
  Files f;
  FontPlanInput in = f.in();
  in.font_path = "/fonts/MSGOTHIC.TTC";
  FontPlan plan;
  // The set of present files is empty, so a given font path is planned without having to exist
  // there.
  ASSERT_EQ(font_plan_make(in, &plan), Error::None);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(plan.roles[r].kind, FontRoleKind::Path);
    EXPECT_STREQ(plan.roles[r].path, "/fonts/MSGOTHIC.TTC");
  }
  EXPECT_EQ(plan.roles[0].face, 0u);
  EXPECT_EQ(plan.roles[1].face, 0u);
  EXPECT_EQ(plan.roles[2].face, 1u);
  // An explicit face replaces the special choice for the third role: faces 0, 0, 1 become 3, 3, 3.
  in.font_face = 3;
  ASSERT_EQ(font_plan_make(in, &plan), Error::None);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(plan.roles[r].face, 3u);
}

TEST(FontPlan, ResourceFontsAndFallbacksThatExistWithoutDuplicates) {
  Files f;
  // One engine font lies in /r/fonts, beside the resource folder /r/res. The Arabic font exists
  // too but is not among the four fallbacks, so existing is not enough to be listed.
  f.present = {"/r/res/fonts/Kosugi-Regular.ttf", "/r/fonts/engine/NotoSansCJKsc-Regular.otf",
               "/t/tr.ttf", "/system/fonts/NotoSansCJK-Regular.ttc",
               "/system/fonts/NotoNaskhArabic-Regular.ttf"};
  FontPlanInput in = f.in();
  in.translation_font_path = "/t/tr.ttf";
  FontPlan plan;
  ASSERT_EQ(font_plan_make(in, &plan), Error::None);
  EXPECT_EQ(plan.roles[0].kind, FontRoleKind::ResourceFile);
  // Resource roles hold a bare file name, and this one is chosen although the file is not in the
  // present set. Fallbacks hold full paths.
  EXPECT_STREQ(plan.roles[0].path, "DotGothic16-Regular.ttf");
  EXPECT_STREQ(plan.roles[1].path, "Kosugi-Regular.ttf");
  EXPECT_STREQ(plan.roles[2].path, "NotoSansJP-Thin.ttf");
  ASSERT_EQ(plan.fallback_count, 4u);
  EXPECT_STREQ(plan.fallbacks[0], "/t/tr.ttf");
  EXPECT_STREQ(plan.fallbacks[1], "/r/res/fonts/Kosugi-Regular.ttf");
  EXPECT_STREQ(plan.fallbacks[2], "/r/fonts/engine/NotoSansCJKsc-Regular.otf");
  EXPECT_STREQ(plan.fallbacks[3], "/system/fonts/NotoSansCJK-Regular.ttc");
}

TEST(FontPlan, ChineseTextTakesTheFirstCjkFontOrTheHostsBytes) {
  Files f;
  f.present = {"/r/fonts/translation/NotoSansCJKsc-Regular.otf"};
  FontPlanInput in = f.in();
  in.chinese = true;
  // Host bytes are marked for the middle role only, so it becomes Memory while its neighbours take
  // the font file.
  in.host_font[1] = true;
  FontPlan plan;
  ASSERT_EQ(font_plan_make(in, &plan), Error::None);
  EXPECT_STREQ(plan.roles[0].path, "/r/fonts/translation/NotoSansCJKsc-Regular.otf");
  EXPECT_EQ(plan.roles[1].kind, FontRoleKind::Memory);
  EXPECT_STREQ(plan.roles[2].path, "/r/fonts/translation/NotoSansCJKsc-Regular.otf");
  // With no file present the roles still name a system font, but the fallback list, which takes
  // only existing files, is empty.
  f.present.clear();
  ASSERT_EQ(font_plan_make(in, &plan), Error::None);
  EXPECT_STREQ(plan.roles[0].path, "/system/fonts/NotoSansCJK-Regular.ttc");
  EXPECT_EQ(plan.fallback_count, 0u);
}

TEST(FontPlan, APathThatDoesNotFitIsRefused) {
  Files f;
  std::string longp(5000, 'a');
  FontPlanInput in = f.in();
  in.font_path = longp;
  FontPlan plan;
  // A path of 5000 characters gives an error and is not shortened, since a cut path could name
  // another file.
  EXPECT_EQ(font_plan_make(in, &plan), Error::NameTooLong);
}

}  // namespace
}  // namespace kz3::test
