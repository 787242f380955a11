// A tool's installed code: what its package.json names as what runs, and of that, only the
// regular files inside the package's own folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "extension/System/ToolPackages.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(ToolPackages, WhatAPackageNamesAsWhatRuns) {
    const struct {
        const char* json;
        Names names;
    } cases[] = {
        {R"({"bin": {"claude": "cli.js"}})", {"cli.js", "index.js"}},
        {R"({"bin": "bin/codex.js", "main": "lib/main"})", {"bin/codex.js", "lib/main"}},
        {R"({"main": "dist/index.js", "module": "esm/index.mjs",
             "exports": {".": {"import": "./esm/index.mjs", "require": ["./dist/index.js", "./dist/cjs.js"]},
                         "./sdk": "./sdk.mjs", "./deep": {"a": {"b": {"c": {"d": "./too-deep.js"}}}}}})",
         {"dist/index.js", "esm/index.mjs", "./esm/index.mjs", "./dist/index.js", "./dist/cjs.js", "./sdk.mjs"}},
        {R"({"bin": {"a": 1, "b": null}, "main": ["x"]})", {"index.js"}},
        {"[1, 2]", {}},
        {"{not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolPackages::entryNames(c.json), c.names) << c.json;
}

TEST(ToolPackages, OnlyRegularFilesOfThePackagesOwnFolderAreItsCode) {
    test::TempDir dir;
    const fs::path package = dir.path() + "/lib/node_modules/@anthropic-ai/claude-code";
    fs::create_directories(package / "dist");
    std::ofstream(dir.path() + "/outside.js") << "x";
    for (const char* file : {"cli.js", "dist/index.js", "sdk.mjs"}) std::ofstream(package / file) << "x";
    fs::create_symlink(dir.path() + "/outside.js", package / "escape.js");
    ::mkfifo((package / "fifo.js").c_str(), 0644);
    std::ofstream(package / "package.json")
        << R"({"bin": {"claude": "cli.js", "x": "../../../../outside.js", "y": "escape.js", "z": "fifo.js"},
              "main": "dist/index", "exports": {"./sdk": "./sdk.mjs", "./gone": "./gone.js"}})";
    // Reached through a link to the package's folder: the files as they are.
    fs::create_symlink(package, dir.path() + "/cc");
    const std::string real = fs::canonical(package).string();
    EXPECT_EQ(ToolPackages::entriesOf(dir.path() + "/cc"),
              (Names{real + "/cli.js", real + "/dist/index.js", real + "/sdk.mjs"}));
    EXPECT_EQ(ToolPackages::entriesOf(dir.path() + "/nowhere"), Names{});
}

// Every file of code of the package, deep in its folders and its dependencies' included; no
// link followed out of it, nothing of another owner's, and no more than asked for.
TEST(ToolPackages, EveryFileOfCodeOfThePackageIsItsCode) {
    test::TempDir dir;
    const fs::path package = dir.path() + "/lib/node_modules/@google/gemini-cli";
    fs::create_directories(package / "dist/src/deep");
    fs::create_directories(package / "node_modules/dep/lib");
    fs::create_directories(dir.path() + "/elsewhere");
    for (const char* file : {"package.json", "README.md", "dist/index.js", "dist/src/deep/tools.mjs", "dist/src/deep/x.cjs",
                             "dist/src/deep/native.node", "dist/src/deep/types.d.ts", "node_modules/dep/lib/a.js", ".js"})
        std::ofstream(package / file) << "x";
    std::ofstream(dir.path() + "/elsewhere/outside.js") << "x";
    fs::create_symlink(dir.path() + "/elsewhere", package / "dist/linked");
    fs::create_symlink(dir.path() + "/elsewhere/outside.js", package / "dist/link.js");
    const std::string real = fs::canonical(package).string();
    const Names all{real + "/dist/index.js", real + "/dist/src/deep/native.node", real + "/dist/src/deep/tools.mjs",
                    real + "/dist/src/deep/x.cjs", real + "/node_modules/dep/lib/a.js"};
    EXPECT_EQ(ToolPackages::codeFilesOf(package.string(), 100), all);
    EXPECT_EQ(ToolPackages::codeFilesOf(package.string(), 2).size(), 2u);
    if (::geteuid() == 0) {
        // Another user's file in the package is not its code.
        ASSERT_EQ(::chown((package / "dist/index.js").c_str(), 12345, 12345), 0);
        EXPECT_EQ(ToolPackages::codeFilesOf(package.string(), 100), Names(all.begin() + 1, all.end()));
    }
    EXPECT_EQ(ToolPackages::codeFilesOf(dir.path() + "/nowhere", 100), Names{});
}

}  // namespace
}  // namespace quorrin
