#pragma once
// The two settings the software updater needs from the app's bundle information: the
// address of the update feed and the public key that verifies updates, both checked
// before any updater starts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct UpdateConfiguration {
    // The bundle-information keys the updater reads.
    static constexpr const char* feedURLKey = "QuorrinUpdateFeedURL";
    static constexpr const char* publicKeyKey = "QuorrinUpdatePublicKey";

    enum class Problem { missingFeedURL, invalidFeedURL, missingPublicKey, invalidPublicKey };

    // The parts of an absolute URL that the checks look at.
    struct URL {
        std::string text;    // the whole address
        std::string scheme;  // as written
        std::optional<std::string> host;  // without brackets for an IPv6 literal
        bool operator==(const URL&) const = default;
        // Nothing when the text is not a well-formed URL.
        static std::optional<URL> parse(std::string_view text);
    };

    URL feedURL;
    std::string publicKey;  // trimmed, as written

    bool operator==(const UpdateConfiguration&) const = default;

    // From the bundle information (none: no dictionary at all); a key of another type
    // counts as absent.
    static std::expected<UpdateConfiguration, Problem> from(const PlistValue* infoDictionary);
    static std::expected<UpdateConfiguration, Problem> make(const std::optional<std::string>& feedURL,
                                                           const std::optional<std::string>& publicKey);
    // https with a host; http only to this computer ("localhost", "127.0.0.1", "::1").
    static bool isAcceptable(const URL& url);
};

// "missingFeedURL", "invalidFeedURL", "missingPublicKey", "invalidPublicKey".
std::string_view rawValue(UpdateConfiguration::Problem problem);

}  // namespace quorrin
