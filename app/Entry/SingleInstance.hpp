#pragma once
// One running app per user: the first instance listens on a local socket in the user's
// runtime folder; a later start hands its "show" request to it and ends, and the first
// instance brings its main window forward. The socket's folder belongs to the user alone;
// a peer can only ask for the window, nothing else.
#include <QObject>

#include <functional>
#include <string>

class QLocalServer;

namespace quorrin {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: "<runtime folder>/fr.quorrin.app.instance".
    explicit SingleInstance(std::string socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance (it then listens); false when another
    // instance answered and was asked to show itself (this process should end).
    bool claim();
    // Called in the first instance whenever a later start asks for the window.
    std::function<void()> onShowRequest;

    // $XDG_RUNTIME_DIR when it is an absolute path, else a private folder under /tmp.
    static std::string defaultSocketPath();
    const std::string& socketPath() const { return socketPath_; }

private:
    std::string socketPath_;
    QLocalServer* server_ = nullptr;
};

}  // namespace quorrin
