#include "app/DesignSystem/DSTypography.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace quorrin {

QFont dsSystemFont(double size, QFont::Weight weight, bool monospaced) {
    QFont font = qGuiApp ? QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont)
                         : QFont();
    if (monospaced) font.setStyleHint(QFont::Monospace);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    return font;
}

QFont dsWeighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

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
