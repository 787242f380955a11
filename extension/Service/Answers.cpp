/*
 * Turns an answer to a held access into the user's record and a log line. On the live path,
 * answerAccess replies through the client first, completes the access with what the message and
 * that reply tell, then calls recordAnswer, which stores what belongs in the record and hands on
 * to logAnswer. The other path starts from a note: heldNote writes an access as JSON, and
 * recordLeftByEarlierInstance reads it back and joins at recordAnswer, so both must use the same
 * keys and types. Nothing is kept here between calls.
 */
#include "extension/Service/Answers.hpp"

#include <nlohmann/json.hpp>

#include "extension/Service/ExtensionLog.hpp"
#include "extension/Service/Store.hpp"
#include "extension/Kernel/Utf8.hpp"

namespace quorrin {
namespace {

// The line's template, with the reason's name and text in it: lines fold by their reason.
std::string lineTemplate(es::Answer answer, const AnsweredAccess& access) {
    const auto& info = es::infoOf(answer.reason());
    std::string format = !answer.allows() ? "accès refusé (mode Protection, "
                         : access.asked ? "accès autorisé (mode Demander, "
                                        : "accès autorisé (mode Protection, ";
    format += info.text;
    // The placeholders are filled by position from logAnswer's list: operation, program, tool,
    // target, then user and pid. A change to their order here must be made there too.
    format += ", {}) : {} [{}] → {} — ";
    format += info.name;
    format += ", utilisateur {}, processus {}";
    return format;
}

}  // namespace

bool answerHasLine(es::Answer answer, const AnsweredAccess& access) {
    // An allowed access with no tool, whose reason does not ask for a line, is the one case that
    // gets none. A tool that is present but empty still counts as a tool.
    return !answer.allows() || access.tool || es::infoOf(answer.reason()).logging == es::AnswerLogging::line;
}

void logAnswer(const es::Process& process, es::Answer answer, const AnsweredAccess& access) {
    if (!answerHasLine(answer, access)) return;
    // An answer nobody judged (a deadline passed, the handler failed…) is a fault to look at.
    const bool unjudged = es::infoOf(answer.reason()).action == es::AnswerAction::unjudged;
    const std::string operation = access.operation ? rawValue(*access.operation) : "?";
    const std::string program = es::utf8Repaired(process.executablePath);
    const std::string user = access.user ? std::to_string(*access.user) : std::string("?");
    // Its facts by name too, the file's path aside (private).
    LogFields fields{{"event", "answer"},
                     {"verdict", answer.allows() ? "allowed" : "refused"},
                     {"reason", es::rawValue(answer.reason())},
                     {"operation", operation},
                     {"program", program},
                     {"tool", access.tool.value_or("")},
                     {"user", user},
                     {"pid", std::to_string(process.token.pid)}};
    // A missing tool is an empty string in the fields but "?" in the text. The target goes into
    // the text alone, marked private.
    extensionLog().log(unjudged ? LogLevel::error : LogLevel::notice, std::move(fields), lineTemplate(answer, access),
                       {pub(operation), pub(program), pub(access.tool.value_or("?")), priv(access.target), pub(user),
                        pub(process.token.pid)});
}

// An allowing reason left out of this list falls to the default: it is still logged, but
// recordAnswer does not store it.
bool allowedByTheUser(es::Answer answer, const AnsweredAccess& access) {
    if (!answer.allows() || !access.tool) return false;
    switch (answer.reason()) {
        case es::AnswerReason::answeredOnce:
        case es::AnswerReason::answeredHour:
        case es::AnswerReason::answeredAlways:
        case es::AnswerReason::alreadyAnswered:
        case es::AnswerReason::toolException:
            return true;
        default:
            return false;
    }
}

// In the stored refusal, a creation is named "create" whatever the operation says. Its last two
// flags split a refused change that was already made: true and false when it was undone, false and
// true when it stays done. Both are false for an access held before it happened, and for an
// allowed one.
void recordAnswer(Store& store, double wallNow, const es::Process& process, es::Answer answer,
                  const AnsweredAccess& access) {
    // A refusal, and what the user let a tool do, are the user's record; other answers are
    // only logged and counted.
    if (!answer.allows() || allowedByTheUser(answer, access))
        store.add(wallNow, answer.allows() ? ESFileEvent::Kind::allowed : ESFileEvent::Kind::blocked, access.target,
                  access.destination, process, access.tool, std::nullopt, std::nullopt, access.user, false,
                  ESFileEvent::Refusal{access.creation    ? "create"
                                       : access.operation ? rawValue(*access.operation)
                                                          : "?",
                                       es::rawValue(answer.reason()),
                                       access.afterTheFact && !answer.allows() && !access.notUndone,
                                       access.afterTheFact && !answer.allows() && access.notUndone});
    logAnswer(process, answer, access);
}

std::string heldNote(const es::Process& process, const AnsweredAccess& access) {
    nlohmann::json note{{"pid", process.token.pid},
                        {"pidVersion", process.token.pidVersion},
                        {"euid", process.token.effectiveUID},
                        {"program", process.executablePath},
                        {"target", access.target}};
    // Optional facts are written only when present, so that the reader finds no key and leaves
    // them unset.
    if (access.destination) note["destination"] = *access.destination;
    if (access.tool) note["tool"] = *access.tool;
    if (access.user) note["user"] = *access.user;
    if (access.operation) note["operation"] = rawValue(*access.operation);
    if (access.afterTheFact) note["afterTheFact"] = true;
    if (access.creation) note["creation"] = true;
    // Paths need not be UTF-8: a byte that is not is replaced, never a reason to fail.
    return note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool recordLeftByEarlierInstance(Store& store, double wallNow, const es::LeftByEarlierInstance& left) {
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object and is turned away by the next test.
    const auto note = nlohmann::json::parse(left.note, nullptr, /*allow_exceptions=*/false);
    if (!note.is_object()) return false;
    const auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = note.find(key);
        return it != note.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    // The parser stores a non-negative integer as unsigned, so a pid written from a signed type is
    // found here, while a negative or fractional number counts as absent.
    const auto number = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = note.find(key);
        return it != note.end() && it->is_number_unsigned() ? std::optional(it->get<std::uint64_t>()) : std::nullopt;
    };
    const auto target = string("target");
    if (!target || target->empty()) return false;
    es::Process process;
    // The range is checked before narrowing: 4294967297 would otherwise become pid 1. A value out
    // of range leaves the field's default.
    if (auto pid = number("pid"); pid && *pid <= static_cast<std::uint64_t>(INT32_MAX)) process.token.pid = static_cast<pid_t>(*pid);
    if (auto version = number("pidVersion")) process.token.pidVersion = *version;
    if (auto euid = number("euid"); euid && *euid <= UINT32_MAX) process.token.effectiveUID = static_cast<std::uint32_t>(*euid);
    process.executablePath = string("program").value_or("");
    const auto flag = [&](const char* key) {
        auto it = note.find(key);
        return it != note.end() && it->is_boolean() && it->get<bool>();
    };
    // The operation is emptied explicitly because the struct's default is write, which a note
    // without an operation would otherwise claim.
    AnsweredAccess access{*target, string("destination"), string("tool"), std::nullopt, std::nullopt};
    if (auto user = number("user"); user && *user <= UINT32_MAX) access.user = static_cast<std::uint32_t>(*user);
    if (auto operation = string("operation")) access.operation = esOperationFrom(*operation);
    access.asked = true;
    access.afterTheFact = flag("afterTheFact");
    access.creation = flag("creation");
    access.notUndone = access.afterTheFact && left.notUndone;
    recordAnswer(store, wallNow, process, es::Answer::of(es::AnswerReason::earlierInstance), access);
    return true;
}

es::RespondResult answerAccess(es::Client& client, Store& store, double wallNow, const es::Message& message,
                               es::Answer answer, const AnsweredAccess& access) {
    const auto result = client.respond(message, answer);
    // notUndone is not logged as an error: the answer was taken, only the change could not be put
    // back.
    if (result != es::RespondResult::success && result != es::RespondResult::notUndone)
        extensionLog().error("réponse refusée par le système ({}, {}) : délai dépassé ?",
                             {pub(static_cast<std::uint32_t>(result)), pub(es::rawValue(answer.reason()))});
    // The caller's access is copied because these three facts come from the message and the reply,
    // whatever the caller had set.
    AnsweredAccess told = access;
    told.afterTheFact = message.afterTheFact;
    told.creation = message.type == es::EventType::authCreate;
    told.notUndone = result == es::RespondResult::notUndone;
    recordAnswer(store, wallNow, message.process, answer, told);
    return result;
}

}  // namespace quorrin
