#include "daemon/Inventory/BrowserExtensionScanner.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>

#include <algorithm>
#include <map>
#include <set>

#include "Shared/Scan/FileProbe.hpp"
#include "Shared/Scan/JSONC.hpp"
#include "Shared/Scan/ScanText.hpp"
#include "daemon/Inventory/AIKeywordMatcher.hpp"
#include "daemon/Inventory/ChromiumProfiles.hpp"
#include "daemon/Inventory/ScannerLogs.hpp"
#include "daemon/Inventory/SourceGuard.hpp"

namespace quorrin {

namespace {

using Records = std::vector<BrowserExtensionRecord>;
using Browser = BrowserExtensionScanner::ChromiumBrowser;

struct ChromiumManifest {
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::optional<std::string> defaultLocale;
    // Its maker as the manifest writes it ("author" as a text; an object of it names none).
    std::optional<std::string> author;
    // The manifest's "permissions" and "host_permissions" texts (at most kListLimit each).
    std::vector<std::string> permissions;
    std::vector<std::string> hostPermissions;
};

// A manifest lists a few permissions: more, or longer ones, are not kept.
constexpr std::size_t kListLimit = 64;
constexpr std::size_t kListTextLimit = 512;

// found (the manifest and its version folder in the scratch below) / absent / unreadable
enum class ManifestLookup { found, absent, unreadable };

// Storage that one scan reuses from one extension to the next, so that walking a profile
// costs system calls but hardly any allocation.
struct Scratch {
    FileProbe::Names extensions;  // the profile's Extensions folder
    FileProbe::Names versions;    // the version folders of one extension
    std::string relative;         // a path below the extension folder
    std::string bytes;            // the file last read
    std::string text;             // what the keywords are looked for in
    ChromiumManifest manifest;    // the manifest last found...
    std::string versionName;      // ...and its version folder
};

// The five top-level texts of a manifest (its author among them) and its two permission
// lists, gathered while the parser walks it.
class ManifestFields {
public:
    // The last value seen for a key wins, as in a parsed object.
    enum class Seen { absent, null, text, mistyped };

    // Moves the five fields into `into`; false when the manifest is unreadable.
    bool take(ChromiumManifest& into) {
        if (!topIsObject_) return false;
        // An "author" of another form ({"email": …}) is no text of a maker, and no fault.
        for (int i = 0; i < kAuthor; ++i)
            if (fields_[i].seen == Seen::mistyped) return false;
        if (fields_[0].seen != Seen::text) return false;
        auto optional = [](Field& f) {
            return f.seen == Seen::text ? std::optional<std::string>(std::move(f.text)) : std::nullopt;
        };
        into.name = std::move(fields_[0].text);
        into.version = optional(fields_[1]);
        into.description = optional(fields_[2]);
        into.defaultLocale = optional(fields_[3]);
        into.author = optional(fields_[kAuthor]);
        into.permissions = std::move(lists_[0]);
        into.hostPermissions = std::move(lists_[1]);
        return true;
    }

    // Whether the value about to be read is one of the five (its text is then kept).
    bool wantsValue() const { return (depth_ == 1 && current_ >= 0) || (depth_ == 2 && list_ >= 0); }
    // Whether the key about to be read is a top-level one.
    bool wantsKey() const { return depth_ == 1; }

