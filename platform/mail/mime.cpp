/*
 * Reads mail through GMime and turns its C objects into Qt values. parseMessage copies headers,
 * addresses, date and subject, then has GMime call visit on the parts to collect body texts,
 * attachments and parts with a Content-ID. attachmentBytes and allAttachmentBytes parse the raw
 * bytes again and walk them with find, so only an attachment's number links the two passes. That
 * number holds only while both walks choose attachments through isAttachmentPart. GMime must be
 * initialised before use, hence the initOnce calls ahead of it.
 */
#include "platform/mail/gmime_owned.h"

#include "platform/mail/mime.h"
#include "platform/mail/mime_parts.h"

#include <memory>
#include <mutex>

namespace mail {

namespace {

using gmime::GFree;
using gmime::initOnce;
using gmime::Owned;
using gmime::OwnedText;
using gmime::Unref;
// GDateTime is no GObject and has its own reference count, so it needs its own release function.
struct DateUnref {
    void operator()(GDateTime *d) const {
        if (d) g_date_time_unref(d);
    }
};

QString text(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

// Keeps both the instant and the sender's offset. GLib gives the offset in microseconds, so +01:00
// arrives as 3,600,000,000 and becomes 3600 seconds. The date stays owned by the caller.
std::optional<QDateTime> toQt(GDateTime *d) {
    if (!d) return std::nullopt;
    const qint64 secs = g_date_time_to_unix(d);
    const int offset = static_cast<int>(g_date_time_get_utc_offset(d) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, offset);
}

// Appends to out in list order and calls itself for a group's members, so nested groups come out
// flat and the group's own name is dropped.
void addressesOf(InternetAddressList *list, QList<MailAddress> &out) {
    if (!list) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            addressesOf(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            out.append({text(internet_address_get_name(ia)),
                        text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)))});
        }
    }
}

// The null stream counts the decoded bytes without storing them. Missing content and a failed
// decode both give 0.
qint64 decodedSize(GMimePart *part) {
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content) return 0;
    Owned<GMimeStream> sink(g_mime_stream_null_new());
    const gint64 n = g_mime_data_wrapper_write_to_stream(content, sink.get());
    return n < 0 ? 0 : n;
}

struct Walk {
    MimeMessage *out;
};

// A file name alone makes a part an attachment unless it is text: a named image/png counts, a
// named text/plain needs the attachment disposition. visit and find must share this test, or the
// attachment numbers would shift.
bool isAttachmentPart(GMimePart *part, GMimeContentType *type) {
    return g_mime_part_is_attachment(part) ||
           (g_mime_part_get_filename(part) && !g_mime_content_type_is_type(type, "text", "*"));
}

// Finds the attachment of a given number (all of them for -1) in the same order as the parse
// lists them.
struct Find {
    int wanted;
    int seen = 0;
    // An empty optional marks an attachment that was found but could not be decoded.
    QList<std::optional<QByteArray>> bytes;
};

std::optional<QByteArray> decoded(GMimePart *part) {
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content) return std::nullopt;
    Owned<GMimeStream> sink(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, sink.get()) < 0) return std::nullopt;
    // The array belongs to the stream, so its bytes are copied before sink is released.
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
}

void find(GMimeObject *, GMimeObject *object, gpointer data) {
    auto *f = static_cast<Find *>(data);
    if (!GMIME_IS_PART(object)) return;
    GMimePart *part = GMIME_PART(object);
    if (!isAttachmentPart(part, g_mime_object_get_content_type(object))) return;
    // With wanted 1 the first attachment compares 0 and is passed over, the second compares 1 and
    // is kept, the third compares 2. A negative wanted keeps them all.
    if (f->wanted >= 0 && f->seen++ != f->wanted) return;
    f->bytes << decoded(part);
}

