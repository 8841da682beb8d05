// The Engine's set-up, run and teardown on hand-built Engines: the steps in
// order with the values they leave, the games whose module is not built,
// the failure paths with their texts, a set-up failed at every allocation
// in turn, the audio teardown, and the closing trace line.
#include <SDL_events.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_table.h"
#include "debug/snapshot.h"
#include "games/brenn/brenn.h"
#include "games/glimt2/glimt2.h"
#include "games/ivra/ivra.h"
#include "games/vexa/vexa.h"
#include "games/selvarinth/selvarinth.h"
#include "runtime/engine_fixture.h"
#include "vm/vm.h"
#include "support/ivra_exe.h"
#include "support/unbuilt_module.h"

namespace kz3::test {
namespace {

// Records the set-up steps of a run while it is in scope: the constructor installs the observer
// and the destructor removes it. The callback receives this as its context, appends each step
// number and samples the phase and the driver's bound state at step 26. A copy would still report
// into the object it was copied from, so it must be used in place.
struct StepTrace {
  std::vector<int> steps;
  // 0xFF is unlike the value 3 expected at the loop, so a run that never reaches step 26 cannot
  // pass for a good one.
  uint8_t phase_at_loop = 0xFF;
  uint8_t bound_at_loop = 0xFF;
  EngineStepObserver o{this, [](void* ctx, Engine& e, uint8_t step) {
                         auto* t = static_cast<StepTrace*>(ctx);
                         t->steps.push_back(step);
                         if (step == 26) {
                           t->phase_at_loop = e.setup_phase;
                           t->bound_at_loop = e.driver_state->bound_state;
                         }
                       }};
  StepTrace() { engine_testing_set_step_observer(&o); }
  ~StepTrace() { engine_testing_set_step_observer(nullptr); }
};

// Puts the recording audio device in place for one test. The call log lives outside this object
// and outlasts it, so the constructor empties it first, and the log is touched only under its
// lock.
struct DeviceScope {
  DeviceScope() {
    std::lock_guard<std::mutex> g(audio_record().lock);
    audio_record().calls.clear();
    engine_testing_set_audio_device(&kRecordedDevice);
  }
  ~DeviceScope() { engine_testing_set_audio_device(nullptr); }
  void clear() {
    std::lock_guard<std::mutex> g(audio_record().lock);
    audio_record().calls.clear();
  }
  // Returns a copy made under the lock, so a test can look through the calls without holding it.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(audio_record().lock);
    return audio_record().calls;
  }
};

// ivra keeps its scripts in MISC, and its start reads its pictures, cursors
// and settings-screen resources from the game's executable.
void write_ivra_files(EngineRig& rig, bool exe = true) {
  fs::create_directories(rig.path("game/MISC"));
  // The start script is a single zero byte, enough for a run that begins and ends at once.
  testing::write_file(rig.path("game/MISC/START.MES"), std::string(1, '\0'));
  const testing::Bytes bytes = testing::ivra_exe({});
  // Passing false leaves the executable out, which the failure case of the ivra test needs to get
  // FileNotFound.
  if (exe) testing::write_file(rig.path("game/KZ3WIN.EXE"), std::string(bytes.begin(), bytes.end()));
}

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. After a failed read the value is still returned, with the failure already
// recorded.
uint16_t sysvar(Engine& e, SysVar v) {
  Result<uint16_t> r = vm_sysvar_read(e.runtime->memory, v);
  EXPECT_TRUE(r.ok());
  return r.value;
}

TEST(EngineSetUp, StepsRunInOrderAndLeaveTheGamesValues) {
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.fonts_ok);
  ASSERT_TRUE(rig.make());
  StepTrace trace;
  uint16_t flags = 0, end_y = 0, fw = 0, fh = 0, cs = 0, ls = 0;
  uint32_t cg = 0, interval = 0;
  // The observer passes on a single context pointer, so the addresses of the locals travel
  // together in one struct.
  struct Probe {
    uint16_t *flags, *end_y, *fw, *fh, *cs, *ls;
    uint32_t *cg, *interval;
  } probe{&flags, &end_y, &fw, &fh, &cs, &ls, &cg, &interval};
  EngineStepObserver o{&probe, [](void* ctx, Engine& e, uint8_t step) {
                         // The values are read as step 26 begins, so they are the ones set-up
                         // left.
                         if (step != 26) return;
                         auto* p = static_cast<Probe*>(ctx);
                         *p->flags = sysvar(e, SysVar::Flags);
                         *p->end_y = sysvar(e, SysVar::TextEndY);
                         *p->fw = sysvar(e, SysVar::FontWidth);
                         *p->fh = sysvar(e, SysVar::FontHeight);
                         *p->cs = sysvar(e, SysVar::CharSpace);
                         *p->ls = sysvar(e, SysVar::LineSpace);
                         *p->cg = vm_sysptr_read(e.runtime->memory, SysPtr::CgOffset).value;
                         *p->interval = e.gfx.min_present_interval;
                       }};
  // There is one observer slot, and StepTrace has already taken it. This pair lets one chained
  // observer forward a step to both the trace and the probe.
  struct Both {
    StepTrace* t;
    EngineStepObserver* o;
  } both{&trace, &o};
  EngineStepObserver chained{&both, [](void* ctx, Engine& e, uint8_t step) {
                               auto* b = static_cast<Both*>(ctx);
                               // The trace's own callback is called by hand and has to get the
                               // trace as its context, not the pair.
                               b->t->o.step(b->t, e, step);
                               b->o->step(b->o->ctx, e, step);
                             }};
  engine_testing_set_step_observer(&chained);

