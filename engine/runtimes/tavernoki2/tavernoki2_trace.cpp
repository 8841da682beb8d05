// runtimes/tavernoki2/tavernoki2_trace.cpp: the runtime's campaign trace and
// state view: the trace-event callback (a fatal source diagnostic goes to
// the session's log as JSON; a position report is a snapshot), the
// snapshot callback that polls the host and, when the trace was asked for,
// writes a "snapshot" line at most every 250 ms, and the engine-state view
// the state capture reads. Trace writers never change game state.
#include <cstring>

#include "core/buffer.h"
#include "core/byte_order.h"
#include "debug/diag_json.h"
#include "runtimes/tavernoki2/tavernoki2_special.h"

namespace kz3 {
namespace {

// Added to the tick of a written line to give the next deadline: a line at tick 1000 holds further
// lines back until tick 1250.
constexpr uint32_t kSnapshotPeriodMs = 250;

// Walks from the head and returns the first widget with neither the hidden nor the disabled flag.
// The walk stops after s->limit nodes, so a list that loops on itself still ends; a null screen or
// no match gives null.
const Tavernoki2Widget* trace_first_shown(const Tavernoki2Screen* s) {
  if (!s) return nullptr;
  uint64_t n = 0;
  for (const Tavernoki2Widget* w = s->head; w && n < s->limit; w = w->next, ++n)
    if (!(w->flags & (kT2WidgetHidden | kT2WidgetDisabled))) return w;
  return nullptr;
}

// Compares addresses and ignores the flags, so a hidden widget still counts as present. A null
// target is not found, because the loop ends at a null node.
bool trace_in_stack(const Tavernoki2Screen* s, const Tavernoki2Widget* target) {
  if (!s) return false;
  uint64_t n = 0;
  for (const Tavernoki2Widget* w = s->head; w && n < s->limit; w = w->next, ++n)
    if (w == target) return true;
  return false;
}

// The count stops at s.limit, so a result equal to the limit may stand for a longer list. The
// snapshot and the state view both count this way and therefore agree.
uint64_t widget_count(const Tavernoki2Screen& s) {
  uint64_t n = 0;
  for (const Tavernoki2Widget* w = s.head; w && n < s.limit; w = w->next) ++n;
  return n;
}

// The writer's calls with the first error kept: the line reads as a list.
class Line {
 public:
  explicit Line(JsonWriter& w) : w_(w) {}
  Error error() const { return e_; }
  // After a failure the stored error is passed back through run() and the writer is not called
  // again, so a chain needs one check, at error().
  Line& k(std::string_view key) { return run(e_ == Error::None ? w_.key(key) : e_); }
  Line& str(std::string_view v) { return run(e_ == Error::None ? w_.string(v) : e_); }
  Line& num(uint64_t v) { return run(e_ == Error::None ? w_.u64(v) : e_); }
  Line& flag(bool v) { return run(e_ == Error::None ? w_.boolean(v) : e_); }
  Line& null() { return run(e_ == Error::None ? w_.null() : e_); }
  Line& obj() { return run(e_ == Error::None ? w_.begin_object() : e_); }
  Line& end() { return run(e_ == Error::None ? w_.end_object() : e_); }
  Line& arr() { return run(e_ == Error::None ? w_.begin_array() : e_); }
  Line& end_arr() { return run(e_ == Error::None ? w_.end_array() : e_); }
  // Writes the bytes as a JSON array of numbers. After an earlier error the loop still runs, but
  // each num() leaves the writer alone.
  Line& nums(const uint8_t* v, size_t n) {
    arr();
    for (size_t i = 0; i < n; ++i) num(v[i]);
    return end_arr();
  }

