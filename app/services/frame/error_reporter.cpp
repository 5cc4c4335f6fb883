#include "services/frame/run_reported.h"
#include "services/frame/error_reporter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define KESTROVA_HAS_BACKTRACE 1
#endif

#include "core/app_requests.h"
#include "core/app_paths.h"
#include "platform/files/damaged_file.h"
#include "platform/async/signal_wait.h"
#include "platform/files/kept_file.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "services/session/project_context.h"
#include "services/offline/offline_util.h"
#include "services/session/team_context.h"

namespace {

// ---- What the application-wide selection holds (read through one function each). ----------

QString visibleTabKey() {
    return aktivFulKulcs().value();
}

// ---- The record as text, its members in their fixed order. ---------------------------------

const std::array<QString, 10> kMembers{QStringLiteral("created_at"),  QStringLiteral("team_id"),
                                       QStringLiteral("project_id"),  QStringLiteral("platform"),
                                       QStringLiteral("app_version"), QStringLiteral("hiba"),
                                       QStringLiteral("stack"),       QStringLiteral("kepernyo"),
                                       QStringLiteral("kezelt"),      QStringLiteral("user_id")};

QByteArray valueJson(const QJsonValue &value) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// QJsonObject sorts its keys; the stored and sent form keeps the record's own order, then any
// member a newer version may have added.
QByteArray recordJson(const QJsonObject &record) {
    QByteArray out = "{";
    bool first = true;
    auto add = [&](const QString &key) {
        if (!first) out += ',';
        first = false;
        out += valueJson(key) + ':' + valueJson(record.value(key));
    };
    for (const QString &key : kMembers)
        if (record.contains(key)) add(key);
    for (const QString &key : record.keys())
        if (std::find(kMembers.begin(), kMembers.end(), key) == kMembers.end()) add(key);
    out += '}';
    return out;
}

QJsonValue optionalText(const std::optional<QString> &text) {
    return text && !text->isEmpty() ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Texts already kept may predate the scrubbing: every text member is cleared again on sending.
QJsonObject scrubbedRecord(QJsonObject record) {
    for (auto it = record.begin(); it != record.end(); ++it)
        if (it.value().isString()) it.value() = scrubSecrets(it.value().toString());
    return record;
}

// ---- The process-wide handlers. ------------------------------------------------------------

QtMessageHandler previousMessageHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;
ErrorReporter *handlerOwner = nullptr;
thread_local bool inHandler = false;

QString captureStack() {
#ifdef KESTROVA_HAS_BACKTRACE
    std::array<void *, 64> frames{};
    const int count = backtrace(frames.data(), int(frames.size()));
    char **symbols = backtrace_symbols(frames.data(), count);
    if (!symbols) return {};
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        // "<binary path>(<symbol>+<offset>) [<address>]": keep the binary's file name only, so
        // that no folder of the user's machine is sent.
        QString line = QString::fromLocal8Bit(symbols[i]);
        const qsizetype open = line.indexOf(QLatin1Char('('));
        if (open > 0) line = QFileInfo(line.left(open)).fileName() + line.mid(open);
        lines << line;
    }
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return {};
#endif
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (previousMessageHandler) previousMessageHandler(type, context, message);
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    ErrorReporter *owner = handlerOwner;
    if (!owner || inHandler) return;
    inHandler = true;
    QStringList where;
    if (context.category && qstrcmp(context.category, "default") != 0)
        where << QString::fromUtf8(context.category);
    if (context.function) where << QString::fromUtf8(context.function);
    JelentOptions options;
    if (!where.isEmpty()) options.reszlet = where.join(QLatin1Char(' '));
    if (type == QtFatalMsg) options.stack = captureStack();
    if (QThread::currentThread() == owner->thread()) {
        // Recorded and saved before this returns, so a fatal message is kept even though the
        // process ends right after.
        [[maybe_unused]] auto report = owner->jelent(message, options);
    } else {
        QMetaObject::invokeMethod(
            owner,
            [owner, message, options] {
                [[maybe_unused]] auto report = owner->jelent(message, options);
            },
            Qt::QueuedConnection);
    }
    inHandler = false;
}

[[noreturn]] void terminateHandler() {
    ErrorReporter *owner = handlerOwner;
    if (owner && !inHandler) {
        inHandler = true;
        const std::exception_ptr current = std::current_exception();
        const QString text = current ? reportText(current) : QStringLiteral("std::terminate");
        JelentOptions options = JelentOptions::at(QStringLiteral("terminate"));
        options.stack = captureStack();
        [[maybe_unused]] auto report = owner->jelent(text, options);
    }
    if (previousTerminate) previousTerminate();
    std::abort();
}

}  // namespace

