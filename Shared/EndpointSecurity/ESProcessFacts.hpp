#pragma once
// What the authorisation path needs to know about the acting process, and the per-process
// cache that spares working it out again for every event.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorrin {

struct ESProcessFacts {
    std::string executable;
    bool platformBinary = false;
    std::string signingID;  // empty when none
    std::string teamID;     // empty when none
    std::optional<std::string> tool;
    bool operator==(const ESProcessFacts&) const = default;
};

class ESProcessFactsCache final {
public:
    explicit ESProcessFactsCache(std::ptrdiff_t limit = 8192) : limit_(limit) {}

    // The facts of the process (pid, version) running `executable`: from the cache when
    // they were worked out for that same instance and executable, otherwise from
    // `compute`, which runs without the lock held. When the cache holds `limit` entries
    // or more, it is emptied before the new facts are stored.
    ESProcessFacts facts(std::int32_t pid, std::uint64_t version, const std::string& executable,
                         const std::function<ESProcessFacts()>& compute);
    // The cached facts of that instance running `executable`, without working them out.
    std::optional<ESProcessFacts> cached(std::int32_t pid, std::uint64_t version, const std::string& executable) const;
    void forget(std::int32_t pid);
    void forgetAll();
    std::size_t count() const;

private:
    struct Entry {
        std::uint64_t version = 0;
        ESProcessFacts facts;
    };
    mutable std::mutex lock_;
    std::unordered_map<std::int32_t, Entry> facts_;
    std::ptrdiff_t limit_;
};

}  // namespace quorrin
