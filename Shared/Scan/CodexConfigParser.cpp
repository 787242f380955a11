#include "Shared/Scan/CodexConfigParser.hpp"

#include <cstdint>
#include <utility>


namespace quorrin {

namespace {

// Arrays and inline tables nested deeper than this are refused, so hostile text cannot
// exhaust the stack.
constexpr int kMaxNesting = 128;

using Path = std::vector<std::string>;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBareKeyChar(char c) { return isAlnum(c) || c == '_' || c == '-'; }
// Characters of numbers, booleans and dates, the values that are not strings or containers.
bool isScalarChar(char c) { return isAlnum(c) || c == '_' || c == '+' || c == '-' || c == '.' || c == ':'; }
// Control characters may not appear raw in strings or keys; the tab may.
bool isControl(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
}

void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A value as far as the servers need it: strings keep their text, arrays their elements,
// inline tables their entries (dotted keys as paths); every other value is `other`.
struct Value {
    enum class Kind { string, array, table, other };
    Kind kind = Kind::other;
    std::string text;
    std::vector<Value> items;     // array elements, or the inline table's values
    std::vector<Path> keys;       // the inline table's keys, one per value
};

// A cursor over the text. Every reading function returns nothing on text that is not TOML,
// leaving the cursor where the fault was found.
class Reader {
public:
    explicit Reader(std::string_view text, size_t pos = 0) : s_(text), i_(pos) {}

    size_t pos() const { return i_; }
    // Arrays and inline tables opened and not yet closed.
    int openContainers() const { return open_; }
    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }
    bool startsWith(std::string_view prefix) const { return s_.substr(i_).starts_with(prefix); }
    void advance(size_t n) { i_ += n; }

    void skipBlanks() {
        while (!atEnd() && isBlank(s_[i_])) ++i_;
    }
    void skipComment() {
        if (peek() != '#') return;
        while (!atEnd() && s_[i_] != '\n') ++i_;
    }
    // True at the end of the text or at a line break (LF or CRLF), which is consumed.
    bool lineEnd() {
        if (atEnd()) return true;
        if (s_[i_] == '\n') {
            ++i_;
            return true;
        }
        if (startsWith("\r\n")) {
            i_ += 2;
            return true;
        }
        return false;
    }
    // Blanks, an optional comment and the line's end.
    bool endOfLine() {
        skipBlanks();
        skipComment();
        return lineEnd();
    }
    // Blanks, comments and line breaks, as allowed between the elements of an array.
    void skipSpace() {
        for (;;) {
            skipBlanks();
            skipComment();
            if (atEnd() || !lineEnd()) return;
        }
    }

    std::optional<Path> dottedKey() {
        Path parts;
        for (;;) {
            skipBlanks();
            auto part = keyPart();
            if (!part) return std::nullopt;
            parts.push_back(std::move(*part));
            skipBlanks();
            if (peek() != '.') return parts;
            ++i_;
        }
    }

    std::optional<Value> value(int depth) {
        Value v;
        char c = peek();
        if (c == '"' || c == '\'') {
            auto text = startsWith(c == '"' ? "\"\"\"" : "'''") ? multiLine(c) : c == '"' ? basic() : literal();
            if (!text) return std::nullopt;
            v.kind = Value::Kind::string;
            v.text = std::move(*text);
            return v;
        }
        if (c == '[' || c == '{') {
            if (depth >= kMaxNesting) return std::nullopt;
            ++i_;
            ++open_;
            auto container = c == '[' ? array(depth) : inlineTable(depth);
            if (container) --open_;
            return container;
        }
        return scalar();
    }

private:
    std::optional<std::string> keyPart() {
        if (peek() == '"') return startsWith("\"\"\"") ? std::nullopt : basic();
        if (peek() == '\'') return startsWith("'''") ? std::nullopt : literal();
        size_t start = i_;
        while (!atEnd() && isBareKeyChar(s_[i_])) ++i_;
        if (i_ == start) return std::nullopt;
        return std::string(s_.substr(start, i_ - start));
    }

