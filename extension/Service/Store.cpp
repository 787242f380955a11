#include "extension/Service/Store.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "extension/Service/ResponsibleApps.hpp"
#include "extension/Kernel/Utf8.hpp"
#include "platform/core/PlistJSON.hpp"

namespace quorrin {
namespace {

bool insideFolder(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder.ends_with('/')) return path.starts_with(folder);
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// 64 random bits in hex; where none can be drawn, this process and the moment.
std::string drawInstance() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = (static_cast<std::uint64_t>(::getpid()) << 40) ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, bits >>= 4) out[static_cast<std::size_t>(i)] = digits[bits & 15];
    return out;
}

}  // namespace

Store::Store(ResponsibleApps& responsibleApps) : responsibleApps_(responsibleApps), instance_(drawInstance()) {}

bool Store::isWatched(const std::string& path) const {
    std::lock_guard g(lock_);
    return std::any_of(watched_.begin(), watched_.end(), [&](const std::string& f) { return insideFolder(path, f); });
}

std::uint32_t Store::accountOf(const ESFileEvent& e) {
    if (e.uid) return *e.uid;
    if (e.decidedFor) return *e.decidedFor;
    return unknownAccount;
}

void Store::append(ESFileEvent event, bool counted) {
    event.seq = ++seq_;
    if (counted) ++counted_;
    Held& held = held_[accountOf(event)];
    ++(isRefusal(event) ? held.refusals : held.ordinary);
    events_.push_back(std::move(event));
    if (events_.size() > capacity + slack) trimFairly();
}

namespace {

// How many of each account's events to drop so that at most `room` remain: the accounts
// holding less than an equal part keep all theirs, the rest is split equally among the
// others (max-min fairness).
std::unordered_map<std::uint32_t, std::size_t> overShares(std::vector<std::pair<std::size_t, std::uint32_t>> byCount,
                                                          std::size_t room) {
    std::sort(byCount.begin(), byCount.end());
    std::unordered_map<std::uint32_t, std::size_t> over;
    std::size_t left = room;
    for (std::size_t i = 0; i < byCount.size(); ++i) {
        const std::size_t share = left / (byCount.size() - i);
        const std::size_t q = std::min(byCount[i].first, share);
        left -= q;
        if (byCount[i].first > q) over[byCount[i].second] = byCount[i].first - q;
    }
    return over;
}

}  // namespace

void Store::trimFairly() {
    std::vector<std::pair<std::size_t, std::uint32_t>> ordinary, refusals;
    std::size_t heldRefusals = 0;
    for (const auto& [account, held] : held_) {
        if (held.ordinary > 0) ordinary.emplace_back(held.ordinary, account);
        if (held.refusals > 0) refusals.emplace_back(held.refusals, account);
        heldRefusals += held.refusals;
    }
    // Every refusal is kept while ordinary events can make the room; past that, no ordinary
    // event is left and the refusals themselves are shared.
    std::unordered_map<std::uint32_t, std::size_t> overOrdinary, overRefusals;  // the oldest of each to drop
    if (heldRefusals <= capacity) {
        overOrdinary = overShares(std::move(ordinary), capacity - heldRefusals);
    } else {
        for (const auto& [n, account] : ordinary) overOrdinary[account] = n;
        overRefusals = overShares(std::move(refusals), capacity);
    }
    std::size_t dropping = 0;
    for (const auto* over : {&overOrdinary, &overRefusals})
        for (const auto& [_, n] : *over) dropping += n;
    // The newest events of each account and kind are kept, in their order: only the events
    // up to the last one dropped are moved (a flood's oldest events are most often all of
    // them), not the whole store, which a refusal every few microseconds would otherwise
    // rewrite again and again.
    std::size_t kept = 0, i = 0;
    for (; dropping > 0 && i < events_.size(); ++i) {
        const ESFileEvent& e = events_[i];
        const std::uint32_t account = accountOf(e);
        const bool refusal = isRefusal(e);
        auto& over = refusal ? overRefusals : overOrdinary;
        if (auto it = over.find(account); it != over.end() && it->second > 0) {
            --it->second;
            --dropping;
            for (auto& [user, reader] : readers_)
                if (e.seq > reader.readThrough && e.belongs(user, reader.watching)) ++reader.lost;
            if (auto h = held_.find(account); h != held_.end()) {
                --(refusal ? h->second.refusals : h->second.ordinary);
                if (h->second.refusals == 0 && h->second.ordinary == 0) held_.erase(h);
            }
            continue;
        }
        if (kept != i) events_[kept] = std::move(events_[i]);
        ++kept;
    }
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(kept), events_.begin() + static_cast<std::ptrdiff_t>(i));
}