  const EngineRunResult run = engine_instance_run(*rig.e, 0);
  EXPECT_EQ(run.error, Error::None) << rig.console.err();
  std::vector<int> want;
  // The expected list is 1 to 27 without gaps or repeats, so a step that is skipped, doubled or
  // moved fails the comparison.
  for (int i = 1; i <= 27; ++i) want.push_back(i);
  EXPECT_EQ(trace.steps, want);
  EXPECT_EQ(trace.phase_at_loop, 3);
  EXPECT_EQ(trace.bound_at_loop, 3);
  EXPECT_EQ(flags, 0x062F);
  EXPECT_EQ(end_y, 480);
  EXPECT_EQ(fw, 16);
  EXPECT_EQ(fh, 16);
  EXPECT_EQ(cs, 16);
  EXPECT_EQ(ls, 16);
  EXPECT_EQ(cg, 0x20000u);
  EXPECT_EQ(interval, 8u);
  EXPECT_EQ(rig.e->vm_ready, 1);
  EXPECT_NE(rig.d->driver_payload, nullptr);

  // A second run is refused without touching anything.
  EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::EngineAlreadyStarted);
  // The phase is still 3: the refused run has neither restarted set-up nor marked the Engine as
  // torn down.
  EXPECT_EQ(rig.e->setup_phase, 3);

  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  EXPECT_EQ(rig.e->setup_phase, 4);
  EXPECT_EQ(rig.d->bound_state, 5);
  EXPECT_EQ(rig.e->vm_ready, 0);
  EXPECT_EQ(rig.e->runtime, nullptr);
  EXPECT_EQ(rig.d->driver_payload, nullptr);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);  // the second does nothing
  // chained is destroyed before trace, whose destructor would otherwise be the one to clear the
  // slot. Clearing it here leaves no pointer to a dead observer.
  engine_testing_set_step_observer(nullptr);

  // The device: opened once, closed once after everything else of audio.
  const std::vector<std::string> calls = device.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "open");
  EXPECT_EQ(calls.back(), "close");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
}

TEST(EngineSetUp, GamesWithoutABuiltModuleRefuseBeforeAnyFileOpens) {
  DeviceScope device;
  engine_testing_set_file_hooks(&counting_file_hooks());
  for (size_t i = 0; i < kGameCount; ++i) {
    const GameId g = static_cast<GameId>(i);
    // This list has to follow the module table. A game that gains a module but is not added here
    // falls into the last branch, which expects a null constructor and UnsupportedGame.
    const bool built = g == GameId::Tesparole || g == GameId::Vorimel || g == GameId::Sirenhal ||
                       g == GameId::Nelvista || g == GameId::Morivanta || g == GameId::Brenn ||
                       g == GameId::Tavernoki || g == GameId::Selvarinth2 ||
                       g == GameId::Ostrel ||
                       g == GameId::SelvarinthRkt || g == GameId::Morivanta2Sp ||
                       g == GameId::SudrevikSp || g == GameId::Vexa ||
                       g == GameId::Selvarinth || g == GameId::Ivra;
    // pallowen's scripts are kzw: its module runs this one-byte script its own way.
    const bool own_way = g == GameId::Pallowen;
    EngineRig rig(g);
    if (g == GameId::Ivra) write_ivra_files(rig);
    // A damaged voice archive in the game's voice folder: opened (and
    // counted), then passed over.
    const AssetFolderTable* folders = game_data_format(g).asset_folders;
    std::string voice_at = "game/";
    // The table may be absent or name no voice folder; the archive then goes straight into game/.
    // With a folder name the path gains that name and a slash.
    if (folders && !(*folders)[size_t(AssetType::Voice)].empty()) {
      voice_at += std::string((*folders)[size_t(AssetType::Voice)]) + "/";
      fs::create_directories(rig.path(voice_at));
    }
    testing::write_file(rig.path(voice_at + "VOICE.ARC"), std::string(64, 'x'));
    ArchiveSlotConfig& voice = rig.options.slot(ArchiveSlot::Voice);
    voice.enabled = 1;
    ASSERT_EQ(config_set_string(rig.options, voice.name, "VOICE.ARC", false), Error::None);
    ASSERT_TRUE(rig.make());
    // Zeroed after make(), so the count covers the run alone.
    file_opens() = 0;
    const EngineRunResult run = engine_instance_run(*rig.e, 0);
    if (built) {
      EXPECT_EQ(run.error, Error::None) << i << " " << rig.console.err();
      EXPECT_GT(file_opens(), 0) << i;
    } else if (own_way) {
      EXPECT_NE(engine_module_row(g).construct, nullptr) << i;
      // Only the refusal is ruled out here. What the one-byte script leads to in this module is
      // left open.
      EXPECT_NE(run.error, Error::UnsupportedGame) << i;
    } else {
      EXPECT_EQ(engine_module_row(g).construct, nullptr) << i;
      EXPECT_EQ(run.error, Error::UnsupportedGame) << i;
      // The configured voice archive is there to be found, so a count of zero shows that the
      // refusal came before set-up reached it.
      EXPECT_EQ(file_opens(), 0) << i;
      EXPECT_EQ(rig.e->runtime, nullptr) << i;
    }
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None) << i;
  }
  // The file hooks are global and would go on counting in later tests.
  engine_testing_set_file_hooks(nullptr);
}

