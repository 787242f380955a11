/*
 * Reduces the daemon status and the alert counts to one icon, words it for speech, and paints it.
 * The icon's asset name links the choice to the drawing: assetName gives the name, and the image
 * code finds the icon again by comparing names. A picture is a shared lens with a coloured mark
 * painted over its lower right corner, both scaled from the side length. Nothing is cached, so
 * each request paints anew.
 */
#include "app/Entry/MenuBarIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <string>

#include "app/Base/Localized.hpp"

namespace quorrin {

std::string_view assetName(MenuBarIcon icon) {
    switch (icon) {
        case MenuBarIcon::alert: return "MenuBarAlert";
        case MenuBarIcon::paused: return "MenuBarPaused";
        case MenuBarIcon::syncing: return "MenuBarSyncing";
        case MenuBarIcon::attention: return "MenuBarAttention";
        case MenuBarIcon::info: return "MenuBarInfo";
        case MenuBarIcon::active: return "MenuBarActive";
    }
    return "MenuBarActive";
}

MenuBarIcon MenuBarIconRules::resolve(DaemonStatus daemon, long long critical, long long warnings) {
    // Error and critical alerts are tested before the other states, so a stopped daemon with 1
    // critical alert gives alert, not paused. Warnings count only while running or in mock.
    if (daemon == DaemonStatus::error) return MenuBarIcon::alert;
    if (critical > 0) return MenuBarIcon::alert;
    switch (daemon) {
        case DaemonStatus::connecting: return MenuBarIcon::syncing;
        case DaemonStatus::stopped: return MenuBarIcon::paused;
        case DaemonStatus::running: return warnings > 0 ? MenuBarIcon::attention : MenuBarIcon::active;
        case DaemonStatus::mock: return warnings > 0 ? MenuBarIcon::attention : MenuBarIcon::info;
        case DaemonStatus::error: break;
    }
    return MenuBarIcon::alert;
}

std::string MenuBarLabel::label(MenuBarIcon icon, long long critical, long long warnings, bool daemonError) {
    // Tested before the icon, because error and critical alerts share the alert image. With an
    // error and 2 critical alerts both facts are spoken; warnings are not mentioned here.
    if (daemonError) {
        if (critical > 0)
            return Localized::format("Quorrin, erreur du service, %lld critiques", {std::to_string(critical)});
        return Localized::string("Quorrin, erreur du service");
    }
    switch (icon) {
        case MenuBarIcon::alert:
            if (critical > 0) return Localized::format("Quorrin, %lld critiques", {std::to_string(critical)});
            return "Quorrin";
        case MenuBarIcon::paused: return Localized::string("Quorrin, service arrêté");
        case MenuBarIcon::syncing: return Localized::string("Quorrin, connexion au service");
        case MenuBarIcon::attention:
            return Localized::format("Quorrin, %lld avertissements", {std::to_string(warnings)});
        case MenuBarIcon::info:
        case MenuBarIcon::active: return "Quorrin";
    }
    return "Quorrin";
}

namespace {

// The common mark: a lens (the observatory's eye) drawn as a ring with a pupil.
void paintLens(QPainter& p, double s, const QColor& ink, bool dashed) {
    QPen pen(ink, s * 0.09);
    // Dash lengths are in pen widths, not pixels: at side 22 the pen is 1.98 wide, so a dash is
    // about 3.2 and a gap about 2.8.
    if (dashed) pen.setDashPattern({1.6, 1.4});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The ring runs from 0.12 to 0.74 of the side, off centre towards the upper left, which leaves
    // room for the corner mark.
    const QRectF ring(s * 0.12, s * 0.12, s * 0.62, s * 0.62);
    p.drawEllipse(ring);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(ring.center(), s * 0.11, s * 0.11);
}

// A status mark in the lower trailing corner.
void paintCorner(QPainter& p, double s, MenuBarIcon icon) {
    // The mark spans 0.56 to 0.96 of the side, about 12.3 to 21.1 at side 22. It overlaps the
    // ring, so it has to be painted after the lens.
    const QPointF c(s * 0.76, s * 0.76);
    const double r = s * 0.2;
    p.setPen(Qt::NoPen);
    switch (icon) {
        case MenuBarIcon::alert: {
            p.setBrush(QColor(0xB9, 0x1C, 0x32));
            p.drawEllipse(c, r, r);
            p.setPen(QPen(Qt::white, s * 0.07, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(c.x(), c.y() - r * 0.55), QPointF(c.x(), c.y() + r * 0.1));
            // The round cap turns this single point into a dot as wide as the pen.
            p.drawPoint(QPointF(c.x(), c.y() + r * 0.5));
            break;
        }
        case MenuBarIcon::paused: {
            p.setBrush(QColor(0x58, 0x58, 0x6B));
            p.drawRect(QRectF(c.x() - r * 0.8, c.y() - r, r * 0.55, r * 2));
            p.drawRect(QRectF(c.x() + r * 0.25, c.y() - r, r * 0.55, r * 2));
            break;
        }
        case MenuBarIcon::syncing: {
            p.setPen(QPen(QColor(0x95, 0x54, 0x00), s * 0.07, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree: the arc starts at 30 degrees and
            // runs 270 counter-clockwise, leaving a quarter open.
            p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 30 * 16, 270 * 16);
            break;
        }
        case MenuBarIcon::attention: {
            QPainterPath triangle;
            triangle.moveTo(c.x(), c.y() - r);
            triangle.lineTo(c.x() + r, c.y() + r * 0.8);
            triangle.lineTo(c.x() - r, c.y() + r * 0.8);
            triangle.closeSubpath();
            p.setBrush(QColor(0xE0, 0x8A, 0x00));
            p.drawPath(triangle);
            break;
        }
        case MenuBarIcon::info: {
            p.setBrush(QColor(0x16, 0x56, 0xB8));
            p.drawEllipse(c, r * 0.8, r * 0.8);
            break;
        }
        case MenuBarIcon::active: {
            p.setBrush(QColor(0x14, 0x7D, 0x45));
            p.drawEllipse(c, r * 0.7, r * 0.7);
            break;
        }
    }
}

}  // namespace

QImage MenuBarImages::image(std::string_view name, int side) {
    // An icon left out of this list could not be found by name and would yield a null image.
    static constexpr MenuBarIcon all[] = {MenuBarIcon::alert, MenuBarIcon::paused,    MenuBarIcon::syncing,
                                          MenuBarIcon::attention, MenuBarIcon::info, MenuBarIcon::active};
    for (MenuBarIcon icon : all) {
        if (assetName(icon) != name) continue;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is cleared before painting.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paintLens(p, side, QColor(0x2B, 0x31, 0x41), icon == MenuBarIcon::syncing);
        paintCorner(p, side, icon);
        return image;
    }
    return {};
}

QIcon MenuBarImages::icon(std::string_view name) {
    QIcon icon;
    // Each size is painted on its own rather than scaled, so strokes stay in proportion. An
    // unknown name adds no pixmap and leaves the icon null.
    for (int side : {16, 22, 32, 44}) {
        QImage img = image(name, side);
        if (!img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

}  // namespace quorrin
