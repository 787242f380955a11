/*
 * Checks the symbol table behind DSSymbol from three sides: the installed icon font, drawing, and
 * the source tree. The font test compares the table with the icon package's own name-to-character
 * map. The drawing test paints names into transparent images and compares or counts pixels. The
 * source test reads the project's C++ files as text, picks out quoted dotted names, drops those
 * that isIdentifierNotSymbol recognises and looks the rest up with DSSymbol::isKnown. The tests
 * therefore need the font package and the sources on disk at run time.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <string>

#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin {
namespace {

const QString kSourceRoot = QStringLiteral(QUORRIN_FIXTURES "/../..");

// The icon package's own map from icon name to character.
std::map<std::string, char16_t> packageCodepoints() {
    // An unreadable file and a file with no matching line both give an empty map, which the caller
    // turns into a failure.
    std::map<std::string, char16_t> map;
    QFile file(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    if (!file.open(QIODevice::ReadOnly)) return map;
    // A line reading "security": e32a, gives the name security and the value 0xE32A; lines of
    // another shape are skipped. The closing \s* also lets a carriage return through.
    static const QRegularExpression entry(QStringLiteral(R"re(^\s*"([a-z0-9_]+)":\s*([0-9a-f]{4,5}),?\s*$)re"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const auto m = entry.match(QString::fromUtf8(line));
        if (m.hasMatch()) map[m.captured(1).toStdString()] = static_cast<char16_t>(m.captured(2).toUInt(nullptr, 16));
    }
    return map;
}

using DSSymbolTest = test::DSTest;

TEST_F(DSSymbolTest, EveryIconOfTheTableIsInTheInstalledIconFont) {
    ASSERT_TRUE(QFile::exists(QString::fromLatin1(DSSymbol::iconFontPath())))
        << "the icon font is missing: scripts/setup.sh installs fonts-material-design-icons-iconfont";
    ASSERT_FALSE(DSSymbol::iconFontFamily().isEmpty());
    // Loading the file by path, not by family, keeps a substitute font from answering for a
    // missing glyph. The size plays no part, as only character coverage is asked.
    const QRawFont raw(QString::fromLatin1(DSSymbol::iconFontPath()), 24);
    ASSERT_TRUE(raw.isValid());
    const auto codepoints = packageCodepoints();
    ASSERT_FALSE(codepoints.empty()) << "the icon package's codepoint map is missing";
    for (const DSSymbolIcon& icon : DSSymbol::table()) {
        SCOPED_TRACE(icon.name);
        const auto it = codepoints.find(icon.icon);
        // This has to stop the test, because the next check dereferences the iterator.
        ASSERT_NE(it, codepoints.end()) << icon.icon << " is not an icon of the installed set";
        EXPECT_EQ(it->second, icon.codepoint) << icon.icon;
        EXPECT_TRUE(raw.supportsCharacter(QChar(icon.codepoint))) << icon.icon;
    }
}

// Draws `name` and counts the inked pixels.
int inkedPixels(const QString& name) {
    // The image starts transparent, so alpha comes only from what paint() draws. Counting pixels
    // above 128 leaves out faint antialiased edges; the result lies between 0 and 1024.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    DSSymbol::paint(p, QRectF(0, 0, 32, 32), name, DSIcon::large(), Qt::black);
    p.end();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
    return inked;
}

TEST_F(DSSymbolTest, KnownNamesDrawTheirGlyphAndOthersTheSquare) {
    // Two icons differ from each other and from the square an unknown name draws.
    const QImage lock = [] {
        QImage i(32, 32, QImage::Format_ARGB32);
        i.fill(Qt::transparent);
        QPainter p(&i);
        DSSymbol::paint(p, QRectF(0, 0, 32, 32), QStringLiteral("lock.shield"), DSIcon::large(), Qt::black);
        return i;
    }();
    const QImage square = [] {
        QImage i(32, 32, QImage::Format_ARGB32);
        i.fill(Qt::transparent);
        QPainter p(&i);
        DSSymbol::paint(p, QRectF(0, 0, 32, 32), QStringLiteral("no.such.symbol"), DSIcon::large(), Qt::black);
        return i;
    }();
    // Both images use the same size, icon font and colour, so a difference comes from the name.
    // The pixel counts below could not tell a glyph from the square by themselves.
    EXPECT_NE(lock, square);
    EXPECT_GT(inkedPixels(QStringLiteral("lock.shield")), 40);
    EXPECT_GT(inkedPixels(QStringLiteral("exclamationmark.triangle.fill")), 40);
    EXPECT_FALSE(DSSymbol::isKnown(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(DSSymbol::isKnown(QStringLiteral("lock.shield")));
    EXPECT_EQ(DSSymbol::icon(QStringLiteral("lock.shield"))->icon, std::string_view("security"));
}

// Dotted lower-case literals in the sources are symbol names, except these kinds of
// identifiers: reverse-DNS identifiers, version numbers, file names (shared libraries
// included), versioned program names ("python3.12"), and the keys and tags below.
bool isIdentifierNotSymbol(const QString& literal, const QString& line) {
    static const QRegularExpression reverseDNS(QStringLiteral(R"(^(com|fr|ai|org|io|net)\.)"));
    static const QRegularExpression fileName(
        QStringLiteral(R"(\.(json|jsonl|plist|md|txt|log|db|sqlite|toml|app|sh|yaml|yml|js|ts|git|swp|exe|desktop|xml|so)$)"));
    static const QRegularExpression versionedProgram(QStringLiteral(R"(^[a-z]+[0-9]+\.[0-9]+$)"));
    static const QSet<QString> keys{
        QStringLiteral("app.settings.v1"), QStringLiteral("notion.id"),   QStringLiteral("quorrin.fr"),
        QStringLiteral("alert.status"),    QStringLiteral("alert.history"), QStringLiteral("pid.version"),
    };
    // front() needs a non-empty literal, which the caller's pattern guarantees.
    if (literal.front().isDigit() || reverseDNS.match(literal).hasMatch() || fileName.match(literal).hasMatch() ||
        versionedProgram.match(literal).hasMatch())
        return true;
    // The set is compared with the whole literal, so app.settings.v2 would still count as a symbol
    // name. The checks after this one look at the source line instead and exempt each literal on
    // it.
    if (keys.contains(literal) || literal.startsWith(QLatin1String("answer."))) return true;
    // A widget's object name (found by the screen tests and the tour), not an icon.
    if (line.contains(QLatin1String("setObjectName"))) return true;
    // Log categories and tags.
    return line.contains(QLatin1String("Logger")) || line.contains(QLatin1String("logger")) ||
           line.contains(QLatin1String("Log("));
}

TEST_F(DSSymbolTest, EverySymbolNameInTheSourcesHasAnIcon) {
    // At least one dot is required: "lock.shield" is captured, "flame" is not, so single-word
    // names go unchecked here.
    static const QRegularExpression literal(QStringLiteral(R"re("([a-z0-9]+(?:\.[a-z0-9]+)+)")re"));
    QStringList missing;
    int seen = 0;
    for (const char* folder : {"app", "daemon", "Shared"}) {
        QDirIterator files(kSourceRoot + QLatin1Char('/') + QLatin1String(folder), {"*.cpp", "*.hpp"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            for (const QByteArray& bytes : file.readAll().split('\n')) {
                const QString line = QString::fromUtf8(bytes);
                for (auto it = literal.globalMatch(line); it.hasNext();) {
                    const QString name = it.next().captured(1);
                    if (isIdentifierNotSymbol(name, line)) continue;
                    ++seen;
                    // Names are gathered instead of failing at the first, so one run reports them
                    // together with their files.
                    if (!DSSymbol::isKnown(name)) missing << name + QStringLiteral(" (") + file.fileName() + u')';
                }
            }
        }
    }
    // Guards against an empty scan: with a wrong root no file is found, and the list of missing
    // names would be empty for the wrong reason.
    EXPECT_GT(seen, 100);
    EXPECT_TRUE(missing.isEmpty()) << "symbol names without an icon in DSSymbol's table:\n"
                                   << missing.join(u'\n').toStdString();
}

}  // namespace
}  // namespace quorrin
