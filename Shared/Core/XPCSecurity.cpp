/*
 * Builds the code-signing requirement text for a program and sets it on an XPC connection, passing
 * back whether the connection took it.
 */
#include "Shared/Core/XPCSecurity.hpp"

namespace quorrin::XPCSecurity {

namespace {

void appendQuoted(std::string& out, std::string_view value) {
    out.push_back('"');
    for (char c : value) {
        // Without the backslash a quote inside a value would end the string early: a"b is written
        // as "a\"b".
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

std::string requirement(std::string_view identifier, std::string_view team) {
    std::string out;
    // 76 is the fixed text: 11 for "identifier ", 61 for the middle clause, 4 for the quotes.
    out.reserve(76 + identifier.size() + team.size());
    out += "identifier ";
    appendQuoted(out, identifier);
    out += " and anchor apple generic and certificate leaf[subject.OU] = ";
    appendQuoted(out, team);
    return out;
}

std::string appRequirement() { return requirement(appIdentifier, teamID); }

std::string daemonRequirement() { return requirement(daemonIdentifier, teamID); }

bool apply(const std::string& requirementText, xpc::Connection& to) {
    return to.setCodeSigningRequirement(requirementText);
}

bool apply(const std::string& requirementText, const std::shared_ptr<xpc::Connection>& to) {
    return to && to->setCodeSigningRequirement(requirementText);
}

}  // namespace quorrin::XPCSecurity
