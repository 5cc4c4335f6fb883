/*
 * Sorts a kept JSON file into missing, damaged or read, and puts an unusable one under a free name
 * beside it. readJson() leaves the file alone whatever it finds, so keeping a damaged file means
 * calling setAside() before its path is written again.
 */
#include "platform/files/damaged_file.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>

namespace kept_file {

QString setAside(const QString &path, const QString &logPrefix, bool move) {
    const QFileInfo info(path);
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target;
    // The stamp is only as fine as one second, so a second file set aside within it gets "-1", the
    // next "-2"; rename and copy both refuse an existing target.
    for (int n = 0;; ++n) {
        target = info.absoluteDir().filePath(
            QStringLiteral("%1.unreadable-%2%3.%4")
                .arg(info.completeBaseName(), stamp,
                     n ? QStringLiteral("-") + QString::number(n) : QString(),
                     info.suffix().isEmpty() ? QStringLiteral("json") : info.suffix()));
        if (!QFileInfo::exists(target)) break;
    }
    const bool ok = move ? QFile::rename(path, target) : QFile::copy(path, target);
    qWarning().noquote() << QStringLiteral("%1unreadable file %2 kept as %3%4")
                                .arg(logPrefix, info.fileName(), QFileInfo(target).fileName(),
                                     ok ? QString() : QStringLiteral(" (failed)"));
    return ok ? target : QString();
}

KeptJson readJson(const QString &path, bool expectArray) {
    KeptJson out;
    QFile file(path);
    if (!file.exists()) return out;
    // Assumed from here on, so a failed open, a parse error and a wrong top-level shape all return
    // Damaged with an empty doc.
    out.state = KeptJson::State::Damaged;
    if (!file.open(QIODevice::ReadOnly)) return out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || doc.isArray() != expectArray ||
        (!expectArray && !doc.isObject()))
        return out;
    out.state = KeptJson::State::Read;
    out.doc = doc;
    return out;
}

}  // namespace kept_file
