/*
 * Looks texts up in a shared, immutable table and fills their placeholders. Installing a language
 * swaps the whole table under a lock; a look-up takes the lock just long enough to copy the
 * pointer, then searches without it. A reader that began before a swap therefore finishes on the
 * old table, which its pointer keeps alive.
 */
#include "app/Services/Localized.hpp"

#include <mutex>

namespace quorrin {

namespace {
std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<const Localized::Table>& currentTable() {
    static std::shared_ptr<const Localized::Table> table = std::make_shared<const Localized::Table>();
    return table;
}
}  // namespace

void Localized::setTable(Table table) {
    // Built before the lock is taken, which then covers the pointer swap alone.
    auto next = std::make_shared<const Table>(std::move(table));
    std::lock_guard guard(tableLock());
    currentTable() = std::move(next);
}

std::shared_ptr<const Localized::Table> Localized::table() {
    std::lock_guard guard(tableLock());
    return currentTable();
}

std::string Localized::string(std::string_view key) {
    const auto t = table();
    if (auto it = t->find(std::string(key)); it != t->end()) return it->second;
    return std::string(key);
}

std::string Localized::appName(std::string_view name) {
    if (name == "Système") return string("Origine inconnue");
    return string(name);
}

std::string Localized::format(std::string_view key, const std::vector<std::string>& args) {
    return substitute(string(key), args);
}

std::string Localized::substitute(std::string_view text, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    // Moves on even when the values have run out, so a surplus placeholder simply adds nothing.
    auto take = [&] {
        if (next < args.size()) out += args[next];
        ++next;
    };
    // "%@ : %d%%" with the values "a" and "5" gives "a : 5%". Each branch skips the characters
    // after the percent sign that it has used; the loop skips the sign itself.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        if (rest.starts_with('%')) {
            out += '%';
            i += 1;
        } else if (rest.starts_with('@')) {
            take();
            i += 1;
        } else if (rest.starts_with("lld")) {
            take();
            i += 3;
        } else if (rest.starts_with("ld")) {
            take();
            i += 2;
        } else if (rest.starts_with('d')) {
            take();
            i += 1;
        } else {
            // An unknown placeholder stays as written: "%x" gives the sign here and the "x" on the
            // next turn.
            out += '%';
        }
    }
    return out;
}

}  // namespace quorrin
