// capture.h: a LogConsole over in-memory streams and a message service that
// records what the log core hands it, for the catalogue tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log.h"

namespace kz3::test {

class Capture {
 public:
  Capture() {
    console.out = open_memstream(&out_buf_, &out_len_);
    console.err = open_memstream(&err_buf_, &err_len_);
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
    console.fatal_report.enabled = 1;
    reporter.service.ctx = this;
    reporter.service.send = [](void* ctx, const FatalMessage& m) {
      auto* self = static_cast<Capture*>(ctx);
      self->messages.push_back(
          {m.tag, m.text ? std::string(m.text, m.len) : std::string(), m.status});
      return m.tag == FatalTag::Exit ? Error::ExitRequested : Error::None;
    };
  }
  ~Capture() {
    std::fclose(console.out);
    std::fclose(console.err);
    std::free(out_buf_);
    std::free(err_buf_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::string out() {
    std::fflush(console.out);
    return std::string(out_buf_, out_len_);
  }
  std::string err() {
    std::fflush(console.err);
    return std::string(err_buf_, err_len_);
  }

  struct Message {
    FatalTag tag;
    std::string text;
    uint32_t status;
  };

  LogConsole console;
  FatalReporter reporter;
  std::vector<Message> messages;
  std::vector<std::string> fatal_lines;
  std::vector<uint32_t> exit_statuses;
  Error exit_answer = Error::None;
  Error fatal_report_answer = Error::None;

 private:
  char* out_buf_ = nullptr;
  size_t out_len_ = 0;
  char* err_buf_ = nullptr;
  size_t err_len_ = 0;
};

}  // namespace kz3::test
