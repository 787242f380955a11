/*
 * Turns two optional texts into a checked updater configuration or the first problem found.
 * Control runs from the dictionary through make, which trims each text, parses and judges the
 * address, then decodes the key. The address comes before the key, so when both are bad only the
 * address problem is reported.
 */
#include "Shared/App/UpdateConfiguration.hpp"

#include <cctype>

#include "Shared/Core/TextServices.hpp"
#include "platform/core/PlistJSON.hpp"

namespace quorrin {

namespace {

// The cast matters: the character functions are undefined for negative values, which a plain char
// can hold for non-ASCII bytes.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters a URL may hold as they are (RFC 3986 reserved and unreserved) and "%" escapes.
bool wellFormedCharacters(std::string_view text) {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end fails, while "%2F" passes and
            // the loop skips its two digits.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool isSchemeText(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Blank text counts as missing, and so does text starting with "$(", the form of a build variable
// left unexpanded. The trimmed text is handed back through the second parameter, which stays
// untouched when there is no value at all.
bool isMissing(const std::optional<std::string>& value, std::string& trimmed) {
    if (!value) return true;
    trimmed = TextServices::trimmingWhitespaceAndNewlines(*value);
    return trimmed.empty() || trimmed.starts_with("$(");
}

}  // namespace

std::string_view rawValue(UpdateConfiguration::Problem problem) {
    switch (problem) {
        case UpdateConfiguration::Problem::missingFeedURL: return "missingFeedURL";
        case UpdateConfiguration::Problem::invalidFeedURL: return "invalidFeedURL";
        case UpdateConfiguration::Problem::missingPublicKey: return "missingPublicKey";
        case UpdateConfiguration::Problem::invalidPublicKey: return "invalidPublicKey";
    }
    // Reached only by a value outside the enumeration; a new problem needs its own case above.
    return "invalidFeedURL";
}

// Splits only as far as the checks need. Relative text such as "feed.xml" still parses, with an
// empty scheme and no host, and is turned down later by isAcceptable.
std::optional<UpdateConfiguration::URL> UpdateConfiguration::URL::parse(std::string_view text) {
    if (text.empty() || !wellFormedCharacters(text)) return std::nullopt;
    URL url;
    url.text = std::string(text);
    std::string_view rest = text;
    const auto colon = rest.find(':');
    const auto stop = rest.find_first_of("/?#");
    // A colon after the first "/", "?" or "#" belongs to the path or query, not to a scheme.
    // "localhost:8080/x" reads as scheme "localhost" without a host.
    if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop) &&
        isSchemeText(rest.substr(0, colon))) {
        url.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view port;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            // "[::1]:8080" gives host "::1" and port ":8080"; isAcceptable compares against the
            // form without brackets.
            url.host = std::string(authority.substr(1, close - 1));
            port = authority.substr(close + 1);
            if (!port.empty() && !port.starts_with(':')) return std::nullopt;
        } else {
            const auto p = authority.find(':');
            url.host = std::string(authority.substr(0, p));
            if (p != std::string_view::npos) port = authority.substr(p);
        }
        if (!port.empty()) {
            // The port still carries its colon, which is skipped here; a colon with no digits
            // after it is accepted.
            for (char c : port.substr(1))
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
    }
    return url;
}

bool UpdateConfiguration::isAcceptable(const URL& url) {
    if (!url.host || url.host->empty() || url.scheme.empty()) return false;
    // The scheme and host are kept as written, so case is folded here before comparing.
    const std::string scheme = TextServices::lowercased(url.scheme);
    if (scheme == "https") return true;
    if (scheme == "http") {
        const std::string host = TextServices::lowercased(*url.host);
        return host == "localhost" || host == "127.0.0.1" || host == "::1";
    }
    return false;
}

std::expected<UpdateConfiguration, UpdateConfiguration::Problem> UpdateConfiguration::make(
    const std::optional<std::string>& feedURL, const std::optional<std::string>& publicKey) {
    std::string feed;
    if (isMissing(feedURL, feed)) return std::unexpected(Problem::missingFeedURL);
    auto url = URL::parse(feed);
    if (!url || !isAcceptable(*url)) return std::unexpected(Problem::invalidFeedURL);
    std::string key;
    if (isMissing(publicKey, key)) return std::unexpected(Problem::missingPublicKey);
    auto bytes = PlistJSON::fromBase64(key);
    // Decoding serves only to check for exactly 32 bytes; the configuration keeps the trimmed
    // text, not the bytes.
    if (!bytes || bytes->size() != 32) return std::unexpected(Problem::invalidPublicKey);
    return UpdateConfiguration{std::move(*url), std::move(key)};
}

std::expected<UpdateConfiguration, UpdateConfiguration::Problem> UpdateConfiguration::from(
    const PlistValue* infoDictionary) {
    // Without a usable dictionary both values are absent, which make reports as missingFeedURL.
    if (!infoDictionary || !infoDictionary->isDictionary()) return make(std::nullopt, std::nullopt);
    return make(infoDictionary->stringFor(feedURLKey), infoDictionary->stringFor(publicKeyKey));
}

}  // namespace quorrin
