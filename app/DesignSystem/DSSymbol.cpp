/*
 * Draws named symbols as characters of an icon font, with a rounded outline where that cannot be
 * done. A name is searched in a sorted constant table, which gives the font's code point; paint()
 * then draws that character in a font sized to the box. The font is loaded from its file at the
 * first need, and its family name is kept for the rest of the run. paintCentered() and
 * paintOnDisc() work out the box and end in paint(), which also notes the names the table lacks.
 */
#include "app/DesignSystem/DSSymbol.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace quorrin {

namespace {

// Sorted by symbol name (looked up by binary search).
constexpr DSSymbolIcon kIcons[] = {
        {"antenna.radiowaves.left.and.right", "sensors", 0xe51e},
        {"app", "apps", 0xe5c3},
        {"app.badge", "apps", 0xe5c3},
        {"apple.logo", "laptop_mac", 0xe320},
        {"applescript", "integration_instructions", 0xef54},
        {"arrow.clockwise", "refresh", 0xe5d5},
        {"arrow.down.circle.fill", "download_for_offline", 0xf000},
        {"arrow.right", "arrow_forward", 0xe5c8},
        {"arrow.triangle.2.circlepath", "sync", 0xe627},
        {"arrow.up.right", "north_east", 0xf1e1},
        {"arrow.up.right.circle", "open_in_new", 0xe89e},
        {"arrow.up.right.circle.fill", "open_in_new", 0xe89e},
        {"arrow.up.right.square", "open_in_new", 0xe89e},
        {"asterisk", "emergency", 0xe1eb},
        {"bell", "notifications_none", 0xe7f5},
        {"bell.badge.fill", "notification_important", 0xe004},
        {"bell.fill", "notifications", 0xe7f4},
        {"brain.head.profile", "psychology", 0xea4a},
        {"briefcase.fill", "work", 0xe8f9},
        {"bubble.left.and.bubble.right.fill", "forum", 0xe0bf},
        {"camera.fill", "photo_camera", 0xe412},
        {"chart.xyaxis.line", "show_chart", 0xe6e1},
        {"checkmark", "check", 0xe5ca},
        {"checkmark.circle", "check_circle_outline", 0xe92d},
        {"checkmark.circle.fill", "check_circle", 0xe86c},
        {"checkmark.rectangle.stack.fill", "library_add_check", 0xe9b7},
        {"checkmark.seal", "verified", 0xef76},
        {"checkmark.seal.fill", "verified", 0xef76},
        {"checkmark.shield", "verified_user", 0xe8e8},
        {"checkmark.shield.fill", "verified_user", 0xe8e8},
        {"chevron.down", "expand_more", 0xe5cf},
        {"chevron.left", "chevron_left", 0xe5cb},
        {"chevron.left.forwardslash.chevron.right", "code", 0xe86f},
        {"chevron.right", "chevron_right", 0xe5cc},
        {"circle", "radio_button_unchecked", 0xe836},
        {"circle.dashed", "pending", 0xef64},
        {"circle.fill", "circle", 0xef4a},
        {"circle.lefthalf.filled", "contrast", 0xeb37},
        {"clock", "schedule", 0xe8b5},
        {"clock.arrow.circlepath", "history", 0xe889},
        {"command.circle.fill", "keyboard_command_key", 0xeae7},
        {"command.square.fill", "keyboard_command_key", 0xeae7},
        {"cpu", "memory", 0xe322},
        {"cpu.fill", "memory", 0xe322},
        {"cross.case.fill", "medical_services", 0xf109},
        {"cube.box", "inventory_2", 0xe1a1},
        {"curlybraces", "data_object", 0xead3},
        {"cursorarrow.rays", "ads_click", 0xe762},
        {"diamond.fill", "diamond", 0xead5},
        {"doc.fill", "description", 0xe873},
        {"doc.on.doc", "content_copy", 0xe14d},
        {"doc.text", "article", 0xef42},
        {"doc.text.magnifyingglass", "find_in_page", 0xe880},
        {"dot.radiowaves.left.and.right", "wifi_tethering", 0xe1e2},
        {"ellipsis.circle", "pending", 0xef64},
        {"eurosign.circle.fill", "euro", 0xea15},
        {"exclamationmark.bubble", "feedback", 0xe87f},
        {"exclamationmark.bubble.fill", "feedback", 0xe87f},
        {"exclamationmark.circle.fill", "error", 0xe000},
        {"exclamationmark.magnifyingglass", "troubleshoot", 0xe1d2},
        {"exclamationmark.octagon", "report", 0xe160},
        {"exclamationmark.octagon.fill", "report", 0xe160},
        {"exclamationmark.shield", "gpp_maybe", 0xf014},
        {"exclamationmark.shield.fill", "gpp_maybe", 0xf014},
        {"exclamationmark.triangle", "warning_amber", 0xf083},
        {"exclamationmark.triangle.fill", "warning", 0xe002},
        {"externaldrive", "storage", 0xe1db},
        {"externaldrive.badge.exclamationmark", "sd_card_alert", 0xf057},
        {"externaldrive.fill", "storage", 0xe1db},
        {"externaldrive.fill.badge.checkmark", "storage", 0xe1db},
        {"eye", "visibility", 0xe8f4},
        {"eye.fill", "visibility", 0xe8f4},
        {"eye.slash", "visibility_off", 0xe8f5},
        {"eye.slash.fill", "visibility_off", 0xe8f5},
        {"eye.trianglebadge.exclamationmark.fill", "preview", 0xf1c5},
        {"flame.fill", "local_fire_department", 0xef55},
        {"folder", "folder_open", 0xe2c8},
        {"folder.badge.questionmark", "folder_off", 0xeb83},
        {"folder.fill", "folder", 0xe2c7},
        {"function", "functions", 0xe24a},
        {"gauge.medium", "speed", 0xe9e4},
        {"gearshape", "settings", 0xe8b8},
        {"gearshape.2", "settings_suggest", 0xf05e},
        {"gearshape.2.fill", "settings_suggest", 0xf05e},
        {"gearshape.fill", "settings", 0xe8b8},
        {"globe", "language", 0xe894},
        {"hand.raised", "pan_tool", 0xe925},
        {"hand.raised.fill", "pan_tool", 0xe925},
        {"house.fill", "home", 0xe88a},
        {"info.circle", "info_outline", 0xe88f},
        {"info.circle.fill", "info", 0xe88e},
        {"key.fill", "vpn_key", 0xe0da},
        {"line.3.horizontal.decrease.circle", "filter_list", 0xe152},
        {"line.3.horizontal.decrease.circle.fill", "filter_list", 0xe152},
        {"list.bullet", "list", 0xe896},
        {"list.bullet.indent", "format_list_bulleted", 0xe241},
        {"list.bullet.rectangle.portrait", "list_alt", 0xe0ee},
        {"lock.fill", "lock", 0xe897},
        {"lock.shield", "security", 0xe32a},
        {"lock.shield.fill", "security", 0xe32a},
        {"m.square.fill", "window", 0xf088},
        {"magnifyingglass", "search", 0xe8b6},
        {"magnifyingglass.circle", "search", 0xe8b6},
        {"magnifyingglass.circle.fill", "search", 0xe8b6},
        {"menubar.dock.rectangle", "web_asset", 0xe069},
        {"menubar.rectangle", "web_asset", 0xe069},
        {"mic.fill", "mic", 0xe029},
        {"minus.circle", "remove_circle_outline", 0xe15d},
        {"minus.circle.fill", "remove_circle", 0xe15c},
        {"moon.fill", "dark_mode", 0xe51c},
        {"music.note.list", "queue_music", 0xe03d},
        {"network.badge.shield.half.filled", "vpn_lock", 0xe62f},
        {"nosign", "block", 0xe14b},
        {"number", "tag", 0xe9ef},
        {"paintbrush.fill", "brush", 0xe3ae},
        {"paintbrush.pointed.fill", "brush", 0xe3ae},
        {"pause.circle", "pause_circle_outline", 0xe036},
        {"pencil", "edit", 0xe3c9},
        {"person.3.fill", "groups", 0xf233},
        {"person.badge.shield.checkmark.fill", "admin_panel_settings", 0xef3d},
        {"person.circle", "account_circle", 0xe853},
        {"person.crop.circle.fill", "account_circle", 0xe853},
        {"person.crop.circle.fill.badge.plus", "person_add", 0xe7fe},
        {"person.fill", "person", 0xe7fd},
        {"photo.fill", "photo", 0xe410},
        {"play.fill", "play_arrow", 0xe037},
        {"play.rectangle", "slideshow", 0xe41b},
        {"play.rectangle.fill", "slideshow", 0xe41b},
        {"plus", "add", 0xe145},
        {"plus.app", "add_box", 0xe146},
        {"plus.rectangle", "add_box", 0xe146},
        {"plus.rectangle.fill", "add_box", 0xe146},
        {"power", "power_settings_new", 0xe8ac},
        {"powerplug.fill", "power", 0xe63c},
        {"puzzlepiece.extension.fill", "extension", 0xe87b},
        {"questionmark.bubble", "contact_support", 0xe94c},
        {"questionmark.circle", "help_outline", 0xe8fd},
        {"questionmark.circle.fill", "help", 0xe887},
        {"rectangle.and.text.magnifyingglass", "manage_search", 0xf02f},
        {"rectangle.dashed.badge.record", "screenshot_monitor", 0xec08},
        {"rectangle.stack.fill", "layers", 0xe53b},
        {"safari.fill", "explore", 0xe87a},
        {"shield", "shield", 0xe9e0},
        {"shield.fill", "shield", 0xe9e0},
        {"shield.lefthalf.filled", "gpp_good", 0xf013},
        {"shield.lefthalf.filled.badge.checkmark", "gpp_good", 0xf013},
        {"shippingbox", "inventory_2", 0xe1a1},
        {"shippingbox.fill", "inventory_2", 0xe1a1},
        {"slider.horizontal.3", "tune", 0xe429},
        {"sparkles", "auto_awesome", 0xe65f},
        {"sparkles.rectangle.stack.fill", "auto_awesome_motion", 0xe661},
        {"square.and.arrow.up", "ios_share", 0xe6b8},
        {"square.and.pencil", "edit_note", 0xe745},
        {"square.grid.2x2", "grid_view", 0xe9b0},
        {"stopwatch", "timer", 0xe425},
        {"sun.max", "light_mode", 0xe518},
        {"sunrise", "wb_twilight", 0xe1c6},
        {"tablecells", "table_chart", 0xe265},
        {"tag", "sell", 0xf05b},
        {"tag.fill", "sell", 0xf05b},
        {"terminal.fill", "terminal", 0xeb8e},
        {"text.magnifyingglass", "manage_search", 0xf02f},
        {"timer", "timer", 0xe425},
        {"touchid", "fingerprint", 0xe90d},
        {"trash", "delete", 0xe872},
        {"w.square.fill", "description", 0xe873},
        {"wand.and.stars", "auto_fix_high", 0xe663},
        {"waveform.path.ecg", "monitor_heart", 0xeaa2},
        {"wind", "air", 0xefd8},
        {"wrench.and.screwdriver.fill", "build", 0xe869},
        {"xmark", "close", 0xe5cd},
        {"xmark.circle", "highlight_off", 0xe888},
        {"xmark.circle.fill", "cancel", 0xe5c9},
        {"xmark.octagon", "dangerous", 0xe99a},
        {"xmark.octagon.fill", "dangerous", 0xe99a},
};

// icon() finds a name only if the rows are in this order, so a row added in the wrong place stops
// the build instead of making symbols vanish. The order is by character code, where a dot comes
// before the letters and a prefix before its extensions: "app", "app.badge", "apple.logo",
// "applescript". Equal neighbours pass this check, and icon() would then return the first of them.
static_assert(std::is_sorted(std::begin(kIcons), std::end(kIcons),
                             [](const DSSymbolIcon& a, const DSSymbolIcon& b) {
                                 return std::string_view(a.name) < std::string_view(b.name);
                             }),
              "the symbol table is sorted by name");

// The font must already have loaded: paint() checks that iconFontFamily() is not empty before it
// calls this. The size is rounded to whole pixels, 17.25 giving 17, and is at least 1 because
// QFont refuses a pixel size of 0. Without font merging, a character this font lacks is not
// borrowed from another font, where the same private code could be an unrelated picture.
QFont iconFont(double pixelSize) {
    QFont font(DSSymbol::iconFontFamily());
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// One list for the whole process, created at the first call. It is returned by reference so that
// paint() can append to it; callers outside get a copy from unknownNamesDrawn().
QStringList& unknownDrawn() {
    static QStringList names;
    return names;
}

}  // namespace

// The copy is a snapshot: names drawn later do not appear in it. They are listed in the order they
// were first drawn.
QStringList DSSymbol::unknownNamesDrawn() { return unknownDrawn(); }

// The one place the icon font is loaded from. When the file cannot be loaded there, the family
// stays empty and paint() draws outlines for known names too.
const char* DSSymbol::iconFontPath() {
    return "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
}

// Loads the font once and returns the family name read from the file itself. The first result is
// kept even when it is empty, so the first call must come after the application object is created:
// an earlier one would leave the symbols as outlines for the whole run.
const QString& DSSymbol::iconFontFamily() {
    // Loaded from the package's file: the font configuration may not list it (a fresh
    // install, a sandbox), and a font of the same family name elsewhere is not ours.
    static const QString family = [] {
        if (!qGuiApp) return QString();
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(iconFontPath()));
        // A negative id means that the file is absent or is not a font Qt can read.
        if (id < 0) return QString();
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}

// A view of the constant table, valid for the whole run. Rows are unique by symbol name, not by
// icon: "cpu" and "cpu.fill" both give 0xe322, so a code point does not lead back to one name.
std::span<const DSSymbolIcon> DSSymbol::table() { return kIcons; }

// Binary search on the exact, case-sensitive name. The search stops at the first row that is not
// less than the name, which is not yet a match: "app.icon" stops at "apple.logo", and the
// comparison below turns that into no result. A name after the last row stops at the end, which
// must be tested before the row is read.
std::optional<DSSymbolIcon> DSSymbol::icon(const QString& name) {
    // Kept in a local variable because the view on the next line points into its bytes; a
    // temporary would be gone before the search.
    const QByteArray key = name.toUtf8();
    const std::string_view wanted(key.constData(), static_cast<std::size_t>(key.size()));
    const auto* it = std::lower_bound(std::begin(kIcons), std::end(kIcons), wanted,
                                      [](const DSSymbolIcon& a, std::string_view b) { return a.name < b; });
    if (it == std::end(kIcons) || it->name != wanted) return std::nullopt;
    return *it;
}

bool DSSymbol::isKnown(const QString& name) { return icon(name).has_value(); }

QSize DSSymbol::size(const QFont& font) {
    // pixelSize() is -1 for a font set in points, so the points are converted at 96 dots per inch:
    // 12 pt gives 16 px. The symbol is a little larger than the text beside it, 16 * 1.15 = 18.4,
    // rounded to a side of 18.
    const int px = font.pixelSize() > 0 ? font.pixelSize() : static_cast<int>(std::lround(font.pointSizeF() * 4 / 3));
    const int side = static_cast<int>(std::lround(px * 1.15));
    return {side, side};
}

void DSSymbol::paintCentered(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                             const QColor& color) {
    // The size comes from the font and only the centre from the area, so a small area neither
    // shrinks nor clips the symbol. In a 40 by 40 area at the origin, a 16 px font gives an 18 by
    // 18 box at (11, 11).
    const QSize natural = size(font);
    const QRectF box(area.center().x() - natural.width() / 2.0, area.center().y() - natural.height() / 2.0,
                     natural.width(), natural.height());
    paint(painter, box, name, font, color);
}

// The disc fills the whole area, so it is round only when the area is square. It is painted first,
// since the symbol has to lie on top of it, and the symbol's size still follows the font, not the
// disc.
void DSSymbol::paintOnDisc(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                           const QColor& color, const QColor& disc) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(area);
    // Restored before the symbol is drawn, so the disc's brush and missing pen do not reach the
    // caller's painter.
    painter.restore();
    paintCentered(painter, area, name, font, color);
}

