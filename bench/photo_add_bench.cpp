// Adding photos to a location as the detail dialog does, against the local stand-in.
//
// From the computer: one photo file sent to the "upload-image" function from the file itself,
// then appended to the location's photo list, with the wall time and the growth of the process's
// resident set high-water mark (the stand-in runs on a thread of this process, so its share of
// the request is in it too), beside the floor of a plain copy of the same file on the same disk.
// A 200 MB photo is over the storage's file size limit (the hosted service's default of 50 MB,
// kept by the stand-in and by the client's setting): it is refused before any byte is sent, and
// nothing is appended. The 50 MB run, at the limit, is stored and appended.
//
// The client's own share of an upload: a 200 MB file sent to a sink that drops what it receives
// (the limit raised for it), from the file and, for comparison, read whole first as the upload
// once did; beside the floor of reading the same file in 64 KB pieces.
//
// From a shared folder link: 200 images listed, fetched 8 a call (each call copies its images
// into storage), then appended, beside the same listing, fetch and append calls made bare (one
// fetch of all 200).
#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/files/image_upload_service.h"
#include "services/locations/location_service.h"
#include "services/photos/location_photo_service.h"
#include "services/pool/dropbox_import_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;
using testing_support::LocalBackend;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kBatch = 8;  // images per fetch call, as the dialog asks for them
constexpr int kFolderImages = 200;
const QString kTree = QStringLiteral("bench-photo-add");

// ---- Peak memory

// A "VmRSS:" or "VmHWM:" figure of this process in kB (-1 where there is none).
qint64 statusKb(QByteArrayView field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The growth of the resident set's high-water mark over a run: the mark is set back to the
// current resident set at the start (Linux: "5" to clear_refs), and read at the end.
class PeakMemory {
public:
    void start() {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
        base_ = statusKb("VmRSS:");
    }
    // Megabytes above the resident set at start(); the largest of all runs is kept.
    void stop() {
        const qint64 hwm = statusKb("VmHWM:");
        if (hwm >= 0 && base_ >= 0) peakMb_ = std::max(peakMb_, double(hwm - base_) / 1024.0);
    }
    void report(benchmark::State &state) const { state.counters["peak_growth_MB"] = peakMb_; }

private:
    qint64 base_ = -1;
    double peakMb_ = 0;
};

// ---- The warnings of the upload service, to name why an upload was refused

std::mutex warningsLock;
QString lastUploadWarning;
QtMessageHandler previousHandler = nullptr;

void keepUploadWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (text.startsWith(QLatin1String("[upload]"))) {
        const std::lock_guard<std::mutex> hold(warningsLock);
        lastUploadWarning = text;
        return;
    }
    if (previousHandler) previousHandler(type, context, text);
}

QString takeUploadWarning() {
    const std::lock_guard<std::mutex> hold(warningsLock);
    return std::exchange(lastUploadWarning, QString());
}

// ---- The member, the location and the files

// One signed-in team owner with one location.
struct Member {
    QString team;
    qint64 location = 0;
    std::unique_ptr<backend::BackendClient> client;

    Member() {
        auto &lb = LocalBackend::shared();
        const QString email = lb.uniqueEmail(QStringLiteral("bench-photo-add"));
        const QString password = QStringLiteral("bench-password-1");
        const QString user = lb.createUser(email, password);
        team = lb.createTeam(QStringLiteral("Bench photo add"), user);
        const QString project = lb.createProject(team, QStringLiteral("Bench"));
        location = lb.sqlValue(QStringLiteral("insert into public.locations (team_id, project_id, "
                                              "nev) values ($1, $2, $3) returning id"),
                               {team, project, QStringLiteral("Bench photos")})
                       .toLongLong();
        backend::ClientOptions options;
        options.autoRefresh = false;
        options.useKeychain = false;
        options.storageFolder.clear();
        options.requestTimeoutMs = 120'000;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(email, password));
    }
    // The location without photos, as before the first run.
    void clearPhotos() const {
        LocalBackend::shared().sql(
            "update public.locations set kepek = '{}', kep_url = null where id = $1", {location});
    }
    int photoCount() const {
        return LocalBackend::shared()
            .sqlValue("select coalesce(cardinality(kepek), 0) from public.locations where id = $1",
                      {location})
            .toInt();
    }
};

Member &member() {
    static Member m;
    return m;
}

