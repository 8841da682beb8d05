// plugin/host_poll.cpp: plug-in slot 4. Each poll pushes what the adapter still owes
// the engine (a lifecycle code, queued input), forwards new runtime-log lines
// and turns the session's messages and state into host events. Everything is
// gathered under the wrapper's mutex and delivered after it is released, so a
// callback may call any slot of the same session.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin/host_path.h"
#include "plugin/host_session.h"
#include "plugin/host_text.h"
#include "session/session.h"

namespace kz3 {
namespace {

// Bounds the bytes forwarded in one poll, and is also the longest unfinished line that waits for
// its newline before it is sent in pieces.
constexpr size_t kLogChunk = 8192;
constexpr size_t kLogTailBytes = 65536;

// What one poll will deliver once the mutex is free. The number beside a log text is its level: 1
// for runtime-log lines, 2 for notices and 3 for errors. Event kinds are string literals, so the
// bare pointers stay valid.
struct Gathered {
  std::vector<std::pair<int32_t, std::string>> logs;
  std::vector<std::pair<const char*, std::string>> events;
};

// pread until `n` bytes or the end; -1 on an error other than EINTR.
ssize_t read_at(int fd, char* buffer, size_t n, off_t at) {
  // pread may return fewer bytes than asked, so the loop goes on from at + done; a first read of
  // 3000 out of 8192 is followed by one for 5192 bytes.
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, buffer + done, n - done, at + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// Moves at most one chunk of new log text into g per poll. log_offset advances only past what was
// taken, so the rest is read again next time. Mutex held.
void forward_log_lines(HostPluginSession& s, Gathered& g) {
  if (s.log_path.empty()) return;
  // The switch happens once: moving the fallback path out and clearing it makes this test false
  // from then on. Dropping the descriptor makes the block below ask the session for the file now
  // in use.
  if (!s.fallback_log_path.empty() && session_log_fell_back(s.engine)) {
    // Engine main could not write the requested log and uses the cache log.
    s.log_path = std::move(s.fallback_log_path);
    s.fallback_log_path.clear();
    s.log_fd.reset();
  }
  // The log is read only through the file the session writes, never by
  // name: another session may have started the cache log over meanwhile,
  // and its lines are not this session's.
  if (!s.log_fd.valid()) {
    uint64_t start = 0;
    HostFd fd(session_log_reader(s.engine, &start));
    // No reader yet; nothing has changed, so the next poll asks again.
    if (!fd.valid()) return;
    s.log_fd = std::move(fd);
    s.log_start = start;
    s.log_offset = start;
  }
  struct stat st;
  if (::fstat(s.log_fd.get(), &st) != 0) return;
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // log_start falls back with the offset because host_read_log_tail uses it as its lower bound
  // too.
  if (file_size < s.log_offset) s.log_offset = s.log_start = 0;  // the log was cut
  if (s.log_offset == file_size) return;
  char buffer[kLogChunk];
  const ssize_t n =
      read_at(s.log_fd.get(), buffer, kLogChunk, static_cast<off_t>(s.log_offset));
  if (n <= 0) return;
  const std::string_view read(buffer, static_cast<size_t>(n));
  // Only whole lines are taken. If a full chunk of 8192 bytes has its last newline at index 8000,
  // taken is 8001 and the remaining 191 bytes are read again by the next poll.
  size_t taken = read.rfind('\n');
  if (taken != std::string_view::npos)
    taken += 1;
  else
    taken = read.size() < kLogChunk ? 0 : read.size();
  // An unfinished line shorter than a chunk waits here. A full chunk without a newline is taken
  // whole instead, since the offset could otherwise never move past it.
  if (taken == 0) return;
  s.log_offset += taken;
  const std::string_view text = read.substr(0, taken);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Reached only for that chunk without a newline; otherwise text ends in one.
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::string line;
    // NUL bytes are left out because the callback receives a C string, which would end at the
    // first of them.
    line.reserve(piece.size());
    for (char c : piece)
      if (c != '\0') line += c;
    if (!line.empty()) g.logs.emplace_back(1, std::move(line));
  }
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

std::string fatal_json(const HostPluginSession& s, const SessionInfo& info,
                       const RenderingState& rendering, const std::string& message) {
  // Only numbers go through the fixed buffer. The texts, whose length is open, are appended as
  // strings after escaping.
  char numbers[512];
  std::snprintf(numbers, sizeof numbers,
                "\"native_result\":%d,\"exit_status\":%d,\"polls\":%llu,\"frames\":%llu,"
                "\"generation\":%llu,\"screen_filter\":%u,\"fps_limit\":%u,",
                static_cast<int>(info.last_message_kind), static_cast<int>(info.exit_status),
                static_cast<unsigned long long>(info.poll_count),
                static_cast<unsigned long long>(info.presented_frames),
                static_cast<unsigned long long>(info.frame_generation),
                static_cast<unsigned>(rendering.applied.view_mode),
                static_cast<unsigned>(rendering.applied.fps_limit));
  std::string j = "{\"message\":\"" + host_json_escape(message) + "\",\"profile\":\"" +
                  host_json_escape(s.profile) + "\",\"config\":\"" +
                  host_json_escape(s.config_path) + "\"," + numbers;
  j += "\"virtual_mouse_active\":" + bool_text(s.virtual_mouse);
  j += ",\"pointer_cursor_active\":" + bool_text(s.pointer_cursor);
  j += ",\"cursor_visible\":" + bool_text((info.flags & BKZ3_SESSION_FLAG_CURSOR_OVERLAY) != 0);
  j += ",\"user_muted\":" + bool_text(s.user_muted);
  j += ",\"master_volume\":" + host_format_volume(s.master_volume);
  j += ",\"log_path\":\"" + host_json_escape(s.log_path) + "\"";
  // Without an open log the descriptor is -1, and host_read_log_tail answers that with an empty
  // string.
  j += ",\"log_tail\":\"" +
       host_json_escape(host_read_log_tail(s.log_fd.get(), s.log_start)) + "\"}";
  return j;
}

void gather_message(HostPluginSession& s, Gathered& g) {
  SessionError record{};
  record.size = sizeof record;
  // The stored sequence goes in and the record's count replaces it, so the next call asks from
  // this message onward.
  if (bkz3_ios_session_get_error(s.engine, s.last_error_seq, &record) != 0) return;
  s.last_error_seq = record.count;
  // strnlen bounds the copy even if the text fills its array without a terminator.
  const std::string text(record.text, strnlen(record.text, sizeof record.text));
  // Notices and questions leave last_error alone, so an earlier error stays readable.
  if (record.code < 0) s.last_error = text;
  switch (record.code) {
    case BKZ3_MESSAGE_NOTICE:
      g.logs.emplace_back(2, text);
      g.events.emplace_back("notice", "{\"message\":\"" + host_json_escape(text) + "\"}");
      break;
    case BKZ3_MESSAGE_CAPTURE_FAILED: {
      const std::string m =
          text.empty() ? "Screenshot capture failed." : "Screenshot capture failed: " + text;
      g.logs.emplace_back(2, m);
      g.events.emplace_back("notice", "{\"message\":\"" + host_json_escape(m) + "\"}");
      break;
    }
    case BKZ3_MESSAGE_QUIT_QUESTION: {
      // The message's count doubles as the request id; it is kept so that a stop can still answer
      // the question.
      s.pending_quit_id = record.count;
      char id[32];
      std::snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(record.count));
      g.events.emplace_back(
          "host_request", std::string("{\"request_id\":") + id +
                              ",\"kind\":\"confirm\",\"title\":\"Quit Game?\",\"message\":\"" +
                              host_json_escape(text) +
                              "\",\"confirm_label\":\"Quit Game\",\"cancel_label\":\"Cancel\","
                              "\"buttons\":[\"Quit Game\",\"Cancel\"]}");
      break;
    }
    // Other messages matter only when their code is negative, and then they give a log line
    // without an event.
    default:
      if (record.code < 0) g.logs.emplace_back(3, text);
      break;
  }
}

// Does the poll's work under the mutex and returns its result: 1 to go on, 0 when stopping or
// exited, -1 when failed or without an engine.
int32_t gather(HostPluginSession& s, Gathered& g, HostCallbacks* cb) {
  HostSessionLock lock(s.mutex);
  if (!s.engine) return -1;
  // An open quit question is answered with 1, once, because the id is cleared. *cb has not been
  // filled yet, so a stopping session delivers nothing.
  if (s.stopping) {
    if (s.pending_quit_id != 0) {
      (void)bkz3_ios_session_reply_quit(s.engine, s.pending_quit_id, 1);
      s.pending_quit_id = 0;
    }
    return 0;
  }
  *cb = s.callbacks;
  (void)host_apply_rendering(s);
  bool input_blocked = false;
  // The lifecycle code goes before the input. While the queue is too full for it, input is held
  // back as well, so that no later event overtakes it.
  if (s.pending_lifecycle != 0) {
    input_blocked = bkz3_ios_session_lifecycle(s.engine, s.pending_lifecycle) ==
                    BKZ3_SESSION_QUEUE_FULL;
    if (!input_blocked) s.pending_lifecycle = 0;
  }
  // An item leaves the deque only after the engine's queue has had room for it, which keeps the
  // order across polls.
  while (!input_blocked && !s.pending_input.empty()) {
    if (host_forward_input(s, s.pending_input.front()) == BKZ3_SESSION_QUEUE_FULL) break;
    s.pending_input.pop_front();
  }
  // Runs before the state is examined, so log_fd is already open, if it can be, when fatal_json
  // reads the tail.
  forward_log_lines(s, g);
  gather_message(s, g);

  SessionInfo info{};
  info.size = sizeof info;
  if (bkz3_ios_session_get_info(s.engine, &info) != 0) return 1;
  const int32_t text_input = (info.flags & BKZ3_SESSION_FLAG_TEXT_INPUT) ? 1 : 0;
  // text_input_reported starts at -1, which equals neither 0 nor 1, so the first poll reports the
  // state even when it is off.
  if (text_input != s.text_input_reported) {
    s.text_input_reported = text_input;
    g.events.emplace_back("text_input_state",
                          std::string("{\"active\":") + bool_text(text_input != 0) + "}");
  }
  if (info.state == BKZ3_SESSION_STATE_FAILED) {
    // The flag limits the report to one, while -1 is returned by every poll that finds this state.
    if (!s.fatal_reported) {
      (void)host_fetch_session_error(s, nullptr);
      s.fatal_reported = true;
      std::string message = s.last_error;
      if (message.empty())
        message = "The KZ3 runtime stopped with an error (" +
                  std::to_string(info.last_message_kind) + ").";
      RenderingState rendering{};
      rendering.size = sizeof rendering;
      (void)bkz3_ios_session_get_rendering(s.engine, &rendering);
      std::string json = fatal_json(s, info, rendering, message);
      g.logs.emplace_back(3, message);
      g.events.emplace_back("fatal_error", std::move(json));
    }
    return -1;
  }
  if (info.state == BKZ3_SESSION_STATE_EXITED) {
    if (!s.exit_reported) {
      s.exit_reported = true;
      g.events.emplace_back("exited", "{}");
    }
    return 0;
  }
  return 1;
}

}  // namespace

int32_t host_plugin_poll(HostPluginSession* s) noexcept {
  if (!s) return -1;
  Gathered g;
  int32_t result = -1;
  // The callbacks are copied out under the mutex. After gather returns, only g, cb and result are
  // used, so the loops do not depend on the wrapper.
  HostCallbacks cb{};
  try {
    result = gather(*s, g, &cb);
  } catch (...) {
    return -1;
  }
  // Logs go before events, so the line with a fatal message arrives ahead of its fatal_error
  // event.
  if (cb.log)
    for (const auto& [level, text] : g.logs) cb.log(cb.user, level, "kz3", text.c_str());
  if (cb.event)
    for (const auto& [kind, json] : g.events) cb.event(cb.user, kind, json.c_str());
  return result;
}

std::string host_read_log_tail(int fd, uint64_t start) {
  struct stat st;
  // Only a regular file has a size that can serve as the end of the log.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  if (start > file_size) start = 0;  // the log was cut
  // With 100000 bytes and start 0, reading begins at 34464; with start 90000 only 10000 bytes
  // belong to the session, and reading begins there.
  const uint64_t from = file_size - start > kLogTailBytes ? file_size - kLogTailBytes : start;
  std::string bytes(static_cast<size_t>(file_size - from), '\0');
  const ssize_t n = read_at(fd, bytes.data(), bytes.size(), static_cast<off_t>(from));
  if (n < 0) return {};
  // The file can shrink between fstat and the read, so the string is cut to what arrived.
  bytes.resize(static_cast<size_t>(n));
  size_t skip = 0;
  // A cut at the byte limit can fall inside a UTF-8 character; its leftover continuation bytes
  // (10xxxxxx) are skipped. At start itself nothing was cut.
  if (from > start)
    while (skip < 4 && skip < bytes.size() &&
           (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80)
      ++skip;
  std::string out;
  out.reserve(bytes.size() - skip);
  for (size_t i = skip; i < bytes.size(); ++i)
    if (bytes[i] != '\0') out += bytes[i];
  return out;
}

std::string host_format_volume(float v) {
  char text[32];
  // Gives three decimals always: 0.5 becomes "0.500".
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(v));
  return text;
}

}  // namespace kz3
