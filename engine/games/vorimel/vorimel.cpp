// games/vorimel/vorimel.cpp: the vorimel family's driver record: its constructor, the
// family rows, the request numbering of each game, and the entry points
// the descriptor rows and engine set-up call.
#include "games/vorimel/vorimel.h"
#include "games/overlay/overlay_layers.h"
#include "system/sys_call.h"

#include <cstring>
#include <new>

namespace kz3 {

// Builds the family's driver record and routes calls to the game it was built for.
// vorimel_driver_init maps the driver kind to a flavour, and from that sets the command executor
// and the family row. The system, util and start entry points then switch on that row's flavour,
// so they need an initialised record. The overlay and text hooks redraw from the record's part
// state and VM memory, and the input-method functions write typed text into the same state. Both
// this table and the request numbers are indexed by flavour, so their rows must keep the same
// order.
extern const VorimelFamilyRow kVorimelFamilyRows[3] = {
    {.flavor = VorimelFlavor::Vorimel,
     .save = {4096, 2176, 2432, 2632, 2732, 3032, 2151},
     .anim_group = 10, .anim_slot_limit = 100, .overlay = 1},
    {.flavor = VorimelFlavor::Tesparole,
     .save = {8192, 4224, 4480, 4680, 4028, 4061, 0},
     .anim_group = 32, .anim_slot_limit = 320, .overlay = 0},
    {.flavor = VorimelFlavor::Sirenhal,
     .save = {6144, 2176, 2432, 2632, 3032, 6144, 0},
     .anim_group = 32, .anim_slot_limit = 320, .overlay = 1},
};

namespace {

// Request type numbers per game, in VorimelOp order; -1: none.
constexpr int8_t kNumbers[3][kVorimelOps] = {
    // Fwd Cur Run Reb Qry SeS SeF Voi FIn FOu Dir TxI TxC Pre BKy BMC BVm Ovl BPr CoB WCl SCp CCM XFd SRs BAP
    {0, 1, 2, 3, -1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, 12, 13, 14, 15, 16, 17, -1, -1},
    {0, 1, 2, 3, -1, 4, 5, 6, 7, 8, 9, 11, -1, -1, -1, -1, -1, 14, 12, -1, -1, -1, -1, -1, 10, 13},
};

// The unsupported kinds are written out instead of falling under a default, so a compiler that
// checks enum switches can point out a newly added kind. They share the error return below the
// switch.
Result<VorimelFlavor> flavor_of(DriverKind k) {
  switch (k) {
    case DriverKind::Vorimel: return VorimelFlavor::Vorimel;
    case DriverKind::Tesparole: return VorimelFlavor::Tesparole;
    case DriverKind::Sirenhal: return VorimelFlavor::Sirenhal;
    case DriverKind::Vexa:
    case DriverKind::Selvarinth:
    case DriverKind::Selvarinth2:
    case DriverKind::Nelvista:
    case DriverKind::Brenn:
    case DriverKind::Morivanta:
    case DriverKind::Tavernoki:
    case DriverKind::Ostrel:
    case DriverKind::Pallowen:
    case DriverKind::Ivra:
    case DriverKind::SelvarinthRkt:
    case DriverKind::Morivanta2Sp:
    case DriverKind::SudrevikSp:
      break;
  }
  return Error::IncompatibleDriverState;
}

}  // namespace

const VorimelFamilyRow& vorimel_family_row(VorimelFlavor f) {
  // The remainder keeps the index inside the three rows whatever value is passed in.
  return kVorimelFamilyRows[static_cast<size_t>(f) % 3];
}

// Gives the number one game uses for an operation, or -1 if that game lacks it or the operation is
// out of range. The numbers differ by game: the fifth operation exists only in the second row, so
// the sixth is 5 there and 4 in the other two.
int vorimel_request_number(VorimelFlavor f, VorimelOp op) {
  const size_t i = static_cast<size_t>(op);
  if (i >= kVorimelOps) return -1;
  return kNumbers[static_cast<size_t>(f) % 3][i];
}

Error vorimel_driver_init(VorimelDriver& out, DriverKind kind, Allocator a,
                          const VorimelDriverInit& init) {
  // The kind is checked before anything is written, so an unsupported one leaves the record as it
  // was.
  auto f = flavor_of(kind);
  if (!f.ok()) return f.error;
  // The allocator is kept because vorimel_driver_destroy frees the record through it. The
  // services, save backend, engine and executor context are only pointed at, and destroying the
  // record does not free them.
  out.allocator = a;
  out.services = init.services;
  out.vm_link = nullptr;
  out.save_backend = init.save_backend;
  out.engine = init.engine;
  out.exec_context = init.exec_context;
  // The executor chosen here has to belong to the same flavour as the row set below, because the
  // entry points pick their functions by that row.
  switch (f.value) {
    case VorimelFlavor::Vorimel: out.exec = vorimel_exec_command; break;
    case VorimelFlavor::Tesparole: out.exec = tesparole_exec_command; break;
    case VorimelFlavor::Sirenhal: out.exec = sirenhal_exec_command; break;
  }
  out.backlog_hook = backlog_ring_op;
  out.row = &vorimel_family_row(f.value);
  out.kind = kind;
  out.state = VorimelState{};
  return Error::None;
}

Result<VorimelDriver*> vorimel_driver_create(DriverKind kind, Allocator a,
                                             const VorimelDriverInit& init) {
  void* mem = allocator_alloc(a, sizeof(VorimelDriver), alignof(VorimelDriver));
  if (!mem) return Error::OutOfMemory;
  auto* d = new (mem) VorimelDriver();
  // When initialisation fails, the record is destroyed and its memory returned with the size and
  // alignment it was allocated with, so the caller gets an error and owns nothing.
  if (Error e = vorimel_driver_init(*d, kind, a, init); e != Error::None) {
    d->~VorimelDriver();
    allocator_free(a, mem, sizeof(VorimelDriver), alignof(VorimelDriver));
    return e;
  }
  return d;
}

void vorimel_driver_destroy(VorimelDriver* d) {
  if (!d) return;
  // The allocator is copied out first because it lives inside the record that the next line
  // destroys.
  const Allocator a = d->allocator;
  d->~VorimelDriver();
  allocator_free(a, d, sizeof(VorimelDriver), alignof(VorimelDriver));
}

Error vorimel_family_system(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  // The payload must be a VorimelDriver, since the cast cannot check it; only null is caught.
  auto& d = *static_cast<VorimelDriver*>(payload);
  switch (d.row->flavor) {
    case VorimelFlavor::Vorimel: return vorimel_system_call(d, n, p);
    case VorimelFlavor::Tesparole: return tesparole_system_call(d, n, p);
    case VorimelFlavor::Sirenhal: return sirenhal_system_call(d, n, p);
  }
  return Error::IncompatibleDriverState;
}

Error vorimel_family_util(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  auto& d = *static_cast<VorimelDriver*>(payload);
  switch (d.row->flavor) {
    case VorimelFlavor::Vorimel: return vorimel_util_call(d, n, p);
    case VorimelFlavor::Tesparole: return tesparole_util_call(d, n, p);
    case VorimelFlavor::Sirenhal: return sirenhal_util_call(d, n, p);
  }
  return Error::IncompatibleDriverState;
}

Error vorimel_family_start(VorimelDriver& d) {
  switch (d.row->flavor) {
    case VorimelFlavor::Vorimel: return vorimel_start(d);
    case VorimelFlavor::Tesparole: return tesparole_start(d);
    case VorimelFlavor::Sirenhal: return sirenhal_start(d);
  }
  return Error::IncompatibleDriverState;
}

namespace {

// True as soon as one part is defined, visible and has the value 0. The flags are compared with
// exactly 1, so another non-zero value does not count.
bool parts_live(const VorimelState& s) {
  for (uint32_t i = 0; i < kVorimelParts; ++i)
    if (s.part_defined[i] == 1 && s.part_visible[i] == 1 && s.part_value[i] == 0) return true;
  return false;
}

// Gives null if the services, the VM or its memory is not set, and the overlay updates pass that
// on as it is.
const VmMemory* memory_of(const VorimelDriver& d) {
  return d.services && d.services->vm ? d.services->vm->memory : nullptr;
}

}  // namespace

Error vorimel_overlay_update(GfxContext& g, VorimelDriver& d) {
  return overlay_vorimel_update(g, memory_of(d), parts_live(d.state));
}

Error sirenhal_overlay_update(VorimelDriver& d) {
  // The graphics pointer may be null here and is handed on that way, whereas the vorimel version
  // takes a reference and relies on its callers to check.
  return overlay_sirenhal_update(d.exec_context ? d.exec_context->gfx : nullptr, memory_of(d),
                                 parts_live(d.state));
}

Error vorimel_overlay_hook(void* ctx) {
  if (!ctx) return Error::None;
  auto& d = *static_cast<VorimelDriver*>(ctx);
  // Without graphics there is nothing to draw on, and the hook reports success so that the update
  // calling it is not failed.
  if (!d.exec_context || !d.exec_context->gfx) return Error::None;
  return vorimel_overlay_update(*d.exec_context->gfx, d);
}

Error sirenhal_overlay_hook(void* ctx) {
  if (!ctx) return Error::None;
  return sirenhal_overlay_update(*static_cast<VorimelDriver*>(ctx));
}

Error vorimel_text_hook(VorimelDriver* d, std::string_view text) {
  // Only texts of 13 bytes or more can cause a redraw.
  if (!d || text.size() <= 12) return Error::None;
  // The cast matters where char is signed, since bytes from 0x80 up would otherwise be negative. A
  // long text starting with 'a' (0x61) passes the range test, while one starting with 'p' (0x70)
  // does not.
  const auto first = static_cast<uint8_t>(text[0]);
  if (first < 0x60 || first > 0x6F) return Error::None;
  if (!d->exec_context || !d->exec_context->gfx) return Error::None;
  return vorimel_overlay_update(*d->exec_context->gfx, *d);
}

// Stores finished input-method text and ends the composition. Text that arrives while the state is
// not accepting input is dropped.
void vorimel_ime_commit(VorimelDriver& d, std::string_view text) {
  VorimelState& s = d.state;
  if (!s.ime_accepting) return;
  // One byte is held back for the terminating zero, so longer text is cut to kVorimelImeText - 1
  // bytes.
  const size_t n = text.size() < kVorimelImeText - 1 ? text.size() : kVorimelImeText - 1;
  std::memcpy(s.ime_text, text.data(), n);
  s.ime_text[n] = 0;
  s.ime_cursor = 0;
  s.ime_cursor_inside = 0;
  s.ime_composing = 0;
  s.ime_committed = 1;
}

void vorimel_ime_compose(VorimelDriver& d, std::string_view text, uint32_t cursor,
                         bool cursor_inside) {
  VorimelState& s = d.state;
  if (!s.ime_accepting) return;
  // Empty text cannot begin a composition, but during one it clears the stored text and leaves the
  // composition open.
  if (!s.ime_composing && text.empty()) return;
  const size_t n = text.size() < kVorimelImeText - 1 ? text.size() : kVorimelImeText - 1;
  s.ime_composing = 1;
  std::memcpy(s.ime_text, text.data(), n);
  s.ime_text[n] = 0;
  s.ime_cursor = cursor;
  s.ime_cursor_inside = cursor_inside ? 1 : 0;
}

}  // namespace kz3

