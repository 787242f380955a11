// A whole inventory scan of a large home, against the time it takes merely to read the
// bytes of the files it reads (the I/O floor). The home holds the 30 catalogue apps,
// 5 browsers x 4 profiles x 60 extensions, the ten MCP sources with 50 servers each and a
// TCC database of 5,000 rows. Files stay in the page cache between iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sqlite3.h>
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
#include "daemon/Inventory/TCCPermissionScanner.hpp"

namespace {

namespace fs = std::filesystem;
using quorrin::ScanEnvironment;

class LargeHome {
public:
    LargeHome() {
        std::string pattern = (fs::temp_directory_path() / "quorrin-scan-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        home_ = root_ + "/home";
        env_ = ScanEnvironment::rootedAt(root_ + "/root", home_);
        buildApps();
        buildBrowsers();
        buildMCP();
        buildTCC();
    }
    ~LargeHome() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const ScanEnvironment& env() const { return env_; }
    // Every file the scan reads, once each.
    const std::vector<std::string>& readFiles() const { return readFiles_; }
    // Those of them that the browser extension scan reads.
    const std::vector<std::string>& browserFiles() const { return browserFiles_; }

private:
    std::string root_, home_;
    ScanEnvironment env_;
    std::vector<std::string> readFiles_;
    std::vector<std::string> browserFiles_;
    bool writingBrowsers_ = false;

    std::string write(const std::string& path, const std::string& content, bool read = true) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        if (read) readFiles_.push_back(path);
        if (read && writingBrowsers_) browserFiles_.push_back(path);
        return path;
    }

