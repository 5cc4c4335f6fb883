#include "core/app_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <optional>

#include "platform/files/damaged_file.h"
#include "platform/files/kept_file.h"
#include "platform/files/whole_file.h"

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

// Whether the store is a file in Qt's INI format (the native store is one outside Windows and
// macOS).
bool isIniFile(const QSettings &store) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return store.format() == QSettings::IniFormat;
#else
    Q_UNUSED(store);
    return true;
#endif
}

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
        if (QFileInfo::exists(file) && (store->status() == QSettings::FormatError ||
                                        (isIniFile(*store) && !plausibleIni(file)))) {
            QList<std::pair<QString, QVariant>> readable;
            for (const QString &key : store->allKeys()) readable.append({key, store->value(key)});
            store.reset();
            if (!kept_file::setAside(file, QStringLiteral("[prefs] ")).isEmpty()) {
                store = open();
                for (const auto &[key, value] : readable) store->setValue(key, value);
                commitSettings(*store);
            } else {
                store = open();
            }
        }
    }
    return store;
}

namespace {

// A file's bytes, or nothing when there is no file to read.
std::optional<QByteArray> fileBytes(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

// Whether `written`, the file Qt has just saved for `store`, holds the whole store. Qt writes the
// file through a buffered save that keeps a file the disk cut short (full, or over the process's
// file-size limit) and reports no error. A cut in a line leaves a file whose last line has no
// line break (every line Qt writes ends with one; a value never holds a raw one); a cut at a line
// end leaves out the keys after it, which a fresh reading of a copy shows. The copy is read by a
// QSettings of its own: one on the store's own file would share the store's cached copy.
bool writtenWhole(QSettings &store, const QString &file, const QByteArray &written) {
    // The keys of the store's own file: the native store also reads the organisation's and the
    // system's files, which it never writes.
    const bool fallbacks = store.fallbacksEnabled();
    store.setFallbacksEnabled(false);
    const QStringList keys = store.allKeys();
    store.setFallbacksEnabled(fallbacks);
    if (written.isEmpty()) return keys.isEmpty();
    if (!written.endsWith('\n')) return false;
    QTemporaryFile copy(file + QStringLiteral(".check-XXXXXX"));
    if (!copy.open() || copy.write(written) != written.size() || !copy.flush() ||
        copy.size() != written.size()) {
        // No room for the copy: the last line's break is all that can be checked.
        qWarning().noquote() << "[prefs] the saved settings file cannot be read back in full";
        return true;
    }
    copy.close();
    QSettings reading(copy.fileName(), QSettings::IniFormat);
    if (reading.status() != QSettings::NoError) return false;
    // The store's keys are named inside its open group.
    if (!store.group().isEmpty()) reading.beginGroup(store.group());
    QStringList readKeys = reading.allKeys();
    QStringList storeKeys = keys;
    readKeys.sort();
    storeKeys.sort();
    return readKeys == storeKeys;
}

// Puts the last good settings file back whole, or removes the file when there was none before
// (a file there was but that could not be read is not put back).
bool putBack(const QString &file, const std::optional<QByteArray> &lastGood, bool existed) {
    if (!lastGood) return !existed && (!QFileInfo::exists(file) || QFile::remove(file));
    whole_file::Options options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    return whole_file::write(file, *lastGood, options).written;
}

}  // namespace

bool commitSettings(QSettings &store) {
    const QString file = store.fileName();
    const bool iniFile = isIniFile(store);
    // The last good file, put back when Qt's save of the store is cut short.
    const bool existed = QFileInfo::exists(file);
    const std::optional<QByteArray> lastGood = iniFile ? fileBytes(file) : std::nullopt;
    store.sync();
    if (store.status() != QSettings::NoError) {
        kept_file::reportFailure(file, QStringLiteral("the preferences cannot be saved"));
        return false;
    }
    if (iniFile) {
        // A file left as it was (nothing to save) needs no check.
        const std::optional<QByteArray> written = fileBytes(file);
        if (written != lastGood && (!written || !writtenWhole(store, file, *written))) {
            const bool restored = putBack(file, lastGood, existed);
            // The store reads the put-back file again and holds what is on the disk; the values
            // of the failed save stay with whoever set them (the shared preferences keep theirs
            // for the session). A cut-short file that could not be replaced is not read: the
            // store keeps the whole values, and the next start sets the file aside.
            if (restored) store.sync();
            const QString what = !restored ? QStringLiteral("the last saved file cannot be put back")
                                 : lastGood ? QStringLiteral("the last saved file is kept")
                                            : QStringLiteral("the cut-short file is removed");
            kept_file::reportFailure(
                file, QStringLiteral("the preferences cannot be saved (No space left on device); ") + what);
            return false;
        }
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
