/*
 * Works out how an executable can run as a systemd service: the text of its unit, whether a
 * packaged unit already runs it, and whether a path on disk could be altered by someone other than
 * its owner. Command lines are built on execStartWord, which quotes a path or refuses it with a
 * reason. unitText puts that word, preceded by the starter when one is found, into the unit
 * template, while shippedUnit compares an existing unit's command with spellings built the same
 * way. Nothing here writes to disk or keeps state between calls.
 */
#include "platform/sysext/SystemdService.hpp"
#include "platform/sysext/ServiceUnitTemplate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "platform/core/Installation.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin {

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): systemd
// ignores a unit line that is not.
bool wellFormedUTF8(std::string_view text) {
    // No increment in the header: each turn consumes one whole sequence through `i += length`. For
    // E2 82 AC the lead gives length 3 and scalar 2, then the two following bytes make 0x82 and
    // 0x20AC, the euro sign.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t scalar = lead;
        // C0 and C1 could only start overlong forms, so the range begins at C2. They fall through
        // to the refusal below, with stray continuation bytes and F5 upwards, which is why
        // two-byte scalars need no check later.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            scalar = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            scalar = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            scalar = lead & 0x07;
        } else if (lead >= 0x80) {
            return false;
        }
        // A sequence cut short by the end of the text is refused before the loop reads past that
        // end.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (next & 0x3F);
        }
        // Refuses scalars that do not belong to their length: E0 80 80 decodes to 0, ED A0 80 to
        // the surrogate 0xD800, and F4 90 80 80 to 0x110000.
        if ((length == 3 && (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF))) ||
            (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

// `text` with its control characters written as escapes, for a one-line message.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they go through unchanged, so accented letters stay readable.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\x{:02x}", byte);
        else out += c;
    }
    return out;
}

}  // namespace

std::optional<std::string> SystemdService::shippedUnit(const std::string& unitName, const std::string& executable,
                                                       const std::vector<std::string>& directories) {
    const auto word = execStartWord(executable);
    // Or through the starter of its installation.
    std::vector<std::string> accepted{executable};
    // With a starter and no refusals there are six accepted spellings: the program bare or quoted,
    // alone or after the starter bare or quoted. A path that execStartWord refuses keeps only its
    // bare form.
    if (word) accepted.push_back(*word);
    if (const auto installation = Installation::containing(executable)) {
        const std::string starter = installation->starter();
        const auto starterWord = execStartWord(starter);
        // Iterates over a copy, because push_back on `accepted` may reallocate it and invalidate
        // the loop's iterators.
        for (const auto& program : std::vector<std::string>(accepted)) {
            accepted.push_back(starter + " " + program);
            if (starterWord) accepted.push_back(*starterWord + " " + program);
        }
    }
    for (const auto& directory : directories) {
        const std::string path = directory + "/" + unitName;
        const auto file = SafeFile::read(path, SafeFileOptions{64 * 1024, true});
        // Only an absent unit lets the search go on. One that is there but cannot be read ends it,
        // so a later directory never answers for it.
        if (file.status == SafeFile::Status::absent) continue;
        if (!file.ok()) return std::nullopt;
        std::istringstream in(file.bytes);
        std::optional<std::string> runs;
        for (std::string line; std::getline(in, line);) {
            // The "=" belongs to the prefix, so ExecStartPre= and ExecStartPost= lines are not
            // counted as commands.
            if (!line.starts_with("ExecStart=")) continue;
            if (runs) return std::nullopt;  // more than one command: not this program alone
            // Ten is the length of "ExecStart=". The rest must equal an accepted spelling exactly,
            // so a unit that adds an argument to the program is not recognised.
            runs = line.substr(10);
        }
        if (runs && std::find(accepted.begin(), accepted.end(), *runs) != accepted.end()) return path;
        return std::nullopt;
    }
    return std::nullopt;
}

