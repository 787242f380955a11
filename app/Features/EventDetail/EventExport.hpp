#pragma once
// Saving one activity event as a small JSON file where the user chooses. The object holds
// "app", "details" (only when the event has some), "kind", "severity", "target" and
// "timestamp", all strings, written with sorted keys, two-space indentation, " : " after each
// key, "/" escaped as "\/", UTF-8 text and no final newline. The file is replaced atomically.
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/Models/ActivityEvent.hpp"

class QWidget;

namespace quorrin {

struct EventExport {
    // The steps that talk to the user and the disk; `live(parent)` uses the save dialog,
    // a modal message box and an atomic write.
    struct Environment {
        // Asks where to save (title, suggested file name); nothing when the user cancels.
        std::function<std::optional<std::string>(const QString& title, const QString& suggestedName)> chooseDestination;
        // Writes the bytes in place of any file at the path; an error text on failure.
        std::function<std::expected<void, std::string>(const std::string& path, const std::string& bytes)> write;
        // Shows a failure, modally.
        std::function<void(const QString& message)> showError;
        // Tells that the file was saved, and where.
        std::function<void(const QString& message)> showSaved;

        static Environment live(QWidget* parent);
    };

    // "Enregistré : <path>", in the user's language.
    static std::string savedMessage(const std::string& path);
    // Where a save dialog starts: the suggested name in the user's documents folder when it
    // exists, else in the home folder; never the folder the app was started from.
    static QString startPath(const QString& suggestedName);
    // The live save dialog and result boxes of the exports.
    static std::optional<std::string> askDestination(QWidget* parent, const QString& title,
                                                     const QString& suggestedName, const QString& filter);
    static void showBox(QWidget* parent, bool failure, const QString& title, const QString& message);

    // "Critique", "Avertissement", "OK", "Information" or "Neutre", whatever the language.
    static std::string_view severityLabel(DSStatusKind kind);
    // "evenement-<whole seconds since 1970>.json".
    static std::string suggestedFileName(const ActivityEvent& event);
    // The instant in UTC to the second: "2026-01-31T09:05:00Z".
    // A JSON string written the way the platform's serialiser writes it (quotes, backslashes
    // and "/" escaped, the usual short escapes, other control characters as \u00xx, UTF-8
    // kept); nothing when the text is not valid UTF-8.
    static std::optional<std::string> jsonString(std::string_view text);
    static std::string timestampText(double secondsSince1970);
    // The file's bytes; an error text when a value is not valid UTF-8.
    static std::expected<std::string, std::string> json(const ActivityEvent& event);

    // Asks for a destination, then writes the event there; a failure is shown, a cancel
    // writes nothing.
    static void exportEvent(const ActivityEvent& event, const Environment& environment);
};

}  // namespace quorrin
