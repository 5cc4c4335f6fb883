#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "core/observable.h"

namespace backend {
class BackendClient;
}

// What a report carries besides the error itself.
struct JelentOptions {
    // A report the user wrote; never deduplicated.
    bool kezi = false;
    // What the program was doing when the error happened; appended as "  [reszlet]".
    std::optional<QString> reszlet;
    // The stack trace's text, when there is one.
    std::optional<QString> stack;

    static JelentOptions at(QString what) {
        JelentOptions options;
        options.reszlet = std::move(what);
        return options;
    }
};

// Collects the errors that escape the program's own handling, with the team, project and tab
// they happened in, and sends them to the backend table `app_errors` while a user is signed in.
// Records that cannot be sent wait, oldest first and at most 100, in "error_queue.json" of the
// application-support folder, and go out with the next report or at the next start. The same
// error on the same tab is recorded once in 10 minutes. Reporting never throws and never shows
// anything; every text is cleared of access tokens and keys before it is kept or sent.
//
//     co_await ErrorReporter::instance().init();        // once, at start-up
//     ErrorReporter::instance().jelent(std::current_exception(), JelentOptions::at("saving"));
//
// Everything runs on the thread that owns the reporter (the UI thread).
class ErrorReporter : public QObject {
    Q_OBJECT
public:
    static ErrorReporter &instance();
    // The program uses instance(); tests make their own.
    explicit ErrorReporter(QObject *parent = nullptr);
    ~ErrorReporter() override;

    // Installs the process-wide handlers (critical and fatal Qt messages, std::terminate), loads
    // the queue file and starts sending. A second call does nothing.
    QCoro::Task<> init();

    // Records an error and tries to send the queue. Never throws.
    QCoro::Task<> jelent(QString error, JelentOptions options = {});
    QCoro::Task<> jelent(std::exception_ptr error, JelentOptions options = {});

    // Files a report the user wrote. True when it has been sent, false when it waits in the queue.
    QCoro::Task<bool> kezi(QString text);

    // Reports an exception that escaped an event handler or a coroutine nobody waited for,
    // without waiting for the report. `where` says what was running (may be empty).
    void reportEscaped(std::exception_ptr error, const QString &where = {});

    // Raised by one after every frame in which an error bar was built (see noteErrorBar).
    Observable<int> &errorCount() { return errorCount_; }
    // Called when an error bar stands in for a control that failed to build: raises errorCount
    // once after the current round of the event loop, however many bars that round built.
    void noteErrorBar();

    // The backend client used for sending; without one the program's own client (when it has
    // been created) is used.
    void setClient(backend::BackendClient *client);
    // The clock of the records and of the deduplication (tests move it).
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // The waiting records, oldest first.
    QList<QJsonObject> queue() const;
    bool isSending() const { return sending_; }
    bool isInitialized() const { return initialized_; }
    // The queue file (located on first use).
    QString queueFile();
    // Files a failed write of a kept file (the session, preferences, caches) as a report, once
    // per folder in the deduplication window. init() routes every such failure here.
    void reportKeptFileFailure(const QString &path, const QString &reason);

    // The text cut to `n` characters: a longer text keeps its first n characters followed by "…".
    static QString vag(const QString &text, int n);
    // The key of the visible tab, as the records carry it (empty when none is shown).
    static QString visibleTab();
    // The "platform" member: the operating system's name and version as the platform reports it.
    static QString platformText();

    static constexpr int kMaxQueue = 100;
    static constexpr int kMaxDedupKeys = 200;
    static constexpr int kDedupPrefix = 200;
    static constexpr qint64 kDedupWindowMs = 10 * 60 * 1000;
    static constexpr int kMaxHiba = 4000;
    static constexpr int kMaxStack = 8000;
    static constexpr int kSendTimeoutMs = 10'000;
    static inline const QString appVersion = QStringLiteral("1.1.0");

signals:
    // A sending run has ended (whatever it sent).
    void sendFinished();

private:
    struct Entry {
        quint64 seq;  // identifies the record while it waits; not stored
        QJsonObject record;
    };

    // Records the error (synchronously, saving the file) and returns the record's sequence
    // number, or 0 when nothing was recorded.
    quint64 record(const QString &error, const JelentOptions &options);
    QCoro::Task<> kuld();
    void ment();
    void betolt();
    bool waits(quint64 seq) const;
    backend::BackendClient *client() const;
    QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

    void installHandlers();
    void removeHandlers();
    void installKeptFileReporter();

    std::deque<Entry> queue_;
    QHash<QString, QDateTime> lastSeen_;
    QHash<QString, QDateTime> keptFileFailures_;
    QString file_;
    bool initialized_ = false;
    bool sending_ = false;
    bool handlersInstalled_ = false;
    bool errorBarPending_ = false;
    quint64 nextSeq_ = 1;
    Observable<int> errorCount_{0};
    QPointer<backend::BackendClient> client_;
    Clock clock_;
};

// Clears secrets from a text before it is kept or sent: the values of query parameters that
// carry credentials (access_token, refresh_token, token, key, apikey, code, ...), bearer tokens,
// JSON web tokens and backend keys. What is left stays readable.
QString scrubSecrets(const QString &text);

// The usual text of an error: the backend client's messages, an exception's what().
QString reportText(std::exception_ptr error);