// The box alone decides the size here; the font parameter is not used. Callers that want a symbol
// to match their text go through size() or paintCentered() first.
void DSSymbol::paint(QPainter& p, const QRectF& box, const QString& name, const QFont&, const QColor& color) {
    // The largest centred square keeps the symbol's proportions: a 30 by 20 box gives a side of
    // 20, starting 5 in from the left. An empty box returns before save(), so save and restore
    // stay paired, and its name is not noted as unknown.
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto found = icon(name);
    // The name is tested first, so an unknown one does not cause the font to be loaded. Both
    // conditions are needed: a code point without its font would show as some other font's
    // character or an empty box.
    if (found && !iconFontFamily().isEmpty()) {
        // Material icons are drawn on a 24-unit grid whose em is the full box.
        p.setFont(iconFont(side));
        p.setPen(color);
        // A QChar holds one 16-bit unit, so the table's code points must stay at or below 0xffff,
        // as they now do.
        p.drawText(square, Qt::AlignCenter, QString(QChar(found->codepoint)));
    } else {
        // Only names absent from the table are noted, each once however often it is repainted. A
        // known name drawn as an outline because the font is absent is not noted.
        if (!found && !unknownDrawn().contains(name)) unknownDrawn() << name;
        // The inset leaves room for the pen, half of which falls outside the rectangle. With a
        // side of 20 the inset is 2.4, the rectangle 15.2 wide, the pen 2 and the corner radius 4,
        // so the stroke begins 1.4 inside the square. The pen is at least 1 wide, which keeps
        // small outlines visible.
        const QRectF inner = square.adjusted(side * 0.12, side * 0.12, -side * 0.12, -side * 0.12);
        p.setPen(QPen(color, std::max(1.0, side * 0.1)));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(inner, side * 0.2, side * 0.2);
    }
    // Gives the caller back its own font, pen, brush and render hints, whichever branch ran.
    p.restore();
}

}  // namespace quorrin
