#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/mail/imap_parser.h"
#include "platform/mail/mail_mailbox.h"

class QSslSocket;

namespace mail {

// A failure of the mail server or of the connection to it; the text is the server's own words
// where it gave some.
class MailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The outcome of one tagged command: its status ("OK", "NO", "BAD"), the text after it, and the
// untagged responses that arrived while it ran.
struct ImapResult {
    QByteArray status;
    QByteArray text;
    QByteArray code;  // the tagged reply's response code, without brackets ("APPENDUID 7 42")
    QList<ImapLine> untagged;
};

// What SELECT reports of a mailbox.
struct ImapSelection {
    qint64 exists = 0;
    quint32 uidValidity = 0;
    // The flags a STORE changes for good (PERMANENTFLAGS); "\*" among them: any new keyword
    // too. A server that sends none keeps every flag (RFC 3501), which `permanentFlagsGiven`
    // tells apart from an empty list.
    QStringList permanentFlags;
    bool permanentFlagsGiven = false;
    // Whether setting `flag` here lasts beyond the session: listed, or a keyword (a flag without
    // "\") while "\*" is listed.
    bool keeps(const QString &flag) const;
};

// The data of one message in a FETCH response: its sequence number and the items by their name
// in upper case ("UID", "FLAGS", "RFC822.SIZE", "ENVELOPE", "BODYSTRUCTURE", "BODY[]",
// "BODY[HEADER.FIELDS (LIST-ID)]", ...).
struct ImapFetch {
    qint64 sequence = 0;
    QHash<QByteArray, ImapValue> items;
    // The item named `name`, or the first whose name starts with it ("BODY[HEADER.FIELDS").
    const ImapValue *item(const QByteArray &name) const;
};

// One argument of a command: raw protocol text (an atom, a sequence set, a parenthesised list we
// wrote) or a string of outside origin, which is sent as a quoted string when that is safe and as
// a literal otherwise, so that it can never end the command or start another one.
struct ImapArg {
    enum class Kind { Raw, String };
    Kind kind = Kind::Raw;
    QByteArray bytes;
    static ImapArg raw(QByteArray text) { return {Kind::Raw, std::move(text)}; }
    static ImapArg string(QByteArray text) { return {Kind::String, std::move(text)}; }
    static ImapArg string(const QString &text) { return {Kind::String, text.toUtf8()}; }
};

// One IMAP connection over implicit TLS (RFC 3501, with RFC 6154's special-use mailboxes).
// Commands are tagged and run one after another: a command started while another runs waits for
// it. The TLS configuration is the default one (the platform's roots and those added with
// addTrustedRoots); the chain and the host name are always checked.
//
//     mail::ImapClient client;
//     co_await client.open(host, 993, user, password);   // connect, greeting, login
//     QList<mail::MailMailbox> boxes = co_await client.list();
//     mail::ImapSelection inbox = co_await client.select("INBOX");
class ImapClient : public QObject {
    Q_OBJECT
public:
    explicit ImapClient(QObject *parent = nullptr);
    ~ImapClient() override;

    // How long connecting, the TLS handshake, the greeting and the login may take together.
    static constexpr int kConnectTimeoutMs = 20'000;
    // How long any later command may wait for its completion before the connection is dropped.
    static constexpr int kCommandTimeoutMs = 120'000;

    // Connects to `host`:`port` over TLS, reads the greeting and logs in with `user` and
    // `password`. Throws MailError (the server's text for a refused login). On loopback hosts the
    // port is translated through the "mail/port_map" configuration entry (see mappedPort).
    // With Auth::XOAuth2, `password` is an OAuth 2.0 access token and the login is
    // AUTHENTICATE XOAUTH2.
    enum class Auth { Login, XOAuth2 };
    QCoro::Task<> open(QString host, int port, QString user, QString password,
                       int timeoutMs = kConnectTimeoutMs, Auth auth = Auth::Login);

