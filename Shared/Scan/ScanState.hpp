#pragma once
// How completely an inventory source could be read, and the "scanStates" dictionary that
// carries these verdicts from the daemon to the app. Shared by the daemon and the app.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

// The sources whose scan carries a verdict, in declaration order. `apps`: the folders a
// Linux desktop keeps its apps in.
enum class ScanSource { tcc, browserExtensions, mcp, apps };

const char* rawValue(ScanSource source);
std::optional<ScanSource> scanSourceFrom(std::string_view raw);
// Every source, in declaration order.
const std::vector<ScanSource>& allScanSources();

// Why a source is unavailable when the system itself sets the limit, as a field beside the
// reason that words it: the app tells these apart by this value, never by the wording.
// Raw values are the "limit" key of a "scanStates" entry.
enum class ScanLimit {
    tccMovedByMacOS27,  // macOS 27 or later moved the privacy-grant database
    tccNotOffered,      // the system keeps no such database (every Linux desktop)
};

const char* rawValue(ScanLimit limit);
std::optional<ScanLimit> scanLimitFrom(std::string_view raw);

// A browser whose extensions could not all be read: its name as the app shows it ("Google
// Chrome", "Brave Browser (Flatpak)") and the profiles concerned, by the names the browser
// shows ("Travail"); no profiles: the whole browser (its profiles folder unreadable, or a
// browser of one profile).
struct UnreadBrowser {
    std::string browser;
    std::vector<std::string> profiles;

    // "Google Chrome — Travail, Personnel", or the browser alone.
    std::string place() const;
    // The places joined by " · ".
    static std::string places(const std::vector<UnreadBrowser>& browsers);
    bool operator==(const UnreadBrowser&) const = default;
};

class ScanState {
public:
    enum class Kind { partial, unavailable, complete };

    static ScanState partial(std::string reason) { return ScanState(Kind::partial, std::move(reason)); }
    static ScanState unavailable(std::string reason) { return ScanState(Kind::unavailable, std::move(reason)); }
    static ScanState complete() { return ScanState(Kind::complete, {}); }
    // Partial because of these browsers, said by `reason` ("Extensions illisibles : …").
    static ScanState partial(std::string reason, std::vector<UnreadBrowser> unread) {
        ScanState state(Kind::partial, std::move(reason));
        state.unreadBrowsers_ = std::move(unread);
        return state;
    }

    // Unavailable because of a limit the system sets, worded by `reasonOf(limit)`.
    static ScanState unavailable(ScanLimit limit) {
        ScanState state(Kind::unavailable, std::string(reasonOf(limit)));
        state.limit_ = limit;
        return state;
    }
    // The wording of a limit, sent as the reason beside the field (a peer that does not know
    // the field shows it) and the key of its translation.
    static std::string_view reasonOf(ScanLimit limit);

    Kind kind() const { return kind_; }
    // Empty for a complete state.
    const std::string& reason() const { return reason_; }
    bool isUnavailable() const { return kind_ == Kind::unavailable; }
    bool isPartial() const { return kind_ == Kind::partial; }
    bool isComplete() const { return kind_ == Kind::complete; }
    // The browsers whose extensions were not all read, as a field beside the reason that
    // words them; empty for any other state, and from a peer that does not send them.
    const std::vector<UnreadBrowser>& unreadBrowsers() const { return unreadBrowsers_; }
    // The system's limit that made the source unavailable; none for any other state.
    const std::optional<ScanLimit>& limit() const { return limit_; }

    // Folds several verdicts into one: any unavailable state wins (its reasons joined by
    // " ; " in order, partial reasons dropped; the limit kept when every unavailable state
    // has that one); else any partial state (the unread browsers
    // of each kept too); else complete.
    static ScanState combine(const std::vector<ScanState>& states);

    // The "scanStates" dictionary: one {"state", "reason"} entry per source that is not
    // complete, keyed by the source's raw value, with "unreadBrowsers" (a list of
    // {"browser", "profiles"}) when there are any, and "limit" when the system set one.
    static PlistValue encode(const std::map<ScanSource, ScanState>& states);
    // Reads "scanStates" back leniently; never fails. Complete sources have no entry. An
    // unavailable entry without "limit" (from a daemon older than the field) whose reason is
    // exactly a limit's wording gets that limit.
    static std::map<ScanSource, ScanState> decode(const PlistValue* value);

    bool operator==(const ScanState&) const = default;

private:
    ScanState(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
    Kind kind_;
    std::string reason_;
    std::vector<UnreadBrowser> unreadBrowsers_;
    std::optional<ScanLimit> limit_;
};

// What a scanner returns: its payload and the verdict on the scan that produced it.
template <typename Items>
struct ScanResult {
    Items items;
    ScanState state;
    bool operator==(const ScanResult&) const = default;
};

}  // namespace quorrin
