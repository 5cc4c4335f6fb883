#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QLocalServer;

namespace backend {
class BackendClient;
}

// One running program per user and home folder. The browser sign-in ends by opening the address
// "kestrova://login-callback?code=…", which the desktop hands to a new process of the program; that
// process passes the address over a local socket to the program already running and exits, so the
// code reaches the sign-in that asked for it.
//
// main() calls claimSingleInstance() first; when it returns false another instance has taken the
// arguments and the process ends. Once the backend client exists, routeLoginCallbacks(client)
// hands every callback address (those of later processes, and one this process was started with)
// to the client's code exchange.
namespace SingleInstance {

// The local socket shared by the processes of this user and home folder (KESTROVA_HOME counts,
// so separate homes run separately). On Unix a socket file in the user's private runtime folder.
QString serverName();

// The login-callback addresses among the arguments (the program's own path included or not).
QList<QUrl> callbackUrls(const QStringList &arguments);

// Whether `url` is "kestrova://login-callback" with any query or fragment.
bool isLoginCallback(const QUrl &url);

// Sends the callback addresses among `arguments` (or a request to come to the front when there
// are none) to a running instance. True when one answered and took them.
bool forwardToRunningInstance(const QStringList &arguments, int timeoutMs = 3000);

// The lock file of the home folder's one instance ("kestrova.lock" in the support folder).
QString lockFilePath();

// Decides at start-up, before any queue is loaded. A budget viewer window ("multi_window"
// first) always runs on its own and gets true. Otherwise the process that takes the lock file
// becomes the instance: it listens for later processes, keeps its own callback addresses for
// routeLoginCallbacks, and gets true. Any other hands its arguments to the holder (waiting up to
// `handOverMs` for it to listen) and gets false: the caller exits.
// A lock file that cannot be written at all (a full disk, no write access) is held by nobody:
// unless a running instance answers, the process becomes the instance without it, and
// startedWithoutLock() names the folder (the window says so).
bool claimSingleInstance(const QStringList &arguments, int handOverMs = 10'000);

// The folder whose lock file could not be written at start ("" when the lock was taken), and
// whether that was for lack of room.
QString startedWithoutLock();
bool startedOnFullDisk();

}  // namespace SingleInstance

// Where callback addresses and requests to come to the front are delivered within the running
// instance, and where a failed code exchange is reported (the login screen shows it).
class LoginCallbacks : public QObject {
    Q_OBJECT
public:
    static LoginCallbacks &instance();

    // Starts listening on SingleInstance::serverName() (taking over a socket left behind by a
    // process that crashed). Only the same user may connect. False when it cannot listen.
    bool listen();
    void stopListening();
    bool isListening() const;

    // Sets the receiver of callback addresses; addresses that came before it are delivered now.
    void setHandler(std::function<void(const QUrl &)> handler);
    // Delivers one address (dropped unless it is a login callback).
    void deliver(const QUrl &url);

signals:
    // Another process was started without a callback address: bring the window to the front.
    void activationRequested();
    // The code exchange of a callback failed; `message` says why.
    void failed(const QString &message);

private:
    LoginCallbacks() = default;
    void onConnection();

    QLocalServer *server_ = nullptr;
    std::function<void(const QUrl &)> handler_;
    QList<QUrl> pending_;
};

// Hands every login callback to the client's code exchange; failures are reported through
// LoginCallbacks::failed.
void routeLoginCallbacks(backend::BackendClient &client);
