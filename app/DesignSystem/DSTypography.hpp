#pragma once
// Type and icon-size tokens: the system font at fixed sizes (in points, drawn as device-
// independent pixels), and the font helpers components use for one-off sizes.
#include <QFont>

namespace quorrin {

// The system font at `size` points with `weight`; `monospaced` picks the system's fixed-pitch face.
QFont dsSystemFont(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);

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