    void null() { scalar(Seen::null); }
    void mistyped() { scalar(Seen::mistyped); }
    void string(std::string& value) {
        if (depth_ == 2 && list_ >= 0) {
            auto& list = lists_[list_];
            if (list.size() < kListLimit && value.size() <= kListTextLimit) list.push_back(std::move(value));
            return;
        }
        if (!wantsValue()) return;
        if (current_ >= kTexts) {
            lists_[current_ - kTexts].clear();  // not a list: the key's last value says none
            return;
        }
        fields_[current_].seen = Seen::text;
        fields_[current_].text.swap(value);
    }
    void startObject() {
        if (depth_ == 0) topIsObject_ = true;
        container();
    }
    void startArray() {
        if (depth_ == 1 && current_ >= kTexts) {
            list_ = current_ - kTexts;
            lists_[list_].clear();
            ++depth_;
            return;
        }
        container();
    }
    void key(std::string_view k) {
        if (depth_ == 1) current_ = fieldIndex(k);
    }
    void end() {
        --depth_;
        if (depth_ <= 1) list_ = -1;
    }

private:
    struct Field {
        Seen seen = Seen::absent;
        std::string text;
    };
    static constexpr int kAuthor = 4;
    static constexpr int kTexts = 5;
    static int fieldIndex(std::string_view k) {
        if (k == "name") return 0;
        if (k == "version") return 1;
        if (k == "description") return 2;
        if (k == "default_locale") return 3;
        if (k == "author") return kAuthor;
        if (k == "permissions") return kTexts;
        if (k == "host_permissions") return kTexts + 1;
        return -1;
    }
    void scalar(Seen seen) {
        if (depth_ != 1 || current_ < 0) return;
        if (current_ >= kTexts) {
            lists_[current_ - kTexts].clear();
            return;
        }
        fields_[current_].seen = seen;
        fields_[current_].text.clear();
    }
    // An object or array opening as the value of a wanted key mistypes it.
    void container() {
        scalar(Seen::mistyped);
        ++depth_;
    }

    long depth_ = 0;
    int current_ = -1;
    int list_ = -1;  // the list whose array is open
    bool topIsObject_ = false;
    Field fields_[kTexts];
    std::vector<std::string> lists_[2];
};

// A strict JSON reader that accepts exactly the texts JSONC::parseStrict accepts (the JSON
// library's grammar, UTF-8 checks, escapes and refusal of numbers too large for a double;
// a NUL byte is an error, never the end of the input) and hands ManifestFields the values
// it wants. Most of a manifest is of no interest here: it is only checked, never copied or
// decoded.
class ManifestParser {
public:
    ManifestParser(std::string_view bytes, ManifestFields& fields)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()), fields_(fields) {}

    bool parse() {
        // A byte order mark is skipped, and only a whole one.
        if (p_ != end_ && *p_ == 0xEF) {
            if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return false;
            p_ += 3;
        }
        std::string open;  // the containers entered: 'a' array, 'o' object
        Token t = next(valueWanted());
        bool valueDone = false;
        for (;;) {
            if (!valueDone) {
                switch (t) {
                    case Token::beginObject:
                        fields_.startObject();
                        t = next(keyWanted());
                        if (t == Token::endObject) {
                            fields_.end();
                            break;
                        }
                        if (t != Token::string) return false;
                        takeKey();
                        if (next(false) != Token::nameSeparator) return false;
                        open.push_back('o');
                        t = next(valueWanted());
                        continue;
                    case Token::beginArray:
                        fields_.startArray();
                        t = next(valueWanted());
                        if (t == Token::endArray) {
                            fields_.end();
                            break;
                        }
                        open.push_back('a');
                        continue;
                    case Token::number:
                    case Token::literalTrue:
                    case Token::literalFalse: fields_.mistyped(); break;
                    case Token::literalNull: fields_.null(); break;
                    case Token::string: takeValue(); break;
                    default: return false;  // the end, an error, or punctuation where a value belongs
                }
            }
            valueDone = false;
            if (open.empty()) break;
            t = next(false);
            if (open.back() == 'a') {
                if (t == Token::valueSeparator) {
                    t = next(valueWanted());
                    continue;
                }
                if (t != Token::endArray) return false;
            } else {
                if (t == Token::valueSeparator) {
                    if (next(keyWanted()) != Token::string) return false;
                    takeKey();
                    if (next(false) != Token::nameSeparator) return false;
                    t = next(valueWanted());
                    continue;
                }
                if (t != Token::endObject) return false;
            }
            fields_.end();
            open.pop_back();
            valueDone = true;
        }
        return next(false) == Token::endOfInput;
    }

private:
    enum class Token {
        beginArray, beginObject, endArray, endObject, nameSeparator, valueSeparator,
        literalTrue, literalFalse, literalNull, string, number, endOfInput, error
    };

    bool valueWanted() const { return fields_.wantsValue(); }
    bool keyWanted() const { return fields_.wantsKey(); }

