#pragma once
// Values that the test resource library (test_resources.cpp) and its tests share.
#include <cstdint>

namespace test_resources {

inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsBorder = 0x00800000;
inline constexpr std::uint32_t kWsTabStop = 0x00010000;
inline constexpr std::uint32_t kDsCenter = 0x0800;
inline constexpr std::uint32_t kDsSysModal = 0x0002;
inline constexpr std::uint32_t kEsPassword = 0x0020;
inline constexpr std::uint32_t kSsBitmap = 0x000E;
inline constexpr std::uint32_t kBsDefPushButton = 0x0001;
inline constexpr std::uint32_t kWsExToolWindow = 0x0080;
inline constexpr std::uint32_t kWsExClientEdge = 0x0200;

// A 1 x 1 24-bit BMP (one white pixel, row padded to four bytes).
inline constexpr unsigned char kPixelBmp[] = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                   // file header
    40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,    // info header
    4, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0xFF, 0xFF, 0xFF, 0};

}  // namespace test_resources
