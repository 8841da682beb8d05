// nelvista's wiring row with its descriptor row: the record the constructor
// makes in the driver state is the one the input step's event hook feeds.
#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/engine_record.h"
#include "runtime/engine_runtime.h"
#include "ui/input.h"
#include "games/nelvista/nelvista.h"

namespace kz3::testing {
namespace {

TEST(NelvistaWiring, TheEventHookFeedsTheRecordSetUpMade) {
  auto engine = std::make_unique<Engine>();
  auto rt = std::make_unique<EngineRuntime>(Allocator{});
  auto state = std::make_unique<GameDriverState>();
  state->game = GameId::Nelvista;
  state->bound_state = 3;
  rt->engine = engine.get();
  rt->descriptor = game_descriptor(GameId::Nelvista);
  const GameDescriptor& row = *rt->descriptor;
  const GameModuleRow& module = engine_module_row(GameId::Nelvista);
  ASSERT_NE(module.construct, nullptr);
  SDL_Event typed{};
  typed.type = SDL_TEXTINPUT;
  std::memcpy(typed.text.text, "A", 2);
  // Before the record exists nothing is fed and there is no target.
  EXPECT_EQ(input_handle_event(state.get(), typed).error, Error::None);
  EXPECT_EQ(row.text_input_target(*state), nullptr);

  EngineModuleContext c{*engine, *rt, *state};
  ASSERT_EQ(module.construct(c), Error::None);
  auto& d = *static_cast<NelvistaDriver*>(state->driver_payload);
  EXPECT_EQ(row.text_input_target(*state), &d.ime);
  EXPECT_EQ(state->driver_tag, static_cast<uint8_t>(DriverKind::Nelvista));
  // Text input off: dropped; on: appended, never handled.
  EXPECT_EQ(input_handle_event(state.get(), typed).handled, 0);
  EXPECT_EQ(d.ime.text[0], 0);
  d.text_input_on = 1;
  EXPECT_EQ(input_handle_event(state.get(), typed).error, Error::None);
  EXPECT_EQ(input_handle_event(state.get(), typed).handled, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.ime.text)), "AA");
  EXPECT_EQ(module.release(c), Error::None);
}

}  // namespace
}  // namespace kz3::testing
