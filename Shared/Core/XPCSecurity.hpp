#pragma once
// Code-signing requirements by which each program checks its XPC peer.
#include <memory>
#include <string>
#include <string_view>

#include "platform/xpc/XPC.hpp"

#ifndef QUORRIN_TEAM_ID
#error "QUORRIN_TEAM_ID must be defined by the build (developer team identifier)"
#endif

namespace quorrin::XPCSecurity {

// Developer team identifier of the certificate that signs all three programs; a build
// setting. Our own programs are those signed by this team.
inline constexpr std::string_view teamID = QUORRIN_TEAM_ID;

namespace detail {
constexpr bool isTeamIdentifier(std::string_view t) {
    if (t.size() != 10) return false;
    for (char c : t) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::isTeamIdentifier(teamID), "QUORRIN_TEAM_ID must be 10 letters and digits");

// The app's signing identifier.
inline constexpr std::string_view appIdentifier = "fr.quorrin.app";
// The daemon's signing identifier (its program name).
inline constexpr std::string_view daemonIdentifier = "QuorrinDaemon";

// identifier "<identifier>" and anchor apple generic and certificate leaf[subject.OU] = "<team>"
// with backslashes and double quotes inside both values escaped.
std::string requirement(std::string_view identifier, std::string_view teamID);

// requirement(appIdentifier, teamID) / requirement(daemonIdentifier, teamID).
std::string appRequirement();
std::string daemonRequirement();

// Sets the requirement on the connection before it is resumed. False, with nothing set,
// when the text does not compile; callers then refuse or do not open the connection.
bool apply(const std::string& requirementText, xpc::Connection& to);
bool apply(const std::string& requirementText, const std::shared_ptr<xpc::Connection>& to);

}  // namespace quorrin::XPCSecurity
