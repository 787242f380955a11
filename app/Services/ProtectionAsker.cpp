/*
 * Polls the system service for access questions, shows them in a panel and sends the user's
 * answers back. pass() keeps the polling going and receive() lists what it brings; answer() sends
 * a reply directly, or first has the owner confirm a permission meant to last. send() closes the
 * question before the service replies, then stores lasting permissions in the settings. In the
 * live environment, service calls block worker threads and their results return through the main
 * queue, where the asker's own state is used without a lock. Callbacks reach the asker through
 * weakly(), so they do nothing once it is destroyed.
 */
#include "app/Services/ProtectionAsker.hpp"

#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>
#include <mutex>
#include <thread>

#include "Shared/Scan/AIAppCatalog.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/AppNotificationCenter.hpp"
#include "app/Services/MainQueue.hpp"
#include "app/Services/MainThreadScheduler.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

namespace {

using PanelFactory = std::function<std::unique_ptr<ProtectionQuestionPanelHost>(ProtectionAsker&)>;

std::mutex& factoryLock() {
    static std::mutex lock;
    return lock;
}
PanelFactory& panelFactory() {
    static PanelFactory factory;
    return factory;
}

// Until the screens install the real panel: the questions are only logged.
class LoggedPanel final : public ProtectionQuestionPanelHost {
public:
    void show() override { logger.notice("[protection.ask] panneau de question affiché"); }
    void hide() override { logger.notice("[protection.ask] panneau de question masqué"); }

private:
    Logger logger{"fr.quorrin.app", "protection.ask"};
};

// Runs a blocking client call on a worker thread and hands its result to the main thread.
template <typename Result>
void offMain(std::function<Result()> call, std::function<void(Result)> done) {
    // The thread is detached and nobody waits for it, so the call must own what it uses: the
    // callers capture the client by shared pointer.
    std::thread([call = std::move(call), done = std::move(done)] {
        Result result = call();
        MainQueue::async([done, result = std::move(result)] { done(result); });
    }).detach();
}

}  // namespace

ProtectionAsker::Environment ProtectionAsker::Environment::live() {
    auto client = std::make_shared<const XPCDaemonClient>();
    // The empty places are functions assigned below, or left empty; the code that uses an optional
    // one tests it first.
    Environment e{ProtectionSettingsFile::standard(), {}, {}, &OwnerAuthenticator::live(),
                  &MainThreadScheduler::shared(), Clock::live(), {}, {}, {}};
    e.nextQuestion = [client](std::function<void(XPCDaemonClient::Result<std::optional<ESQuestion>>)> done) {
        offMain<XPCDaemonClient::Result<std::optional<ESQuestion>>>([client] { return client->nextProtectionQuestion(); },
                                                                     std::move(done));
    };
    e.answerQuestion = [client](std::int64_t id, ESAnswer answer, std::function<void(XPCDaemonClient::Result<bool>)> done) {
        offMain<XPCDaemonClient::Result<bool>>([client, id, answer] { return client->answerProtectionQuestion(id, answer); },
                                               std::move(done));
    };
    e.holdQuestion = [client](std::int64_t id,
                              std::function<void(XPCDaemonClient::Result<std::optional<double>>)> done) {
        offMain<XPCDaemonClient::Result<std::optional<double>>>([client, id] { return client->holdProtectionQuestion(id); },
                                                                 std::move(done));
    };
    e.watchSettings = settingsFileWatch(e.settings.url());
    e.makePanel = [](ProtectionAsker& asker) -> std::unique_ptr<ProtectionQuestionPanelHost> {
        PanelFactory factory;
        {
            // The factory is copied under the lock and called outside it, so building a panel does
            // not hold up setPanelFactory() or deadlock with it.
            std::lock_guard guard(factoryLock());
            factory = panelFactory();
        }
        if (factory) return factory(asker);
        return std::make_unique<LoggedPanel>();
    };
    return e;
}

// Takes effect for a panel not yet made: showPanel() builds one at first need and keeps it.
void ProtectionAsker::setPanelFactory(PanelFactory factory) {
    std::lock_guard guard(factoryLock());
    panelFactory() = std::move(factory);
}