 private:
  Line& run(Error e) {
    if (e_ == Error::None) e_ = e;
    return *this;
  }
  JsonWriter& w_;
  Error e_ = Error::None;
};

// An address outside the memory reads as 0 instead of failing, so the variables array keeps its 32
// entries and their positions.
uint16_t word_or_zero(const VmMemory& m, uint64_t at) {
  return vm_mem_fits(m, at, 2) ? load_le16(m.image + at) : 0;
}

// Writes one JSON object without a line end, which the caller adds. On an error the buffer may
// hold part of a line, so the caller must not log it.
Error write_snapshot(JsonWriter& jw, Tavernoki2Runtime& rt, uint32_t tick) {
  const Tavernoki2Machine& m = *rt.machine;
  const Tavernoki2Game& g = rt.game;
  const CoreVm& vm = m.vm;
  const VmMemory& mem = m.memory;
  Line o(jw);
  o.obj();
  o.k("event").str("snapshot");
  o.k("game").str("tavernoki2");
  o.k("tick").num(tick);
  // The search is bounded by the image size; an image with no zero byte gives an empty string, not
  // a read past its end.
  const void* nul = std::memchr(m.vm_image, 0, m.vm_image_size);
  o.k("mes").str(nul ? std::string_view(reinterpret_cast<const char*>(m.vm_image),
                                        static_cast<const uint8_t*>(nul) - m.vm_image)
                     : std::string_view());
  o.k("ip").num(vm.reader.ip);
  o.k("origin");
  // Null tells an unknown base apart from a known base of 0.
  if (vm.code_base_known)
    o.num(vm.code_base);
  else
    o.null();
  o.k("scope").num(vm.run_depth);
  o.k("control_mode").num(m.run_state);
  o.k("wait_mode").num(m.wait_mode);
  o.k("skip_down").flag(m.input.keys[224] || m.input.keys[228]);
  o.k("secondary_down").flag(m.input.keys[225] || m.input.keys[229]);
  o.k("backlog_count").num(m.backlog_current);
  o.k("variables").arr();
  // The layout's own base wins; the constant serves a memory with no layout. Entries are two bytes
  // apart, so entry 31 lies at base + 62.
  const uint64_t base = mem.layout ? mem.layout->var16_base : kT2Var16;
  for (uint64_t i = 0; i < 32; ++i) o.num(word_or_zero(mem, base + 2 * i));
  o.end_arr();
  o.k("stock_flags").nums(m.vm_image + 128, 28);
  o.k("tutorial_flags").nums(m.vm_image + 298, 3);
  const Tavernoki2UiContext& ui = g.ui;
  const Tavernoki2CommandWindow& cw = ui.command_window;
  const Tavernoki2Battle& b = g.battle;
  // The flags alone are not enough: the command window must also be linked into the UI's screen.
  const bool menu_open = ui.menu_open == 1 && cw.running == 1 && trace_in_stack(ui.screen, &cw.widget);
  // With the menu open this asks whether the command window is un-nested and first shown on its
  // screen. With it closed it asks whether the map is running, idle, undecided and first shown.
  const bool menu_available =
      menu_open ? cw.nesting == 0 && trace_first_shown(cw.screen) == &cw.widget
                : (b.map_screen_running & 1) && b.mode == 0 && b.outcome == 0 &&
                      trace_first_shown(b.screen) == &b.map_widget;
  const Tavernoki2Deployment& dep = g.deployment;
  o.k("battle").obj();
  o.k("loaded").flag(g.palette_store.battle_loaded & 1);
  o.k("human_active").flag(b.map_screen_running & 1);
  o.k("action_phase").num(b.mode);
  o.k("result").num(b.outcome);
  o.k("menu_open").flag(menu_open);
  o.k("menu_available").flag(menu_available);
  o.k("widget_count").num(widget_count(g.screen));
  // True just when the deployment widget is the head of the list; deeper in the list it does not
  // count.
  o.k("selector_open").flag(g.screen.head == &dep.widget);
  o.k("deployment").flag(dep.deploy_mode & 1);
  // Packs the type into the low byte and the options into the high byte: type 3 with options 1 is
  // written as 259.
  o.k("deployment_kind").num(uint16_t{dep.deploy_type} | uint16_t(dep.deploy_options << 8));
  o.k("deployment_experience").num(dep.deploy_experience);
  o.k("map");
  if (g.map.loaded)
    o.num(g.map.number);
  else
    o.null();
  o.end();
  o.end();
  return o.error();
}

// Lets a reader of the state view step through open_menus without knowing the widget type. The
// node must not be null.
const void* next_widget(const void* node) {
  return static_cast<const Tavernoki2Widget*>(node)->next;
}

}  // namespace

Error tavernoki2_trace_event(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent& e) {
  switch (e.kind) {
    case 0: return tavernoki2_trace_snapshot(rt, e);
    case 6: {
      // Without a diagnostic there is nothing to log, but the event is still fatal.
      if (!e.diagnostic) return Error::Tavernoki2SourceFatal;
      Result<OwnedBytes> text = debug_format_vm_diagnostic(rt.allocator, *e.diagnostic);
      // A failed format returns its own error in place of the fatal one, and nothing is logged.
      if (!text.ok()) return text.error;
      const RuntimeHostHooks& h = rt.host_hooks;
      if (h.log_write) h.log_write(h.session, text.value.data(), text.value.size());
      return Error::Tavernoki2SourceFatal;
    }
    default: return Error::None;
  }
}

Error tavernoki2_trace_snapshot(Tavernoki2Runtime& rt, const Tavernoki2TraceEvent&) {
  const RuntimeHostHooks& h = rt.host_hooks;
  // Comes before the trace test so that the host is polled on each snapshot event even with the
  // trace off. A poll error is passed on; nothing after it reports one.
  if (h.poll && h.session) KZ3_TRY(h.poll(*h.session));
  if (rt.campaign_trace_requested != 1 || rt.runtime_ready != 1) return Error::None;
  const uint32_t tick = rt.machine->input.ops->ticks();
  // The signed difference survives the wrap of the tick counter: tick 0xFFFFFFF0 against deadline
  // 100 gives -116, so the line still waits.
  if (static_cast<int32_t>(tick - rt.snapshot_deadline) < 0) return Error::None;
  // Set before the line is built, so a dropped line uses up its period too. Counting from the
  // present tick keeps a late line from being followed by a burst.
  rt.snapshot_deadline = tick + kSnapshotPeriodMs;
  ByteBuffer line(rt.allocator);
  JsonWriter w(line);
  // A line that cannot be built is dropped.
  if (write_snapshot(w, rt, tick) != Error::None) return Error::None;
  if (h.log_write) {
    h.log_write(h.session, line.data(), line.size());
    h.log_write(h.session, "\n", 1);
  }
  return Error::None;
}

// Fills the view stored in the runtime and points out at it, so the next call overwrites what an
// earlier caller was given. Without a payload or a machine it returns false and leaves out
// untouched.
bool tavernoki2_state_fill(const SpecialRuntime& runtime, NativeStateView& out) {
  auto* rt = static_cast<Tavernoki2Runtime*>(runtime.payload);
  if (!rt || !rt->machine) return false;
  const Tavernoki2Machine& m = *rt->machine;
  const Tavernoki2Game& g = rt->game;
  TacticsStateView& v = rt->state_view;
  v = TacticsStateView{};
  v.memory = m.memory;
  v.position = m.vm.reader.ip;
  v.steps = m.vm.statements;
  v.wait_mode = m.wait_mode;
  v.control_mode = m.run_state;
  // Points into the machine's image instead of copying, so the reader sees later changes to these
  // bytes.
  v.flags = m.vm_image + 128;
  v.frames = m.vm.mes_frames;
  v.depth = m.vm.mes_depth;
  v.recent = m.vm.recent;
  v.recent_count = vm_recent_count(m.vm);
  v.recent_next = vm_recent_head(m.vm);
  v.battle_loaded = g.palette_store.battle_loaded & 1;
  v.battle_menu_flags[0] = g.ui.menu_open;
  v.battle_menu_flags[1] = g.ui.command_window.running;
  v.battle_menu = &g.ui.command_window.widget;
  // The head, the capped count and the step function below belong together: a reader needs all
  // three to walk the list within its limit.
  v.open_menus = g.screen.head;
  v.open_menu_count = widget_count(g.screen);
  v.next = next_widget;
  out = NativeStateView{};
  out.tag = 1;
  out.tactics = &v;
  return true;
}

}  // namespace kz3
