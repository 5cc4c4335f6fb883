#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "platform/mail/imap_parser.h"

namespace mail {

// One node of a message's MIME structure as IMAP's BODYSTRUCTURE describes it. A multipart node
// has children and no size; a leaf has a size in bytes (of its encoded form) and no children.
struct MailPart {
    QString type;      // lower case: "text", "image", "multipart", ...
    QString subtype;   // lower case: "plain", "mixed", ...
    QHash<QString, QString> parameters;  // lower-case names, RFC 2231 values decoded
    QString disposition;                  // lower case: "attachment", "inline" or empty
    QHash<QString, QString> dispositionParameters;
    QString fileName;  // the disposition's "filename", else the type's "name"; decoded
    qint64 size = 0;
    QString encoding;  // lower case: "7bit", "base64", "quoted-printable", ...
    QString section;   // the part's number for BODY[...]: "1", "2.1"; empty for the whole message
    QList<MailPart> children;

    bool isMultipart() const { return type == QLatin1String("multipart"); }
    // A leaf marked as an attachment, or one with a file name that is not an inline text.
    bool isAttachment() const;
    // The attachments of this tree, depth first.
    QList<MailPart> attachments() const;
};

// Reads a BODYSTRUCTURE value; unknown or missing fields stay empty.
MailPart parseBodyStructure(const ImapValue &value, const QString &section = {});

// Decodes the parameters of a list ("NAME" "value" ...) with RFC 2231's extended forms
// (name*=charset'lang'%xx, name*0*=..., name*1=...) and RFC 2047 words in plain values.
QHash<QString, QString> decodeParameters(const QList<QPair<QString, QByteArray>> &raw);

}  // namespace mail
