#include "core/app_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>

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

namespace {

// Whether the settings file looks as QSettings writes one: UTF-8 text whose lines are blank,
// comments, section headers or "key=value". QSettings reads past lines it does not understand
// and its next save drops them, so a damaged file would otherwise be rewritten without a copy.
bool plausibleIni(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty()) {
        qWarning().noquote() << "[prefs] the settings file is empty";
        return false;
    }
    if (!bytes.endsWith('\n')) {
        // Every line QSettings writes ends with a line break: this file was cut short.
        qWarning().noquote() << "[prefs] the settings file is cut short";
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError() || text.contains(QChar(0))) {
        qWarning().noquote() << "[prefs] the settings file is not text";
        return false;
    }
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) continue;
        if (line.indexOf(QLatin1Char('=')) > 0) continue;
        qWarning().noquote() << "[prefs] the settings file holds a line that is no setting";
        return false;
    }
    return true;
}

}  // namespace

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
        // The native store is an INI file as well outside Windows and macOS.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        const bool iniFile = store->format() == QSettings::IniFormat;
#else
        const bool iniFile = true;
#endif
        if (QFileInfo::exists(file) && (store->status() == QSettings::FormatError ||
                                        (iniFile && !plausibleIni(file)))) {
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