// Questions given here enter the list directly, without a signal, a panel or an expiry timer;
// polling waits for start().
ProtectionAsker::ProtectionAsker(Environment environment, std::vector<ESQuestion> previewing, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      questions_(std::move(previewing)),
      self_(std::make_shared<ProtectionAsker*>(this)) {}

// Emptying the shared cell silences callbacks that are still on their way. The timers belong to
// the application object and would otherwise go on firing, so they are cancelled too.
ProtectionAsker::~ProtectionAsker() {
    *self_ = nullptr;
    if (expiry_) expiry_->cancel();
    if (holdTimer_) holdTimer_->cancel();
    if (idle_) idle_->cancel();
}

ProtectionAsker& ProtectionAsker::shared() {
    // Allocated once and never deleted, so it has no destruction order to respect against other
    // statics when the process ends.
    static ProtectionAsker* asker = [] {
        auto* made = new ProtectionAsker(Environment::live());
        made->setQuitRefusal([client = std::make_shared<const XPCDaemonClient>()](
                                 const std::vector<std::pair<std::int64_t, ESRefusal>>& refusals) {
            // One call per question, side by side, each ended by its own short time-out.
            std::vector<std::thread> calls;
            for (const auto& [id, why] : refusals)
                calls.emplace_back([client, id, why] {
                    (void)client->refuseProtectionQuestion(id, why, Seconds(quitAnswerTimeout));
                });
            // Joined, unlike the threads of offMain: the process is about to end and would cut
            // short the calls still running.
            for (auto& call : calls) call.join();
        });
        return made;
    }();
    return *asker;
}

// Returns a function that runs an action on the asker if it still exists. It holds a weak pointer
// to a cell containing the asker's address, since the asker itself is not owned by a shared
// pointer. The check and the action are not one atomic step, so these functions must run on the
// thread that destroys the asker.
std::function<void(std::function<void(ProtectionAsker&)>)> ProtectionAsker::weakly() {
    return [weak = std::weak_ptr<ProtectionAsker*>(self_)](std::function<void(ProtectionAsker&)> action) {
        if (auto self = weak.lock(); self && *self) action(**self);
    };
}

// ---- Texts and lookups ----

bool ProtectionAsker::isOn(const ProtectionSettingsFile& settings) {
    // A settings file that says nothing about asking counts as asking.
    return settings.isEnabled() && settings.ask().value_or(true);
}

std::string ProtectionAsker::toolName(const std::string& tool) {
    return ProtectionSettingsFile::Exception{tool, {}, {}}.toolName();
}

// With the home "/Users/bo", "/Users/bo/Docs" reads "~/Docs". An empty home must leave early:
// "/etc" would otherwise pass the prefix test and read "~/etc". send() also stores this form as
// the zone of a permission, so a change here changes what is written to the settings.
std::string ProtectionAsker::shown(const std::string& path) {
    const std::string home = Paths::home();
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
    // Only a whole leading folder: "/Users/bob" is not shortened by a home "/Users/bo".
    if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
    return path;
}

std::string ProtectionAsker::ownerCheckReason(const std::string& tool, const std::string& zone) {
    return Localized::format("autoriser toujours %@ dans %@", {toolName(tool), zone});
}

OwnerAuthenticator::Withdraw ProtectionAsker::confirmOwner(const std::string& tool, const std::string& zone,
                                                         OwnerAuthenticator& authenticator,
                                                         std::function<void(bool)> completion) {
    return authenticator.evaluate(ownerCheckReason(tool, zone), std::move(completion));
}

// ---- Observable state ----

void ProtectionAsker::setQuestions(std::vector<ESQuestion> questions) {
    // An equal list emits nothing. State kept beside the list, such as held_, therefore needs its
    // own questionsChanged signal.
    if (questions == questions_) return;
    questions_ = std::move(questions);
    emit questionsChanged();
}

void ProtectionAsker::setAuthenticationFailed(bool value) {
    if (value == authenticationFailed_) return;
    authenticationFailed_ = value;
    emit authenticationFailedChanged();
}

// ---- Polling ----

void ProtectionAsker::start() {
    // A second start would run a second polling chain beside the first.
    if (started_) return;
    started_ = true;
    auto run = weakly();
    environment_.scheduler->async([run] { run([](ProtectionAsker& a) { a.pass(); }); });
}

// One link of the polling chain. Each way out arranges the next pass: after the idle pause when
// asking is off, after the failure pause when the call fails, and at once after a successful
// reply, with or without a question.
void ProtectionAsker::pass() {
    // Cleared first, because settingsChanged() takes a filled idle_ to mean that a check is
    // waiting.
    idle_.reset();
    auto run = weakly();
    if (!isOn(environment_.settings)) {
        // Switching Protection on (in the app or elsewhere) is seen at once, not at the next
        // check: until the first poll reaches the extension, a tool's access has nobody to
        // ask and is refused.
        if (environment_.watchSettings)
            environment_.watchSettings([run] { run([](ProtectionAsker& a) { a.settingsChanged(); }); });
        idle_ = environment_.scheduler->after(Seconds(idlePause), [run] { run([](ProtectionAsker& a) { a.pass(); }); });
        return;
    }
    environment_.nextQuestion([run](XPCDaemonClient::Result<std::optional<ESQuestion>> result) {
        run([result](ProtectionAsker& a) {
            if (!result) {
                auto again = a.weakly();
                // The handle is not kept in idle_, so a settings change during this pause does not
                // start another pass beside the one already due.
                a.environment_.scheduler->after(Seconds(failurePause),
                                                [again] { again([](ProtectionAsker& b) { b.pass(); }); });
                return;
            }
            if (*result) a.receive(**result);
            a.pass();
        });
    });
}

void ProtectionAsker::settingsChanged() {
    // Only a check that waits: while polling, the next pass reads the settings anyway.
    if (!idle_) return;
    // Without the cancel, the waiting check would fire as well and the polling would go on in two
    // chains.
    idle_->cancel();
    pass();
}

std::function<void(std::function<void()>)> ProtectionAsker::settingsFileWatch(const std::string& file) {
    // One watch for the file, kept for the run: each call re-arms it with the latest
    // callback, and adds the folder and the file once they exist. A settings file is
    // replaced whole by other programs (a rename into the folder), or rewritten in place.
    struct Watch {
        QFileSystemWatcher watcher;
        std::function<void()> changed;
        int token = 0;
        ~Watch() { AppNotificationCenter::defaultCenter().removeObserver(token); }
    };
    auto watch = std::make_shared<Watch>();
    const QString path = QString::fromStdString(file);
    const QString folder = QFileInfo(path).absolutePath();
    // Weak, because the watcher inside Watch stores this function: a strong pointer would make a
    // cycle and the watch would never be freed.
    auto notify = [weak = std::weak_ptr<Watch>(watch)] {
        if (auto w = weak.lock(); w && w->changed) w->changed();
    };
    QObject::connect(&watch->watcher, &QFileSystemWatcher::directoryChanged, notify);
    QObject::connect(&watch->watcher, &QFileSystemWatcher::fileChanged, notify);
    // Changes announced inside the app arrive this way, whether or not the folder and the file
    // exist yet for the watcher.
    watch->token = AppNotificationCenter::defaultCenter().addObserver(
        ProtectionSettingsFile::didChange, [notify, file](const std::string& object) {
            if (object == file) notify();
        });
    return [watch, path, folder](std::function<void()> changed) {
        watch->changed = std::move(changed);
        if (!watch->watcher.directories().contains(folder) && QFileInfo(folder).isDir()) watch->watcher.addPath(folder);
        // The watcher drops a file that is deleted or replaced by a rename, so the path may need
        // adding again at each re-arming.
        if (!watch->watcher.files().contains(path) && QFileInfo(path).isFile()) watch->watcher.addPath(path);
    };
}

void ProtectionAsker::receive(const ESQuestion& question) {
    // Written as a negation so that a closing time that is not a number is turned away together
    // with one already reached.
    if (!(question.closesAt > environment_.clock.wallNow())) return;
    if (std::any_of(questions_.begin(), questions_.end(), [&](const ESQuestion& q) { return q.id == question.id; }))
        return;
    logger_.notice({{"event", "question-received"}, {"question", std::to_string(question.id)}, {"tool", question.tool}},
                   "question {} : {} → {}", {pub(question.id), pub(question.tool), pub(question.path)});
    // The change is made on a copy: setQuestions() compares it with the current list, and an edit
    // in place would look like no change.
    auto next = questions_;
    next.push_back(question);
    setQuestions(std::move(next));
    showPanel();
}

// ---- Panel ----

void ProtectionAsker::showPanel() {
    if (!panel_ && environment_.makePanel) panel_ = environment_.makePanel(*this);
    if (panel_) panel_->show();
    panelShown_ = true;
    // One timer checks the whole list. It is replaced at each showing, so a new question restarts
    // the interval rather than adding a timer.
    if (expiry_) expiry_->cancel();
    auto run = weakly();
    expiry_ = environment_.scheduler->every(Seconds(expiryInterval), Seconds(expiryInterval),
                                            [run] { run([](ProtectionAsker& a) { a.tick(); }); });
}

void ProtectionAsker::hidePanel() {
    if (expiry_) expiry_->cancel();
    expiry_.reset();
    // Otherwise the next question would open with the failure message of an earlier one.
    setAuthenticationFailed(false);
    if (panel_) panel_->hide();
    panelShown_ = false;
}

void ProtectionAsker::tick() {
    const double now = environment_.clock.wallNow();
    // A copy, because close() replaces the list during the loop.
    const auto copy = questions_;
    for (const auto& q : copy) {
        if (q.closesAt > now) continue;
        const std::string note = Localized::format(
            "La demande d'accès de %@ a expiré : l'accès a été refusé et rien n'a été autorisé.", {toolName(q.tool)});
        // An owner check under way says it itself, where it was asked.
        const bool checked = ownerChecks_.contains(q.id);
        // Must follow the look-up in ownerChecks_, as closing withdraws the check and removes its
        // entry.
        close(q.id, note);
        logger_.notice("question {} : sans réponse à temps", {pub(q.id)});
        if (!checked) emit questionEnded(QString::fromStdString(note));
    }
}

// Ends the check on a question, if there is one, and the holds made for it. The question itself
// stays listed, and its mark in answering_ is left to the caller.
void ProtectionAsker::withdrawOwnerCheck(std::int64_t id, const std::string& why) {
    stopHolding(id);
    auto found = ownerChecks_.find(id);
    if (found == ownerChecks_.end()) return;
    auto check = found->second;
    ownerChecks_.erase(found);
    // Set before the withdrawal is called: should the completion run inside that call, it sees the
    // mark and sends no answer.
    check->withdrawn = true;
    if (auto withdraw = std::move(check->withdraw)) withdraw(why);
}

// A question waiting for the owner is refused as well, since answer() withdraws the check for
// anything but "always".
void ProtectionAsker::refuseAll() {
    const auto copy = questions_;
    for (const auto& q : copy) answer(ESAnswer::refuse, q.id);
}

void ProtectionAsker::refuseOpenQuestionsBeforeQuit() {
    std::vector<std::pair<std::int64_t, ESRefusal>> refusals;
    for (const auto& q : questions_) {
        withdrawOwnerCheck(q.id, {});
        answering_.erase(q.id);
        refusals.emplace_back(q.id, ESRefusal::appClosed);
    }
    // Refusals already sent but not yet acknowledged are sent once more, because their worker
    // threads may not finish before the process does. They keep the user as their reason, unlike
    // the questions still open.
    for (std::int64_t id : refusing_) refusals.emplace_back(id, ESRefusal::byUser);
    refusing_.clear();
    if (refusals.empty()) return;
    setQuestions({});
    hidePanel();
    for (const auto& [id, why] : refusals)
        logger_.notice({{"event", "question-refused-on-quit"}, {"question", std::to_string(id)}, {"reason", rawValue(why)}},
                       "question {} refusée : l'app se ferme ({})", {pub(id), pub(rawValue(why))});
    // Comes last because the function installed by shared() blocks until its calls have ended; by
    // then the list is empty and the panel hidden.
    if (quitRefusal_) quitRefusal_(refusals);
}

void ProtectionAsker::close(std::int64_t id, const std::string& why) {
    // The answering_ mark goes here only when a check is cut short. When send() closes a question,
    // the mark stays until the service has replied.
    if (ownerChecks_.contains(id)) {
        withdrawOwnerCheck(id, why);
        answering_.erase(id);
    }
    held_.erase(id);
    auto next = questions_;
    std::erase_if(next, [id](const ESQuestion& q) { return q.id == id; });
    setQuestions(std::move(next));
    if (questions_.empty()) hidePanel();
}

// ---- Questions kept open while the owner types ----

void ProtectionAsker::holdWhileOwnerTypes(std::int64_t check, std::vector<std::int64_t> ids) {
    // holding_ maps the question under an owner check to the questions kept open for it. Without a
    // hold function nothing is recorded and the closing times stand.
    if (!environment_.holdQuestion) return;
    auto& list = holding_[check];
    std::vector<std::int64_t> fresh;
    // answerAll() calls again with the first question included: after {7}, a call with {7, 8, 9}
    // sends new holds for 8 and 9 alone.
    for (std::int64_t id : ids)
        if (std::find(list.begin(), list.end(), id) == list.end()) {
            list.push_back(id);
            fresh.push_back(id);
        }
    for (std::int64_t id : fresh) sendHold(id);
    auto run = weakly();
    // One timer renews the holds of all checks; stopHolding() ends it with the last of them.
    if (!holdTimer_)
        holdTimer_ = environment_.scheduler->every(Seconds(holdInterval), Seconds(holdInterval),
                                                   [run] { run([](ProtectionAsker& a) { a.renewHolds(); }); });
}

void ProtectionAsker::renewHolds() {
    for (const auto& [_, ids] : holding_)
        for (std::int64_t id : ids) sendHold(id);
}

void ProtectionAsker::sendHold(std::int64_t id) {
    environment_.holdQuestion(id, [run = weakly(), id](XPCDaemonClient::Result<std::optional<double>> reply) {
        // A failed call and a reply without a closing time are treated alike.
        run([&](ProtectionAsker& a) { a.held(id, reply ? *reply : std::nullopt); });
    });
}

void ProtectionAsker::held(std::int64_t id, std::optional<double> closesAt) {
    const bool holding = anyCheckHolds(id);
    auto it = std::find_if(questions_.begin(), questions_.end(), [id](const ESQuestion& q) { return q.id == id; });
    if (!holding || it == questions_.end()) return;  // settled or closed meanwhile
    const bool wasHeld = held_.contains(id);
    // Without a new closing (an older system service, no link), the countdown runs on.
    if (!closesAt) {
        held_.erase(id);
        if (wasHeld) emit questionsChanged();
        return;
    }
    held_.insert(id);
    // A closing time only ever moves later, so replies arriving out of order cannot shorten it:
    // with 130 in the list, a reply of 120 leaves 130 and at most signals the new held mark.
    if (*closesAt > it->closesAt) {
        auto next = questions_;
        for (auto& q : next)
            if (q.id == id) q.closesAt = *closesAt;
        setQuestions(std::move(next));
    } else if (!wasHeld) {
        emit questionsChanged();
    }
}

bool ProtectionAsker::anyCheckHolds(std::int64_t id) const {
    return std::any_of(holding_.begin(), holding_.end(), [id](const auto& h) {
        return std::find(h.second.begin(), h.second.end(), id) != h.second.end();
    });
}

void ProtectionAsker::stopHolding(std::int64_t check) {
    auto found = holding_.find(check);
    if (found == holding_.end()) return;
    // Copied because erasing the entry destroys its list. The entry must go before the loop, so
    // that anyCheckHolds() sees the other checks alone.
    const std::vector<std::int64_t> ids = found->second;
    holding_.erase(found);
    bool changed = false;
    for (std::int64_t id : ids) {
        // A question held by another check as well keeps its mark.
        if (!anyCheckHolds(id)) changed |= held_.erase(id) > 0;
    }
    if (holding_.empty() && holdTimer_) {
        holdTimer_->cancel();
        holdTimer_.reset();
    }
    if (changed) emit questionsChanged();
}

// ---- Answers ----

void ProtectionAsker::answer(ESAnswer answer, std::int64_t id, std::function<void()> done) {
    auto finish = [done] {
        if (done) done();
    };
    auto it = std::find_if(questions_.begin(), questions_.end(), [id](const ESQuestion& q) { return q.id == id; });
    if (it == questions_.end()) {
        finish();
        return;
    }
    if (answering_.contains(id)) {
        // Only an owner check still waiting gives way, to another answer than "always".
        if (answer == ESAnswer::always || !ownerChecks_.contains(id)) {
            finish();
            return;
        }
        withdrawOwnerCheck(id, {});
    }
    // A copy, since send() closes the question and replaces the list that the iterator points
    // into.
    const ESQuestion question = *it;
    answering_.insert(id);
    setAuthenticationFailed(false);

    if (answer != ESAnswer::always) {
        send(answer, question, finish);
        return;
    }
    auto check = std::make_shared<OwnerCheck>();
    // Registered before the owner is asked, so a completion that runs at once finds the entry and
    // can remove it. The settled flag then tells the code after the call that there is nothing
    // left to withdraw or hold.
    ownerChecks_[id] = check;
    auto run = weakly();
    auto withdraw = confirmOwner(
        question.tool, shown(question.zone), *environment_.authenticator, [run, id, check, finish](bool confirmed) {
            check->settled = true;
            if (check->withdrawn) {
                // The question closed, or was answered otherwise, first: nothing more to do.
                finish();
                return;
            }
            // Stays false when the asker no longer exists, in which case finish is called after
            // run instead of inside it.
            bool handled = false;
            run([&](ProtectionAsker& a) {
                handled = true;
                a.ownerChecks_.erase(id);
                a.stopHolding(id);
                if (!confirmed) {
                    a.setAuthenticationFailed(true);
                    // The question is still listed, and clearing the mark lets the user answer it
                    // again.
                    a.answering_.erase(id);
                    finish();
                    return;
                }
                // Looked up again, because a hold may have moved the closing time while the owner
                // was typing. A confirmation that comes at or after that time sends nothing and
                // stores no permission.
                auto again = std::find_if(a.questions_.begin(), a.questions_.end(),
                                          [id](const ESQuestion& q) { return q.id == id; });
                if (again == a.questions_.end() || again->closesAt <= a.environment_.clock.wallNow()) {
                    a.answering_.erase(id);
                    finish();
                    return;
                }
                // Tells the continuation in answerAll() that the owner agreed; it must be set
                // before send(), whose reply triggers that continuation.
                a.confirmedAlways_.insert(id);
                a.send(ESAnswer::always, *again, finish);
            });
            if (!handled) finish();
        });
    // When the completion has already run there is no check left, and a hold started now would
    // have nothing to end it.
    if (!check->settled) {
        check->withdraw = std::move(withdraw);
        holdWhileOwnerTypes(id, {id});
    }
}

void ProtectionAsker::answerAll(ESAnswer value, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    if (value != ESAnswer::always) {
        for (std::int64_t id : ids) answer(value, id);
        return;
    }
    const std::int64_t first = ids.front();
    // For the questions 4, 5 and 6, the owner confirms once, for 4; 5 and 6 follow after the
    // service has replied about 4.
    const std::vector<std::int64_t> rest(ids.begin() + 1, ids.end());
    auto run = weakly();
    answer(ESAnswer::always, first, [run, first, rest] {
        run([&](ProtectionAsker& a) {
            // No mark means the owner did not confirm or the question closed first: the others
            // then get no answer and stay as they are.
            if (!a.confirmedAlways_.erase(first)) return;
            for (std::int64_t id : rest) {
                auto it = std::find_if(a.questions_.begin(), a.questions_.end(),
                                       [id](const ESQuestion& q) { return q.id == id; });
                // Skips a question that has closed meanwhile or that is being answered on its own.
                if (it == a.questions_.end() || a.answering_.contains(id)) continue;
                const ESQuestion question = *it;
                a.answering_.insert(id);
                a.send(ESAnswer::always, question, {});
            }
        });
    });
    // The card's other questions follow the owner's answer: kept open with the first.
    if (ownerChecks_.contains(first)) holdWhileOwnerTypes(first, ids);
}

// Takes the question by value because closing it removes it from the list, while the reply still
// needs its tool, zone and scope.
void ProtectionAsker::send(ESAnswer answer, ESQuestion question, std::function<void()> done) {
    const std::int64_t id = question.id;
    close(id);
    // Remembered until the reply, so that refuseOpenQuestionsBeforeQuit() can repeat a refusal
    // that may not have arrived.
    if (answer == ESAnswer::refuse) refusing_.insert(id);
    auto run = weakly();
    environment_.answerQuestion(id, answer, [run, answer, question, done](XPCDaemonClient::Result<bool> reply) {
        run([&](ProtectionAsker& a) {
            a.refusing_.erase(question.id);
            // A failed call counts as not applied, just like a reply of false.
            const bool applied = reply && *reply;
            a.logger_.notice("réponse « {} » à la question {} : {}",
                             {pub(rawValue(answer)), pub(question.id), pub(applied ? "appliquée" : "trop tard")});
            // A lasting answer is the user's decision whether or not the accesses it was given
            // for were still waiting: it is written all the same, within what the question
            // showed (reads; reads and writes; everything).
            if (answer == ESAnswer::hour || answer == ESAnswer::always) {
                const double now = a.environment_.clock.wallNow();
                std::optional<double> until;
                // For "always" the end stays empty, so the permission is passed on without an
                // expiry.
                if (answer == ESAnswer::hour) until = now + hourLength;
                if (auto saved = a.environment_.settings.allow(question.tool, shown(question.zone), until, now,
                                                               question.lastingScope());
                    !saved) {
                    a.logger_.error("l'autorisation de la question {} n'a pas pu être enregistrée : {}",
                                    {pub(question.id), pub(saved.error())});
                    emit a.questionEnded(QString::fromStdString(Localized::format(
                        "Votre permission pour %@ n'a pas pu être enregistrée : %@.", {toolName(question.tool),
                                                                                       saved.error()})));
                } else if (!applied) {
                    // The accesses it was given for had ended: the user is told, and that the
                    // permission holds from now on.
                    a.logger_.notice("question {} déjà close : l'autorisation « {} » est enregistrée",
                                     {pub(question.id), pub(rawValue(answer))});
                    emit a.questionEnded(QString::fromStdString(Localized::format(
                        "Votre réponse n'a pas atteint à temps la demande d'accès de %@ : cet accès a été refusé. "
                        "Votre permission est enregistrée : %@ peut accéder à %@ (%@).",
                        {toolName(question.tool), toolName(question.tool), shown(question.zone),
                         ProtectionSettingsFile::scopeText(question.lastingScope())})));
                }
            } else if (!applied && answer == ESAnswer::once) {
                // Only a one-time permission is reported here: a late refusal needs no message,
                // since the access was refused anyway.
                emit a.questionEnded(QString::fromStdString(
                    Localized::format("Votre réponse n'a pas atteint à temps la demande d'accès de %@ : cet accès a été "
                                      "refusé.",
                                      {toolName(question.tool)})));
            }
            a.answering_.erase(question.id);
        });
        // Outside run, so it is called even if the asker is gone, and after the state is settled,
        // so a continuation such as that of answerAll() finds it up to date.
        if (done) done();
    });
}

}  // namespace quorrin
