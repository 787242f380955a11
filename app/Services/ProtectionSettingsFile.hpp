#pragma once
// The app's reader and writer of the user's Protection settings, "protection.json" in the
// app's support folder. The daemon and the extension read the same file (ESProtectionSettings).
//
// Nothing is kept in memory: every query reads the file afresh and every change is a
// read-modify-write of the whole JSON object, keeping keys and exception entries the app
// does not know. A missing or damaged file reads as Protection off, "ask" absent and no
// exceptions. A change to a file that exists but cannot be read as a JSON object writes
// nothing and fails, so the user's settings are never replaced by a fragment of them.
// Every change reports its result; after a successful write the change notification
// `didChange` is posted in a later turn of the main thread, with the file's path as its
// object. Used on the main thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"

namespace quorrin {

class ProtectionSettingsFile {
public:
    static constexpr const char* didChange = "Quorrin.protectionSettingsDidChange";

    // A lasting permission of an AI tool in one zone, until an instant or without end, for
    // every operation or for reads only: the entry every program reads from the file.
    struct Exception : ESProtectionSettings::ExceptionEntry {
        bool operator==(const Exception&) const = default;
        // Identity in lists: tool, U+0000, path.
        std::string id() const;
        // The catalogue's display name of the tool, or the identifier itself.
        std::string toolName() const;
    };

    // Posts a notification: name, object.
    using Poster = std::function<void(const std::string&, const std::string&)>;

    // `post` empty: the app's default notification centre, in a later turn of the main loop.
    explicit ProtectionSettingsFile(std::string url, Poster post = {});

    // ~/.config/quorrin/protection.json (the settings folder), computed once per process.
    static const ProtectionSettingsFile& standard();

    const std::string& url() const { return url_; }

    // A change's result: nothing, or the French description of why nothing was written.
    using Result = std::expected<void, std::string>;

    bool isEnabled() const;
    Result setEnabled(bool on) const;
    std::optional<bool> ask() const;
    Result setAsk(bool on) const;
    // The well-formed entries of "exceptions" that end after `now`, in file order; a
    // malformed entry is skipped (and logged), the others still count.
    std::vector<Exception> exceptions(double now) const;
    // Adds the permission for the tool and zone. An exception for the same tool and zone that
    // it covers whole (its operations, until its end) gives way to it; one that lets through
    // more, or for longer, stays beside it: a later, narrower answer ("Pendant 1 heure" to a
    // write after "Toujours" to reads) takes nothing the user gave before. An exception
    // that covers it already is left as it is. Expired entries are dropped from the file on
    // the way; malformed ones are kept as they are.
    // `scope`: what the permission lets through, as the answer it comes from covers it
    // (ESQuestion::lastingScope, lastingScopeOf).
    Result allow(const std::string& tool, const std::string& zone, std::optional<double> until, double now,
                 ESGrantScope scope) const;
    // A scope in words: "lecture seule", "lecture et écriture", "tout, suppressions comprises".
    static std::string scopeText(ESGrantScope scope);
    // Removes every entry equal to `exception`; the file is rewritten even when none matched.
    Result remove(const Exception& exception) const;
    Result remove(const Exception& exception, double now) const;

    // The bundle identifier of the first catalogue entry whose name is exactly `name`.
    static std::optional<std::string> tool(const std::string& name);
    // The zone of `zones` that contains `path`, the longest (tilde-expanded) first; the
    // earlier one of equal length. Returned as listed. Plain text comparison at folder
    // boundaries.
    static std::optional<std::string> zone(const std::string& path, const std::vector<std::string>& zones);
    // A leading "~" (alone or before "/") replaced by the home folder.
    static std::string expandingTilde(const std::string& path);

private:
    std::string url_;
    Poster post_;

    Result save(const std::vector<Exception>& exceptions) const;
};

}  // namespace quorrin