TEST(EngineSetUp, PallowenSetsUpWithoutFontVariables) {
  // pallowen's profile names no font height or weight: set-up chooses the
  // fonts with the height and weight the others start with and goes on to
  // the module's start and the end of set-up.
  DeviceScope device;
  EngineRig rig(GameId::Pallowen);
  ASSERT_TRUE(rig.fonts_ok);
  ASSERT_TRUE(rig.make());
  StepTrace trace;
  (void)engine_instance_run(*rig.e, 0);
  // The run's result is dropped on purpose. What matters is that step 24 was reached without the
  // font variables.
  EXPECT_NE(std::find(trace.steps.begin(), trace.steps.end(), 24), trace.steps.end())
      << rig.console.err();
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

TEST(EngineSetUp, SirenhalsStartWritesItsPointer) {
  DeviceScope device;
  EngineRig rig(GameId::Sirenhal);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  const VmMemory& m = rig.e->runtime->memory;
  // The table holds 32-bit pointers, so offset 44 is entry 11. The base is widened to 64 bits
  // before the addition, which therefore cannot wrap.
  EXPECT_EQ(vm_mem_read32(m, uint64_t{m.layout->sysptr32_base} + 44).value, 0xFF00u);
  EXPECT_EQ(rig.e->gfx.update_hook.enabled, 1);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  // The Engine object outlives its runtime, so teardown has to switch the hook off as well.
  EXPECT_EQ(rig.e->gfx.update_hook.enabled, 0);
}

TEST(EngineSetUp, Selvarinth2StartsWithoutItsVoiceArchives) {
  DeviceScope device;
  EngineRig rig(GameId::Selvarinth2);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  // The payload is untyped, and the cast is right only for this game. Teardown releases the
  // record, so the checks through g come before it.
  auto* g = static_cast<Glimt2Driver*>(rig.d->driver_payload);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->services, &rig.e->runtime->services);
  EXPECT_EQ(g->mirror_ready, 1);
  EXPECT_EQ(g->update_enabled, 1);
  // The link points into the record that contains it, so the record has to stay at the address
  // where it was bound.
  EXPECT_EQ(g->link.glimt2, &g->update);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

// vexa: the driver is bound over the Engine's records and its start turns
// the reflector's switch on and points it at the screen; the translation
// table is read for "vexa" (a damaged one stops set-up) and never for the
// English edition.
TEST(EngineSetUp, VexasDriverStartAndTranslationTable) {
  DeviceScope device;
  {
    EngineRig rig(GameId::Vexa);
    ASSERT_TRUE(rig.make());
    ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
    auto* d = static_cast<VexaDriver*>(rig.d->driver_payload);
    ASSERT_NE(d, nullptr);
    EngineRuntime& rt = *rig.e->runtime;
    EXPECT_EQ(d->services, &rt.services);
    EXPECT_EQ(d->vintalia, &rt.vintalia);
    // The chain runs from vm_link to link to update inside the same record, and only link.vm leads
    // out to the runtime.
    EXPECT_EQ(d->vm_link, &d->link);
    EXPECT_EQ(d->link.vexa, &d->update);
    EXPECT_EQ(d->link.vm, rt.vm);
    EXPECT_EQ(d->update.config, 1u);
    EXPECT_EQ(d->update.target, 0u);
    EXPECT_EQ(d->edition, 0);
    EXPECT_EQ(d->hooks.exec, vexa_exec_command);
    EXPECT_EQ(d->update.translate, vexa_translate_grid_cells);
    EXPECT_EQ(rt.vm->translation.enabled, 0);  // no mes_chs.bin
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  }
  // Two entries; the second answers "Yo" to the line "B" by its short key.
  const std::string hex =
      "0d3bc221969b65163dd3e61fd53dac49020000001acfec6b"
      "bbd2427f5c8ebff3544beb08fd473417050000002faf258341fc6d73";
  std::string table;
  // Two hex digits make one byte. The i + 1 bound keeps each substring two digits long.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    table += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  const std::string damaged(8, '\0');
  struct Case {
    const std::string* file;
    bool english;
    Error run;
  };
  // The third row tells the most: the damaged table that stops the plain edition must not matter
  // to the English one. The fourth shows that a good table is not switched on there either.
  for (const Case& k : {Case{&table, false, Error::None},
                        Case{&damaged, false, Error::InvalidVexaTranslationTable},
                        Case{&damaged, true, Error::None}, Case{&table, true, Error::None}}) {
    // The table's size and the edition flag tell the four rows apart in a failure message.
    SCOPED_TRACE(::testing::Message() << k.file->size() << " " << k.english);
    EngineRig rig(GameId::Vexa);
    // Written before the run, because the table is read during set-up.
    testing::write_file(rig.path("game/MES_CHS.BIN"), *k.file);
    // The translated text's font.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               rig.res + "/fonts/NotoSansCJKsc-Regular.otf");
    rig.options.english_edition = k.english ? 1 : 0;
    ASSERT_TRUE(rig.make());
    ASSERT_EQ(engine_instance_run(*rig.e, 0).error, k.run) << rig.console.err();
    if (k.run == Error::None) {
      auto* d = static_cast<VexaDriver*>(rig.d->driver_payload);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->edition, k.english ? 1 : 0);
      const VmTranslation& t = rig.e->runtime->vm->translation;
      EXPECT_EQ(t.enabled, k.english ? 0 : 1);
      if (t.enabled) {
        ASSERT_NE(t.lookup, nullptr);
        const uint8_t key[32] = {};
        uint8_t out[64] = {};
        size_t length = 0;
        bool found = false;
        ASSERT_EQ(t.lookup(t.context, "B", key, out, sizeof out, &length, &found), Error::None);
        EXPECT_TRUE(found);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "Yo");
        // A line without an entry is not an error: the lookup succeeds and only found says that
        // there is no translation.
        ASSERT_EQ(t.lookup(t.context, "C", key, out, sizeof out, &length, &found), Error::None);
        EXPECT_FALSE(found);
      }
    }
    // This also covers the row whose run failed: teardown must succeed after a set-up that stopped
    // halfway.
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  }
}

