#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

#include "services/ai/ai_chat_controller.h"

class StorageService;

// The files a user attaches to an assistant message: which kinds travel and how (pictures as
// their bytes, PDF files uploaded to the project's storage and sent as a link, workbooks and
// documents as their text, plain-text files decoded), and saving the attached files into one of
// the project's standard document folders.
class ChatFiles {
public:
    static constexpr qint64 kMaxImageBytes = 3'800'000;
    static constexpr qint64 kMaxPdfBytes = 32'000'000;
    static constexpr qsizetype kMaxTextChars = 60'000;

    // A file attached with its name and bytes.
    using File = QPair<QString, QByteArray>;

    explicit ChatFiles(StorageService &storage);

    // The name of a file from its path: the part after the last "/" or "\".
    static QString baseName(const QString &path);
    // The text after the last "." in lower case; the whole name when it has none.
    static QString extensionOf(const QString &name);
    // The endings the file dialog offers.
    static const QStringList &dialogEndings();
    // The standard folder of the project's documents suggested for a file name.
    static QString suggestFolder(const QString &name);
    // A text file's content: UTF-8, or Latin-1 when the bytes are not valid UTF-8.
    static QString decodeText(const QByteArray &bytes);

    // What to show while a file is being prepared: name + " feltöltése…" for a PDF that will
    // be uploaded, else nothing.
    static QString progressText(const QString &name, qint64 size);
    struct Prepared {
        std::optional<ChatAttachment> attachment;  // none when refused
        QString message;                          // why it was refused
    };
    // Checks and prepares one file.
    QCoro::Task<Prepared> prepare(QString name, QByteArray bytes);

    // Of the files, the names that `folder` holds already.
    QCoro::Task<QStringList> existingNames(QList<File> files, QString folder);
    struct SaveResult {
        int saved = 0;
        QStringList failed;  // the names whose upload failed, in order
    };
    // Uploads every file into `folder` under its own name; a failed one does not stop the rest.
    QCoro::Task<SaveResult> saveToDocs(QList<File> files, QString folder);

private:
    StorageService &storage_;
};
