/*
 * Saves an exported workbook in two steps, first to the local exports folder and then, if uploads
 * are on, to the project's storage. Only the first step can fail the export: its error reaches the
 * caller, while an upload error becomes a flag in the result. save() runs the same path and drops
 * that flag.
 */
#include "services/budget/budget_export_file.h"

#include <QDir>
#include <QRegularExpression>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/files/whole_file.h"
#include "services/files/storage_service.h"

// "Day 3 / Night" becomes "DAY_3_NIGHT". Accented letters are outside A-Z and are replaced too, so
// "Tér 5" gives "T_R_5".
QString BudgetExportFile::namePart(const QString &text) {
    static const QRegularExpression others(QStringLiteral("[^A-Z0-9]+"));
    QString out = text.toUpper();
    out.replace(others, QStringLiteral("_"));
    return out;
}

QCoro::Task<QString> BudgetExportFile::save(backend::BackendClient &client, QString fileName, QByteArray bytes) {
    QCoro::Task<Saved> storing = store(client, fileName, bytes);
    const Saved saved = co_await std::move(storing);
    co_return saved.path;
}

QString BudgetExportFile::Saved::message() const {
    return uploadFailed ? path + kestrova::tr(QStringLiteral(" (a projektmappába nem sikerült feltölteni)"))
                        : path;
}

QCoro::Task<BudgetExportFile::Saved> BudgetExportFile::store(backend::BackendClient &client, QString fileName,
                                                             QByteArray bytes) {
    Saved saved;
    saved.path = QDir(AppPaths::exportsDir()).filePath(fileName);
    // Whole or not at all: a failed write leaves the file of that name as it was.
    QCoro::Task<> writing = whole_file::saveInBackground(saved.path, bytes);
    // Awaited outside the try block, so a failed local write throws and the upload is never
    // reached.
    co_await std::move(writing);
    try {
        // With uploads off, uploadFailed stays false and message() is the bare path.
        if (exportUploadDocs().value()) {
            StorageService storage(client);
            const QString folder = QStringLiteral("02_Budget");
            // The content type is fixed to .xlsx, so the bytes must be such a workbook.
            const QString type = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
            QCoro::Task<> upload = storage.uploadBytes(folder, fileName, bytes, type);
            co_await std::move(upload);
        }
    } catch (...) {
        // The file is saved; the caller tells the user the project's copy is missing.
        saved.uploadFailed = true;
    }
    co_return saved;
}
