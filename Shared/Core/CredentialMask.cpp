/*
 * Replaces the secret parts of URLs, program arguments and command lines with a mask and copies
 * the rest. commandLine splits its text at spaces and gives the words to arguments, which masks a
 * word that follows a secret option and hands the others to argument. That method recognises the
 * form of a single word and calls url, or itself for a nested value. Whether a name is secret is
 * decided in one place, isSecretName.
 */
#include "Shared/Core/CredentialMask.hpp"

#include <array>
#include <cctype>

namespace quorrin {

namespace {

// Words that count at the start or the end of a word ("tokens", "accesstoken").
constexpr std::array<std::string_view, 6> secretWords = {"token", "secret", "password", "passwd", "bearer", "credential"};
// Whole words only.
constexpr std::array<std::string_view, 5> wholeWords = {"key", "keys", "pass", "pwd", "oauth"};

// The cast is needed because the cctype functions are undefined for negative values other than
// EOF, and a char beyond ASCII may be negative.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Expects a word already in lower case, as isSecretName builds it. "key" counts alone or at the
// end of a word, so "apikey" is secret and "keyboard" is not.
bool secretWord(const std::string& word) {
    if (word.empty()) return false;
    for (auto w : wholeWords)
        if (word == w) return true;
    // "authorization", "authtoken"; "apikey", "privatekey".
    if (word.starts_with("auth") || word.ends_with("key")) return true;
    for (auto w : secretWords)
        if (word.starts_with(w) || word.ends_with(w)) return true;
    return false;
}

// An option's or a variable's name: letters, digits, "_", "-" and ".".
bool isNameText(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isAlnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// "k=v&k2=v2": the values of secret keys masked.
std::string maskedPairs(std::string_view pairs) {
    std::string out;
    std::size_t start = 0;
    while (start <= pairs.size()) {
        std::size_t end = pairs.find('&', start);
        if (end == std::string_view::npos) end = pairs.size();
        std::string_view pair = pairs.substr(start, end - start);
        // The first "=" ends the key, so a value that itself holds "=" is masked whole.
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && CredentialMask::isSecretName(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1)).append(CredentialMask::masked);
        } else {
            out.append(pair);
        }
        // The last piece has no "&" after it. In "a=1&" the last piece is empty, and the text
        // comes out unchanged.
        if (end == pairs.size()) break;
        out.push_back('&');
        start = end + 1;
    }
    return out;
}

}  // namespace

// Cuts the name into lower-case words, at characters that are neither letters nor digits and where
// a capital follows a small letter, and stops at the first secret one. "accessToken" gives
// "access" and "token"; "X-Api-Key" gives "x", "api" and "key"; "APIKEY" stays one word and counts
// because it ends in "key".
bool CredentialMask::isSecretName(std::string_view name) {
    std::string word;
    char previous = 0;
    for (char c : name) {
        if (!isAlnum(c)) {
            if (secretWord(word)) return true;
            word.clear();
        } else {
            if (std::isupper(static_cast<unsigned char>(c)) && std::islower(static_cast<unsigned char>(previous))) {
                if (secretWord(word)) return true;
                word.clear();
            }
            word.push_back(lower(c));
        }
        previous = c;
    }
    // No boundary follows the last word, so it is judged here. An empty name ends here too and is
    // not secret.
    return secretWord(word);
}

std::string CredentialMask::url(std::string_view url) {
    std::string out;
    std::string_view rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        out.append(rest.substr(0, scheme + 3));
        rest.remove_prefix(scheme + 3);
        // The authority is cut off first, so that an "@" in the path or the query is not taken for
        // the end of a user part.
        const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, authorityEnd);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            out.append(masked);
            authority.remove_prefix(at);
        }
        out.append(authority);
        rest.remove_prefix(authorityEnd);
    }
    const std::size_t query = rest.find('?');
    const std::size_t fragment = rest.find('#');
    if (query == std::string_view::npos && fragment == std::string_view::npos) return out.append(rest);
    const std::size_t pathEnd = std::min(query, fragment);
    out.append(rest.substr(0, pathEnd));
    // npos is the largest size_t, so a missing "?" makes this false and a missing "#" lets the
    // query run to the end. A "?" after the "#" belongs to the fragment.
    if (query < fragment) {
        const std::size_t queryEnd = std::min(fragment, rest.size());
        out.push_back('?');
        out.append(maskedPairs(rest.substr(query + 1, queryEnd - query - 1)));
    }
    // Fragments can carry secrets as well: OAuth's implicit flow returns its access_token there.
    // In "#access_token=x&state=y" only the x is masked.
    if (fragment != std::string_view::npos) {
        out.push_back('#');
        out.append(maskedPairs(rest.substr(fragment + 1)));
    }
    return out;
}

