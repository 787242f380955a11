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
    // Whether every access shown is a read: a lasting answer to it covers reads alone.
    bool readsOnly() const;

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
// The refusal the daemon gives for the user when nobody answered (the app that held the
// question ended, no app listens): a refusal to every reader, journaled as one for want of
// an answer.
inline constexpr const char* kUnansweredRefusal = "unanswered";

}  // namespace quorrin
