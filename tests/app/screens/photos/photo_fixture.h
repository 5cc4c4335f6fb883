#pragma once

// A signed-in team member with a project and a detail-dialog stand-in window, and real photos
// stored through the backend's "upload-image" function.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTcpSocket>
#include <QWidget>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "models/location.h"
#include "services/files/image_upload_service.h"
#include "support/project_fixture.h"
#include "support/task_runner.h"
#include "theme/theme.h"

namespace photo_fixture {

using testing_support::LocalBackend;
using testing_support::runTask;

// A picture of its own colour with a band across it, as PNG bytes.
inline QByteArray pngBytes(int n, QSize size = QSize(64, 48)) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((n * 47) % 360, 160, 210));
    QPainter p(&img);
    p.fillRect(0, size.height() / 3, size.width(), size.height() / 4,
               QColor::fromHsv((n * 47 + 180) % 360, 200, 120));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

class PhotoTest : public project_fixture::SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        // The shared picture cache fetches plain http only from the program's own backend.
        if (!backend::BackendClient::hasInstance()) {
            backend::ClientOptions options;
            options.storageFolder = AppPaths::appSupportDir();
            options.useKeychain = false;
            options.autoRefresh = false;
            backend::BackendClient::init(LocalBackend::shared().url(),
                                         LocalBackend::shared().anonKey(), options);
        }
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
        window.setLocale(QLocale(QStringLiteral("hu")));
        window.resize(1100, 760);
        window.show();
    }
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        SignedInProject::TearDown();
    }

    // `n` photos stored in the public bucket; their URLs.
    QStringList uploadPhotos(int n, QSize size = QSize(64, 48)) const {
        ImageUploadService uploads(*client);
        QStringList urls;
        for (int i = 0; i < n; ++i) {
            const QString url =
                runTask(uploads.upload(pngBytes(i + 1 + seed_++ * 13, size), QStringLiteral("png")));
            EXPECT_FALSE(url.isEmpty());
            urls.append(url);
        }
        return urls;
    }
    // An address of the backend that answers 404.
    static QString missingPhoto(int n = 0) {
        return LocalBackend::shared().url() +
               QStringLiteral("/storage/v1/object/public/public/missing/%1.png").arg(n);
    }

    // A location of the team with these photos and main photo.
    Location locationWith(const QStringList &urls, const QString &cover = {}) const {
        const qint64 id = makeLocation(QStringLiteral("Villa Rosa"));
        LocalBackend::shared().sql(
            QStringLiteral("update public.locations set kepek = $2::text[], kep_url = $3 "
                           "where id = $1"),
            {id, urls, cover.isEmpty() ? QVariant() : QVariant(cover)});
        return stored(id);
    }
    static Location stored(qint64 id) { return Location::fromMap(row(id)); }

    // The newest snack bar's text (a replaced one is deleted only later).
    QString snackText() const {
        const auto labels = window.findChildren<QLabel *>(QStringLiteral("snackText"));
        return labels.isEmpty() ? QString() : labels.last()->text();
    }

    QWidget window;
    mutable int seed_ = 0;
};

// Lines up the next reply of the "dropbox-images" stand-in as the service role, blocking (the
// server runs on a thread of its own), so it can be called from inside an operation.
inline int scriptDropboxReply(const QByteArray &replyJson, int status) {
    auto &lb = LocalBackend::shared();
    const QByteArray body = "{\"mode\":\"script\",\"status\":" + QByteArray::number(status) +
                            ",\"reply\":" + replyJson + "}";
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), lb.port());
    if (!socket.waitForConnected(5000)) return -1;
    const QByteArray key = lb.serviceKey().toUtf8();
    socket.write("POST /functions/v1/dropbox-images HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: application/json\r\nConnection: close\r\napikey: " + key +
                 "\r\nAuthorization: Bearer " + key + "\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    const QList<QByteArray> first = answer.left(answer.indexOf('\r')).split(' ');
    return first.size() > 1 ? first[1].toInt() : -1;
}

}  // namespace photo_fixture
