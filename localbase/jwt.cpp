/*
 * Makes and checks HS256 tokens of the form header.claims.signature, each part in unpadded
 * base64url. Signing and verifying both compute the MAC over the encoded text of the first two
 * parts, so both sides need the same secret. Verification goes from shape to algorithm to
 * signature to times, and stops at the first failure.
 */
#include "localbase/jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace localbase::jwt {

namespace {
// Seconds of clock difference tolerated on either side of the time claims.
constexpr qint64 kSkew = 30;

// Looks at every byte even after a difference, so the time taken does not tell where two equally
// long values part.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
}  // namespace

QByteArray base64Url(const QByteArray &data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray sign(const QJsonObject &claims, const QByteArray &secret) {
    QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                       {QStringLiteral("typ"), QStringLiteral("JWT")}};
    QByteArray input = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                       base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    QByteArray mac = QMessageAuthenticationCode::hash(input, secret, QCryptographicHash::Sha256);
    return input + '.' + base64Url(mac);
}

// The claims are filled in before the signature is checked, so a caller may use them only when
// error is None.
Verified verify(const QByteArray &token, const QByteArray &secret, qint64 now) {
    Verified out;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        out.error = VerifyError::Malformed;
        return out;
    }
    auto decode = [](const QByteArray &part, QJsonObject &obj) {
        // With the abort option a stray character makes decoding fail instead of being skipped.
        auto r = QByteArray::fromBase64Encoding(
            part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!r) return false;
        QJsonParseError pe;
        QJsonDocument doc = QJsonDocument::fromJson(*r, &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject()) return false;
        obj = doc.object();
        return true;
    };
    QJsonObject header;
    if (!decode(parts[0], header) || !decode(parts[1], out.claims)) {
        out.error = VerifyError::Malformed;
        return out;
    }
    if (header.value(QStringLiteral("alg")).toString() != QStringLiteral("HS256")) {
        out.error = VerifyError::BadSignature;
        return out;
    }
    // Uses the parts as received, since writing the JSON anew could change its bytes.
    QByteArray mac = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret,
                                                      QCryptographicHash::Sha256);
    if (!constantTimeEqual(base64Url(mac), parts[2])) {
        out.error = VerifyError::BadSignature;
        return out;
    }
    const auto exp = out.claims.value(QStringLiteral("exp"));
    // With exp 1000, a token still passes at 1030 and is Expired at 1031. A claim that is not a
    // number is skipped.
    if (exp.isDouble() && now > qint64(exp.toDouble()) + kSkew) {
        out.error = VerifyError::Expired;
        return out;
    }
    const auto nbf = out.claims.value(QStringLiteral("nbf"));
    const auto iat = out.claims.value(QStringLiteral("iat"));
    // With nbf 1000, 970 passes and 969 is too early.
    if ((nbf.isDouble() && now + kSkew < qint64(nbf.toDouble())) ||
        (iat.isDouble() && now + kSkew < qint64(iat.toDouble()))) {
        out.error = VerifyError::NotYetValid;
        return out;
    }
    return out;
}

QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    auto *gen = QRandomGenerator::system();
    // The bound is exclusive, giving 0 to 255.
    for (int i = 0; i < count; ++i) out[i] = char(gen->bounded(256));
    return out;
}

}  // namespace localbase::jwt
