/*
 * Runs an IMAP session over one TLS socket, with coroutines in place of callbacks. Bytes that
 * arrive are cut into lines and queued, and the wake signal resumes whoever waits for the next
 * one. Mailbox and message commands pass through one turn-taking step, which lets a single command
 * at a time use the socket and first selects the mailbox the command is meant for. A tagged reply
 * other than OK becomes a MailError, so callers read results of successful commands. The client
 * can be destroyed during a wait, so code that touches members after one checks a guarded pointer
 * first.
 */
#include "platform/mail/imap_client.h"

#include <memory>

#include <QHostAddress>
#include <QRegularExpression>
#include <QSslSocket>
#include <algorithm>

#include "platform/async/signal_wait.h"

namespace mail {

namespace {

// A string argument goes quoted when every byte is printable ASCII, else as a literal.
bool quotable(const QByteArray &text) {
    // A text of more than 1000 bytes goes as a literal even when it is plain ASCII. An empty one
    // passes the loop below and goes as "".
    if (text.size() > 1000) return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // CR and LF fall under this test too: inside a quoted string they would end the command
        // line early.
        if (u < 0x20 || u >= 0x7f) return false;
    }
    return true;
}

QByteArray quoted(const QByteArray &text) {
    QByteArray out = "\"";
    for (const char c : text) {
        // Within an IMAP quoted string these two characters need a backslash; without it a quote
        // in a password would end the argument.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

QString describe(const ImapLine &line) {
    QString text = QString::fromUtf8(line.text).trimmed();
    // The server may give a status without words; the error then shows at least NO or BAD.
    return text.isEmpty() ? QString::fromLatin1(line.status) : text;
}

}  // namespace

ImapClient::ImapClient(QObject *parent) : QObject(parent) {}

ImapClient::~ImapClient() {
    if (socket_) socket_->abort();
}

int ImapClient::mappedPort(const QString &host, int port, const QString &portMap) {
    const QString h = host.trimmed().toLower();
    // The map applies to loopback hosts alone. With "993=1993", port 993 on localhost becomes
    // 1993, while any other host keeps 993. Entries that are malformed or whose target lies
    // outside 1 to 65535 are passed over, and the first match wins.
    const bool loopback = h == QLatin1String("localhost") || QHostAddress(h).isLoopback();
    if (!loopback) return port;
    for (const QString &entry : portMap.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList pair = entry.split(QLatin1Char('='));
        if (pair.size() != 2) continue;
        bool okFrom = false, okTo = false;
        const int from = pair[0].trimmed().toInt(&okFrom);
        const int to = pair[1].trimmed().toInt(&okTo);
        if (okFrom && okTo && from == port && to > 0 && to < 65536) return to;
    }
    return port;
}

bool ImapClient::isConnected() const {
    // The TCP connection stands before the TLS handshake ends, so the state alone is not enough.
    // After a BYE the server is about to close, and no new command may start even if the socket is
    // still open.
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState && socket_->isEncrypted() &&
           !byeSeen_;
}

bool ImapClient::hasCapability(const QString &name) const {
    // The stored names are in upper case, so the name asked for is raised to match.
    return capabilities_.contains(name.toUpper());
}

void ImapClient::onReadyRead() {
    if (!socket_) return;
    // One read may complete several lines or none; all complete ones are queued before the single
    // wake.
    splitter_.append(socket_->readAll());
    while (auto line = splitter_.next()) pending_.append(std::move(*line));
    emit wake();
}

QByteArray ImapClient::connectionError() const {
    if (!error_.isEmpty()) return error_.toUtf8();
    return QByteArrayLiteral("the connection to the mail server was closed");
}

QCoro::Task<bool> ImapClient::waitFor(QDeadlineTimer deadline) {
    const qint64 left = deadline.remainingTime();
    // A deadline that has passed fails here without suspending.
    if (left == 0) co_return false;
    co_return co_await awaitSignal(this, &ImapClient::wake, std::chrono::milliseconds(left));
}

// Hands out the queued lines first, whatever the state of the socket, so a reply that came just
// before the server closed is still read. With an empty queue it waits for a wake and looks again,
// since a wake may also mean an error or a close.
QCoro::Task<ImapLine> ImapClient::nextLine(QDeadlineTimer deadline) {
    QPointer<ImapClient> self(this);
    while (pending_.isEmpty()) {
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
            throw MailError(connectionError().toStdString());
        const bool woke = co_await waitFor(deadline);
        // The client may have been destroyed during the wait, so this test comes before any member
        // is touched.
        if (!self) throw MailError("the mail connection was closed");
        // A line that arrived together with the timeout still counts. Otherwise the connection is
        // dropped, so that a late reply cannot be taken for the answer to a later command.
        if (!woke && pending_.isEmpty()) {
            error_ = QStringLiteral("the mail server did not answer in time");
            if (socket_) socket_->abort();
            throw MailError(error_.toStdString());
        }
    }
    ImapLine line = parseImapLine(pending_.takeFirst());
    // Noted here, as a BYE can come at any time and has no tag of a command.
    if (line.tag == "*" && line.status == "BYE") byeSeen_ = true;
    if (line.tag == "*" && line.code.toUpper().startsWith("CAPABILITY")) takeCapabilities(line.code);
    co_return line;
}

void ImapClient::takeCapabilities(const QByteArray &text) {
    capabilities_.clear();
    const QList<QByteArray> words = text.simplified().split(' ');
    // Word 0 is CAPABILITY itself: "CAPABILITY IMAP4rev1 MOVE" gives IMAP4REV1 and MOVE. The new
    // list replaces the old one whole.
    for (qsizetype i = 1; i < words.size(); ++i) capabilities_ << QString::fromLatin1(words[i]).toUpper();
}

// Connects, waits for encryption, reads the greeting and logs in, all under one deadline. A second
// call drops the earlier socket and starts with empty queues and no error.
QCoro::Task<> ImapClient::open(QString host, int port, QString user, QString password, int timeoutMs, Auth auth) {
    if (socket_) {
        socket_->abort();
        socket_->deleteLater();
    }
    splitter_ = {};
    pending_.clear();
    error_.clear();
    byeSeen_ = false;
    const QDeadlineTimer deadline(timeoutMs);
    // Read by runAnswering, so the login and capability commands sent from here share the time
    // left instead of each getting its own.
    openDeadline_ = deadline;
    // The client can be destroyed while the opening waits (its account removed, its screen
    // closed): the opening then ends with an error, and the deadline of a client that is gone is
    // left alone.
    struct ClearDeadline {
        QPointer<ImapClient> client;
        ~ClearDeadline() {
            if (client) client->openDeadline_.reset();
        }
    } clear{this};

    auto *socket = new QSslSocket(this);
    socket_ = socket;
    connect(socket, &QSslSocket::readyRead, this, &ImapClient::onReadyRead);
    connect(socket, &QSslSocket::encrypted, this, &ImapClient::wake);
    connect(socket, &QSslSocket::disconnected, this, &ImapClient::wake);
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        // Keeps the first error: the certificate text set below says more than the handshake error
        // that follows it.
        if (error_.isEmpty()) error_ = socket->errorString();
        emit wake();
    });
    // The errors are collected for the message and not ignored, so QSslSocket ends the handshake
    // by itself.
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors) texts << e.errorString();
        error_ = QStringLiteral("the mail server's certificate is not trusted: ") + texts.join(QStringLiteral("; "));
    });
    QPointer<ImapClient> self(this);
    // The certificate is checked against the host the caller named; the port map changes the port
    // and not this name.
    socket->connectToHostEncrypted(host, static_cast<quint16>(mappedPort(host, port, portMap_)), host);
    // A wake can stand for encryption, an error or a close, so the state is examined again after
    // each one.
    while (socket_ == socket && !socket->isEncrypted()) {
        if (socket->state() == QAbstractSocket::UnconnectedState && !error_.isEmpty()) break;
        const bool woke = co_await waitFor(deadline);
        if (!self) throw MailError("the mail connection was closed");
        if (!woke && !socket->isEncrypted()) {
            if (error_.isEmpty()) error_ = QStringLiteral("the mail server did not answer in time");
            break;
        }
    }
    // If another call of open has put its own socket in place, this call fails and leaves that
    // newer socket alone.
    if (socket_ != socket || !socket->isEncrypted()) {
        if (socket_ == socket) socket->abort();
        throw MailError(QStringLiteral("Could not connect to %1:%2: %3")
                            .arg(host).arg(port).arg(QString::fromUtf8(connectionError()))
                            .toStdString());
    }
    const ImapLine greeting = co_await nextLine(deadline);
    if (greeting.tag != "*" || (greeting.status != "OK" && greeting.status != "PREAUTH")) {
        abort();
        throw MailError(QStringLiteral("The mail server refused the connection: %1")
                            .arg(describe(greeting)).toStdString());
    }
    if (greeting.code.toUpper().startsWith("CAPABILITY")) takeCapabilities(greeting.code);
    // PREAUTH means that the server already regards the session as logged in, so no credentials
    // are sent.
    if (greeting.status == "OK") {
        if (auth == Auth::XOAuth2)
            co_await authenticateXOAuth2(user, password);
        else
            co_await login(user, password);
    }
    // Many servers send their capabilities with the greeting or the login reply. The extra round
    // trip is made when none came, or when the list lacks the protocol's own name.
    if (capabilities_.isEmpty() || !hasCapability(QStringLiteral("IMAP4REV1"))) co_await capability();
}

