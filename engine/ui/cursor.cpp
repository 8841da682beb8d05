// ui/cursor.cpp: the game executable's cursors and window icons, and the
// cursor animation. The executable's resources are read once (PE through
// the image's resource tree, NE through its resource table), every cursor
// goes through the platform's cursor table, and the timer callback reaches
// a CursorService only through the registry while it is registered.
#include "ui/cursor.h"

#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "ui/input.h"
#include "assets/cg/cg.h"

namespace kz3 {
namespace {

// The registry of CursorServices the timer may reach, and its key counter.
CursorTimerRegistry& registry() {
  static CursorTimerRegistry r;
  return r;
}

constexpr uint8_t kWarnColorCursor = 10;
constexpr uint8_t kWarnMonoCursor = 11;
constexpr uint8_t kWarnIconBpp = 14;
constexpr uint8_t kWarnNoCursors = 16;
constexpr uint8_t kWarnReadExecutable = 23;
constexpr uint8_t kWarnExecutableFormat = 24;
constexpr uint8_t kWarnCursorNumber = 25;
constexpr uint8_t kWarnFrameMissing = 26;
constexpr uint8_t kSiteColorCursorSurface = 73;
constexpr uint8_t kSiteIconSurface = 74;

void warn(const CursorService& s, const PlatformDiagnostic& d) {
  const CursorServiceTable* t = s.face.table;
  if (t && t->report_diagnostic && t->platform) t->report_diagnostic(*t->platform, d);
}

PlatformText platform_error(const CursorService& s) {
  const CursorServiceTable* t = s.face.table;
  return t && t->get_error ? t->get_error(s.face.user) : PlatformText{};
}

// A failed surface wrap: the platform's error text at `site`; the report's
// answer, FatalExitReturned when it has none.
Error report_surface(const CursorService& s, uint8_t site) {
  const CursorServiceTable* t = s.face.table;
  if (!t || !t->report_text_diagnostic || !t->platform) return Error::FatalExitReturned;
  const PlatformText text = platform_error(s);
  GfxTextDiagnostic d;
  d.value.put_text(0, text.text, text.len);
  d.site = site;
  d.category = 0;
  const Error e = t->report_text_diagnostic(*t->platform, d);
  return e == Error::None ? Error::FatalExitReturned : e;
}

// The resource reader's layout reports as the catalogue's kinds 12 to 22.
void layout_warning(void* ctx, const CursorWarning& w) {
  const auto& s = *static_cast<const CursorService*>(ctx);
  uint8_t kind = 0;
  switch (w.kind) {
    case CursorWarningKind::NoCursors: kind = kWarnNoCursors; break;
    case CursorWarningKind::EmptyGroupCursor: kind = 12; break;
    case CursorWarningKind::ExtraGroupCursor: kind = 13; break;
    case CursorWarningKind::EmptyGroupIcon: kind = 15; break;
    case CursorWarningKind::CursorLayout: kind = 17; break;
    case CursorWarningKind::CursorResourceLayout: kind = 18; break;
    case CursorWarningKind::MissingCursor: kind = 19; break;
    case CursorWarningKind::IconLayout: kind = 20; break;
    case CursorWarningKind::IconResourceLayout: kind = 21; break;
    case CursorWarningKind::MissingIcon: kind = 22; break;
  }
  warn(s, PlatformDiagnostic::values(kind, w.group_id));
}

template <class T>
T* alloc_array(Allocator a, uint64_t n) {
  if (n == 0) return nullptr;
  auto* p = static_cast<T*>(allocator_alloc(a, n * sizeof(T), alignof(T)));
  if (p) std::memset(static_cast<void*>(p), 0, n * sizeof(T));
  return p;
}
template <class T>
void free_array(Allocator a, T* p, uint64_t n) {
  if (p) allocator_free(a, p, n * sizeof(T), alignof(T));
}

// The parsed resources: a resource tree and a reader over the bytes its
// data offsets point into (the PE image, or the NE file itself).
struct Parsed {
  Allocator a{};
  PeImage pe{};
  ResourceTree tree{};
  ImageReader reader{};
  ~Parsed() { exe_resource_node_release(tree.root, a); }
};

uint32_t numbered(std::string_view name, bool* ok) {
  *ok = false;
  if (name.size() < 2 || name[0] != '#') return 0;
  uint64_t v = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    v = v * 10 + uint64_t(name[i] - '0');
    if (v > 0xFFFF) return 0;
  }
  *ok = true;
  return uint32_t(v);
}

// NE: the flat table turned into the tree's shape (type, name, one leaf).
Error ne_tree(Parsed& p, std::span<const uint8_t> file) {
  Result<ExeResourceTable> t = exe_read_resources(file);
  if (!t.ok()) return t.error;
  const ExeResourceTable& table = t.value;
  uint64_t types = 0;
  uint32_t ids[64];
  for (uint64_t i = 0; i < table.count; ++i) {
    bool ok = false;
    const uint32_t id = numbered(table.resources[i].type_name, &ok);
    if (!ok) continue;
    bool seen = false;
    for (uint64_t k = 0; k < types; ++k) seen = seen || ids[k] == id;
    if (!seen && types < 64) ids[types++] = id;
  }
  ResourceNode& root = p.tree.root;
  root.children = alloc_array<ResourceNode>(p.a, types);
  if (types && !root.children) return Error::OutOfMemory;
  root.count = types;
  p.tree.present = true;
  for (uint64_t k = 0; k < types; ++k) {
    ResourceNode& type = root.children[k];
    type.id = ids[k];
    uint64_t n = 0;
    for (uint64_t i = 0; i < table.count; ++i) {
      bool ok = false;
      if (numbered(table.resources[i].type_name, &ok) == ids[k] && ok) ++n;
    }
    type.children = alloc_array<ResourceNode>(p.a, n);
    if (n && !type.children) return Error::OutOfMemory;
    type.count = n;
    uint64_t j = 0;
    for (uint64_t i = 0; i < table.count && j < n; ++i) {
      const ExeResource& r = table.resources[i];
      bool ok = false;
      if (numbered(r.type_name, &ok) != ids[k] || !ok) continue;
      ResourceNode& name = type.children[j++];
      bool named = false;
      name.id = numbered(r.resource_name, &named);
      if (!named) name.id = 0x80000000u;
      if (r.offset > UINT32_MAX || r.size > UINT32_MAX) continue;
      name.children = alloc_array<ResourceNode>(p.a, 1);
      if (!name.children) return Error::OutOfMemory;
      name.count = 1;
      name.children[0].leaf = true;
      name.children[0].data_rva = uint32_t(r.offset);
      name.children[0].size = uint32_t(r.size);
    }
  }
  p.reader.bytes = file.data();
  p.reader.end = file.size();
  return Error::None;
}

Error parse(Parsed& p, std::span<const uint8_t> file) {
  if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') return Error::InvalidExecutable;
  const uint64_t h = load_le32(file.data() + 0x3C);
  if (h > file.size() || file.size() - h < 4) return Error::InvalidExecutable;
  if (file[h] == 'N' && file[h + 1] == 'E') return ne_tree(p, file);
  Result<PeImage> pe = exe_load_pe_image(p.a, file);
  if (!pe.ok()) return pe.error;
  p.pe = std::move(pe.value);
  p.reader = exe_image_reader(p.pe);
  Result<ResourceTree> tree = exe_read_resource_tree(p.a, p.reader);
  if (!tree.ok()) return tree.error;
  p.tree = tree.value;
  return Error::None;
}

const ResourceNode* find_type(const ResourceNode* root, uint32_t id) {
  const ResourceNode* found = nullptr;
  if (!root) return nullptr;
  for (uint64_t i = 0; i < root->count; ++i)
    if (root->children[i].id == id) found = &root->children[i];  // the last one wins
  return found;
}

// The DIB that follows a header: palette, colour rows, mask rows.
bool dib_layout(ImageReader& r, DibInfo& dib, uint32_t colours, Error* error) {
  const BitmapInfoHeader& h = dib.header;
  if (Error e = exe_read_palette(r, dib, colours); e != Error::None) {
    *error = e;
    return false;
  }
  const uint32_t w = uint32_t(h.width);
  const uint32_t rows = uint32_t(h.height) / 2;
  const uint64_t xs = ((uint64_t{w} * h.bit_count + 31) >> 3) & ~uint64_t{3};
  const uint64_t as = ((uint64_t{w} + 31) >> 3) & ~uint64_t{3};
  dib.xor_stride = uint32_t(xs);
  dib.and_stride = uint32_t(as);
  dib.xor_offset = r.position;
  dib.and_offset = r.position + rows * xs;
  return true;
}

// Cursor and icon sizes this loader takes: small positive bitmaps.
bool plausible(const BitmapInfoHeader& h) {
  return h.width > 0 && h.width <= 256 && h.height >= 2 && h.height <= 512;
}

Error load_cursor(CursorService& s, ImageReader& r, const ResourceNode& group,
                  const ResourceNode& images, uint32_t slot) {
  Result<GroupImage> gi =
      exe_find_group_image(r, group, images, group.id & 0xFFFF, 0, &s, layout_warning);
  if (!gi.ok() || !gi.value.found) return Error::None;
  r.position = gi.value.data_rva;
  uint16_t hx = 0, hy = 0;
  if (Error e = r.u16(&hx); e != Error::None) return e;
  if (Error e = r.u16(&hy); e != Error::None) return e;
  Result<BitmapInfoHeader> hr = exe_read_bitmap_info_header(r);
  if (!hr.ok()) return Error::None;
  const BitmapInfoHeader& h = hr.value;
  if (h.planes != 1 || (h.bit_count != 1 && h.bit_count != 8) || h.compression != 0 ||
      (h.colors_used != 0 && h.colors_used != 2 && h.colors_used != 256) || !plausible(h))
    return Error::None;
  if (h.bit_count == 1 && h.width % 8 != 0) return Error::None;
  r.position = uint64_t{gi.value.data_rva} + 4 + h.header_size;
  DibInfo dib;
  dib.header = h;
  const uint32_t colours = h.colors_used ? h.colors_used : (h.bit_count == 1 ? 2 : 256);
  Error le = Error::None;
  if (!dib_layout(r, dib, colours, &le)) return le;
  const CursorServiceTable& t = *s.face.table;
  const uint32_t w = uint32_t(h.width), rows = uint32_t(h.height) / 2;
  if (h.bit_count == 8) {
    Result<CgRef> img = exe_dib_to_rgba(s.allocator, r, dib);
    if (!img.ok()) return img.error;
    SDL_Surface* surface =
        t.create_surface_from_pixels(s.face.user, img.value->pixels, int32_t(w), int32_t(rows));
    if (!surface) return report_surface(s, kSiteColorCursorSurface);
    FacadeCursor* c = t.create_color_cursor(s.face.user, surface, hx, hy);
    t.free_surface(s.face.user, surface);
    (void)img.value.reset();  // the only reference
    if (!c) {
      const PlatformText text = platform_error(s);
      warn(s, PlatformDiagnostic::text(kWarnColorCursor, {text.text, text.len}));
      return Error::None;
    }
    s.cursors[slot] = c;
    return Error::None;
  }
  Result<MonoCursor> mono = exe_dib_to_mono(s.allocator, r, dib);
  if (!mono.ok()) return mono.error;
  FacadeCursor* c = t.create_mono_cursor(s.face.user, mono.value.data.data(),
                                         mono.value.mask.data(), int32_t(w), int32_t(rows),
                                         int16_t(hx), int16_t(hy));
  exe_mono_cursor_release(mono.value);
  if (!c) {
    const PlatformText text = platform_error(s);
    warn(s, PlatformDiagnostic::text(kWarnMonoCursor, {text.text, text.len}));
    return Error::None;
  }
  s.cursors[slot] = c;
  return Error::None;
}

Error load_cursors(CursorService& s, Parsed& p) {
  const ResourceNode* images = find_type(&p.tree.root, 1);
  const ResourceNode* groups = find_type(&p.tree.root, 12);
  if (!images || !groups) {
    warn(s, PlatformDiagnostic::values(kWarnNoCursors, 0));
    return Error::None;
  }
  const uint64_t n = groups->count < UINT32_MAX ? groups->count : UINT32_MAX;
  s.cursors = alloc_array<FacadeCursor*>(s.allocator, n);
  if (n && !s.cursors) return Error::OutOfMemory;
  s.cursor_count = uint32_t(n);
  for (uint32_t j = 0; j < s.cursor_count; ++j)
    if (Error e = load_cursor(s, p.reader, groups->children[j], *images, j); e != Error::None)
      return e;
  return read_icon(s, &p.tree.root, p.reader);
}

void registry_add(CursorService& s, Error* error) {
  CursorTimerRegistry& reg = registry();
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.next_token == UINT64_MAX) {
      *error = Error::TimerTokenExhausted;
      return;
    }
    s.link.token = reg.next_token++;
    s.link.owner = &s;
    s.link.next = reg.head;
    reg.head = &s.link;
  }
  const CursorServiceTable& t = *s.face.table;
  const int32_t id = t.add_timer(s.face.user, s.delays[0].load(), cursor_timer_callback,
                                 reinterpret_cast<void*>(uintptr_t(s.link.token)));
  s.timer_id.store(id);
  if (id == 0) exe_cursor_registry_remove(reg, s.link);
}

