/*
 * Speaks SMTP over a Qt socket as coroutines, one command at a time. Socket signals feed buffer_
 * and error_ and emit wake; waiting coroutines sleep on wake and check the state again. command
 * writes a line and readReply takes the answer from buffer_, so two exchanges running at once on
 * one client would take each other's replies. open must finish before sendMail or noop is called,
 * and quit ends the session. A refusal by the server arrives as an SmtpError with its code.
 */
#include "platform/mail/smtp_client.h"

#include <QSslSocket>

#include "platform/async/signal_wait.h"

namespace mail {

// Code 0 stands for a failure without a server code and is left out of the text: 550 with "no such
// user" reads "550 no such user", 0 gives the text alone.
SmtpError::SmtpError(int code, const QString &text)
    : MailError((code > 0 ? QString::number(code) + QLatin1Char(' ') + text : text).toStdString()), code_(code) {}

QString SmtpClient::Reply::text() const {
    QStringList parts;
    for (const QByteArray &l : lines) parts << QString::fromUtf8(l).trimmed();
    return parts.join(QLatin1Char(' ')).trimmed();
}

SmtpClient::SmtpClient(QObject *parent) : QObject(parent) {}

SmtpClient::~SmtpClient() {
    if (socket_) socket_->abort();
}

// The wake lets a suspended readReply look again, find the socket down and throw instead of
// sleeping until its deadline.
void SmtpClient::abort() {
    if (socket_) socket_->abort();
    emit wake();
}

void SmtpClient::onReadyRead() {
    if (!socket_) return;
    buffer_ += socket_->readAll();
    emit wake();
}

// Never returns: callers rely on the throw to leave their loops. The socket is aborted first,
// because after a timeout a late answer would be taken for the next command's.
void SmtpClient::fail(const QString &what) {
    if (socket_) socket_->abort();
    throw SmtpError(0, what);
}

// Takes one whole reply out of buffer_, which may hold part of a line or several lines. Complete
// lines are used before the connection is checked, so a reply still counts when the server closes
// right after it. The deadline covers the whole reply, not each wait.
QCoro::Task<SmtpClient::Reply> SmtpClient::readReply(QDeadlineTimer deadline) {
    QPointer<SmtpClient> self(this);
    Reply reply;
    while (true) {
        const qsizetype end = buffer_.indexOf("\r\n");
        if (end < 0) {
            if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
                throw SmtpError(0, error_.isEmpty() ? QStringLiteral("the connection to the mail server was closed")
                                                    : error_);
            const qint64 left = deadline.remainingTime();
            const bool woke = left != 0 && co_await awaitSignal(this, &SmtpClient::wake, std::chrono::milliseconds(left));
            // The client may have been deleted during the wait, so this check must come before any
            // member is used.
            if (!self) throw SmtpError(0, QStringLiteral("the mail connection was closed"));
            if (!woke && buffer_.indexOf("\r\n") < 0) fail(QStringLiteral("the mail server did not answer in time"));
            continue;
        }
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 2);
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        if (!ok || line.size() < 3) fail(QStringLiteral("the mail server's reply is not SMTP: ") + QString::fromUtf8(line.left(200)));
        reply.code = code;
        reply.lines << line.mid(4);
        // "250-SIZE 1000" has a dash in fourth place and the reply goes on; "250 OK" or a bare
        // "250" ends it.
        if (line.size() == 3 || line[3] != '-') co_return reply;
    }
}

QCoro::Task<SmtpClient::Reply> SmtpClient::command(QByteArray line, int expected, QDeadlineTimer deadline) {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        throw SmtpError(0, QStringLiteral("the connection to the mail server was closed"));
    socket_->write(line + "\r\n");
    Reply r = co_await readReply(deadline);
    // Only the first digit is compared: with 250 expected, 251 passes since both give 2, while 354
    // and 550 throw. A refusal leaves the connection open.
    if (r.code / 100 != expected / 100) throw SmtpError(r.code, r.text());
    co_return r;
}

// Returns only once the socket is encrypted, whether TLS began with the connection or after
// STARTTLS; otherwise fail throws. The local socket pointer shows whether open has put another one
// in place during a wait.
QCoro::Task<> SmtpClient::waitEncrypted(QDeadlineTimer deadline) {
    QPointer<SmtpClient> self(this);
    QSslSocket *socket = socket_;
    while (socket_ == socket && !socket->isEncrypted()) {
        if (socket->state() == QAbstractSocket::UnconnectedState && !error_.isEmpty()) break;
        const qint64 left = deadline.remainingTime();
        const bool woke = left != 0 && co_await awaitSignal(this, &SmtpClient::wake, std::chrono::milliseconds(left));
        if (!self) throw SmtpError(0, QStringLiteral("the mail connection was closed"));
        if (!woke && !socket->isEncrypted()) {
            if (error_.isEmpty()) error_ = QStringLiteral("the mail server did not answer in time");
            break;
        }
    }
    if (socket_ != socket || !socket->isEncrypted()) {
        const QString why = error_.isEmpty() ? QStringLiteral("the connection was closed") : error_;
        fail(QStringLiteral("Could not connect to %1:%2: %3").arg(settings_.host).arg(settings_.port).arg(why));
    }
}