    // At a backslash inside a basic string: appends what the escape stands for.
    bool escape(std::string& out) {
        ++i_;
        if (atEnd()) return false;
        switch (s_[i_++]) {
            case 'b': out += '\b'; return true;
            case 't': out += '\t'; return true;
            case 'n': out += '\n'; return true;
            case 'f': out += '\f'; return true;
            case 'r': out += '\r'; return true;
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case 'u': return unicode(4, out);
            case 'U': return unicode(8, out);
            default: return false;
        }
    }
    bool unicode(size_t digits, std::string& out) {
        if (s_.size() - i_ < digits) return false;
        uint32_t cp = 0;
        for (size_t k = 0; k < digits; ++k) {
            char h = s_[i_ + k];
            int d = isDigit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) return false;
            cp = cp * 16 + static_cast<uint32_t>(d);
        }
        i_ += digits;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;  // Unicode scalar values only
        appendUTF8(out, cp);
        return true;
    }

    std::optional<std::string> basic() {
        ++i_;
        std::string out;
        while (!atEnd()) {
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c == '\\') {
                if (!escape(out)) return std::nullopt;
                continue;
            }
            if (isControl(c)) return std::nullopt;  // a line break included: the string is unclosed
            out += c;
            ++i_;
        }
        return std::nullopt;
    }

    std::optional<std::string> literal() {
        size_t start = ++i_;
        while (!atEnd() && s_[i_] != '\'') {
            if (isControl(s_[i_])) return std::nullopt;
            ++i_;
        }
        if (atEnd()) return std::nullopt;
        return std::string(s_.substr(start, i_++ - start));
    }

    // """…""" or '''…''': line breaks kept (CRLF as LF), one right after the opening
    // delimiter dropped; up to two quotes may stand next to the closing delimiter.
    std::optional<std::string> multiLine(char quote) {
        i_ += 3;
        if (!atEnd()) lineEnd();
        std::string out;
        while (!atEnd()) {
            char c = s_[i_];
            if (c == quote) {
                size_t run = 0;
                while (i_ + run < s_.size() && s_[i_ + run] == quote) ++run;
                i_ += run;
                if (run < 3) {
                    out.append(run, quote);
                    continue;
                }
                if (run > 5) return std::nullopt;
                out.append(run - 3, quote);
                return out;
            }
            if (c == '\n' || startsWith("\r\n")) {
                lineEnd();
                out += '\n';
                continue;
            }
            if (quote == '"' && c == '\\') {
                // A backslash that ends a line drops the line break and the blanks that follow.
                size_t j = i_ + 1;
                while (j < s_.size() && isBlank(s_[j])) ++j;
                if (j < s_.size() && (s_[j] == '\n' || s_.substr(j).starts_with("\r\n"))) {
                    i_ = j;
                    while (!atEnd() && (isBlank(s_[i_]) || s_[i_] == '\n' || startsWith("\r\n"))) i_ += s_[i_] == '\r' ? 2 : 1;
                    continue;
                }
                if (!escape(out)) return std::nullopt;
                continue;
            }
            if (isControl(c)) return std::nullopt;
            out += c;
            ++i_;
        }
        return std::nullopt;
    }

    // The elements after an opening bracket or brace, each read by `one`, separated by commas
    // (blanks, comments, line breaks and a trailing comma allowed) up to `close`. False on a
    // fault.
    template <typename ReadOne>
    bool elements(char close, ReadOne one) {
        skipSpace();
        for (;;) {
            if (peek() == close) {
                ++i_;
                return true;
            }
            if (!one()) return false;
            skipSpace();
            if (peek() == ',') {
                ++i_;
                skipSpace();
            } else if (peek() != close) {
                return false;
            }
        }
    }

    std::optional<Value> array(int depth) {
        Value v;
        v.kind = Value::Kind::array;
        bool ok = elements(']', [&] {
            auto element = value(depth + 1);
            if (element) v.items.push_back(std::move(*element));
            return element.has_value();
        });
        return ok ? std::optional(std::move(v)) : std::nullopt;
    }

    // Line breaks, comments and a trailing comma are tolerated in inline tables too: they
    // change no value.
    std::optional<Value> inlineTable(int depth) {
        Value v;
        v.kind = Value::Kind::table;
        bool ok = elements('}', [&] {
            auto key = dottedKey();
            if (!key || peek() != '=') return false;
            ++i_;
            skipBlanks();
            auto element = value(depth + 1);
            if (!element) return false;
            v.keys.push_back(std::move(*key));
            v.items.push_back(std::move(*element));
            return true;
        });
        return ok ? std::optional(std::move(v)) : std::nullopt;
    }

    // Numbers, booleans and dates are not checked, only delimited; the one blank allowed is
    // the one between a date and a time.
    std::optional<Value> scalar() {
        size_t start = i_;
        while (!atEnd()) {
            char c = s_[i_];
            bool dateTimeBlank = c == ' ' && i_ - start == 10 && s_[start + 4] == '-' && i_ + 1 < s_.size() &&
                                 isDigit(s_[i_ + 1]);
            if (!isScalarChar(c) && !dateTimeBlank) break;
            ++i_;
        }
        if (i_ == start) return std::nullopt;
        return Value{};
    }

    std::string_view s_;
    size_t i_;
    int open_ = 0;
};