// A timer whose last interval was 0 has ended: a new animation starts one
// while the service is registered.
void rearm(CursorService& s) {
  if (s.timer_id.load() != 0 || s.link.token == 0) return;
  const uint32_t count = s.face.frame_count.load();
  const uint32_t next = count ? s.delays[(s.face.frame_index.load() + 1) % count].load() : 0;
  if (next == 0) return;
  const CursorServiceTable& t = *s.face.table;
  s.timer_id.store(t.add_timer(s.face.user, next, cursor_timer_callback,
                               reinterpret_cast<void*>(uintptr_t(s.link.token))));
}

}  // namespace

void cursor_service_wire(CursorService& s, Allocator a, const CursorServiceTable* table,
                         void* user, const uint32_t* user_event, int32_t logical_width,
                         int32_t logical_height) {
  s.allocator = a;
  s.face.table = table;
  s.face.user = user;
  s.face.platform = table ? table->platform : nullptr;
  s.user_event = user_event;
  s.logical_width = logical_width;
  s.logical_height = logical_height;
  s.face.frame_count.store(2);
  s.face.frame_index.store(0);
  const uint32_t delays[kCursorMaxFrames] = {500, 500, 0, 0};
  for (uint32_t i = 0; i < kCursorMaxFrames; ++i) s.delays[i].store(delays[i]);
}

