#pragma once

#include <QByteArray>
#include <optional>

namespace mail {

// The decoded bytes (transfer encoding removed) of attachment number `index` of a raw message,
// counted from 0 in the order of MimeMessage::attachments; none when the message has no such
// attachment or its content cannot be decoded.
std::optional<QByteArray> attachmentBytes(const QByteArray &raw, int index);

}  // namespace mail
