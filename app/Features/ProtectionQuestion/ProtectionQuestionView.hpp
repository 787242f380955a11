#pragma once
// The view of the Protection question panel: one open question at a time (the first of the
// asker's list, with the other open questions of the same tool in the same zone, which one
// answer answers together) on a card — which tool wants to reach which zone, every file and operation
// the answer covers (the first ones shown, the rest one click away, those past the list
// counted), the countdown to the automatic refusal, the four answers, the warning after a
// failed owner check and the number of other waiting questions. Return and Escape refuse. It keeps no state of its own: it redraws from the
// asker's list, its authenticationFailed flag and the clock.
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/Services/ProtectionAsker.hpp"
#include "platform/ownerauth/OwnerAuthentication.hpp"

class QTimer;
class QVBoxLayout;

namespace quorrin {

// What the countdown shows `remaining` seconds before the question closes.
struct ProtectionQuestionCountdown {
    double remaining = 0;   // never below 0
    bool urgent = false;    // under 4 seconds
    long long seconds = 0;  // rounded up
    double barFraction = 0; // min(remaining, 15) / 15
    // Kept open by the system service while the owner's password is typed, with more than
    // the bar's span left: nothing counts down.
    bool paused = false;

    static ProtectionQuestionCountdown at(double closesAt, double now, bool held = false);
    // "Refusé dans <n> s sans réponse", or while paused "En pause pendant la saisie du mot
    // de passe", looked up.
    QString text() const;
};

// The texts of one question, looked up in the current language.
struct ProtectionQuestionTexts {
    static QString heading(const ESQuestion& question);
    static QString programLine(const ESQuestion& question);
    // Nothing when fewer than two questions are open.
    // `nextRefusal`: seconds until the soonest of the others is refused unanswered, said so
    // that no question runs out unseen behind the card.
    static std::optional<QString> countLine(std::size_t openQuestions, std::optional<long long> nextRefusal = std::nullopt);
    // "Lecture", "Écriture", "Suppression", "Renommage", looked up.
    static QString operationName(ESOperation operation);
    // A removal or a rename is told by the kernel once it is done, and the tool was told it
    // succeeded: the system service undoes it when the answer refuses it.
    static bool doneBeforeAnswer(ESOperation operation);
    // What a listed file's row says it undergoes: "Supprimé" and "Renommé" for what is
    // already done, the operation's name otherwise.
    static QString itemOperationName(ESOperation operation);
    // Under the list, when something in it is already done: what a refusal undoes.
    static std::optional<QString> doneLine(const ESQuestion& question);
    // What "Pendant 1 heure" and "Toujours" let through: the tool, the whole zone, reads
    // alone when only reads were asked for (all operations otherwise), and until when, for
    // an answer given at `now`.
    static QString lastingScope(const ESQuestion& question, double now);
    // What one listed file shows: its path (with "~"), and a rename's new name after an arrow.
    static QString itemPath(const ESQuestionItem& item);
    // Above a list of more than one file: how many files the answer covers.
    static std::optional<QString> listLine(const ESQuestion& question);
    // Below the list, for files past it: how many, with the operations the list shows.
    static std::optional<QString> moreLine(const ESQuestion& question);
    // The button that shows or hides the files after the first ones.
    static QString toggleText(std::size_t hidden, bool expanded);
};

// The look of one answer button.
struct AnswerButtonStyle {
    enum class Kind { refuse, allow, outline };
    Kind kind = Kind::allow;
    DSColor foreground() const;
    DSColor background() const;
    // Clear for refuse and allow.
    std::optional<DSColor> border() const;
};

class AnswerButton : public QPushButton {
    Q_OBJECT
public:
    AnswerButton(const QString& title, const QString& symbol, AnswerButtonStyle style, QWidget* parent = nullptr);
    const AnswerButtonStyle& style() const { return style_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    AnswerButtonStyle style_;
};

class ProtectionQuestionView : public QWidget {
    Q_OBJECT
public:
    explicit ProtectionQuestionView(ProtectionAsker& asker, QWidget* parent = nullptr);

    ProtectionAsker& asker() const { return asker_; }
    // The question shown (the first open one), if any.
    std::optional<std::int64_t> shownQuestion() const {
        return shownIds_.empty() ? std::nullopt : std::optional<std::int64_t>(shownIds_.front());
    }
    // Every question the card answers: the first open one, and the other open questions of
    // the same tool in the same zone, in the asker's order.
    const std::vector<std::int64_t>& shownQuestions() const { return shownIds_; }
    static std::vector<ESQuestion> group(const std::vector<ESQuestion>& open);
    // One question that lists what the group's questions list, closing with the first to close.
    static ESQuestion combined(const std::vector<ESQuestion>& group);
    // The countdown as last drawn (tests).
    std::optional<ProtectionQuestionCountdown> countdown() const;
    // Re-reads the clock and redraws the countdown.
    void tick();

    // The owner's password for "Toujours", asked on the card in place of its answers (the
    // countdown and the files stay in view): the reason, a hidden field, the previous
    // attempt's failure, "Annuler" and "Autoriser". `answer` runs once, with the password or
    // nothing. Returns what takes the prompt away unanswered.
    std::function<void()> askOwnerPassword(const PasswordOwnerAuthenticator::Prompt& prompt,
                                           std::function<void(std::optional<std::string>)> answer);
    bool asksOwnerPassword() const { return ownerPrompt_.has_value(); }
    // Why an owner check ended unanswered, said on the card; kept, with "Fermer", once no
    // question is left.
    void showNote(const QString& note);
    bool showsNote() const { return !note_.isEmpty(); }

    // How many listed files show before the list is opened.
    static constexpr std::size_t shownAtFirst = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ProtectionAsker& asker_;
    std::vector<std::int64_t> shownIds_;
    QPointer<QWidget> content_;
    QVBoxLayout* cardLayout_ = nullptr;
    QTimer* timeline_ = nullptr;
    struct OwnerPrompt {
        PasswordOwnerAuthenticator::Prompt prompt;
        std::function<void(std::optional<std::string>)> answer;
        std::uint64_t serial = 0;
    };
    std::optional<OwnerPrompt> ownerPrompt_;
    std::uint64_t ownerPromptSerial_ = 0;
    QString note_;
    QPointer<QWidget> noteCard_;

    void showOwnerPrompt();
    void endOwnerPrompt(std::optional<std::string> password);
    QWidget* makeOwnerPrompt(QWidget* parent);
    void refreshNote();

    void rebuild();
    void refreshDetails();
    QWidget* makeHeader();
    QWidget* makeContent(const ESQuestion& question);
    QWidget* makeItems(const ESQuestion& question, QWidget* parent);
    void answer(ESAnswer answer, std::vector<std::int64_t> ids);
};

}  // namespace quorrin