Error read_icon(CursorService& s, const ResourceNode* root, ImageReader& r) {
  const ResourceNode* images = find_type(root, 3);
  const ResourceNode* groups = find_type(root, 14);
  if (!images || !groups) return Error::MissingIconResources;
  const uint64_t n = groups->count;
  s.icon_surfaces = alloc_array<SDL_Surface*>(s.allocator, n);
  Result<OwnedArray<CgRef>> icon_images = OwnedArray<CgRef>::make(s.allocator, n);
  if (!icon_images.ok() || (n && !s.icon_surfaces)) return Error::OutOfMemory;
  s.icon_images = std::move(icon_images.value);
  s.icon_count = n;
  const CursorServiceTable& t = *s.face.table;
  for (uint64_t i = 0; i < n; ++i) {
    const ResourceNode& group = groups->children[i];
    Result<GroupImage> gi =
        exe_find_group_image(r, group, *images, group.id & 0xFFFF, 1, &s, layout_warning);
    if (!gi.ok() || !gi.value.found) continue;
    r.position = gi.value.data_rva;
    if (r.remaining() < 40) continue;
    Result<BitmapInfoHeader> hr = exe_read_bitmap_info_header(r);
    if (!hr.ok()) continue;
    const BitmapInfoHeader& h = hr.value;
    if (h.planes != 1 || (h.bit_count != 4 && h.bit_count != 8) || h.compression != 0) {
      warn(s, PlatformDiagnostic::values(kWarnIconBpp, h.bit_count));
      continue;
    }
    if (!plausible(h)) continue;
    const uint32_t colours = h.colors_used ? h.colors_used : (h.bit_count == 4 ? 16 : 256);
    if (colours > 256) return Error::InvalidPalette;
    r.position = uint64_t{gi.value.data_rva} + h.header_size;
    DibInfo dib;
    dib.header = h;
    Error le = Error::None;
    if (!dib_layout(r, dib, colours, &le)) return le;
    Result<CgRef> img = exe_dib_to_rgba(s.allocator, r, dib);
    if (!img.ok()) return img.error;
    SDL_Surface* surface = t.create_surface_from_pixels(
        s.face.user, img.value->pixels, int32_t(img.value->width), int32_t(img.value->height));
    if (!surface) return report_surface(s, kSiteIconSurface);
    s.icon_surfaces[i] = surface;
    s.icon_images[i] = std::move(img.value);
  }
  return Error::None;
}

