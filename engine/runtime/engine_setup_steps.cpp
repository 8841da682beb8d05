// runtime/engine_setup_steps.cpp: the set-up's steps that stand on their own:
// VM memory prepared as the game's set-up row says, the archives opened in
// their order, whether the game's text is Chinese, and the fonts chosen and
// loaded for the game's text.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "config/config.h"
#include "core/ascii.h"
#include "runtime/engine_fonts.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_setup_private.h"

namespace kz3 {
namespace {

// Readies one game's runtime from its set-up row and the player's options: system variables go
// into VM memory, archives into the asset store, and font sources into the font state. The font
// step reads rt.chinese_text and the height and weight variables, so the Chinese decision and the
// memory preparation must come before it. The asset and font steps raise ready flags on the
// Engine, and teardown releases only what those flags mark. A step that fails returns its first
// error and leaves its earlier changes in place.
Error write16(VmMemory& m, SysVar v, uint16_t value) { return vm_sysvar_write(m, v, value); }

// Handed to the font plan as its existence test; a path counts only when this process may read it,
// so an unreadable file is treated as absent.
bool file_exists(void*, const char* path) { return ::access(path, R_OK) == 0; }

}  // namespace

Error engine_setup_prepare_memory(EngineRuntime& rt) {
  VmMemory& m = rt.memory;
  const EngineSetupRow& s = *rt.descriptor->setup;
  // Addresses a 16-bit system variable by index, where write16 goes through a SysVar name.
  auto slot = [&](uint32_t n, uint16_t v) { return vm_mem_write16(m, vm_sysvar16_raw_offset(m, n), v); };
  switch (s.prep) {
    // This kind returns without calling vm_memory_setup and takes nothing from the row: its flags,
    // colours and slots go unused.
    case VmPrepKind::OwnValues: {
      KZ3_TRY(write16(m, SysVar::TextEndX, 79));
      KZ3_TRY(write16(m, SysVar::TextEndY, 479));
      KZ3_TRY(write16(m, SysVar::BgColor, 255));
      KZ3_TRY(slot(13, 32));
      KZ3_TRY(write16(m, SysVar::LineSpace, 18));
      KZ3_TRY(slot(60, 0xFFFF));
      return slot(61, 0xFFFF);
    }
    case VmPrepKind::ClearedThenOwnValues: {
      // Both ranges are checked before either is cleared, because memset has no bounds of its own
      // and a refusal should leave the image untouched.
      if (!vm_mem_fits(m, 0, 4096) || !vm_mem_fits(m, kVmBacklogBuffers, 131072))
        return Error::OutOfBounds;
      std::memset(m.image, 0, 4096);
      std::memset(m.image + kVmBacklogBuffers, 0, 131072);
      // Runs after the clearing, which would otherwise wipe what it and the writes below put in
      // the cleared ranges.
      KZ3_TRY(vm_memory_setup(m));
      for (SysVar v : {SysVar::FontWidth, SysVar::FontHeight, SysVar::CharSpace, SysVar::LineSpace})
        KZ3_TRY(write16(m, v, 16));
      KZ3_TRY(vm_sysptr_write(m, SysPtr::CgOffset, 0x20000));
      KZ3_TRY(write16(m, SysVar::Flags, s.flags));
      KZ3_TRY(write16(m, SysVar::TextStartX, 0));
      KZ3_TRY(write16(m, SysVar::TextStartY, 0));
      KZ3_TRY(write16(m, SysVar::TextEndX, 640));
      KZ3_TRY(write16(m, SysVar::TextEndY, 480));
      return write16(m, SysVar::MaskColor, 0);
    }
    case VmPrepKind::Standard: break;
  }
  KZ3_TRY(write16(m, SysVar::Flags, s.flags));
  KZ3_TRY(write16(m, SysVar::TextStartX, 0));
  KZ3_TRY(write16(m, SysVar::TextStartY, 0));
  KZ3_TRY(write16(m, SysVar::TextEndX, 640));
  KZ3_TRY(write16(m, SysVar::TextEndY, s.text_end_y));
  // A colour the game's profile has no variable for (nelvista's mask
  // colour, the rkt editions' text colours) has nothing to set.
  auto named = [&m](SysVar v) {
    // A missing profile counts as naming no variable, so the optional colours are skipped instead
    // of failing the set-up.
    return m.profile && m.profile->sysvar[static_cast<size_t>(v)] != kProfileNone;
  };
  if (s.set_bg && named(SysVar::BgColor)) KZ3_TRY(write16(m, SysVar::BgColor, s.bg_color));
  if (s.set_fg && named(SysVar::FgColor)) KZ3_TRY(write16(m, SysVar::FgColor, s.fg_color));
  KZ3_TRY(write16(m, SysVar::FontWidth, 16));
  KZ3_TRY(write16(m, SysVar::FontHeight, 16));
  if (s.set_font_weight) KZ3_TRY(write16(m, SysVar::FontWeight, s.font_weight));
  KZ3_TRY(write16(m, SysVar::CharSpace, 16));
  KZ3_TRY(write16(m, SysVar::LineSpace, 16));
  // At most two entries are written whatever slot_count says; a count of 3 still stops after index
  // 1.
  for (uint8_t i = 0; i < s.slot_count && i < 2; ++i) KZ3_TRY(slot(s.slots[i].slot, s.slots[i].value));
  if (named(SysVar::MaskColor)) KZ3_TRY(write16(m, SysVar::MaskColor, s.mask_color));
  KZ3_TRY(vm_sysptr_write(m, SysPtr::CgOffset, 0x20000));
  if (s.var32_slot11_zero) KZ3_TRY(vm_mem_write32(m, vm_sysptr32_raw_offset(m, 11), 0));
  KZ3_TRY(vm_memory_setup(m));
  bool any = false;
  // Width 0 marks an unused entry. When all are unused, the FileData pointer isn't read, so a
  // failing read can't stop such a game.
  for (const SetupFileDataWrite& w : s.after) any = any || w.width != 0;
  if (!any) return Error::None;
  KZ3_TRY_READ(base, vm_sysptr_read(m, SysPtr::FileData));
  for (const SetupFileDataWrite& w : s.after) {
    // The sum is made in 64 bits so it can't wrap: 0xFFFFFFF0 plus 0x20 gives 0x100000010, not
    // 0x10.
    const uint64_t at = uint64_t{base} + w.offset;
    if (w.width == 1) KZ3_TRY(vm_mem_write8(m, at, static_cast<uint8_t>(w.value)));
    if (w.width == 2) KZ3_TRY(vm_mem_write16(m, at, w.value));
  }
  return Error::None;
}

// Compares only what follows the last '/', ignoring ASCII case, so "disc/MES.ARC" matches a known
// "mes.arc". Empty table entries are skipped, or a name ending in '/' would match them.
bool engine_setup_known_mes(const EngineSetupRow& s, std::string_view archive) {
  const size_t slash = archive.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? archive : archive.substr(slash + 1);
  for (std::string_view k : s.known_mes)
    if (!k.empty() && ascii_equal_any_case(base, k)) return true;
  return false;
}

Error engine_setup_open_assets(Engine& e, EngineRuntime& rt) {
  const EngineOptions& o = *e.options;
  if (!text_present(o.start_mes)) return Error::MissingStartMes;
  if (e.assets_ready) return Error::AlreadyInitialized;
  AssetStore& s = rt.assets;
  // Opening the archives only reads: the game and save folders are listed
  // once for all of them.
  DirListingScope listings;
  s.allocator = e.allocator;
  s.io.fac = &rt.files;
  s.io.diag = {e.output, arc_diag_report};
  s.io.hooks = e.file_hooks ? e.file_hooks : &kFileHooks;
  s.diag = {&rt.warnings, asset_diag_report};
  s.game = e.game;
  // Raised before the first open, so teardown also releases a store left half filled by a failure
  // in the loop.
  e.assets_ready = 1;
  static constexpr AssetType kOrder[] = {AssetType::Bg,     AssetType::Mes,     AssetType::Bgm,
                                         AssetType::Voice,  AssetType::Voice2,  AssetType::VoiceSub,
                                         AssetType::Effect, AssetType::Data,    AssetType::Priv,
                                         AssetType::Movie,  AssetType::SysSe};
  for (AssetType t : kOrder) {
    // The AssetType value is the index here, so archive_slots must keep the order of that enum.
    const ArchiveSlotConfig& slot = o.archive_slots[static_cast<size_t>(t)];
    if (!slot.enabled) continue;
    if (!text_present(slot.name)) return Error::MissingArchiveName;
    const std::string_view name = slot.name.text();
    // Most types open with 2; Data and Mes use 4 or 6 by their type option. A known Mes archive
    // adds 0x10, so 6 becomes 0x16 and 4 becomes 0x14.
    uint32_t flags = 2;
    if (t == AssetType::Data) flags = o.data_type ? 4 : 6;
    if (t == AssetType::Mes) {
      flags = o.mes_type ? 4 : 6;
      if (engine_setup_known_mes(*rt.descriptor->setup, name)) flags |= 0x10;
    }
    Result<ArchiveHandle*> a = asset_open_archive(s, t, name, flags);
    if (!a.ok()) return a.error;
    // Success with a null handle means no archive was opened: it is noted and reported, then
    // skipped, except for Mes, which ends the set-up. An error above ends it for any type.
    if (!a.value) {
      asset_note_missing(s, t, name);
      AssetDiagnostic d;
      d.tag = 1;
      d.name = name.data();
      d.name_len = name.size();
      d.type = t;
      d.fatal = t == AssetType::Mes;
      (void)asset_diag_report(&rt.warnings, d);
      if (t == AssetType::Mes) return Error::MessageArchiveOpenFailed;
      continue;
    }
    KZ3_TRY(asset_set_archive(s, t, a.value));
  }
  return Error::None;
}

Error engine_setup_choose_fonts(Engine& e, EngineRuntime& rt) {
  const EngineOptions& o = *e.options;
  FontState& f = rt.fonts;
  if (gfx_text_init(f, e.allocator, &e.gfx, e.text_scale) != Error::None) return Error::MissingFont;
  // Set as soon as the font state exists, so teardown frees it even if a later font step fails.
  e.fonts_ready = 1;
  f.forced_source = o.english_edition;
  f.custom_font = text_present(o.font_path) ? 1 : 0;
  FontPlanInput in;
  in.resource_dir = e.resource_dir;
  in.font_path = engine_setup_text_of(o.font_path);
  in.font_face = o.font_face;
  in.chinese = rt.chinese_text != 0;
  in.translation_font_path = e.translation_font_path;
  in.exists = file_exists;
  auto* plan = allocator_new<FontPlan>(e.allocator);
  if (!plan) return Error::OutOfMemory;
  // From here to allocator_delete, errors are carried in err instead of returned, since an early
  // return would leak the plan.
  Error err = font_plan_make(in, plan);
  FontConfig fc;
  fc.resource_folder = e.resource_dir;
  for (uint32_t r = 0; r < 3 && err == Error::None; ++r) {
    const FontRole& role = plan->roles[r];
    if (role.kind == FontRoleKind::ResourceFile) {
      err = font_source_set(f, r, fc, role.path);
    } else {
      // A path of its own (or host bytes, which this set-up is not handed).
      Result<OwnedBytes> p = OwnedBytes::copy_of(
          e.allocator, {reinterpret_cast<const uint8_t*>(role.path), std::strlen(role.path)}, true);
      if (!p.ok()) {
        err = p.error;
        break;
      }
      err = font_source_set(f, r, fc, "");
      if (err != Error::None) break;
      f.primary[r].path = std::move(p.value);
      f.primary[r].kind = FontSourceKind::Path;
    }
    f.primary[r].face = role.face;
  }
  if (err == Error::None) err = font_source_set(f, 3, fc, "wine_tahoma.ttf");
  for (size_t i = 0; i < plan->fallback_count && err == Error::None; ++i)
    err = font_fallback_add(f, plan->fallbacks[i]);
  allocator_delete(e.allocator, plan);
  if (err != Error::None) return err;
  // A game whose profile names no font height or weight (pallowen) gets the
  // height and weight the others start with.
  auto font_var = [&rt](SysVar v, uint16_t start) -> Result<uint16_t> {
    const MemoryProfile* p = rt.memory.profile;
    if (!p || p->sysvar[static_cast<size_t>(v)] == kProfileNone) return start;
    return vm_sysvar_read(rt.memory, v);
  };
  KZ3_TRY_READ(height, font_var(SysVar::FontHeight, 16));
  KZ3_TRY_READ(weight, font_var(SysVar::FontWeight, 0));
  // Loading the font at the starting size makes an unusable font fail the set-up here.
  return font_get(f, height, weight);
}

bool engine_setup_chinese_text(Engine& e, EngineRuntime& rt) {
  const EngineOptions& o = *e.options;
  switch (rt.descriptor->setup->chinese) {
    case ChineseTextRule::None: return false;
    case ChineseTextRule::MesChsFile: {
      if (o.english_edition) return false;
      // Searches the process's working directory, so the answer depends on that already being the
      // game's folder. A failed open or search yields false, not an error.
      const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return false;
      Result<OwnedText> found = dir_find_any_case(e.allocator, dir, "mes_chs.bin");
      ::close(dir);
      return found.ok() && !found.value.empty();
    }
    case ChineseTextRule::MesArchiveChs: {
      const ArchiveSlotConfig& mes = o.slot(ArchiveSlot::Mes);
      // The whole configured name is compared, unlike in engine_setup_known_mes: "MES.CHS"
      // matches, "disc/mes.chs" does not.
      return text_present(mes.name) && ascii_equal_any_case(mes.name.text(), "mes.chs");
    }
  }
  return false;
}

}  // namespace kz3
