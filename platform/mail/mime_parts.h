#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace mail {

// The decoded bytes (transfer encoding removed) of attachment number `index` of a raw message,
// counted from 0 in the order of MimeMessage::attachments; none when the message has no such
// attachment or its content cannot be decoded.
std::optional<QByteArray> attachmentBytes(const QByteArray &raw, int index);
// The decoded bytes of every attachment of a raw message from one parse, in the same order;
// none for one whose content cannot be decoded.
QList<std::optional<QByteArray>> allAttachmentBytes(const QByteArray &raw);

}  // namespace mail