CursorInitAnswer cursor_init(CursorService& s, std::string_view exe_name,
                             const CursorFileLoader& loader, bool blank_mode) {
  if (s.initialised) return {Error::AlreadyInitialized, 0};
  if (!s.face.table) return {Error::UnboundOperation, 0};
  s.initialised = 1;
  const CursorServiceTable& t = *s.face.table;
  s.default_cursor = t.create_system_cursor(s.face.user, 0);
  CursorInitAnswer answer;
  Result<OwnedBytes> file = Error::FileNotFound;
  if (!exe_name.empty() && loader.load) file = loader.load(loader.ctx, s.allocator, exe_name);
  if (file.error == Error::OutOfMemory) return {Error::OutOfMemory, 0};
  Parsed parsed;
  parsed.a = s.allocator;
  if (!file.ok()) {
    warn(s, PlatformDiagnostic::values(kWarnReadExecutable, 0));
    answer.status = 1;
  } else if (Error e = parse(parsed, {file.value.data(), file.value.size()}); e != Error::None) {
    if (e == Error::OutOfMemory) return {e, 0};
    warn(s, PlatformDiagnostic::text(kWarnExecutableFormat, exe_name));
    answer.status = 2;
  } else if (blank_mode) {
    s.blank_mode = 1;
    const uint8_t zero[8] = {};
    s.blank_cursor = t.create_mono_cursor(s.face.user, zero, zero, 8, 8, 0, 0);
    if (!s.blank_cursor) return {Error::SdlSurface, 0};
    if (Error e = read_icon(s, &parsed.tree.root, parsed.reader); e != Error::None)
      return {e, 0};
  } else if (Error e = load_cursors(s, parsed); e != Error::None) {
    return {e, 0};
  }
  s.face.frames = s.cursors;
  s.face.frame_total = s.cursor_count;
  Error reg = Error::None;
  registry_add(s, &reg);
  if (reg != Error::None) return {reg, 0};
  return answer;
}

