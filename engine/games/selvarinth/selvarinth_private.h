// games/selvarinth/selvarinth_private.h: what selvarinth's System, save and
// Util files share: one call with its parameter reading under the call's
// report name, the result variables, and the engine commands and requests
// it sends.
#pragma once

#include "games/glimt2/glimt2_effects.h"
#include "games/selvarinth/selvarinth.h"
#include "gfx/gfx_command.h"
#include "system/sys_call.h"
#include "vm/memory.h"

namespace kz3 {
namespace selvarinth_detail {

// The game catalogue's kinds of this module.
inline constexpr uint16_t kSePlaySyncChannel = 28, kBlendToParams = 29, kSys25Sub = 30,
                          kCopyParamsPast = 31, kScrollParams = 32, kImeEnable = 33,
                          kImeDisable = 34, kNoArchive = 37, kNoVideo = 38, kNoAudio = 39,
                          kNoDecoder = 40, kNoMovie = 41, kNoFinalFrame = 42,
                          kLoadUnsupported = 43, kPlayUnsupported = 44, kCursorKind = 117,
                          kAnimIndex = 118, kAnimKind = 119, kSaveDataKind = 120,
                          kAudioKind = 121, kVoiceKind = 122, kDisplayKind = 123,
                          kGraphicsKind = 124, kMapKind = 125, kBacklogKind = 126,
                          kSys26 = 127, kCopyWritePast = 128, kCopyReadPast = 129;

struct Call : SysCallOf<SelvarinthDriver> {
  Result<uint32_t> read32(uint32_t n) const { return vm_mem_read32(mem(), vm_var32_offset(mem(), n)); }
  Error exec(const SelvarinthRequest& r) const {
    if (!d.exec || !d.request)
      return sys_missing_route(t, "selvarinth's request executor is not wired",
                               Error::UnboundOperation);
    return d.request(*d.exec, r);
  }
  Error request(SelvReq type) const {
    SelvarinthRequest r;
    r.type = static_cast<uint8_t>(type);
    return exec(r);
  }
  // A catalogue report through request 0: its code, or, for an error
  // entry that answers none, FatalCallbackReturned.
  Error report(uint16_t kind, std::initializer_list<uint32_t> values) const {
    SelvarinthRequest r;
    r.type = static_cast<uint8_t>(SelvReq::Diagnostic);
    r.diag.kind = kind;
    r.diag.payload = DiagPayload::values(values);
    return exec(r);
  }
  Error fail(uint16_t kind, std::initializer_list<uint32_t> values) const {
    const Error e = report(kind, values);
    return e == Error::None ? Error::FatalCallbackReturned : e;
  }
  Error warn_text(uint16_t kind, std::string_view text) const {
    SelvarinthRequest r;
    r.type = static_cast<uint8_t>(SelvReq::Diagnostic);
    r.diag.kind = kind;
    r.diag.payload = DiagPayload::text(text);
    return exec(r);
  }
};

// The save-data slot (selvarinth_save.cpp).
Error savedata(Call& c);
// The shared effects over this game's requests and movie hooks
// (selvarinth_util.cpp).
EffectVariant selvarinth_effects(Call& c);
// Util 300 and 301 (selvarinth_movie.cpp).
Error movie_load(Call& c);
Error movie_play(Call& c);

}  // namespace selvarinth_detail
}  // namespace kz3