    // True while the TLS connection is up and the server has not said goodbye.
    bool isConnected() const;

    QCoro::Task<QStringList> capability();
    QCoro::Task<> login(QString user, QString password);
    // SASL XOAUTH2 with an access token (the initial response right away when the server offers
    // SASL-IR). A refusal throws MailError with the server's text.
    QCoro::Task<> authenticateXOAuth2(QString user, QString accessToken);
    // Base64 of "user=<user>\x01auth=Bearer <token>\x01\x01".
    static QByteArray xoauth2Response(const QString &user, const QString &accessToken);
    // Every mailbox, with special-use flags (and message counts where the server reports them
    // with the list, RFC 5819), in the server's order.
    QCoro::Task<QList<MailMailbox>> list();
    QCoro::Task<ImapSelection> select(QByteArray encodedPath);
    QCoro::Task<> noop();
    // FETCH (or UID FETCH with `byUid`) of the messages in `set` ("1:50", sequenceSet(...)) for
    // the data items `items` ("(UID FLAGS ENVELOPE)"). Updates other than FETCH are ignored; a
    // message the server reports twice keeps the items of both reports.
    // A command given `inMailbox` (an encoded path) runs in that mailbox: when another one is
    // selected by the time its turn comes, that mailbox is selected again first, in the same
    // turn, so no other command can come between. Without it, the command acts in whatever is
    // selected.
    QCoro::Task<QList<ImapFetch>> fetch(QByteArray set, QByteArray items, bool byUid, int timeoutMs = -1,
                                        QByteArray inMailbox = {});
    // UID SEARCH CHARSET UTF-8 with the given criteria (texts of outside origin as
    // ImapArg::string); the UIDs found in ascending order.
    // UID SEARCH; with `inMailbox`, that mailbox is selected in the search's own turn, so no
    // command of another task can change the folder between the two.
    QCoro::Task<QList<quint32>> uidSearch(QList<ImapArg> criteria, QByteArray inMailbox = {});
    // APPEND of the raw message `message` to `encodedPath` with the system flags `flags`
    // ("\\Draft", "\\Seen"). The UID the server gave the new copy (the APPENDUID response
    // code of UIDPLUS); none when it reports none. A refusal throws MailError.
    QCoro::Task<std::optional<quint32>> append(QByteArray encodedPath, QStringList flags, QByteArray message);
    // STORE (UID STORE with `byUid`) of `flags` on the messages of `set`; `mode` is "FLAGS",
    // "+FLAGS" or "-FLAGS". The flag lists the server answered with, by UID (with `byUid`) or
    // by sequence number. A flag that is no system flag or keyword atom throws MailError, and so
    // does setting a flag that the mailbox does not keep (ImapSelection::keeps): such a server
    // answers OK and drops it.
    QCoro::Task<QHash<qint64, QStringList>> store(QByteArray set, QByteArray mode, QStringList flags, bool byUid,
                                                  QByteArray inMailbox = {});
    // UID COPY and UID MOVE (RFC 6851) of the messages `uidSet` to `encodedTarget`. Without MOVE
    // among the capabilities the move is a copy, then \Deleted and UID EXPUNGE of those UIDs
    // alone (UIDPLUS); where the server lacks UIDPLUS too, the originals stay marked \Deleted.
    QCoro::Task<> uidCopy(QByteArray uidSet, QByteArray encodedTarget, QByteArray inMailbox = {});
    QCoro::Task<> uidMove(QByteArray uidSet, QByteArray encodedTarget, QByteArray inMailbox = {});
    // COPY by sequence numbers, for messages without a UID.
    QCoro::Task<> copy(QByteArray sequenceSet, QByteArray encodedTarget, QByteArray inMailbox = {});
    // EXPUNGE of the selected mailbox (every message marked \Deleted goes), and UID EXPUNGE
    // (UIDPLUS) of the messages `uidSet` alone.
    QCoro::Task<> expunge();
    QCoro::Task<> uidExpunge(QByteArray uidSet, QByteArray inMailbox = {});
    QCoro::Task<> create(QByteArray encodedPath);
    QCoro::Task<> rename(QByteArray encodedFrom, QByteArray encodedTo);
    QCoro::Task<> deleteMailbox(QByteArray encodedPath);
    // Forgets an announced capability, as for a server that announces one and then refuses it
    // (and for tests of the paths without it).
    void forgetCapability(const QString &name) { capabilities_.removeAll(name.toUpper()); }
    // Says goodbye and closes the connection; failures are swallowed.
    QCoro::Task<> logout();
    // Drops the connection at once.
    void abort();