QCoro::Task<> SmtpClient::ehlo(QDeadlineTimer deadline) {
    const QString name = settings_.ehloName.trimmed();
    // The name goes into a command line: only the characters of a host name or address literal.
    QByteArray safe;
    // "my pc_1" shrinks to "mypc1". Blanks and line breaks are dropped, so the name cannot end the
    // command early, and non-ASCII letters go because they would not fit in one char.
    for (const QChar c : name)
        if ((c.isLetterOrNumber() && c.unicode() < 128) || QLatin1String(".-[]:").contains(c)) safe += char(c.unicode());
    if (safe.isEmpty()) safe = "localhost";
    // GCC 12 destroys temporaries of a conditional inside a co_await twice: lines are built first.
    const QByteArray line = "EHLO " + safe;
    const Reply r = co_await command(line, 250, deadline);
    extensions_.clear();
    for (qsizetype i = 1; i < r.lines.size(); ++i) extensions_ << QString::fromLatin1(r.lines[i]).trimmed().toUpper();
}

QCoro::Task<> SmtpClient::authenticate(QDeadlineTimer deadline) {
    const QByteArray user = settings_.user.toUtf8();
    const QByteArray secret = settings_.secret.toUtf8();
    if (settings_.xoauth2) {
        const QByteArray line = "AUTH XOAUTH2 " + ImapClient::xoauth2Response(settings_.user, settings_.secret);
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
            throw SmtpError(0, QStringLiteral("the connection to the mail server was closed"));
        socket_->write(line + "\r\n");
        // readReply is used directly because command would throw on a 334 where a 2xx is expected,
        // and the final refusal would not be fetched.
        Reply r = co_await readReply(deadline);
        // A refused token comes back as a 334 challenge holding the error's JSON: the client
        // answers with an empty line, and the server's final reply is the refusal to report.
        if (r.code == 334) {
            const QByteArray empty;
            r = co_await command(empty, 235, deadline);
        }
        if (r.code / 100 != 2) throw SmtpError(r.code, r.text());
        co_return;
    }
    QStringList mechanisms;
    for (const QString &e : extensions_)
        if (e.startsWith(QLatin1String("AUTH ")) || e.startsWith(QLatin1String("AUTH=")))
            mechanisms << e.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // LOGIN is used only when the server offers it without PLAIN. Otherwise PLAIN is tried, even
    // when no AUTH line was announced.
    if (!mechanisms.contains(QLatin1String("PLAIN")) && mechanisms.contains(QLatin1String("LOGIN"))) {
        const QByteArray login = "AUTH LOGIN", userLine = user.toBase64(), secretLine = secret.toBase64();
        co_await command(login, 334, deadline);
        co_await command(userLine, 334, deadline);
        co_await command(secretLine, 235, deadline);
        co_return;
    }
    // The leading NUL leaves the authorization identity empty. User "u" and secret "p" make the
    // four bytes NUL u NUL p, sent as "AHUAcA==".
    const QByteArray plain = "AUTH PLAIN " + (QByteArray(1, '\0') + user + QByteArray(1, '\0') + secret).toBase64();
    co_await command(plain, 235, deadline);
}