bool SystemdService::isServiceManager(const std::string& runDirectory) {
    struct stat st{};
    return ::lstat(runDirectory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> SystemdService::unsealed(const std::string& path, uid_t owner) {
    if (path.empty() || path.front() != '/') return fmt::format("« {} » n'est pas un chemin absolu", path);
    // The root folder, each folder below it, then the file, as they are (a link is not followed).
    std::vector<std::string> chain{"/"};
    // For /opt/q/x the chain becomes /, /opt, /opt/q and /opt/q/x; the turn that finds no further
    // slash adds the full path and stops.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        chain.push_back(slash == std::string::npos ? path : path.substr(0, slash));
        if (slash == std::string::npos) break;
    }
    // lstat leaves only the last component unfollowed, so each prefix is checked in turn from the
    // top. By the time a deeper entry is examined, the folders above it are known not to be links.
    for (const auto& at : chain) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return fmt::format("« {} » : {}", at, std::strerror(errno));
        if (S_ISLNK(st.st_mode)) return fmt::format("« {} » est un lien", at);
        if (st.st_uid != owner) return fmt::format("« {} » n'appartient pas à root", at);
        // The sticky bit earns no exception: a folder with mode 1777, as /tmp usually has, fails
        // here even when root owns it.
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return fmt::format("« {} » est modifiable par d'autres que root", at);
    }
    return std::nullopt;
}

std::expected<std::string, std::string> SystemdService::execStartWord(const std::string& path) {
    const auto refused = [&path](std::string_view why) {
        return std::unexpected(fmt::format(
            "Le programme Endpoint Security ne peut pas devenir un service systemd depuis ce dossier ({}) : "
            "placez Quorrin dans un dossier dont le chemin n'en contient pas. Chemin : {}",
            why, printable(path)));
    };
    if (path.empty() || path.front() != '/') return refused("chemin non absolu");
    if (!wellFormedUTF8(path)) return refused("caractères hors UTF-8");
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return refused("retour à la ligne ou caractère de contrôle");
        if (c == '"' || c == '\'' || c == '\\') return refused("guillemet ou barre oblique inverse");
        if (c == '$') return refused("signe « $ »");
    }
    // Inside double quotes a space is part of the word; "%" starts a specifier.
    std::string word = "\"";
    // Quotes and backslashes were refused above, so only "%" needs care: /opt/50%/q becomes
    // "/opt/50%%/q", quotes included.
    for (char c : path) {
        word += c;
        if (c == '%') word += '%';
    }
    return word + "\"";
}

std::optional<std::string> SystemdService::starterFor(const std::string& executable) {
    const auto installation = Installation::containing(executable);
    if (!installation) return std::nullopt;
    std::string starter = installation->starter();
    struct stat st {};
    // A missing starter, or a link in its place, counts as no starter, and unitText then names the
    // program directly. shippedUnit does not make this check: it accepts the starter's spelling
    // whether or not the file exists.
    if (::lstat(starter.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return starter;
}

std::expected<std::string, std::string> SystemdService::unitText(const std::string& executable) {
    auto word = execStartWord(executable);
    if (!word) return std::unexpected(word.error());
    // The package's own unit (its ordering at boot, its restarts, its store, its confinement),
    // run through the starter of its installation as the package's is, where there is one.
    std::string command = *word;
    if (const auto starter = starterFor(executable)) {
        auto starterWord = execStartWord(*starter);
        // A starter whose path cannot be quoted fails the whole unit; it is not silently dropped
        // from the command.
        if (!starterWord) return std::unexpected(starterWord.error());
        command = *starterWord + " " + command;
    }
    std::string text = sysext::kServiceUnitTemplate;
    const std::string_view line = sysext::kServiceUnitExecStart;
    const auto at = text.find(line);
    // The template must hold the line exactly once. With none there is nothing to replace, and
    // with a second one the unit would keep a command that does not name this program.
    if (at == std::string::npos || text.find(line, at + 1) != std::string::npos)
        return std::unexpected(std::string("modèle du service sans sa ligne ExecStart"));
    text.replace(at, line.size(), "ExecStart=" + command);
    return std::string(writtenMark) + "\n" + text;
}

}  // namespace quorrin
