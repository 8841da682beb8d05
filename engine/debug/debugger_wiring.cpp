// debug/debugger_wiring.cpp: the debugger of a set-up Engine: its record
// (the VM, the console over standard input and the engine's output stream,
// the platform services, the loaded-file list), the VM's breakpoint
// service, the loaded-file hooks of requests 12 and 13, and the prompt
// behind the platform's debugger entry and the -d switch.
#include <cstdio>

#include "debug/debugger.h"
#include "runtime/engine_runtime.h"

namespace kz3 {
namespace {

EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }

GfxPixelViewAnswer get_surface(void* ctx, uint32_t n) {
  EngineRuntime& rt = rt_of(ctx);
  return platform_svc_get_surface(rt.platform, rt.engine->gfx, n);
}
Error save_surface(void* ctx, uint32_t n, std::string_view file) {
  EngineRuntime& rt = rt_of(ctx);
  // Files the engine writes land in the save folder.
  return platform_svc_save_surface(rt.platform, rt.engine->gfx, n, file,
                                   gfx_save_dir_image_writer(rt.shot_target));
}
Error request_exit(void* ctx, uint32_t status) {
  const ExitHook& h = rt_of(ctx).engine->exit_hook;
  if (h.fn == nullptr) return Error::ExitRequested;
  const Error e = h.fn(h.ctx, status);
  return e == Error::None ? Error::ExitRequested : e;
}
Error script_name(void* ctx, std::string_view* name, bool* present) {
  const Error e = platform_svc_get_script_name(rt_of(ctx).platform, name);
  *present = e == Error::None && name->data() != nullptr;
  return e;
}

Error file_loaded(void* ctx, std::string_view name, uint32_t start, uint32_t size) {
  return dbg_file_loaded(*static_cast<DebuggerState*>(ctx), name, start, size);
}
void files_forget(void* ctx, uint32_t address, uint32_t length) {
  dbg_files_forget(*static_cast<DebuggerState*>(ctx), address, length);
}

Error platform_repl(void* ctx) {
  Engine& e = *static_cast<Engine*>(ctx);
  return e.debugger ? debug_repl(*e.debugger) : Error::Unimplemented;
}

}  // namespace

Result<uint8_t> engine_debugger_breakpoint(void* ctx, uint64_t address) {
  Engine* e = rt_of(ctx).engine;
  if (e == nullptr || e->debugger == nullptr) return Error::Unimplemented;
  return dbg_handle_breakpoint(*e->debugger, address);
}

Error engine_debugger_build(Engine& e) {
  EngineRuntime& rt = *e.runtime;
  auto* d = allocator_new<DebuggerState>(e.allocator);
  if (d == nullptr) return Error::OutOfMemory;
  d->allocator = e.allocator;
  d->vm = rt.vm;
  d->in = e.debugger_input ? e.debugger_input : stdin;
  d->out = e.output && e.output->out ? e.output->out : stdout;
  d->services = {&rt, get_surface, save_surface, request_exit, script_name};
  d->files = &rt.requests.files;
  for (size_t i = 0; i < 16 && i < kSurfaceSlots; ++i) d->surface_sizes[i] = e.gfx.config.surfaces[i];
  d->bits_per_pixel = e.gfx.config.depth;
  d->palette = &e.gfx.palette;
  e.debugger = d;
  rt.requests.breakpoints = {d, file_loaded, files_forget};
  rt.platform.debugger = {&e, platform_repl};
  return Error::None;
}

Error engine_debugger_enter(Engine& e) {
  return e.debugger ? debug_repl(*e.debugger) : Error::Unimplemented;
}

void engine_debugger_release(Engine& e) {
  if (e.debugger == nullptr) return;
  if (e.runtime != nullptr) e.runtime->requests.breakpoints = {};
  debugger_free(*e.debugger);
  allocator_delete(e.allocator, e.debugger);
  e.debugger = nullptr;
}

}  // namespace kz3
