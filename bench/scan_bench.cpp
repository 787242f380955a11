// A whole inventory scan of a large Linux home, against the time it takes merely to read the
// bytes of the files it reads (the I/O floor), both in the same run. The home and its system
// hold the catalogue's apps as Linux installs them (desktop entries, programs, npm packages,
// AppImages), 5 browsers x 4 profiles x 60 extensions and the MCP sources with 50 servers
// each. Files stay in the page cache between iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Shared/Scan/AIAppCatalog.hpp"
#include "daemon/Inventory/BrowserExtensionScanner.hpp"
#include "daemon/Inventory/MCPConfigScanner.hpp"
#include "daemon/Inventory/RealAppScanner.hpp"

namespace {

namespace fs = std::filesystem;
using quorrin::ScanEnvironment;

// A temporary directory tree standing in for one user's home and the system around it. The
// constructor writes the whole tree and the destructor deletes it. Along the way it records which
// files count as read by the scan, and the two floor benchmarks later replay those lists. A file
// added here therefore changes both sides of the comparison.
class LargeHome {
public:
    LargeHome() {
        std::string pattern = (fs::temp_directory_path() / "quorrin-scan-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so root_ may only be taken from it
        // afterwards. Without the directory there is nothing to measure, hence the abort.
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        home_ = root_ + "/home";
        system_ = root_ + "/root";
        // The session's variables given, not this process's.
        ScanEnvironment::LinuxVariables variables;
        // These two values and the builders must agree. buildApps puts its desktop entries in
        // system_ + "/usr/share/applications" and its commands in system_ + "/usr/bin" and
        // "/usr/local/bin", the same folders seen below system_.
        variables.xdgDataDirs = "/usr/share";
        variables.path = "/usr/local/bin:/usr/bin";
        env_ = ScanEnvironment::linuxRootedAt(system_, home_, variables);
        buildApps();
        buildBrowsers();
        buildMCP();
    }
    ~LargeHome() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const ScanEnvironment& env() const { return env_; }
    // Every file the scan reads, once each.
    const std::vector<std::string>& readFiles() const { return readFiles_; }
    // Those of them that the browser extension scan reads.
    const std::vector<std::string>& browserFiles() const { return browserFiles_; }

private:
    std::string root_, home_, system_;
    ScanEnvironment env_;
    std::vector<std::string> readFiles_;
    std::vector<std::string> browserFiles_;
    // True only while buildBrowsers runs. It makes write() put a path into browserFiles_ as well,
    // so that list stays a subset of readFiles_, in the same order.
    bool writingBrowsers_ = false;

    // Creates the missing parent folders, writes the file and, unless `read` is false, enters it
    // in the lists the floor benchmarks replay. Pass false for a file whose content the scan does
    // not read, or the floor is charged for bytes the scan never pays for. A path must be written
    // as read only once, since the lists are not checked for duplicates.
    std::string write(const std::string& path, const std::string& content, bool read = true) {
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller changes its mode.
        std::ofstream(path, std::ios::binary) << content;
        if (read) readFiles_.push_back(path);
        if (read && writingBrowsers_) browserFiles_.push_back(path);
        return path;
    }

    // An executable stub. The mode is set after writing because a file made through ofstream gets
    // no execute bits. It is not recorded as read.
    void program(const std::string& path) {
        write(path, "#!/bin/sh\n", false);
        ::chmod(path.c_str(), 0755);
    }

    // Each catalogued app as Linux installs it: a desktop entry and its program, an npm
    // package with its command, or an AppImage.
    void buildApps() {
        int i = 0;
        for (const auto& entry : quorrin::AIAppCatalog::entries()) {
            const auto* ids = quorrin::AIAppCatalog::linuxIdentities(entry.bundleIdentifier);
            // Counted before the skip below, so the number follows the place in the catalogue: the
            // third entry gets version 3.0.1 even when the first two have no Linux identity.
            ++i;
            if (!ids) continue;
            // The first form that fits wins: npm package, then desktop entry with a program, then
            // AppImage. An entry that has several is installed only once, and one that has none
            // leaves no file. Only the first name of each list is used.
            if (!ids->npmPackages.empty()) {
                const std::string package = system_ + "/usr/local/lib/node_modules/" + ids->npmPackages.front();
                write(package + "/package.json", fmt::format(R"({{"name": "{}", "version": "{}.0.1", "bin": "cli.js"}})",
                                                             ids->npmPackages.front(), i));
                program(package + "/cli.js");
                if (!ids->executableNames.empty()) {
                    const std::string command = system_ + "/usr/local/bin/" + ids->executableNames.front();
                    // create_symlink makes no parent folders, and it throws if the link already
                    // exists, so two npm entries must not share their first executable name.
                    fs::create_directories(fs::path(command).parent_path());
                    // The target carries the system_ prefix, so the command resolves inside the
                    // temporary tree and not in the host's own /usr/local.
                    fs::create_symlink(package + "/cli.js", command);
                }
            } else if (!ids->desktopFileIds.empty() && !ids->executableNames.empty()) {
                const std::string& name = ids->executableNames.front();
                program(system_ + "/usr/bin/" + name);
                write(system_ + "/usr/share/applications/" + ids->desktopFileIds.front(),
                      fmt::format("[Desktop Entry]\nType=Application\nName={}\nComment=The app's own words\n"
                                  "Exec={} %U\nIcon={}\nCategories=Development;\nMimeType=text/plain;\n",
                                  entry.name, name, name));
            } else if (!ids->appImageNames.empty()) {
                // For a name "Foo" at place 7 this gives Applications/Foo-7.0.1-x86_64.AppImage in
                // the home. The content is the same one-line stub as any other program here, not a
                // real image.
                program(fmt::format("{}/Applications/{}-{}.0.1-x86_64.AppImage", home_, ids->appImageNames.front(), i));
            }
        }
        // The desktop entries of everything else a desktop has installed.
        for (int n = 0; n < 300; ++n)
            write(fmt::format("{}/usr/share/applications/org.example.App{}.desktop", system_, n),
                  fmt::format("[Desktop Entry]\nType=Application\nName=App {}\nExec=app{} %F\nIcon=app\n", n, n));
    }

    // Records 1,400 files: 5 browsers x 4 profiles x 60 extensions make 1,200 manifests, and 10
    // extensions in each of the 20 profiles add a messages file, 200 more.
    void buildBrowsers() {
        const std::vector<std::string> browsers = {"google-chrome", "chromium", "BraveSoftware/Brave-Browser",
                                                   "microsoft-edge", "vivaldi"};
        const std::vector<std::string> profiles = {"Default", "Profile 1", "Profile 2", "Profile 3"};
        writingBrowsers_ = true;
        const std::vector<std::string> names = {"ChatGPT Sidebar", "Grammar Checker", "Claude Helper", "Tab Manager",
                                                "__MSG_appName__", "Password Vault"};
        for (const auto& browser : browsers) {
            std::string userData = home_ + "/.config/" + browser;
            write(userData + "/Local State", "{\"profile\": {\"info_cache\": {}}}", false);
            for (size_t p = 0; p < profiles.size(); ++p) {
                for (int e = 0; e < 60; ++e) {
                    // The number is padded to two digits, so the ids have one length: extension 7
                    // of the third profile starts with "ext07p2". Ids differ within a browser but
                    // repeat from one browser to the next.
                    std::string id = fmt::format("ext{:02}p{}aaaaaaaaaaaaaaaaaaaaaaaaaaa", e, p);
                    std::string dir = fmt::format("{}/{}/Extensions/{}", userData, profiles[p], id);
                    // The six names repeat in turn. The fifth is a placeholder for a localized
                    // name, so extensions 4, 10, 16 and so on up to 58 also need the messages file
                    // below, whose "appName" key supplies the real one.
                    const std::string& name = names[static_cast<size_t>(e) % names.size()];
                    std::string manifest = fmt::format(
                        R"({{"manifest_version": 3, "name": "{}", "version": "1.{}.0", "description": "Extension number {} with a longer description of what it does for the user", "default_locale": "en", "permissions": ["tabs", "storage", "activeTab"], "background": {{"service_worker": "bg.js"}}}})",
                        name, e, e);
                    write(dir + "/1." + std::to_string(e) + ".0_0/manifest.json", manifest);
                    write(dir + "/1.9.0_0/manifest.json", "{\"name\": \"old\"}", false);  // older version: not read
                    if (name.starts_with("__MSG_"))
                        write(dir + "/1." + std::to_string(e) + ".0_0/_locales/en/messages.json",
                              R"({"appName": {"message": "Perplexity Companion"}, "appDesc": {"message": "Ask anything"}})");
                }
            }
        }
        writingBrowsers_ = false;
    }

    // Builds an object with `count` servers under `key`. Every third one, from 0, has a URL and
    // the others a command: for 50 servers, 17 and 33. The text is deliberately not strict JSON:
    // it has a comment line and a comma after the last member, so it needs a lenient parser.
    // `prefix` keeps server names apart between files.
    std::string jsonServers(const std::string& key, int count, const std::string& prefix) {
        std::string out = "{\n  // generated\n  \"" + key + "\": {\n";
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 0)
                out += fmt::format(R"(    "{}-{}": {{"url": "https://mcp{}.example.com/v1?token=t{}", "type": "http"}},)", prefix, i, i, i);
            else
                out += fmt::format(
                    R"(    "{}-{}": {{"command": "npx", "args": ["-y", "@scope/server-{}", "--root", "/home/me/p{}"], "env": {{"TOKEN": "secret-{}", "PORT": {}}}}},)",
                    prefix, i, i, i, i, 8000 + i);
            out += "\n";
        }
        out += "  },\n  \"other\": {\"a\": [1, 2, 3]},\n}\n";
        return out;
    }