std::string CredentialMask::argument(std::string_view arg) {
    // "--name=value", "-name=value".
    if (arg.starts_with('-')) {
        const std::size_t eq = arg.find('=');
        // An option without "=" has no value of its own; arguments deals with the one in the next
        // word.
        if (eq == std::string_view::npos) return std::string(arg);
        std::string_view name = arg.substr(0, eq);
        const std::string_view value = arg.substr(eq + 1);
        std::string out(arg.substr(0, eq + 1));
        while (name.starts_with('-')) name.remove_prefix(1);
        return isSecretName(name) ? out.append(masked) : out.append(argument(value));
    }
    // This must precede the header form below, which would take "https" for a header name that is
    // not secret and return the URL unmasked.
    if (arg.find("://") != std::string_view::npos) return url(arg);
    for (std::string_view scheme : {"Bearer ", "Basic "})
        if (startsWithNoCase(arg, scheme)) return std::string(arg.substr(0, scheme.size())).append(masked);
    // "Name: value", a header line.
    if (auto colon = arg.find(':'); colon != std::string_view::npos && isNameText(arg.substr(0, colon))) {
        if (!isSecretName(arg.substr(0, colon))) return std::string(arg);
        // The blanks after the colon are kept, so "X-Api-Key: abc" becomes "X-Api-Key: " and the
        // mask.
        std::size_t valueStart = colon + 1;
        while (valueStart < arg.size() && arg[valueStart] == ' ') ++valueStart;
        return std::string(arg.substr(0, valueStart)).append(masked);
    }
    // "NAME=value", a variable given to a program.
    if (auto eq = arg.find('='); eq != std::string_view::npos && isNameText(arg.substr(0, eq))) {
        if (isSecretName(arg.substr(0, eq))) return std::string(arg.substr(0, eq + 1)).append(masked);
        return std::string(arg.substr(0, eq + 1)).append(argument(arg.substr(eq + 1)));
    }
    return std::string(arg);
}

// Gives back exactly one word for each word it gets, in the same order; commandLine relies on
// this.
std::vector<std::string> CredentialMask::arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    bool valueOfSecret = false;
    for (const auto& arg : args) {
        // A lone "-" is not an option, so after a secret option it is masked as the value.
        const bool option = arg.starts_with('-') && arg.size() > 1;
        if (valueOfSecret && !option) {
            out.emplace_back(masked);
            valueOfSecret = false;
            continue;
        }
        out.push_back(argument(arg));
        std::string_view name = arg;
        while (name.starts_with('-')) name.remove_prefix(1);
        // Only an option without "=" makes the next word secret: "--token abc" masks "abc",
        // whereas "--token=abc" was already dealt with by argument.
        valueOfSecret = option && arg.find('=') == std::string::npos && isSecretName(name);
    }
    return out;
}

std::string CredentialMask::commandLine(std::string_view line) {
    std::vector<std::string> words;
    std::vector<std::string> separators;  // the blanks before each word, kept as they were
    std::size_t i = 0;
    // Each turn stores one run of spaces and the word after it. Either may be empty, as at the
    // start or the end of the line, so the spacing can be restored exactly.
    while (i < line.size()) {
        std::size_t start = i;
        while (i < line.size() && line[i] == ' ') ++i;
        separators.emplace_back(line.substr(start, i - start));
        start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        words.emplace_back(line.substr(start, i - start));
    }
    const auto maskedWords = arguments(words);
    std::string out;
    for (std::size_t w = 0; w < maskedWords.size(); ++w) out.append(separators[w]).append(maskedWords[w]);
    return out;
}

}  // namespace quorrin
