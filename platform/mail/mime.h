#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace mail {

struct MailAddress {
    QString name;     // the display name, RFC 2047 words decoded; may be empty
    QString address;  // "anna@example.org"
    bool operator==(const MailAddress &o) const { return name == o.name && address == o.address; }
};

struct MimeAttachment {
    QString fileName;  // RFC 2231 and RFC 2047 forms decoded
    QString contentType;  // "application/pdf"
    qint64 size = 0;      // decoded bytes
};

// A leaf of a message that names itself by Content-ID (an inline image referred to as "cid:"
// from the HTML part), with its decoded bytes.
struct MimeIdentifiedPart {
    QString contentId;    // the header's value as written ("<logo@x>")
    QString contentType;  // "image/png"
    QByteArray bytes;     // decoded
    bool broken = false;  // the content could not be decoded
};

// A parsed message (or a header block): what the program reads of it.
struct MimeMessage {
    QList<QPair<QString, QString>> headers;  // lower-case names, decoded values, in order
    std::optional<QString> textPlain;        // the first text/plain part that is no attachment
    std::optional<QString> textHtml;         // the first text/html part that is no attachment
    QList<MailAddress> from, to, cc;
    std::optional<QDateTime> date;
    std::optional<QString> subject;
    QList<MimeAttachment> attachments;
    // Every leaf with a Content-ID header, nested parts included, in order.
    QList<MimeIdentifiedPart> identifiedParts;
    // The bytes the message was read from, unchanged (what an .eml file or the raw source shows).
    QByteArray raw;

    // The first value of a header by lower-case name; empty when there is none.
    QString header(const QString &name) const;
};

// A message to be written: addresses are bare ("a@x.hu") except the sender's display name.
struct OutgoingAttachment {
    QByteArray data;
    QString fileName;
};
struct OutgoingMessage {
    MailAddress from;
    QList<MailAddress> to, cc, bcc, replyTo;
    QString subject;
    QString inReplyTo;   // written when not blank
    QString references;  // only its "<...>" message ids are written
    QList<QPair<QByteArray, QString>> extraHeaders;  // priority headers and the like, in order
    QString plainBody;
    std::optional<QString> htmlBody;  // a whole HTML document; none for a plain message
    QList<OutgoingAttachment> attachments;
};
// The written message: as it is kept (the Sent copy, with Bcc) and as it is transmitted (the
// same bytes without the Bcc header), with its Message-ID ("<...>").
struct BuiltMessage {
    QByteArray kept;
    QByteArray transmitted;
    QString messageId;
};

// Writes the message through GMime with CRLF line ends: text/plain alone; multipart/alternative
// (plain, HTML); multipart/mixed with the body part first and each attachment base64-encoded,
// named in the disposition and the content type. Headers From, To, Cc, Bcc (only when not
// empty), Date (now), Message-ID (on the sender's domain), Subject, MIME-Version, Reply-To,
// In-Reply-To, References and the extra headers; non-ASCII words are RFC 2047-encoded and long
// lines folded. Line breaks in any header value become blanks, so no value can start a header.
BuiltMessage buildMessage(const OutgoingMessage &message);
// The media type of an attachment by the lower-cased text after the last "." of its name;
// "application/octet-stream" without one, for a name ending in ".", or for an unknown extension.
QString mediaTypeForFileName(const QString &fileName);
// `raw` with `headers` written in front of its header block (the Resent-* block of a redirect).
QByteArray withHeadersOnTop(const QByteArray &raw, const QList<QPair<QByteArray, QString>> &headers);
// A mailbox for an address header: "\"Name\" <a@x.hu>", the name RFC 2047-encoded when not ASCII.
QByteArray formatMailbox(const MailAddress &mailbox);
// The header value on one line: CR and LF become blanks.
QString oneLine(QString value);
// The "<...>" message ids of a References or In-Reply-To text, joined by one blank.
QString messageIdsOnly(const QString &text);

// Parses a whole RFC 5322 message (or only its header block) through GMime: transfer encodings
// and charsets are decoded, text parts come as Unicode text. None when nothing could be read.
std::optional<MimeMessage> parseMessage(const QByteArray &raw);
// RFC 2047 encoded words decoded; other bytes read as UTF-8 (Latin-1 where that fails).
QString decodeHeaderText(const QByteArray &text);
// An RFC 5322 date ("Tue, 3 Mar 2026 10:00:00 +0100"); none when it does not parse.
std::optional<QDateTime> parseMailDate(const QByteArray &text);
// An address list ("Anna <a@x.hu>, b@x.hu"), groups flattened.
QList<MailAddress> parseAddressList(const QByteArray &text);

}  // namespace mail
