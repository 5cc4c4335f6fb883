/*
 * Converts mailbox names between the encoded bytes IMAP uses and QString. A name the decoder
 * returns by one of its fallbacks need not encode back to its own bytes: "&abc", which lacks the
 * closing "-", comes back as "&-abc".
 */
#include "platform/mail/mail_mailbox.h"

namespace mail {

QString decodeMailboxName(const QByteArray &encoded) {
    QString out;
    qsizetype i = 0;
    while (i < encoded.size()) {
        const char c = encoded[i];
        if (c != '&') {
            if (static_cast<unsigned char>(c) >= 0x80) return QString::fromUtf8(encoded);
            out.append(QLatin1Char(c));
            ++i;
            continue;
        }
        const qsizetype dash = encoded.indexOf('-', i + 1);
        if (dash < 0) return QString::fromLatin1(encoded);
        if (dash == i + 1) {
            out.append(QLatin1Char('&'));
            i = dash + 1;
            continue;
        }
        QByteArray b64 = encoded.mid(i + 1, dash - i - 1);
        b64.replace(',', '/');
        const auto decoded = QByteArray::fromBase64Encoding(
            b64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        // A UTF-16 unit takes two bytes, so an odd count is malformed; the whole name then falls
        // back, including what was already decoded.
        if (!decoded || decoded.decoded.size() % 2 != 0) return QString::fromLatin1(encoded);
        const QByteArray &utf16 = decoded.decoded;
        // "&AOk-" holds the bytes 00 E9 and gives U+00E9; without the unsigned casts, E9 could be
        // sign-extended and spoil the high byte.
        for (qsizetype k = 0; k + 1 < utf16.size(); k += 2)
            out.append(QChar(static_cast<char16_t>((static_cast<unsigned char>(utf16[k]) << 8) |
                                                   static_cast<unsigned char>(utf16[k + 1]))));
        i = dash + 1;
    }
    return out;
}

QByteArray encodeMailboxName(const QString &name) {
    QByteArray out;
    QByteArray run;  // UTF-16BE of the current non-ASCII stretch
    auto flush = [&] {
        if (run.isEmpty()) return;
        QByteArray b64 = run.toBase64(QByteArray::OmitTrailingEquals);
        b64.replace('/', ',');
        out += '&' + b64 + '-';
        run.clear();
    };
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        if (u >= 0x20 && u <= 0x7e) {
            // Closes a pending base64 stretch before plain text resumes: "Entwürfe" becomes
            // "Entw&APw-rfe".
            flush();
            if (u == '&') out += "&-";
            else out += static_cast<char>(u);
        } else {
            run += static_cast<char>(u >> 8);
            run += static_cast<char>(u & 0xff);
        }
    }
    flush();
    return out;
}

}  // namespace mail
