// Writing messages through GMime.
#include "platform/mail/gmime_owned.h"

#include "platform/mail/mime.h"

#include <QMimeDatabase>
#include <QRegularExpression>
#include <memory>
#include <mutex>

namespace mail {

namespace {

using gmime::GFree;
using gmime::initOnce;
using gmime::Owned;
using gmime::OwnedText;
using gmime::Unref;

QByteArray utf8(const QString &s) { return s.toUtf8(); }

// The text must be set before the encoding is chosen, because GMime picks the encoding from the
// content. The 7-bit constraint makes text with non-ASCII characters go out encoded. The caller
// owns the returned part.
GMimeObject *textPart(const char *subtype, const QString &text) {
    GMimeTextPart *part = g_mime_text_part_new_with_subtype(subtype);
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    g_mime_text_part_set_text(part, utf8(body).constData());
    g_mime_part_set_content_encoding(GMIME_PART(part),
                                     g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GMIME_OBJECT(part);
}

// The part takes its own reference to the content, so releasing the local handles leaves it alive.
// The returned part belongs to the caller.
GMimeObject *attachmentPart(const OutgoingAttachment &a) {
    const QByteArray type = mediaTypeForFileName(a.fileName).toLatin1();
    const qsizetype slash = type.indexOf('/');
    GMimePart *part = g_mime_part_new_with_type(type.left(slash).constData(), type.mid(slash + 1).constData());
    // GMime's memory stream copies the bytes once into its own array.
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(a.data.constData(), static_cast<size_t>(a.data.size())));
    Owned<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
    g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
    g_mime_part_set_filename(part, utf8(oneLine(a.fileName)).constData());
    // Base64 keeps binary content out of reach of the line-end conversion that serialise asks for.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

void addAll(GMimeMessage *m, GMimeAddressType type, const QList<MailAddress> &list) {
    // An empty name is passed as null, which gives a bare address. The UTF-8 temporaries live
    // until the whole call is done, so their pointers stay valid while GMime reads them.
    for (const MailAddress &a : list)
        g_mime_message_add_mailbox(m, type, a.name.isEmpty() ? nullptr : utf8(oneLine(a.name)).constData(),
                                   utf8(oneLine(a.address)).constData());
}

// Writes into a byte array that outlives the stream and copies it into a QByteArray; the array can
// be freed only after that copy.
QByteArray serialise(GMimeObject *object) {
    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GByteArray *bytes = g_byte_array_new();
    {
        Owned<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes));
        // If the stream owned the array, its release at the end of this block would free the bytes
        // read below.
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
        g_mime_object_write_to_stream(object, options, stream.get());
    }
    g_mime_format_options_free(options);
    QByteArray out(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
    g_byte_array_free(bytes, TRUE);
    return out;
}

// The header block without its "Bcc" field (and the field's folded lines).
QByteArray withoutBcc(const QByteArray &raw) {
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0) return raw;
    // Keeps the CRLF that ends the last field; the blank line comes back with the body below.
    const QByteArray head = raw.left(headEnd + 2);
    QByteArray out;
    out.reserve(raw.size());
    bool skipping = false;
    qsizetype at = 0;
    while (at < head.size()) {
        qsizetype end = head.indexOf("\r\n", at);
        if (end < 0) end = head.size();
        const QByteArray line = head.mid(at, end - at + 2);
        const bool continuation = !line.isEmpty() && (line[0] == ' ' || line[0] == '\t');
        if (!continuation) skipping = line.left(4).toLower() == "bcc:";
        if (!skipping) out += line;
        at = end + 2;
    }
    out.append(raw.constData() + headEnd + 2, raw.size() - headEnd - 2);
    return out;
}

}  // namespace

// CRLF becomes two blanks, one for each character, so the length does not change.
QString oneLine(QString value) {
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

// "<a@x> junk <b@x>" gives "<a@x> <b@x>". Text without a bracketed id gives an empty string, and
// buildMessage then leaves References out.
QString messageIdsOnly(const QString &text) {
    static const QRegularExpression id(QStringLiteral("<[^<>\\s]+>"));
    QStringList ids;
    for (auto it = id.globalMatch(text); it.hasNext();) ids << it.next().captured(0);
    return ids.join(QLatin1Char(' '));
}

// Only the last extension counts: "report.PDF" is looked up as "x.pdf" and gives application/pdf,
// "a.tar.gz" as "x.gz". The fixed stem keeps the rest of the name out of the match, and
// MatchExtension keeps Qt from reading a file's content.
QString mediaTypeForFileName(const QString &fileName) {
    static const QString fallback = QStringLiteral("application/octet-stream");
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == fileName.size() - 1) return fallback;
    const QString ext = fileName.mid(dot + 1).toLower();
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return fallback;
    return type.name();
}

