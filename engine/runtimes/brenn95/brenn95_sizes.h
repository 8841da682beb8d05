// runtimes/brenn95/brenn95_sizes.h: the brenn95 runtime's sizes (guest
// memory, banks, surfaces, slots and fields), its window's size and title,
// and the fonts a launch without a font of its own reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kz3 {

// --- Sizes ---------------------------------------------------------------------------

inline constexpr size_t kBrenn95GuestSize = 25464;
inline constexpr uint32_t kBrenn95BankCount = 16;
inline constexpr uint64_t kBrenn95BankBytes = 131072;
inline constexpr uint32_t kBrenn95SurfaceCount = 16;
inline constexpr uint32_t kBrenn95ProcedureCount = 48;
inline constexpr uint64_t kBrenn95NestingLimit = 1024;
inline constexpr uint32_t kBrenn95ChannelCount = 10;
inline constexpr uint32_t kBrenn95SoundSlots = 16;
inline constexpr uint32_t kBrenn95MenuEntries = 30;
inline constexpr uint32_t kBrenn95FontSlots = 16;
inline constexpr size_t kBrenn95NameField = 260;  // at most 259 bytes and a NUL
inline constexpr size_t kBrenn95PaletteBytes = 1024;
inline constexpr size_t kBrenn95SaveImage = 8192;
inline constexpr uint32_t kBrenn95ScreenWidth = 640;
inline constexpr uint32_t kBrenn95ScreenHeight = 400;
// "Brenn original Windows95 — assembly" (the dash is U+2014).
inline constexpr std::string_view kBrenn95Title = "Brenn original Windows95 \xE2\x80\x94 assembly";
static_assert(kBrenn95Title.size() == 37);
// The fonts a launch without a font of its own reads from the resource folder.
inline constexpr std::string_view kBrenn95PrimaryFont = "fonts/DotGothic16-Regular.ttf";
inline constexpr std::string_view kBrenn95FallbackFont = "fonts/Kosugi-Regular.ttf";

}  // namespace kz3
