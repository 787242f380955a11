#pragma once
// Builders for what the fixture tree cannot hold as text: binary property lists and the
// TCC database (made with the SQLite C API, so no sqlite3 program is needed).
#include <plist/plist.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Shared/Scan/ScanEnvironment.hpp"
#include "tests/fixtures/inventory/TestTree.hpp"

namespace quorrin::testing {

// Writes an Info.plist in binary form with the given identifier and, when given, version.
inline void writeBinaryInfoPlist(const TestTree& tree, const std::string& bundleRelative, const std::string& identifier,
                                 const std::optional<std::string>& version) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
    if (version) plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version->c_str()));
    plist_dict_set_item(dict, "CFBundlePackageType", plist_new_string("APPL"));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    tree.write(bundleRelative + "/Contents/Info.plist", std::string(bin, length));
    std::free(bin);
}

struct TCCRow {
    std::optional<std::string> service;
    std::optional<std::string> client;
    int authValue = 2;
    std::optional<double> lastModified;
};

// Creates a TCC database with an access table holding the rows, in order.
inline void writeTCCDatabase(const std::string& path, const std::vector<TCCRow>& rows) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot create the TCC database");
    sqlite3_exec(db,
                 "CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, auth_value INTEGER, "
                 "auth_reason INTEGER, last_modified INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO access (service, client, client_type, auth_value, auth_reason, last_modified) "
                           "VALUES (?1, ?2, 0, ?3, 2, ?4)", -1, &insert, nullptr);
    for (const auto& row : rows) {
        sqlite3_reset(insert);
        if (row.service) sqlite3_bind_text(insert, 1, row.service->c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert, 1);
        if (row.client) sqlite3_bind_text(insert, 2, row.client->c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert, 2);
        sqlite3_bind_int(insert, 3, row.authValue);
        if (row.lastModified) sqlite3_bind_double(insert, 4, *row.lastModified);
        else sqlite3_bind_null(insert, 4);
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// The computer of the tree's "root" folder, with its "home" folder as the user's.
inline ScanEnvironment homeAt(const TestTree& tree) {
    return ScanEnvironment::rootedAt(tree.path("root"), tree.path("home"));
}

inline std::string tccPath(const std::string& home) {
    return home + "/Library/Application Support/com.apple.TCC/TCC.db";
}

// The fixture Mac: tests/fixtures/inventory/{root,home} copied into a fresh tree, with the
// user's two binary-plist bundles and a TCC database of granted and refused rows.
struct FixtureMac {
    TestTree tree;
    ScanEnvironment env;

    FixtureMac() {
        tree.copyFixture("root", "root");
        tree.copyFixture("home", "home");
        writeBinaryInfoPlist(tree, "home/Applications/Claude.app", "com.anthropic.claudefordesktop", "0.9.0");
        writeBinaryInfoPlist(tree, "home/Applications/ChatGPT.app", "com.openai.chat", "1.2025.1");
        writeTCCDatabase(tccPath(home()), {
            {"kTCCServiceMicrophone", "com.anthropic.claudefordesktop", 2, 1700000000.5},
            {"kTCCServiceCamera", "com.anthropic.claudefordesktop", 0, 1700000001},
            {"kTCCServiceScreenCapture", "com.openai.chat", 2, std::nullopt},
            {"kTCCServiceAccessibility", "com.example.other", 2, 1},
            {"kTCCServiceSystemPolicyDocumentsFolder", "com.anthropic.claudefordesktop", 3, 1700000002},
            {"kTCCServiceListenEvent", "com.openai.chat", 1, 1700000003},
        });
        env = ScanEnvironment::rootedAt(tree.path("root"), home());
        env.runningBundleIdentifiers = [] { return std::set<std::string>{"com.openai.chat", "com.example.other"}; };
    }
    std::string home() const { return tree.path("home"); }
    std::string appSupport(const std::string& relative) const { return home() + "/Library/Application Support/" + relative; }
};

// The fixture Linux desktop: tests/fixtures/inventory-linux/{root,home} copied into a fresh
// tree (a Debian or Ubuntu user's home, the system's folders below "root"), with the links
// a package manager makes, and the session's PATH.
struct FixtureLinux {
    TestTree tree;
    ScanEnvironment env;

    FixtureLinux() {
        tree.copyFixture("../inventory-linux/root", "root");
        tree.copyFixture("../inventory-linux/home", "home");
        // Claude Code's native installer links its command to the current version; the
        // Debian package of Cursor links its command into /usr/bin.
        tree.symlink(home() + "/.local/share/claude/versions/1.0.88", "home/.local/bin/claude");
        tree.symlink("../share/cursor/cursor", "root/usr/bin/cursor");
        ScanEnvironment::LinuxVariables variables;
        variables.path = "/usr/local/bin:/usr/bin:/bin:/snap/bin:relative/bin";
        env = ScanEnvironment::linuxRootedAt(root(), home(), variables);
    }
    std::string home() const { return tree.path("home"); }
    std::string root() const { return tree.path("root"); }
};

}  // namespace quorrin::testing
