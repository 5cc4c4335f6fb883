/*
 * Turns exceptions into text and tells offline failures from the rest, by type first and then by
 * words in that text. The exception_ptr forms rethrow what they hold to reach the typed forms, so
 * both agree on a std::exception.
 */
#include "services/offline/offline_util.h"

#include <array>

#include "platform/backend/backend_error.h"

QString errorText(const std::exception &error) {
    // The prefix holds "network" once lowered, so isOfflineError finds a marker whatever the
    // message says.
    if (auto *network = dynamic_cast<const backend::NetworkError *>(&error))
        return QStringLiteral("NetworkError: ") + network->message();
    if (auto *backendError = dynamic_cast<const backend::BackendError *>(&error))
        return backendError->message();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isOfflineError(const std::exception &error) {
    // The backend was reached and said no.
    if (dynamic_cast<const backend::QueryError *>(&error) ||
        dynamic_cast<const backend::AuthError *>(&error) ||
        dynamic_cast<const backend::StorageError *>(&error))
        return false;
    static const std::array<QString, 8> markers{
        QStringLiteral("socket"),          QStringLiteral("failed host"),
        QStringLiteral("clientexception"), QStringLiteral("connection"),
        QStringLiteral("network"),         QStringLiteral("timeout"),
        QStringLiteral("timed out"),       QStringLiteral("xmlhttprequest")};
    // The markers are lower case, so "Connection refused" matches only after lowering.
    const QString text = errorText(error).toLower();
    for (const QString &marker : markers)
        if (text.contains(marker)) return true;
    return false;
}

bool isOfflineError(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isOfflineError(e);
    } catch (...) {
        // Something thrown that is no std::exception counts as not offline, so callers rethrow it
        // instead of queuing.
        return false;
    }
}
