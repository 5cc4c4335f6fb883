/*
 * Builds a tree of MailPart from a parsed BODYSTRUCTURE value and picks the attachments out of it.
 * parseBodyStructure recurses through multiparts, numbering the sections, and reads parameters
 * through decodeParameters, which joins split and percent-encoded values. isAttachment relies on
 * the lower-cased type and disposition and the file name set by that parse. Items missing from a
 * short response leave empty fields or zero.
 */
#include "platform/mail/mail_part.h"

#include <QMap>
#include <QStringDecoder>

#include "platform/mail/mime.h"

namespace mail {

namespace {

QString lowerText(const ImapValue &v) { return QString::fromUtf8(v.asText()).toLower(); }

// The list alternates names and values; NIL gives no parameters, and a last name without a value
// is dropped.
QHash<QString, QString> parametersOf(const ImapValue &v) {
    QList<QPair<QString, QByteArray>> raw;
    if (v.isList())
        for (qsizetype i = 0; i + 1 < v.items.size(); i += 2)
            raw.append({QString::fromUtf8(v.items[i].asText()), v.items[i + 1].asText()});
    return decodeParameters(raw);
}

QByteArray percentDecoded(const QByteArray &text) { return QByteArray::fromPercentEncoding(text); }

QString inCharset(const QByteArray &bytes, const QByteArray &charset) {
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            QString out = decoder.decode(bytes);
            if (!decoder.hasError()) return out;
        }
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

QHash<QString, QString> decodeParameters(const QList<QPair<QString, QByteArray>> &raw) {
    QHash<QString, QString> out;
    // name -> (index -> (bytes, encoded)) for the continued forms.
    struct Piece {
        QByteArray bytes;
        bool encoded = false;
    };
    // QMap sorts the pieces by index, so they may arrive in any order; a repeated index keeps the
    // later piece.
    QHash<QString, QMap<int, Piece>> pieces;
    for (const auto &[rawName, value] : raw) {
        const QString name = rawName.toLower();
        const qsizetype star = name.indexOf(QLatin1Char('*'));
        if (star < 0) {
            out.insert(name, decodeHeaderText(value));
            continue;
        }
        const QString base = name.left(star);
        const QString rest = name.mid(star + 1);
        // A trailing "*" marks percent-encoded bytes: "filename*0*" is piece 0, encoded;
        // "filename*1" is piece 1, plain; "filename*" counts as encoded piece 0.
        bool encoded = rest.endsWith(QLatin1Char('*')) || rest.isEmpty();
        const QString number = rest.endsWith(QLatin1Char('*')) ? rest.chopped(1) : rest;
        bool ok = true;
        const int index = number.isEmpty() ? 0 : number.toInt(&ok);
        if (!ok) continue;
        pieces[base].insert(index, Piece{value, encoded});
    }
    // Pieces are joined as bytes before the charset applies, since a character may be split
    // between them: "UTF-8''na%C3" and "%AFve" give "naïve". Inserted last, the result replaces a
    // plain parameter of the same name.
    for (auto it = pieces.constBegin(); it != pieces.constEnd(); ++it) {
        QByteArray charset, bytes;
        bool first = true;
        for (const Piece &p : it.value()) {
            QByteArray part = p.bytes;
            // The prefix is cut off before percent-decoding, so an encoded quote (%27) in the
            // value is not taken for a separator.
            if (p.encoded && first) {
                // charset'language'value
                const qsizetype q1 = part.indexOf('\'');
                const qsizetype q2 = q1 < 0 ? -1 : part.indexOf('\'', q1 + 1);
                if (q2 > q1 && q1 >= 0) {
                    charset = part.left(q1);
                    part = part.mid(q2 + 1);
                }
            }
            bytes += p.encoded ? percentDecoded(part) : part;
            first = false;
        }
        out.insert(it.key(), inCharset(bytes, charset));
    }
    return out;
}

// A named part counts even when it is inline or has no disposition, as with an image; only named
// text marked inline does not.
bool MailPart::isAttachment() const {
    if (isMultipart()) return false;
    if (disposition == QLatin1String("attachment")) return true;
    if (fileName.isEmpty()) return false;
    return !(type == QLatin1String("text") && disposition == QLatin1String("inline"));
}

QList<MailPart> MailPart::attachments() const {
    QList<MailPart> out;
    if (isAttachment()) out << *this;
    for (const MailPart &child : children) out << child.attachments();
    return out;
}

MailPart parseBodyStructure(const ImapValue &value, const QString &section) {
    MailPart part;
    part.section = section;
    if (!value.isList() || value.items.isEmpty()) return part;
    const QList<ImapValue> &items = value.items;
    if (items[0].isList()) {
        // Multipart: the children, then the subtype, then extension data.
        part.type = QStringLiteral("multipart");
        qsizetype i = 0;
        int n = 1;
        for (; i < items.size() && items[i].isList(); ++i, ++n) {
            // Numbers start at 1 and nest with dots: the first child of the root's second part is
            // "2.1".
            const QString child = section.isEmpty() ? QString::number(n) : section + QLatin1Char('.') + QString::number(n);
            part.children << parseBodyStructure(items[i], child);
        }
        if (i < items.size()) part.subtype = lowerText(items[i++]);
        if (i < items.size()) part.parameters = parametersOf(items[i++]);
        if (i < items.size() && items[i].isList() && !items[i].items.isEmpty()) {
            part.disposition = lowerText(items[i].items[0]);
            if (items[i].items.size() > 1) part.dispositionParameters = parametersOf(items[i].items[1]);
        }
        return part;
    }
    // A leaf: type subtype params id description encoding size [lines] [envelope body lines]
    // then md5 disposition language location.
    part.type = lowerText(items.value(0));
    part.subtype = lowerText(items.value(1));
    part.parameters = parametersOf(items.value(2));
    part.encoding = lowerText(items.value(5));
    part.size = items.value(6).asText().toLongLong();
    // Index of the md5 item: 7 by default, 8 after a text part's line count, 10 after an embedded
    // message's envelope, body and line count. The disposition is thus at 8, 9 or 11.
    qsizetype next = 7;
    if (part.type == QLatin1String("text")) next = 8;
    else if (part.type == QLatin1String("message") && part.subtype == QLatin1String("rfc822")) next = 10;
    const qsizetype dispositionAt = next + 1;  // after md5
    if (dispositionAt < items.size() && items[dispositionAt].isList() && !items[dispositionAt].items.isEmpty()) {
        part.disposition = lowerText(items[dispositionAt].items[0]);
        if (items[dispositionAt].items.size() > 1)
            part.dispositionParameters = parametersOf(items[dispositionAt].items[1]);
    }
    part.fileName = part.dispositionParameters.value(QStringLiteral("filename"));
    if (part.fileName.isEmpty()) part.fileName = part.parameters.value(QStringLiteral("name"));
    // A message of a single part has its body in section 1, while a multipart root keeps the empty
    // section.
    if (section.isEmpty()) part.section = QStringLiteral("1");
    return part;
}

}  // namespace mail