// One deadline covers everything from dialling to login. The order matters: authenticate runs only
// after waitEncrypted has succeeded on either branch, and it reads the extensions of the latest
// ehlo. Opening again drops the earlier socket and its leftover state.
QCoro::Task<> SmtpClient::open(SmtpSettings settings) {
    if (socket_) {
        socket_->abort();
        socket_->deleteLater();
    }
    settings_ = std::move(settings);
    buffer_.clear();
    error_.clear();
    extensions_.clear();
    const QDeadlineTimer deadline(settings_.connectTimeoutMs);
    auto *socket = new QSslSocket(this);
    socket_ = socket;
    connect(socket, &QSslSocket::readyRead, this, &SmtpClient::onReadyRead);
    connect(socket, &QSslSocket::connected, this, &SmtpClient::wake);
    connect(socket, &QSslSocket::encrypted, this, &SmtpClient::wake);
    connect(socket, &QSslSocket::disconnected, this, &SmtpClient::wake);
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        // The first error is kept, so a certificate message set by the sslErrors handler is not
        // replaced by the general handshake error that follows it.
        if (error_.isEmpty()) error_ = socket->errorString();
        emit wake();
    });
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors) texts << e.errorString();
        error_ = QStringLiteral("the mail server's certificate is not trusted: ") + texts.join(QStringLiteral("; "));
    });
    // The configured port decides, not the mapped one that is dialled: 587 starts in plain text
    // and upgrades, any other port speaks TLS from the first byte.
    const bool startTls = settings_.port == 587;
    const auto dialled = static_cast<quint16>(ImapClient::mappedPort(settings_.host, settings_.port, settings_.portMap));
    QPointer<SmtpClient> self(this);
    if (startTls) {
        socket->connectToHost(settings_.host, dialled);
        while (socket_ == socket && socket->state() != QAbstractSocket::ConnectedState) {
            if (socket->state() == QAbstractSocket::UnconnectedState && !error_.isEmpty()) break;
            const qint64 left = deadline.remainingTime();
            const bool woke = left != 0 && co_await awaitSignal(this, &SmtpClient::wake, std::chrono::milliseconds(left));
            if (!self) throw SmtpError(0, QStringLiteral("the mail connection was closed"));
            if (!woke) break;
        }
        if (socket_ != socket || socket->state() != QAbstractSocket::ConnectedState)
            fail(QStringLiteral("Could not connect to %1:%2: %3")
                     .arg(settings_.host).arg(settings_.port)
                     .arg(error_.isEmpty() ? QStringLiteral("the mail server did not answer in time") : error_));
    } else {
        socket->connectToHostEncrypted(settings_.host, dialled, settings_.host);
        co_await waitEncrypted(deadline);
    }
    const Reply greeting = co_await readReply(deadline);
    if (greeting.code != 220) {
        abort();
        throw SmtpError(greeting.code, greeting.text());
    }
    co_await ehlo(deadline);
    if (startTls) {
        const QByteArray line = "STARTTLS";
        co_await command(line, 220, deadline);
        buffer_.clear();  // nothing sent before the handshake may be read as if it came after it
        socket->startClientEncryption();
        co_await waitEncrypted(deadline);
        // What the server announced before TLS no longer counts, so the extensions are asked for
        // again.
        co_await ehlo(deadline);
    }
    co_await authenticate(deadline);
}

// Doubles a dot at the start of a line, which the server undoes, so no line of the message reads
// as the end mark. ".a\nb" becomes "..a\r\nb\r\n": LF and CRLF both come out as CRLF, and the last
// line is always ended because the closing dot needs a line of its own.
QByteArray SmtpClient::dataBlock(const QByteArray &message) {
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 4);
    qsizetype start = 0;
    const qsizetype n = message.size();
    while (start < n) {
        qsizetype end = message.indexOf('\n', start);
        if (end < 0) end = n;
        qsizetype lineEnd = end;
        if (lineEnd > start && message[lineEnd - 1] == '\r') --lineEnd;
        if (message[start] == '.') out += '.';
        out.append(message.constData() + start, lineEnd - start);
        out += "\r\n";
        start = end + 1;
    }
    return out;
}

// All or nothing: the first refused recipient throws before DATA, so the message goes to nobody.
// One deadline covers the whole exchange.
QCoro::Task<> SmtpClient::sendMail(QByteArray from, QList<QByteArray> recipients, QByteArray message) {
    if (recipients.isEmpty()) throw SmtpError(500, QStringLiteral("no recipients"));
    const QDeadlineTimer deadline(kCommandTimeoutMs);
    // Checked before anything is sent: a blank, control character or angle bracket would end the
    // address or the command early. The unsigned cast lets UTF-8 bytes from 0x80 up through. An
    // empty from passes and gives "MAIL FROM:<>".
    for (const QByteArray &a : std::as_const(recipients) + QList<QByteArray>{from})
        for (const char c : a)
            if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>')
                throw SmtpError(0, QStringLiteral("not an address: ") + QString::fromUtf8(a).simplified());
    const QByteArray mailFrom = "MAIL FROM:<" + from + ">";
    co_await command(mailFrom, 250, deadline);
    for (const QByteArray &to : recipients) {
        const QByteArray rcpt = "RCPT TO:<" + to + ">";
        co_await command(rcpt, 250, deadline);
    }
    const QByteArray data = "DATA", end = ".";
    co_await command(data, 354, deadline);
    if (!socket_) throw SmtpError(0, QStringLiteral("the mail connection was closed"));
    socket_->write(dataBlock(message));
    // command adds the CRLF, so this sends the lone dot that ends the text; a 2xx reply means the
    // server has accepted the message.
    co_await command(end, 250, deadline);
}

QCoro::Task<> SmtpClient::noop() {
    const QByteArray line = "NOOP";
    co_await command(line, 250, QDeadlineTimer(kCommandTimeoutMs));
}

// Waits at most five seconds for the answer and swallows errors, since the connection is dropped
// either way. The client may be deleted meanwhile, hence the check before abort.
QCoro::Task<> SmtpClient::quit() {
    QPointer<SmtpClient> self(this);
    try {
        const QByteArray line = "QUIT";
        if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) co_await command(line, 221, QDeadlineTimer(5'000));
    } catch (const std::exception &) {
    }
    if (self) abort();
}

}  // namespace mail