void Store::add(double time, ESFileEvent::Kind kind, std::string path, std::optional<std::string> destination,
                const es::Process& process, std::optional<std::string> tool, std::optional<std::uint32_t> owner,
                std::optional<std::uint32_t> destinationOwner, std::optional<std::uint32_t> decidedFor,
                bool byEndpointSecurity, std::optional<ESFileEvent::Refusal> refusal) {
    // The app lookup may read files: done before the lock.
    auto responsible = responsibleApps_.bundleID(
        process.responsible.pid,
        process.responsible.pid == process.token.pid ? process.executablePath : std::string());
    ESFileEvent e;
    e.time = time;
    e.kind = kind;
    e.path = std::move(path);
    e.destination = std::move(destination);
    e.processPath = es::utf8Repaired(process.executablePath);
    e.signingID = es::utf8Repaired(process.signingID);
    e.teamID = es::utf8Repaired(process.teamID);
    e.pid = process.token.pid;
    e.tool = std::move(tool);
    e.responsible = std::move(responsible);
    e.uid = process.token.effectiveUID;
    e.sessionUID = process.token.auditUID;
    e.owner = owner;
    e.destinationOwner = destinationOwner;
    e.decidedFor = decidedFor;
    e.byEndpointSecurity = byEndpointSecurity;
    e.refusal = std::move(refusal);
    std::lock_guard g(lock_);
    append(std::move(e), true);
}

void Store::add(double time, ESFileEvent::Kind kind, std::string program, std::int32_t pid,
                std::optional<std::string> tool, std::optional<std::uint32_t> uid,
                std::optional<std::uint32_t> sessionUID) {
    ESFileEvent e;
    e.time = time;
    e.kind = kind;
    e.path = program;
    e.processPath = std::move(program);
    e.pid = pid;
    e.tool = std::move(tool);
    e.uid = uid;
    e.sessionUID = sessionUID;
    std::lock_guard g(lock_);
    append(std::move(e), false);
}

void Store::addTool(ESFileEvent::Kind kind, std::string tool, std::string program, std::int32_t pid,
                    const es::AuditToken& token, double time) {
    add(time, kind, std::move(program), pid, std::move(tool), token.effectiveUID, token.auditUID);
}

void Store::setWatched(std::vector<std::string> folders) {
    std::lock_guard g(lock_);
    watched_ = std::move(folders);
}

std::vector<std::string> Store::watched() const {
    std::lock_guard g(lock_);
    return watched_;
}

Store::Page Store::pageLocked(std::int64_t seq, std::uint32_t user, const std::vector<std::string>& watching) const {
    Page page;
    page.last = seq_;
    auto first = std::upper_bound(events_.begin(), events_.end(), seq,
                                  [](std::int64_t s, const ESFileEvent& e) { return s < e.seq; });
    for (auto it = first; it != events_.end(); ++it) {
        if (!it->belongs(user, watching)) continue;
        if (auto read = readBefore_.find(it->seq);
            read != readBefore_.end() && std::find(read->second.begin(), read->second.end(), user) != read->second.end())
            continue;
        page.events.push_back(*it);
    }
    return page;
}