    // The string just read, as a key.
    void takeKey() {
        if (!keyWanted()) return;
        if (!escaped_) {
            fields_.key(raw_);
            return;
        }
        decode(raw_, text_);
        fields_.key(text_);
    }
    // The string just read, as a value.
    void takeValue() {
        if (!valueWanted()) return;
        if (escaped_) decode(raw_, text_);
        else text_.assign(raw_);
        fields_.string(text_);
    }

    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
    static int hexValue(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Four hex digits at `p`, or -1.
    static int codeUnit(const unsigned char* p, const unsigned char* end) {
        if (end - p < 4) return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexValue(p[i]);
            if (h < 0) return -1;
            value = value * 16 + h;
        }
        return value;
    }

    // The next token; `keep` asks that a string's text be kept for takeKey()/takeValue().
    Token next(bool keep) {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
        if (p_ == end_) return Token::endOfInput;
        switch (*p_++) {
            case '[': return Token::beginArray;
            case ']': return Token::endArray;
            case '{': return Token::beginObject;
            case '}': return Token::endObject;
            case ':': return Token::nameSeparator;
            case ',': return Token::valueSeparator;
            case 't': return literal("rue", Token::literalTrue);
            case 'f': return literal("alse", Token::literalFalse);
            case 'n': return literal("ull", Token::literalNull);
            case '"': return string(keep);
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': return number(p_ - 1);
            default: return Token::error;
        }
    }

    Token literal(std::string_view rest, Token token) {
        if (static_cast<std::size_t>(end_ - p_) < rest.size() ||
            std::string_view(reinterpret_cast<const char*>(p_), rest.size()) != rest)
            return Token::error;
        p_ += rest.size();
        return token;
    }

    // A number: its grammar, then whether it fits a double (a larger one is an error).
    Token number(const unsigned char* start) {
        if (*start == '-') {
            if (p_ == end_ || !isDigit(*p_)) return Token::error;
            ++p_;
        }
        bool large = false;
        if (p_[-1] != '0')
            while (p_ != end_ && isDigit(*p_)) ++p_;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) return Token::error;
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) return Token::error;
            while (p_ != end_ && isDigit(*p_)) ++p_;
            large = true;
        }
        // Without an exponent, fewer than 300 digits are always within a double's range.
        if (large || p_ - start >= 300) {
            std::string token(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
            const locale_t c = cLocale();
            const double value = c ? ::strtod_l(token.c_str(), nullptr, c) : std::strtod(token.c_str(), nullptr);
            if (!std::isfinite(value)) return Token::error;
        }
        return Token::number;
    }

    // Numbers are read the same whatever the program's locale.
    static locale_t cLocale() {
        static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        return c;
    }

    // A string after its opening quote: well-formed UTF-8 without control characters, and
    // escapes the JSON way (a high surrogate only with its low one).
    Token string(bool keep) {
        const unsigned char* start = p_;
        bool escaped = false;
        for (;;) {
            if (p_ == end_) return Token::error;
            unsigned char c = *p_++;
            if (c == '"') break;
            if (c == '\\') {
                if (p_ == end_) return Token::error;
                escaped = true;
                switch (*p_++) {
                    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': continue;
                    case 'u': {
                        int unit = codeUnit(p_, end_);
                        if (unit < 0) return Token::error;
                        p_ += 4;
                        if (unit >= 0xD800 && unit <= 0xDBFF) {
                            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return Token::error;
                            p_ += 2;
                            int low = codeUnit(p_, end_);
                            if (low < 0xDC00 || low > 0xDFFF) return Token::error;
                            p_ += 4;
                        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                            return Token::error;
                        }
                        continue;
                    }
                    default: return Token::error;
                }
            }
            if (c < 0x20) return Token::error;
            if (c < 0x80) continue;
            // The lead byte fixes how many continuation bytes follow and the range of the first.
            unsigned char low = 0x80, high = 0xBF;
            int more;
            if (c >= 0xC2 && c <= 0xDF) more = 1;
            else if (c == 0xE0) more = 2, low = 0xA0;
            else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) more = 2;
            else if (c == 0xED) more = 2, high = 0x9F;
            else if (c == 0xF0) more = 3, low = 0x90;
            else if (c >= 0xF1 && c <= 0xF3) more = 3;
            else if (c == 0xF4) more = 3, high = 0x8F;
            else return Token::error;
            if (end_ - p_ < more) return Token::error;
            if (p_[0] < low || p_[0] > high) return Token::error;
            for (int i = 1; i < more; ++i)
                if (p_[i] < 0x80 || p_[i] > 0xBF) return Token::error;
            p_ += more;
        }
        if (keep) {
            raw_ = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - 1 - start));
            escaped_ = escaped;
        }
        return Token::string;
    }

    // The text of a checked string with its escapes replaced.
    static void decode(std::string_view raw, std::string& out) {
        out.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            c = raw[++i];
            switch (c) {
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto unit = [&](std::size_t at) {
                        return codeUnit(reinterpret_cast<const unsigned char*>(raw.data()) + at,
                                        reinterpret_cast<const unsigned char*>(raw.data()) + raw.size());
                    };
                    char32_t cp = static_cast<char32_t>(unit(i + 1));
                    i += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(unit(i + 3)) - 0xDC00);
                        i += 6;
                    }
                    appendUTF8(cp, out);
                    break;
                }
                default: out.push_back(c); break;  // '"', '\\' and '/'
            }
        }
    }

    static void appendUTF8(char32_t cp, std::string& out) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    const unsigned char* p_;
    const unsigned char* end_;
    ManifestFields& fields_;
    std::string_view raw_;  // the last string kept, between its quotes
    bool escaped_ = false;  // whether it holds escapes
    std::string text_;      // its decoded text
};