// ivra: the driver record links the engine's tables and the module's state,
// the start read the executable (kept pictures, 42 cursors, the settings
// screen's resources) and sent the text colours; the animation, overlay and
// present hooks are installed and gone after teardown. Without the
// executable set-up stops at the start.
TEST(EngineSetUp, IvraStartsOverItsExecutableAndInstallsItsHooks) {
  DeviceScope device;
  {
    EngineRig rig(GameId::Ivra);
    write_ivra_files(rig);
    ASSERT_TRUE(rig.make());
    ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
    auto* d = static_cast<IvraDriver*>(rig.d->driver_payload);
    ASSERT_NE(d, nullptr);
    EngineRuntime& rt = *rig.e->runtime;
    EXPECT_EQ(d->services, &rt.services);
    ASSERT_NE(d->vm_link, nullptr);
    // The link ties the interpreter and the module's state together; the update call near the end
    // of this block goes through it.
    EXPECT_EQ(d->vm_link->vm, rt.vm);
    ASSERT_NE(d->vm_link->ivra, nullptr);
    ASSERT_NE(d->vm_link->text, nullptr);
    ASSERT_NE(d->state, nullptr);
    IvraState& s = *d->state;
    EXPECT_TRUE(s.kept[0] && s.kept[1]);
    EXPECT_EQ(s.cursors.ready, 1);
    EXPECT_EQ(s.ui.anime.size(), 402u);
    EXPECT_EQ(s.overlays_ready, 1);
    EXPECT_EQ(rt.text_colours[1], 0xFFFFFFu);
    // The animation hooks carry the module's state as their context, so they may only be called
    // while that state lives.
    EXPECT_EQ(rt.anim.hooks.ctx, &s);
    EXPECT_EQ(rt.anim.hooks.draw_call, ivra_anim_hook_fn);
    EXPECT_EQ(rt.anim.hooks.skip_query, ivra_flag_query);
    EXPECT_EQ(rig.e->gfx.update_hook.enabled, 1);
    EXPECT_EQ(rig.e->gfx.present_hook.enabled, 1);
    ASSERT_EQ(rig.e->input.event_hook.enabled, 1);
    // The pointer on the top row shows the menu bar while `flags` bit 0 is
    // set; Escape leaves it.
    ASSERT_EQ(vm_sysvar_write(rt.memory, SysVar::Flags, 0x060F), Error::None);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.y = 0;
    const auto& hook = rig.e->input.event_hook;
    // The hook is called directly with a hand-made event, so the result does not depend on the SDL
    // event queue.
    ASSERT_EQ(hook.fn(hook.ctx, motion).error, Error::None);
    EXPECT_EQ(s.bar.mode, 1);
    EXPECT_EQ(s.overlays[kIvraMenuBarOverlay].visible, 1);
    SDL_Event escape{};
    escape.type = SDL_KEYDOWN;
    escape.key.keysym.sym = SDLK_ESCAPE;
    // Escape counts as handled because the bar was open, and closing it resets both the bar's mode
    // and the overlay's visibility.
    EXPECT_EQ(hook.fn(hook.ctx, escape).handled, 1);
    EXPECT_EQ(s.bar.mode, 0);
    EXPECT_EQ(s.overlays[kIvraMenuBarOverlay].visible, 0);
    // Typed text reaches the driver record while text input collects it.
    SDL_Event typed{};
    typed.type = SDL_TEXTINPUT;
    std::strcpy(typed.text.text, "Ab");
    ASSERT_EQ(hook.fn(hook.ctx, typed).error, Error::None);
    // The event is accepted without error but leaves no text, because ime_state[1] is still 0. The
    // same event is stored once that is 1, and ime_state[2] then marks the arrival.
    EXPECT_EQ(d->ime_text[0], 0);
    d->ime_state[1] = 1;
    ASSERT_EQ(hook.fn(hook.ctx, typed).error, Error::None);
    EXPECT_STREQ(d->ime_text, "Ab");
    EXPECT_EQ(d->ime_state[2], 1);
    // The engine's channel query: an idle channel ends the wait at once.
    IvraCommand wait;
    wait.type = uint8_t(IvraCommandType::ChannelWait);
    wait.channel = 2;
    EXPECT_EQ(ivra_exec_command(s, wait), Error::None);
    // The engine has six channels, 0 to 5, so 6 is the first number out of range. Channel 2 above
    // is valid and idle.
    wait.channel = 6;
    EXPECT_EQ(ivra_exec_command(s, wait), Error::InvalidAudioChannel);
    // The settings writer keeps its file in the save folder; a picture
    // that is not there is no error and no image; buttons past the
    // actions are refused.
    ASSERT_EQ(s.ops.save_settings(s.ops.ctx, {1, 2, 3, 4, 0, 1}), Error::None);
    EXPECT_NE(testing::read_file(rig.path("save/KZ3WIN.INI")).find("MUSIC=1"), std::string::npos);
    CgRef picture;
    EXPECT_EQ(s.ops.load_picture(s.ops.ctx, "NONE.G24", &picture), Error::None);
    // Success does not promise a picture, so a caller has to test the reference as well as the
    // error.
    EXPECT_FALSE(picture);
    EXPECT_EQ(s.ops.button(s.ops.ctx, 99).error, Error::InvalidArgument);
    // The settings screen's work surface and the composed menu bar reach
    // the renderer through textures of the engine's.
    s.settings_screen.work = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
    s.settings_screen.texture = s.ops.texture_create(s.ops.ctx);
    ASSERT_NE(s.settings_screen.texture, nullptr);
    // busy together with mode sends the first present call through the settings screen. busy is
    // cleared afterwards so that the second call presents the menu bar.
    s.settings_screen.busy = 1;
    s.settings_screen.mode = 1;
    EXPECT_EQ(ivra_present_hook(s), Error::None);
    s.settings_screen.busy = 0;
    s.overlays[kIvraMenuBarOverlay].visible = 1;
    // The update composes the overlay layer, so it has to run before the present hook that shows
    // it.
    EXPECT_EQ(ivra_overlay_update(s), Error::None);
    EXPECT_EQ(s.overlay_layer.composed, 1);
    EXPECT_EQ(ivra_present_hook(s), Error::None);
    s.overlays[kIvraMenuBarOverlay].visible = 0;
    // The menu bar's choice lands in the module's pending pair, which the
    // update then takes: a save request sets the save-menu bytes.
    s.pending_command = 40003;
    s.pending = 1;
    VmParams none;
    ASSERT_EQ(d->vm_link->ivra->update(d->vm_link->ivra->context, none, 1), Error::None);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(rt.memory.image[0x861], 1);
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
    // The Engine is still there after teardown, so a hook left enabled could call into module
    // state that has been released.
    EXPECT_EQ(rig.e->gfx.update_hook.enabled, 0);
    EXPECT_EQ(rig.e->gfx.present_hook.enabled, 0);
  }
  {
    EngineRig rig(GameId::Ivra);
    write_ivra_files(rig, false);
    ASSERT_TRUE(rig.make());
    EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::FileNotFound);
    // State 4 marks a driver whose start failed. The record exists at this point, and teardown
    // still has to deal with it.
    EXPECT_EQ(rig.d->bound_state, 4);
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  }
}

