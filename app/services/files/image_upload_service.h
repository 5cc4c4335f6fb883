#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace backend {
class BackendClient;
}

// Sends the bytes of one image to the backend function "upload-image", which stores it and
// answers {"url": <its public address>}:
//
//     POST <backend>/functions/v1/upload-image?ext=<extension>&ct=<content type>
//     Authorization: Bearer <the signed-in user's access token>
//     apikey: <anonymous key>
//     content-type: <content type>
//
// The extension goes out as given (URL-encoded); the content type is the caller's, or follows the
// extension ("png", "gif" and "webp" in any case give image/png, image/gif and image/webp,
// everything else image/jpeg).
// Uploads are made on behalf of a user: with nobody signed in nothing is sent. An upload that
// makes no progress for timeoutMs() (sending the body or waiting for the answer) is abandoned.
//
//     ImageUploadService uploads;
//     const QString url = co_await uploads.upload(bytes, QStringLiteral("jpg"));
//     if (url.isNull()) ...  // failed; the reason went to the log
class ImageUploadService {
public:
    // Uses the application's backend client.
    ImageUploadService();
    explicit ImageUploadService(backend::BackendClient &client);

    static constexpr int kTimeoutMs = 60'000;
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    int timeoutMs() const { return timeoutMs_; }

    static QString contentTypeFor(const QString &extension);

    // The public URL of the stored image, or a null string when the upload failed (nobody
    // signed in, no connection, a time-out, an answer other than 200 with a JSON object).
    QCoro::Task<QString> upload(QByteArray bytes, QString extension) const;
    // The same with the content type the caller names. With an `objectKey` (the upload queue's,
    // fixed when the photo is queued) the request carries "&key=<objectKey>": the function
    // stores the image under that key and overwrites what an earlier try stored there, so an
    // upload sent again after its answer was lost stores nothing new.
    QCoro::Task<QString> upload(QByteArray bytes, QString extension, QString contentType,
                                QString objectKey = {}) const;
    // The same for the file at `path`, its body read from the file as it goes out (never whole
    // into memory). A file larger than fileSizeLimit() is refused at once, before anything is
    // sent (the backend would refuse it only after the whole body); so is an empty or unreadable
    // one.
    QCoro::Task<QString> uploadFile(QString path, QString extension, QString contentType,
                                    QString objectKey = {}) const;

    // The largest file the backend stores (the configuration's "backend/file_size_limit").
    static qint64 fileSizeLimit();
    static bool isTooLarge(qint64 bytes) { return bytes > fileSizeLimit(); }

private:
    backend::BackendClient &client() const;
    // Sends `bytes`, or the file at `path` when it is not empty.
    QCoro::Task<QString> send(QByteArray bytes, QString path, QString extension,
                              QString contentType, QString objectKey) const;

    backend::BackendClient *client_ = nullptr;  // null: the application's, looked up per call
    int timeoutMs_ = kTimeoutMs;
};
