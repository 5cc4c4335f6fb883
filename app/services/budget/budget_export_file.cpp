#include "services/budget/budget_export_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "services/files/storage_service.h"

QString BudgetExportFile::namePart(const QString &text) {
    static const QRegularExpression others(QStringLiteral("[^A-Z0-9]+"));
    QString out = text.toUpper();
    out.replace(others, QStringLiteral("_"));
    return out;
}

QCoro::Task<QString> BudgetExportFile::save(backend::BackendClient &client, QString fileName, QByteArray bytes) {
    const QString path = QDir(AppPaths::exportsDir()).filePath(fileName);
    // QSaveFile writes beside the target and renames at the end, so a failed write leaves the
    // file of that name as it was. Unbuffered, because a buffered write that the disk cuts short
    // (full, or over the size limit) is still committed, leaving a truncated workbook.
    QFuture<QString> writing = QtConcurrent::run([path, bytes]() -> QString {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
        if (file.write(bytes) != bytes.size())
            return file.errorString().isEmpty() || file.error() == QFileDevice::NoError
                       ? QStringLiteral("a lemez nem fogadta a teljes fájlt")
                       : file.errorString();
        if (!file.commit()) return file.errorString();
        return {};
    });
    const QString error = co_await writing;
    if (!error.isEmpty())
        throw std::runtime_error(QStringLiteral("A fájl nem menthető: %1 (%2)").arg(path, error).toStdString());
    try {
        if (exportUploadDocs().value()) {
            StorageService storage(client);
            const QString folder = QStringLiteral("02_Budget");
            const QString type = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
            QCoro::Task<> upload = storage.uploadBytes(folder, fileName, bytes, type);
            co_await std::move(upload);
        }
    } catch (...) {
        // The file is saved; the copy in the project's folder waits for the next export.
    }
    co_return path;
}
