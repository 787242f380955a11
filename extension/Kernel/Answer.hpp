#pragma once
// Every answer given to an access the kernel holds — allowed or refused — and why, from one
// table of reasons. Each reason has a stable name (its log lines fold by it, the minute's
// summary counts by it), the action it stands for, the French text its lines give, and how
// its answers are logged: a line each, or counted with the first of the minute shown.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin::es {

enum class AnswerReason : std::uint8_t {
    // Given by the event source before any judgement.
    ownProcess,       // this program's own access
    notSubscribed,    // no client, or the access no longer selected (Protection off, say)
    notProtected,     // not a protected file (by identity, or by path where it has none)
    outsideEveryRun,  // a process known to be outside every AI tool's run
    sameAnswer,       // one access heard by two groups: the first group's answer
    stopping,         // the source stops
    earlierInstance,  // taken and left unanswered by an earlier instance of this program
    unknownEvent,     // an event of a layout this program does not know
    execution,        // a program's execution, held while the protected folders are quiet
    toolCode,         // an open of an AI tool's installed code, held until its opener is judged
    // Unjudged: allowed only to a process known to be outside every AI tool's run.
    deadline,       // still unanswered at its deadline
    overflow,       // past the bound of accesses waiting
    internalError,  // the handler or the source failed on it
    unanswered,     // the handler returned, or its last retain was released, unanswered
    noTarget,       // an access whose target cannot be told
    // The rules' judgement.
    notConcerned,    // no rule concerns it, or no AI tool's process does it
    rulesExpired,    // the rules that would refuse it have expired
    trustedProgram,  // a trusted program of a tool's run, reading
    toolException,   // an exception the user granted to the tool
    toolProcess,     // a process of an AI tool's run
    unknownLineage,  // a process whose run cannot be told
    refusedByRules,  // refused by the rules, whoever does it
    askMode,         // a question to the user (Ask mode)
    settingsHidden,  // a mount that would hide Protection's settings
    settingsGuard,   // a change to a settings file, which the settings guard puts back itself
    // Ask mode's answers.
    answeredOnce,     // the user's answer « once »
    answeredHour,     // the user's answer « hour »
    answeredAlways,   // the user's answer « always »
    alreadyAnswered,  // a grant given before covers it
    userRefused,      // the user's answer « refuse »
    noAnswerInTime,   // the question closed unanswered
    nobodyToAsk,      // no app of the user listens for questions
    tooShort,         // too little time left to ask
    tooManyWaiting,   // too many accesses held for questions
    askStopped,       // Ask mode ended while it waited
    observerGone,     // the user's daemon went away while it waited
    answeredTooLate,  // the user allowed it after its question closed or its own deadline passed
    appClosed,        // the user's app was quit with the question open
    appGone,          // the app that held the question ended or stopped answering
};
inline constexpr std::size_t answerReasonCount = static_cast<std::size_t>(AnswerReason::appGone) + 1;

// What a reason answers.
enum class AnswerAction : std::uint8_t {
    allow,
    refuse,
    ask,              // held while the user is asked: refused if ever written
    unjudged,         // allowed only to a process known to be outside every AI tool's run
    given,            // the answer already given to the same access
};
// How its answers are logged: `line`, a line each (the answers to an AI tool's run, and
// every refusal the rules make); `counted`, counted by reason, the first of the minute shown.
enum class AnswerLogging : std::uint8_t { line, counted };

// What an answer is given to: the kernel holds accesses of files and, while the protected
// folders are quiet, executions of programs. A reason may answer each its own way.
enum class AnsweredEvent : std::uint8_t { access, execution };

struct AnswerReasonInfo {
    AnswerReason reason;
    const char* name;  // stable, in lines and counts
    AnswerAction action;     // to an access
    AnswerAction execution;  // to an execution
    AnswerLogging logging;
    const char* text;  // French, for the log lines
    AnswerAction actionFor(AnsweredEvent event) const { return event == AnsweredEvent::execution ? execution : action; }
};
const AnswerReasonInfo& infoOf(AnswerReason reason);
inline const char* rawValue(AnswerReason reason) { return infoOf(reason).name; }
inline const char* textOf(AnswerReason reason) { return infoOf(reason).text; }
std::optional<AnswerReason> answerReasonFrom(std::string_view name);

// What an answer may hang on besides its reason: the kind of event, and the facts that the
// rows `unjudged` and `given` read. Facts, never the answer: the row makes it.
struct AnswerFacts {
    AnsweredEvent event = AnsweredEvent::access;
    bool outsideEveryRun = false;  // the process is known to be outside every AI tool's run
    bool allowedBefore = false;    // the same access was allowed a moment ago
};

// One answer: allowed or refused, and why. Only its reason's row makes it (Answer::of):
// no caller chooses between allowing and refusing.
class Answer {
public:
    // Refused as an internal error: what stands for an answer nobody made.
    Answer() = default;
    static Answer of(AnswerReason why, AnswerFacts facts = {});
    bool allows() const { return allow_; }
    AnswerReason reason() const { return reason_; }
    bool operator==(const Answer&) const = default;

private:
    Answer(bool allow, AnswerReason why) : allow_(allow), reason_(why) {}
    bool allow_ = false;
    AnswerReason reason_ = AnswerReason::internalError;
};

// The first answer of a reason since the counts were last taken: its process and file.
struct AnswerSample {
    bool allow = false;
    pid_t process = 0;
    std::string path;
    bool operator==(const AnswerSample&) const = default;
};

// Answers so far: for each reason, how many were allowed and refused, and the first one
// since the last summary took it.
struct AnswerCount {
    AnswerReason reason = AnswerReason::internalError;
    std::uint64_t allowed = 0;
    std::uint64_t refused = 0;
    std::optional<AnswerSample> first{};
    bool operator==(const AnswerCount&) const = default;
};

}  // namespace quorrin::es
