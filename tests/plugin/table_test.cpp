// The plug-in table, the boundary answers of every slot without a session,
// the request-text readers and the SDL Java set-up with a fake Java VM.
#include <jni.h>

#include <cmath>
#include <cstring>

#include "plugin/sdl_jni.h"
#include "plugin_fixture.h"

namespace kz3::test {
namespace {

// The tests here work at the outer edge of the plug-in, where a host knows only a function table
// and opaque handles. Null, destroyed and made-up handles are passed to the slots to check that
// they are refused, and the request and path helpers are called directly with small inputs. The
// SDL tests then run the binding against FakeJava, a Java VM built from static function tables,
// whose counters show which steps ran. That binding state is shared by the whole process, so the
// SdlJni fixture resets it around each test.
TEST(PluginTable, HeaderAndEmptySlots) {
  const PluginTable* t = bv_android_engine_plugin_v1();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, bv_android_engine_plugin_v1());
  EXPECT_EQ(t->header_version, 2u);
  EXPECT_STREQ(t->engine_id, "kz3");
  EXPECT_STREQ(t->version_text, "1.0.0-android");
  EXPECT_EQ(t->table_version, 2u);
  // The slots are read as a plain array of 31 pointers from byte 32 on, so a slot that is added,
  // removed or moved is noticed even if the struct still compiles. Five are empty: 31 - 5 = 26.
  const auto* slots = reinterpret_cast<const void* const*>(reinterpret_cast<const char*>(t) + 32);
  int present = 0;
  for (int n = 0; n < 31; ++n) {
    const bool empty = n == 9 || n == 13 || n == 20 || n == 21 || n == 22;
    EXPECT_EQ(slots[n] == nullptr, empty) << "slot " << n;
    present += slots[n] != nullptr;
  }
  EXPECT_EQ(present, 26);
  EXPECT_EQ(t->noop(), 0);
}

TEST(PluginTable, EverySlotRefusesANullSession) {
  const PluginTable* t = bv_android_engine_plugin_v1();
  HostPlatformScope platform;
  char buf[64] = "x";
  // Nonzero starting values show that capture writes its outputs even when it refuses.
  int32_t a = 7, b = 7, c = 7, d = 7;
  uint64_t marker = 9;
  HostInputEvent e{};
  EXPECT_EQ(t->start(nullptr), -1);
  EXPECT_EQ(t->poll(nullptr), -1);
  EXPECT_EQ(t->attach_view(nullptr, test_window(), 10, 10, 1), -1);
  EXPECT_EQ(t->command(nullptr, 99, 1), -1);
  EXPECT_EQ(t->set_rendering(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(t->reply_quit(nullptr, 1, 1), -1);
  EXPECT_EQ(t->copy_recent_line(nullptr, &marker, buf, sizeof buf, buf, sizeof buf), -1);
  EXPECT_EQ(t->copy_engine_state(nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(t->capture(nullptr, buf, sizeof buf, &a, &b), -1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_STREQ(t->last_error(nullptr), "");
  EXPECT_EQ(t->set_option(nullptr, "mute_audio", "1"), -1);
  EXPECT_EQ(t->set_master_volume(nullptr, 0.5f), -1);
  EXPECT_EQ(t->get_content_rect(nullptr, &a, &b, &c, &d), -1);
  EXPECT_EQ(bv_android_copy_text_layout_v1(nullptr, &marker, buf, sizeof buf), -1);
  // These slots return nothing, so what is checked is that they come back at all and, at the end,
  // that none of them reached the platform.
  t->lifecycle(nullptr, 2);
  t->request_stop(nullptr);
  t->destroy(nullptr);
  t->view_changed(nullptr, 1, 1, 1);
  t->detach_view(nullptr);
  t->pointer(nullptr, &e);
  t->text(nullptr, "abc");
  t->reset_input(nullptr);
  HostStatus status{};
  status.size = sizeof status;
  status.running = 5;
  t->get_status(nullptr, &status);
  // Even without a session the status is filled in with zeros and its true size, so a host that
  // ignores the handle error does not read old values.
  EXPECT_EQ(status.size, 72u);
  EXPECT_EQ(status.running, 0u);
  EXPECT_EQ(t->create(nullptr, nullptr), nullptr);
  EXPECT_TRUE(HostPlatformRecorder::taken().empty());
}

// Through the table the host holds a token: once destroyed, every slot
// answers the old handle as it answers a null session, also after a new
// session may have reused the wrapper's memory.
TEST_F(PluginTest, StaleHandlesReachTheSlotsAsNull) {
  const PluginTable* t = bv_android_engine_plugin_v1();
  const HostCreateInfo info = args_.make();
  const HostCallbacks cb = rec_.callbacks();
  HostPluginSession* old = t->create(&info, &cb);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(t->poll(old), 1);
  t->destroy(old);

  // Stop and destroy are part of the check: on a stale handle they must do nothing, and a second
  // destroy must not free anything again.
  auto refused = [&](HostPluginSession* h) {
    EXPECT_EQ(t->poll(h), -1);
    EXPECT_EQ(t->start(h), -1);
    HostStatus status{};
    status.size = sizeof status;
    status.running = 5;
    t->get_status(h, &status);
    EXPECT_EQ(status.running, 0u);
    uint64_t seq = 0;
    char buf[16];
    EXPECT_EQ(bv_android_copy_text_layout_v1(h, &seq, buf, sizeof buf), -1);
    t->request_stop(h);
    t->destroy(h);
  };
  refused(old);
  HostPluginSession* second = t->create(&info, &cb);
  ASSERT_NE(second, nullptr);
  // The handles must differ even if the memory is reused; equal ones would let the old handle
  // control the new session.
  EXPECT_NE(second, old);
  // Run again while the second session is alive. The poll that follows proves that the stop and
  // destroy sent through the old handle did not hit it.
  refused(old);
  EXPECT_EQ(t->poll(second), 1);
  // A made-up handle is no session either.
  refused(reinterpret_cast<HostPluginSession*>(uintptr_t{0x1000}));
  t->destroy(second);
  refused(second);
}

TEST(PluginRequest, MasterVolumeAndSuperResolution) {
  struct Case {
    const char* text;
    bool found;
    float value;
  };
  // The reader returns the number as written, so 50 stays 50 and -3 stays -3; scaling and limits
  // are applied elsewhere. Quotes and white space around the colon are allowed, but a missing
  // colon, an empty string or an infinite value counts as not found.
  const Case volumes[] = {
      {"{\"master_volume\": 50}", true, 50},
      {"{\"master_volume\":\"0.25\"}", true, 0.25f},
      {"{\"master_volume\" :\n-3}", true, -3},
      {"{\"master_volume\":abc}", false, 0},
      {"{\"master_volume\":\"\"}", false, 0},
      {"{\"master_volume\":inf}", false, 0},
      {"{\"volume\":1}", false, 0},
      {"{\"master_volume\" 1}", false, 0},
  };
  for (const Case& c : volumes) {
    float v = -99;
    EXPECT_EQ(host_request_master_volume(c.text, &v), c.found) << c.text;
    if (c.found) {
      EXPECT_FLOAT_EQ(v, c.value) << c.text;
    }
  }
  float unused = 0;
  EXPECT_FALSE(host_request_master_volume(nullptr, &unused));

  struct Flag {
    const char* text;
    bool found, value;
  };
  // This reader is stricter than the option switches: "yes" is not accepted. Not found is kept
  // apart from a found false.
  const Flag flags[] = {
      {"{\"super_resolution\":true}", true, true},
      {"{\"super_resolution\":\"1\"}", true, true},
      {"{\"super_resolution\": false}", true, false},
      {"{\"super_resolution\":0}", true, false},
      {"{\"super_resolution\":\"yes\"}", false, false},
      {"{}", false, false},
  };
  for (const Flag& f : flags) {
    // Starts as the opposite of the expected value, so a reader that reports success without
    // writing the flag is caught.
    bool v = !f.value;
    EXPECT_EQ(host_request_super_resolution(f.text, &v), f.found) << f.text;
    if (f.found) {
      EXPECT_EQ(v, f.value) << f.text;
    }
  }
}

TEST(PluginPaths, WithinAndMakeDirectories) {
  EXPECT_TRUE(host_path_is_within("/a/b", "/a/b"));
  EXPECT_TRUE(host_path_is_within("/a/b/c", "/a/b"));
  // Sharing the leading characters is not enough: the parent must end at a slash or at the end of
  // the path.
  EXPECT_FALSE(host_path_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(host_path_is_within("", "/a"));
  EXPECT_FALSE(host_path_is_within("/a", ""));
  TempTree t;
  EXPECT_TRUE(host_make_directories(t.path("x//y/z/")));
  // Directories that already exist count as success, while a file in the way, as below, is a
  // failure.
  EXPECT_TRUE(host_make_directories(t.path("x/y/z")));
  t.touch("file");
  EXPECT_FALSE(host_make_directories(t.path("file/sub")));
  EXPECT_FALSE(host_make_directories(""));
  EXPECT_EQ(host_canonical_path(""), "");
  EXPECT_EQ(host_canonical_path(t.path("x/y/../y")), t.path("x/y"));
  // A path that cannot be resolved comes back unchanged, not empty, so a caller must not take the
  // result as proof that it exists.
  EXPECT_EQ(host_canonical_path(t.path("missing/..")), t.path("missing/.."));
}

// --- SDL Java set-up with a fake VM ---------------------------------------

struct FakeJava {
  static inline int find_class_calls = 0, on_load_calls = 0, activity_calls = 0,
                    audio_calls = 0, deleted = 0, cleared = 0;
  static inline bool missing_audio_class = false, throw_in_setup = false, pending = false;
  static inline bool env_available = true;
  static inline JNINativeInterface_ env_table{};
  static inline JNIEnv_ env{};
  static inline JNIInvokeInterface_ vm_table{};
  static inline JavaVM_ vm{};
  static inline int activity_class = 1, audio_class = 2;

  static void reset() {
    find_class_calls = on_load_calls = activity_calls = audio_calls = deleted = cleared = 0;
    missing_audio_class = throw_in_setup = pending = false;
    env_available = true;
    env_table = {};
    env_table.FindClass = [](JNIEnv*, const char* name) -> jclass {
      ++find_class_calls;
      if (std::strcmp(name, "org/libsdl/app/SDLActivity") == 0)
        return reinterpret_cast<jclass>(&activity_class);
      if (std::strcmp(name, "org/libsdl/app/SDLAudioManager") == 0 && !missing_audio_class)
        return reinterpret_cast<jclass>(&audio_class);
      // A failed lookup leaves an exception pending, as in a real VM. The code under test has to
      // clear it before it goes on or returns.
      pending = true;  // ClassNotFoundException
      return nullptr;
    };
    env_table.ExceptionCheck = [](JNIEnv*) -> jboolean { return pending ? JNI_TRUE : JNI_FALSE; };
    env_table.ExceptionClear = [](JNIEnv*) {
      pending = false;
      ++cleared;
    };
    env_table.DeleteLocalRef = [](JNIEnv*, jobject) { ++deleted; };
    env.functions = &env_table;
    vm_table = {};
    vm_table.GetEnv = [](JavaVM*, void** out, jint version) -> jint {
      // Answers for one JNI version only; switching env_available off plays the part of a thread
      // that is not attached to the VM.
      if (!env_available || version != JNI_VERSION_1_6) return JNI_EDETACHED;
      *out = &env;
      return JNI_OK;
    };
    vm.functions = &vm_table;
  }
  static jint on_load(JavaVM* v, void*) {
    EXPECT_EQ(v, &vm);
    ++on_load_calls;
    return JNI_VERSION_1_6;
  }
  static void activity_setup(JNIEnv* e, jclass c) {
    EXPECT_EQ(e, &env);
    EXPECT_EQ(c, reinterpret_cast<jclass>(&activity_class));
    ++activity_calls;
    // Lets the first set-up function fail with an exception, so that audio_setup, which runs after
    // it, can check that it was cleared in between.
    if (throw_in_setup) pending = true;
  }
  static void audio_setup(JNIEnv*, jclass c) {
    EXPECT_EQ(c, reinterpret_cast<jclass>(&audio_class));
    EXPECT_FALSE(pending) << "the earlier exception was not cleared";
    ++audio_calls;
  }
  static void* lookup(const char* library, const char* name) {
    if (library) return nullptr;  // only the global scope has them
    if (std::strcmp(name, "JNI_OnLoad") == 0) return reinterpret_cast<void*>(on_load);
    if (std::strcmp(name, "Java_org_libsdl_app_SDLActivity_nativeSetupJNI") == 0)
      return reinterpret_cast<void*>(activity_setup);
    if (std::strcmp(name, "Java_org_libsdl_app_SDLAudioManager_nativeSetupJNI") == 0)
      return reinterpret_cast<void*>(audio_setup);
    return nullptr;
  }
};

class SdlJni : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeJava::reset();
    host_sdl_jni_testing_reset();
    host_sdl_jni_testing_set_lookup(FakeJava::lookup);
  }
  void TearDown() override {
    // The stored VM, the lookup and the bound state outlive a test. Left in place, the next test
    // would start already bound or with a VM it did not set.
    bv_android_set_application_context_v1(nullptr);
    host_sdl_jni_testing_set_lookup(nullptr);
    host_sdl_jni_testing_reset();
  }
  HostPlatformScope platform_;
};

TEST_F(SdlJni, BindsOnceWithTheStoredVm) {
  bv_android_set_application_context_v1(&FakeJava::vm);
  FakeJava::throw_in_setup = true;
  EXPECT_TRUE(host_sdl_jni_setup());
  EXPECT_TRUE(host_sdl_jni_bound());
  EXPECT_EQ(FakeJava::on_load_calls, 1);
  EXPECT_EQ(FakeJava::activity_calls, 1);
  EXPECT_EQ(FakeJava::audio_calls, 1);
  EXPECT_EQ(FakeJava::cleared, 1);  // the set-up's exception
  // Both class references are given back, also the one whose set-up threw.
  EXPECT_EQ(FakeJava::deleted, 2);
  // The second time does no Java work at all.
  EXPECT_TRUE(host_sdl_jni_setup());
  // Still 2, one lookup for each class from the first call: being bound ends the second call
  // before it reaches Java.
  EXPECT_EQ(FakeJava::find_class_calls, 2);
  EXPECT_EQ(FakeJava::on_load_calls, 1);
  EXPECT_TRUE(HostPlatformRecorder::taken().empty());
}

TEST_F(SdlJni, FailuresSayWhatIsMissing) {
  struct Case {
    const char* what;
    bool store_vm, env, audio_class;
    const char* message;
  };
  // Each case takes away one thing and leaves what is checked before it in place: first the stored
  // VM, then the thread's environment, then one of the classes.
  const Case cases[] = {
      {"no vm", false, true, true, "android 6 kz3 SDL JNI: no Java VM"},
      {"no env", true, false, true, "android 6 kz3 SDL JNI: the calling thread has no JNIEnv"},
      {"no classes", true, true, false,
       "android 6 kz3 SDL JNI: org.libsdl.app classes are not in the APK"},
  };
  for (const Case& c : cases) {
    FakeJava::reset();
    FakeJava::env_available = c.env;
    FakeJava::missing_audio_class = !c.audio_class;
    bv_android_set_application_context_v1(c.store_vm ? &FakeJava::vm : nullptr);
    EXPECT_FALSE(host_sdl_jni_setup()) << c.what;
    EXPECT_FALSE(host_sdl_jni_bound()) << c.what;
    EXPECT_EQ(HostPlatformRecorder::taken(), std::vector<std::string>{c.message}) << c.what;
    EXPECT_FALSE(FakeJava::pending) << c.what;
    // Both classes must be found before JNI_OnLoad is called, so a failed attempt leaves SDL
    // untouched and can be repeated.
    EXPECT_EQ(FakeJava::on_load_calls, 0) << c.what;
  }
  // The class found before the missing one was released.
  EXPECT_EQ(FakeJava::deleted, 1);
  // A later attempt with everything in place succeeds.
  FakeJava::reset();
  bv_android_set_application_context_v1(&FakeJava::vm);
  EXPECT_TRUE(host_sdl_jni_setup());
}

TEST_F(SdlJni, ReadyOffAndroidUnlessCleared) {
  EXPECT_TRUE(host_sdl_jni_ready());
  // In this build there is no Java to wait for, so ready is true even though nothing was bound.
  // The switch lets a test force the answer to false.
  host_sdl_jni_clear_for_test(true);
  EXPECT_FALSE(host_sdl_jni_ready());
  host_sdl_jni_clear_for_test(false);
  EXPECT_TRUE(host_sdl_jni_ready());
}

TEST_F(SdlJni, TheRealLookupFindsNoVmInThisProcess) {
  // A null lookup brings back the real symbol search. With no VM stored either, the set-up must
  // fail with its message rather than crash.
  host_sdl_jni_testing_set_lookup(nullptr);
  EXPECT_FALSE(host_sdl_jni_setup());
  EXPECT_EQ(HostPlatformRecorder::taken(),
            std::vector<std::string>{"android 6 kz3 SDL JNI: no Java VM"});
}

}  // namespace
}  // namespace kz3::test