    // Writes 110 files holding 550 server definitions, 50 for each of 11 sources. The 50 packaged
    // extensions take two files each, and the other ten sources take one. All of them are recorded
    // as read.
    void buildMCP() {
        write(home_ + "/.config/Claude/claude_desktop_config.json", jsonServers("mcpServers", 50, "legacy"));
        for (int i = 0; i < 50; ++i) {
            // The manifest and the settings file belong together through the shared name ext-<i>.
            // The doubled braces come out of fmt as ${user_config.dirs} and ${user_config.mode},
            // whose values are in the settings file's userConfig; "dirs" is a list of two, so one
            // argument stands for two folders.
            std::string dir = fmt::format("{}/.config/Claude/Claude Extensions/ext-{}", home_, i);
            write(dir + "/manifest.json",
                  fmt::format(R"({{"name": "ext-{}", "display_name": "Extension {}", "version": "1.0.0", "server": {{"type": "node", "entry_point": "server/index.js", "mcp_config": {{"command": "node", "args": ["${{__dirname}}/server/index.js", "${{user_config.dirs}}"], "env": {{"MODE": "${{user_config.mode}}"}}}}}}}})",
                              i, i));
            write(fmt::format("{}/.config/Claude/Claude Extensions Settings/ext-{}.json", home_, i),
                  R"({"isEnabled": true, "userConfig": {"dirs": ["/home/me/a", "/home/me/b"], "mode": "strict"}})");
        }
        write(home_ + "/.cursor/mcp.json", jsonServers("mcpServers", 50, "cursor"));
        write(home_ + "/.codeium/windsurf/mcp_config.json", jsonServers("mcpServers", 50, "windsurf"));
        write(home_ + "/.gemini/settings.json", jsonServers("mcpServers", 50, "gemini"));
        {
            std::string claude = "{\"mcpServers\": {";
            // Unlike jsonServers, this file is strict JSON: the comma goes before each item except
            // the first, where i is 0.
            for (int i = 0; i < 25; ++i) claude += fmt::format(R"({}"top-{}": {{"command": "uvx", "args": ["s{}"]}})", i ? "," : "", i, i);
            claude += "}, \"projects\": {";
            // Each project names its server "db", so only the project path and the port tell them
            // apart: project-7 has port 5007. These 25 and the 25 above make up the 50 of this
            // source.
            for (int i = 0; i < 25; ++i)
                claude += fmt::format(R"({}"/home/me/project-{}": {{"mcpServers": {{"db": {{"url": "http://localhost:{}/mcp"}}}}, "history": ["a", "b"]}})",
                                      i ? "," : "", i, 5000 + i);
            claude += "}}";
            write(home_ + "/.claude.json", claude);
        }
        {
            std::string toml = "model = \"gpt-5-codex\"\n\n";
            for (int i = 0; i < 50; ++i) {
                // Takes in TOML forms that a line-by-line reader would miss: an array over several
                // lines, a comment inside it and a trailing comma. The next line adds an inline
                // table with both kinds of quotes.
                toml += fmt::format("[mcp_servers.server-{}]\ncommand = \"npx\"\nargs = [\n  \"-y\", # install\n  \"@scope/server-{}\",\n]\n", i, i);
                toml += fmt::format("env = {{ TOKEN = \"secret-{}\", MODE = 'fast' }}\n\n", i);
            }
            write(home_ + "/.codex/config.toml", toml);
        }
        write(home_ + "/.config/Code/User/mcp.json", jsonServers("servers", 50, "vscode"));
        write(home_ + "/.config/Code/User/settings.json",
              "{\"editor.fontSize\": 14, \"mcp\": " + jsonServers("servers", 50, "vscodesettings") + "}\n");
        write(home_ + "/.gemini/antigravity/mcp_config.json", jsonServers("mcpServers", 50, "ag"));
        write(home_ + "/.gemini/config/mcp_config.json", jsonServers("mcpServers", 50, "agshared"));
    }
};

// Built on the first call and shared by the benchmarks, which only read it. As a function-local
// static it is destroyed at normal exit, and that removes the tree from the disk.
const LargeHome& largeHome() {
    static const LargeHome home;
    return home;
}

void BM_ScanReport(benchmark::State& state) {
    // Taken before the loop, so that building the tree is not timed. The scanner is also made once
    // per run of this function and serves all its iterations.
    const auto& home = largeHome();
    quorrin::RealAppScanner scanner(home.env());
    size_t records = 0, installed = 0;
    for (auto _ : state) {
        auto report = scanner.scanReport();
        records = report.records.size();
        // Reset in each iteration, so the counters describe one scan and not the sum of them. The
        // count itself and the report's destruction are inside the timed part.
        installed = 0;
        for (const auto& r : report.records) installed += r.detectedAtPath ? 1 : 0;
        benchmark::DoNotOptimize(report);
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["installed"] = static_cast<double>(installed);
}
// The function runs nine times and only the aggregates are printed, such as mean, median and
// standard deviation. BM_ReadFloor is registered the same way, so the two can be compared figure
// by figure.
BENCHMARK(BM_ScanReport)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Two sources alone, to see where the time goes.
void BM_MCPSource(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quorrin::MCPConfigScanner::scanAll(largeHome().env()));
}
BENCHMARK(BM_MCPSource)->Unit(benchmark::kMillisecond);
void BM_BrowserSource(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quorrin::BrowserExtensionScanner::scanAll(largeHome().env()));
}
BENCHMARK(BM_BrowserSource)->Unit(benchmark::kMillisecond);
// What 900 log lines of the scan's kind cost on their own.
void BM_LogLines(benchmark::State& state) {
    // Made outside the loop, so only the calls are timed. The figure is for 900 lines together:
    // 1.8 ms would mean 2 us a line.
    const quorrin::Logger logger("fr.quorrin.daemon", "scanner");
    for (auto _ : state)
        for (int i = 0; i < 900; ++i)
            logger.notice("[scanner]    └─ MCP {} [{}]: {}", {quorrin::pub("server"), quorrin::pub("stdio"), quorrin::pub("npx")});
}
BENCHMARK(BM_LogLines)->Unit(benchmark::kMillisecond);