// The manifest's keys; a missing name, or a known key of another type (but "author"), fails. The
// browser reads manifests that hold comments, so text that is not strict JSON is read again
// without its comments (and trailing commas), as the scan reads other configuration files.
bool decodeManifest(std::string_view bytes, ChromiumManifest& into) {
    {
        ManifestFields fields;
        if (ManifestParser(bytes, fields).parse()) return fields.take(into);
    }
    if (!TextServices::isValidUTF8(bytes)) return false;
    const std::string stripped = JSONC::stripped(bytes);
    ManifestFields fields;
    return ManifestParser(stripped, fields).parse() && fields.take(into);
}

// The numeric string order of two ASCII names: digit runs compared by value, other
// characters by code. On ASCII this is a strict weak order (every digit run sorts between
// '/' and ':'), so the greatest name can be found in one pass.
int compareASCIIVersions(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;  // leading zeros carry no value
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js) {
                if (a[is] != b[js]) return a[is] < b[js] ? -1 : 1;
            }
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// The newest of the version folders listed (1.10.0_0 before 1.9.2_0): the first of the
// greatest by the numeric string order, as a stable sort, greatest first, would give.
const FileProbe::Names::Item* newestVersion(const std::vector<FileProbe::Names::Item>& items) {
    const FileProbe::Names::Item* newest = nullptr;
    bool ascii = true;
    for (const auto& item : items) {
        if (!item.isDirectory.value_or(false)) continue;
        if (!TextServices::isASCII(item.name)) {
            ascii = false;
            break;
        }
        if (!newest || compareASCIIVersions(item.name, newest->name) > 0) newest = &item;
    }
    if (ascii) return newest;
    // Digits of other scripts can make the order go round in a circle: then only the sort
    // itself says which folder comes first.
    std::vector<const FileProbe::Names::Item*> versions;
    for (const auto& item : items)
        if (item.isDirectory.value_or(false)) versions.push_back(&item);
    std::stable_sort(versions.begin(), versions.end(), [](const FileProbe::Names::Item* a, const FileProbe::Names::Item* b) {
        return TextServices::numericCompare(a->name, b->name) > 0;
    });
    return versions.front();
}

// The manifest of the newest version folder of one extension folder, left in the scratch.
ManifestLookup readLatestManifest(const FileProbe::Folder& extension, Scratch& scratch) {
    switch (extension.list({.skipsHiddenFiles = true, .wantsIsDirectory = true}, scratch.versions)) {
        case FileProbe::Status::ok: break;
        case FileProbe::Status::absent: return ManifestLookup::absent;
        case FileProbe::Status::unreadable: return ManifestLookup::unreadable;
    }
    const FileProbe::Names::Item* newest = newestVersion(scratch.versions.items());
    if (!newest) return ManifestLookup::absent;
    scratch.relative.assign(newest->name);
    scratch.relative += "/manifest.json";
    switch (extension.read(scratch.relative.c_str(), scratch.bytes)) {
        case FileProbe::Status::ok: break;
        case FileProbe::Status::absent: return ManifestLookup::absent;
        case FileProbe::Status::unreadable: return ManifestLookup::unreadable;
    }
    if (!decodeManifest(scratch.bytes, scratch.manifest)) return ManifestLookup::unreadable;
    scratch.versionName.assign(newest->name);
    return ManifestLookup::found;
}