    // Runs one tagged command built from `args` (joined by blanks). A "NO" or "BAD" completion
    // throws MailError with the server's text. `timeoutMs` < 0 takes the command time-out.
    QCoro::Task<ImapResult> run(QList<ImapArg> args, int timeoutMs = -1, QByteArray inMailbox = {});

    // The capabilities the server announced last (upper case).
    const QStringList &capabilities() const { return capabilities_; }
    bool hasCapability(const QString &name) const;
    // The mailbox list the last list() received (the special mailboxes are looked up in it).
    const QList<MailMailbox> &lastList() const { return lastList_; }

    // The port actually dialled for `host`:`port`: on a loopback host, the entry for `port` in
    // `portMap` ("993=10993,465=10465"); otherwise, or without an entry, `port` itself. The
    // account keeps the real port, so its TLS mode stays what the port says.
    // A sequence or UID set in the compressed form: ascending, runs as ranges,
    // {1..500, 502, 510, 511, 512} -> "1:500,502,510:512". Duplicates and numbers < 1 go.
    static QByteArray sequenceSet(QList<qint64> numbers);
    // What the last successful SELECT reported, and of which mailbox.
    const QByteArray &selectedPath() const { return selectedPath_; }
    const ImapSelection &lastSelection() const { return lastSelection_; }
    // What the last SELECT of `encodedPath` reported; the mailbox is selected first when it has
    // not been on this connection. An empty path means the one selected now.
    QCoro::Task<ImapSelection> selection(QByteArray encodedPath);

    static int mappedPort(const QString &host, int port, const QString &portMap);
    void setPortMap(QString portMap) { portMap_ = std::move(portMap); }

signals:
    // Something arrived or changed on the connection (data, an error, the end of it).
    void wake();
    void commandFinished();

private:
    // Gives the reply to a continuation request that arrives once the command is sent.
    using Answerer = std::function<QByteArray(const QByteArray &challenge)>;
    QCoro::Task<ImapResult> runAnswering(QList<ImapArg> args, Answerer answer, int timeoutMs = -1,
                                         QByteArray inMailbox = {});
    // Sends one tagged command and reads up to its completion; the caller holds the turn.
    QCoro::Task<ImapResult> exchange(QList<ImapArg> args, Answerer answer, QDeadlineTimer deadline);
    // Takes what a SELECT of `encodedPath` answered.
    ImapSelection takeSelection(const QByteArray &encodedPath, const ImapResult &result);
    void onReadyRead();
    QCoro::Task<bool> waitFor(QDeadlineTimer deadline);
    QCoro::Task<ImapLine> nextLine(QDeadlineTimer deadline);
    QByteArray connectionError() const;
    void takeCapabilities(const QByteArray &text);

    QPointer<QSslSocket> socket_;
    ImapStreamSplitter splitter_;
    QList<QByteArray> pending_;
    QString error_;
    bool byeSeen_ = false;
    bool busy_ = false;
    int tagCounter_ = 0;
    std::optional<QDeadlineTimer> openDeadline_;
    QStringList capabilities_;
    QString portMap_;
    QList<MailMailbox> lastList_;
    QByteArray selectedPath_;
    ImapSelection lastSelection_;
    QHash<QByteArray, ImapSelection> selections_;  // by encoded path
};

}  // namespace mail