struct Server {
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::optional<std::string> url;
    std::map<std::string, std::string> env;
};

std::optional<std::string> stringOf(const Value& v) {
    if (v.kind != Value::Kind::string) return std::nullopt;
    return v.text;
}

std::vector<std::string> stringsOf(const Value& v) {
    std::vector<std::string> out;
    if (v.kind != Value::Kind::array) return out;
    for (const auto& item : v.items) {
        if (item.kind == Value::Kind::string) out.push_back(item.text);
    }
    return out;
}

std::map<std::string, std::string> stringEntriesOf(const Value& v) {
    std::map<std::string, std::string> out;
    if (v.kind != Value::Kind::table) return out;
    for (size_t i = 0; i < v.keys.size(); ++i) {
        if (v.keys[i].size() == 1 && v.items[i].kind == Value::Kind::string) {
            out.insert_or_assign(v.keys[i].front(), v.items[i].text);
        }
    }
    return out;
}

// The servers in the order their names first appear, and what each one sets.
class Servers {
public:
    void header(const Path& path) {
        if (path.size() >= 2 && path[0] == "mcp_servers") server(path[1]);
    }

    // A value at its full path (table header path followed by the dotted key).
    void assign(const Path& path, const Value& v) {
        if (path.empty() || path[0] != "mcp_servers") return;
        if (path.size() <= 2 && v.kind == Value::Kind::table) {
            // mcp_servers = { name = { … } } and mcp_servers.name = { … }
            for (size_t i = 0; i < v.keys.size(); ++i) assign(joined(path, v.keys[i]), v.items[i]);
            return;
        }
        if (path.size() < 3) return;
        Server& s = server(path[1]);
        const std::string& key = path[2];
        if (path.size() == 3) {
            if (key == "command") s.command = stringOf(v);
            else if (key == "url") s.url = stringOf(v);
            else if (key == "args") s.args = stringsOf(v);
            else if (key == "env") s.env = stringEntriesOf(v);
        } else if (path.size() == 4 && key == "env") {
            if (auto text = stringOf(v)) s.env.insert_or_assign(path[3], std::move(*text));
        }
    }

