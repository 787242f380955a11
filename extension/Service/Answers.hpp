#pragma once
// How this program answers an access the kernel holds for it: the one way the handler and the
// Asker give an answer. The event source writes it to the kernel and counts it under its
// reason (es::Answer); here a refusal is recorded, and the answer gets its one line — every
// answer to a process of an AI tool's run, every refusal, and every answer whose reason asks
// for a line (es::AnswerLogging::line), those the source gives unjudged among them. The others
// are only counted by the source, the first of each reason shown in the minute's summary:
// why an access was allowed is its line, or its reason's count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "extension/Kernel/ESClient.hpp"

namespace quorrin {

class Store;

// What an answer concerns, for its record and its line.
struct AnsweredAccess {
    std::string target;
    std::optional<std::string> destination;
    std::optional<std::string> tool;    // the AI tool whose run the process is of
    std::optional<std::uint32_t> user;  // whose rules decided
    std::optional<ESOperation> operation = ESOperation::write;  // none: not known
    bool asked = false;  // held while the user was asked (Ask mode)
    // Told by answerAccess from its message: a change made already (undone when refused), and
    // whether it made a file; from the source's reply: refused, the change could not be put
    // back and stays done.
    bool afterTheFact = false;
    bool creation = false;
    bool notUndone = false;
};

// Answers `message` through `client`, then records and logs the answer (recordAnswer). What
// the source said of it: an answer it did not take (too late, say) is logged as an error.
es::RespondResult answerAccess(es::Client& client, Store& store, double wallNow, const es::Message& message,
                               es::Answer answer, const AnsweredAccess& access);
// Records a refusal in the store and writes the answer's line, for an answer already given
// (by the source's quick judgement, say) or being given (answerAccess).
void recordAnswer(Store& store, double wallNow, const es::Process& process, es::Answer answer,
                  const AnsweredAccess& access);
// Whether an answer lets a tool's run through by the user's decision (an answer to a question,
// a grant it left, a lasting permission): recorded for the user's journal, as a refusal is.
bool allowedByTheUser(es::Answer answer, const AnsweredAccess& access);
// Whether an answer gets a line of its own (see above).
bool answerHasLine(es::Answer answer, const AnsweredAccess& access);
// Writes the answer's line where it gets one (answerHasLine): the one template of every
// answer's line, with its reason's name and text in it, and its fields ("event": "answer",
// "verdict": "allowed" or "refused", "reason": the reason's name, "operation", "program",
// "tool", "user", "pid").
void logAnswer(const es::Process& process, es::Answer answer, const AnsweredAccess& access);

// An access held for a question, in one line (Client::noteHeld): should this program end
// before it answers, its next start refuses the access and records it from this note.
std::string heldNote(const es::Process& process, const AnsweredAccess& access);
// Records and logs, as refused by the earlier instance's end, the access of a note that
// instance left (recordAnswer, reason earlierInstance); false for a note that does not read.
// `left`'s change, made already, stays done when it says so (its undo failed).
bool recordLeftByEarlierInstance(Store& store, double wallNow, const es::LeftByEarlierInstance& left);

}  // namespace quorrin