// A real small JPEG followed by zero padding up to `bytes`: the file chooser, the upload's type
// (taken from the name) and picture decoders all accept it.
QString writePhoto(const QString &path, qint64 bytes) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor(0x4a, 0x7f, 0xb0));
    QPainter(&img).fillRect(0, 16, 64, 12, QColor(0xe0, 0xa0, 0x30));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(jpeg);
    const QByteArray pad(int(kMiB), '\0');
    for (qint64 left = bytes - jpeg.size(); left > 0; left -= pad.size())
        f.write(pad.constData(), std::min<qint64>(left, pad.size()));
    return f.error() == QFileDevice::NoError ? path : QString();
}

struct PhotoFile {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kv-bench-XXXXXX")};
    QString path;
    explicit PhotoFile(qint64 megabytes) {
        path = writePhoto(dir.filePath(QStringLiteral("IMG_%1MB.jpg").arg(megabytes)),
                          megabytes * kMiB);
    }
};

// ---- From the computer

// What the dialog does for one chosen file: send it from the file with the type its name gives
// (a file over the limit is not sent), and append the stored address to the location. The
// address, or a null string when the upload failed (the reason went to the log).
QCoro::Task<QString> addFromComputer(backend::BackendClient &client, qint64 location,
                                     QString path) {
    const LocationPhotoService::FileType type = LocationPhotoService::fileTypeOf(path);
    ImageUploadService uploads(client);
    QCoro::Task<QString> sending = uploads.uploadFile(path, type.extension, type.contentType);
    const QString url = co_await std::move(sending);
    if (url.isEmpty()) co_return url;
    LocationService locations(client);
    QCoro::Task<QStringList> appending = locations.appendImages(location, QStringList{url});
    const QStringList list = co_await std::move(appending);
    co_return list.contains(url) ? url : QString();
}

void BM_AddFromComputer(benchmark::State &state) {
    const qint64 megabytes = state.range(0);
    Member &m = member();
    const PhotoFile photo(megabytes);
    if (photo.path.isEmpty()) {
        state.SkipWithError("the photo file could not be written");
        return;
    }
    previousHandler = qInstallMessageHandler(keepUploadWarnings);
    PeakMemory peak;
    bool stored = false;
    QString refusal;
    for (auto _ : state) {
        state.PauseTiming();
        m.clearPhotos();
        takeUploadWarning();
        peak.start();
        state.ResumeTiming();

        const QString url = await(addFromComputer(*m.client, m.location, photo.path));

        state.PauseTiming();
        peak.stop();
        stored = !url.isEmpty();
        refusal = takeUploadWarning();
        if (stored != (m.photoCount() == 1)) state.SkipWithError("photo list does not match");
        state.ResumeTiming();
    }
    qInstallMessageHandler(previousHandler);
    peak.report(state);
    state.counters["stored"] = stored ? 1 : 0;
    // Why the upload failed (the size limit, before anything was sent).
    if (!stored)
        state.SetLabel(QStringLiteral("refused: %1")
                           .arg(refusal.section(QLatin1String(" is "), 1))
                           .toStdString());
    state.SetBytesProcessed(state.iterations() * megabytes * kMiB);
}
BENCHMARK(BM_AddFromComputer)
    ->ArgName("MB")
    ->Arg(200)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

// The floor: the same file copied on the same disk.
void BM_PlainCopyFloor(benchmark::State &state) {
    const qint64 megabytes = state.range(0);
    const PhotoFile photo(megabytes);
    const QString target = photo.dir.filePath(QStringLiteral("copy.jpg"));
    PeakMemory peak;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        peak.start();
        state.ResumeTiming();

        const bool copied = QFile::copy(photo.path, target);

        state.PauseTiming();
        peak.stop();
        if (!copied) state.SkipWithError("the copy failed");
        state.ResumeTiming();
    }
    peak.report(state);
    state.SetBytesProcessed(state.iterations() * megabytes * kMiB);
}
BENCHMARK(BM_PlainCopyFloor)
    ->ArgName("MB")
    ->Arg(200)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

// ---- The client's share of an upload