    std::vector<MCPServerRecord> records(const std::string& sourceAppBundleId, const std::string& sourceConfigPath) const {
        std::vector<MCPServerRecord> out;
        for (const auto& name : order_) {
            const Server& s = byName_.at(name);
            if (!s.command && !s.url) continue;
            MCPServerRecord r;
            r.name = name;
            r.sourceAppBundleId = sourceAppBundleId;
            r.sourceConfigPath = sourceConfigPath;
            r.transportRaw = s.url ? "HTTP" : "stdio (local)";
            r.command = s.command;
            r.args = s.args;
            r.env = s.env;
            r.url = s.url;
            out.push_back(std::move(r));
        }
        return out;
    }

private:
    static Path joined(const Path& a, const Path& b) {
        Path out = a;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    Server& server(const std::string& name) {
        auto [it, added] = byName_.try_emplace(name);
        if (added) order_.push_back(name);
        return it->second;
    }

    std::map<std::string, Server> byName_;
    std::vector<std::string> order_;
};

// TOML's define-once rules, as a conforming reader applies them before it hands anything
// over (it refuses the whole file otherwise): a key is set once; a table is opened by one
// header only; a table made by dotted keys is never opened by a header, nor one opened by a
// header extended by dotted keys; an inline table is complete as written; an array of tables
// only grows by its own headers. Every key and table of the file is followed, not only the
// servers', since a fault anywhere means Codex runs none of them.
//
// A table or key is known by a 64-bit hash of its path (array-of-tables elements by their
// number), kept with what defined it in an open-addressing set of 8 bytes an entry: memory
// stays a small multiple of the number of keys, whatever their length. Two paths of one
// hash can only make a valid file look faulty, never the reverse.
class Definitions {
public:
    using Node = std::uint64_t;
    static constexpr Node kRoot = 0x9E3779B97F4A7C15ull;

    // A [header]: the table it opens, or nothing when the rules refuse it.
    std::optional<Node> table(const Path& path) {
        auto parent = walk(kRoot, path, path.size() - 1, false);
        if (!parent) return std::nullopt;
        const Node node = child(*parent, path.back());
        switch (kindOf(node)) {
            case Kind::none:
            case Kind::implicit: set(node, Kind::explicitTable); return node;
            default: return std::nullopt;
        }
    }
    // A [[header]]: the new element, or nothing.
    std::optional<Node> arrayElement(const Path& path) {
        auto parent = walk(kRoot, path, path.size() - 1, false);
        if (!parent) return std::nullopt;
        const Node node = child(*parent, path.back());
        const Kind kind = kindOf(node);
        if (kind != Kind::none && kind != Kind::tableArray) return std::nullopt;
        set(node, Kind::tableArray);
        return element(node, elements_[node]++);
    }
    // key = value in the table `in`; false when the rules refuse it.
    bool keyValue(Node in, const Path& key, const Value& v) {
        auto parent = walk(in, key, key.size() - 1, true);
        if (!parent) return false;
        const Node node = child(*parent, key.back());
        if (kindOf(node) != Kind::none) return false;
        return define(node, v);
    }

private:
    enum class Kind : std::uint64_t {
        none,
        implicit,       // made as the parent of a header's table
        dotted,         // made by a dotted key
        explicitTable,  // opened by a header
        tableArray,     // [[…]]
        inlineTable,    // { … }, complete as written
        value,          // anything else, static arrays included
    };

    static Node mix(Node h) {
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBull;
        return h ^ (h >> 31);
    }
    static Node child(Node parent, std::string_view name) {
        Node h = 0xCBF29CE484222325ull;
        for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
        return mix(parent ^ mix(h ^ name.size()));
    }
    static Node element(Node array, std::uint64_t index) { return mix(array ^ mix(~index)); }

