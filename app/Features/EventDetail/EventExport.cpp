/*
 * Turns one activity event into JSON text and takes it from the save dialog to the disk. The work
 * starts in `exportEvent`, which asks for a destination, builds the bytes with `json`, then writes
 * them and reports the outcome. Each step that touches the user or the disk goes through the
 * `Environment` passed in, and `live` fills it with the real dialogs and file write. The text
 * helpers keep no state, and `json` refuses a value that is not valid UTF-8 before anything
 * reaches the disk.
 */
#include "app/Features/EventDetail/EventExport.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QMessageBox>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "app/DesignSystem/DSFileDialog.hpp"
#include "app/DesignSystem/DSMessageBox.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/AtomicFile.hpp"

namespace quorrin {

namespace {

// Walks the text one character at a time: the lead byte gives the number of bytes that follow, and
// the code point is gathered in `cp` to be range-checked at the end. Empty text is valid.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // `char` may be signed, so the byte is made unsigned before its bits are compared.
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) in lead position, or a byte from 0xF8 up, starts
            // no character.
            return false;
        }
        // A sequence cut off by the end of the text is refused here, which also keeps the reads
        // below in bounds.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: "é" is C3 A9, so 0x03 becomes (0x03 << 6) | 0x29
            // = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// A JSON string the way the platform's serialiser writes it: quotes, backslashes and
// slashes escaped, the usual short escapes, other control characters as \u00xx.
void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char ch : text) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
                else
                    out.push_back(ch);
        }
    }
    out.push_back('"');
}

}  // namespace

// The check comes first because `appendString` copies bytes without looking at their encoding.
// Empty text gives a pair of quotes.
std::optional<std::string> EventExport::jsonString(std::string_view text) {
    if (!isValidUTF8(text)) return std::nullopt;
    std::string out;
    appendString(out, text);
    return out;
}

std::string_view EventExport::severityLabel(DSStatusKind kind) {
    switch (kind) {
        case DSStatusKind::critical: return "Critique";
        case DSStatusKind::warning: return "Avertissement";
        case DSStatusKind::success: return "OK";
        case DSStatusKind::info: return "Information";
        case DSStatusKind::neutral: return "Neutre";
    }
    // Reached for a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new kind is not handled.
    return "Neutre";
}

std::string EventExport::suggestedFileName(const ActivityEvent& event) {
    // Drops the fraction: 1769850300.7 gives "evenement-1769850300.json". NaN and infinities have
    // no integer value to convert to, so they count as 0.
    const double seconds = std::isfinite(event.timestamp) ? std::trunc(event.timestamp) : 0;
    return fmt::format("evenement-{}.json", static_cast<long long>(seconds));
}

std::string EventExport::timestampText(double secondsSince1970) {
    // Rounds down rather than towards zero, so an instant before 1970 stays in its own second:
    // -0.5 becomes -1, which is 23:59:59 on 31 December 1969.
    const auto whole = static_cast<std::time_t>(std::isfinite(secondsSince1970) ? std::floor(secondsSince1970) : 0);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    // `tm_year` counts from 1900 and `tm_mon` from 0, so 126 and 0 are written as 2026-01.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::expected<std::string, std::string> EventExport::json(const ActivityEvent& event) {
    // Already in key order.
    std::vector<std::pair<std::string_view, std::string>> members;
    // Nothing sorts this list later: a new member has to be inserted at its alphabetical place.
    members.emplace_back("app", event.appName);
    if (event.details) members.emplace_back("details", *event.details);
    members.emplace_back("kind", std::string(rawValue(event.kind)));
    members.emplace_back("severity", std::string(severityLabel(event.severity)));
    members.emplace_back("target", event.target);
    members.emplace_back("timestamp", timestampText(event.timestamp));

    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Keys are literals of this function, so the values alone are checked. The first bad one
        // ends the export with an error naming its key.
        if (!isValidUTF8(members[i].second))
            return std::unexpected(Localized::format("La valeur « %@ » de l'événement n'est pas un texte valide.",
                                                     {std::string(members[i].first)}));
        out += "  ";
        appendString(out, members[i].first);
        out += " : ";
        appendString(out, members[i].second);
        // JSON allows no comma after the last member.
        if (i + 1 < members.size()) out.push_back(',');
        out.push_back('\n');
    }
    out.push_back('}');
    return out;
}

void EventExport::exportEvent(const ActivityEvent& event, const Environment& environment) {
    const auto destination = environment.chooseDestination(QString::fromStdString(Localized::string("Exporter l'événement")),
                                                           QString::fromStdString(suggestedFileName(event)));
    // An empty path counts as a cancel, like no path at all.
    if (!destination || destination->empty()) return;
    // The bytes are complete before the write starts, so an event that cannot be converted leaves
    // an existing file at the destination untouched.
    auto bytes = json(event);
    if (!bytes) {
        environment.showError(QString::fromStdString(bytes.error()));
        return;
    }
    // `showSaved` may be left empty, in which case success is silent. The other three functions
    // are called without a check and must be set.
    if (auto written = environment.write(*destination, *bytes); !written)
        environment.showError(QString::fromStdString(written.error()));
    else if (environment.showSaved)
        environment.showSaved(QString::fromStdString(savedMessage(*destination)));
}

std::string EventExport::savedMessage(const std::string& path) {
    return Localized::format("Enregistré : %@", {path});
}

QString EventExport::startPath(const QString& suggestedName) {
    // The user's documents folder (the desktop's, "~/Documents" unless the user's folder
    // names say otherwise) when there is one; the home folder otherwise.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt can name a documents folder that does not exist, hence the check on disk.
    const bool hasDocuments = !documents.isEmpty() && QFileInfo(documents).isDir();
    return QDir(hasDocuments ? documents : QDir::homePath()).filePath(suggestedName);
}

std::optional<std::string> EventExport::askDestination(QWidget* parent, const QString& title,
                                                       const QString& suggestedName, const QString& filter) {
    return dsSaveFileName(parent, title, startPath(suggestedName), filter);
}

void EventExport::showBox(QWidget* parent, bool failure, const QString& title, const QString& message) {
    QMessageBox box(failure ? QMessageBox::Warning : QMessageBox::Information, title, message, QMessageBox::Ok, parent);
    dsRoomyMessageBox(box);
    // `exec` blocks until the box is closed, which is why the box can live on the stack.
    box.exec();
}

// The functions keep `parent` as a plain pointer, so it has to outlive their use.
EventExport::Environment EventExport::Environment::live(QWidget* parent) {
    Environment e;
    e.chooseDestination = [parent](const QString& title, const QString& suggestedName) -> std::optional<std::string> {
        return askDestination(parent, title, suggestedName, QStringLiteral("JSON (*.json)"));
    };
    e.write = [](const std::string& path, const std::string& bytes) -> std::expected<void, std::string> {
        if (AtomicFile::write(path, bytes, 0644)) return {};
        // `errno` is saved at once, before building the message can overwrite it.
        const int error = errno;
        return std::unexpected(Localized::format("Le fichier « %@ » n'a pas pu être enregistré : %@",
                                                 {path, std::strerror(error)}));
    };
    // The title is looked up once and copied into both functions, so it keeps the language in
    // force when the environment was made.
    const QString title = QString::fromStdString(Localized::string("Exporter l'événement"));
    e.showError = [parent, title](const QString& message) { showBox(parent, true, title, message); };
    e.showSaved = [parent, title](const QString& message) { showBox(parent, false, title, message); };
    return e;
}

}  // namespace quorrin
