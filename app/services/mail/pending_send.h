#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/mime.h"
#include "services/mail/mail_service.h"

class QTimer;

// A whole message carried into the composer (a reopened or continued message) and out of it.
struct LevelVazlat {
    QString to, cc, bcc, replyTo;  // addresses separated by ", "
    QString subject;
    QString bodySzoveg;                 // the body as plain text
    std::optional<QString> bodyHtml;    // the body as HTML
    QJsonArray delta;                   // the rich body; empty without one
    QString prioritas = QStringLiteral("normal");  // "high", "normal" or "low"
    std::optional<bool> alairassal;     // the signature choice
    QList<mail::OutgoingAttachment> atts;
};

// Messages sent with an undo period, waiting to go out. Owned by the program, not by a mail
// screen or a composer: a waiting message outlives both, goes out through a connection of its
// own when its time comes (so a mail screen that disconnects its services on a project switch
// takes nothing with it), and the draft saved before the send is deleted only once the server
// took the message. An undone or failed send hands the message back to the window it was
// written in; when that window is gone the message is kept as a draft and the user is told.
class PendingSend : public QObject {
    Q_OBJECT
public:
    struct Kuldes {
        quint64 id = 0;
        LevelVazlat vazlat;                   // the snapshot, to reopen the composer with
        MailContent content;                  // the message as the mail service takes it
        EmailAccount felado;                  // the sender at send time
        QPointer<MailService> service;        // the composer's service at send time (for reopening)
        std::optional<quint32> piszkozatUid;  // the draft saved before the send
        std::optional<MailMessage> eredeti;   // a reply's original, marked answered once sent
        QDateTime esedekes;                   // when it goes
        bool visszavonva = false;
        // Reopens the composer with the record over the window it was written in; false when
        // that window is no longer shown.
        std::function<bool(const Kuldes &)> ujraNyit;
        // Shows a result where the message was written; nothing when that is gone.
        std::function<void(const QString &)> jelez;
    };

    static PendingSend &instance();
    explicit PendingSend(QObject *parent = nullptr);
    ~PendingSend() override;

    // Queues `k` to go out in `seconds`; its id.
    quint64 add(Kuldes k, int seconds);
    // Takes a waiting message back at once and reopens its composer (or keeps it as a draft when
    // the window is gone). False when it is no longer waiting.
    bool undo(quint64 id);
    bool isWaiting(quint64 id) const;
    int waitingCount() const { return int(waiting_.size()); }
    // Sends every message whose time has come; the timers call it, and tests that set their own
    // clock call it by hand.
    void poll();
    // Sends everything waiting now (the program is ending) and ends when every send has ended.
    // What the user must be told of the ones that did not go out: one text per message.
    QCoro::Task<QStringList> sendAllNow();
    // Sends in flight (after their wait).
    int runningCount() const { return running_; }

    void setClock(std::function<QDateTime()> clock);
    // Opens the connection of one send; the default connects a new MailService for the sender.
    using Connector = std::function<QCoro::Task<MailService *>(EmailAccount, QObject *owner)>;
    void setConnector(Connector connector);

signals:
    void waitingChanged();
    // One message's end: sent (`ok`), or handed back or kept as a draft; `text` as shown.
    void finished(quint64 id, bool ok, QString text);
    // A reply's original after the \Answered flag was set on the server, and the address of the
    // account it belongs to.
    void answered(MailMessage message, QString account);

private:
    // Sends one; the texts the user is told when it did not go out and could not be reopened.
    QCoro::Task<QString> kikuld(Kuldes k, bool quitting);
    // Keeps an undone or failed message as a draft through its own connection; the text told.
    QCoro::Task<QString> piszkozatkent(Kuldes k, MailService *own);
    void schedule();

    QList<Kuldes> waiting_;
    quint64 nextId_ = 1;
    int running_ = 0;
    QTimer *timer_ = nullptr;
    std::function<QDateTime()> clock_;
    Connector connector_;
};