    void buildApps() {
        int i = 0;
        for (const auto& entry : quorrin::AIAppCatalog::entries()) {
            std::string bundle = fmt::format("{}/root/Applications/App{}.app/Contents/Info.plist", root_, i);
            plist_t dict = plist_new_dict();
            plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(entry.bundleIdentifier.c_str()));
            plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(fmt::format("{}.0.1", i).c_str()));
            plist_dict_set_item(dict, "CFBundleName", plist_new_string(entry.name.c_str()));
            plist_dict_set_item(dict, "LSMinimumSystemVersion", plist_new_string("14.0"));
            char* out = nullptr;
            uint32_t length = 0;
            if (i % 2) plist_to_bin(dict, &out, &length);
            else plist_to_xml(dict, &out, &length);
            write(bundle, std::string(out, length));
            std::free(out);
            plist_free(dict);
            ++i;
        }
    }

    void buildBrowsers() {
        const std::vector<std::string> browsers = {"Google/Chrome", "BraveSoftware/Brave-Browser", "Microsoft Edge",
                                                   "Arc/User Data", "Vivaldi"};
        const std::vector<std::string> profiles = {"Default", "Profile 1", "Profile 2", "Profile 3"};
        writingBrowsers_ = true;
        const std::vector<std::string> names = {"ChatGPT Sidebar", "Grammar Checker", "Claude Helper", "Tab Manager",
                                                "__MSG_appName__", "Password Vault"};
        for (const auto& browser : browsers) {
            std::string userData = home_ + "/Library/Application Support/" + browser;
            write(userData + "/Local State", "{\"profile\": {\"info_cache\": {}}}", false);
            for (size_t p = 0; p < profiles.size(); ++p) {
                for (int e = 0; e < 60; ++e) {
                    std::string id = fmt::format("ext{:02}p{}aaaaaaaaaaaaaaaaaaaaaaaaaaa", e, p);
                    std::string dir = fmt::format("{}/{}/Extensions/{}", userData, profiles[p], id);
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

    std::string jsonServers(const std::string& key, int count, const std::string& prefix) {
        std::string out = "{\n  // generated\n  \"" + key + "\": {\n";
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 0)
                out += fmt::format(R"(    "{}-{}": {{"url": "https://mcp{}.example.com/v1?token=t{}", "type": "http"}},)", prefix, i, i, i);
            else
                out += fmt::format(
                    R"(    "{}-{}": {{"command": "npx", "args": ["-y", "@scope/server-{}", "--root", "/Users/me/p{}"], "env": {{"TOKEN": "secret-{}", "PORT": {}}}}},)",
                    prefix, i, i, i, i, 8000 + i);
            out += "\n";
        }
        out += "  },\n  \"other\": {\"a\": [1, 2, 3]},\n}\n";
        return out;
    }

    void buildMCP() {
        write(home_ + "/Library/Application Support/Claude/claude_desktop_config.json", jsonServers("mcpServers", 50, "legacy"));
        for (int i = 0; i < 50; ++i) {
            std::string dir = fmt::format("{}/Library/Application Support/Claude/Claude Extensions/ext-{}", home_, i);
            write(dir + "/manifest.json",
                  fmt::format(R"({{"name": "ext-{}", "display_name": "Extension {}", "version": "1.0.0", "server": {{"type": "node", "entry_point": "server/index.js", "mcp_config": {{"command": "node", "args": ["${{__dirname}}/server/index.js", "${{user_config.dirs}}"], "env": {{"MODE": "${{user_config.mode}}"}}}}}}}})",
                              i, i));
            write(fmt::format("{}/Library/Application Support/Claude/Claude Extensions Settings/ext-{}.json", home_, i),
                  R"({"isEnabled": true, "userConfig": {"dirs": ["/Users/me/a", "/Users/me/b"], "mode": "strict"}})");
        }
        write(home_ + "/.cursor/mcp.json", jsonServers("mcpServers", 50, "cursor"));
        write(home_ + "/.codeium/windsurf/mcp_config.json", jsonServers("mcpServers", 50, "windsurf"));
        write(home_ + "/.gemini/settings.json", jsonServers("mcpServers", 50, "gemini"));
        {
            std::string claude = "{\"mcpServers\": {";
            for (int i = 0; i < 25; ++i) claude += fmt::format(R"({}"top-{}": {{"command": "uvx", "args": ["s{}"]}})", i ? "," : "", i, i);
            claude += "}, \"projects\": {";
            for (int i = 0; i < 25; ++i)
                claude += fmt::format(R"({}"/Users/me/project-{}": {{"mcpServers": {{"db": {{"url": "http://localhost:{}/mcp"}}}}, "history": ["a", "b"]}})",
                                      i ? "," : "", i, 5000 + i);
            claude += "}}";
            write(home_ + "/.claude.json", claude);
        }
        {
            std::string toml = "model = \"gpt-5-codex\"\n\n";
            for (int i = 0; i < 50; ++i) {
                toml += fmt::format("[mcp_servers.server-{}]\ncommand = \"npx\"\nargs = [\n  \"-y\", # install\n  \"@scope/server-{}\",\n]\n", i, i);
                toml += fmt::format("env = {{ TOKEN = \"secret-{}\", MODE = 'fast' }}\n\n", i);
            }
            write(home_ + "/.codex/config.toml", toml);
        }
        write(home_ + "/Library/Application Support/Code/User/mcp.json", jsonServers("servers", 50, "vscode"));
        write(home_ + "/.gemini/antigravity/mcp_config.json", jsonServers("mcpServers", 50, "ag"));
        write(home_ + "/.gemini/config/mcp_config.json", jsonServers("mcpServers", 50, "agshared"));
    }

    void buildTCC() {
        std::string path = quorrin::TCCPermissionScanner::userTCCDBPath(env_);
        fs::create_directories(fs::path(path).parent_path());
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE access (service TEXT NOT NULL, client TEXT NOT NULL, client_type INTEGER, "
                     "auth_value INTEGER, auth_reason INTEGER, last_modified INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO access VALUES (?1, ?2, 0, ?3, 2, ?4)", -1, &insert, nullptr);
        const auto& catalogue = quorrin::AIAppCatalog::entries();
        for (int i = 0; i < 5000; ++i) {
            std::string service = fmt::format("kTCCService{}", i % 25);
            std::string client = i % 10 == 0 ? catalogue[static_cast<size_t>(i / 10) % catalogue.size()].bundleIdentifier
                                             : fmt::format("com.example.app{}", i);
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, service.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, client.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, i % 4 == 3 ? 0 : 2);
            sqlite3_bind_int64(insert, 4, 1'700'000'000 + i);
            sqlite3_step(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        readFiles_.push_back(path);
    }
};

const LargeHome& largeHome() {
    static const LargeHome home;
    return home;
}

void BM_ScanReport(benchmark::State& state) {
    const auto& home = largeHome();
    quorrin::RealAppScanner scanner(home.env());
    size_t records = 0;
    for (auto _ : state) {
        auto report = scanner.scanReport();
        records = report.records.size();
        benchmark::DoNotOptimize(report);
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ScanReport)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The three sources alone, to see where the time goes.
void BM_MCPSource(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quorrin::MCPConfigScanner::scanAll(largeHome().env()));
}
BENCHMARK(BM_MCPSource)->Unit(benchmark::kMillisecond);
void BM_BrowserSource(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quorrin::BrowserExtensionScanner::scanAll(largeHome().env()));
}
BENCHMARK(BM_BrowserSource)->Unit(benchmark::kMillisecond);
void BM_TCCSource(benchmark::State& state) {
    std::set<std::string> ids;
    for (const auto& e : quorrin::AIAppCatalog::entries()) ids.insert(e.bundleIdentifier);
    for (auto _ : state) benchmark::DoNotOptimize(quorrin::TCCPermissionScanner::scan(largeHome().env(), ids));
}
BENCHMARK(BM_TCCSource)->Unit(benchmark::kMillisecond);

// What the 900-odd log lines of one scan of this home cost on their own.
void BM_LogLines(benchmark::State& state) {
    const quorrin::Logger logger("fr.quorrin.daemon", "scanner");
    for (auto _ : state)
        for (int i = 0; i < 900; ++i)
            logger.notice("[scanner]    └─ TCC {} (auth={})", {quorrin::pub("kTCCServiceMicrophone"), quorrin::pub(2)});
}
BENCHMARK(BM_LogLines)->Unit(benchmark::kMillisecond);

// The floor: open, read and close every file the scan reads, with a plain loop.
void BM_ReadFloor(benchmark::State& state) {
    const auto& files = largeHome().readFiles();
    std::vector<char> buffer(1 << 16);
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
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

BENCHMARK_MAIN();
