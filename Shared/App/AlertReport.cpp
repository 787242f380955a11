#include "Shared/App/AlertReport.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/Core/TextServices.hpp"
#include "Shared/Core/ZonePathRules.hpp"

namespace quorrin {

namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;

// Halves away from zero.
long roundedCount(double value) { return static_cast<long>(std::round(value)); }

// ISO 8601 internet date-time in UTC with whole seconds: 2025-03-04T09:05:00Z.
std::string isoDate(double secondsSince1970) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm utc{};
    if (!std::isfinite(secondsSince1970) || !gmtime_r(&seconds, &utc)) return {};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

std::vector<AlertRecord> AlertReport::alerts(const std::vector<AlertRecord>& records, double period, double now) {
    std::vector<AlertRecord> out;
    for (const auto& record : records)
        if (record.timestamp <= now && now - record.timestamp <= period) out.push_back(record);
    return out;
}

AlertReport::ChartWindow AlertReport::chartWindow(double period) {
    // The period asked for, whole: by hour up to a day, else by day, the empty days included.
    if (period <= kDay) return {period, true};
    return {static_cast<double>(std::max(1L, roundedCount(period / kDay))) * kDay, false};
}

std::vector<AlertReport::DayCount> AlertReport::buckets(const std::vector<AlertRecord>& records, double period,
                                                        bool byHour, double now, const ReportCalendar& calendar) {
    const auto unit = byHour ? ReportCalendar::Unit::hour : ReportCalendar::Unit::day;
    const auto anchor = calendar.startOf(unit, now);
    if (!anchor) return {};
    const long n = roundedCount(period / (byHour ? kHour : kDay));
    const long count = n < 2 ? 1 : n;
    std::vector<DayCount> out;
    out.reserve(static_cast<std::size_t>(count));
    for (long offset = -(count - 1); offset <= 0; ++offset)
        if (auto start = calendar.adding(unit, offset, *anchor)) out.push_back(DayCount{*start, 0, 0, 0});
    for (const auto& record : records) {
        for (auto bucket = out.rbegin(); bucket != out.rend(); ++bucket) {
            if (bucket->day > record.timestamp) continue;
            if (record.severity == "critical")
                ++bucket->critical;
            else if (record.severity == "warning")
                ++bucket->warning;
            else
                ++bucket->info;
            break;
        }
    }
    return out;
}

std::vector<AlertReport::LabelCount> AlertReport::countsByTitle(const std::vector<AlertRecord>& records,
                                                                std::size_t limit) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& record : records) ++counts[record.title];
    return ranked({counts.begin(), counts.end()}, limit);
}

std::vector<AlertReport::LabelCount> AlertReport::countsByZone(const std::vector<AlertRecord>& records,
                                                               const std::vector<Zone>& zones, std::size_t limit,
                                                               std::string_view home) {
    auto expanded = [home](const std::string& path) {
        if (home.empty()) return path;
        if (path == "~") return std::string(home);
        if (path.starts_with("~/")) return std::string(home) + path.substr(1);
        return path;
    };
    std::vector<std::pair<std::string, std::string>> folders;
    for (const auto& [label, path] : zones) folders.emplace_back(label, expanded(path));
    std::map<std::string, std::int64_t> counts;
    for (const auto& record : records) {
        if (!record.target) continue;
        const std::string target = expanded(*record.target);
        for (const auto& [label, path] : folders) {
            if (ZonePathRules::isInZone(target, path)) {
                ++counts[label];
                break;
            }
        }
    }
    return ranked({counts.begin(), counts.end()}, limit);
}

std::vector<AlertReport::LabelCount> AlertReport::ranked(const std::vector<std::pair<std::string, std::int64_t>>& counts,
                                                         std::size_t limit) {
    struct Entry {
        LabelCount value;
        std::string order;  // the composed label: UTF-8 byte order is scalar order
    };
    std::vector<Entry> entries;
    entries.reserve(counts.size());
    for (const auto& [label, count] : counts) entries.push_back({{label, count}, TextServices::composed(label)});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.value.count != b.value.count) return a.value.count > b.value.count;
        return a.order < b.order;
    });
    std::vector<LabelCount> out;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) out.push_back(std::move(entries[i].value));
    return out;
}

std::string AlertReport::csvField(std::string_view raw) {
    // Invalid UTF-8 is replaced the way the JSON export replaces it (U+FFFD), so the file
    // stays readable text.
    std::string replaced;
    std::string_view value = raw;
    if (!TextServices::isValidUTF8(raw)) {
        const auto dumped =
            nlohmann::json(std::string(raw)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        replaced = nlohmann::json::parse(dumped).get<std::string>();
        value = replaced;
    }
    std::string out = "\"";
    // A cell a spreadsheet would read as a formula (also after a tab or carriage return,
    // which spreadsheets skip) starts with a quote mark.
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' ||
                           value[0] == '\t' || value[0] == '\r'))
        out += '\'';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string AlertReport::csv(const std::vector<AlertRecord>& records, std::string_view header) {
    std::vector<const AlertRecord*> ordered;
    ordered.reserve(records.size());
    for (const auto& record : records) ordered.push_back(&record);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const AlertRecord* a, const AlertRecord* b) { return a->timestamp < b->timestamp; });
    std::string out(header);
    out += '\n';
    for (const auto* r : ordered) {
        out += csvField(isoDate(r->timestamp));
        const std::string_view target = r->target ? std::string_view(*r->target) : std::string_view();
        for (std::string_view field : {std::string_view(r->severity), std::string_view(r->title),
                                       std::string_view(r->appName), target}) {
            out += ';';
            out += csvField(field);
        }
        out += '\n';
    }
    return out;
}

bool ActivityGrouping::sameKey(std::string_view a, std::string_view b) { return TextServices::canonicallyEqual(a, b); }

std::string ActivityGrouping::folderKey(std::string_view path, std::size_t depth) {
    if (!path.starts_with('/') && !path.starts_with('~')) return std::string(path);
    const bool absolute = path.starts_with('/');
    // The first `depth` non-empty pieces when there are more, else all but the last: the
    // pieces past depth + 1 are never looked at.
    std::vector<std::string_view> pieces;
    pieces.reserve(depth + 1);
    std::size_t start = 0;
    while (start <= path.size() && pieces.size() <= depth) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return std::string(path);
    pieces.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += '/';
        joined += pieces[i];
    }
    if (!joined.empty()) return absolute ? "/" + joined : joined;
    return absolute ? "/" : "~";
}

}  // namespace quorrin