// --- Start actions ---------------------------------------------------------------

namespace kz3 {
namespace {

Error text_colours(EngineServiceTable& t) {
  return sys_command_routed(t, engine_command_default_text_colours());
}

// 32-bit values at offsets of the system-pointer area and the 32-bit
// variable area.
Error put_pointer(VmMemory& m, uint64_t offset, uint32_t v) {
  // The address is summed in 64 bits, so base and offset cannot wrap around to a low address.
  return vm_mem_write32(m, uint64_t{m.layout->sysptr32_base} + offset, v);
}

}  // namespace

Error vorimel_start(VorimelDriver& d) {
  auto t = sys_call_services(d.services, true);
  if (!t.ok()) return t.error;
  return text_colours(*t.value);
}

Error sirenhal_start(VorimelDriver& d) {
  auto t = sys_call_services(d.services, true);
  if (!t.ok()) return t.error;
  if (Error e = text_colours(*t.value); e != Error::None) return e;
  return put_pointer(*t.value->vm->memory, 44, 0xFF00);
}

// Prepares tesparole's memory, image, mask and flag text, then clears the window. The first
// failing step ends the start with its error, and the writes made before it stay in place.
Error tesparole_start(VorimelDriver& d) {
  auto ts = sys_call_services(d.services, true);
  if (!ts.ok()) return ts.error;
  EngineServiceTable& t = *ts.value;
  GameVmState& vm = *t.vm;
  VmMemory& m = *vm.memory;
  constexpr uint32_t kMaskAddress = 0x22F00;
  if (Error e = text_colours(t); e != Error::None) return e;
  if (Error e = put_pointer(m, 4, 0x697298); e != Error::None) return e;
  if (Error e = put_pointer(m, 24, 0x19700); e != Error::None) return e;
  // The mask's address goes into the 32-bit variable area, and the mask file is loaded at that
  // same address further down, so both must use kMaskAddress.
  if (Error e = vm_mem_write32(m, uint64_t{m.layout->var32_base} + 80, kMaskAddress);
      e != Error::None)
    return e;
  if (Error e = put_pointer(m, 44, 0xFF00); e != Error::None) return e;
  // The image goes to whichever surface the destination variable names at this moment.
  auto slot = vm_sysvar_read(m, SysVar::DstSurface);
  if (!slot.ok()) return slot.error;
  if (Error e = _sys_load_image(t, "syspt.g24", slot.value, 1); e != Error::None) return e;
  // vm_load_data_file places relative to the file-data area.
  const uint32_t base = m.layout->file_data_offset;
  // The subtraction below is unsigned, so a base above the mask address would wrap to a huge
  // offset. With a base of 0x20000 the offset would be 0x2F00.
  if (kMaskAddress < base) return Error::OutOfBounds;
  if (Error e = vm_load_data_file(vm, "syspt_m.msk", kMaskAddress - base); e != Error::None)
    return e;
  if (Error e = vm_mem_write16(m, 0x119C, 0x70); e != Error::None) return e;
  if (Error e = vm_mem_write16(m, 0x11A6, 0x1C1); e != Error::None) return e;
  if (Error e = vm_mem_write16(m, 0x11B0, 1); e != Error::None) return e;
  // The flag text is read through the save backend, so the start fails without one instead of
  // going on with no flags loaded.
  if (d.save_backend) {
    if (Error e = vorimel_flagtxt_load(d); e != Error::None) return e;
  } else {
    return sys_missing_route(t, "the save backend of the vorimel family is not wired",
                             Error::UnboundOperation);
  }
  // The window is cleared last, through the executor that vorimel_driver_init selected.
  VorimelRequest r;
  r.op = VorimelOp::WindowClear;
  if (!d.exec || !d.exec_context)
    return sys_missing_route(t, "the vorimel family's executor context is not wired",
                             Error::UnboundOperation);
  return d.exec(*d.exec_context, d, r);
}

}  // namespace kz3
