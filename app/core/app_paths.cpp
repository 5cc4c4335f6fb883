#include "core/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include "platform/files/damaged_file.h"
#include "platform/files/kept_file.h"

namespace AppPaths {
namespace {

QString ensured(const QString &path) {
    QDir().mkpath(path);
    return path;
}

// A folder only the program uses: created when missing and kept owner-only.
QString ownFolder(const QString &path) {
    kept_file::ensureFolder(path);
    kept_file::makeOwnerOnlyFolder(path);
    return path;
}

QString underHome(const QString &sub) { return ensured(QDir(homeOverride()).filePath(sub)); }

}  // namespace

QString homeOverride() { return qEnvironmentVariable("KESTROVA_HOME"); }

QString appSupportDir() {
    if (!homeOverride().isEmpty()) return ownFolder(QDir(homeOverride()).filePath(QStringLiteral("support")));
    return ownFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString documentsDir() {
    if (!homeOverride().isEmpty()) return underHome(QStringLiteral("Documents"));
    return ensured(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString downloadsDir() {
    if (!homeOverride().isEmpty()) return underHome(QStringLiteral("Downloads"));
    QString dl = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return ensured(dl.isEmpty() ? documentsDir() : dl);
}

QString exportsDirFor(const QString &folder) {
    const qsizetype at = folder.indexOf(QLatin1String("/Library/Containers/"));
    if (at > 0) return folder.left(at) + QStringLiteral("/Downloads");
    return folder;
}

QString exportsDir() {
    // downloadsDir() already falls back to the documents folder where the platform has none.
    return ensured(exportsDirFor(downloadsDir()));
}

QString tempDir() {
    if (!homeOverride().isEmpty()) return underHome(QStringLiteral("tmp"));
    return ensured(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                       .filePath(QStringLiteral("kestrova")));
}

QString configDir() {
    if (!homeOverride().isEmpty()) return ownFolder(QDir(homeOverride()).filePath(QStringLiteral("config")));
    return ownFolder(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

std::unique_ptr<QSettings> settings() {
    const auto open = [] {
        return !homeOverride().isEmpty()
                   ? std::make_unique<QSettings>(
                         QDir(configDir()).filePath(QStringLiteral("settings.ini")),
                         QSettings::IniFormat)
                   : std::make_unique<QSettings>(QStringLiteral("Kestrova"),
                                                 QStringLiteral("Kestrova"));
    };
    std::unique_ptr<QSettings> store = open();
    // QSettings never writes over a file it could not read, so every later save would fail. The
    // damaged file is moved aside (the log says where) and the values that could be read go into
    // a new file, which the saves then rewrite.
    static QSet<QString> checked;
    const QString file = store->fileName();
    if (!checked.contains(file)) {
        checked.insert(file);
        if (store->status() == QSettings::FormatError && QFileInfo::exists(file)) {
            QList<std::pair<QString, QVariant>> readable;
            for (const QString &key : store->allKeys()) readable.append({key, store->value(key)});
            store.reset();
            if (!kept_file::setAside(file, QStringLiteral("[prefs] ")).isEmpty()) {
                store = open();
                for (const auto &[key, value] : readable) store->setValue(key, value);
                store->sync();
            } else {
                store = open();
            }
        }
    }
    return store;
}

bool commitSettings(QSettings &store) {
    store.sync();
    const QString file = store.fileName();
    if (store.status() != QSettings::NoError) {
        kept_file::reportFailure(file, QStringLiteral("the preferences cannot be saved"));
        return false;
    }
    if (store.format() == QSettings::IniFormat) kept_file::makeOwnerOnlyFile(file);
    return true;
}

bool saveSetting(const QString &key, const QVariant &value) {
    const auto store = settings();
    store->setValue(key, value);
    return commitSettings(*store);
}

QString appSupportFile(const QString &name) { return QDir(appSupportDir()).filePath(name); }

}  // namespace AppPaths
