/*
 * Builds a QPalette from the colour tokens and installs it on the application, keeping the palette
 * that was there before. dsApplyPalette() saves the application's palette once, then installs the
 * one from dsPalette(); dsSystemPalette() hands out the saved copy. Colours are resolved while the
 * palette is built, so an appearance change needs a new dsApplyPalette() call.
 */
#include "app/DesignSystem/DSPalette.hpp"

#include <QGuiApplication>

#include <optional>

#include "app/DesignSystem/DSAppStyle.hpp"
#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

namespace {

std::optional<QPalette>& savedSystemPalette() {
    static std::optional<QPalette> palette;
    return palette;
}

}  // namespace

QPalette dsPalette(const DSAppearance& a) {
    QPalette p;
    const QColor canvas = DSColors::canvas().resolve(a);
    const QColor surface = DSColors::surface().resolve(a);
    const QColor muted = DSColors::surfaceMuted().resolve(a);
    const QColor text = DSColors::textPrimary().resolve(a);
    const QColor secondary = DSColors::textSecondary().resolve(a);
    const QColor border = DSColors::border().resolve(a);
    const QColor strong = DSColors::borderStrong().resolve(a);
    const QColor accent = DSColors::accent().resolve(a);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Disabled text drops to the secondary colour. Active and Inactive are identical, so a
        // selection keeps its accent when its window loses focus.
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, canvas);
        p.setColor(group, QPalette::WindowText, disabled ? secondary : text);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, muted);
        p.setColor(group, QPalette::Text, disabled ? secondary : text);
        p.setColor(group, QPalette::PlaceholderText, secondary);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, disabled ? secondary : text);
        p.setColor(group, QPalette::BrightText, DSColors::accentContent().resolve(a));
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, DSColors::onAccent().resolve(a));
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Link, accent);
        p.setColor(group, QPalette::LinkVisited, accent);
        p.setColor(group, QPalette::Light, surface);
        p.setColor(group, QPalette::Midlight, muted);
        p.setColor(group, QPalette::Mid, border);
        p.setColor(group, QPalette::Dark, strong);
        p.setColor(group, QPalette::Shadow, strong);
    }
    return p;
}

// Until the first installation the result points to a static copy that the next call overwrites,
// so a caller that wants to keep the values must copy the palette.
const QPalette* dsSystemPalette() {
    if (savedSystemPalette()) return &*savedSystemPalette();
    if (!qGuiApp) return nullptr;
    static QPalette current;
    current = QGuiApplication::palette();
    return &current;
}

void dsApplyPalette(const DSAppearance& appearance) {
    if (!qGuiApp) return;
    DSAppStyle::install();  // before the palette: a new style brings its own
    // Saved only the first time, and before setPalette(): after that the application's palette is
    // the app's own, and saving it would lose the system's colours.
    if (!savedSystemPalette()) savedSystemPalette() = QGuiApplication::palette();
    QGuiApplication::setPalette(dsPalette(appearance));
}

}  // namespace quorrin
