#pragma once
// A Protection question put to the person at the computer, the four possible answers and
// their wire forms. A question names every file and operation that waits on it: an answer
// covers what the person was shown, and nothing else (see ESAskQueue).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

// What an access held in Ask mode does to its file, as the person is told and as a grant
// covers it: a grant to `write` covers reads too; `remove` and `rename` (a new name or a
// moved name, links and exchanges included) are covered only by a grant to themselves.
enum class ESOperation { read, write, remove, rename };

inline constexpr std::array<ESOperation, 4> allESOperations{ESOperation::read, ESOperation::write,
                                                            ESOperation::remove, ESOperation::rename};
// "read", "write", "remove", "rename".
const char* rawValue(ESOperation operation);
std::optional<ESOperation> esOperationFrom(std::string_view raw);

// A set of operations as a grant holds them.
using ESOperations = unsigned;
inline constexpr ESOperations bit(ESOperation operation) { return 1u << static_cast<unsigned>(operation); }
// Whether a grant to `granted` lets `asked` through.
inline constexpr bool covers(ESOperations granted, ESOperation asked) {
    return (granted & bit(asked)) != 0 || (asked == ESOperation::read && (granted & bit(ESOperation::write)) != 0);
}

// What an answer covers, by the operations its question showed. The one table that the root
// program's grants, the lasting permissions in the settings, the question panel, an event's
// allowances and the settings list all read:
//
//                  shown: reads only   a write (or creation)   a removal or a rename
//   "once"                reads        reads and writes        what was shown (and reads
//                                                              with a write)
//   "hour", "always"      reads        reads and writes        everything
//
// "once" holds for the processes that asked (10 s); "hour" and "always" hold for the tool in
// the whole zone, and are kept in the settings with their scope.
enum class ESGrantScope { read, write, all };
// "read", "write", "all".
const char* rawValue(ESGrantScope scope);
std::optional<ESGrantScope> esGrantScopeFrom(std::string_view raw);
// The operations a scope lets through.
ESOperations operationsOf(ESGrantScope scope);
// The scope of a lasting answer given to a question that showed `shown`.
ESGrantScope lastingScopeOf(ESOperations shown);
// A kept permission's scope, in two fields that every reader and writer of the settings and
// of the rules shares: "readOnly" (what every version writes: true for reads alone) and
// "scope" ("write" beside "readOnly": reads and writes; older readers then grant reads
// only). Reading: `readOnly` is whether "readOnly" is there and anything but a plain false;
// `scope` is "scope"'s text when there is one (nothing: absent). A damaged or unknown value
// grants less: reads.
ESGrantScope keptScopeOf(bool readOnly, const std::optional<std::string_view>& scope, bool scopeMistyped = false);
// What to write: "readOnly" true for every scope but `all`, "scope" only for `write`.
inline bool keptReadOnly(ESGrantScope scope) { return scope != ESGrantScope::all; }
inline bool keptScopeWritten(ESGrantScope scope) { return scope == ESGrantScope::write; }

// The file an access was asked for, as it was then (device and inode): a grant holds that
// file, never its name.
struct ESFileID {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const ESFileID&) const = default;
    auto operator<=>(const ESFileID&) const = default;
};

// One file a question stands for, and what is done to it.
struct ESQuestionItem {
    std::string path;
    ESOperation operation = ESOperation::write;
    std::optional<std::string> destination{};  // a rename's new name, when known

    bool operator==(const ESQuestionItem&) const = default;
};

struct ESQuestion {
    std::int64_t id = 0;
    std::string tool;
    std::string zone;
    std::string path;
    std::string program;
    std::int32_t pid = 0;
    double closesAt = 0;  // wall clock, seconds since 1970
    // What the first access does to `path`; nothing from a sender that does not say.
    std::optional<ESOperation> operation{};
    // Every file and operation the answer applies to, in order of arrival, the first access
    // first; at most `itemLimit`. Empty from a sender that does not list them: then the
    // question stands for `path` alone.
    std::vector<ESQuestionItem> items{};
    // Accesses the answer also applies to beyond the list: other files, with operations
    // that the list already shows.
    std::int64_t moreItems = 0;

    static constexpr std::size_t itemLimit = 64;

    bool operator==(const ESQuestion&) const = default;

    // The list to show: `items`, or `path` alone when the sender gave none.
    std::vector<ESQuestionItem> shownItems() const;
    // Every operation shown.
    ESOperations shownOperations() const;
    // The scope of a lasting answer ("hour", "always") to this question.
    ESGrantScope lastingScope() const { return lastingScopeOf(shownOperations()); }

    // The seven entries of the original form, plus, when there is something to say,
    // "operation", "items" (an array of dictionaries: "path", "operation", "destination"
    // when known) and "moreItems", which older readers pass over.
    PlistValue::Dictionary dictionary() const;
    // Nothing when "id", "tool", "zone", "path" or "closesAt" is missing or mistyped. Items
    // that do not read (no path, an unknown operation) are dropped, and those beyond
    // `itemLimit` are counted in `moreItems`.
    static std::optional<ESQuestion> from(const PlistValue& dictionary);

    // The long-poll reply: {"question": …} or an empty dictionary.
    static PlistValue::Dictionary pollReply(const std::optional<ESQuestion>& question);
    static std::optional<ESQuestion> fromPollReply(const PlistValue& reply);
};

enum class ESAnswer { refuse, once, hour, always };

inline constexpr std::array<ESAnswer, 4> allESAnswers{ESAnswer::refuse, ESAnswer::once, ESAnswer::hour,
                                                      ESAnswer::always};
const char* rawValue(ESAnswer answer);
// Exactly one of the four words (case counts), or nothing.
std::optional<ESAnswer> esAnswerFrom(std::string_view raw);
// How the extension reads an answer text: anything but the four words is a refusal.
inline ESAnswer esAnswerOrRefuse(std::string_view raw) { return esAnswerFrom(raw).value_or(ESAnswer::refuse); }
inline bool allows(ESAnswer answer) { return answer != ESAnswer::refuse; }
// What `answer` given to a question that showed `shown` lets through (the table above).
ESOperations coverageOf(ESAnswer answer, ESOperations shown);

// Why a question ended refused, said in the answer's place by whoever ended it: the user
// ("refuse"), nobody in time ("unanswered"), the user quitting the app ("app-closed"), the
// app that held it ending or no longer answering ("app-gone"), no app to ask ("nobody").
// Older root programs read each of these words as a refusal.
enum class ESRefusal { byUser, unanswered, appClosed, appGone, nobody };
const char* rawValue(ESRefusal refusal);
// The refusal an answer word stands for when it is none of the three that allow: one of the
// words above, the user's refusal for any other.
ESRefusal esRefusalOf(std::string_view raw);

}  // namespace quorrin