Error cursor_load(CursorService& s, uint32_t n, uint32_t frames,
                  std::span<const uint32_t> delays, bool have_delays) {
  const CursorServiceTable* t = s.face.table;
  if (!t) return Error::UnboundOperation;
  if (s.blank_mode) {
    s.face.first_frame = n;
    s.face.animating = 0;
    s.armed = 1;
    t->set_cursor(s.face.user, s.blank_cursor);
    return Error::None;
  }
  if (frames > kCursorMaxFrames) return Error::TooManyFrames;
  if (frames == 0) return Error::ZeroFrames;
  if (uint64_t{n} + frames > s.cursor_count || n > UINT32_MAX - frames) {
    warn(s, PlatformDiagnostic::values(kWarnCursorNumber, n, frames));
    return Error::None;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    if (!s.cursors[n + i]) {
      warn(s, PlatformDiagnostic::values(kWarnFrameMissing, i, n));
      return Error::None;
    }
  }
  if (have_delays && delays.size() < frames) return Error::InvalidDurations;
  s.face.first_frame = n;
  if (have_delays) {
    for (uint32_t i = 0; i < frames; ++i) s.delays[i].store(delays[i]);
  } else {
    s.delays[0].store(500);
    s.delays[1].store(500);
  }
  s.face.frames = s.cursors;
  s.face.frame_total = s.cursor_count;
  s.face.frame_count.store(frames);
  s.face.frame_index.store(frames - 1);
  s.face.animating = 1;
  s.armed = 1;
  cursor_animate(s);
  rearm(s);
  return Error::None;
}

void cursor_animate(CursorService& s) {
  if (s.face.animating != 1) return;
  const uint32_t count = s.face.frame_count.load();
  if (count == 0 || !s.cursors || uint64_t{s.face.first_frame} + count > s.cursor_count)
    return;
  const uint32_t index = (s.face.frame_index.load() + 1) % count;
  s.face.frame_index.store(index);
  s.face.table->set_cursor(s.face.user, s.cursors[s.face.first_frame + index]);
}

