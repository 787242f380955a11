#include "Shared/Scan/CodexConfigParser.hpp"

#include "Shared/Scan/ScanText.hpp"

namespace quorrin {

namespace {

// Quote tracking shared by the text functions: outside a quote, " or ' opens one; inside a
// double-quoted string a backslash makes the next character plain; the opening quote
// character closes it.
struct QuoteTracker {
    char quote = 0;     // 0 outside, else the opening character
    bool escaped = false;

    // Feeds one byte; true when the byte lies outside any quote (and is not a quote itself).
    bool outside(char c) {
        if (quote) {
            if (escaped) escaped = false;
            else if (quote == '"' && c == '\\') escaped = true;
            else if (c == quote) quote = 0;
            return false;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            return false;
        }
        return true;
    }
};

// Bracket depth carried across the joined lines of a multi-line value.
struct DepthCounter {
    QuoteTracker quotes;
    int depth = 0;
    void feed(std::string_view text) {
        for (char c : text) {
            if (!quotes.outside(c)) continue;
            if (c == '[' || c == '{') ++depth;
            else if (c == ']' || c == '}') --depth;
        }
    }
};

std::string_view trimmed(std::string_view s) { return ScanText::trimBlanks(s); }

struct Server {
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::optional<std::string> url;
    std::map<std::string, std::string> env;
};

}  // namespace

std::string CodexConfigParser::stripComment(std::string_view line) {
    QuoteTracker q;
    for (size_t i = 0; i < line.size(); ++i) {
        if (q.outside(line[i]) && line[i] == '#') return std::string(line.substr(0, i));
    }
    return std::string(line);
}

std::vector<std::string> CodexConfigParser::splitDotted(std::string_view key) {
    std::vector<std::string> parts;
    std::string current;
    char quote = 0;
    for (char c : key) {
        if (quote) {
            if (c == quote) quote = 0;
            else current += c;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '.') {
            parts.emplace_back(trimmed(current));
            current.clear();
        } else {
            current += c;
        }
    }
    parts.emplace_back(trimmed(current));
    return parts;
}

std::string CodexConfigParser::unquote(std::string_view key) { return splitDotted(key).front(); }

int CodexConfigParser::depth(std::string_view text) {
    DepthCounter d;
    d.feed(text);
    return d.depth;
}

std::optional<std::string> CodexConfigParser::parseString(std::string_view value) {
    std::string_view v = trimmed(value);
    if (v.size() < 2 || v.front() != v.back() || (v.front() != '"' && v.front() != '\'')) return std::nullopt;
    char quote = v.front();
    v = v.substr(1, v.size() - 2);
    if (quote == '\'') return std::string(v);
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 == v.size()) break;  // a trailing backslash is dropped
        char next = v[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

std::string CodexConfigParser::inner(std::string_view text, char open, char close) {
    std::string_view t = trimmed(text);
    if (t.size() >= 2 && t.front() == open && t.back() == close) return std::string(t.substr(1, t.size() - 2));
    return {};
}

std::vector<std::string> CodexConfigParser::splitTopLevel(std::string_view text) {
    std::vector<std::string> parts;
    QuoteTracker q;
    int level = 0;
    size_t start = 0;
    auto store = [&](size_t end) { parts.emplace_back(ScanText::trimWhitespaceAndNewlines(text.substr(start, end - start))); };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!q.outside(c)) continue;
        if (c == '[' || c == '{') ++level;
        else if (c == ']' || c == '}') --level;
        else if (c == ',' && level == 0) {
            store(i);
            start = i + 1;
        }
    }
    if (!ScanText::trimWhitespaceAndNewlines(text.substr(start)).empty()) store(text.size());
    return parts;
}

std::vector<std::string> CodexConfigParser::parseArray(std::string_view value) {
    std::vector<std::string> out;
    for (const auto& part : splitTopLevel(inner(value, '[', ']'))) {
        if (auto s = parseString(part)) out.push_back(std::move(*s));
    }
    return out;
}

std::map<std::string, std::string> CodexConfigParser::parseInlineTable(std::string_view value) {
    std::map<std::string, std::string> out;
    for (const auto& part : splitTopLevel(inner(value, '{', '}'))) {
        size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        std::string key(trimmed(unquote(std::string_view(part).substr(0, eq))));
        auto v = parseString(std::string_view(part).substr(eq + 1));
        if (!v) continue;
        out.insert_or_assign(std::move(key), std::move(*v));
    }
    return out;
}

std::vector<MCPServerRecord> CodexConfigParser::parse(std::string_view text, const std::string& sourceAppBundleId,
                                                      const std::string& sourceConfigPath) {
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Files saved with CRLF line ends read like LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }

    std::map<std::string, Server> servers;
    std::vector<std::string> order;
    std::optional<std::string> current;
    bool inEnv = false;

    for (size_t i = 0; i < lines.size(); ++i) {
        std::string uncommented = stripComment(lines[i]);
        std::string_view line = trimmed(uncommented);
        if (line.empty()) continue;

        if (line.front() == '[' && !(line.size() >= 2 && line[1] == '[')) {
            current.reset();
            inEnv = false;
            if (line.back() != ']' || line.size() < 2) continue;
            auto parts = splitDotted(trimmed(line.substr(1, line.size() - 2)));
            if (parts.size() < 2 || parts[0] != "mcp_servers") continue;
            const std::string& name = parts[1];
            if (servers.try_emplace(name).second) order.push_back(name);
            if (parts.size() == 2) {
                current = name;
            } else if (parts.size() == 3 && parts[2] == "env") {
                current = name;
                inEnv = true;
            }
            continue;
        }

        if (!current) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(trimmed(unquote(line.substr(0, eq))));
        std::string value(trimmed(line.substr(eq + 1)));

        DepthCounter d;
        d.feed(value);
        if (d.depth > 0) {
            while (d.depth >= 1 && i + 1 < lines.size()) {
                ++i;
                std::string next = stripComment(lines[i]);
                std::string_view piece = trimmed(next);
                value += ' ';
                d.feed(" ");
                value.append(piece);
                d.feed(piece);
            }
        }

        Server& server = servers[*current];
        if (inEnv) {
            if (auto s = parseString(value)) server.env.insert_or_assign(key, std::move(*s));
            continue;
        }
        if (key == "command") server.command = parseString(value);
        else if (key == "url") server.url = parseString(value);
        else if (key == "args") server.args = parseArray(value);
        else if (key == "env") server.env = parseInlineTable(value);
    }

    std::vector<MCPServerRecord> out;
    for (const auto& name : order) {
        const Server& s = servers[name];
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

}  // namespace quorrin
