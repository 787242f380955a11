// Walks the app's sources for the French texts they show and checks that the English
// localisation (the compiled translation file the app reads) has each one. A text is a string literal (adjacent literals joined) that is
// not a log line, an identifier, a user-defaults key, a style sheet or markup: the rules
// below say which literals are no text.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "app/Base/Localized.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

struct Literal {
    std::string text;
    std::size_t start = 0;  // offset of its first quote in the source
};

// The string literals of C++ source, comments and character literals skipped, escapes
// read, adjacent literals joined.
std::vector<Literal> literals(const std::string& src) {
    std::vector<Literal> out;
    std::size_t i = 0;
    bool joinable = false;  // only white space since the last literal's end
    while (i < src.size()) {
        const char c = src[i];
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            i = src.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
            continue;
        }
        if (c == '\'') {
            ++i;
            while (i < src.size() && src[i] != '\'') i += src[i] == '\\' ? 2 : 1;
            ++i;
            joinable = false;
            continue;
        }
        if (c == '"') {
            const std::size_t start = i;
            std::string text;
            ++i;
            while (i < src.size() && src[i] != '"') {
                if (src[i] == '\\' && i + 1 < src.size()) {
                    const char e = src[i + 1];
                    i += 2;
                    if (e == 'u' || e == 'U' || e == 'x') {  // a code point: no letter of a text
                        while (i < src.size() && std::isxdigit(static_cast<unsigned char>(src[i]))) ++i;
                        text += '?';
                        continue;
                    }
                    text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    text += src[i++];
                }
            }
            ++i;
            if (joinable && !out.empty())
                out.back().text += text;
            else
                out.push_back({text, start});
            joinable = true;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
        ++i;
    }
    return out;
}

bool isText(const std::string& k) {
    static const std::regex noLetter(R"([^A-Za-z\x80-\xff]*)");
    static const std::regex lowerToken(R"([a-z0-9._:/\-+#%]+)");
    static const std::regex dotted(R"([A-Za-z][A-Za-z0-9]*\.[A-Za-z0-9.]+)");
    static const std::regex camel(R"([A-Z][A-Za-z]*[a-z][A-Z][A-Za-z]*|[a-z]+[A-Z][A-Za-z0-9]*)");
    static const std::regex constant(R"([A-Z0-9_]*_[A-Z0-9_]*)");
    if (k.empty() || std::regex_match(k, noLetter)) return false;
    if (std::isspace(static_cast<unsigned char>(k.front())) || k.find('\n') != std::string::npos) return false;
    if (k.front() == '[' || k.find_first_of("{}<>\\") != std::string::npos) return false;
    if (k.size() >= 3 && k.ends_with(" = ")) return false;
    if (std::regex_match(k, lowerToken) || std::regex_match(k, dotted) || std::regex_match(k, camel) ||
        std::regex_match(k, constant))
        return false;
    for (const char* prefix : {"x-apple", "/", "http", "Quorrin.", "alerts.", "fr.quorrin", "com.apple", "Ctrl+", "QT_",
                               "color:", "unknown(", "]"})
        if (k.starts_with(prefix)) return false;
    // Font families, a width sample and a message for developers.
    static const std::set<std::string> notShown{"DejaVu Sans", "DejaVu Sans Mono", "Mmm…",
                                                "the symbol table is sorted by name"};
    if (notShown.contains(k)) return false;
    return true;
}

// Literals given to these calls are log lines, keys or object names, never shown texts.
bool inNonTextCall(const std::string& src, std::size_t start) {
    static const std::regex call(
        R"((notice|info|error|debug|fault|warning|printLine|setObjectName|setProperty|property|find|value|boolean|integer|number|set|remove|QKeySequence|fromLatin1|fromUtf8|qDebug|qWarning|arg|startsWith|contains|endsWith|rfind|starts_with|ends_with|Logger|throw|logger|pub|priv|fmt::format|format_to|QRegularExpression|QUrl|setStyleSheet|setAccessibleName|objectName|findChild)\s*\(\s*$|#include\s*$)");
    const std::size_t from = start > 60 ? start - 60 : 0;
    return std::regex_search(src.substr(from, start - from), call);
}

TEST(EnglishTableCoverageTest, EveryTextTheAppShowsHasAnEnglishEntry) {
    const fs::path app = fs::path(QUORRIN_FIXTURES).parent_path().parent_path() / "app";
    ASSERT_TRUE(fs::is_directory(app)) << app;
    std::set<std::string> missing;
    std::size_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
        // Demonstration data and the tables themselves.
        const std::string p = path.generic_string();
        if (p.find("/MockData/") != std::string::npos || path.filename() == "Localized.cpp" ||
            path.filename().string().starts_with("EnglishInterface"))
            continue;
        const std::string src = test::readFile(p);
        for (const auto& literal : literals(src)) {
            if (!isText(literal.text) || inNonTextCall(src, literal.start)) continue;
            ++seen;
            if (!Localized::hasEnglish(literal.text)) missing.insert(literal.text + "    (" + path.filename().string() + ")");
        }
    }
    EXPECT_GT(seen, 500u);
    std::string list;
    for (const auto& m : missing) list += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << missing.size() << " texts without an English entry:" << list;
}

TEST(EnglishTableCoverageTest, TheWalkKeepsTextsAndSkipsTheRest) {
    const std::string src = R"cpp(
        logger.notice("[x] journal {}", {pub(a)});  // "Commentaire ignoré"
        label(Localized::string("Réglages " "avancés"));
        w->setObjectName("scoreAndVerdict");
        auto k = 'x'; show("Texte \"cité\"");
        style("QPushButton { border: none; }"); icon("bell.fill"); key("Quorrin.hasOnboarded");
    )cpp";
    std::vector<std::string> texts;
    for (const auto& l : literals(src))
        if (isText(l.text) && !inNonTextCall(src, l.start)) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Réglages avancés", "Texte \"cité\""}));
}

}  // namespace
}  // namespace quorrin
