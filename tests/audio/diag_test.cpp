// The movie catalogue: warning, information and fatal SDL lines, the sticky
// error as the answer, and the report without an Engine.
#include <gtest/gtest.h>

#include "audio/movie_diag.h"
#include "runtime/engine_main.h"
#include "support/memory_console.h"

namespace kz3 {
namespace {

// Reads through the pointer on each call, so a test changes the answer by assigning to its own
// variable between two prints.
Error sticky_value(void* ctx) { return *static_cast<Error*>(ctx); }

TEST(MovieDiag, WarningAndInformationLines) {
  testing::MemoryConsole log;
  Error sticky = Error::None;
  const MovieStickyReader reader{&sticky, sticky_value};
  MovieDiagnostic d;
  d.kind = 1;
  // The pair prints in decimal with an x between, so a width of 0 gives "0x480", which is not a
  // hexadecimal number.
  d.a = 0;
  d.b = 480;
  EXPECT_EQ(movie_diag_print(log.console, reader, d), Error::None);
  d = MovieDiagnostic{};
  d.kind = 3;
  EXPECT_EQ(movie_diag_print(log.console, reader, d), Error::None);
  d.kind = 22;
  d.a = 8;
  // A sticky error doesn't hold back the line: the warning is still printed and the error is the
  // return value.
  sticky = Error::Sdl;
  EXPECT_EQ(movie_diag_print(log.console, reader, d), Error::Sdl);
  EXPECT_EQ(log.err(),
            "*WARNING*(kz3/movie:_movie_load:247): Invalid dimensions: 0x480\n"
            "*WARNING*(kz3/movie:open_stream:239): Couldn't find stream\n"
            "*WARNING*(kz3/movie:movie_play:587): Unsupported audio format 8\n");
  sticky = Error::None;
  d = MovieDiagnostic{};
  d.kind = 6;
  d.a = 64;
  d.b = 48;
  d.text = "yuvj420p";
  d.text_len = 8;
  EXPECT_EQ(movie_diag_print(log.console, reader, d), Error::None);
  // The numbers and text of the line before are still in the record; this kind ignores them.
  d.kind = 8;
  EXPECT_EQ(movie_diag_print(log.console, reader, d), Error::None);
  EXPECT_EQ(log.out(), "video: 64 x 48, yuvj420p\naudio: none\n");
  // With output disabled nothing is added to the text, but the sticky error is still answered.
  log.console.output_disabled = 1;
  sticky = Error::AppPolicyNotBound;
  EXPECT_EQ(movie_diag_print(log.console, reader, d), Error::AppPolicyNotBound);
  EXPECT_EQ(log.out(), "video: 64 x 48, yuvj420p\naudio: none\n");
}

TEST(MovieDiag, SdlFailuresEndTheRun) {
  testing::MemoryConsole log;
  MovieDiagnostic d;
  d.kind = 0;
  // The site selects a row of the catalogue; the printed line number, 599, differs from it.
  d.site = 597;
  d.text = "no renderer";
  d.text_len = 11;
  EXPECT_EQ(movie_diag_print(log.console, {}, d), Error::ExitRequested);
  EXPECT_EQ(log.err(), "*ERROR*(kz3/movie:movie_play:599): SDL_CreateTexture: no renderer\n");
  EXPECT_EQ(log.console.fatal, 1);

  testing::MemoryConsole hooked;
  // A bound fatal report takes the place of the printed line, and its answer becomes the result.
  hooked.console.fatal_report = {nullptr, [](void*, const char*, size_t) { return Error::Sdl; }, 1};
  d.site = 507;
  EXPECT_EQ(movie_diag_print(hooked.console, {}, d), Error::Sdl);
  EXPECT_EQ(hooked.err(), "");
  // The text has only 11 bytes, so this length must be refused before the text is read.
  d.text_len = uint64_t{1} << 31;
  EXPECT_EQ(movie_diag_print(log.console, {}, d), Error::DiagnosticTooLong);
  EXPECT_EQ(movie_diag_report(nullptr, d), Error::MovieEngineNotConstructed);
}

}  // namespace
}  // namespace kz3