    // Down `count` parts of `path` from `from`, making the tables missing on the way; the
    // table reached, or nothing when a part is not a table that may be entered this way.
    std::optional<Node> walk(Node from, const Path& path, size_t count, bool byDottedKey) {
        Node at = from;
        for (size_t i = 0; i < count; ++i) {
            const Node node = child(at, path[i]);
            switch (kindOf(node)) {
                case Kind::none: set(node, byDottedKey ? Kind::dotted : Kind::implicit); break;
                case Kind::implicit:
                case Kind::dotted: break;
                case Kind::explicitTable:
                    if (byDottedKey) return std::nullopt;
                    break;
                case Kind::tableArray:
                    if (byDottedKey) return std::nullopt;
                    at = element(node, elements_[node] - 1);  // its last element
                    continue;
                default: return std::nullopt;
            }
            at = node;
        }
        return at;
    }

    // A value at a new node, with what its inline tables (in arrays too) hold.
    bool define(Node node, const Value& v) {
        if (v.kind == Value::Kind::table) {
            set(node, Kind::inlineTable);
            for (size_t i = 0; i < v.keys.size(); ++i) {
                const Path& key = v.keys[i];
                auto parent = walk(node, key, key.size() - 1, true);
                if (!parent) return false;
                const Node entry = child(*parent, key.back());
                if (kindOf(entry) != Kind::none || !define(entry, v.items[i])) return false;
            }
            return true;
        }
        set(node, Kind::value);
        if (v.kind == Value::Kind::array) {
            for (size_t i = 0; i < v.items.size(); ++i)
                if (v.items[i].kind != Value::Kind::other && !define(element(node, i), v.items[i])) return false;
        }
        return true;
    }

    // The set: each entry is the hash with its low three bits replaced by the kind.
    static constexpr std::uint64_t kKindBits = 7;
    Kind kindOf(Node node) const {
        if (slots_.empty()) return Kind::none;
        const std::uint64_t key = node & ~kKindBits;
        for (size_t i = key >> 3 & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) return Kind::none;
            if ((slots_[i] & ~kKindBits) == key) return static_cast<Kind>(slots_[i] & kKindBits);
        }
    }
    void set(Node node, Kind kind) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const std::uint64_t key = node & ~kKindBits;
        for (size_t i = key >> 3 & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) ++used_;
            if (slots_[i] == 0 || (slots_[i] & ~kKindBits) == key) {
                slots_[i] = key | static_cast<std::uint64_t>(kind);
                return;
            }
        }
    }
    void grow() {
        std::vector<std::uint64_t> old(std::max<size_t>(64, 2 * slots_.size()), 0);
        old.swap(slots_);
        used_ = 0;
        for (std::uint64_t entry : old)
            if (entry != 0) set(entry, static_cast<Kind>(entry & kKindBits));
    }

    std::vector<std::uint64_t> slots_;
    size_t used_ = 0;
    std::map<Node, std::uint64_t> elements_;  // arrays of tables: elements so far
};

// The start of the line after the one holding `pos`, or the end of the text.
size_t nextLine(std::string_view text, size_t pos) {
    size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

// After a value that ran over several lines and was not TOML: the start of the first line
// after the one holding `pos` that opens a table header, or the end of the text.
size_t nextHeaderLine(std::string_view text, size_t pos) {
    for (size_t line = nextLine(text, pos); line < text.size(); line = nextLine(text, line)) {
        size_t first = line;
        while (first < text.size() && isBlank(text[first])) ++first;
        if (first < text.size() && text[first] == '[') return line;
    }
    return text.size();
}

// One whole value making up the text, blanks around it allowed.
std::optional<Value> soleValue(std::string_view text) {
    Reader r(text);
    r.skipBlanks();
    auto v = r.value(0);
    r.skipBlanks();
    if (!v || !r.atEnd()) return std::nullopt;
    return v;
}

}  // namespace

std::vector<std::string> CodexConfigParser::splitDotted(std::string_view key) {
    Reader r(key);
    auto parts = r.dottedKey();
    if (!parts || !r.atEnd()) return {};
    return std::move(*parts);
}

std::string CodexConfigParser::unquote(std::string_view key) {
    auto parts = splitDotted(key);
    return parts.empty() ? std::string() : std::move(parts.front());
}