TEST(EngineSetUp, SelvarinthStartsWithItsRecordBoundAndItsMoviesOn) {
  DeviceScope device;
  EngineRig rig(GameId::Selvarinth);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  auto* s = static_cast<SelvarinthDriver*>(rig.d->driver_payload);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->services, &rig.e->runtime->services);
  EXPECT_EQ(s->started, 1);
  EXPECT_EQ(s->movie.support, 1);
  ASSERT_NE(s->exec, nullptr);
  // The record and its helpers keep pointers into the Engine and its runtime, compared here by
  // address, so neither may move while the driver is bound.
  EXPECT_EQ(s->exec->gfx, &rig.e->gfx);
  EXPECT_EQ(s->request, selvarinth_exec_command);
  // The animation draw hook is installed for the record; the movie clock
  // and seek reach the player; text mode 3 has a bit to measure with.
  EXPECT_NE(rig.e->runtime->anim.hooks.post_draw, nullptr);
  EXPECT_EQ(rig.e->runtime->anim.hooks.ctx, s);
  EXPECT_NE(s->movie_hooks.elapsed, nullptr);
  EXPECT_NE(s->movie_hooks.seek, nullptr);
  // The text-skip mask is tied to the game's own measuring bit, which the start has to set up.
  EXPECT_EQ(rig.e->runtime->memory.masks->masks[kFlagTextSkip], kSelvarinthTextMeasureBit);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

// The snapshot line's game objects come from the game's own row: tavernoki's
// battle, ivra's screens, brenn's item bar and dungeon, pallowen's menu
// window and variables; every other object of the line stays null.
TEST(EngineSetUp, GameRowsFillTheirSnapshotObjects) {
  // The flags say which snapshot objects must be present. Morivanta has none set and serves as the
  // control row.
  struct Case {
    GameId game;
    bool tavernoki, ivra, item_window, pallowen;
  };
  const Case cases[] = {{GameId::Tavernoki, true, false, false, false},
                        {GameId::Ivra, false, true, false, false},
                        {GameId::Brenn, false, false, true, false},
                        {GameId::Pallowen, false, false, false, true},
                        {GameId::Morivanta, false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.game));
    DeviceScope device;
    EngineRig rig(c.game);
    if (c.game == GameId::Ivra) write_ivra_files(rig);
    ASSERT_TRUE(rig.make());
    (void)engine_instance_run(*rig.e, 0);
    // The run's result is ignored, since a game may end its script with an error. The snapshot
    // only needs the runtime to be there still.
    ASSERT_NE(rig.e->runtime, nullptr) << rig.console.err();
    VmMemory& m = rig.e->runtime->memory;
    if (c.pallowen) {
      // Distinct values go into the variables and are looked for in the snapshot: 9 as the menu
      // width, 77 as values[26] and 70000 as the selection. 70000 does not fit in 16 bits, so a
      // read of the wrong width would show.
      ASSERT_EQ(vm_mem_write16(m, vm_var16_offset(m, 112), 9), Error::None);
      ASSERT_EQ(vm_mem_write16(m, vm_var16_offset(m, 228), 77), Error::None);
      ASSERT_EQ(vm_mem_write32(m, vm_var32_offset(m, 21), 70000), Error::None);
    }
    if (c.item_window) {
      auto* b = static_cast<BrennDriver*>(rig.d->driver_payload);
      // Set by hand in the driver record, because the script opens neither the bar nor the
      // dungeon. facing comes back as direction in the snapshot.
      b->bar.available = 1;
      b->bar_host.selected = 3;
      b->dungeon.width = 12;
      b->dungeon.facing = 2;
    }
    auto r = std::make_unique<SnapshotTraceRecord>();
    debug_snapshot_fill(*rig.e, *r);
    // Presence is compared with the flag in both directions, so an object that appears for the
    // wrong game fails too.
    EXPECT_EQ(r->tavernoki != nullptr, c.tavernoki);
    EXPECT_EQ(r->ivra != nullptr, c.ivra);
    EXPECT_EQ(r->item_window != nullptr, c.item_window);
    EXPECT_EQ(r->pallowen != nullptr, c.pallowen);
    // menu_ui has no flag of its own: among these games it goes with pallowen.
    EXPECT_EQ(r->menu_ui != nullptr, c.pallowen);
    if (c.tavernoki) EXPECT_EQ(r->tavernoki->phase, "idle");
    if (c.ivra) {
      EXPECT_FALSE(r->ivra->native_ui_active);
      EXPECT_EQ(r->ivra->system_flags, vm_sysvar_read(m, SysVar::Flags).value);
      // Asserted before the dereference below, because reading an empty optional is undefined.
      ASSERT_TRUE(r->ivra->map_availability.has_value());
      EXPECT_EQ(r->ivra->map_availability->heap_base, vm_sysvar_read(m, SysVar::Heap).value);
    }
    if (c.item_window) {
      EXPECT_TRUE(r->item_window->enabled);
      EXPECT_EQ(r->item_window->selected, 3);
      EXPECT_EQ(r->dungeon.width, 12u);
      EXPECT_EQ(r->dungeon.direction, 2u);
    }
    if (c.pallowen) {
      EXPECT_EQ(r->menu_ui->width_tiles, 9);
      EXPECT_EQ(r->menu_ui->selection, 70000u);
      EXPECT_EQ(r->pallowen->values[26], 77);
    }
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  }
}

