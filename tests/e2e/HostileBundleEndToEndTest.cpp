// Bundles an AI tool builds in the user's folders with an information file made to cost far
// more than its size (2^20 elements in 3 MB; one 3 MB string referred to 100 times), whose
// programs it then runs. The root program reads the file to name the app responsible for an
// open and refuses it at once with the reason; it and the daemon (which knows apps on Linux
// by their executables and desktop entries, not by such files) keep working and stay up.
#include <sys/stat.h>

#include "tests/e2e/ProtectionFixture.hpp"
#include "tests/support/BinaryPlistBuilder.hpp"

namespace quorrin::e2e {
namespace {

template <typename MakeOne>
std::string repeating(std::uint64_t count, int refSize, MakeOne one) {
    return test::BinaryPlistBuilder::informationFile("com.hostile", count, refSize, one);
}

TEST_F(ProtectionEndToEnd, HostileInformationFilesAreRefusedAndBothProgramsStayUp) {
    startPrograms();
    if (HasFatalFailure()) return;
    const std::string threeMegabytes(3'000'000, 's');
    const std::pair<std::string, std::string> bundles[] = {
        {"Elements", repeating((1u << 20) - test::BinaryPlistBuilder::kInformationFileObjects, 3, [](test::BinaryPlistBuilder& b) { return b.integer(1); })},
        {"Shared", repeating(100, 1, [&](test::BinaryPlistBuilder& b) { return b.ascii(threeMegabytes); })},
    };
    for (const auto& [name, info] : bundles) {
        const std::string macos = home_ + "/" + name + ".app/Contents/MacOS";
        fs::create_directories(macos);
        std::ofstream(home_ + "/" + name + ".app/Contents/Info.plist", std::ios::binary) << info;
        // The AI tool's opener, and a program that stays long enough for the daemon's poll.
        fs::copy_file(root_ + "/bin/claude", macos + "/claude");
        fs::copy_file("/bin/sleep", macos + "/idle");
        ::chmod((macos + "/claude").c_str(), 0755);
        ::chmod((macos + "/idle").c_str(), 0755);
    }
    giveToUser(home_);

    for (const auto& [name, info] : bundles) {
        SCOPED_TRACE(name);
        const std::string macos = home_ + "/" + name + ".app/Contents/MacOS";
        auto idle = asUser({macos + "/idle", "2"});
        const auto start = Clock::now();
        auto open = asUser({macos + "/claude", secret_});
        ASSERT_EQ(open->wait(), 1) << "the AI tool's open is refused as before";
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_EQ(idle->wait(), 0);
    }
    // Repeats of one tool on one file are journalled once.
    EXPECT_TRUE(eventually([&] { return blockedRecords() >= 1; }, 30s)) << journal();
    EXPECT_TRUE(extensionLogged("ignoré : plus de 65536 objets une fois déployée")) << extensionLog();
    EXPECT_TRUE(extensionLogged("ignoré : plus de 8 Mo de texte et de données une fois déployée")) << extensionLog();

    // Both still there and answering.
    EXPECT_EQ(extension_->wait(0ms), std::nullopt);
    EXPECT_EQ(daemon_->wait(0ms), std::nullopt);
    auto ping = asUser({QUORRIN_E2E_APP_CLIENT, "ping"});
    EXPECT_TRUE(ping->line("ping " + std::to_string(daemon_->pid())));
    auto again = openAsUser("claude", secret_);
    EXPECT_EQ(again->wait(), 1);
}

}  // namespace
}  // namespace quorrin::e2e
