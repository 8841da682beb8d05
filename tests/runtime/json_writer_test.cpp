// The compact JSON writer: separators, escapes, byte strings that are not
// UTF-8, integer edges, grammar misuse and output failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/json.h"

namespace kz3 {
namespace {

// Drives JsonWriter call by call and checks the exact bytes and the Error that come back. The
// writer remembers which containers and keys are open, so whether a call is accepted depends on
// the calls before it. The two table tests go through write_with, which gives each body a new
// buffer and writer; no state passes from one case to the next, and the text is copied out before
// the buffer goes. The depth and output tests set up their own outputs: a buffer whose size is
// read, a sink that gives up part-way and an allocator that fails.
std::string write_with(const std::function<Error(JsonWriter&)>& body,
                       Error* err = nullptr) {
  ByteBuffer out;
  JsonWriter w(out);
  Error e = body(w);
  if (err) *err = e;
  return std::string(out.text());
}

TEST(JsonWriter, WritesCompactDocuments) {
  struct Case {
    const char* what;
    std::function<Error(JsonWriter&)> body;
    const char* want;
  };
  const Case cases[] = {
      {"empty object", [](JsonWriter& w) {
         if (Error e = w.begin_object(); e != Error::None) return e;
         return w.end_object();
       }, "{}"},
      {"fields and nesting", [](JsonWriter& w) {
         // Once e holds an error the remaining calls are skipped, so the body answers with the
         // first failure and not with a later one it caused.
         Error e = w.begin_object();
         if (e == Error::None) e = w.key("a");
         if (e == Error::None) e = w.u32(1);
         if (e == Error::None) e = w.key("b");
         if (e == Error::None) e = w.begin_array();
         if (e == Error::None) e = w.boolean(true);
         if (e == Error::None) e = w.null();
         // The empty object and the empty array sit side by side in b: a comma belongs before a
         // value that follows another, not after an opening bracket, which gives
         // [true,null,{},[]].
         if (e == Error::None) e = w.begin_object();
         if (e == Error::None) e = w.end_object();
         if (e == Error::None) e = w.begin_array();
         if (e == Error::None) e = w.end_array();
         if (e == Error::None) e = w.end_array();
         if (e == Error::None) e = w.key("c");
         if (e == Error::None) e = w.string("x");
         if (e == Error::None) e = w.end_object();
         return e;
       }, R"({"a":1,"b":[true,null,{},[]],"c":"x"})"},
      {"integer edges", [](JsonWriter& w) {
         Error e = w.begin_array();
         if (e == Error::None) e = w.u64(18446744073709551615ull);
         // This is 2^53 + 1, which a double cannot hold; a writer that went through floating point
         // would print 9007199254740992.
         if (e == Error::None) e = w.u64(9007199254740993ull);
         if (e == Error::None) e = w.i32(-2147483647 - 1);
         if (e == Error::None) e = w.i16(-32768);
         if (e == Error::None) e = w.u8(0);
         if (e == Error::None) e = w.end_array();
         return e;
       }, "[18446744073709551615,9007199254740993,-2147483648,-32768,0]"},
      {"escapes", [](JsonWriter& w) {
         return w.string(std::string_view("q\"b\\\b\f\n\r\t\x01\x1f\x7f/", 13));
       }, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\""},
      {"utf-8 kept", [](JsonWriter& w) { return w.string("\xE6\x97\xA5\xF0\x9F\x98\x80"); },
       "\"\xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {"not utf-8 becomes bytes", [](JsonWriter& w) {
         // The length is given because the last byte is zero and a plain literal would stop before
         // it. One bad byte turns the whole string into numbers, the valid 'A' included, as 65.
         return w.string(std::string_view("A\x82\xA0\0", 4));
       }, "[65,130,160,0]"},
      {"overlong is not utf-8", [](JsonWriter& w) { return w.string("\xC0\xAF"); },
       "[192,175]"},
      {"surrogate is not utf-8", [](JsonWriter& w) { return w.string("\xED\xA0\x80"); },
       "[237,160,128]"},
      {"escaped key", [](JsonWriter& w) {
         Error e = w.begin_object();
         if (e == Error::None) e = w.key("k\"");
         if (e == Error::None) e = w.i32(-1);
         if (e == Error::None) e = w.end_object();
         return e;
       }, R"({"k\"":-1})"},
  };
  for (const Case& c : cases) {
    // Starts as an error, so the check below passes only if write_with stored None.
    Error e = Error::Unexpected;
    EXPECT_EQ(write_with(c.body, &e), c.want) << c.what;
    EXPECT_EQ(e, Error::None) << c.what;
  }
}

