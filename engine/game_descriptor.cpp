// game_descriptor.cpp: the rows of the games with a normal-path driver and
// the one switch that names every GameId. A new GameId fails the build here
// (-Wswitch) until it is given a row or declared driverless.
#include "game_descriptor.h"

namespace kz3 {
namespace {

constexpr GameDescriptor kTesparole{.game = GameId::Tesparole, .driver = DriverKind::Tesparole, .anim_type = 2, .anim_draw_call_size = 17, .anim_a_streams = 320};
constexpr GameDescriptor kVexa{.game = GameId::Vexa, .driver = DriverKind::Vexa};
constexpr GameDescriptor kTavernoki{.game = GameId::Tavernoki, .driver = DriverKind::Tavernoki, .anim_draw_call_size = 10};
constexpr GameDescriptor kOstrel{.game = GameId::Ostrel, .driver = DriverKind::Ostrel, .anim_type = 2, .anim_draw_call_size = 17, .anim_a_view_copy_is_compose = 1};
constexpr GameDescriptor kNelvista{.game = GameId::Nelvista, .driver = DriverKind::Nelvista, .anim_type = 2, .anim_draw_call_size = 17};
constexpr GameDescriptor kVorimel{.game = GameId::Vorimel, .driver = DriverKind::Vorimel, .anim_type = 2, .anim_draw_call_size = 17};
constexpr GameDescriptor kSelvarinth{.game = GameId::Selvarinth, .driver = DriverKind::Selvarinth, .anim_type = 2, .anim_draw_call_size = 17, .anim_surface_hint = 9, .anim_surface_low = 9, .anim_surface_high = 9};
constexpr GameDescriptor kBrenn{.game = GameId::Brenn, .driver = DriverKind::Brenn, .anim_type = 2, .anim_draw_call_size = 17};
constexpr GameDescriptor kMorivanta{.game = GameId::Morivanta, .driver = DriverKind::Morivanta, .anim_type = 1, .anim_draw_call_size = 17};
constexpr GameDescriptor kPallowen{.game = GameId::Pallowen, .driver = DriverKind::Pallowen, .anim_type = 1, .anim_draw_call_size = 17, .anim_has_mask_override = 1, .anim_mask_override = 10, .anim_surface_low = 6, .anim_surface_high = 7, .anim_surface_split = 10};
constexpr GameDescriptor kSelvarinth2{.game = GameId::Selvarinth2, .driver = DriverKind::Selvarinth2, .anim_type = 1, .anim_draw_call_size = 17};
constexpr GameDescriptor kIvra{.game = GameId::Ivra, .driver = DriverKind::Ivra, .anim_type = 2, .anim_draw_call_size = 17,
                               .audio_channel3_bus = 3, .audio_wave_mp3_unwrap = true};
constexpr GameDescriptor kSirenhal{.game = GameId::Sirenhal, .driver = DriverKind::Sirenhal, .anim_type = 2, .anim_draw_call_size = 17, .anim_a_streams = 320};
constexpr GameDescriptor kSelvarinthRkt{.game = GameId::SelvarinthRkt, .driver = DriverKind::SelvarinthRkt, .anim_type = 2, .anim_draw_call_size = 17};
constexpr GameDescriptor kMorivanta2Sp{.game = GameId::Morivanta2Sp, .driver = DriverKind::Morivanta2Sp, .anim_type = 2, .anim_draw_call_size = 17};
constexpr GameDescriptor kSudrevikSp{.game = GameId::SudrevikSp, .driver = DriverKind::SudrevikSp, .anim_type = 2, .anim_draw_call_size = 17};

}  // namespace

const GameDescriptor* game_descriptor(GameId game) {
  switch (game) {
    case GameId::Tesparole: return &kTesparole;
    case GameId::Vexa: return &kVexa;
    case GameId::Tavernoki: return &kTavernoki;
    case GameId::Ostrel: return &kOstrel;
    case GameId::Nelvista: return &kNelvista;
    case GameId::Vorimel: return &kVorimel;
    case GameId::Selvarinth: return &kSelvarinth;
    case GameId::Brenn: return &kBrenn;
    case GameId::Morivanta: return &kMorivanta;
    case GameId::Pallowen: return &kPallowen;
    case GameId::Selvarinth2: return &kSelvarinth2;
    case GameId::Ivra: return &kIvra;
    case GameId::Sirenhal: return &kSirenhal;
    case GameId::SelvarinthRkt: return &kSelvarinthRkt;
    case GameId::Morivanta2Sp: return &kMorivanta2Sp;
    case GameId::SudrevikSp: return &kSudrevikSp;
    case GameId::QueltoAnim:
    case GameId::Selvarinth2Dl:
    case GameId::Tamsolverine:
    case GameId::Ravelind:
    case GameId::Quelto:
    case GameId::Tavernoki2:
    case GameId::Vennholm:
      return nullptr;
  }
  return nullptr;
}

}  // namespace kz3
