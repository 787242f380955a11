#pragma once
// The raw colour values of the app's look. Each pair holds an sRGB value packed as 0xRRGGBB
// for the light appearance and one for the dark appearance; the sidebar has one look in both
// appearances and uses single values. Screens never read these directly: they use DSColors.
#include <array>
#include <cstdint>

namespace quorrin {

struct DesignPalette {
    DesignPalette() = delete;

    struct Pair {
        std::uint32_t light = 0;
        std::uint32_t dark = 0;
        friend constexpr bool operator==(const Pair&, const Pair&) = default;
    };

    static constexpr Pair accentFill{0x6D28D9, 0x7C3AED};
    static constexpr Pair accentContent{0x6D28D9, 0xC2A5FF};
    static constexpr Pair accentSecondary{0x7C3AED, 0xB994FF};
    static constexpr Pair accentSoft{0xEDE5FF, 0x362653};
    static constexpr Pair critical{0xB91C32, 0xFF9DAB};
    static constexpr Pair warning{0x955400, 0xFFD080};
    static constexpr Pair success{0x147D45, 0x79DFA6};
    static constexpr Pair info{0x1656B8, 0x8CC6FF};
    static constexpr Pair neutral{0x58586B, 0xB5BCD0};
    static constexpr Pair criticalBackground{0xFFF0F3, 0x412331};
    static constexpr Pair warningBackground{0xFFF6E5, 0x3E3020};
    static constexpr Pair successBackground{0xEAF8EF, 0x17352A};
    static constexpr Pair infoBackground{0xEEF5FF, 0x1B314C};
    static constexpr Pair neutralBackground{0xF0F0F5, 0x2B3141};
    static constexpr Pair criticalFill{0xB91C32, 0xB91C32};
    static constexpr Pair warningFill{0x955400, 0x955400};
    static constexpr Pair successFill{0x147D45, 0x147D45};
    static constexpr Pair infoFill{0x1656B8, 0x1656B8};
    static constexpr Pair canvas{0xF6F5FB, 0x111521};
    static constexpr Pair card{0xFFFFFF, 0x1B2030};
    static constexpr Pair surfaceSubtle{0xF0EEF8, 0x252C3E};
    static constexpr Pair textPrimary{0x18152E, 0xF3F3FA};
    static constexpr Pair textSecondary{0x5C586F, 0xB5BCD0};
    static constexpr Pair textTertiary{0x67637A, 0x9AA3BA};
    static constexpr Pair border{0xDDD9E9, 0x343D52};
    static constexpr Pair borderStrong{0x827A97, 0x8995AD};

    // The sidebar's single look.
    static constexpr std::array<std::uint32_t, 3> sidebarStops{0x3D266C, 0x25193F, 0x332269};
    static constexpr std::uint32_t selectionTop = 0x8439E2;
    static constexpr std::uint32_t selectionBottom = 0x6122C8;
    static constexpr std::uint32_t selectionBorder = 0xB87DFF;
    static constexpr std::uint32_t sidebarText = 0xEAE3F7;
    static constexpr std::uint32_t sidebarCaption = 0xD3C8ED;
    static constexpr std::uint32_t sidebarFoot = 0xC3B5DD;
    static constexpr std::uint32_t sidebarBadge = 0xCE2949;
    static constexpr std::uint32_t sidebarLive = 0x58DC90;
};

}  // namespace quorrin