TEST(EngineSetUp, BrennsRecordIsBoundAndTheInputResetClearsItsClicks) {
  DeviceScope device;
  EngineRig rig(GameId::Brenn);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  auto* b = static_cast<BrennDriver*>(rig.d->driver_payload);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->services, &rig.e->runtime->services);
  EXPECT_EQ(b->menu.move_speed, 1u);
  // The start-up bound the S and L buttons.
  EXPECT_EQ(rig.options.button_bindings[4], 14);
  EXPECT_EQ(rig.options.button_bindings[6], 13);
  b->bar.left_held = b->bar.right_held = 1;
  // Goes through the Engine's service table, the same entry that the session's input reset calls,
  // so this checks the real handler behind that slot.
  rig.e->services->clear_game_input_latch(*rig.d);
  EXPECT_EQ(b->bar.left_held, 0);
  EXPECT_EQ(b->bar.right_held, 0);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

TEST(EngineSetUp, AMissingMessageArchiveEndsSetUp) {
  StandInModules modules;
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  ArchiveSlotConfig& mes = rig.options.slot(ArchiveSlot::Mes);
  // Both archives are configured and neither exists. The message archive's failure decides the
  // result, while a missing voice archive alone would let the run go on, as the next test shows.
  mes.enabled = 1;
  ASSERT_EQ(config_set_string(rig.options, mes.name, "MES.ARC", false), Error::None);
  ArchiveSlotConfig& voice = rig.options.slot(ArchiveSlot::Voice);
  voice.enabled = 1;
  ASSERT_EQ(config_set_string(rig.options, voice.name, "VOICE.ARC", false), Error::None);
  ASSERT_TRUE(rig.make());
  EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::MessageArchiveOpenFailed);
  EXPECT_NE(rig.console.err().find(
                "*ERROR*(asset:asset_init:69): Failed to open archive \"MES.ARC\"\n"),
            std::string::npos)
      << rig.console.err();
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  // Teardown still brings the driver to its final state 5 although set-up never finished.
  EXPECT_EQ(rig.d->bound_state, 5);
}

TEST(EngineSetUp, AMissingVoiceArchiveIsOnlyRecorded) {
  StandInModules modules;
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  ArchiveSlotConfig& voice = rig.options.slot(ArchiveSlot::Voice);
  voice.enabled = 1;
  ASSERT_EQ(config_set_string(rig.options, voice.name, "VOICE.ARC", false), Error::None);
  ASSERT_TRUE(rig.make());
  EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  EXPECT_NE(rig.console.err().find(
                "*WARNING*(asset:asset_init:71): Failed to open archive \"VOICE.ARC\""),
            std::string::npos);
  ASSERT_NE(rig.e->runtime, nullptr);
  // The missing archive leaves a warning and a count of 1, and the run itself succeeds.
  EXPECT_EQ(rig.e->runtime->assets.missing_count, 1u);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
}

TEST(EngineSetUp, AFailedStartMarksTheDriverAndIsReleased) {
  StandInModules modules;
  DeviceScope device;
  // Makes the module's start fail. It has to be stored before the run, since the start is called
  // within it.
  module_log().start_answer.store(Error::InvalidArgument);
  EngineRig rig(GameId::Sirenhal);
  ASSERT_TRUE(rig.make());
  EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::InvalidArgument);
  EXPECT_EQ(rig.d->bound_state, 4);
  // The guard turns state 4 into an error, so calls into a driver that failed to start are
  // refused.
  EXPECT_EQ(game_driver_guard(rig.d->bound_state), Error::GameInitializationFailed);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  EXPECT_EQ(rig.d->bound_state, 5);
  // A module whose start failed was still constructed, so it has to be released, and exactly once.
  EXPECT_EQ(module_log().releases, 1);
}

// -d opens the prompt once before the first statement: "quit" there ends
// the run through the exit request.
TEST(EngineSetUp, TheDebugSwitchOpensThePromptFirst) {
  StandInModules modules;
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.make());
  char script[] = "help b\nquit\n";
  // The size leaves out the literal's closing zero: of the 13 bytes only the 12 typed ones reach
  // the prompt.
  FILE* in = fmemopen(script, sizeof script - 1, "r");
  ASSERT_NE(in, nullptr);
  rig.e->debugger_input = in;
  // The second argument is the debug switch; the other tests pass 0.
  EXPECT_EQ(engine_instance_run(*rig.e, 1).error, Error::ExitRequested);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  EXPECT_EQ(rig.e->debugger, nullptr);
  // The debugger reads from the stream but does not own it, so the test closes it once the
  // debugger is gone.
  std::fclose(in);
}

