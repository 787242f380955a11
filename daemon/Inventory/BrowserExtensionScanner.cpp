#include "daemon/Inventory/BrowserExtensionScanner.hpp"

#include <algorithm>
#include <set>

#include "Shared/Scan/FileProbe.hpp"
#include "Shared/Scan/JSONC.hpp"
#include "Shared/Scan/ScanText.hpp"
#include "daemon/Inventory/AIKeywordMatcher.hpp"
#include "daemon/Inventory/ChromiumProfiles.hpp"
#include "daemon/Inventory/ScannerLogs.hpp"

namespace quorrin {

namespace {

using Records = std::vector<BrowserExtensionRecord>;
using Browser = BrowserExtensionScanner::ChromiumBrowser;

struct ChromiumManifest {
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::optional<std::string> defaultLocale;
};

struct LoadedManifest {
    ChromiumManifest manifest;
    std::string versionName;  // the version folder's name inside the extension folder
    std::string manifestPath;
};

// found / absent / unreadable
struct ManifestLookup {
    enum class Kind { found, absent, unreadable } kind = Kind::absent;
    std::optional<LoadedManifest> loaded;
};

// Reads the four top-level keys of a manifest while the parser walks it, without building
// the whole document (most of a manifest is of no interest here).
class ManifestReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // The last value seen for a key wins, as in a parsed object.
    enum class Seen { absent, null, text, mistyped };
    struct Field {
        Seen seen = Seen::absent;
        std::string text;
    };

    std::optional<ChromiumManifest> result() const {
        if (!topIsObject_) return std::nullopt;
        for (const auto& f : fields_)
            if (f.seen == Seen::mistyped) return std::nullopt;
        if (fields_[0].seen != Seen::text) return std::nullopt;
        auto optional = [](const Field& f) { return f.seen == Seen::text ? std::optional<std::string>(f.text) : std::nullopt; };
        return ChromiumManifest{fields_[0].text, optional(fields_[1]), optional(fields_[2]), optional(fields_[3])};
    }

    bool null() override { return scalar(Seen::null, {}); }
    bool boolean(bool) override { return scalar(Seen::mistyped, {}); }
    bool number_integer(number_integer_t) override { return scalar(Seen::mistyped, {}); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Seen::mistyped, {}); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Seen::mistyped, {}); }
    bool string(string_t& value) override { return scalar(Seen::text, value); }
    bool binary(binary_t&) override { return scalar(Seen::mistyped, {}); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) topIsObject_ = true;
        container();
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) current_ = fieldIndex(k);
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        container();
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static int fieldIndex(const std::string& k) {
        if (k == "name") return 0;
        if (k == "version") return 1;
        if (k == "description") return 2;
        if (k == "default_locale") return 3;
        return -1;
    }
    bool scalar(Seen seen, const std::string& text) {
        if (depth_ == 1 && current_ >= 0) fields_[current_] = Field{seen, text};
        return true;
    }
    // An object or array opening as the value of a wanted key mistypes it.
    void container() {
        if (depth_ == 1 && current_ >= 0) fields_[current_] = Field{Seen::mistyped, {}};
        ++depth_;
    }

    int depth_ = 0;
    int current_ = -1;
    bool topIsObject_ = false;
    Field fields_[4];
};

// The manifest's four keys; a missing name, or a known key of another type, fails.
std::optional<ChromiumManifest> decodeManifest(std::string_view bytes) {
    ManifestReader reader;
    if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader)) return std::nullopt;
    return reader.result();
}

