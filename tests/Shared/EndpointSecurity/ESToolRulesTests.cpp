#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include "Shared/EndpointSecurity/ESAttribution.hpp"
#include "Shared/EndpointSecurity/ESToolRules.hpp"

namespace quorrin {
namespace {

using Kind = ESFileEvent::Kind;

struct IdentifyCase {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<std::string> tool;
};

TEST(ESToolRules, IdentifiesByProgramPathAndFirstThreeInterpreterArguments) {
    const std::vector<IdentifyCase> cases{
        {"/usr/local/bin/claude", {"claude"}, "com.anthropic.claude-code"},
        {"/Users/u/.local/share/claude/versions/1.0.3", {"1.0.3"}, "com.anthropic.claude-code"},
        {"/usr/local/bin/Claude", {"Claude"}, std::nullopt},
        {"/opt/homebrew/bin/codex", {}, "com.openai.codex"},
        {"/usr/bin/gemini", {}, "com.google.gemini-cli"},
        {"/usr/local/bin/ollama", {}, "com.electron.ollama"},
        {"/usr/local/bin/codex/", {}, "com.openai.codex"},  // trailing slash ignored
        // Interpreters: recognised by a package name or by an argument's program name.
        {"/usr/local/bin/node", {"node", "/usr/local/lib/node_modules/@openai/codex/bin/codex.js"}, "com.openai.codex"},
        {"/opt/homebrew/bin/node", {"node", "/opt/bin/claude"}, "com.anthropic.claude-code"},
        {"/usr/bin/python3", {"python3", "-m", "something", "/x/gemini"}, "com.google.gemini-cli"},
        {"/usr/bin/Python", {"Python", "x", "@anthropic-ai/claude-code/cli.js"}, "com.anthropic.claude-code"},
        // Only the three arguments after the program name are looked at.
        {"/usr/bin/python3", {"python3", "-m", "a", "b", "/x/@google/gemini-cli/index.js"}, std::nullopt},
        {"/opt/homebrew/bin/node", {"node"}, std::nullopt},
        {"/usr/bin/ruby", {"ruby", "/opt/bin/claude"}, std::nullopt},  // known by who wrote its script only
        {"/usr/bin/PYTHON3", {"PYTHON3", "/opt/bin/claude"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ESToolRules::identify(c.executable, c.arguments), c.tool) << c.executable;
}

// The processes of the tools as npm installs them, with the executable and the argument
// list the kernel shows for each.
TEST(ESToolRules, IdentifiesTheNpmInstallsOfTheTools) {
    const std::string claude = "com.anthropic.claude-code", codex = "com.openai.codex", gemini = "com.google.gemini-cli";
    const std::string prefix = "/home/u/.local/lib/node_modules";
    const std::string npx = "/home/u/.npm/_npx/0f3a9c1d2e4b5a67/node_modules";
    const std::vector<IdentifyCase> cases{
        // Claude Code: the native program inside the package, reached through .bin/claude.
        {prefix + "/@anthropic-ai/claude-code/bin/claude.exe", {"claude", "--version"}, claude},
        {prefix + "/@anthropic-ai/claude-code-linux-x64/claude", {"claude"}, claude},
        {npx + "/@anthropic-ai/claude-code/bin/claude.exe", {"claude", "-p", "hi"}, claude},
        // Its helpers re-execute the same program under another name.
        {prefix + "/@anthropic-ai/claude-code/bin/claude.exe", {"rg", "--files", "/home/u/p"}, claude},
        {npx + "/@anthropic-ai/claude-code-linux-arm64-musl/claude", {"rg"}, claude},
        {"/opt/tools/claude.exe", {"claude.exe"}, claude},
        // Any program of the package, and its older script layout through node.
        {prefix + "/@anthropic-ai/claude-code/vendor/ripgrep/x64-linux/rg", {"rg"}, claude},
        {"/usr/bin/node", {"node", prefix + "/@anthropic-ai/claude-code/cli.js"}, claude},
        // Codex: node runs the launcher, which spawns the native program of the platform package.
        {"/usr/bin/node", {"node", prefix + "/.bin/codex", "exec", "hi"}, codex},
        {"/usr/bin/node", {"node", prefix + "/@openai/codex/bin/codex.js"}, codex},
        {prefix + "/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex", {"codex", "exec"}, codex},
        {prefix + "/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/codex/codex-x86_64-unknown-linux-musl",
         {"codex-x86_64-unknown-linux-musl"}, codex},
        {prefix + "/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/path/rg", {"rg"}, codex},
        // Gemini CLI: node runs .bin/gemini, which relaunches itself with node's own options.
        {"/usr/bin/node", {"node", prefix + "/.bin/gemini"}, gemini},
        {"/usr/bin/node", {"node", "--max-old-space-size=8192", prefix + "/.bin/gemini"}, gemini},
        {"/usr/bin/node",
         {"node", "--max-old-space-size=8192", "--no-warnings=DEP0040", "--enable-source-maps", "--stack-size=4000",
          prefix + "/.bin/gemini", "--prompt", "x"},
         gemini},
        {"/usr/bin/nodejs", {"nodejs", "--no-deprecation", "--expose-gc", "--trace-warnings", "--", prefix + "/.bin/gemini"}, gemini},
        {"/usr/bin/nodejs", {"nodejs", prefix + "/@google/gemini-cli/dist/index.js"}, gemini},
        // Not the tools: other packages of the same publishers, look-alike folders, a script
        // that is only an option's value or comes after the script.
        {prefix + "/@anthropic-ai/sdk/bin/cli", {"cli"}, std::nullopt},
        {prefix + "/@anthropic-ai/claude-code-router/bin/ccr", {"ccr"}, std::nullopt},
        {prefix + "/@openai/codex-sdkx/bin/run", {"run"}, std::nullopt},
        {"/home/u/anthropic-ai/claude-code/bin/tool", {"tool"}, std::nullopt},
        {"/usr/bin/node", {"node", "-a", "-b", "-c", "/srv/app.js", prefix + "/.bin/gemini"}, std::nullopt},
        {"/usr/bin/node", {"node", "-a", "-b", "-c", "-d"}, std::nullopt},
        {"/usr/bin/ruby", {"ruby", "-a", "-b", "-c", prefix + "/.bin/gemini"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ESToolRules::identify(c.executable, c.arguments), c.tool)
            << c.executable << " " << (c.arguments.empty() ? "" : c.arguments.front());
}

TEST(ESAttribution, KindsFromChangeFlags) {
    using Set = ESAttribution::Kinds;
    EXPECT_EQ(ESAttribution::kinds(false, false, false, false), (Set{Kind::create, Kind::write, Kind::rename, Kind::unlink}));
    EXPECT_EQ(ESAttribution::kinds(false, false, true, false), (Set{Kind::unlink, Kind::rename}));
    EXPECT_EQ(ESAttribution::kinds(true, false, false, false), (Set{Kind::create, Kind::write, Kind::rename}));
    EXPECT_EQ(ESAttribution::kinds(false, true, false, true), (Set{Kind::write, Kind::create, Kind::rename}));
}

ESFileEvent eventAt(double time, Kind kind, std::string path, std::int32_t pid = 1) {
    ESFileEvent e;
    e.time = time;
    e.kind = kind;
    e.path = std::move(path);
    e.pid = pid;
    return e;
}

TEST(ESAttribution, MatchPrefersTheMostRecentEventInsideTheWindow) {
    const double t = 1000;
    std::vector<ESFileEvent> events{eventAt(t - 3, Kind::write, "/z/a", 1), eventAt(t - 1, Kind::write, "/z/a", 2)};
    EXPECT_EQ(ESAttribution::match("/z/a", t, events)->pid, 2);

    auto single = [&](double time, Kind kind = Kind::write) {
        std::vector<ESFileEvent> one{eventAt(time, kind, "/z/a")};
        return ESAttribution::match("/z/a", t, one).has_value();
    };
    EXPECT_TRUE(single(t + 2));
    EXPECT_FALSE(single(t + 2.1));
    EXPECT_TRUE(single(t - 5));
    EXPECT_FALSE(single(t - 5.1));
    EXPECT_FALSE(single(t, Kind::launch));

    // A later event outside the tolerance does not stop the scan; a rename matches by destination.
    ESFileEvent renamed = eventAt(t - 1, Kind::rename, "/z/old", 3);
    renamed.destination = "/z/a";
    std::vector<ESFileEvent> mixed{renamed, eventAt(t + 10, Kind::write, "/z/a", 4)};
    EXPECT_EQ(ESAttribution::match("/z/a", t, mixed)->pid, 3);
    EXPECT_FALSE(ESAttribution::match("/z/a", t, {Kind::unlink}, mixed));
}

TEST(ESAttribution, AToolsEventExplainsAChangeThroughAFolder) {
    const double t = 1000;
    auto tools = [&](Kind kind, std::string path, std::optional<std::string> destination = std::nullopt) {
        ESFileEvent e = eventAt(t - 1, kind, std::move(path));
        e.destination = std::move(destination);
        e.tool = "com.openai.codex";
        return std::vector<ESFileEvent>{e};
    };
    struct Case {
        const char* changed;
        std::vector<ESFileEvent> events;
        bool explained;
    };
    const Case cases[] = {
        {"/z/sessions", tools(Kind::create, "/z/sessions/a.json"), true},         // an entry made in the folder
        {"/z/sessions/", tools(Kind::unlink, "/z/sessions/a.json"), true},        // removed from it
        {"/z/sessions", tools(Kind::rename, "/z/o", "/z/sessions/b"), true},      // moved into it
        {"/z/new/2026/13/r.jsonl", tools(Kind::create, "/z/new"), true},          // in a folder it made
        {"/z/.tmp/stage/index", tools(Kind::unlink, "/z/.tmp/stage"), true},      // with a folder it removed
        {"/z/sessions", tools(Kind::create, "/z/sessions/deep/a.json"), true},    // deeper inside
        {"/z/sessions", tools(Kind::write, "/z/sessions/a.json"), false},         // a write leaves the folder as is
        {"/z/sess", tools(Kind::create, "/z/sessions/a"), false},                 // a name that only begins alike
        {"/z/sessions-old/a", tools(Kind::create, "/z/sessions"), false},
        {"/z/sessions", tools(Kind::create, "/z/sessions"), false},               // the path itself: match's work
        {"/z/a/b", {eventAt(t - 1, Kind::create, "/z/a")}, false},                // no tool
    };
    for (const auto& c : cases)
        EXPECT_EQ(ESAttribution::matchThroughFolder(c.changed, t, c.events).has_value(), c.explained) << c.changed;
    auto within = tools(Kind::create, "/z/a");
    for (double time : {t + 2.1, t - 5.1}) {
        within[0].time = time;
        EXPECT_FALSE(ESAttribution::matchThroughFolder("/z/a/b", t, within)) << time;
    }
}

TEST(ESAttribution, OriginFromCatalogThenFromProcessPath) {
    std::map<std::string, std::pair<std::string, std::string>> catalog{
        {"com.openai.codex", {"Codex", "chevron"}}, {"com.apple.Terminal", {"Terminal", "terminal.fill"}}};
    ESAttribution::CatalogName lookup = [&](const std::string& id) -> std::optional<std::pair<std::string, std::string>> {
        auto it = catalog.find(id);
        if (it == catalog.end()) return std::nullopt;
        return it->second;
    };
    auto originOf = [&](std::string process, std::optional<std::string> tool = {},
                        std::optional<std::string> responsible = {}, std::string signingID = "") {
        ESFileEvent e;
        e.processPath = std::move(process);
        e.tool = std::move(tool);
        e.responsible = std::move(responsible);
        e.signingID = std::move(signingID);
        return ESAttribution::origin(e, lookup);
    };

    EXPECT_EQ(originOf("/anything/at/all", "com.openai.codex"), (ESOrigin{"Codex", "com.openai.codex", "chevron"}));
    EXPECT_EQ(originOf("/bin/zsh", "com.unknown", "com.apple.Terminal"),
              (ESOrigin{"Terminal", "com.apple.Terminal", "terminal.fill"}));
    EXPECT_EQ(originOf("/usr/libexec/quorrin/Quorrin.app/Contents/MacOS/QuorrinDaemon"),
              (ESOrigin{"Quorrin", "", "app"}));
    EXPECT_EQ(originOf("/opt/Foo.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner"), (ESOrigin{"Foo", "", "app"}));
    // A Flatpak by its app id (the catalogue's name first), a Snap by its name.
    EXPECT_EQ(originOf("/var/lib/flatpak/app/org.mozilla.firefox/x86_64/stable/abc/files/lib/firefox/firefox"),
              (ESOrigin{"firefox", "org.mozilla.firefox", "app"}));
    catalog["com.visualstudio.code"] = {"Visual Studio Code", "chevron"};
    EXPECT_EQ(originOf("/home/u/.local/share/flatpak/app/com.visualstudio.code/current/active/files/code"),
              (ESOrigin{"Visual Studio Code", "com.visualstudio.code", "chevron"}));
    EXPECT_EQ(originOf("/snap/code/180/usr/share/code/code"), (ESOrigin{"code", "", "app"}));
    EXPECT_EQ(originOf("/usr/bin/flatpak"), (ESOrigin{"flatpak", "", "terminal"}));
    EXPECT_EQ(originOf("/usr/lib/git-core/git", {}, {}, "com.git"), (ESOrigin{"git", "com.git", "terminal"}));
    EXPECT_EQ(originOf("/usr/local/bin/mytool"), (ESOrigin{"mytool", "", "terminal"}));
    EXPECT_EQ(originOf("/"), (ESOrigin{"/", "", "terminal"}));
}

// Every program that could turn out to be a tool once its arguments are read lifts the
// quiet; any other program does not.
TEST(ESToolRules, AProgramThatMayStartARunIsToldFromItsPathAlone) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr/local/bin/claude", true},
        {"/home/u/.local/share/claude/versions/2.0.14", true},
        {"/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", true},
        {"/usr/lib/node_modules/@openai/codex-linux-x64/bin/codex-x86_64", true},
        {"/usr/bin/node", true},
        {"/usr/bin/python3.12", true},
        {"/home/u/.bun/bin/bun", true},
        // The dynamic loader runs whatever program it is given.
        {"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", true},
        {"/lib/ld-musl-x86_64.so.1", true},
        // A memfd or a deleted file, by the name it was given.
        {"/memfd:node (deleted)", true},
        {"/memfd:claude (deleted)", true},
        {"/tmp/x/claude (deleted)", true},
        {"/memfd:x (deleted)", false},
        {"/usr/bin/gcc", false},
        {"/usr/bin/git", false},
        // A shell, whose script may be one a tool's run wrote.
        {"/bin/sh", true},
    };
    for (const auto& [path, may] : cases) EXPECT_EQ(ESToolRules::mayStartRun(path), may) << path;
}

// The loader's own options come before the program it runs; the program is then judged with
// the arguments that follow it, as if it were executed itself.
TEST(ESToolRules, TheDynamicLoadersProgramIsJudgedAsIfExecuted) {
    const std::string claude = "com.anthropic.claude-code", gemini = "com.google.gemini-cli";
    const std::string script = "/home/u/.local/lib/node_modules/@google/gemini-cli/dist/index.js";
    const ESExecutable loader{"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "ld.so", true, false};
    const ESExecutable renamedLoader{"/home/u/bin/run", "ld.so", true, false};
    struct Case {
        ESExecutable executable;
        std::vector<std::string> arguments;
        std::optional<std::string> tool;
    };
    const std::vector<Case> cases{
        {loader, {"ld.so", "/home/u/.local/bin/claude", "-p", "hi"}, claude},
        {renamedLoader, {"run", "./claude"}, claude},
        {loader, {"ld.so", "--library-path", "/x", "--preload", "/y.so", "--argv0", "vim", "--inhibit-cache",
                  "--audit", "/z.so", "/opt/claude"}, claude},
        {loader, {"ld.so", "--argv0", "claude", "/usr/bin/vim"}, std::nullopt},  // argv0 is no program
        {loader, {"ld.so", "--list", "/opt/claude"}, claude},
        {loader, {"ld.so", "--", "/opt/claude"}, claude},
        {loader, {"ld.so", "/usr/bin/node", "--no-warnings", script}, gemini},
        // Through the loader, through the loader.
        {loader, {"ld.so", "/lib64/ld-linux-x86-64.so.2", "--preload", "/y.so", "/usr/bin/node", script}, gemini},
        {loader, {"ld.so", "/usr/bin/vim", script}, std::nullopt},
        {loader, {"ld.so", "--preload"}, std::nullopt},
        {loader, {"ld.so"}, std::nullopt},
        // A file named like the loader whose identity could not be told is taken for one.
        {ESExecutable{"/tmp/ld-linux-x86-64.so.2"}, {"ld", "/opt/codex"}, "com.openai.codex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ESToolRules::identify(c.executable, c.arguments), c.tool)
            << c.executable.path << " " << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(ESToolRules::loaderProgram({"ld.so", "--preload", "a", "--", "b"}), 4u);
    EXPECT_EQ(ESToolRules::loaderProgram({"ld.so", "--verify", "-x"}), 2u);  // one dash: a program's name

    // The program the loader runs is known by its file where the caller can tell it: a
    // renamed node is node.
    const ESToolRules::FileAt fileAt = [](std::string_view path) {
        return path == "/home/u/bin/js" ? ESExecutable{std::string(path), "node"} : ESExecutable{std::string(path)};
    };
    EXPECT_EQ(ESToolRules::identify(loader, {"ld.so", "/home/u/bin/js", script}, fileAt), gemini);
    EXPECT_EQ(ESToolRules::identify(loader, {"ld.so", "/home/u/bin/js", script}), std::nullopt);
}

// A program is known by what its file is, whatever it is called; its names count besides.
TEST(ESToolRules, AProgramIsKnownByItsFileWhateverItsName) {
    const std::string claude = "com.anthropic.claude-code", codex = "com.openai.codex";
    const std::string script = "/home/u/.local/lib/node_modules/@openai/codex/bin/codex.js";
    struct Case {
        ESExecutable executable;
        std::vector<std::string> arguments;
        std::optional<std::string> tool;
    };
    const std::vector<Case> cases{
        {ESExecutable{"/home/u/bin/js", "node"}, {"js", script}, codex},                  // a renamed node
        {ESExecutable{"/memfd:x (deleted)", "node"}, {"x", "--trace", script}, codex},    // node from a memfd
        {ESExecutable{"/memfd:node (deleted)"}, {"node", script}, codex},                 // a memfd named node
        {ESExecutable{"/memfd:x (deleted)", "claude"}, {"x", "-p", "hi"}, claude},        // a tool's program
        {ESExecutable{"/tmp/helper (deleted)", "claude"}, {"helper"}, claude},
        {ESExecutable{"/tmp/claude (deleted)"}, {"claude"}, claude},
        {ESExecutable{"/usr/bin/node22"}, {"node22", script}, codex},                     // a versioned interpreter
        {ESExecutable{"/usr/bin/python3.11"}, {"python3.11", "/opt/bin/claude"}, claude},
        {ESExecutable{"/home/u/bin/js"}, {"js", script}, std::nullopt},                   // its file not told
        {ESExecutable{"/memfd:x (deleted)"}, {"x", script}, std::nullopt},
        {ESExecutable{"/usr/bin/vim", "vim"}, {"vim", script}, std::nullopt},
        // A memfd's name is no folder: "/memfd:" paths are known by their names alone.
        {ESExecutable{"/memfd:a/.local/share/claude/versions/1 (deleted)"}, {"a"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ESToolRules::identify(c.executable, c.arguments), c.tool) << c.executable.path;
        // Whatever identify may recognise lifts the quiet.
        if (c.tool) {
            EXPECT_TRUE(ESToolRules::mayStartRun(c.executable)) << c.executable.path;
        }
    }
    // A file that could not be read could be anything: held until it is known.
    EXPECT_TRUE(ESToolRules::mayStartRun(ESExecutable{"/home/u/bin/x", std::nullopt, false, true}));
    EXPECT_FALSE(ESToolRules::mayStartRun(ESExecutable{"/home/u/bin/x"}));
}

// The one rule: for any program mayStartRun lets go, no argument list makes identify
// recognise it, with or without what its file is.
TEST(ESToolRules, WhatMayNotStartARunIsNeverRecognised) {
    const std::vector<ESExecutable> programs{
        {"/usr/bin/gcc"}, {"/bin/cat"}, {"/memfd:x (deleted)"}, {"/usr/bin/less", "less"}, {"/home/u/a.out", "vim"}};
    const std::vector<std::vector<std::string>> argumentLists{
        {"x", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
        {"x", "/opt/claude"},
        {"x", "--preload", "a", "/opt/claude"},
        {"x", "-a", "-b", "-c", "-d", "/usr/lib/node_modules/@openai/codex/bin/codex.js"}};
    for (const auto& program : programs) {
        ASSERT_FALSE(ESToolRules::mayStartRun(program)) << program.path;
        for (const auto& arguments : argumentLists)
            EXPECT_FALSE(ESToolRules::identify(program, arguments)) << program.path << " " << arguments.back();
    }
}

// Known before it runs, with its arguments: an interpreter starts a run exactly when identify
// would recognise it; the loader, a tool's program and an unread file always may.
TEST(ESToolRules, AnExecutionWithItsArgumentsStartsARunExactlyWhenItWouldBeRecognised) {
    const std::string cli = "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js";
    struct Case {
        ESExecutable executable;
        std::vector<std::string> arguments;
        bool starts;
    };
    const std::vector<Case> cases{
        {{"/usr/bin/node"}, {"node", "/home/u/project/server.js"}, false},
        {{"/usr/bin/python3.11"}, {"python3", "-c", "pass"}, false},
        {{"/usr/bin/python3.11"}, {"python3"}, false},  // its script from stdin: as the start's report would say
        {{"/usr/bin/node"}, {"node", cli}, true},
        {{"/usr/bin/node"}, {"node", "--no-warnings", "--max-old-space-size=8192", "--enable-source-maps", "-r", cli}, true},
        {{"/usr/bin/node"}, {"node", "-e", "require('" + cli + "')"}, true},
        {{"/home/u/bin/n", "node"}, {"n", cli}, true},  // a renamed node, known by its file
        {{"/usr/bin/node"}, {}, false},
        // What the arguments do not settle before it runs.
        {{"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"}, {"ld.so", "/usr/bin/true"}, true},
        {{"/usr/local/bin/claude"}, {"claude"}, true},
        {{"/home/u/bin/x", std::nullopt, false, true}, {"x"}, true},
        {{"/usr/bin/gcc"}, {"gcc", cli}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ESToolRules::startsRun(c.executable, c.arguments), c.starts)
            << c.executable.path << " " << (c.arguments.empty() ? "" : c.arguments.back());
        if (ESToolRules::mayStartRun(c.executable) && ESToolRules::identify(c.executable, c.arguments)) {
            EXPECT_TRUE(ESToolRules::startsRun(c.executable, c.arguments)) << c.executable.path;
        }
    }
}

// node's script found as node finds it: past the values of its options (those that load code
// are looked at too), from NODE_OPTIONS as well, and by its real path.
TEST(ESToolRules, NodesScriptIsFoundAsNodeReadsItsOptionsAndEnvironment) {
    const std::string claude = "com.anthropic.claude-code";
    const std::string cli = "/home/u/.local/lib/node_modules/@anthropic-ai/claude-code/cli.js";
    const ESExecutable node{"/usr/bin/node"};
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::optional<std::string> nodeOptions;
        std::optional<std::string> tool;
    };
    const std::vector<Case> cases{
        {"-r a -r b then the script", {"node", "-r", "/dev/null", "-r", "/dev/null", cli}, {}, claude},
        {"--require= then the script", {"node", "--require=/a.js", "--import", "/b.mjs", "-C", "x", cli}, {}, claude},
        {"a module it requires first", {"node", "-r", "/a", "--import", "/b", "-r", cli, "/srv/x.js"}, {}, claude},
        {"an option of a later node taking a value", {"node", "--some-new-option", "v", "--x", "w", cli}, {}, claude},
        {"a value that names it after an inspect port", {"node", "--inspect-port", "9229", cli}, {}, claude},
        {"code that names it", {"node", "-r", "/a", "-e", "require('" + cli + "')"}, {}, claude},
        {"required through NODE_OPTIONS", {"node", "/srv/x.js"}, "--no-warnings --require " + cli, claude},
        {"imported through NODE_OPTIONS, quoted", {"node", "/srv/x.js"}, "--import=\"" + cli + "\"", claude},
        // Not the tool: a file that is its script's argument, code after -e, another script.
        {"after the script", {"node", "/srv/x.js", "-r", "/a", "-r", "/b", cli}, {}, std::nullopt},
        {"an argument of -e's code", {"node", "-r", "/a", "-r", "/b", "-e", "1", cli}, {}, std::nullopt},
        {"a user's script", {"node", "-r", "/a", "/srv/x.js"}, "--max-old-space-size=4096", std::nullopt},
    };
    for (const auto& c : cases) {
        ESStartContext context;
        if (c.nodeOptions) context.nodeOptions = [&] { return c.nodeOptions; };
        EXPECT_EQ(ESToolRules::identify(node, c.arguments, {}, context), c.tool) << c.what;
        EXPECT_EQ(ESToolRules::startsRun(node, c.arguments, context), c.tool.has_value()) << c.what;
    }
    // NODE_OPTIONS is node's alone.
    ESStartContext options;
    options.nodeOptions = [&] { return std::optional<std::string>("-r " + cli); };
    EXPECT_EQ(ESToolRules::identify(ESExecutable{"/usr/bin/python3"}, {"python3", "/srv/x.py"}, {}, options), std::nullopt);
    EXPECT_EQ(ESToolRules::nodeOptionWords(R"(  -r "a b\"c"  --x=1 "")"),
              (std::vector<std::string>{"-r", "a b\"c", "--x=1", ""}));

    // A link to the package folder: known by where it leads.
    ESStartContext resolved;
    resolved.resolved = [&](std::string_view path) { return path == "/home/u/ln/cli.js" ? cli : std::string(path); };
    EXPECT_EQ(ESToolRules::identify(node, {"node", "/home/u/ln/cli.js"}, {}, resolved), claude);
    EXPECT_EQ(ESToolRules::identify(node, {"node", "/home/u/ln/cli.js"}), std::nullopt);
}

// A file a tool's run wrote: run as a program, or handed to an interpreter or a shell (its
// script, a module it requires, NODE_OPTIONS), it starts that tool's run; merely named by
// another program's arguments, or given as code, it does not.
TEST(ESToolRules, WhatAToolsRunWroteStartsThatToolsRun) {
    const std::string codex = "com.openai.codex";
    const std::string marked = "/home/u/.local/bin/launcher";
    ESStartContext context;
    // The files the run wrote; relative ones are found from the process's working folder.
    const std::vector<std::string> written_files{marked, "lib9.py", "pkg/sub/__main__.py", "gen.awk"};
    context.madeBy = [&](std::string_view path) {
        return std::find(written_files.begin(), written_files.end(), path) != written_files.end()
                   ? std::optional<std::string>(codex)
                   : std::nullopt;
    };
    struct Case {
        ESExecutable executable;
        std::vector<std::string> arguments;
        std::optional<std::string> tool;
    };
    ESExecutable written{"/home/u/.local/bin/claude"};
    written.madeBy = codex;
    const std::vector<Case> cases{
        {written, {"claude"}, codex},  // its own file: the tool that wrote it, whatever its name says
        {{"/usr/bin/node"}, {"node", marked}, codex},
        {{"/usr/bin/node"}, {"node", "-r", marked, "/srv/x.js"}, codex},
        {{"/bin/sh"}, {"/bin/sh", marked, "--flag"}, codex},  // a script's "#!" line names the shell
        {{"/usr/bin/bash"}, {"bash", "-e", "--", marked}, codex},
        {{"/usr/bin/python3"}, {"python3", "-W", "ignore", marked}, codex},
        // Any interpreter a script's "#!" line may name, handed the script, or one by option.
        {{"/usr/bin/perl"}, {"/usr/bin/perl", "-w", marked}, codex},
        {{"/usr/bin/ruby3.1"}, {"ruby", marked}, codex},
        {{"/usr/bin/mawk"}, {"awk", "-f", "gen.awk"}, codex},
        {{"/usr/bin/mawk"}, {"awk", "{ print }", "gen.awk"}, std::nullopt},  // its code is the text
        // A module python finds in its working folder: a.py, or a package's __main__.py.
        {{"/usr/bin/python3"}, {"python3", "-m", "lib9"}, codex},
        {{"/usr/bin/python3"}, {"python3", "-m", "pkg.sub", "--flag"}, codex},
        {{"/usr/bin/python3"}, {"python3", "-m", "other"}, std::nullopt},
        {{"/usr/bin/python3"}, {"python3", "-m", "../lib9"}, std::nullopt},
        {{"/usr/bin/bash"}, {"bash", "-c", marked}, std::nullopt},  // code, not a script
        {{"/usr/bin/bash"}, {"bash", "/home/u/own.sh", marked}, std::nullopt},
        {{"/bin/cat"}, {"cat", marked}, std::nullopt},
        {{"/usr/bin/node"}, {"node", "/srv/x.js", marked}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ESToolRules::identify(c.executable, c.arguments, {}, context), c.tool)
            << c.executable.path << " " << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(ESToolRules::startsRun(c.executable, c.arguments, context), c.tool.has_value())
            << c.executable.path << " " << ::testing::PrintToString(c.arguments);
    }
    // A shell's own scripts start nothing.
    EXPECT_FALSE(ESToolRules::identify(ESExecutable{"/bin/sh"}, {"sh", "/home/u/own.sh"}, {}, context));
}

// A tool's installed code, and who loads it to run it.
TEST(ESToolRules, AToolsPackageFolderAndWhatRunsCodeItLoads) {
    using Package = ESToolRules::Package;
    const struct {
        const char* path;
        std::optional<Package> package;
    } paths[] = {
        {"/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js",
         Package{"com.anthropic.claude-code", "/usr/lib/node_modules/@anthropic-ai/claude-code"}},
        {"/home/u/.nvm/versions/node/v22/lib/node_modules/@openai/codex/bin/codex.js",
         Package{"com.openai.codex", "/home/u/.nvm/versions/node/v22/lib/node_modules/@openai/codex"}},
        {"/home/u/work/@anthropic-ai/claude-code-router/x.js", std::nullopt},
        {"@anthropic-ai/claude-code/cli.js", std::nullopt},
        {"/home/u/mine.js", std::nullopt},
    };
    for (const auto& p : paths) EXPECT_EQ(ESToolRules::packageOf(p.path), p.package) << p.path;

    EXPECT_TRUE(ESToolRules::runsCode(ESExecutable{"/usr/bin/node"}));
    EXPECT_TRUE(ESToolRules::runsCode(ESExecutable{"/tmp/js", "node"}));
    EXPECT_TRUE(ESToolRules::runsCode(ESExecutable{"/lib64/ld-linux-x86-64.so.2"}));
    EXPECT_TRUE(ESToolRules::runsCode(ESExecutable{"/tmp/x", std::nullopt, false, true}));
    EXPECT_FALSE(ESToolRules::runsCode(ESExecutable{"/usr/bin/grep"}));
    EXPECT_FALSE(ESToolRules::runsCode(ESExecutable{"/usr/bin/vim"}));
}

}  // namespace
}  // namespace quorrin
