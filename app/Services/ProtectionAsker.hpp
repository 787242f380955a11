#pragma once
// The app's side of Protection questions: while Protection mode and Ask mode are on it
// long-polls the daemon for the next open question, keeps the open questions in arrival
// order, shows them in the floating question panel, and carries the user's answer back.
// When the extension took an answer "hour" or "always", a lasting exception goes into the
// Protection settings file. "always" first needs the device owner's authentication, asked
// beside the panel: the check belongs to its question and is withdrawn when the question
// closes. Closing the panel, or quitting the app, refuses the open questions at once.
// Main thread only.
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "app/Services/ProtectionSettingsFile.hpp"
#include "app/Services/XPCDaemonClient.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "platform/ownerauth/OwnerAuthentication.hpp"

namespace quorrin {

// The floating panel as the asker drives it (the screens supply the window).
class ProtectionQuestionPanelHost {
public:
    virtual ~ProtectionQuestionPanelHost() = default;
    // Centres the panel, brings it to the front without activating the app, and asks for
    // the user's attention.
    virtual void show() = 0;
    virtual void hide() = 0;
};

class ProtectionAsker : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // The settings file read before every poll and written after an answer.
        ProtectionSettingsFile settings;
        // The next open question (none when the daemon had none); delivered on the main thread.
        std::function<void(std::function<void(XPCDaemonClient::Result<std::optional<ESQuestion>>)>)> nextQuestion;
        // The extension's verdict on an answer; delivered on the main thread.
        std::function<void(std::int64_t, ESAnswer, std::function<void(XPCDaemonClient::Result<bool>)>)> answerQuestion;
        OwnerAuthenticator* authenticator = nullptr;
        Scheduler* scheduler = nullptr;  // the main thread
        Clock clock;
        // Makes the panel the first time a question is shown.
        std::function<std::unique_ptr<ProtectionQuestionPanelHost>(ProtectionAsker&)> makePanel;
        // Asks to be told, on the main thread, when the settings file may have changed. Called
        // at each check while Protection or Ask mode is off (a folder made meanwhile is then
        // watched too); empty: only the checks every `idlePause` seconds see a change.
        std::function<void(std::function<void()>)> watchSettings;
        // Keeps a question open while the owner's password is typed for it: its new closing
        // (wall-clock seconds), or none when it could not be kept; delivered on the main thread.
        std::function<void(std::int64_t, std::function<void(XPCDaemonClient::Result<std::optional<double>>)>)>
            holdQuestion;

        // The standard settings file, the asker's own XPC client (calls on worker threads),
        // the live owner check, the main thread, the panel factory set by the screens, and
        // the watch of the settings file.
        static Environment live();
    };

    static constexpr double idlePause = 3;      // seconds between settings checks while off
    static constexpr double failurePause = 2;   // seconds after a failed poll
    static constexpr double expiryInterval = 0.25;
    static constexpr double hourLength = 3600;
    static constexpr double quitAnswerTimeout = 2;  // seconds for each refusal sent while quitting
    // While an owner check waits, its questions are kept open again this often (the system
    // service keeps each open half a minute past the last time, within its own bound).
    static constexpr double holdInterval = 10;

    explicit ProtectionAsker(Environment environment, std::vector<ESQuestion> previewing = {},
                             QObject* parent = nullptr);
    ~ProtectionAsker() override;

    static ProtectionAsker& shared();

    // Refuses these questions while the app quits, each with why: the open ones because the
    // app was closed, a refusal of the user's still on its way as the user's. Blocking, each
    // call bounded by a short time-out, returns once every answer has ended. The shared
    // asker sends them through its own XPC client.
    using QuitRefusal = std::function<void(const std::vector<std::pair<std::int64_t, ESRefusal>>&)>;
    void setQuitRefusal(QuitRefusal refusal) { quitRefusal_ = std::move(refusal); }
    // The panel factory the live environment uses (the screens install theirs at start).
    static void setPanelFactory(std::function<std::unique_ptr<ProtectionQuestionPanelHost>(ProtectionAsker&)> factory);

    // Starts the polling loop once; later calls do nothing. While Protection or Ask mode is
    // off it reads the settings again every `idlePause` seconds, and at once when they change.
    void start();
    // Answers the open question `id`; ignored when it is not listed or already being answered.
    // `done` runs when the answer's handling has ended, whatever the outcome.
    void answer(ESAnswer answer, std::int64_t id, std::function<void()> done = {});
    // One answer to several open questions (the panel's card of one tool in one zone): each
    // answered as `answer` does; "always" asks the owner once, for the first, and the others
    // follow only when it was confirmed and sent.
    void answerAll(ESAnswer answer, const std::vector<std::int64_t>& ids);
    // The user closed the panel: every question in it is refused.
    void refuseAll();
    // The app is going away: the open questions, and those whose refusal is still on its
    // way, are refused now rather than left to their deadline (blocking, bounded), and an
    // owner check under way is withdrawn.
    void refuseOpenQuestionsBeforeQuit();

    const std::vector<ESQuestion>& questions() const { return questions_; }
    // Whether question `id` is kept open while the owner's password is typed for it: its
    // countdown is paused.
    bool isHeld(std::int64_t id) const { return held_.contains(id); }
    bool authenticationFailed() const { return authenticationFailed_; }
    bool isPanelShown() const { return panelShown_; }

    // Protection on and "ask" not false in `settings`.
    static bool isOn(const ProtectionSettingsFile& settings = ProtectionSettingsFile::standard());
    // The catalogue's display name of a tool identifier, or the identifier itself.
    static std::string toolName(const std::string& tool);
    // The home folder at the start of a path written "~".
    static std::string shown(const std::string& path);
    // Asks the device owner before a tool is allowed in a zone for good.
    static OwnerAuthenticator::Withdraw confirmOwner(const std::string& tool, const std::string& zone,
                                                     OwnerAuthenticator& authenticator,
                                                     std::function<void(bool)> completion);
    static std::string ownerCheckReason(const std::string& tool, const std::string& zone);
    // What the live environment watches the settings file with: the app's own changes of
    // `file` (its change notification) and another program's (the file and its folder, once
    // they exist). Main thread only.
    static std::function<void(std::function<void()>)> settingsFileWatch(const std::string& file);