// The manifest of the newest version folder of one extension folder.
ManifestLookup readLatestManifest(const FileProbe::Folder& extension) {
    auto listing = extension.list({.skipsHiddenFiles = true, .wantsIsDirectory = true});
    if (listing.isAbsent()) return {ManifestLookup::Kind::absent, {}};
    if (listing.isUnreadable()) return {ManifestLookup::Kind::unreadable, {}};
    std::vector<const FileProbe::Entry*> versions;
    for (const auto& e : *listing.entries()) {
        if (e.isDirectory.value_or(false)) versions.push_back(&e);
    }
    if (versions.empty()) return {ManifestLookup::Kind::absent, {}};
    // Newest first: 1.10.0_0 before 1.9.2_0.
    std::stable_sort(versions.begin(), versions.end(), [](const FileProbe::Entry* a, const FileProbe::Entry* b) {
        return TextServices::numericCompare(a->name, b->name) > 0;
    });
    const FileProbe::Entry& newest = *versions.front();
    FileProbe::Read read = extension.read(newest.name + "/manifest.json");
    if (read.isAbsent()) return {ManifestLookup::Kind::absent, {}};
    if (!read.data()) return {ManifestLookup::Kind::unreadable, {}};
    auto manifest = decodeManifest(*read.data());
    if (!manifest) return {ManifestLookup::Kind::unreadable, {}};
    return {ManifestLookup::Kind::found,
            LoadedManifest{std::move(*manifest), newest.name, joinPath(newest.path, "manifest.json")}};
}

std::string resolveI18nIn(std::string_view text, const std::optional<std::string>& defaultLocale,
                          const FileProbe::Folder& folder, const std::string& root);

std::optional<std::string> resolveName(const ChromiumManifest& m, const FileProbe::Folder& folder, const std::string& root) {
    std::string name = resolveI18nIn(m.name, m.defaultLocale, folder, root);
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> resolveDescription(const ChromiumManifest& m, const FileProbe::Folder& folder,
                                              const std::string& root) {
    if (!m.description || m.description->empty()) return std::nullopt;
    return resolveI18nIn(*m.description, m.defaultLocale, folder, root);
}

ScanResult<Records> scanExtensionsDir(const Browser& browser, const FileProbe::Folder& extensionsDir) {
    const Logger& log = ScannerLogs::browser();
    auto listing = extensionsDir.list({.skipsHiddenFiles = true, .wantsIsDirectory = true});
    if (listing.isAbsent()) return {{}, ScanState::complete()};
    if (listing.isUnreadable()) {
        log.error("[browser] {} : Extensions/ inaccessible", {pub(browser.displayName)});
        return {{}, ScanState::partial(browser.displayName)};
    }
    Records records;
    long read = 0, unreadable = 0;
    for (const auto& entry : *listing.entries()) {
        if (!entry.isDirectory.value_or(false)) continue;
        FileProbe::Folder extension = extensionsDir.open(entry.name);
        ManifestLookup lookup = readLatestManifest(extension);
        if (lookup.kind == ManifestLookup::Kind::absent) continue;
        if (lookup.kind == ManifestLookup::Kind::unreadable) {
            ++unreadable;
            continue;
        }
        ++read;
        const LoadedManifest& loaded = *lookup.loaded;
        std::string name = resolveName(loaded.manifest, extension, loaded.versionName).value_or(entry.name);
        std::optional<std::string> description = resolveDescription(loaded.manifest, extension, loaded.versionName);
        auto keywords = AIKeywordMatcher::match(name + " " + description.value_or(std::string()));
        if (keywords.empty()) continue;
        BrowserExtensionRecord r;
        r.extensionId = entry.name;
        r.name = std::move(name);
        r.version = loaded.manifest.version;
        r.browserId = browser.id;
        r.browserDisplayName = browser.displayName;
        r.manifestPath = loaded.manifestPath;
        r.aiKeywords = std::move(keywords);
        records.push_back(std::move(r));
    }
    log.notice("[browser] {} : {} extensions, {} IA détectée(s), {} illisible(s)",
               {pub(browser.displayName), pub(read), pub(records.size()), pub(unreadable)});
    ScanState state = unreadable == 0 ? ScanState::complete() : ScanState::partial(browser.displayName);
    return {std::move(records), std::move(state)};
}

ScanResult<Records> scanBrowser(const ScanEnvironment& env, const Browser& browser) {
    const std::string userData = joinPath(env.home, "Library/Application Support/" + browser.userDataSubpath);
    FileProbe::Folder folder = FileProbe::Folder::at(userData);
    auto listing = folder.list({});
    if (listing.isAbsent()) return {{}, ScanState::complete()};
    if (listing.isUnreadable()) {
        ScannerLogs::browser().error("[browser] {} : dossier des profils illisible", {pub(browser.displayName)});
        return {{}, ScanState::partial(browser.displayName)};
    }
    std::vector<std::string> names;
    for (const auto& e : *listing.entries()) names.push_back(e.name);
    Records records;
    std::set<std::string> seen;
    bool partial = false;
    for (const auto& profile : ChromiumProfiles::names(names)) {
        auto result = scanExtensionsDir(browser, folder.open(profile + "/Extensions"));
        if (result.state.isPartial()) partial = true;
        for (auto& r : result.items) {
            // The first profile's copy wins: Default, then the lowest profile number.
            if (seen.insert(r.extensionId).second) records.push_back(std::move(r));
        }
    }
    return {std::move(records), partial ? ScanState::partial(browser.displayName) : ScanState::complete()};
}

// Messages files are read below `folder`, in its sub-folder `root` (empty: the folder itself).
std::string resolveI18nIn(std::string_view text, const std::optional<std::string>& defaultLocale,
                          const FileProbe::Folder& folder, const std::string& root) {
    constexpr std::string_view prefix = "__MSG_";
    constexpr std::string_view suffix = "__";
    if (text.size() < prefix.size() || text.substr(0, prefix.size()) != prefix || text.size() < suffix.size() ||
        text.substr(text.size() - suffix.size()) != suffix)
        return std::string(text);
    std::string key = text.size() > prefix.size() + suffix.size()
                          ? std::string(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()))
                          : std::string();
    const std::string wanted = TextServices::lowercased(key);

    std::vector<std::string> locales;
    if (defaultLocale) locales.push_back(*defaultLocale);
    locales.emplace_back("en");
    for (const auto& locale : locales) {
        FileProbe::Read read = folder.read(joinPath(root, "_locales/" + locale + "/messages.json"));
        if (!read.data()) continue;
        auto messages = JSONC::parseStrict(*read.data());
        if (!messages || !messages->is_object()) continue;
        // Every entry must be an object whose "message", when present, is a string.
        bool valid = true;
        for (const auto& [k, entry] : messages->items()) {
            if (!entry.is_object()) {
                valid = false;
                break;
            }
            auto m = entry.find("message");
            if (m != entry.end() && !m->is_null() && !m->is_string()) {
                valid = false;
                break;
            }
        }
        if (!valid) continue;
        for (const auto& [k, entry] : messages->items()) {
            if (TextServices::lowercased(k) != wanted) continue;
            auto m = entry.find("message");
            if (m != entry.end() && m->is_string()) return m->get<std::string>();
            break;  // the first matching key decides for this locale
        }
    }
    return std::string(text);
}

}  // namespace