Store::Page Store::after(std::int64_t seq, std::uint32_t user, const std::vector<std::string>& watching) const {
    std::lock_guard g(lock_);
    return pageLocked(seq, user, watching);
}

Store::Page Store::read(std::int64_t seq, std::uint32_t user, const std::vector<std::string>& watching) {
    std::lock_guard g(lock_);
    Page page = pageLocked(seq, user, watching);
    Reader& reader = readers_[user];
    page.lost = std::exchange(reader.lost, 0);
    reader.readThrough = page.last;
    reader.watching = watching;
    return page;
}

Store::Count Store::takeCount() {
    std::lock_guard g(lock_);
    Count c{counted_, static_cast<std::int64_t>(events_.size())};
    counted_ = 0;
    return c;
}

std::int64_t Store::sequence() const {
    std::lock_guard g(lock_);
    return seq_;
}

std::size_t Store::size() const {
    std::lock_guard g(lock_);
    return events_.size();
}

namespace {

constexpr int unreadVersion = 1;

nlohmann::json accountJSON(const std::optional<std::uint32_t>& id) { return id ? nlohmann::json(*id) : nlohmann::json(); }

std::optional<std::uint32_t> accountFrom(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
    const auto value = it->get<std::uint64_t>();
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string Store::unreadText() const {
    std::lock_guard g(lock_);
    if (events_.empty()) return {};
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events_) {
        nlohmann::json readBy = nlohmann::json::array();
        for (const auto& [user, reader] : readers_)
            if (reader.readThrough >= e.seq) readBy.push_back(user);
        if (auto before = readBefore_.find(e.seq); before != readBefore_.end())
            for (const auto user : before->second)
                if (std::find(readBy.begin(), readBy.end(), nlohmann::json(user)) == readBy.end()) readBy.push_back(user);
        list.push_back({{"event", PlistJSON::toJSON(PlistValue(e.dictionary()))},
                        {"uid", accountJSON(e.uid)},
                        {"sessionUID", accountJSON(e.sessionUID)},
                        {"owner", accountJSON(e.owner)},
                        {"destinationOwner", accountJSON(e.destinationOwner)},
                        {"decidedFor", accountJSON(e.decidedFor)},
                        {"readBy", std::move(readBy)}});
    }
    return nlohmann::json{{"version", unreadVersion}, {"events", std::move(list)}}.dump() + "\n";
}

std::size_t Store::restore(std::string_view text) {
    const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || doc.value("version", 0) != unreadVersion) return 0;
    const auto events = doc.find("events");
    if (events == doc.end() || !events->is_array()) return 0;
    std::size_t taken = 0;
    std::lock_guard g(lock_);
    for (const auto& entry : *events) {
        if (!entry.is_object() || !entry.contains("event")) continue;
        const auto wire = PlistJSON::fromJSON(entry["event"]);
        if (!wire) continue;
        auto e = ESFileEvent::from(*wire);
        if (!e) continue;
        e->uid = accountFrom(entry, "uid");
        e->sessionUID = accountFrom(entry, "sessionUID");
        e->owner = accountFrom(entry, "owner");
        e->destinationOwner = accountFrom(entry, "destinationOwner");
        e->decidedFor = accountFrom(entry, "decidedFor");
        std::vector<std::uint32_t> readBy;
        if (auto r = entry.find("readBy"); r != entry.end() && r->is_array())
            for (const auto& user : *r)
                if (user.is_number_unsigned() && user.get<std::uint64_t>() <= UINT32_MAX)
                    readBy.push_back(static_cast<std::uint32_t>(user.get<std::uint64_t>()));
        append(std::move(*e), false);
        if (!readBy.empty()) readBefore_[seq_] = std::move(readBy);
        ++taken;
    }
    // What a trim dropped meanwhile needs no entry.
    const std::int64_t oldest = events_.empty() ? seq_ + 1 : events_.front().seq;
    std::erase_if(readBefore_, [&](const auto& entry) { return entry.first < oldest; });
    return taken;
}

}  // namespace quorrin
