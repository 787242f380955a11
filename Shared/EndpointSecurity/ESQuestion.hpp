#pragma once
// A Protection question put to the person at the computer, the four possible answers and
// their wire forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct ESQuestion {
    std::int64_t id = 0;
    std::string tool;
    std::string zone;
    std::string path;
    std::string program;
    std::int32_t pid = 0;
    double closesAt = 0;  // wall clock, seconds since 1970

    bool operator==(const ESQuestion&) const = default;

    PlistValue::Dictionary dictionary() const;
    // Nothing when "id", "tool", "zone", "path" or "closesAt" is missing or mistyped.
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

}  // namespace quorrin