QCoro::Task<ImapResult> ImapClient::run(QList<ImapArg> args, int timeoutMs, QByteArray inMailbox) {
    // Named, not a braced temporary: g++ 12 destroys some temporaries of a co_await twice.
    Answerer none;
    co_return co_await runAnswering(std::move(args), std::move(none), timeoutMs, std::move(inMailbox));
}

// Waits for its turn, selects the mailbox if needed and exchanges the command, keeping the turn
// throughout. An empty inMailbox leaves the current selection as it is.
QCoro::Task<ImapResult> ImapClient::runAnswering(QList<ImapArg> args, Answerer answer, int timeoutMs,
                                                 QByteArray inMailbox) {
    QPointer<ImapClient> self(this);
    // One finished command wakes every waiter. The first to resume takes the turn, and the others
    // find busy_ set again and go back to waiting.
    while (busy_) {
        co_await awaitSignal(this, &ImapClient::commandFinished);
        if (!self) throw MailError("the mail connection was closed");
    }
    // Tested after the wait, because the command before this one may have lost the connection.
    if (!isConnected()) throw MailError(connectionError().toStdString());
    busy_ = true;
    // Gives the turn back on return and on a throw alike; without it, one failed command would
    // block all later ones.
    struct Release {
        QPointer<ImapClient> client;
        ~Release() {
            if (!client) return;
            client->busy_ = false;
            emit client->commandFinished();
        }
    } release{self};

    // During open its deadline overrides timeoutMs. Otherwise a negative timeout, such as the -1
    // that many callers here pass, stands for the default.
    const QDeadlineTimer deadline = openDeadline_ ? *openDeadline_
                                    : QDeadlineTimer(timeoutMs < 0 ? kCommandTimeoutMs : timeoutMs);
    if (!inMailbox.isEmpty() && inMailbox != selectedPath_) {
        // Another command selected another mailbox since this one was meant: select it again
        // within this turn, so that a UID or sequence number names a message of its own mailbox.
        selectedPath_.clear();
        // The path stays empty until the SELECT succeeds. A failed SELECT leaves the server with
        // no mailbox selected, so the next command that names one has to select it again.
        const QList<ImapArg> select{ImapArg::raw("SELECT"), ImapArg::string(inMailbox)};
        Answerer none;
        // Calls exchange and not run, which would wait for the turn held here and never get it.
        const ImapResult selected = co_await exchange(select, std::move(none), deadline);
        if (!self) throw MailError("the mail connection was closed");
        takeSelection(inMailbox, selected);
    }
    co_return co_await exchange(std::move(args), std::move(answer), deadline);
}