// ---- Texts. ---------------------------------------------------------------------------------

QString scrubSecrets(const QString &text) {
    if (text.isEmpty()) return text;
    static const QString hidden = QStringLiteral("***");
    static const QString names = QStringLiteral(
        "access_token|refresh_token|id_token|provider_token|provider_refresh_token|token|"
        "api_?key|key|code|code_verifier|client_secret|secret|password|signature|sig");
    // "access_token":"…" in a JSON body quoted by an error.
    static const QRegularExpression jsonMember(
        QStringLiteral("(\"(?:%1)\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*(\")").arg(names),
        QRegularExpression::CaseInsensitiveOption);
    // Query parameters (also percent-encoded inside another address) and form fields.
    static const QRegularExpression parameter(
        QStringLiteral("((?:(?<![A-Za-z0-9_-])|(?<=%3F)|(?<=%26))(?:%1)(?:=|%3D))[^&\\s\"'<>#]+")
            .arg(names),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("\\b(bearer\\s+)[A-Za-z0-9._~+/=-]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(
        QStringLiteral("\\beyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}(?:\\.[A-Za-z0-9_-]*)?"));
    static const QRegularExpression backendKey(
        QStringLiteral("\\bsb_(?:publishable|secret)_[A-Za-z0-9_-]+"));

    QString out = text;
    out.replace(jsonMember, QStringLiteral("\\1") + hidden + QStringLiteral("\\2"));
    out.replace(parameter, QStringLiteral("\\1") + hidden);
    out.replace(bearer, QStringLiteral("\\1") + hidden);
    out.replace(jwt, hidden);
    out.replace(backendKey, hidden);
    return out;
}

QString reportText(std::exception_ptr error) {
    return errorText(error);
}

QString ErrorReporter::vag(const QString &text, int n) {
    if (text.size() <= n) return text;
    qsizetype cut = n;
    // Never split a character that takes two UTF-16 units.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

QString ErrorReporter::visibleTab() {
    return visibleTabKey();
}

QString ErrorReporter::platformText() {
    static const QString text = [] {
#if defined(Q_OS_WIN)
        const QString os = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
        const QString os = QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
        const QString os = QStringLiteral("linux");
#else
        const QString os = QSysInfo::kernelType();
#endif
        const QString version = QSysInfo::prettyProductName().trimmed();
        if (os.isEmpty() || version.isEmpty() || version == QLatin1String("unknown"))
            return QStringLiteral("ismeretlen");
        return os + QLatin1Char(' ') + version;
    }();
    return text;
}

// ---- The reporter. --------------------------------------------------------------------------

ErrorReporter &ErrorReporter::instance() {
    static ErrorReporter *self = new ErrorReporter;
    return *self;
}

ErrorReporter::ErrorReporter(QObject *parent) : QObject(parent) {}

ErrorReporter::~ErrorReporter() {
    removeHandlers();
}

QString ErrorReporter::queueFile() {
    if (file_.isEmpty()) file_ = AppPaths::appSupportFile(QStringLiteral("error_queue.json"));
    return file_;
}

QList<QJsonObject> ErrorReporter::queue() const {
    QList<QJsonObject> out;
    for (const Entry &e : queue_) out << e.record;
    return out;
}

void ErrorReporter::setClient(backend::BackendClient *client) {
    client_ = client;
}

backend::BackendClient *ErrorReporter::client() const {
    if (client_) return client_;
    return backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr;
}

void ErrorReporter::installHandlers() {
    if (handlersInstalled_) return;
    handlersInstalled_ = true;
    handlerOwner = this;
    // The functions go in once per process and keep the handlers they found; a later reporter
    // (a test's) only becomes the one they report to.
    static const bool installed = [] {
        previousMessageHandler = qInstallMessageHandler(messageHandler);
        previousTerminate = std::set_terminate(terminateHandler);
        return true;
    }();
    Q_UNUSED(installed);
}

void ErrorReporter::removeHandlers() {
    if (!handlersInstalled_) return;
    handlersInstalled_ = false;
    // Without an owner the handlers only pass everything on to the ones they found.
    if (handlerOwner == this) handlerOwner = nullptr;
}

QCoro::Task<> ErrorReporter::init() {
    if (initialized_) co_return;
    initialized_ = true;
    installHandlers();
    installKeptFileReporter();
    betolt();
    [[maybe_unused]] auto sending = kuld();
}

void ErrorReporter::installKeptFileReporter() {
    // Kept files are written on worker threads too: the report is made on the reporter's thread.
    QPointer<ErrorReporter> self(this);
    kept_file::setFailureReporter([self](const QString &path, const QString &reason) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, path, reason] {
                if (!self) return;
                self->reportKeptFileFailure(path, reason);
            },
            Qt::QueuedConnection);
    });
}

