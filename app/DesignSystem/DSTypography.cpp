/*
 * Turns pixel sizes and weights into QFont values and holds the design system's tokens as such
 * fonts. A family is resolved on first use and kept for the rest of the run; each token is
 * likewise built on its first call and then returned by reference. The first call therefore has to
 * come after the QGuiApplication exists: before that the lookup yields an empty family, and that
 * empty result stays cached.
 */
#include "app/DesignSystem/DSTypography.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace quorrin {

namespace {

bool isFixedPitch(const QString& family) {
    QFont probe(family);
    probe.setStyleHint(QFont::Monospace);
    const QFontInfo info(probe);
    // Qt substitutes another face when it cannot match a family, so the resolved name is compared
    // too; the fixed-pitch flag alone might describe the substitute.
    return info.family().compare(family, Qt::CaseInsensitive) == 0 && info.fixedPitch();
}

QString textFamily() {
    static const QString family = [] {
        if (!qGuiApp) return QString();
        const QString named = QString::fromLatin1(kDSTextFamily);
        if (QFontDatabase::hasFamily(named)) return named;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

}  // namespace

QString dsMonoFamily() {
    static const QString family = []() -> QString {
        if (!qGuiApp) return {};
        const QString named = QString::fromLatin1(kDSMonoFamily);
        if (QFontDatabase::hasFamily(named) && isFixedPitch(named)) return named;
        const QString system = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        if (isFixedPitch(system)) return system;
        // The font configuration's "monospace" may resolve to a proportional face (a
        // fallback font that claims every script): take any face that is fixed pitch.
        const QStringList families = QFontDatabase::families();
        // Both the database's flag and the resolved face have to agree; the first match in the
        // database's order wins.
        for (const QString& candidate : families)
            if (QFontDatabase::isFixedPitch(candidate) && isFixedPitch(candidate)) return candidate;
        return {};
    }();
    return family;
}

QFont dsSystemFont(double size, QFont::Weight weight, bool monospaced) {
    QFont font;
    if (qGuiApp) {
        const QString family = monospaced ? dsMonoFamily() : textFamily();
        if (!family.isEmpty()) font.setFamily(family);
        else font = QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    }
    if (monospaced) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    // Halves round away from zero: 12.5 gives 13, while 0.4 gives 0 and is raised to 1, because Qt
    // rejects pixel sizes of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    return font;
}

QFont dsWeighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

// The function-local static delays building the font until the first call, past static
// initialisation, when no application object exists yet. Arguments left out take dsSystemFont's
// defaults, so the DSIcon tokens are Normal weight.
#define QUORRIN_DS_FONT(type, name, ...)          \
    const QFont& type::name() {                   \
        static const QFont token = dsSystemFont(__VA_ARGS__); \
        return token;                             \
    }

QUORRIN_DS_FONT(DSTypography, metric, 30, QFont::DemiBold)
QUORRIN_DS_FONT(DSTypography, pageTitle, 28, QFont::DemiBold)
QUORRIN_DS_FONT(DSTypography, sectionTitle, 17, QFont::DemiBold)
QUORRIN_DS_FONT(DSTypography, title, 22, QFont::DemiBold)
QUORRIN_DS_FONT(DSTypography, heading, 15, QFont::DemiBold)
QUORRIN_DS_FONT(DSTypography, body, 13, QFont::Normal)
QUORRIN_DS_FONT(DSTypography, bodyEmphasized, 13, QFont::Medium)
QUORRIN_DS_FONT(DSTypography, caption, 11, QFont::Normal)
QUORRIN_DS_FONT(DSTypography, captionEmphasized, 11, QFont::DemiBold)
QUORRIN_DS_FONT(DSTypography, mono, 12, QFont::Normal, true)

QUORRIN_DS_FONT(DSIcon, badge, 10)
QUORRIN_DS_FONT(DSIcon, small, 12)
QUORRIN_DS_FONT(DSIcon, regular, 14)
QUORRIN_DS_FONT(DSIcon, large, 16)
QUORRIN_DS_FONT(DSIcon, title, 22)
QUORRIN_DS_FONT(DSIcon, header, 26)
QUORRIN_DS_FONT(DSIcon, illustration, 40)

#undef QUORRIN_DS_FONT

}  // namespace quorrin