// Writes one command and collects its untagged lines until the line with its own tag arrives.
// Needs the turn to be held, since two commands reading the same queue would take each other's
// lines.
QCoro::Task<ImapResult> ImapClient::exchange(QList<ImapArg> args, Answerer answer, QDeadlineTimer deadline) {
    QPointer<ImapClient> self(this);
    const QByteArray tag = QByteArray("K") + QByteArray::number(++tagCounter_);
    ImapResult result;
    // The command goes out in pieces: each literal waits for the server's "+" before its bytes.
    QByteArray chunk = tag;
    for (const ImapArg &arg : args) {
        chunk += ' ';
        // Pieces gather in chunk until a literal forces a write. LOGIN with "anna" and a password
        // of 5 bytes, one of them not ASCII, sends K1 LOGIN "anna" {5}, waits for "+", then sends
        // the 5 bytes and the line end.
        if (arg.kind == ImapArg::Kind::Raw || quotable(arg.bytes)) {
            chunk += arg.kind == ImapArg::Kind::Raw ? arg.bytes : quoted(arg.bytes);
            continue;
        }
        chunk += '{' + QByteArray::number(arg.bytes.size()) + "}\r\n";
        socket_->write(chunk);
        chunk.clear();
        while (true) {
            ImapLine line = co_await nextLine(deadline);
            if (!self) throw MailError("the mail connection was closed");
            if (line.tag == "+") break;
            // A tagged reply in place of "+" refuses the literal: the command is over and its
            // remaining bytes must not be sent.
            if (line.tag == tag) throw MailError(describe(line).toStdString());
            // The server may send untagged data at this point too; it is kept with the result.
            result.untagged.append(std::move(line));
        }
        // The bytes begin the next piece, so the following argument or the closing line end comes
        // directly after them.
        chunk = arg.bytes;
    }
    chunk += "\r\n";
    socket_->write(chunk);
    while (true) {
        ImapLine line = co_await nextLine(deadline);
        if (!self) throw MailError("the mail connection was closed");
        if (line.tag == tag) {
            result.status = line.status;
            result.text = line.text;
            result.code = line.code;
            if (line.code.toUpper().startsWith("CAPABILITY")) takeCapabilities(line.code);
            // NO and BAD both end here, so a returned result means OK.
            if (line.status != "OK") throw MailError(describe(line).toStdString());
            co_return result;
        }
        if (line.tag == "+") {
            // A continuation after the whole command: an exchange such as AUTHENTICATE answers
            // it; for any other command nothing of ours waits for one.
            if (answer) socket_->write(answer(line.text) + "\r\n");
            continue;
        }
        result.untagged.append(std::move(line));
    }
}

