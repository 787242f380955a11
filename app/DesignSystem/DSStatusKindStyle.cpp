/*
 * Maps a status kind to its colours, symbol name and texts, with one switch for each question. The
 * colour functions return DSColors tokens, which the caller still has to resolve against an
 * appearance. Symbol names are keys of the DSSymbol table, and of the two texts only the
 * accessibility name is already looked up in the app's language.
 */
#include "app/DesignSystem/DSStatusKindStyle.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

const DSColor& color(DSStatusKind kind) {
    // There is no default case, so the compiler can warn when a new kind has no colour. Neutral
    // breaks out to the return below, which also serves a value outside the enum.
    switch (kind) {
        case DSStatusKind::critical: return DSColors::critical();
        case DSStatusKind::warning: return DSColors::warning();
        case DSStatusKind::success: return DSColors::success();
        case DSStatusKind::info: return DSColors::info();
        case DSStatusKind::neutral: break;
    }
    return DSColors::neutral();
}

const DSColor& background(DSStatusKind kind) {
    switch (kind) {
        case DSStatusKind::critical: return DSColors::criticalBackground();
        case DSStatusKind::warning: return DSColors::warningBackground();
        case DSStatusKind::success: return DSColors::successBackground();
        case DSStatusKind::info: return DSColors::infoBackground();
        case DSStatusKind::neutral: break;
    }
    return DSColors::neutralBackground();
}

const DSColor& fill(DSStatusKind kind) {
    switch (kind) {
        case DSStatusKind::critical: return DSColors::criticalFill();
        case DSStatusKind::warning: return DSColors::warningFill();
        case DSStatusKind::success: return DSColors::successFill();
        case DSStatusKind::info: return DSColors::infoFill();
        case DSStatusKind::neutral: break;
    }
    return DSColors::accent();
}

// These names must exist in DSSymbol's table, or DSSymbol::paint() draws a rounded outline
// instead. The views point to literals, so they stay valid for the whole run.
std::string_view glyph(DSStatusKind kind) {
    switch (kind) {
        case DSStatusKind::critical: return "exclamationmark.octagon.fill";
        case DSStatusKind::warning: return "exclamationmark.triangle.fill";
        case DSStatusKind::success: return "checkmark.circle.fill";
        case DSStatusKind::info: return "info.circle.fill";
        case DSStatusKind::neutral: break;
    }
    return "circle.fill";
}

QString glyphName(DSStatusKind kind) {
    const std::string_view name = glyph(kind);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

std::string_view levelLabel(DSStatusKind kind) {
    switch (kind) {
        case DSStatusKind::critical: return "Critique";
        case DSStatusKind::warning: return "Avertissement";
        // Success, info and neutral share this label, whereas accessibilityName() tells the three
        // apart.
        default: return "Information";
    }
}

QString accessibilityName(DSStatusKind kind) {
    // Starts as the neutral answer, which a value outside the enum also gets.
    std::string_view key = "Inconnu";
    switch (kind) {
        case DSStatusKind::critical: key = "Critique"; break;
        case DSStatusKind::warning: key = "Avertissement"; break;
        case DSStatusKind::success: key = "En bon état"; break;
        case DSStatusKind::info: key = "Information"; break;
        case DSStatusKind::neutral: break;
    }
    return QString::fromStdString(Localized::string(key));
}

}  // namespace quorrin
