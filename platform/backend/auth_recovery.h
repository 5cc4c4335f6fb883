#pragma once

#include <QCoroTask>
#include <QString>

namespace backend {

class BackendClient;

// POST /auth/v1/recover {"email"}: the authentication service mails the address a link to set a
// new password. Sent with the anonymous key (no session needed); the service answers alike for an
// address it does not know. A refusal is thrown as AuthError, an unreachable service as
// NetworkError.
QCoro::Task<> resetPasswordForEmail(BackendClient &client, QString email);

}  // namespace backend
