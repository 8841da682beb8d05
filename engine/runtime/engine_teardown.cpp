// runtime/engine_teardown.cpp: releases what the Engine's set-up built, component by
// component in reverse order, each only when its ready flag is set; a
// failing release never stops the others and the first error is reported.
// The audio device is always closed before the mixer's memory can go.
#include <cstring>

#include "audio/audio_interface.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_setup.h"
#include "session/session.h"

namespace kz3 {
namespace {

void keep_first(Error& first, Error e) {
  if (first == Error::None) first = e;
}

// Every channel is released even after a failing close: a stream left open
// would be read by the device callback after its channel is gone.
Error release_audio(Engine& e) {
  AudioInterface& a = e.audio;
  Error first = Error::None;
  for (AudioChannel& c : a.channels) {
    if (AudioStream* s = c.stream) {
      if (a.mixer) audio_mixer_lock(*a.mixer);
      audio_stream_stop(*s);
      if (a.mixer) audio_mixer_unlock(*a.mixer);
      c.stream = nullptr;
      keep_first(first, audio_stream_close(s));
    }
    c.name.reset();
  }
  engine_close_audio_device(e.mixer);
  return first;
}

}  // namespace

Error engine_setup_teardown(Engine& e) {
  if ((e.setup_phase & 7u) == 4) return Error::None;
  EngineRuntime* rt = e.runtime;
  Error first = Error::None;
  e.vm_ready = 0;

  // The driver: its release step, then the binding is cleared.
  if (GameDriverState* d = e.driver_state; d && d->bound_state != 5) {
    if ((d->hooks_installed || d->driver_payload) && rt && rt->module && rt->module->release) {
      EngineModuleContext mc{e, *rt, *d};
      keep_first(first, rt->module->release(mc));
    }
    std::memset(d->payload, 0, sizeof d->payload);
    d->driver_payload = nullptr;
    d->driver_tag = 0;
    d->menu = nullptr;
    d->hooks = nullptr;
    d->hooks_installed = 0;
    d->vm = nullptr;
    d->menu_sync = {};
    d->bound_state = 5;
  }
  // The popup menus: an open menu is closed, the host's images freed.
  if (e.popup_ready) {
    if (rt) popup_host_free(rt->popup);
    if (GameDriverState* d = e.driver_state) {
      d->popup = nullptr;
      d->popup_menus_available = 0;
    }
    e.popup_ready = 0;
  }
  engine_debugger_release(e);
  e.debugger_ready = 0;

  if (e.audio_ready) {
    e.movie_host = {};
    keep_first(first, release_audio(e));
    e.audio_ready = 0;
  }
  if (rt) {
    e.input.event_hook = {};
    cursor_service_free(rt->cursors);
  }
  if (e.controller_ready) {
    if (e.input.controller && rt && rt->tables.platform.close_controller)
      rt->tables.platform.close_controller(&rt->platform.gfx, e.input.controller);
    e.input.controller = nullptr;
    e.controller_ready = 0;
  }
  if (e.assets_ready && rt) {
    asset_store_teardown(rt->assets);
    e.assets_ready = 0;
  }
  if (e.fonts_ready && rt) {
    if (rt->fonts.row_count > kFontTableRows) {
      // A count past the table is a fault of the font module; the table is
      // left alone rather than read past its end, and the host is told.
      if (e.session)
        session_post_message(*e.session, kMessageFatal,
                             "Program fault: a font count above 256 (Unexpected)");
      keep_first(first, Error::Unexpected);
    } else {
      font_state_free(rt->fonts);
    }
    e.fonts_ready = 0;
  }
  if (e.display_ready) {
    gfx_teardown(e.gfx);
    e.display_ready = 0;
  }
  if (rt) {
    platform_context_set_attached(rt->platform, false);
    rt->platform.shot_hooks = {};
    rt->platform.request_record = {};
    rt->platform.clock_record = {};
    rt->platform.host_sleep = {};
    rt->platform.game_flag = {};
    rt->platform.cursor_record = nullptr;
    rt->platform.fatal_reporter = nullptr;
  }
  e.pre_poll = {};
  e.snapshot_hook = {};
  e.movie_sticky = {};
  e.engine_flag = {};
  e.input.pre_poll = {};
  e.services = nullptr;
  e.vm = nullptr;
  if (rt) {
    memory_files_free(rt->requests.files);
    if (rt->command_side) engine_command_side_free(e.allocator, rt->command_side);
    if (rt->vm) allocator_delete(e.allocator, rt->vm);
    allocator_delete(e.allocator, rt);
    e.runtime = nullptr;
  }
  e.setup_phase = 4;
  return first;
}

}  // namespace kz3
