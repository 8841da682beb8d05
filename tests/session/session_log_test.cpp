// The runtime log (append-only, started over past 1 MiB, never through a
// link) and the host messages: the 64-entry ring, the session error with
// its fault and quit-question rules, and the UTF-8 cut rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "session/session_fixture.h"
#include "core/utf8.h"

namespace kz3::test {
namespace {

class SessionLog : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  Session& s() { return h.s(); }
  void record(int32_t kind, std::string_view text) {
    HostLock lock(s().mutex);
    session_record_message(s(), kind, text);
  }
  std::string ring(size_t slot) {
    return std::string(s().messages[slot], s().message_lengths[slot]);
  }
  // The host's descriptor of the Session's log, or -1.
  int reader(uint64_t* start = nullptr) {
    uint64_t ignored = 0;
    return session_log_reader(h.get(), start ? start : &ignored);
  }
  // The Session's own lines, read as the host reads them.
  std::string own_lines() {
    uint64_t start = 0;
    const int fd = reader(&start);
    if (fd < 0) return "(no log)";
    std::string out;
    char buf[65536];
    for (off_t at = static_cast<off_t>(start);;) {
      const ssize_t n = ::pread(fd, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    ::close(fd);
    return out;
  }

  TempTree t;
  ConfigStrings cs{t};
  SessionHandle h;
};

TEST_F(SessionLog, AppendsAndCreatesWithOwnerOnlyMode) {
  EXPECT_TRUE(session_log_write(s(), "", 0));
  struct stat st {};
  ASSERT_EQ(stat(t.log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(session_log_write(s(), "one\n", 4));
  EXPECT_TRUE(session_log_write_hook(&s(), "two\n", 4));
  EXPECT_EQ(session_stdout_write(&s(), "three\n", 6), 6);
  EXPECT_EQ(t.read(t.log()), "one\ntwo\nthree\n");
  EXPECT_EQ(session_stdout_write(nullptr, "x", 1), -1);
  EXPECT_EQ(session_stdout_write(&s(), nullptr, 1), -1);
  EXPECT_EQ(session_stdout_write(&s(), "x", -1), -1);
  EXPECT_FALSE(session_log_write_hook(nullptr, "x", 1));
}

TEST_F(SessionLog, StartsOverPastOneMebibyte) {
  ASSERT_TRUE(session_log_write(s(), std::string(1048000, 'o').data(), 1048000));
  const std::string thousand(1000, 'n');
  ASSERT_TRUE(session_log_write(s(), thousand.data(), thousand.size()));
  EXPECT_EQ(t.read(t.log()), thousand);

  // Exactly filling the last free byte is still an append.
  ASSERT_TRUE(session_log_write(s(), std::string(1048576 - 1010, 'o').data(), 1048576 - 1010));
  ASSERT_TRUE(session_log_write(s(), "0123456789", 10));
  EXPECT_EQ(t.read(t.log()).size(), 1048576u);
  ASSERT_TRUE(session_log_write(s(), "x", 1));
  EXPECT_EQ(t.read(t.log()), "x");
}

// A log with a second hard link is no log, and the size rule never cuts a
// file the Session did not make: the user's bytes stay as they were, and
// only the lines the Session wrote are its own.
TEST_F(SessionLog, NeverCutsAFileItDidNotMake) {
  t.touch("user.txt", "keep");
  ASSERT_EQ(link(t.path("user.txt").c_str(), t.log().c_str()), 0);
  EXPECT_FALSE(session_log_write(s(), "x", 1));
  EXPECT_EQ(t.read(t.path("user.txt")), "keep");
  ASSERT_EQ(unlink(t.log().c_str()), 0);

  const std::string theirs(1048000, 'u');
  t.touch("log/kz3.log", theirs);
  EXPECT_TRUE(session_log_write(s(), "", 0));
  EXPECT_TRUE(session_log_write(s(), "short\n", 6));  // fits: appended
  EXPECT_FALSE(session_log_write(s(), std::string(1000, 'n').data(), 1000));
  EXPECT_EQ(t.read(t.log()), theirs + "short\n");
  EXPECT_EQ(own_lines(), "short\n");
}

// Once the Session opened its log, whatever later holds the name (nothing,
// a user's file moved there, a link, the log another session made) gets
// none of its lines: they go on into the Session's own file, which the
// host reads through the Session's descriptor and which the size rule
// still cuts.
TEST_F(SessionLog, ItsLinesStayInItsOwnFileWhateverTakesTheName) {
  EXPECT_EQ(reader(), -1);  // not opened yet
  ASSERT_TRUE(session_log_write(s(), "first\n", 6));
  struct Case {
    const char* what;
    std::function<void()> take;
    const char* other;  // the file the name leads to, left as it was
  };
  const Case cases[] = {
      {"removed", [] {}, nullptr},
      {"a user's file moved over it",
       [&] {
         t.touch("log/theirs.log", "user\n");
         ASSERT_EQ(rename(t.path("log/theirs.log").c_str(), t.log().c_str()), 0);
       },
       "user\n"},
      {"a link",
       [&] {
         t.touch("log/target.log", "keep\n");
         ASSERT_EQ(symlink(t.path("log/target.log").c_str(), t.log().c_str()), 0);
       },
       "keep\n"},
      {"another session's log", [&] { t.touch("log/kz3.log", "other session\n"); },
       "other session\n"},
  };
  std::string want = "first\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)unlink(t.log().c_str());
    c.take();
    const std::string line = std::string(c.what) + "\n";
    ASSERT_TRUE(session_log_write(s(), line.data(), line.size()));
    want += line;
    EXPECT_EQ(own_lines(), want);
    if (c.other) EXPECT_EQ(t.read(t.log()), c.other);
  }
  ASSERT_TRUE(session_log_write(s(), std::string(1048000, 'o').data(), 1048000));
  const std::string thousand(1000, 'n');
  ASSERT_TRUE(session_log_write(s(), thousand.data(), thousand.size()));
  EXPECT_EQ(own_lines(), thousand);
  EXPECT_EQ(t.read(t.log()), "other session\n");
}

// The library's own cache log is started over: the file that held the
// name (an earlier session's log, or one that a session in another process
// still writes) keeps its bytes, and the Session makes a file of its own,
// which the size rule may cut.
TEST_F(SessionLog, TheCacheLogIsStartedOver) {
  t.touch("log/kz3.log", std::string(1048000, 'u'));
  const int before = ::open(t.log().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  EXPECT_FALSE(session_log_start_over(nullptr));
  ASSERT_TRUE(session_log_start_over(h.get()));
  EXPECT_EQ(t.read(t.log()), "");
  struct stat st {};
  ASSERT_EQ(stat(t.log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(session_log_write(s(), "mine\n", 5));
  const std::string mebibyte(1048576, 'n');
  ASSERT_TRUE(session_log_write(s(), mebibyte.data(), mebibyte.size()));
  EXPECT_EQ(t.read(t.log()), mebibyte);
  ASSERT_EQ(::fstat(before, &st), 0);
  EXPECT_EQ(st.st_size, 1048000);
  ::close(before);
}

// Two sessions on one cache folder, the second started while the first
// still writes: the name leads to the newest session's log, and the first
// one's file, which its lock shows live, is moved to the next of the cache
// log's names instead of being removed: its lines stay on disk and each
// session reads only its own. A finished log found there is replaced.
TEST_F(SessionLog, ASecondSessionNeverRemovesALogALiveSessionHolds) {
  t.touch("log/kz3.1.log", "finished session\n");
  ASSERT_TRUE(session_log_start_over(h.get()));
  ASSERT_TRUE(session_log_write(s(), "first: one\n", 11));

  auto started = [&](const std::string& path) {
    auto other = std::make_unique<Session>();
    Result<OwnedBytes> p = OwnedBytes::copy_of(
        {}, {reinterpret_cast<const uint8_t*>(path.data()), path.size()}, true);
    EXPECT_TRUE(p.ok());
    other->log_path = std::move(p.value);
    other->log_start_over = 1;
    return other;
  };
  auto lines_of = [](const Session& o) {
    std::string out;
    char buf[256];
    for (off_t at = static_cast<off_t>(o.log_start);;) {
      const ssize_t n = ::pread(o.log_fd, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  };

  std::unique_ptr<Session> second = started(t.log());
  ASSERT_TRUE(session_log_write(*second, "second: one\n", 12));
  ASSERT_TRUE(session_log_write(s(), "first: two\n", 11));
  EXPECT_EQ(t.read(t.log()), "second: one\n");
  EXPECT_EQ(t.read(t.path("log/kz3.1.log")), "first: one\nfirst: two\n");
  EXPECT_EQ(own_lines(), "first: one\nfirst: two\n");
  EXPECT_EQ(lines_of(*second), "second: one\n");

  // A third, while both live: the second's file moves on to the next name.
  std::unique_ptr<Session> third = started(t.log());
  ASSERT_TRUE(session_log_write(*third, "third\n", 6));
  ASSERT_TRUE(session_log_write(*second, "second: two\n", 12));
  EXPECT_EQ(t.read(t.log()), "third\n");
  EXPECT_EQ(t.read(t.path("log/kz3.1.log")), "first: one\nfirst: two\n");
  EXPECT_EQ(t.read(t.path("log/kz3.2.log")), "second: one\nsecond: two\n");
  session_log_close(*third);

  // The third has ended: the session started next removes its file.
  std::unique_ptr<Session> fourth = started(t.log());
  ASSERT_TRUE(session_log_write(*fourth, "fourth\n", 7));
  EXPECT_EQ(t.read(t.log()), "fourth\n");
  EXPECT_EQ(own_lines(), "first: one\nfirst: two\n");
  session_log_close(*fourth);
  session_log_close(*second);
}

TEST(SessionLogNames, TheCacheLogsNamesAreKnownInAnyCase) {
  const std::string_view log = "/c/kz3_logs/kz3_runtime.log";
  for (std::string_view n : {"kz3_runtime.log", "KZ3_RUNTIME.LOG", "kz3_runtime.1.log",
                             "kz3_runtime.7.log"})
    EXPECT_TRUE(session_log_name_of(log, n)) << n;
  for (std::string_view n : {"kz3_runtime.8.log", "kz3_runtime.log.1", "trace.jsonl", ""})
    EXPECT_FALSE(session_log_name_of(log, n)) << n;
  EXPECT_TRUE(session_log_name_of("/c/runtime", "runtime.3"));
  EXPECT_TRUE(session_log_name_of("/c/.log", ".log.2"));
}

TEST_F(SessionLog, AWriteLongerThanTheLimitKeepsItsEnd) {
  std::string big(2 * 1048576, 'a');
  big.replace(big.size() - 1048576, 1, "B");
  big.back() = 'Z';
  ASSERT_TRUE(session_log_write(s(), big.data(), big.size()));
  const std::string got = t.read(t.log());
  ASSERT_EQ(got.size(), 1048576u);
  EXPECT_EQ(got.front(), 'B');
  EXPECT_EQ(got.back(), 'Z');
}

TEST_F(SessionLog, RefusesLinksMissingFoldersAndNonFiles) {
  t.touch("log/target.log", "keep");
  ASSERT_EQ(symlink(t.path("log/target.log").c_str(), t.log().c_str()), 0);
  EXPECT_FALSE(session_log_write(s(), "x", 1));
  EXPECT_EQ(t.read(t.path("log/target.log")), "keep");
  ASSERT_EQ(unlink(t.log().c_str()), 0);

  // A FIFO must not block the writer.
  ASSERT_EQ(mkfifo(t.log().c_str(), 0600), 0);
  EXPECT_FALSE(session_log_write(s(), "x", 1));
  ASSERT_EQ(unlink(t.log().c_str()), 0);

  std::filesystem::remove_all(t.path("log"));
  EXPECT_FALSE(session_log_write(s(), "x", 1));
  // Messages are recorded even when the log cannot be written.
  record(kMessageNotice, "still kept");
  EXPECT_EQ(error_text_of(h.get()), "still kept");
}

TEST_F(SessionLog, MessagesGoToLogRingAndError) {
  record(kMessageNotice, "first");
  record(kMessageQuitQuestion, "second");
  EXPECT_EQ(t.read(t.log()), "first\nsecond\n");
  EXPECT_EQ(s().message_count, 2u);
  EXPECT_EQ(s().message_next, 2u);
  EXPECT_EQ(ring(0), "first");
  EXPECT_EQ(ring(1), "second");
  EXPECT_EQ(s().error_count, 2u);
  EXPECT_EQ(s().last_message_kind, 7);
  EXPECT_EQ(std::string(s().error_text), "second");
}

TEST_F(SessionLog, RingKeepsTheLatest64) {
  for (int i = 0; i < 70; ++i) record(kMessageNotice, "m" + std::to_string(i));
  EXPECT_EQ(s().message_count, 64u);
  EXPECT_EQ(s().message_next, 6u);
  EXPECT_EQ(ring(5), "m69");
  EXPECT_EQ(ring(6), "m6");  // the oldest kept
  EXPECT_EQ(s().error_count, 70u);
}

TEST_F(SessionLog, EmptyTextSkipsTheRingAndEmptiesTheError) {
  record(kMessageNotice, "x");
  record(kMessageNotice, "");
  EXPECT_EQ(s().message_count, 1u);
  EXPECT_EQ(s().error_count, 2u);
  EXPECT_EQ(s().error_text[0], 0);
  EXPECT_EQ(t.read(t.log()), "x\n\n");
}

TEST_F(SessionLog, AFatalMessageKeepsTheErrorText) {
  record(kMessageFatal, "fatal one");
  EXPECT_EQ(s().fault, 1);
  record(kMessageNotice, "later notice");
  record(kMessageFatal, "later fatal");
  EXPECT_EQ(error_text_of(h.get()), "fatal one");
  EXPECT_EQ(s().error_count, 1u);
  EXPECT_EQ(s().last_message_kind, -8);
  EXPECT_EQ(ring(2), "later fatal");
  EXPECT_EQ(t.read(t.log()), "fatal one\nlater notice\nlater fatal\n");
}

TEST_F(SessionLog, DuringTheQuitQuestionOnlyQuestionsAndFatalsReplaceTheError) {
  {
    HostLock lock(s().mutex);
    s().quit_pending = 1;
  }
  record(kMessageQuitQuestion, "Quit game? Any unsaved progress will be lost.");
  record(kMessageNotice, "a notice");
  EXPECT_EQ(error_text_of(h.get()),
            "Quit game? Any unsaved progress will be lost.");
  EXPECT_EQ(s().error_count, 1u);
  record(-3, "negative kinds still replace it");
  EXPECT_EQ(error_text_of(h.get()), "negative kinds still replace it");
  EXPECT_EQ(s().message_count, 3u);
}

TEST_F(SessionLog, LongTextsAreCutOnCharacterBoundaries) {
  // 600 bytes whose bytes 510..512 are one three-byte character.
  std::string m(510, 'a');
  m += "\xe3\x81\x82";
  m += std::string(600 - m.size(), 'b');
  record(kMessageNotice, m);
  EXPECT_EQ(s().message_lengths[0], 510u);
  EXPECT_EQ(std::strlen(s().error_text), 600u);

  std::string e(4094, 'c');
  e += "\xf0\x9f\x98\x80";  // bytes 4094..4097
  record(kMessageNotice, e);
  EXPECT_EQ(std::strlen(s().error_text), 4094u);
  EXPECT_EQ(s().message_lengths[1], 512u);
}

TEST(SessionUtf8, CutRule) {
  struct Case {
    const char* what;
    std::string text;
    size_t limit;
    size_t want;
  };
  const Case cases[] = {
      {"fits", "abc", 3, 3},
      {"ascii cut", "abcdef", 4, 4},
      {"two-byte split", "ab\xc3\xa9", 3, 2},
      {"two-byte whole", "ab\xc3\xa9z", 4, 4},
      {"three-byte split after lead", "a\xe3\x81\x82", 2, 1},
      {"three-byte split inside", "a\xe3\x81\x82", 3, 1},
      {"four-byte split", "\xf0\x9f\x98\x80z", 3, 0},
      {"four-byte whole", "\xf0\x9f\x98\x80z", 4, 4},
      {"four continuation bytes", "a\x80\x80\x80\x80z", 5, 5},
      {"invalid lead", "a\xff\x80z", 3, 3},
      {"stray continuation after ascii", "ab\x80z", 3, 3},
      {"limit zero", "abc", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session_utf8_cut(c.text.data(), c.text.size(), c.limit), c.want)
        << c.what;
}

TEST(SessionUtf8, Validity) {
  EXPECT_TRUE(utf8_valid("", 0));
  EXPECT_TRUE(utf8_valid("a\xc3\xa9\xe3\x81\x82\xf4\x8f\xbf\xbf", 10));
  EXPECT_FALSE(utf8_valid("\xf4\x90\x80\x80", 4));  // above U+10FFFF
  EXPECT_FALSE(utf8_valid("\xe0\x80\xaf", 3));      // overlong
  EXPECT_FALSE(utf8_valid("\xc1\xbf", 2));          // overlong
  EXPECT_FALSE(utf8_valid("\xed\xbf\xbf", 3));      // surrogate
  EXPECT_FALSE(utf8_valid("\x80", 1));
  EXPECT_FALSE(utf8_valid("\xe3\x81", 2));
}

}  // namespace
}  // namespace kz3::test