// Replaces the stored list when the reply holds a CAPABILITY line, and otherwise returns the list
// already known.
QCoro::Task<QStringList> ImapClient::capability() {
    const QList<ImapArg> command{ImapArg::raw("CAPABILITY")};
    const ImapResult r = co_await run(command);
    for (const ImapLine &line : r.untagged) {
        if (line.values.isEmpty() || !line.values[0].isAtom("CAPABILITY")) continue;
        capabilities_.clear();
        for (qsizetype i = 1; i < line.values.size(); ++i)
            capabilities_ << QString::fromLatin1(line.values[i].text).toUpper();
    }
    co_return capabilities_;
}

QCoro::Task<> ImapClient::login(QString user, QString password) {
    try {
        const QList<ImapArg> command{ImapArg::raw("LOGIN"), ImapArg::string(user), ImapArg::string(password)};
        co_await run(command);
    } catch (const MailError &e) {
        throw MailError(QStringLiteral("Login failed: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
}

QByteArray ImapClient::xoauth2Response(const QString &user, const QString &accessToken) {
    // The literal is split after \x01 because the "a" of "auth" is a hexadecimal digit and would
    // be read as part of the escape.
    return ("user=" + user.toUtf8() + "\x01" "auth=Bearer " + accessToken.toUtf8() + "\x01\x01").toBase64();
}

QCoro::Task<> ImapClient::authenticateXOAuth2(QString user, QString accessToken) {
    // Has to be known before the command is built, as it decides whether the response goes along
    // with it.
    if (capabilities_.isEmpty()) co_await capability();
    const QByteArray response = xoauth2Response(user, accessToken);
    // With SASL-IR the response goes with the command; otherwise it answers the server's empty
    // challenge. A challenge after that is the server's error report (a JSON text): it is
    // answered with an empty line, and the server then ends the command with its own words.
    const bool initial = hasCapability(QStringLiteral("SASL-IR"));
    // Shared through a pointer, so that every copy of the answer function sees the same flag. It
    // starts as true when the response goes with the command; the first challenge then already
    // gets the empty line.
    auto sent = std::make_shared<bool>(initial);
    QList<ImapArg> command{ImapArg::raw("AUTHENTICATE"), ImapArg::raw("XOAUTH2")};
    if (initial) command << ImapArg::raw(response);
    try {
        Answerer answer = [sent, response](const QByteArray &) {
            if (*sent) return QByteArray();
            *sent = true;
            return response;
        };
        co_await runAnswering(std::move(command), std::move(answer));
    } catch (const MailError &e) {
        throw MailError(QStringLiteral("Login failed: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
}

QCoro::Task<QList<MailMailbox>> ImapClient::list() {
    // These arguments bring their own quotes and go raw; as strings they would be quoted a second
    // time.
    QList<ImapArg> args{ImapArg::raw("LIST"), ImapArg::raw("\"\""), ImapArg::raw("\"*\"")};
    const bool extended = hasCapability(QStringLiteral("LIST-EXTENDED"));
    const bool specialUse = extended && hasCapability(QStringLiteral("SPECIAL-USE"));
    const bool status = extended && hasCapability(QStringLiteral("LIST-STATUS"));
    // With both extensions the command ends in RETURN (SPECIAL-USE STATUS (MESSAGES UNSEEN)),
    // which saves a STATUS command for each mailbox.
    if (specialUse || status) {
        QByteArray ret = "RETURN (";
        if (specialUse) ret += "SPECIAL-USE";
        if (status) ret += QByteArray(specialUse ? " " : "") + "STATUS (MESSAGES UNSEEN)";
        args << ImapArg::raw(ret + ')');
    }
    const ImapResult r = co_await run(args);
    QList<MailMailbox> boxes;
    // Counts are gathered by path and joined to the mailboxes after the loop, so STATUS lines may
    // come before or after their LIST line.
    QHash<QByteArray, int> counts, unseen;
    for (const ImapLine &line : r.untagged) {
        if (line.values.size() >= 3 && line.values[0].isAtom("STATUS") && line.values[2].isList()) {
            const QList<ImapValue> &items = line.values[2].items;
            // The items are name and value pairs: (MESSAGES 12 UNSEEN 3) gives 12 and 3. A last
            // name without a value is left out.
            for (qsizetype i = 0; i + 1 < items.size(); i += 2)
                if (items[i].isAtom("MESSAGES")) counts[line.values[1].text] = items[i + 1].text.toInt();
                else if (items[i].isAtom("UNSEEN")) unseen[line.values[1].text] = items[i + 1].text.toInt();
            continue;
        }
        if (line.values.size() < 4 || !line.values[0].isAtom("LIST") || !line.values[1].isList())
            continue;
        MailMailbox box;
        for (const ImapValue &flag : line.values[1].items) box.flags << QString::fromLatin1(flag.text);
        const QByteArray delimiter = line.values[2].asText();
        if (!delimiter.isEmpty()) box.delimiter = QLatin1Char(delimiter[0]);
        box.path = line.values[3].asText();
        box.name = decodeMailboxName(box.path);
        boxes.append(box);
    }
    for (MailMailbox &box : boxes) {
        // -1 means that the server gave no count, which differs from an empty mailbox with 0.
        box.messageCount = counts.value(box.path, -1);
        box.unseenCount = unseen.value(box.path, -1);
    }
    lastList_ = boxes;
    co_return boxes;
}

QCoro::Task<ImapSelection> ImapClient::select(QByteArray encodedPath) {
    const QList<ImapArg> command{ImapArg::raw("SELECT"), ImapArg::string(encodedPath)};
    const ImapResult r = co_await run(command);
    co_return takeSelection(encodedPath, r);
}

// Reads the reply of a successful SELECT and records it as the current selection. Both select and
// the reselection in runAnswering end here, so selectedPath_ and the stored selections change
// together.
ImapSelection ImapClient::takeSelection(const QByteArray &encodedPath, const ImapResult &r) {
    ImapSelection sel;
    for (const ImapLine &line : r.untagged) {
        // The number stands before the word, as in "* 23 EXISTS".
        if (line.values.size() >= 2 && line.values[1].isAtom("EXISTS")) {
            sel.exists = line.values[0].text.toLongLong();
            continue;
        }
        if (line.code.isEmpty()) continue;
        const QList<ImapValue> code = parseImapValues(line.code);
        if (code.size() >= 2 && code[0].isAtom("UIDVALIDITY")) sel.uidValidity = code[1].text.toUInt();
        if (code.size() >= 2 && code[0].isAtom("PERMANENTFLAGS") && code[1].isList()) {
            sel.permanentFlagsGiven = true;
            for (const ImapValue &f : code[1].items) sel.permanentFlags << QString::fromLatin1(f.text);
        }
    }
    selectedPath_ = encodedPath;
    lastSelection_ = sel;
    selections_.insert(encodedPath, sel);
    return sel;
}

// Without a PERMANENTFLAGS list every flag counts as kept. The entry \* allows new keywords but no
// further system flags: with (\Seen \*), $Important is kept and \Flagged is not.
bool ImapSelection::keeps(const QString &flag) const {
    if (!permanentFlagsGiven || permanentFlags.contains(flag, Qt::CaseInsensitive)) return true;
    return !flag.startsWith(QLatin1Char('\\')) && permanentFlags.contains(QStringLiteral("\\*"));
}

// An empty path means the latest selection. A known mailbox is answered from the stored replies,
// which can be older than its present state; an unknown one is selected, which changes the current
// mailbox.
QCoro::Task<ImapSelection> ImapClient::selection(QByteArray encodedPath) {
    if (encodedPath.isEmpty()) co_return lastSelection_;
    if (const auto known = selections_.constFind(encodedPath); known != selections_.constEnd()) co_return *known;
    co_return co_await select(encodedPath);
}

const ImapValue *ImapFetch::item(const QByteArray &name) const {
    const auto it = items.constFind(name);
    if (it != items.constEnd()) return &*it;
    // Falls back to a key that begins with the name, so "BODY[HEADER.FIELDS" finds the item whose
    // key also lists the fields. The pointer leads into items and lasts only as long as the entry
    // does.
    for (auto i = items.constBegin(); i != items.constEnd(); ++i)
        if (i.key().startsWith(name)) return &*i;
    return nullptr;
}

// Sorts, drops duplicates and joins runs: 5, 3, 4, 9, 4, 0 gives "3:5,9". Numbers below 1 are left
// out, as IMAP counts from 1. With nothing left the set is empty, which fetch and store take as
// nothing to do.
QByteArray ImapClient::sequenceSet(QList<qint64> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QByteArray out;
    qsizetype i = 0;
    while (i < numbers.size()) {
        if (numbers[i] < 1) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!out.isEmpty()) out += ',';
        out += QByteArray::number(numbers[i]);
        if (j > i) out += ':' + QByteArray::number(numbers[j]);
        i = j + 1;
    }
    return out;
}

QCoro::Task<QList<ImapFetch>> ImapClient::fetch(QByteArray set, QByteArray items, bool byUid, int timeoutMs,
                                                QByteArray inMailbox) {
    QList<ImapFetch> out;
    if (set.isEmpty()) co_return out;
    QList<ImapArg> command;
    if (byUid) command << ImapArg::raw("UID");
    command << ImapArg::raw("FETCH") << ImapArg::raw(set) << ImapArg::raw(items);
    const ImapResult r = co_await run(command, timeoutMs, std::move(inMailbox));
    // A server may spread the items of one message over several FETCH lines. They are merged by
    // sequence number, in the order in which the messages first appear, and a repeated item takes
    // the later value.
    QHash<qint64, qsizetype> at;
    for (const ImapLine &line : r.untagged) {
        if (line.values.size() < 3 || !line.values[1].isAtom("FETCH") || !line.values[2].isList()) continue;
        const qint64 seq = line.values[0].text.toLongLong();
        qsizetype index = at.value(seq, -1);
        if (index < 0) {
            index = out.size();
            at.insert(seq, index);
            out.append(ImapFetch{seq, {}});
        }
        const QList<ImapValue> &data = line.values[2].items;
        for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
            QByteArray name = data[i].text.toUpper();
            // "BODY[]<0>" and the like: the origin octet does not name another item.
            if (const qsizetype lt = name.lastIndexOf('<'); lt > 0 && name.endsWith('>')) name.truncate(lt);
            out[index].items.insert(name, data[i + 1]);
        }
    }
    co_return out;
}

// Criteria may hold UTF-8 text, hence the CHARSET argument. The numbers of all SEARCH lines are
// joined and sorted, since the protocol promises no order.
QCoro::Task<QList<quint32>> ImapClient::uidSearch(QList<ImapArg> criteria, QByteArray inMailbox) {
    QList<ImapArg> command{ImapArg::raw("UID"), ImapArg::raw("SEARCH"), ImapArg::raw("CHARSET"), ImapArg::raw("UTF-8")};
    command << criteria;
    const ImapResult r = co_await run(command, -1, std::move(inMailbox));
    QList<quint32> uids;
    for (const ImapLine &line : r.untagged) {
        if (line.values.isEmpty() || !line.values[0].isAtom("SEARCH")) continue;
        for (qsizetype i = 1; i < line.values.size(); ++i) {
            bool ok = false;
            const quint32 uid = line.values[i].text.toUInt(&ok);
            if (ok && uid > 0) uids << uid;
        }
    }
    std::sort(uids.begin(), uids.end());
    co_return uids;
}

// Returns the UID of the stored message when the server reports it, and none otherwise; the
// message is stored in both cases.
QCoro::Task<std::optional<quint32>> ImapClient::append(QByteArray encodedPath, QStringList flags, QByteArray message) {
    QByteArray list = "(";
    for (const QString &flag : flags) {
        static const QRegularExpression atom(QStringLiteral("^\\\\?[A-Za-z$]+$"));
        // The list goes out raw, so a flag with a blank or a bracket would change the command
        // itself. It is refused before anything is sent.
        if (!atom.match(flag).hasMatch()) throw MailError("not a flag: " + flag.toStdString());
        if (list.size() > 1) list += ' ';
        list += flag.toLatin1();
    }
    list += ')';
    const QList<ImapArg> command{ImapArg::raw("APPEND"), ImapArg::string(encodedPath), ImapArg::raw(list),
                                 ImapArg::string(std::move(message))};
    const ImapResult r = co_await run(command);
    const QList<ImapValue> code = parseImapValues(r.code);
    // The code holds the UIDVALIDITY first and the UID after it: "APPENDUID 7 42" gives 42.
    if (code.size() >= 3 && code[0].isAtom("APPENDUID")) {
        bool ok = false;
        const quint32 uid = code[2].text.toUInt(&ok);
        if (ok && uid > 0) co_return uid;
    }
    co_return std::nullopt;
}

namespace {

// "(\\Seen $Important)": system flags and keyword atoms only, so a list can never carry
// anything else into the command.
QByteArray flagListText(const QStringList &flags) {
    static const QRegularExpression atom(QStringLiteral("^\\\\?[A-Za-z0-9$_.-]+$"));
    QByteArray list = "(";
    for (const QString &flag : flags) {
        if (!atom.match(flag).hasMatch()) throw MailError("not a flag: " + flag.toStdString());
        if (list.size() > 1) list += ' ';
        list += flag.toLatin1();
    }
    return list + ')';
}

}  // namespace

// Changes flags and returns those the server reports back, keyed by UID when byUid is set and by
// sequence number otherwise. A message without a report is absent from the result.
QCoro::Task<QHash<qint64, QStringList>> ImapClient::store(QByteArray set, QByteArray mode, QStringList flags, bool byUid,
                                                          QByteArray inMailbox) {
    QHash<qint64, QStringList> out;
    if (set.isEmpty()) co_return out;
    if (mode != "FLAGS" && mode != "+FLAGS" && mode != "-FLAGS") throw MailError("not a STORE mode");
    const QByteArray list = flagListText(flags);
    // A server can answer OK to a flag it will not keep past the session, so additions are checked
    // first. Removing a flag needs no such check.
    if (mode != "-FLAGS") {
        QPointer<ImapClient> self(this);
        // This may send a SELECT and wait for its turn. Another command can then run before the
        // STORE, which is why the mailbox is named again below.
        const ImapSelection where = co_await selection(inMailbox);
        if (!self) throw MailError("the mail connection was closed");
        for (const QString &f : flags)
            if (!where.keeps(f)) throw MailError("the mail server does not keep the flag " + f.toStdString() + " in this mailbox");
    }
    QList<ImapArg> command;
    if (byUid) command << ImapArg::raw("UID");
    command << ImapArg::raw("STORE") << ImapArg::raw(set) << ImapArg::raw(mode) << ImapArg::raw(list);
    const ImapResult r = co_await run(command, -1, std::move(inMailbox));
    for (const ImapLine &line : r.untagged) {
        if (line.values.size() < 3 || !line.values[1].isAtom("FETCH") || !line.values[2].isList()) continue;
        const QList<ImapValue> &data = line.values[2].items;
        // The line "* 4 FETCH (UID 17 FLAGS (\Seen))" is stored under 17 when byUid is set, else
        // under 4. By UID the key stays 0 until the UID item is found, and a line without one is
        // dropped.
        qint64 key = byUid ? 0 : line.values[0].text.toLongLong();
        std::optional<QStringList> got;
        for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
            if (data[i].isAtom("UID") && byUid) key = data[i + 1].text.toLongLong();
            if (data[i].isAtom("FLAGS") && data[i + 1].isList()) {
                QStringList f;
                for (const ImapValue &v : data[i + 1].items) f << QString::fromLatin1(v.text);
                got = f;
            }
        }
        if (key > 0 && got) out.insert(key, *got);
    }
    co_return out;
}

// The set names messages of inMailbox, while encodedTarget is where the copies go.
QCoro::Task<> ImapClient::uidCopy(QByteArray uidSet, QByteArray encodedTarget, QByteArray inMailbox) {
    const QList<ImapArg> command{ImapArg::raw("UID"), ImapArg::raw("COPY"), ImapArg::raw(uidSet), ImapArg::string(encodedTarget)};
    co_await run(command, -1, std::move(inMailbox));
}

QCoro::Task<> ImapClient::copy(QByteArray sequenceSet, QByteArray encodedTarget, QByteArray inMailbox) {
    const QList<ImapArg> command{ImapArg::raw("COPY"), ImapArg::raw(sequenceSet), ImapArg::string(encodedTarget)};
    co_await run(command, -1, std::move(inMailbox));
}

// Uses MOVE where the server has it, else copies, marks the originals and removes them. The copy
// comes first: if it fails, the throw leaves the originals unmarked. Without UIDPLUS the originals
// stay in their mailbox, marked \Deleted.
QCoro::Task<> ImapClient::uidMove(QByteArray uidSet, QByteArray encodedTarget, QByteArray inMailbox) {
    QPointer<ImapClient> self(this);
    if (hasCapability(QStringLiteral("MOVE"))) {
        const QList<ImapArg> command{ImapArg::raw("UID"), ImapArg::raw("MOVE"), ImapArg::raw(uidSet), ImapArg::string(encodedTarget)};
        co_await run(command, -1, std::move(inMailbox));
        co_return;
    }
    co_await uidCopy(uidSet, encodedTarget, inMailbox);
    if (!self) throw MailError("the mail connection was closed");
    const QStringList deleted{QStringLiteral("\\Deleted")};
    const QByteArray add("+FLAGS");
    co_await store(uidSet, add, deleted, true, inMailbox);
    if (!self) throw MailError("the mail connection was closed");
    // A plain EXPUNGE would also take every message another program marked \Deleted.
    if (hasCapability(QStringLiteral("UIDPLUS"))) co_await uidExpunge(uidSet, inMailbox);
}

// Removes every message marked \Deleted in whichever mailbox is selected when its turn comes;
// uidExpunge limits this to given messages.
QCoro::Task<> ImapClient::expunge() {
    const QList<ImapArg> command{ImapArg::raw("EXPUNGE")};
    co_await run(command);
}

QCoro::Task<> ImapClient::uidExpunge(QByteArray uidSet, QByteArray inMailbox) {
    // Refused here, since falling back to a plain EXPUNGE would remove other marked messages too.
    if (!hasCapability(QStringLiteral("UIDPLUS"))) throw MailError("the mail server cannot expunge single messages (no UIDPLUS)");
    const QList<ImapArg> command{ImapArg::raw("UID"), ImapArg::raw("EXPUNGE"), ImapArg::raw(uidSet)};
    co_await run(command, -1, std::move(inMailbox));
}

QCoro::Task<> ImapClient::create(QByteArray encodedPath) {
    const QList<ImapArg> command{ImapArg::raw("CREATE"), ImapArg::string(encodedPath)};
    co_await run(command);
}

// Both paths are in the encoded form the server uses, as LIST returned them in MailMailbox::path.
QCoro::Task<> ImapClient::rename(QByteArray encodedFrom, QByteArray encodedTo) {
    const QList<ImapArg> command{ImapArg::raw("RENAME"), ImapArg::string(encodedFrom), ImapArg::string(encodedTo)};
    co_await run(command);
}

QCoro::Task<> ImapClient::deleteMailbox(QByteArray encodedPath) {
    const QList<ImapArg> command{ImapArg::raw("DELETE"), ImapArg::string(encodedPath)};
    co_await run(command);
}

// Has no effect on mail, but counts as activity and so resets the server's idle timer.
QCoro::Task<> ImapClient::noop() {
    const QList<ImapArg> command{ImapArg::raw("NOOP")};
    co_await run(command);
}

// The connection is closed whatever the server answers, so errors are swallowed and the wait is
// limited to 5 seconds.
QCoro::Task<> ImapClient::logout() {
    QPointer<ImapClient> self(this);
    try {
        const QList<ImapArg> command{ImapArg::raw("LOGOUT")};
        if (isConnected()) co_await run(command, 5'000);
    } catch (const std::exception &) {
    }
    // The client may be gone after the wait, and its destructor has then closed the socket.
    if (self) abort();
}

void ImapClient::abort() {
    if (socket_) socket_->abort();
    // Resumes a coroutine waiting in nextLine, which finds the socket closed and throws at once
    // instead of waiting for its deadline.
    emit wake();
}

}  // namespace mail
