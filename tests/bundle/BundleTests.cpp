// The assembled Quorrin.app: its three programs, the launch-agent description and the
// identity record whose hashes match the programs.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/xpc/CodeIdentity.hpp"

namespace quorrin {
namespace {

// The path comes from the build, so the tests look at the bundle that the build assembled.
const std::string kBundle = QUORRIN_BUNDLE_PATH;
// Relative to the bundle, like the paths in the identity record, so both tests can use it as it
// stands.
const std::string kExtension =
    "Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/"
    "fr.quorrin.app.endpointsecurity";

// Hashes the raw bytes and returns lower-case hex, the form in which the record is compared. A
// file that cannot be opened gives the hash of empty content, not an error.
std::string fileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* digits = "0123456789abcdef";
        // High half first, then low: the byte 0xAF becomes "af".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

// Returns an empty string when the key is missing or its value is not a string. The text belongs
// to the node, so it is copied out and not freed here.
std::string stringIn(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    uint64_t n = 0;
    const char* p = plist_get_string_ptr(node, &n);
    return p ? std::string(p, n) : std::string();
}

TEST(Bundle, HoldsTheThreeProgramsAndTheLaunchAgentDescription) {
    for (const auto& rel : std::vector<std::string>{"Contents/MacOS/Quorrin", "Contents/MacOS/QuorrinDaemon", kExtension}) {
        struct stat st{};
        ASSERT_EQ(::stat((kBundle + "/" + rel).c_str(), &st), 0) << rel;
        // Any one of the three execute bits is enough; a folder fails on S_ISREG even though it
        // usually has them set.
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111)) << rel << " is not an executable file";
    }
    std::ifstream in(kBundle + "/Contents/Library/LaunchAgents/fr.quorrin.daemon.plist");
    ASSERT_TRUE(in) << "no launch-agent description";
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist_t root = nullptr;
    plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    // Frees the whole tree on each way out, including the early return of a failed ASSERT. The
    // nodes fetched below belong to the tree and need no freeing of their own.
    std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
    EXPECT_EQ(stringIn(root, "Label"), "fr.quorrin.daemon");
    EXPECT_EQ(stringIn(root, "BundleProgram"), "Contents/MacOS/QuorrinDaemon");
    plist_t services = plist_dict_get_item(root, "MachServices");
    ASSERT_NE(services, nullptr);
    EXPECT_NE(plist_dict_get_item(services, "fr.quorrin.daemon.xpc"), nullptr);
}

TEST(Bundle, RecordsEachProgramsIdentityWithItsCurrentHash) {
    auto record = xpc::readIdentityRecord(kBundle);
    ASSERT_TRUE(record) << record.error();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Contents/MacOS/Quorrin", "fr.quorrin.app"},
        {"Contents/MacOS/QuorrinDaemon", "QuorrinDaemon"},
        {kExtension, "fr.quorrin.app.endpointsecurity"},
    };
    // The same size, together with finding three different paths below, means that the record
    // holds no further entries.
    ASSERT_EQ(record->size(), expected.size());
    for (const auto& [path, identifier] : expected) {
        // Looked up by path, so the order of the record does not matter.
        auto it = std::find_if(record->begin(), record->end(), [&](const auto& r) { return r.path == path; });
        ASSERT_NE(it, record->end()) << path << " is not recorded";
        EXPECT_EQ(it->identifier, identifier);
        EXPECT_EQ(it->teamIdentifier, QUORRIN_TEAM_ID);
        EXPECT_EQ(it->sha256, fileSha256(kBundle + "/" + path)) << path;
    }
    auto daemon = std::find_if(record->begin(), record->end(),
                               [](const auto& r) { return r.identifier == "QuorrinDaemon"; });
    // The same name that the launch-agent description must list under MachServices.
    EXPECT_EQ(daemon->machServices, std::vector<std::string>{"fr.quorrin.daemon.xpc"});
}

}  // namespace
}  // namespace quorrin
