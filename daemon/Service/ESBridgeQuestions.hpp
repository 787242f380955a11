#pragma once
// The bridge's relay of Protection questions. App polls wait here while one poll of the
// bridge waits at the extension; answers go back; a question nobody listens for is refused at
// once. The app going away refuses at once too: a question handed to an app process that then
// ends without answering it, and a queued one once no app listens (the last poll's process
// has ended, or no poll for nobodyListensAfter seconds), are refused by a watch that runs
// while such questions exist.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/Service/ESBridgeContext.hpp"
#include "daemon/Service/ESBridgeEvents.hpp"
#include "daemon/Service/ESBridgeLink.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"

namespace quorrin {

class ESBridgeQuestions {
public:
    using DictionaryReply = std::function<void(PlistValue::Dictionary)>;
    using QuestionReply = QuorrinDaemonXPCProtocol::QuestionReply;
    using BooleanReply = std::function<void(bool)>;

    static constexpr double appPollTimeout = 20;
    static constexpr double pumpWatchdog = 25;
    static constexpr double nobodyListensAfter = 3;
    static constexpr double watchInterval = 0.25;
    static constexpr double holdAnswerWait = 3;

    // `events` is read again as soon as a question closes or is answered.
    ESBridgeQuestions(ESBridgeContext& context, ESBridgeLink& link, ESBridgeEvents& events);

    // An app poll. A question whose reply cannot be delivered (the poll's client is gone)
    // is not counted as handed out: it goes to the next poll.
    void nextQuestion(QuestionReply reply);
    void answerQuestion(std::int64_t question, const std::string& answer, BooleanReply reply);
    // {"closesAt": its new closing} from the extension, or an empty dictionary (no link, no
    // answer in holdAnswerWait, the question closed).
    void holdQuestion(std::int64_t question, DictionaryReply reply);
    // Asks the extension for its next question while an app poll waits (one at a time).
    void pump();
    std::size_t queuedCount() const;
    // The extension's poll under way went with the connection: no reply will come.
    void connectionLostLocked();

private:
    void handOut();
    void handlePumpReply(std::int64_t token, const PlistValue::Dictionary& reply);
    // No app poll whose process runs waits, and the app's last poll has ended with its
    // process, or more than nobodyListensAfter seconds ago.
    bool nobodyListensLocked() const;
    // Sends the refusal for these questions, each logged with why.
    void refuseQuestions(const std::vector<std::int64_t>& ids, ESRefusal why);
    // Schedules the watch of handed-out and queued questions unless it already is; it runs
    // every watchInterval seconds while there is something to watch.
    void startWatchLocked();
    void checkQuestions();

    ESBridgeContext& context_;
    ESBridgeLink& link_;
    ESBridgeEvents& events_;
    std::map<std::int64_t, QuestionReply> appWaiters_;
    std::int64_t nextAppWaiter_ = 0;
    std::optional<MonoTime> lastAppAsked_;
    std::vector<ESQuestion> forApp_;
    // The questions an app poll took and has not answered yet, with that poll's process.
    struct Handed {
        QuestionReply::CallerRuns callerRuns;
        double closesAt = 0;
    };
    std::map<std::int64_t, Handed> handedOut_;
    QuestionReply::CallerRuns lastCaller_;  // the process of the last app poll
    bool watching_ = false;
    bool pumping_ = false;
    std::int64_t pumpToken_ = 0;
};

}  // namespace quorrin