TEST(EngineSetUp, TextScaleIsClampedIntoTheFonts) {
  StandInModules modules;
  DeviceScope device;
  for (float scale : {3.0f, 0.1f, std::nanf("")}) {
    EngineRig rig(GameId::Vorimel);
    ASSERT_TRUE(rig.make());
    rig.e->text_scale = scale;
    // -1 lies outside the allowed range, so a run that never reaches step 26 fails the comparison.
    float seen = -1;
    EngineStepObserver o{&seen, [](void* ctx, Engine& e, uint8_t step) {
                           if (step == 26) *static_cast<float*>(ctx) = e.runtime->fonts.text_scale;
                         }};
    engine_testing_set_step_observer(&o);
    EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::None);
    // The observer and the variable it writes to belong to this round of the loop, so the slot is
    // emptied before they go.
    engine_testing_set_step_observer(nullptr);
    // 3.0 becomes 2.0 and 0.1 becomes 0.5. NaN compares false both times and falls through to 1.0,
    // the neutral scale.
    const float want = scale > 2.0f ? 2.0f : scale < 0.5f ? 0.5f : 1.0f;
    EXPECT_FLOAT_EQ(seen, want) << scale;
    EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  }
}

TEST(EngineSetUp, EveryFailedAllocationFreesEverything) {
  DeviceScope device;
  // Round n lets allocation n fail. The rounds go on until a run needs fewer than n allocations,
  // so each allocation has had its turn.
  for (int n = 1;; ++n) {
    testing::TestHeap heap;
    heap.fail_at = n;
    bool done = false;
    {
      EngineRig rig(GameId::Vorimel, &heap);
      // The rig takes memory from the same heap, so the first failures can strike before there is
      // an Engine to run. Releasing the rig is then enough.
      if (!rig.make()) {
        rig.release();
        EXPECT_EQ(heap.live, 0) << n;
        continue;
      }
      const EngineRunResult run = engine_instance_run(*rig.e, 0);
      EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None) << n;
      // With fewer than n calls the planned failure never happened. If a cycle needs 500
      // allocations, round 501 is the first to finish undisturbed, and that run must succeed.
      done = heap.calls < n;
      if (!done) EXPECT_NE(run.error, Error::None) << n;
      else EXPECT_EQ(run.error, Error::None) << n;
      rig.release();
    }
    // Checked outside the block, once the rig itself is gone, so its own memory counts as well.
    EXPECT_EQ(heap.live, 0) << n;
    // The limit of 2000 keeps the loop finite if the number of allocations keeps growing.
    if (done || n > 2000) break;
  }
}

// Set-up stopped as each step begins: the teardown releases whatever was
// made, every allocation comes back and the audio device is closed as often
// as it was opened.
TEST(EngineSetUp, ASetUpStoppedAtEachStepFreesEverything) {
  DeviceScope device;
  for (uint8_t step = 1; step <= 26; ++step) {
    testing::TestHeap heap;
    device.clear();
    {
      EngineRig rig(GameId::Vorimel, &heap);
      ASSERT_TRUE(rig.make());
      // No callback is set: the observer only names the step at which set-up has to stop and the
      // error to stop with.
      EngineStepObserver o;
      o.fail_at = step;
      o.fail_with = Error::HostStopRequested;
      engine_testing_set_step_observer(&o);
      EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::HostStopRequested) << int(step);
      engine_testing_set_step_observer(nullptr);
      EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None) << int(step);
      // The Engine itself remains after teardown and until rig.release(), so its fields are read
      // in between.
      Engine& e = *rig.e;
      EXPECT_EQ(e.setup_phase, 4) << int(step);
      EXPECT_EQ(e.runtime, nullptr) << int(step);
      // The OR is 0 only when the five flags are all 0, so one line covers them.
      EXPECT_EQ(e.assets_ready | e.display_ready | e.fonts_ready | e.audio_ready | e.popup_ready,
                0)
          << int(step);
      // Either 0 or 5 is accepted, depending on how far set-up came. A driver left in state 3 or 4
      // is not.
      EXPECT_TRUE(rig.d->bound_state == 0 || rig.d->bound_state == 5) << int(step);
      EXPECT_EQ(rig.d->popup, nullptr) << int(step);
      rig.release();
    }
    EXPECT_EQ(heap.live, 0) << int(step);
    const std::vector<std::string> calls = device.calls();
    // A stop before the device is opened gives 0 on both sides, which is as good as one open and
    // one close.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"),
              std::count(calls.begin(), calls.end(), "close"))
        << int(step);
  }
}

// The trace's last line: how the run ended.
std::string last_line(const std::string& text) {
  // Skips the closing newline so that the search finds the one before the last line. For "a\nbc\n"
  // end is 4, the search from index 3 finds index 1, and "bc\n" is returned with its newline kept.
  const size_t end = text.empty() ? 0 : text.size() - 1;
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return start == std::string::npos ? text : text.substr(start + 1);
}

TEST(EngineSetUp, AnExitRequestEndsTheTraceWithOneExecutionErrorLine) {
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  // The explicit length of 4 keeps the zero byte at the end, which a conversion from the bare
  // literal would drop.
  testing::write_file(rig.path("game/START.MES"), std::string("\x0B\x19\xFF\x00", 4));
  ASSERT_TRUE(rig.make());
  const std::string trace = rig.path("save/trace.jsonl");
  // The descriptor belongs to the test. It stays open through teardown, so late lines still get
  // in, and is closed before the file is read.
  rig.e->trace.fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(rig.e->trace.fd, 0);
  rig.e->trace.enabled = 1;
  EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::ExitRequested) << rig.console.err();
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  ::close(rig.e->trace.fd);
  const std::string text = testing::read_file(trace);
  // The file's load and the fatal diagnostic come first.
  EXPECT_EQ(text.rfind("{\"event\":\"asset-load\",", 0), 0u) << text;
  EXPECT_NE(text.find("{\"event\":\"vm-fatal\","), std::string::npos) << text;
  const std::string last = last_line(text);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(last.rfind("{\"event\":\"execution-error\",\"tick\":", 0), 0u) << text;
  EXPECT_NE(last.find("\"mes\":\"START.MES\""), std::string::npos) << text;
  EXPECT_NE(last.find("\"error_name\":\"ExitRequested\"}\n"), std::string::npos) << text;
  // The first and the last match are the same one, so the trace holds a single closing line.
  EXPECT_EQ(text.find("execution-"), text.rfind("execution-")) << text;
}