TEST(JsonWriter, RefusesValuesOutsideTheGrammar) {
  struct Case {
    const char* what;
    std::function<Error(JsonWriter&)> body;
  };
  const Case cases[] = {
      {"value without key", [](JsonWriter& w) {
         Error e = w.begin_object();
         return e != Error::None ? e : w.u32(1);
       }},
      {"key in array", [](JsonWriter& w) {
         Error e = w.begin_array();
         return e != Error::None ? e : w.key("a");
       }},
      {"two keys", [](JsonWriter& w) {
         Error e = w.begin_object();
         if (e == Error::None) e = w.key("a");
         return e != Error::None ? e : w.key("b");
       }},
      {"close with a key open", [](JsonWriter& w) {
         Error e = w.begin_object();
         if (e == Error::None) e = w.key("a");
         return e != Error::None ? e : w.end_object();
       }},
      {"wrong closer", [](JsonWriter& w) {
         Error e = w.begin_object();
         return e != Error::None ? e : w.end_array();
       }},
      {"close at top", [](JsonWriter& w) { return w.end_object(); }},
      {"second top-level value", [](JsonWriter& w) {
         Error e = w.u32(1);
         return e != Error::None ? e : w.u32(2);
       }},
  };
  for (const Case& c : cases) {
    // Starts as None, the opposite of what is wanted, so the error must come from the body.
    Error e = Error::None;
    write_with(c.body, &e);
    EXPECT_EQ(e, Error::Unexpected) << c.what;
  }
}

TEST(JsonWriter, NestsTo256Levels) {
  ByteBuffer out;
  JsonWriter w(out);
  for (uint32_t i = 0; i < kJsonMaxDepth; ++i) ASSERT_EQ(w.begin_array(), Error::None);
  // The refused call must leave the writer as it was: the closes below still match the opens one
  // for one, and the size shows that no byte came from it.
  EXPECT_EQ(w.begin_array(), Error::Overflow);
  for (uint32_t i = 0; i < kJsonMaxDepth; ++i) ASSERT_EQ(w.end_array(), Error::None);
  EXPECT_EQ(out.size(), 2 * kJsonMaxDepth);
}

TEST(JsonWriter, PassesOutputErrorsUp) {
  struct Sink {
    std::string got;
    size_t fail_after = 0;
    size_t writes = 0;
  } sink;
  sink.fail_after = 3;
  JsonSink js{&sink, [](void* ctx, std::string_view b) {
                auto* s = static_cast<Sink*>(ctx);
                // The count rises before the test, so with fail_after at 3 the writes '{', '"' and
                // 'abc' are kept and the closing quote, the fourth, is refused. The u32 call is
                // then skipped.
                if (++s->writes > s->fail_after) return Error::NoSpaceLeft;
                s->got.append(b);
                return Error::None;
              }};
  JsonWriter w(js);
  Error e = w.begin_object();
  if (e == Error::None) e = w.key("abc");  // '"', 'abc', '"', ':'
  if (e == Error::None) e = w.u32(7);
  EXPECT_EQ(e, Error::NoSpaceLeft);
  EXPECT_EQ(sink.got, "{\"abc");

  // An allocating output that cannot grow answers OutOfMemory.
  static const AllocatorOps fail_ops = {
      [](void*, size_t, size_t) -> void* { return nullptr; },
      [](void*, void*, size_t, size_t) {}};
  Result<OwnedBytes> r = json_write_text(Allocator{nullptr, &fail_ops},
                                         [](JsonWriter& jw) { return jw.u32(5); });
  EXPECT_EQ(r.error, Error::OutOfMemory);

  Result<OwnedBytes> ok = json_write_text(Allocator{}, [](JsonWriter& jw) {
    Error err = jw.begin_array();
    if (err == Error::None) err = jw.string("a");
    if (err == Error::None) err = jw.end_array();
    return err;
  });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value.text(), "[\"a\"]");
  // A zero byte stands just past the counted text: size() is 5 here and data()[5] is the
  // terminator.
  EXPECT_EQ(ok.value.data()[ok.value.size()], 0);
}

}  // namespace
}  // namespace kz3
