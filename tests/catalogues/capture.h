// capture.h: a LogConsole over in-memory streams and a message service that
// records what the log core hands it, for the catalogue tests.
#pragma once

#include <string>
#include <vector>

#include "core/log.h"
#include "support/memory_console.h"

namespace kz3::test {

// Records what the console's exit and fatal-report hooks and the reporter's message service
// receive. The constructor gives each of them `this` as context, so a Capture must stay at its
// address: a copy would still record into the original.
class Capture : public testing::MemoryConsole {
 public:
  Capture() {
    console.exit_hook.ctx = this;
    console.exit_hook.fn = [](void* ctx, uint32_t status) {
      auto* self = static_cast<Capture*>(ctx);
      self->exit_statuses.push_back(status);
      return self->exit_answer;
    };
    console.fatal_report.ctx = this;
    console.fatal_report.fn = [](void* ctx, const char* text, size_t len) {
      auto* self = static_cast<Capture*>(ctx);
      self->fatal_lines.emplace_back(text, len);
      return self->fatal_report_answer;
    };
    // The hook is bound and also switched on here, so a test sees fatal lines without further
    // setup.
    console.fatal_report.enabled = 1;
    reporter.service.ctx = this;
    reporter.service.send = [](void* ctx, const FatalMessage& m) {
      auto* self = static_cast<Capture*>(ctx);
      self->messages.push_back(
          {m.tag, m.text ? std::string(m.text, m.len) : std::string(), m.status});
      // Only the Exit message ends the run; the text messages before it are answered with None so
      // that the reporter goes on to send the next one.
      return m.tag == FatalTag::Exit ? Error::ExitRequested : Error::None;
    };
  }

  struct Message {
    FatalTag tag;
    std::string text;
    uint32_t status;
  };

  FatalReporter reporter;
  std::vector<Message> messages;
  std::vector<std::string> fatal_lines;
  std::vector<uint32_t> exit_statuses;
  Error exit_answer = Error::None;
  Error fatal_report_answer = Error::None;
};

}  // namespace kz3::test