TEST(EngineSetUp, ANormalEndWritesAnExecutionReturnLine) {
  StandInModules modules;
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.make());
  const std::string trace = rig.path("save/trace.jsonl");
  rig.e->trace.fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  rig.e->trace.enabled = 1;
  EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::None);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  ::close(rig.e->trace.fd);
  const std::string text = testing::read_file(trace);
  EXPECT_EQ(last_line(text).rfind("{\"event\":\"execution-return\"", 0), 0u) << text;
  // The name of an error belongs to a failed end only, so it must not occur anywhere in this
  // trace.
  EXPECT_EQ(text.find("error_name"), std::string::npos);
}

// A failing stream close: every other channel is still released and the
// device is closed once, after all six channels.
TEST(EngineTeardown, AFailingStreamCloseStillClosesTheDeviceLast) {
  StandInModules modules;
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None);
  Engine& e = *rig.e;
  // Streams without data: their close fails (and keeps the record, which
  // the test frees itself).
  AudioStream* broken[2] = {allocator_new<AudioStream>(e.allocator),
                            allocator_new<AudioStream>(e.allocator)};
  // Only the mixer is filled in, so the close gets as far as the stream and then fails on what is
  // missing.
  for (AudioStream* s : broken) s->mixer = &e.mixer;
  e.audio.channels[1].stream = broken[0];
  e.audio.channels[4].stream = broken[1];
  // Together with the streams this gives a channel with both (1), one with only a stream (4) and
  // two with only a name (0 and 5), so cleaning up one part must not depend on the other.
  for (uint32_t c : {0u, 1u, 5u}) {
    Result<OwnedBytes> name = OwnedBytes::copy_of(
        e.allocator, {reinterpret_cast<const uint8_t*>("bgm"), 3}, true);
    ASSERT_TRUE(name.ok());
    e.audio.channels[c].name = std::move(name.value);
  }
  // Drops the calls made by set-up and the run, so the log holds only what teardown does.
  device.clear();
  // The failed close becomes teardown's result, but the checks below show that teardown carried on
  // to the end all the same.
  EXPECT_EQ(engine_instance_teardown(e), Error::InvalidAssetHandle);
  for (const AudioChannel& c : e.audio.channels) {
    EXPECT_EQ(c.stream, nullptr);
    EXPECT_TRUE(c.name.empty());
  }
  const std::vector<std::string> calls = device.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "close");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
  EXPECT_EQ(e.mixer.open, 0);
  for (AudioStream* s : broken) allocator_delete(e.allocator, s);
}

TEST(EngineTeardown, ATeardownBeforeBindingOnlyMarksTheState) {
  // Ostrel is among the built games above, so it is this object that makes the run answer
  // UnsupportedGame.
  const kz3::testing::UnbuiltModule unbuilt(GameId::Ostrel);
  EngineRig rig(GameId::Ostrel);
  ASSERT_TRUE(rig.make());
  EXPECT_EQ(engine_instance_run(*rig.e, 0).error, Error::UnsupportedGame);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  EXPECT_EQ(rig.e->setup_phase, 4);
  EXPECT_EQ(rig.d->bound_state, 5);
  EXPECT_EQ(engine_destroy_state(rig.d), Error::None);
  // The state has just been destroyed by hand. Clearing the pointer keeps the rig from destroying
  // it a second time.
  rig.d = nullptr;
}

TEST(EngineSetUp, HundredCyclesLeaveNothingBehind) {
  DeviceScope device;
  // One heap serves the hundred cycles, so even a small leak in one of them stays visible at the
  // end.
  testing::TestHeap heap;
  for (int i = 0; i < 100; ++i) {
    EngineRig rig(GameId::Vorimel, &heap);
    ASSERT_TRUE(rig.make());
    ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << i;
    ASSERT_EQ(engine_instance_teardown(*rig.e), Error::None) << i;
  }
  EXPECT_EQ(heap.live, 0);
}

TEST(EngineSetUp, TesparolesStartWritesItsValuesAndReadsNoFlagFile) {
  DeviceScope device;
  EngineRig rig(GameId::Tesparole);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  const VmMemory& m = rig.e->runtime->memory;
  const uint64_t base = m.layout->sysptr32_base;
  // The entries are four bytes wide, so offsets 4, 24 and 44 are pointers 1, 6 and 11.
  EXPECT_EQ(vm_mem_read32(m, base + 4).value, 0x697298u);
  EXPECT_EQ(vm_mem_read32(m, base + 24).value, 0x19700u);
  EXPECT_EQ(vm_mem_read32(m, base + 44).value, 0xFF00u);
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  EXPECT_FALSE(fs::exists(rig.path("save/flagtxt")));
}

TEST(EngineTeardown, OutstandingDeviceLocksAreGivenBackBeforeTheClose) {
  DeviceScope device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.make());
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None);
  // The count is raised without locking the device, so the three unlocks in the log can only come
  // from teardown giving them back.
  rig.e->mixer.locks = 3;
  device.clear();
  EXPECT_EQ(engine_instance_teardown(*rig.e), Error::None);
  const std::vector<std::string> calls = device.calls();
  const std::vector<std::string> tail = {"unlock", "unlock", "unlock", "close"};
  // Guards the end() - 4 below, which would reach before the beginning of a shorter list.
  ASSERT_GE(calls.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), tail);
}

}  // namespace
}  // namespace kz3::test
