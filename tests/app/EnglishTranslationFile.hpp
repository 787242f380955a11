#pragma once
// The app's English translation file (app/Translations/quorrin_en.ts) as the tests read it:
// each French source text with its English text, in the file's order. The app itself reads
// the compiled form through Localized; the tests walk the source to list every entry.
#include <QFile>
#include <QXmlStreamReader>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/Base/Localized.hpp"

namespace quorrin::test {

inline std::string englishTranslationFile() {
    return (std::filesystem::path(QUORRIN_FIXTURES).parent_path().parent_path() / "app" / "Translations" /
            "quorrin_en.ts")
        .string();
}

// Every <message> of the file; an unreadable or malformed file gives nothing but `error`.
struct TranslationFile {
    std::vector<std::pair<std::string, std::string>> messages;
    std::string error;
};

inline TranslationFile readTranslationFile(const std::string& path) {
    TranslationFile out;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {{}, "cannot open " + path};
    QXmlStreamReader xml(&file);
    std::string source, translation;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"message") {
            source.clear();
            translation.clear();
        } else if (xml.name() == u"source") {
            source = xml.readElementText().toStdString();
        } else if (xml.name() == u"translation") {
            translation = xml.readElementText().toStdString();
            out.messages.emplace_back(source, translation);
        }
    }
    if (xml.hasError()) return {{}, xml.errorString().toStdString()};
    return out;
}

// The English localisation as a table: French text → English text.
inline const Localized::Table& englishTranslations() {
    static const Localized::Table table = [] {
        Localized::Table t;
        for (auto& [source, translation] : readTranslationFile(englishTranslationFile()).messages)
            t.emplace(std::move(source), std::move(translation));
        return t;
    }();
    return table;
}

}  // namespace quorrin::test