std::string resolveI18nIn(std::string_view text, const std::optional<std::string>& defaultLocale,
                          const FileProbe::Folder& folder, const std::string& root, Scratch& scratch);

std::optional<std::string> resolveName(const ChromiumManifest& m, const FileProbe::Folder& folder, const std::string& root,
                                       Scratch& scratch) {
    std::string name = resolveI18nIn(m.name, m.defaultLocale, folder, root, scratch);
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> resolveDescription(const ChromiumManifest& m, const FileProbe::Folder& folder,
                                              const std::string& root, Scratch& scratch) {
    if (!m.description || m.description->empty()) return std::nullopt;
    return resolveI18nIn(*m.description, m.defaultLocale, folder, root, scratch);
}

// `path` is the folder's path, for the records' manifest paths.
ScanResult<Records> scanExtensionsDir(const Browser& browser, const FileProbe::Folder& extensionsDir,
                                      const std::string& path, Scratch& scratch) {
    const Logger& log = ScannerLogs::browser();
    switch (extensionsDir.list({.skipsHiddenFiles = true, .wantsIsDirectory = true}, scratch.extensions)) {
        case FileProbe::Status::ok: break;
        case FileProbe::Status::absent: return {{}, ScanState::complete()};
        case FileProbe::Status::unreadable:
            log.error("[browser] {} : Extensions/ inaccessible", {pub(browser.displayName)});
            return {{}, ScanState::partial(browser.displayName)};
    }
    Records records;
    long read = 0, unreadable = 0;
    for (const auto& entry : scratch.extensions.items()) {
        if (!entry.isDirectory.value_or(false)) continue;
        FileProbe::Folder extension = extensionsDir.enter(entry.name.data());
        ManifestLookup lookup = readLatestManifest(extension, scratch);
        if (lookup == ManifestLookup::absent) continue;
        if (lookup == ManifestLookup::unreadable) {
            ++unreadable;
            continue;
        }
        ++read;
        const ChromiumManifest& manifest = scratch.manifest;
        std::optional<std::string> name = resolveName(manifest, extension, scratch.versionName, scratch);
        std::optional<std::string> description = resolveDescription(manifest, extension, scratch.versionName, scratch);
        std::string& text = scratch.text;
        if (name) text.assign(*name);
        else text.assign(entry.name);
        text += ' ';
        if (description) text += *description;
        auto keywords = AIKeywordMatcher::match(text);
        if (keywords.empty()) continue;
        BrowserExtensionRecord r;
        r.extensionId = std::string(entry.name);
        r.name = name ? std::move(*name) : r.extensionId;
        r.version = manifest.version;
        r.browserId = browser.id;
        r.browserDisplayName = browser.displayName;
        r.manifestPath = joinPath(joinPath(joinPath(path, r.extensionId), scratch.versionName), "manifest.json");
        r.aiKeywords = std::move(keywords);
        // A maker's name is a line of text.
        if (manifest.author && !manifest.author->empty() && manifest.author->size() <= 256 &&
            TextServices::isValidUTF8(*manifest.author))
            r.author = manifest.author;
        // What it may reach: the sites (Manifest V2 lists them among its permissions) and
        // the browser's other powers (tabs, scripting…).
        for (auto* list : {&manifest.permissions, &manifest.hostPermissions})
            for (const auto& permission : *list) {
                const bool isHost = list == &manifest.hostPermissions || permission == "<all_urls>" ||
                                    permission.find("://") != std::string::npos;
                auto& into = isHost ? r.hostPermissions : r.permissions;
                if (std::find(into.begin(), into.end(), permission) == into.end()) into.push_back(permission);
            }
        records.push_back(std::move(r));
    }
    log.notice("[browser] {} : {} extensions, {} IA détectée(s), {} illisible(s)",
               {pub(browser.displayName), pub(read), pub(records.size()), pub(unreadable)});
    ScanState state = unreadable == 0 ? ScanState::complete() : ScanState::partial(browser.displayName);
    return {std::move(records), std::move(state)};
}

// The names the browser shows for its profiles ("Personne 1", "Travail"), from its
// "Local State" file: profile.info_cache.<folder>.name. A missing or unreadable file only
// leaves the folder names.
std::map<std::string, std::string> profileNames(const FileProbe::Folder& userData) {
    std::map<std::string, std::string> names;
    FileProbe::Read read = userData.read("Local State");
    const std::string* bytes = read.data();
    if (!bytes) return names;
    auto root = JSONC::parseStrict(*bytes);
    if (!root || !root->is_object()) return names;
    auto profile = root->find("profile");
    if (profile == root->end() || !profile->is_object()) return names;
    auto cache = profile->find("info_cache");
    if (cache == profile->end() || !cache->is_object()) return names;
    for (const auto& [folder, info] : cache->items()) {
        if (!info.is_object()) continue;
        auto name = info.find("name");
        if (name == info.end() || !name->is_string()) continue;
        const auto& text = name->get_ref<const std::string&>();
        // A name is a line of text, not a page of it.
        if (!text.empty() && text.size() <= 256 && TextServices::isValidUTF8(text)) names[folder] = text;
    }
    return names;
}

// Partial: these profiles of the browser (none: the whole browser) were not all read.
ScanState unreadIn(const Browser& browser, std::vector<std::string> profiles = {}) {
    UnreadBrowser unread{browser.displayName, std::move(profiles)};
    std::string place = unread.place();
    return ScanState::partial(std::move(place), {std::move(unread)});
}

ScanResult<Records> scanBrowser(const Browser& browser, Scratch& scratch) {
    const std::string& userData = browser.userDataPath;
    FileProbe::Folder folder = FileProbe::Folder::at(userData);
    auto listing = folder.list({});
    if (listing.isAbsent()) return {{}, ScanState::complete()};
    if (listing.isUnreadable()) {
        ScannerLogs::browser().error("[browser] {} : dossier des profils illisible", {pub(browser.displayName)});
        return {{}, unreadIn(browser)};
    }
    std::vector<std::string> names;
    for (const auto& e : *listing.entries()) names.push_back(e.name);
    const auto shownNames = profileNames(folder);
    Records records;
    std::map<std::string, std::size_t> recordOf;
    // The profiles some of whose extensions could not be read, by the names the browser shows.
    std::vector<std::string> unreadProfiles;
    const std::vector<std::string> profiles =
        browser.isSingleProfile ? std::vector<std::string>{"Default"} : ChromiumProfiles::names(names);
    for (const auto& profile : profiles) {
        const std::string relative = browser.isSingleProfile ? std::string("Extensions") : profile + "/Extensions";
        auto result = scanExtensionsDir(browser, folder.open(relative), joinPath(userData, relative), scratch);
        auto shown = shownNames.find(profile);
        const std::string profileName = shown != shownNames.end() ? shown->second : profile;
        if (result.state.isPartial()) unreadProfiles.push_back(profileName);
        for (auto& r : result.items) {
            // The first profile's copy wins: Default, then the lowest profile number; the
            // record names every profile that holds the extension.
            auto [it, first] = recordOf.try_emplace(r.extensionId, records.size());
            if (first) {
                r.profiles = {profileName};
                records.push_back(std::move(r));
            } else {
                records[it->second].profiles.push_back(profileName);
            }
        }
    }
    if (unreadProfiles.empty()) return {std::move(records), ScanState::complete()};
    // The profiles of what could not be listed, as the app names an extension's place; a
    // browser of one profile is named alone.
    if (browser.isSingleProfile) unreadProfiles.clear();
    return {std::move(records), unreadIn(browser, std::move(unreadProfiles))};
}

// Messages files are read below `folder`, in its sub-folder `root` (empty: the folder itself).
std::string resolveI18nIn(std::string_view text, const std::optional<std::string>& defaultLocale,
                          const FileProbe::Folder& folder, const std::string& root, Scratch& scratch) {
    constexpr std::string_view prefix = "__MSG_";
    constexpr std::string_view suffix = "__";
    if (text.size() < prefix.size() || text.substr(0, prefix.size()) != prefix || text.size() < suffix.size() ||
        text.substr(text.size() - suffix.size()) != suffix)
        return std::string(text);
    std::string key = text.size() > prefix.size() + suffix.size()
                          ? std::string(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()))
                          : std::string();
    const std::string wanted = TextServices::lowercased(key);

    const std::string english = "en";
    const std::string* locales[] = {defaultLocale ? &*defaultLocale : nullptr, &english};
    for (const std::string* locale : locales) {
        if (!locale) continue;
        scratch.relative = joinPath(root, "_locales/" + *locale + "/messages.json");
        if (folder.read(scratch.relative.c_str(), scratch.bytes) != FileProbe::Status::ok) continue;
        auto messages = JSONC::parseStrict(scratch.bytes);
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

std::vector<BrowserExtensionScanner::ChromiumBrowser> BrowserExtensionScanner::browsers(const ScanEnvironment& env) {
    struct Family {
        const char* id;
        const char* displayName;
        const char* configSubpath;  // below the configuration folder
        const char* flatpakId;
        const char* snapName;       // nothing: no snap of the browser's maker
        const char* snapSubpath;    // below "~/snap/<name>"
        bool singleProfile;
    };
    // A snap keeps its configuration in its own home: "current/.config/…", except
    // Chromium's, which keeps it in "common/chromium".
    static const Family families[] = {
        {"chrome", "Google Chrome", "google-chrome", "com.google.Chrome", nullptr, nullptr, false},
        {"chromium", "Chromium", "chromium", "org.chromium.Chromium", "chromium", "common/chromium", false},
        {"brave", "Brave Browser", "BraveSoftware/Brave-Browser", "com.brave.Browser", "brave",
         "current/.config/BraveSoftware/Brave-Browser", false},
        {"edge", "Microsoft Edge", "microsoft-edge", "com.microsoft.Edge", nullptr, nullptr, false},
        {"vivaldi", "Vivaldi", "vivaldi", "com.vivaldi.Vivaldi", "vivaldi", "current/.config/vivaldi", false},
        {"opera", "Opera", "opera", "com.opera.Opera", "opera", "current/.config/opera", true},
    };
    std::vector<ChromiumBrowser> list;
    for (const auto& f : families)
        list.push_back({f.id, f.displayName, joinPath(env.configHome, f.configSubpath), f.singleProfile});
    for (const auto& f : families)
        list.push_back({std::string(f.id) + "-flatpak", std::string(f.displayName) + " (Flatpak)",
                        joinPath(env.home, std::string(".var/app/") + f.flatpakId + "/config/" + f.configSubpath),
                        f.singleProfile});
    for (const auto& f : families) {
        if (!f.snapName) continue;
        list.push_back({std::string(f.id) + "-snap", std::string(f.displayName) + " (Snap)",
                        joinPath(env.home, std::string("snap/") + f.snapName + "/" + f.snapSubpath), f.singleProfile});
    }
    return list;
}

ScanResult<std::vector<BrowserExtensionRecord>> BrowserExtensionScanner::scanAll(const ScanEnvironment& env) {
    Records records;
    std::vector<UnreadBrowser> unread;
    Scratch scratch;
    for (const auto& browser : browsers(env)) {
        auto result = scanWithinMemory(ScannerLogs::browser(), "[browser] " + browser.displayName, browser.displayName,
                                       [&] { return scanBrowser(browser, scratch); });
        for (auto& r : result.items) records.push_back(std::move(r));
        if (!result.state.isPartial()) continue;
        // The browser's own account of what it could not read: its unread profiles (a scan
        // cut short says nothing of them: the whole browser).
        const auto& said = result.state.unreadBrowsers();
        if (said.empty()) unread.push_back({browser.displayName, {}});
        else unread.insert(unread.end(), said.begin(), said.end());
    }
    if (unread.empty()) return {std::move(records), ScanState::complete()};
    std::string reason = "Extensions illisibles : " + UnreadBrowser::places(unread);
    return {std::move(records), ScanState::partial(std::move(reason), std::move(unread))};
}

std::string BrowserExtensionScanner::resolveI18n(std::string_view text, const std::optional<std::string>& defaultLocale,
                                                 const std::string& extensionRoot) {
    FileProbe::Folder root = FileProbe::Folder::at(extensionRoot);
    Scratch scratch;
    return resolveI18nIn(text, defaultLocale, root, "", scratch);
}

}  // namespace quorrin
