// engine_body.cpp: a test-only variant of libengine_kz3.so for the C host
// test. At load time it installs a stand-in engine body and a session
// platform that takes any window, so a host program can drive a running
// session through the real plug-in table. The game folder's file
// "kz3-test-body" picks the body: "exit" ends the game at once; "gate" runs
// and, each time the file "gate" appears beside it, takes all queued input,
// writes it to the runtime log as one "drain:" line and removes the file;
// "echo" writes such a line whenever input arrives and ends the game after
// an Escape key press; "fail TEXT" fails as the engine does when a step
// reports a fatal error: TEXT (RES in it the resource folder) goes to the
// runtime log as the report's line, then becomes the session's message.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "session/session.h"
#include "session/session_seams.h"
#include "session/session_testing.h"

namespace kz3 {
namespace {

std::string read_word(const std::string& path) {
  char word[32] = {};
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    if (std::fscanf(f, "%31s", word) != 1) word[0] = '\0';
    std::fclose(f);
  }
  return word;
}

std::string describe(const InputEvent& e) {
  char text[96];
  switch (e.kind) {
    case InputEventKind::Key: {
      uint32_t code = 0;
      std::memcpy(&code, e.payload, 4);
      std::snprintf(text, sizeof text, "K%u%c", code, e.payload[4] ? 'd' : 'u');
      return text;
    }
    case InputEventKind::Pointer: {
      PointerEvent p{};
      std::memcpy(&p, e.payload, sizeof p);
      std::snprintf(text, sizeof text, "P%u:%.0f,%.0f:%.0f,%.0f:%u", p.type, p.x, p.y, p.a, p.b,
                    p.button);
      return text;
    }
    case InputEventKind::Text:
      return "T" + std::string(reinterpret_cast<const char*>(e.payload),
                               strnlen(reinterpret_cast<const char*>(e.payload), 32));
    case InputEventKind::Reset:
      return "R";
    case InputEventKind::Hook:
    case InputEventKind::Hook2:
      return "H";
  }
  return "?";
}

// The text after the first word of the file's first line.
std::string read_rest(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char line[512] = {};
    if (std::fgets(line, sizeof line, f)) text = line;
    std::fclose(f);
  }
  const size_t space = text.find(' ');
  text = space == std::string::npos ? "" : text.substr(space + 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

EngineMainResult test_body(Session& s) {
  const std::string root(s.game_root.text());
  const std::string mode = read_word(root + "/kz3-test-body");
  HostLock lock(s.mutex);
  if (!s.stop_requested) s.state = SessionState::Running;
  if (mode == "exit") return {0, Error::None};
  if (mode == "fail") {
    std::string text = read_rest(root + "/kz3-test-body");
    for (size_t at; (at = text.find("RES")) != std::string::npos;)
      text.replace(at, 3, s.resource_dir.text());
    text += "\n";
    (void)session_log_write(s, text.data(), text.size());
    session_record_message(s, kMessageFatal, text);
    return {0, Error::Unexpected};
  }
  if (mode == "echo") {
    bool escape = false;
    while (!s.stop_requested && !escape) {
      if (s.input_count > 0) {
        std::string line = "drain:";
        for (uint64_t i = 0; i < s.input_count; ++i) {
          const std::string token = describe(s.input_queue[i]);
          escape = escape || token == "K41d";
          line += " " + token;
        }
        line += "\n";
        s.input_count = 0;
        (void)session_log_write(s, line.data(), line.size());
      }
      s.cond.wait_until(s.mutex, host_monotonic_ns() + 2000000);
    }
    return {0, Error::None};
  }
  if (mode != "gate") return {0, Error::Unexpected};
  const std::string gate = root + "/gate";
  while (!s.stop_requested) {
    if (access(gate.c_str(), F_OK) == 0) {
      std::string line = "drain:";
      for (uint64_t i = 0; i < s.input_count; ++i) line += " " + describe(s.input_queue[i]);
      line += "\n";
      s.input_count = 0;
      (void)session_log_write(s, line.data(), line.size());
      unlink(gate.c_str());
    }
    s.cond.wait_until(s.mutex, host_monotonic_ns() + 2000000);
  }
  return {0, Error::None};
}

int32_t take_window(Kz3NativeWindow*) { return 1; }
int32_t refresh() { return 1; }
void nothing() {}
bool text_wanted() { return true; }
int32_t no_overlay() { return 0; }
void switch_ignored(int32_t) {}

const SessionPlatformOps kTestPlatform = {1,          take_window, refresh,        take_window,
                                          nothing,    text_wanted, no_overlay,     switch_ignored,
                                          switch_ignored};

__attribute__((constructor)) void install_test_body() {
  session_testing_set_engine_main(test_body);
  session_testing_set_platform(&kTestPlatform);
}

}  // namespace
}  // namespace kz3
