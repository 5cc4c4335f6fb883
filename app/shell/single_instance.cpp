#include "shell/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include "core/app_paths.h"
#include "platform/files/append_journal.h"
#include "platform/backend/backend_client.h"
#include "screens/session/gate_pages.h"
#include "services/frame/run_reported.h"

namespace {

// A message is one line per callback address, or the single line "activate"; at most this much
// is read from one connection, which keeps a stray peer from filling memory.
constexpr qint64 kMaxMessage = 64 * 1024;
const QByteArray kActivate = QByteArrayLiteral("activate");

}  // namespace

namespace SingleInstance {

QString serverName() {
    QString home = AppPaths::homeOverride();
    if (home.isEmpty()) home = QDir::homePath();
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    const QByteArray id =
        QCryptographicHash::hash((user + QLatin1Char('|') + QDir::cleanPath(home)).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString name = QStringLiteral("kestrova-") + QString::fromLatin1(id);
#ifdef Q_OS_UNIX
    // The user's runtime folder is private to the user (0700), so no one else can put a socket
    // of this name in the way or read what is sent to it.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return runtime + QLatin1Char('/') + name + QStringLiteral(".sock");
#endif
    return name;
}

bool isLoginCallback(const QUrl &url) {
    return url.isValid() &&
           url.scheme().compare(QStringLiteral("kestrova"), Qt::CaseInsensitive) == 0 &&
           url.host().compare(QStringLiteral("login-callback"), Qt::CaseInsensitive) == 0 &&
           (url.path().isEmpty() || url.path() == QStringLiteral("/"));
}

QList<QUrl> callbackUrls(const QStringList &arguments) {
    QList<QUrl> out;
    for (const QString &arg : arguments) {
        if (!arg.startsWith(QStringLiteral("kestrova:"), Qt::CaseInsensitive)) continue;
        const QUrl url(arg, QUrl::StrictMode);
        if (isLoginCallback(url)) out.append(url);
    }
    return out;
}

bool forwardToRunningInstance(const QStringList &arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    const QList<QUrl> urls = callbackUrls(arguments);
    for (const QUrl &url : urls) message += url.toEncoded() + '\n';
    if (urls.isEmpty()) message = kActivate + '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running instance closes the connection once it has read the message.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

QString lockFilePath() {
    return AppPaths::appSupportFile(QStringLiteral("kestrova.lock"));
}

namespace {
QString &unwritableFolder() {
    static QString folder;
    return folder;
}
bool &diskFull() {
    static bool full = false;
    return full;
}
}  // namespace

QString startedWithoutLock() {
    return unwritableFolder();
}

bool startedOnFullDisk() {
    return diskFull();
}

bool claimSingleInstance(const QStringList &arguments, int handOverMs) {
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("multi_window")) return true;
    // The lock decides, the socket only carries the arguments: of two processes started at the
    // same moment exactly one gets it, before either loads a queue. A lock left by a process
    // that is gone is taken over (it is never stale by age: the instance may run for days).
    static QLockFile *lock = [] {
        AppPaths::appSupportDir();
        auto *file = new QLockFile(lockFilePath());  // held until the process ends
        file->setStaleLockTime(0);
        return file;
    }();
    QDeadlineTimer deadline(handOverMs);
    auto becomeInstance = [&] {
        LoginCallbacks::instance().listen();
        for (const QUrl &url : callbackUrls(arguments)) LoginCallbacks::instance().deliver(url);
        return true;
    };
    for (;;) {
        if (lock->tryLock(0)) return becomeInstance();
        if (lock->error() != QLockFile::LockFailedError) {
            // Not held by anyone: the lock file cannot be written (a full disk, a folder without
            // write access). A running instance would still answer; without one this process
            // runs, and says why nothing can be kept.
            if (forwardToRunningInstance(arguments, 500)) return false;
            const QString folder = QFileInfo(lockFilePath()).absolutePath();
            const bool noRoom = !AppendJournal::roomFor(folder, 4096);
            unwritableFolder() = QDir::toNativeSeparators(folder);
            diskFull() = noRoom;
            qWarning().noquote() << "[start] the lock" << lockFilePath() << "cannot be written"
                                 << (noRoom ? "(the disk is full)" : "(no write access)")
                                 << "; this process runs without it";
            return becomeInstance();
        }
        // The holder may still be starting and not yet listening: ask again until it answers.
        if (forwardToRunningInstance(arguments, 500)) return false;
        if (deadline.hasExpired()) {
            qWarning().noquote() << "[start] another instance holds" << lockFilePath()
                                 << "and does not answer; this one ends";
            return false;
        }
        QThread::msleep(50);
    }
}

}  // namespace SingleInstance

LoginCallbacks &LoginCallbacks::instance() {
    static LoginCallbacks *callbacks = new LoginCallbacks;  // lives as long as the process
    return *callbacks;
}

bool LoginCallbacks::listen() {
    if (isListening()) return true;
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &LoginCallbacks::onConnection);
    }
    const QString name = SingleInstance::serverName();
    if (server_->listen(name)) return true;
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on it (claimSingleInstance asked first), so the socket was left behind.
        QLocalServer::removeServer(name);
        return server_->listen(name);
    }
    return false;
}

void LoginCallbacks::stopListening() {
    if (server_) server_->close();
}

bool LoginCallbacks::isListening() const {
    return server_ && server_->isListening();
}

void LoginCallbacks::onConnection() {
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        auto finish = [this, socket, buffer] {
            const QList<QByteArray> lines = buffer->split('\n');
            bool activate = false;
            for (const QByteArray &raw : lines) {
                const QByteArray line = raw.trimmed();
                if (line.isEmpty()) continue;
                if (line == kActivate) {
                    activate = true;
                    continue;
                }
                const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
                if (SingleInstance::isLoginCallback(url)) deliver(url);
            }
            if (activate) emit activationRequested();
            buffer->clear();
        };
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, finish] {
            buffer->append(socket->read(kMaxMessage - buffer->size()));
            if (buffer->size() >= kMaxMessage || buffer->endsWith('\n')) {
                finish();
                socket->disconnectFromServer();
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer, finish] {
            if (buffer->size() < kMaxMessage)
                buffer->append(socket->read(kMaxMessage - buffer->size()));
            finish();
            socket->deleteLater();
        });
        // A peer that connects and says nothing is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }
}

void LoginCallbacks::setHandler(std::function<void(const QUrl &)> handler) {
    handler_ = std::move(handler);
    if (!handler_) return;
    const QList<QUrl> waiting = std::exchange(pending_, {});
    for (const QUrl &url : waiting) handler_(url);
}

void LoginCallbacks::deliver(const QUrl &url) {
    if (!SingleInstance::isLoginCallback(url)) return;
    if (handler_) {
        handler_(url);
    } else {
        pending_.append(url);
    }
}

namespace {

QCoro::Task<> exchangeCode(QPointer<backend::BackendClient> client, QUrl url) {
    if (!client) co_return;
    try {
        co_await client->auth().handleRedirect(url);
    } catch (...) {
        emit LoginCallbacks::instance().failed(failureText(std::current_exception()));
    }
}

}  // namespace

void routeLoginCallbacks(backend::BackendClient &client) {
    QPointer<backend::BackendClient> target(&client);
    LoginCallbacks::instance().setHandler([target](const QUrl &url) {
        runReported(exchangeCode(target, url), QStringLiteral("sign-in callback"));
    });
}
