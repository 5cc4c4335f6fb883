#include "shell/startup_args.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <QFile>

#include "core/app_paths.h"
#include "services/budget/budget_version_viewer.h"

namespace {

// The text a value shows when printed: texts as they are, numbers without a needless fraction,
// booleans as "true"/"false", arrays and objects as compact JSON.
QString textOf(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double:
            return QString::number(value.toDouble(), 'g', 17);
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(
                QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        default:
            return {};
    }
}

}  // namespace

std::optional<ViewerWindowArgs> viewerWindowArgs(const QStringList &arguments) {
    if (arguments.isEmpty() || arguments.first() != QLatin1String("multi_window"))
        return std::nullopt;
    ViewerWindowArgs out;
    if (arguments.size() >= 2) out.windowId = arguments.at(1);
    QString raw = arguments.size() >= 3 ? arguments.at(2) : QStringLiteral("{}");
    if (raw.startsWith(QLatin1Char('@'))) {
        // The argument text kept in an owner-only file by the opener: read once, then gone.
        // Only the opener's own files are read, so a command line cannot make the viewer read
        // or delete another file.
        const QString path = raw.mid(1);
        raw = QStringLiteral("{}");
        if (isViewerArgsFile(path)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) raw = QString::fromUtf8(file.readAll());
            file.close();
            QFile::remove(path);
        }
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) out.args = doc.object();
    const QJsonValue lang = out.args.value(QStringLiteral("lang"));
    out.lang = (lang.isUndefined() || lang.isNull()) ? QStringLiteral("hu") : textOf(lang);
    return out;
}

QString storedAppLang() {
    const QVariant value = AppPaths::settings()->value(QStringLiteral("app_lang"));
    if (!value.isValid() || value.isNull()) return QStringLiteral("en");
    return value.toString();
}
