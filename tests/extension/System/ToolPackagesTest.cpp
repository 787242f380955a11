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

}  // namespace
}  // namespace quorrin