// Multiparts are not GMimePart objects and drop out at once. One part can land in both
// identifiedParts and attachments, as a named image with a Content-ID does.
void visit(GMimeObject *, GMimeObject *object, gpointer data) {
    auto *walk = static_cast<Walk *>(data);
    if (!GMIME_IS_PART(object)) return;
    GMimePart *part = GMIME_PART(object);
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (const char *cid = g_mime_object_get_header(object, "Content-Id")) {
        MimeIdentifiedPart identified;
        identified.contentId = text(cid).trimmed();
        OwnedText mime(g_mime_content_type_get_mime_type(type));
        identified.contentType = text(mime.get());
        GMimeDataWrapper *content = g_mime_part_get_content(part);
        Owned<GMimeStream> sink(g_mime_stream_mem_new());
        // Missing content counts as broken here, while decodedSize reports it as 0 bytes.
        const gint64 n = content ? g_mime_data_wrapper_write_to_stream(content, sink.get()) : -1;
        if (n < 0) {
            identified.broken = true;
        } else {
            GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
            identified.bytes = QByteArray(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
        }
        walk->out->identifiedParts.append(std::move(identified));
    }
    // Returning here keeps an attached text file from being taken for the message's body.
    if (isAttachmentPart(part, type)) {
        OwnedText mime(g_mime_content_type_get_mime_type(type));
        walk->out->attachments.append({text(g_mime_part_get_filename(part)), text(mime.get()), decodedSize(part)});
        return;
    }
    if (!GMIME_IS_TEXT_PART(object)) return;
    const bool plain = g_mime_content_type_is_type(type, "text", "plain");
    const bool html = g_mime_content_type_is_type(type, "text", "html");
    if ((plain && walk->out->textPlain) || (html && walk->out->textHtml) || (!plain && !html)) return;
    OwnedText body(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
    QString value = text(body.get());
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (plain) walk->out->textPlain = value;
    else walk->out->textHtml = value;
}

}  // namespace

// The comparison is exact and parseMessage stores lower-case names, so "Subject" finds nothing
// where "subject" does.
QString MimeMessage::header(const QString &name) const {
    for (const auto &[n, v] : headers)
        if (n == name) return v;
    return {};
}

QString decodeHeaderText(const QByteArray &raw) {
    // Without an encoded word there is nothing for GMime to decode. A lone byte E9 is not valid
    // UTF-8, turns into the replacement character and is then read as Latin-1 "é".
    if (!raw.contains("=?")) {
        QString s = QString::fromUtf8(raw);
        return s.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(raw) : s;
    }
    initOnce();
    OwnedText out(g_mime_utils_header_decode_text(nullptr, raw.constData()));
    return text(out.get());
}

std::optional<QDateTime> parseMailDate(const QByteArray &raw) {
    if (raw.trimmed().isEmpty()) return std::nullopt;
    initOnce();
    std::unique_ptr<GDateTime, DateUnref> d(g_mime_utils_header_decode_date(raw.constData()));
    return toQt(d.get());
}

QList<MailAddress> parseAddressList(const QByteArray &raw) {
    QList<MailAddress> out;
    if (raw.trimmed().isEmpty()) return out;
    initOnce();
    Owned<InternetAddressList> list(internet_address_list_parse(nullptr, raw.constData()));
    addressesOf(list.get(), out);
    return out;
}

std::optional<MimeMessage> parseMessage(const QByteArray &raw) {
    if (raw.isEmpty()) return std::nullopt;
    initOnce();
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size())));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return std::nullopt;
    MimeMessage out;
    out.raw = raw;
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    const int n = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader *h = g_mime_header_list_get_header_at(headers, i);
        out.headers.append({text(g_mime_header_get_name(h)).toLower(), text(g_mime_header_get_value(h)).trimmed()});
    }
    addressesOf(g_mime_message_get_from(message.get()), out.from);
    addressesOf(g_mime_message_get_to(message.get()), out.to);
    addressesOf(g_mime_message_get_cc(message.get()), out.cc);
    out.date = toQt(g_mime_message_get_date(message.get()));
    if (const char *subject = g_mime_message_get_subject(message.get())) out.subject = text(subject);
    Walk walk{&out};
    g_mime_message_foreach(message.get(), visit, &walk);
    return out;
}

namespace {

// Gives at most one entry for an index from 0 up, and one entry per attachment for -1.
QList<std::optional<QByteArray>> findAttachments(const QByteArray &raw, int index) {
    initOnce();
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size())));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return {};
    Find f{index, 0, {}};
    g_mime_message_foreach(message.get(), find, &f);
    return f.bytes;
}

}  // namespace

std::optional<QByteArray> attachmentBytes(const QByteArray &raw, int index) {
    if (raw.isEmpty() || index < 0) return std::nullopt;
    const QList<std::optional<QByteArray>> found = findAttachments(raw, index);
    // An empty list means there is no attachment of that number; one that was found but could not
    // be decoded gives the same empty result.
    return found.isEmpty() ? std::nullopt : found.first();
}

QList<std::optional<QByteArray>> allAttachmentBytes(const QByteArray &raw) {
    if (raw.isEmpty()) return {};
    return findAttachments(raw, -1);
}

}  // namespace mail