void ErrorReporter::reportKeptFileFailure(const QString &path, const QString &reason) {
    // The queue's own file failing is only logged (reporting it would write the same file).
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(queueFile()).absoluteFilePath()) return;
    // One report per folder and kind of file in the deduplication window: a full disk fails
    // every tile of a map.
    const QString folder =
        QFileInfo(path).absolutePath() + QLatin1Char('|') + QFileInfo(path).suffix();
    const QDateTime at = now();
    const auto seen = keptFileFailures_.constFind(folder);
    if (seen != keptFileFailures_.constEnd() && seen->msecsTo(at) < kDedupWindowMs) return;
    keptFileFailures_.insert(folder, at);
    runReported(jelent(QStringLiteral("could not write the kept file \"%1\": %2")
                           .arg(QFileInfo(path).fileName(), reason),
                       JelentOptions::at(QStringLiteral("saving a kept file"))),
                QStringLiteral("reporting a kept file"), this);
}

quint64 ErrorReporter::record(const QString &error, const JelentOptions &options) {
    try {
        QString hiba = scrubSecrets(error.trimmed());
        if (hiba.isEmpty()) hiba = QStringLiteral("ismeretlen hiba");
        if (options.reszlet && !options.reszlet->trimmed().isEmpty())
            hiba += QStringLiteral("  [") + scrubSecrets(*options.reszlet) + QLatin1Char(']');

        const QString tab = visibleTabKey();
        const QDateTime at = now();
        if (!options.kezi) {
            const QString key = tab + QLatin1Char('|') + hiba.left(kDedupPrefix);
            const auto seen = lastSeen_.constFind(key);
            if (seen != lastSeen_.constEnd() && seen->msecsTo(at) < kDedupWindowMs) return 0;
            lastSeen_.insert(key, at);
            if (lastSeen_.size() > kMaxDedupKeys) lastSeen_.clear();
        }

        QJsonObject rec;
        rec.insert(QStringLiteral("created_at"), at.toUTC().toString(Qt::ISODateWithMs));
        rec.insert(QStringLiteral("team_id"), optionalText(currentTeamId()));
        rec.insert(QStringLiteral("project_id"), optionalText(currentProjectId()));
        rec.insert(QStringLiteral("platform"), platformText());
        rec.insert(QStringLiteral("app_version"), appVersion);
        rec.insert(QStringLiteral("hiba"), vag(hiba, kMaxHiba));
        rec.insert(QStringLiteral("stack"),
                   options.stack && !options.stack->trimmed().isEmpty()
                       ? QJsonValue(vag(scrubSecrets(*options.stack), kMaxStack))
                       : QJsonValue(QJsonValue::Null));
        rec.insert(QStringLiteral("kepernyo"), optionalText(tab));
        rec.insert(QStringLiteral("kezelt"), false);

        const quint64 seq = nextSeq_++;
        queue_.push_back({seq, rec});
        while (queue_.size() > size_t(kMaxQueue)) queue_.pop_front();
        ment();
        return seq;
    } catch (...) {
        return 0;
    }
}

QCoro::Task<> ErrorReporter::jelent(QString error, JelentOptions options) {
    try {
        record(error, options);
        co_await kuld();
    } catch (...) {
    }
}

QCoro::Task<> ErrorReporter::jelent(std::exception_ptr error, JelentOptions options) {
    return jelent(reportText(error), std::move(options));
}