// Fills the headers, builds the body from the inside out, then serialises once. transmitted is cut
// from the finished bytes of kept, so both share one Date, one Message-ID and the same part
// boundaries.
BuiltMessage buildMessage(const OutgoingMessage &in) {
    initOnce();
    Owned<GMimeMessage> m(g_mime_message_new(TRUE));
    GMimeObject *head = GMIME_OBJECT(m.get());
    addAll(m.get(), GMIME_ADDRESS_TYPE_FROM, {in.from});
    addAll(m.get(), GMIME_ADDRESS_TYPE_TO, in.to);
    addAll(m.get(), GMIME_ADDRESS_TYPE_CC, in.cc);
    addAll(m.get(), GMIME_ADDRESS_TYPE_BCC, in.bcc);
    {
        GDateTime *now = g_date_time_new_now_local();
        g_mime_message_set_date(m.get(), now);
        g_date_time_unref(now);
    }
    const QString address = in.from.address;
    QString host = address.mid(address.lastIndexOf(QLatin1Char('@')) + 1).trimmed();
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    if (!hostName.match(host).hasMatch()) host = QStringLiteral("localhost");
    OwnedText id(g_mime_utils_generate_message_id(utf8(host).constData()));
    g_mime_message_set_message_id(m.get(), id.get());
    g_mime_message_set_subject(m.get(), utf8(oneLine(in.subject)).constData(), "utf-8");
    g_mime_object_set_header(head, "MIME-Version", "1.0", nullptr);
    addAll(m.get(), GMIME_ADDRESS_TYPE_REPLY_TO, in.replyTo);
    const QString inReplyTo = oneLine(in.inReplyTo).trimmed();
    if (!inReplyTo.isEmpty()) g_mime_object_set_header(head, "In-Reply-To", utf8(inReplyTo).constData(), "utf-8");
    const QString references = messageIdsOnly(in.references);
    if (!references.isEmpty()) g_mime_object_set_header(head, "References", utf8(references).constData(), nullptr);
    for (const auto &[name, value] : in.extraHeaders)
        g_mime_object_set_header(head, name.constData(), utf8(oneLine(value)).constData(), "utf-8");

    Owned<GMimeObject> body;
    if (in.htmlBody) {
        GMimeMultipart *alt = g_mime_multipart_new_with_subtype("alternative");
        // A multipart takes its own reference to each child, so these handles may release theirs.
        // Plain comes first because multipart/alternative orders its parts from simplest to
        // richest.
        Owned<GMimeObject> plain(textPart("plain", in.plainBody));
        Owned<GMimeObject> html(textPart("html", *in.htmlBody));
        g_mime_multipart_add(alt, plain.get());
        g_mime_multipart_add(alt, html.get());
        body.reset(GMIME_OBJECT(alt));
    } else {
        body.reset(textPart("plain", in.plainBody));
    }
    if (!in.attachments.isEmpty()) {
        GMimeMultipart *mixed = g_mime_multipart_new_with_subtype("mixed");
        // mixed must hold its reference to the body before the reset below drops the one held
        // here.
        g_mime_multipart_add(mixed, body.get());
        for (const OutgoingAttachment &a : in.attachments) {
            Owned<GMimeObject> part(attachmentPart(a));
            g_mime_multipart_add(mixed, part.get());
        }
        body.reset(GMIME_OBJECT(mixed));
    }
    g_mime_message_set_mime_part(m.get(), body.get());

    BuiltMessage out;
    out.kept = serialise(head);
    out.transmitted = in.bcc.isEmpty() ? out.kept : withoutBcc(out.kept);
    // GMime generates and stores the id without angle brackets, so they are added here.
    out.messageId = QLatin1Char('<') + QString::fromUtf8(id.get()) + QLatin1Char('>');
    return out;
}

QByteArray formatMailbox(const MailAddress &mailbox) {
    initOnce();
    Owned<InternetAddress> ia(internet_address_mailbox_new(utf8(oneLine(mailbox.name)).constData(),
                                                           utf8(oneLine(mailbox.address)).constData()));
    OwnedText text(internet_address_to_string(ia.get(), nullptr, TRUE));
    return QByteArray(text.get());
}

// The new fields keep their list order and raw follows byte for byte. An ASCII value is written as
// it is; one byte from 0x80 up sends the whole value through RFC 2047 encoding.
QByteArray withHeadersOnTop(const QByteArray &raw, const QList<QPair<QByteArray, QString>> &headers) {
    initOnce();
    QByteArray top;
    for (const auto &[name, value] : headers) {
        const QByteArray v = utf8(oneLine(value));
        bool ascii = true;
        for (const char c : v) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            top += name + ": " + v + "\r\n";
        } else {
            OwnedText encoded(g_mime_utils_header_encode_text(nullptr, v.constData(), "utf-8"));
            top += name + ": " + QByteArray(encoded.get()) + "\r\n";
        }
    }
    return top + raw;
}

}  // namespace mail
