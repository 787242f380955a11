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

class ScanState {
public:
    enum class Kind { partial, unavailable, complete };

    static ScanState partial(std::string reason) { return ScanState(Kind::partial, std::move(reason)); }
    static ScanState unavailable(std::string reason) { return ScanState(Kind::unavailable, std::move(reason)); }
    static ScanState complete() { return ScanState(Kind::complete, {}); }

    // The reason of an unavailable TCC source when macOS 27 or later moved the database.
    // The app recognises this exact text; never reword it on one side only.
    static constexpr std::string_view tccMovedByMacOS27Reason = "Base TCC déplacée par macOS 27";
    // The reason of an unavailable TCC source on a system that keeps no such database.
    // The app recognises this exact text too.
    static constexpr std::string_view tccNotOfferedReason = "Aucune base TCC sur ce système";

    Kind kind() const { return kind_; }
    // Empty for a complete state.
    const std::string& reason() const { return reason_; }
    bool isUnavailable() const { return kind_ == Kind::unavailable; }
    bool isPartial() const { return kind_ == Kind::partial; }
    bool isComplete() const { return kind_ == Kind::complete; }

    // Folds several verdicts into one: any unavailable state wins (its reasons joined by
    // " ; " in order, partial reasons dropped); else any partial state; else complete.
    static ScanState combine(const std::vector<ScanState>& states);

    // The "scanStates" dictionary: one {"state", "reason"} entry per source that is not
    // complete, keyed by the source's raw value.
    static PlistValue encode(const std::map<ScanSource, ScanState>& states);
    // Reads "scanStates" back leniently; never fails. Complete sources have no entry.
    static std::map<ScanSource, ScanState> decode(const PlistValue* value);

    bool operator==(const ScanState&) const = default;

private:
    ScanState(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
    Kind kind_;
    std::string reason_;
};

// What a scanner returns: its payload and the verdict on the scan that produced it.
template <typename Items>
struct ScanResult {
    Items items;
    ScanState state;
    bool operator==(const ScanResult&) const = default;
};

}  // namespace quorrin