QCoro::Task<bool> ErrorReporter::kezi(QString text) {
    JelentOptions manual;
    manual.kezi = true;
    const quint64 seq = record(QStringLiteral("KÉZI JELENTÉS: ") + text.trimmed(), manual);
    if (seq == 0) co_return false;
    // Each wait resumes also when the reporter is destroyed meanwhile (a test's own, or one that
    // went with its window): nothing of it may be read after that.
    QPointer<ErrorReporter> self(this);
    try {
        co_await kuld();
        if (!self) co_return false;
        // A run that was already under way sends this report too: its outcome decides.
        while (sending_ && waits(seq)) {
            co_await awaitSignal(this, &ErrorReporter::sendFinished);
            if (!self) co_return false;
        }
    } catch (...) {
        if (!self) co_return false;
    }
    co_return !waits(seq);
}

void ErrorReporter::reportEscaped(std::exception_ptr error, const QString &where) {
    JelentOptions options;
    if (!where.isEmpty()) options.reszlet = where;
    [[maybe_unused]] auto report = jelent(reportText(error), options);
}

void ErrorReporter::noteErrorBar() {
    if (errorBarPending_) return;
    errorBarPending_ = true;
    QTimer::singleShot(0, this, [this] {
        errorBarPending_ = false;
        errorCount_.set(errorCount_.value() + 1);
    });
}

bool ErrorReporter::waits(quint64 seq) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [seq](const Entry &e) { return e.seq == seq; });
}

QCoro::Task<> ErrorReporter::kuld() {
    if (sending_ || queue_.empty()) co_return;
    QPointer<backend::BackendClient> backendClient = client();
    if (!backendClient) co_return;
    QString userId;
    try {
        if (!backendClient->auth().isSignedIn()) co_return;
        userId = backendClient->auth().currentUser().id;
    } catch (...) {
        co_return;
    }
    if (userId.isEmpty()) co_return;

    sending_ = true;
    QPointer<ErrorReporter> self(this);
    try {
        while (!queue_.empty() && backendClient) {
            const Entry head = queue_.front();
            QJsonObject row = scrubbedRecord(head.record);
            row.insert(QStringLiteral("user_id"), userId);

            backend::HttpRequest request;
            request.method = QByteArrayLiteral("POST");
            request.url = backendClient->serviceUrl(QStringLiteral("/rest/v1/app_errors"));
            request.headers = {
                {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                {QByteArrayLiteral("Prefer"), QByteArrayLiteral("return=minimal")}};
            request.body = recordJson(row);
            request.timeoutMs = kSendTimeoutMs;

            std::exception_ptr failure;
            try {
                co_await backendClient->sendRest(request);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) co_return;
            // No connection (or the time limit): the record stays first and waits.
            if (failure && isOfflineError(failure)) break;
            // The session ended while sending: what is left waits for the next sign-in.
            if (failure && (!backendClient || !backendClient->auth().isSignedIn())) break;
            // Sent, or refused by the backend (dropped). Removed by its number: the cap may
            // already have pushed it out while it was on its way.
            std::erase_if(queue_, [&head](const Entry &e) { return e.seq == head.seq; });
            ment();
        }
    } catch (...) {
    }
    if (!self) co_return;
    sending_ = false;
    emit sendFinished();
}

void ErrorReporter::ment() {
    try {
        QByteArray out = "[";
        bool first = true;
        for (const Entry &e : queue_) {
            if (!first) out += ',';
            first = false;
            out += recordJson(e.record);
        }
        out += ']';
        // A failed write keeps the old file whole and the records in memory.
        kept_file::writeAtomically(queueFile(), out);
    } catch (...) {
    }
}

void ErrorReporter::betolt() {
    try {
        const kept_file::KeptJson kept = kept_file::readJson(queueFile(), true);
        if (kept.missing()) return;
        const QJsonDocument &doc = kept.doc;
        if (kept.damaged()) {
            // Kept aside rather than overwritten by the next report; the log line is the report
            // (this is the reporter's own file).
            kept_file::setAside(queueFile(), QStringLiteral("[errors] "));
            return;
        }
        std::deque<Entry> loaded;
        for (const QJsonValue &value : doc.array())
            if (value.isObject()) loaded.push_back({nextSeq_++, value.toObject()});
        while (loaded.size() > size_t(kMaxQueue)) loaded.pop_front();
        queue_ = std::move(loaded);
    } catch (...) {
    }
}