uint32_t cursor_timer_callback(uint32_t, void* param) {
  const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(param));
  if (key == 0) return 0;
  CursorTimerRegistry& reg = registry();
  CursorService* s = nullptr;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (CursorTimerLink* l = reg.head; l; l = l->next)
      if (l->token == key) s = static_cast<CursorService*>(l->owner);
    if (!s) return 0;
    ++s->link.use_count;
  }
  if (s->user_event && s->face.table && s->face.table->push_event)
    (void)s->face.table->push_event(s->face.user, *s->user_event);  // a lost tick is harmless
  const uint32_t count = s->face.frame_count.load();
  const uint32_t next =
      count ? s->delays[((s->face.frame_index.load() + 1) % count) & 3].load() : 0;
  // A zero interval ends SDL's timer: say so, so that cursor_load starts a new one.
  if (next == 0) s->timer_id.store(0);
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (--s->link.use_count == 0) reg.cond.notify_all();
  }
  return next;
}

void cursor_service_free(CursorService& s) {
  exe_cursor_registry_remove(registry(), s.link);
  const CursorServiceTable* t = s.face.table;
  if (!t) return;
  if (const int32_t id = s.timer_id.exchange(0); id != 0) t->remove_timer(s.face.user, id);
  for (uint32_t i = 0; i < s.cursor_count; ++i)
    if (s.cursors[i]) t->free_cursor(s.face.user, s.cursors[i]);
  free_array(s.allocator, s.cursors, s.cursor_count);
  s.cursors = nullptr;
  s.cursor_count = 0;
  s.face.frames = nullptr;
  s.face.frame_total = 0;
  s.face.animating = 0;
  for (uint64_t i = 0; i < s.icon_count; ++i) {
    if (s.icon_surfaces && s.icon_surfaces[i]) t->free_surface(s.face.user, s.icon_surfaces[i]);
  }
  free_array(s.allocator, s.icon_surfaces, s.icon_count);
  s.icon_images.reset();
  s.icon_surfaces = nullptr;
  s.icon_count = 0;
  if (s.blank_cursor) t->free_cursor(s.face.user, s.blank_cursor);
  if (s.default_cursor) t->free_cursor(s.face.user, s.default_cursor);
  s.blank_cursor = s.default_cursor = nullptr;
  s.initialised = 0;
  s.blank_mode = 0;
}

Error cursor_engine_command(CursorService& s, uint8_t command, uint32_t a, uint32_t b,
                            bool no_warp) {
  const CursorServiceTable* t = s.face.table;
  if (!t) return Error::UnboundOperation;
  switch (command) {
    case 23: {
      uint32_t d[kCursorMaxFrames];
      for (uint32_t i = 0; i < kCursorMaxFrames; ++i) d[i] = s.delays[i].load();
      const uint32_t count = s.face.frame_count.load();
      return cursor_load(s, s.face.first_frame, count,
                         std::span<const uint32_t>(d, count < 4 ? count : 4), true);
    }
    case 24:
      if (!t->set_cursor) return Error::UnboundOperation;
      s.face.animating = 0;
      s.armed = 0;
      t->set_cursor(s.face.user, s.default_cursor);
      return Error::None;
    case 25: {
      if (no_warp) return Error::None;
      if (!t->logical_to_window || !t->warp_mouse) return Error::UnboundOperation;
      int32_t wx = 0, wy = 0;
      t->logical_to_window(s.face.user, float(a), float(b), &wx, &wy);
      t->warp_mouse(s.face.user, wx, wy);
      return Error::None;
    }
    case 26:
      return cursor_load(s, a, b, {}, false);
    case 27:
      if (!t->show_cursor) return Error::UnboundOperation;
      if (s.armed == 1 && !s.blank_mode) s.face.animating = 1;
      t->show_cursor(s.face.user, 1);
      return Error::None;
    case 28:
      if (!t->show_cursor) return Error::UnboundOperation;
      s.face.animating = 0;
      t->show_cursor(s.face.user, 0);
      return Error::None;
    default:
      return Error::InvalidArgument;
  }
}

CursorPosition cursor_mouse_position(const CursorService& s) {
  const CursorServiceTable* t = s.face.table;
  if (!t) return {0, 0, Error::UnboundOperation};
  InputPointerOps ops;
  ops.ctx = s.face.user;
  ops.mouse_state = t->mouse_state;
  ops.window_to_logical = t->window_to_logical;
  ops.width = s.logical_width;
  ops.height = s.logical_height;
  const InputPosition p = input_get_mouse_position(ops);
  return {p.x, p.y, p.error};
}

uint32_t cursor_wheel_state(const CursorService& s) { return uint32_t(s.face.wheel); }

bool cursor_registered(const CursorService& s) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return s.link.token != 0;
}

}  // namespace kz3