std::optional<std::string> CodexConfigParser::parseString(std::string_view value) {
    auto v = soleValue(value);
    return v ? stringOf(*v) : std::nullopt;
}

std::vector<std::string> CodexConfigParser::parseArray(std::string_view value) {
    auto v = soleValue(value);
    return v ? stringsOf(*v) : std::vector<std::string>{};
}

std::map<std::string, std::string> CodexConfigParser::parseInlineTable(std::string_view value) {
    auto v = soleValue(value);
    return v ? stringEntriesOf(*v) : std::map<std::string, std::string>{};
}

CodexConfigParser::Result CodexConfigParser::read(std::string_view text, const std::string& sourceAppBundleId,
                                                  const std::string& sourceConfigPath) {
    Servers servers;
    Definitions definitions;
    bool complete = true;
    // The current table's path; none inside an array of tables, whose keys are not read.
    std::optional<Path> table = Path{};
    // The current table as the define-once rules know it; not followed after a header they
    // refused or that was not TOML (the file is already incomplete then).
    Definitions::Node current = Definitions::kRoot;
    bool followed = true;
    Reader r(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);

    while (!r.atEnd()) {
        const size_t lineStart = r.pos();
        r.skipBlanks();
        r.skipComment();
        if (r.lineEnd()) continue;

        if (r.peek() == '[') {
            const bool arrayOfTables = r.startsWith("[[");
            r.advance(arrayOfTables ? 2 : 1);
            auto path = r.dottedKey();
            const std::string_view close = arrayOfTables ? "]]" : "]";
            bool ok = path && r.startsWith(close);
            if (ok) r.advance(close.size());
            ok = ok && r.endOfLine();
            if (ok) {
                // A table opened twice, or against how it was made, is still read (keys of
                // the later table replace earlier ones) but the file is not what Codex runs.
                auto opened = arrayOfTables ? definitions.arrayElement(*path) : definitions.table(*path);
                followed = opened.has_value();
                if (opened) current = *opened;
                else complete = false;
            }
            if (ok && !arrayOfTables) {
                servers.header(*path);
                table = std::move(*path);
            } else {
                table.reset();
                if (!ok) {
                    complete = false;
                    followed = false;
                    r = Reader(text, nextLine(text, lineStart));
                }
            }
            continue;
        }

        auto key = r.dottedKey();
        std::optional<Value> v;
        if (key && r.peek() == '=') {
            r.advance(1);
            r.skipBlanks();
            v = r.value(0);
        }
        if (v && r.endOfLine()) {
            // A key set twice, or a table extended against the rules: read as the text says,
            // a later value replacing an earlier one, but the file is not what Codex runs.
            if (followed && !definitions.keyValue(current, *key, *v)) complete = false;
            if (table) {
                Path path = *table;
                path.insert(path.end(), key->begin(), key->end());
                servers.assign(path, *v);
            }
            continue;
        }
        // Not TOML. A fault on the key's own line outside any array or inline table loses
        // that line; a value that ran over later lines, or an array or inline table left
        // open (its elements may go on over the next lines), loses everything up to the next
        // table header line.
        complete = false;
        const size_t faultAt = r.pos();
        const bool sameLine = text.substr(lineStart, faultAt - lineStart).find('\n') == std::string_view::npos;
        const bool lineOnly = sameLine && r.openContainers() == 0;
        r = Reader(text, lineOnly ? nextLine(text, faultAt) : nextHeaderLine(text, lineStart));
    }
    return {servers.records(sourceAppBundleId, sourceConfigPath), complete};
}

std::vector<MCPServerRecord> CodexConfigParser::parse(std::string_view text, const std::string& sourceAppBundleId,
                                                      const std::string& sourceConfigPath) {
    return read(text, sourceAppBundleId, sourceConfigPath).records;
}

}  // namespace quorrin
