#pragma once
// The floating window of Protection questions: borderless, above other apps' windows, on
// every desktop, shown without taking the focus from the app in use, yet able to take
// keys (Return refuses, Ctrl+Q quits the app) once clicked. Made once, at the first question,
// and kept. Closing it refuses its questions, and the app's quitting refuses them too.
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>

#include "app/Features/ProtectionQuestion/ProtectionQuestionView.hpp"
#include "app/Services/ProtectionAsker.hpp"

namespace quorrin {

class QuestionPanel : public QWidget {
    Q_OBJECT
public:
    explicit QuestionPanel(ProtectionAsker& asker, QWidget* parent = nullptr);

    ProtectionQuestionView* view() const { return view_; }
    // Centres the panel on the screen, brings it to the front without activating the app,
    // and asks for the user's attention.
    void present();

    // Makes the asker show its questions in this panel, and the app's quitting refuse its
    // open questions (called once at start-up).
    static void install();
    // The app going away (aboutToQuit) refuses the open questions of `asker` at once.
    static QMetaObject::Connection refuseOnQuit(ProtectionAsker& asker);
    // The app is quitting (its Quit event is being handled): a window closed now is closed
    // by the app, not by the user.
    static bool appQuitting();
    // Before the user's Quit: with questions waiting, says that quitting refuses them and lets
    // the user answer first. `confirm` is asked with how many wait (true: quit all the same);
    // without it, a message box asks. Whether to quit; when not, the questions are shown.
    static bool mayQuit(ProtectionAsker& asker, const std::function<bool(std::size_t waiting)>& confirm = {});
    // The user's Quit: the app quits once mayQuit agrees.
    static void quitAsked();
    // The asker's handle on a panel.
    static std::unique_ptr<ProtectionQuestionPanelHost> host(ProtectionAsker& asker);
    // The panel on screen, if one is: what the owner's password dialog stands above.
    static QuestionPanel* shown();
    // The panel, shown or not, once made.
    static QuestionPanel* made();

protected:
    // Closing the panel refuses the questions it shows.
    void closeEvent(QCloseEvent* event) override;
    // The card's rounded corners, as the window's shape.
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Dragging the background moves the panel.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    ProtectionAsker& asker_;
    ProtectionQuestionView* view_;
    QPoint dragOffset_;
    bool watchesPresses_ = false;
};

}  // namespace quorrin
