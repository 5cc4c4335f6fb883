#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace localbase {

// HS256 JSON Web Tokens signed with the stand-in's secret.
namespace jwt {

QByteArray base64Url(const QByteArray &data);
QByteArray sign(const QJsonObject &claims, const QByteArray &secret);

enum class VerifyError { None, Malformed, BadSignature, Expired, NotYetValid };

struct Verified {
    QJsonObject claims;
    VerifyError error = VerifyError::None;
};

// Checks the signature, the algorithm and the time claims (exp, nbf, iat with 30 s of skew).
Verified verify(const QByteArray &token, const QByteArray &secret, qint64 now);

// Random bytes from the system generator, for secrets, tokens and codes.
QByteArray randomBytes(int count);

}  // namespace jwt
}  // namespace localbase