// An HTTP server that answers the sign-in with a session it was given and every other request,
// once its body has come, with {"url": ...}; what it receives is dropped as it comes, so the
// process's memory holds only the client's share of an upload.
class Sink {
public:
    explicit Sink(QByteArray session) : session_(std::move(session)) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                auto state = std::make_shared<Exchange>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, state] { read(socket, *state); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket,
                                 &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    qint64 received = 0;

private:
    struct Exchange {
        QByteArray head;
        qint64 left = -1;  // body bytes still to come; -1 while the head comes
        bool signIn = false;
    };
    void read(QTcpSocket *socket, Exchange &x) {
        while (socket->bytesAvailable() > 0) {
            if (x.left < 0) {
                x.head += socket->read(4096);
                const qsizetype end = x.head.indexOf("\r\n\r\n");
                if (end < 0) continue;
                const QByteArray head = x.head.left(end).toLower();
                const QByteArray rest = x.head.mid(end + 4);
                x.signIn = head.contains("/auth/v1/token");
                const qsizetype at = head.indexOf("content-length:");
                x.left = at < 0 ? 0
                                : head.mid(at + 15, head.indexOf('\r', at) - at - 15)
                                      .trimmed()
                                      .toLongLong();
                x.left -= rest.size();
                received += rest.size();
                x.head.clear();
            } else {
                const qint64 n = socket->read(buffer_, sizeof buffer_);
                if (n <= 0) break;
                x.left -= n;
                received += n;
            }
            if (x.left <= 0) {
                const QByteArray body =
                    x.signIn ? session_ : QByteArray("{\"url\":\"http://127.0.0.1/sink.jpg\"}");
                socket->write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                x.left = -1;
            }
        }
    }
    QTcpServer server_;
    QByteArray session_;
    char buffer_[64 * 1024];
};

// A session of a real user of the stand-in, as its sign-in answers it.
QCoro::Task<QByteArray> realSession() {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("bench-photo-sink"));
    lb.createUser(email, QStringLiteral("bench-password-1"));
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email},
                                                      {QStringLiteral("password"),
                                                       QStringLiteral("bench-password-1")}})
                                .toJson(QJsonDocument::Compact);
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(lb.url() + QStringLiteral("/auth/v1/token?grant_type=password")));
    request.setRawHeader("apikey", lb.anonKey().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = nam.post(request, body);
    co_await qCoro(reply).waitForFinished();
    const QByteArray session = reply->readAll();
    reply->deleteLater();
    co_return session;
}

// state.range(1): 1 sends from the file, 0 reads the file whole first (the earlier upload).
void BM_UploadToSink(benchmark::State &state) {
    const qint64 megabytes = state.range(0);
    const bool fromFile = state.range(1) == 1;
    const PhotoFile photo(megabytes);
    Sink sink(await(realSession()));
    qputenv("KESTROVA_BACKEND_FILE_SIZE_LIMIT", QByteArray::number(2 * megabytes * kMiB));
    backend::ClientOptions options;
    options.autoRefresh = false;
    options.useKeychain = false;
    options.storageFolder.clear();
    options.requestTimeoutMs = 120'000;
    backend::BackendClient client(sink.url(), LocalBackend::shared().anonKey(), options);
    await(client.initialize());
    await(client.auth().signInWithPassword(QStringLiteral("sink@example.org"),
                                           QStringLiteral("-")));
    ImageUploadService uploads(client);
    PeakMemory peak;
    bool stored = true;
    for (auto _ : state) {
        state.PauseTiming();
        sink.received = 0;
        peak.start();
        state.ResumeTiming();

        QString url;
        if (fromFile) {
            url = await(uploads.uploadFile(photo.path, QStringLiteral("jpg"),
                                           QStringLiteral("image/jpeg")));
        } else {
            QFile file(photo.path);
            file.open(QIODevice::ReadOnly);
            QByteArray bytes = file.readAll();
            file.close();
            url = await(uploads.upload(std::move(bytes), QStringLiteral("jpg"),
                                       QStringLiteral("image/jpeg")));
        }

        state.PauseTiming();
        peak.stop();
        stored = stored && !url.isEmpty() && sink.received == megabytes * kMiB;
        state.ResumeTiming();
    }
    qunsetenv("KESTROVA_BACKEND_FILE_SIZE_LIMIT");
    if (!stored) state.SkipWithError("the sink did not receive the whole file");
    peak.report(state);
    state.SetLabel(fromFile ? "from the file" : "read whole first (the earlier upload)");
    state.SetBytesProcessed(state.iterations() * megabytes * kMiB);
}
BENCHMARK(BM_UploadToSink)
    ->ArgNames({"MB", "from_file"})
    ->Args({200, 1})
    ->Args({200, 0})
    ->Args({20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

// The floor: the same file read in 64 KB pieces.
void BM_ReadInPiecesFloor(benchmark::State &state) {
    const qint64 megabytes = state.range(0);
    const PhotoFile photo(megabytes);
    PeakMemory peak;
    for (auto _ : state) {
        state.PauseTiming();
        peak.start();
        state.ResumeTiming();
        QFile file(photo.path);
        file.open(QIODevice::ReadOnly);
        static char buffer[64 * 1024];
        qint64 total = 0;
        for (qint64 n; (n = file.read(buffer, sizeof buffer)) > 0;) total += n;
        benchmark::DoNotOptimize(total);
        state.PauseTiming();
        peak.stop();
        state.ResumeTiming();
    }
    peak.report(state);
    state.SetBytesProcessed(state.iterations() * megabytes * kMiB);
}
BENCHMARK(BM_ReadInPiecesFloor)
    ->ArgName("MB")
    ->Arg(200)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

// ---- From a shared folder link

QString folderLink() {
    return QStringLiteral("https://www.dropbox.com/scl/fo/%1/h").arg(kTree);
}

// The request that puts up a shared folder of 200 images in the stand-in (built outside the
// coroutine: its names are not ASCII).
QByteArray folderBody() {
    QJsonArray files;
    for (int n = 0; n < kFolderImages; ++n)
        files.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("pa-%1").arg(n)},
            {QStringLiteral("path"),
             QStringLiteral("/Gödöllői kastély/%1.%2")
                 .arg(n, 3, 10, QLatin1Char('0'))
                 .arg(n % 4 == 3 ? QStringLiteral("png") : QStringLiteral("jpg"))}});
    return QJsonDocument(QJsonObject{{QStringLiteral("mode"), QStringLiteral("tree")},
                                     {QStringLiteral("tree"), kTree},
                                     {QStringLiteral("files"), files}})
        .toJson(QJsonDocument::Compact);
}