signals:
    void questionsChanged();
    void authenticationFailedChanged();
    // A question ended otherwise than by an answer in time (it expired, or the answer came
    // after its end): what the user is told of it, where the user looks (the panel).
    void questionEnded(const QString& note);

private:
    Environment environment_;
    Logger logger_{"fr.quorrin.app", "protection.ask"};
    std::vector<ESQuestion> questions_;
    bool authenticationFailed_ = false;
    bool started_ = false;
    bool panelShown_ = false;
    std::unique_ptr<ProtectionQuestionPanelHost> panel_;
    std::shared_ptr<Timer> expiry_;
    // The next check of the settings while Protection or Ask mode is off.
    std::shared_ptr<Timer> idle_;
    std::set<std::int64_t> answering_;
    // Refusals sent and not yet replied to: the app quitting sends them again, as its end may
    // come before they leave.
    std::set<std::int64_t> refusing_;
    QuitRefusal quitRefusal_;
    // The owner checks of answers "always" still waiting for the owner, by question.
    struct OwnerCheck {
        OwnerAuthenticator::Withdraw withdraw;
        bool settled = false;
        bool withdrawn = false;
    };
    std::map<std::int64_t, std::shared_ptr<OwnerCheck>> ownerChecks_;
    // Questions sent "always" after the owner's confirmation.
    std::set<std::int64_t> confirmedAlways_;
    // The questions each waiting owner check keeps open (its own, and those of its card
    // that follow its answer), and those the system service said it keeps open.
    std::map<std::int64_t, std::vector<std::int64_t>> holding_;
    std::set<std::int64_t> held_;
    std::shared_ptr<Timer> holdTimer_;
    // Expires when the asker goes: pending work holds it weakly.
    std::shared_ptr<ProtectionAsker*> self_;

    void pass();
    // The settings file may have changed: a check that waits is done now.
    void settingsChanged();
    void receive(const ESQuestion& question);
    void showPanel();
    void hidePanel();
    // `why`, when not empty, is told to the user if an owner check of that question was
    // still waiting.
    void close(std::int64_t id, const std::string& why = {});
    void withdrawOwnerCheck(std::int64_t id, const std::string& why);
    void tick();
    void setQuestions(std::vector<ESQuestion> questions);
    void setAuthenticationFailed(bool value);
    void send(ESAnswer answer, ESQuestion question, std::function<void()> done);
    // Keeps the questions of waiting owner checks open: now, then every `holdInterval`.
    void holdWhileOwnerTypes(std::int64_t check, std::vector<std::int64_t> ids);
    void renewHolds();
    void sendHold(std::int64_t id);
    void held(std::int64_t id, std::optional<double> closesAt);
    void stopHolding(std::int64_t check);
    // Whether a waiting owner check keeps question `id` open.
    bool anyCheckHolds(std::int64_t id) const;
    std::function<void(std::function<void(ProtectionAsker&)>)> weakly();
};

}  // namespace quorrin
