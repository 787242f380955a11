#pragma once
// Credentials written into a command line or an address, masked before they leave the
// daemon: the value of an option, a "NAME=value" pair, a query or fragment key or a header
// field whose name says it carries a secret (token, key, secret, password, auth, bearer,
// credential…), the user information of a URL and the credentials after "Bearer" or
// "Basic" become "***". Names, and everything else, stay as written.
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct CredentialMask {
    static constexpr std::string_view masked = "***";

    // Whether a name says that its value is a credential. The name is cut into words at
    // every character that is not a letter or a digit and where a lower-case letter meets
    // an upper-case one ("apiKey", "api_key", "X-Api-Key", "APIKEY"); a word counts when it
    // begins or ends with "token", "secret", "password", "passwd", "bearer" or
    // "credential", begins with "auth", ends with "key", or is "keys", "pass", "pwd" or
    // "oauth".
    static bool isSecretName(std::string_view name);

    // A command's arguments, in order: each one as `argument` masks it, and the argument
    // after an option whose name is secret ("--token", "abc") masked whole unless it is
    // itself an option.
    static std::vector<std::string> arguments(const std::vector<std::string>& args);
    // One argument on its own: "--name=value" and "NAME=value" (the value masked when the
    // name is secret, else masked as an argument of its own), a URL, a header line
    // "Name: value", or credentials after "Bearer "/"Basic ".
    static std::string argument(std::string_view arg);
    // A URL: its user information, and the values of its secret query and fragment keys.
    static std::string url(std::string_view url);
    // A command line written as one text: each word masked as an argument.
    static std::string commandLine(std::string_view line);
};

}  // namespace quorrin