// Puts the folder up with the service role; whether the stand-in took it.
QCoro::Task<bool> putFolder() {
    auto &lb = LocalBackend::shared();
    const QByteArray body = folderBody();
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(lb.url() + QStringLiteral("/functions/v1/dropbox-images")));
    request.setRawHeader("apikey", lb.serviceKey().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + lb.serviceKey().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = nam.post(request, body);
    co_await qCoro(reply).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    co_return status == 204;
}

// What the dialog does with a link: the listing, the images fetched 8 a call in order, then the
// fetched addresses appended. The new photo list.
QCoro::Task<QStringList> importBatched(backend::BackendClient &client, qint64 location,
                                       QString link) {
    DropboxImportService dropbox(client);
    QCoro::Task<QList<QJsonObject>> listing = dropbox.listImages(link);
    const QList<QJsonObject> items = co_await std::move(listing);
    QStringList urls;
    const int n = int(items.size());
    for (int start = 0; start < n; start += kBatch) {
        const int end = std::min(n, start + kBatch);
        QCoro::Task<QStringList> fetching = dropbox.fetchBatch(items.mid(start, end - start));
        const QStringList got = co_await std::move(fetching);
        urls.append(got);
    }
    if (urls.isEmpty()) co_return QStringList();
    LocationService locations(client);
    QCoro::Task<QStringList> appending = locations.appendImages(location, urls);
    const QStringList list = co_await std::move(appending);
    co_return list;
}

// The same calls bare: the listing, one fetch of every image, the append.
QCoro::Task<QStringList> importBare(backend::BackendClient &client, qint64 location,
                                    QString link) {
    DropboxImportService dropbox(client);
    QCoro::Task<QList<QJsonObject>> listing = dropbox.listImages(link);
    const QList<QJsonObject> items = co_await std::move(listing);
    QCoro::Task<QStringList> fetching = dropbox.fetchBatch(items);
    const QStringList urls = co_await std::move(fetching);
    LocationService locations(client);
    QCoro::Task<QStringList> appending = locations.appendImages(location, urls);
    const QStringList list = co_await std::move(appending);
    co_return list;
}

template <typename Import>
void runImport(benchmark::State &state, Import import) {
    Member &m = member();
    if (!await(putFolder())) {
        state.SkipWithError("the shared folder could not be put up");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        m.clearPhotos();
        state.ResumeTiming();

        const QStringList list = await(import(*m.client, m.location, folderLink()));

        state.PauseTiming();
        if (list.size() != kFolderImages) state.SkipWithError("not every image was added");
        state.ResumeTiming();
    }
    state.counters["images_per_s"] = benchmark::Counter(
        double(kFolderImages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ImportFolderOf200InBatchesOf8(benchmark::State &state) { runImport(state, importBatched); }
BENCHMARK(BM_ImportFolderOf200InBatchesOf8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

void BM_ImportFolderOf200BareFloor(benchmark::State &state) { runImport(state, importBare); }
BENCHMARK(BM_ImportFolderOf200BareFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

}  // namespace
