#pragma once
// Type and icon-size tokens: the design system's faces at fixed sizes (in points, drawn as
// device-independent pixels), and the font helpers components use for one-off sizes.
// The faces are named, so that whatever other fonts a machine has, the screens look and
// measure the same: DejaVu Sans for text, DejaVu Sans Mono for paths and codes (Debian
// package fonts-dejavu-core, installed by the set-up). Without them the system's faces
// stand in, and a fixed-pitch face is searched for when the stand-in is not one.
#include <QFont>

namespace quorrin {

// The text face at `size` points with `weight`; `monospaced` picks the fixed-pitch face.
QFont dsSystemFont(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// The families the design system asks for.
inline constexpr const char* kDSTextFamily = "DejaVu Sans";
inline constexpr const char* kDSMonoFamily = "DejaVu Sans Mono";
// The family mono text resolves to: the named one, else the system's fixed face, else the
// first fixed-pitch family installed (empty when none is, left to the font matcher).
QString dsMonoFamily();

struct DSTypography {
    DSTypography() = delete;
    // Digits of equal width (the default figures of the system face are tabular; see the test).
    static const QFont& metric();
    static const QFont& pageTitle();
    static const QFont& sectionTitle();
    static const QFont& title();
    static const QFont& heading();
    static const QFont& body();
    static const QFont& bodyEmphasized();
    static const QFont& caption();
    static const QFont& captionEmphasized();
    static const QFont& mono();
};

// Sizes of symbol images; views add a weight where they need a heavier symbol.
struct DSIcon {
    DSIcon() = delete;
    static const QFont& badge();
    static const QFont& small();
    static const QFont& regular();
    static const QFont& large();
    static const QFont& title();
    static const QFont& header();
    static const QFont& illustration();
};

// `font` with another weight.
QFont dsWeighted(QFont font, QFont::Weight weight);

}  // namespace quorrin
