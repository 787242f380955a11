#pragma once
// Attribution of a file change seen by the daemon to an event of the extension, and the
// app named for that event.
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/EndpointSecurity/ESFileEvent.hpp"

namespace quorrin {

struct ESOrigin {
    std::string appName;
    std::string bundleIdentifier;  // app bundle id, tool id or signing id (may be empty)
    std::string iconSymbol;
    bool operator==(const ESOrigin&) const = default;
};

struct ESAttribution {
    using Kinds = std::set<ESFileEvent::Kind>;
    // The kinds of the Endpoint Security program's own events that touch a path, and of
    // everyone else's, within the bounds an event explains a change in.
    struct OwnChanges {
        // `undone`: the changes of others' that the program refused after they were made
        // and put back (a removal, a rename, a creation); `allowed`: the changes of an AI
        // tool that the user let through, each journaled as the user's answer.
        Kinds own, others, undone, allowed;
        // False when the program could not be asked (no link to it, while it starts again):
        // nothing is known then of what it did or refused.
        bool asked = true;
        bool operator==(const OwnChanges&) const = default;
    };
    // Name and icon of an identifier the catalogue knows, or nothing.
    using CatalogName = std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)>;

    // The name and icon of activity that no app can be named for.
    static constexpr const char* unknownAppName = ActivityEventRecord::unknownAppName;
    static constexpr const char* unknownAppIcon = "folder.badge.questionmark";

    static Kinds allFileKinds() {
        using K = ESFileEvent::Kind;
        return {K::create, K::write, K::rename, K::unlink};
    }

    // The event kinds that may explain one change with these flags.
    static Kinds kinds(bool created, bool modified, bool removed, bool renamed);

    // The most recent event of `events` (oldest first) that explains a change of `path`
    // at `at`: kind in `kinds`, touches the path, stamped no later than at + 2 s and no
    // earlier than at - window.
    template <typename Events>
    static std::optional<ESFileEvent> match(std::string_view path, double at, const Kinds& kinds,
                                            const Events& events, double window = 5) {
        for (auto it = std::rbegin(events); it != std::rend(events); ++it) {
            const ESFileEvent& e = *it;
            if (kinds.count(e.kind) && e.touches(path) && e.time <= at + 2 && at - e.time <= window) return e;
        }
        return std::nullopt;
    }
    template <typename Events>
    static std::optional<ESFileEvent> match(std::string_view path, double at, const Events& events) {
        return match(path, at, allFileKinds(), events);
    }

    // When no event touches the path itself: the most recent event of an AI tool, within
    // the same time bounds, that explains the change through a folder. Either it created,
    // removed or renamed something inside `path` (a folder changes with what it holds: its
    // entries, and the times and modes the tool sets on the way down), or it created,
    // removed or renamed a folder above `path` (what is made in a new folder before the
    // extension watches it, what goes with a folder the extension can no longer name when
    // it reads the event).
    template <typename Events>
    static std::optional<ESFileEvent> matchThroughFolder(std::string_view path, double at, const Events& events,
                                                         double window = 5) {
        for (auto it = std::rbegin(events); it != std::rend(events); ++it) {
            const ESFileEvent& e = *it;
            if (!e.tool || !changesEntries(e.kind) || e.time > at + 2 || at - e.time > window) continue;
            if (relatesThroughFolder(e.path, path) || (e.destination && relatesThroughFolder(*e.destination, path)))
                return e;
        }
        return std::nullopt;
    }

    static ESOrigin origin(const ESFileEvent& event, const CatalogName& catalogName);

private:
    static bool changesEntries(ESFileEvent::Kind kind) {
        using K = ESFileEvent::Kind;
        return kind == K::create || kind == K::unlink || kind == K::rename;
    }
    // `touched` lies inside the folder `path`, or is a folder above `path`.
    static bool relatesThroughFolder(std::string_view touched, std::string_view path);
};

}  // namespace quorrin
