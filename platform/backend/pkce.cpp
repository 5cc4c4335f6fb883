/*
 * Makes the random verifier for a PKCE sign-in and derives the challenge from it by hashing.
 */
#include "platform/backend/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace backend::pkce {

QString generateVerifier() {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    constexpr quint32 alphabetSize = sizeof(alphabet) - 1;  // 66
    QString out;
    out.reserve(64);
    auto *rng = QRandomGenerator::system();
    while (out.size() < 64) {
        // Rejection sampling keeps every character equally likely.
        const quint32 r = rng->generate() & 0x7f;
        // Seven random bits give 0 to 127, and 66 to 127 are drawn again. A modulo would make the
        // first 62 characters twice as likely as the last four.
        if (r < alphabetSize) out += QLatin1Char(alphabet[r]);
    }
    return out;
}

QString challengeS256(const QString &verifier) {
    // The 32 digest bytes come out as 43 characters once the padding is dropped.
    const QByteArray digest =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace backend::pkce
