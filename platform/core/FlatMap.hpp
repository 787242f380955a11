#pragma once
// A map kept as one sorted vector of (key, value) pairs: what std::map offers for small maps
// that are built once and read often, with one allocation for all entries and a walk in
// memory order.
//
// The interface is std::map's, with two differences callers must keep in mind:
// - any insertion or erasure may move every entry: references, pointers and iterators into
//   the map do not survive it (take the value out, or look it up again);
// - inserting a key below the others moves the entries after it: a map built from keys in
//   no order should be built with fromEntries(), which sorts once. Keys that come in order
//   (another map's, our own writers') are appended at no such cost.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorrin {

template <typename Key, typename Value, typename Compare = std::less<>>
class FlatMap {
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using key_compare = Compare;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;

    // Which of several entries with one key a bulk build keeps.
    enum class Keep { first, last };

    FlatMap() = default;
    // Like std::map: of entries with the same key, the first is kept.
    FlatMap(std::initializer_list<value_type> entries) : FlatMap(entries.begin(), entries.end()) {}
    template <typename InputIt>
    FlatMap(InputIt first, InputIt last) {
        std::vector<value_type> entries(first, last);
        *this = fromEntries(std::move(entries), Keep::first);
    }

    // Entries in any order, sorted once.
    static FlatMap fromEntries(std::vector<value_type> entries, Keep keep = Keep::first) {
        FlatMap m;
        const auto less = [](const value_type& a, const value_type& b) { return Compare{}(a.first, b.first); };
        if (!std::is_sorted(entries.begin(), entries.end(), less))
            std::stable_sort(entries.begin(), entries.end(), less);
        // Runs of one key: the kept entry is moved to the run's start.
        auto out = entries.begin();
        for (auto it = entries.begin(); it != entries.end();) {
            auto run = it + 1;
            while (run != entries.end() && !less(*it, *run)) ++run;
            auto kept = keep == Keep::first ? it : run - 1;
            if (out != kept) *out = std::move(*kept);
            ++out;
            it = run;
        }
        entries.erase(out, entries.end());
        m.entries_ = std::move(entries);
        return m;
    }

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.cbegin(); }
    const_iterator cend() const noexcept { return entries_.cend(); }
    reverse_iterator rbegin() noexcept { return entries_.rbegin(); }
    reverse_iterator rend() noexcept { return entries_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return entries_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return entries_.rend(); }

    bool empty() const noexcept { return entries_.empty(); }
    size_type size() const noexcept { return entries_.size(); }
    void clear() noexcept { entries_.clear(); }
    void reserve(size_type n) { entries_.reserve(n); }
    void swap(FlatMap& other) noexcept { entries_.swap(other.entries_); }

    template <typename K>
    const_iterator lower_bound(const K& key) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    }
    template <typename K>
    const_iterator upper_bound(const K& key) const {
        return std::upper_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    }
    template <typename K>
    const_iterator find(const K& key) const {
        auto it = lower_bound(key);
        return it != end() && !Compare{}(key, it->first) ? it : end();
    }
    template <typename K>
    const Value& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    // The same look-ups on a map that may be changed.
    template <typename K>
    iterator lower_bound(const K& key) {
        return mutableAt(std::as_const(*this).lower_bound(key));
    }
    template <typename K>
    iterator upper_bound(const K& key) {
        return mutableAt(std::as_const(*this).upper_bound(key));
    }
    template <typename K>
    iterator find(const K& key) {
        return mutableAt(std::as_const(*this).find(key));
    }
    template <typename K>
    Value& at(const K& key) {
        return const_cast<Value&>(std::as_const(*this).at(key));
    }
    template <typename K>
    bool contains(const K& key) const {
        return find(key) != end();
    }
    template <typename K>
    size_type count(const K& key) const {
        return contains(key) ? 1 : 0;
    }

    Value& operator[](const Key& key) { return try_emplace(key).first->second; }
    Value& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }

    // The value is built only when the key is new.
    template <typename K, typename... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        auto [it, found] = place(key);
        if (found) return {it, false};
        it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        return {it, true};
    }
    template <typename K, typename V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        auto [it, found] = place(key);
        if (found) {
            it->second = std::forward<V>(value);
            return {it, false};
        }
        return {entries_.emplace(it, std::forward<K>(key), std::forward<V>(value)), true};
    }
    // As std::map: the entry is built from the arguments, and dropped when its key is there.
    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        value_type entry(std::forward<Args>(args)...);
        auto [it, found] = place(entry.first);
        if (found) return {it, false};
        return {entries_.insert(it, std::move(entry)), true};
    }
    template <typename... Args>
    iterator emplace_hint(const_iterator, Args&&... args) {
        return emplace(std::forward<Args>(args)...).first;
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry); }
    std::pair<iterator, bool> insert(value_type&& entry) { return emplace(std::move(entry)); }
    template <typename P, typename = std::enable_if_t<std::is_constructible_v<value_type, P&&>>>
    std::pair<iterator, bool> insert(P&& entry) {
        return emplace(std::forward<P>(entry));
    }
    // Keys already there keep their values, as with std::map; one sort for the whole range.
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        std::vector<value_type> all = std::move(entries_);
        all.insert(all.end(), first, last);
        *this = fromEntries(std::move(all), Keep::first);
    }

    iterator erase(const_iterator pos) { return entries_.erase(pos); }
    iterator erase(iterator pos) { return entries_.erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return entries_.erase(first, last); }
    size_type erase(const Key& key) { return eraseKey(key); }
    template <typename K, typename = std::enable_if_t<!std::is_convertible_v<K, const_iterator> &&
                                                      !std::is_convertible_v<K, iterator>>>
    size_type erase(const K& key) {
        return eraseKey(key);
    }
    template <typename Predicate>
    friend size_type erase_if(FlatMap& m, Predicate predicate) {
        return std::erase_if(m.entries_, predicate);
    }

    bool operator==(const FlatMap& other) const { return entries_ == other.entries_; }

private:
    struct KeyLess {
        template <typename K>
        bool operator()(const value_type& entry, const K& key) const {
            return Compare{}(entry.first, key);
        }
        template <typename K>
        bool operator()(const K& key, const value_type& entry) const {
            return Compare{}(key, entry.first);
        }
    };
    template <typename K>
    size_type eraseKey(const K& key) {
        auto it = find(key);
        if (it == end()) return 0;
        entries_.erase(it);
        return 1;
    }
    iterator mutableAt(const_iterator it) { return entries_.begin() + (it - entries_.cbegin()); }
    // Where `key` is or would go; keys that come in order are placed at the end at once.
    template <typename K>
    std::pair<iterator, bool> place(const K& key) {
        if (entries_.empty() || Compare{}(entries_.back().first, key)) return {entries_.end(), false};
        auto it = lower_bound(key);
        return {it, it != entries_.end() && !Compare{}(key, it->first)};
    }

    std::vector<value_type> entries_;
};

}  // namespace quorrin