// The floor: open, read and close every file the scan reads, with a plain loop.
void BM_ReadFloor(benchmark::State& state) {
    const auto& files = largeHome().readFiles();
    // 64 KB, so a smaller file costs four system calls: open, one read with the data, one read
    // that returns 0, and close.
    std::vector<char> buffer(1 << 16);
    size_t total = 0;
    for (auto _ : state) {
        // Restarted for each pass, so "bytes" is the size of one pass however many iterations ran.
        total = 0;
        for (const auto& path : files) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // A file that cannot be opened is left out of "bytes" but still counts in "files",
            // which is the length of the list.
            if (fd < 0) continue;
            ssize_t n;
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_ReadFloor)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The browser extension files of the floor alone, to set BM_BrowserSource against. (That
// scan also lists each extension folder to find its newest version: four more system calls
// per extension than reading its manifest.)
void BM_BrowserReadFloor(benchmark::State& state) {
    const auto& files = largeHome().browserFiles();
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        // Local to the iteration, as no byte counter is reported here; it only gives the reads a
        // result to hand to DoNotOptimize.
        size_t total = 0;
        for (const auto& path : files) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ssize_t n;
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_BrowserReadFloor)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which takes the library's own flags: --benchmark_filter=Browser runs just the
// browser scan and its floor.
BENCHMARK_MAIN();
