// Drives the session's input, lifecycle and rendering exports with arbitrary
// records and byte strings, as a careless host would, and checks that every
// answer is one the interface defines, that the queue never passes 256
// entries, and that the UTF-8 cut rule keeps valid text valid.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "kz3/session.h"
#include "session/session.h"
#include "session/session_seams.h"
#include "session/session_testing.h"
#include "core/utf8.h"

using namespace kz3;

namespace {

// Plays the input as a list of operations against one long-lived session: a byte picks the
// operation, its arguments follow as raw bytes, and the first argument cut short ends the input.
// After each completed operation the result code and the queue's length are checked, and a broken
// rule aborts the process. The session outlives the input, so its state is put back before the
// first operation. The small functions here stand in for the platform with fixed answers.
bool text_input_on() { return true; }
int32_t refuse_window(Kz3NativeWindow*) { return 0; }
int32_t refuse() { return 0; }
void nothing() {}
int32_t zero() { return 0; }
void switch_off(int32_t) {}

// Filled by position, so the entries must keep the order of the fields in SessionPlatformOps.
const SessionPlatformOps kPlatform = {1,       refuse_window, refuse,
                                      refuse_window, nothing, text_input_on,
                                      zero,    switch_off,    switch_off};

// One Session for the whole run, in state running without an engine thread:
// the harness drains the queue itself.
Bkz3Session* session() {
  // The lambda runs once, on the first call. Any failure that leaves no session aborts, since
  // nothing could be tested without one.
  static Bkz3Session* s = [] {
    char tmpl[] = "/tmp/kz3-fuzz-session-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    // Static so that the exit handler, which captures nothing, can reach it. It is built before
    // the handler is registered, so the handler runs before the string is destroyed.
    static const std::string root = tmpl;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    for (const char* d : {"/game", "/save", "/res", "/log"})
      mkdir((root + d).c_str(), 0700);
    // Static too, so the pointers put into c stay good for the whole process, whether or not the
    // session keeps them.
    static std::string game = root + "/game", save = root + "/save",
                       res = root + "/res", log = root + "/log/kz3.log";
    SessionCreateConfig c{};
    c.size = sizeof c;
    c.abi_version = BKZ3_IOS_ABI_VERSION;
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.resource_dir = res.c_str();
    c.log_path = log.c_str();
    c.profile = "pallowen";
    Bkz3Session* out = nullptr;
    if (bkz3_ios_session_create(&c, &out) != 0) abort();
    session_testing_set_platform(&kPlatform);
    return out;
  }();
  return s;
}

// The full list of accepted results; note that 1 is not among them. A new result code has to be
// added here, or the first operation to return it aborts.
bool allowed(int32_t r) {
  switch (r) {
    case 0: case 2: case 3: case 4: case -1: case -2: case -5: case -12:
    case -13:
      return true;
    default:
      return false;
  }
}

struct Reader {
  const uint8_t* p;
  size_t n;
  // All or nothing: when fewer than k bytes are left, nothing is copied or consumed.
  bool take(void* out, size_t k) {
    if (n < k) return false;
    std::memcpy(out, p, k);
    p += k;
    n -= k;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bkz3Session* h = session();
  Session& s = *session_from_handle(h);
  {
    // The lock ends with this block, because the loop below takes the same mutex again.
    HostLock lock(s.mutex);
    // An earlier input may have paused or stopped the session or left events queued; without this
    // reset a failure would depend on the inputs before it.
    s.state = SessionState::Running;
    s.stop_requested = 0;
    s.host_paused = 0;
    s.background = 0;
    s.input_count = 0;
    s.hook_pending = 0;
    s.rendering = {};
  }
  Reader r{data, size};
  uint8_t op = 0;
  while (r.take(&op, 1)) {
    int32_t res = 0;
    switch (op % 10) {
      case 0: {
        KeyEvent k{};
        // The event is copied in as raw bytes, so its fields can hold values no real host would
        // send.
        if (!r.take(&k, sizeof k)) return 0;
        res = bkz3_ios_session_key(h, &k);
        break;
      }
      case 1: {
        PointerEvent p{};
        if (!r.take(&p, sizeof p)) return 0;
        res = bkz3_ios_session_pointer(h, &p);
        break;
      }
      case 2: {
        uint8_t len = 0;
        char text[40];
        if (!r.take(&len, 1)) return 0;
        // 0 to 39, which fits the buffer. The text gets no terminator; the length alone bounds it.
        len %= 40;
        if (!r.take(text, len)) return 0;
        res = bkz3_ios_session_text(h, text, len);
        // Checked one way only: accepted text must be valid, but valid text may still be refused.
        if (res == 0 && !utf8_valid(text, len)) abort();
        break;
      }
      case 3: {
        uint32_t v[2];
        if (!r.take(v, sizeof v)) return 0;
        res = bkz3_ios_session_action(h, v[0], v[1]);
        break;
      }
      case 4: {
        uint8_t hook = 0;
        if (!r.take(&hook, 1)) return 0;
        res = bkz3_ios_session_hook(h, hook % 4);
        break;
      }
      case 5: {
        uint8_t ev = 0;
        if (!r.take(&ev, 1)) return 0;
        res = bkz3_ios_session_lifecycle(h, ev % 8);
        break;
      }
      case 6:
        res = bkz3_ios_session_reset_input(h);
        break;
      case 7: {
        RenderingRequest req{};
        uint64_t id = 0;
        if (!r.take(&req, sizeof req)) return 0;
        res = bkz3_ios_session_set_rendering(h, &req, &id);
        // A refused request must not hand out an id.
        if (res != 0 && id != 0) abort();
        // A granted request is cancelled at once, and it is the cancel's answer that is checked
        // below.
        if (res == 0) res = bkz3_ios_session_cancel_rendering(h, id);
        break;
      }
      case 8: {
        // The cut rule: never longer than the limit, and a valid text stays
        // valid after the cut.
        uint8_t len = 0, limit = 0;
        char text[64];
        if (!r.take(&len, 1) || !r.take(&limit, 1)) return 0;
        len %= 64;
        if (!r.take(text, len)) return 0;
        const size_t lim = limit % 64u;
        const size_t kept = session_utf8_cut(text, len, lim);
        // Text within the limit must be kept whole: 10 bytes under a limit of 12 stay 10. Longer
        // text may be cut shorter than the limit, as a two-byte character under a limit of 1 has
        // to be: keeping 1 would leave half of it and fail the next check.
        if (len <= lim ? kept != len : kept > lim) abort();
        if (utf8_valid(text, len) && !utf8_valid(text, kept))
          abort();
        break;
      }
      case 9: {
        // The engine's poll drains the queue.
        HostLock lock(s.mutex);
        // Lets a long input fill the queue more than once.
        s.input_count = 0;
        s.hook_pending = 0;
        break;
      }
    }
    if (!allowed(res)) abort();
    HostLock lock(s.mutex);
    if (s.input_count > kInputQueueCapacity) abort();
  }
  return 0;
}