const std::vector<BrowserExtensionScanner::ChromiumBrowser>& BrowserExtensionScanner::browsers() {
    static const std::vector<ChromiumBrowser> list{
        {"chrome", "Google Chrome", "Google/Chrome"},
        {"brave", "Brave Browser", "BraveSoftware/Brave-Browser"},
        {"edge", "Microsoft Edge", "Microsoft Edge"},
        {"arc", "Arc", "Arc/User Data"},
        {"vivaldi", "Vivaldi", "Vivaldi"},
    };
    return list;
}

ScanResult<std::vector<BrowserExtensionRecord>> BrowserExtensionScanner::scanAll(const ScanEnvironment& env) {
    Records records;
    std::string partialNames;
    for (const auto& browser : browsers()) {
        auto result = scanBrowser(env, browser);
        for (auto& r : result.items) records.push_back(std::move(r));
        if (result.state.isPartial()) {
            if (!partialNames.empty()) partialNames += ", ";
            partialNames += browser.displayName;
        }
    }
    if (partialNames.empty()) return {std::move(records), ScanState::complete()};
    return {std::move(records), ScanState::partial("Extensions illisibles : " + partialNames)};
}

std::string BrowserExtensionScanner::resolveI18n(std::string_view text, const std::optional<std::string>& defaultLocale,
                                                 const std::string& extensionRoot) {
    FileProbe::Folder root = FileProbe::Folder::at(extensionRoot);
    return resolveI18nIn(text, defaultLocale, root, "");
}

}  // namespace quorrin
