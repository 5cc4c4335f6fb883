/*
 * Exports the open project into one ZIP in two stages. archive() first reads the rows of the
 * chosen groups' tables into a JSON object in memory, noting each table name in a list; only then
 * does it open the ZIP, so a failed read leaves nothing on disk to clean up. That list feeds the
 * manifest and sets the key order of data.json. Child tables take their parents' ids from rows
 * already in memory, so parents have to be read first. ZipOut does its reading and writing at
 * close(), which is why the temporary document files have to stay until then.
 */
#include "services/docs/project_archive_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <zip.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/postgrest_encoding.h"
#include "services/files/storage_service.h"
#include "services/frame/error_reporter.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {

// The text is stored as UTF-8, so the accented letters of the messages survive in what().
std::runtime_error failure(const QString &text) {
    return std::runtime_error(text.toStdString());
}

// The ZIP being written: entries are added, then the whole file is written at close(). Buffers
// and files given to it must last until then. Dropped unwritten when closing never happened.
class ZipOut {
public:
    explicit ZipOut(const QString &path) {
        int code = 0;
        // ZIP_TRUNCATE ignores what an existing file of that name holds, so a leftover partial
        // file adds no entries to the new archive.
        zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!zip_) {
            // A failed open gives no handle to ask for a message, so the bare code is turned into
            // text through an error object. The text is copied before that object is released.
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw failure(QStringLiteral("A ZIP nem írható: ") + text);
        }
    }
    ~ZipOut() {
        if (zip_) zip_discard(zip_);
    }
    // The handle has one owner; a copy would discard the same zip_t a second time.
    ZipOut(const ZipOut &) = delete;
    ZipOut &operator=(const ZipOut &) = delete;

    void addBytes(const QString &name, const QByteArray &bytes) {
        // libzip keeps the pointer and does not copy the bytes; the final 0 also tells it not to
        // free them. The stored QByteArray shares the caller's data and holds it alive, and if the
        // caller changes its own array later, that one detaches and this one stays as it was.
        buffers_.push_back(bytes);
        const QByteArray &kept = buffers_.back();
        zip_source_t *source = zip_source_buffer(zip_, kept.constData(), zip_uint64_t(kept.size()), 0);
        add(name, source);
    }
    void addFile(const QString &name, const QString &file) {
        // Offset 0 and length -1 take the file from its start to its end. The content is read at
        // close(), so a file deleted or changed before that would break the archive.
        zip_source_t *source = zip_source_file(zip_, QFile::encodeName(file).constData(), 0, -1);
        add(name, source);
    }
    void close() {
        // A failed zip_close leaves the handle open, so zip_ is cleared only after success and the
        // destructor still discards it on failure.
        if (zip_close(zip_) < 0) throw failure(QStringLiteral("A ZIP nem írható: ") + QString::fromUtf8(zip_strerror(zip_)));
        zip_ = nullptr;
    }

private:
    void add(const QString &name, zip_source_t *source) {
        if (!source) throw failure(QStringLiteral("A ZIP nem írható: ") + QString::fromUtf8(zip_strerror(zip_)));
        if (zip_file_add(zip_, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // The archive takes over the source only when zip_file_add succeeds; after a failure
            // it is still ours to free.
            zip_source_free(source);
            throw failure(QStringLiteral("A ZIP nem írható: ") + QString::fromUtf8(zip_strerror(zip_)));
        }
    }

    // Null once close() has succeeded, which is how the destructor knows there is nothing to
    // discard.
    zip_t *zip_ = nullptr;
    std::deque<QByteArray> buffers_;
};

// A table this backend does not have (its feature is not deployed there): PostgREST's "no such
// table" or PostgreSQL's own.
bool tableMissing(const backend::QueryError &e) {
    return e.code() == QLatin1String("PGRST205") || e.code() == QLatin1String("42P01");
}

// How many parent ids one read of child rows names.
constexpr qsizetype kIdsPerRead = 200;

}  // namespace

// The keys have to match those of groups(). archive() skips a group whose flag reads false, so a
// group added there without a line here would be left out with no error.
bool ArchiveOptions::group(const QString &key) const {
    if (key == QLatin1String("pool")) return pool;
    if (key == QLatin1String("budget")) return budget;
    if (key == QLatin1String("secu")) return secu;
    if (key == QLatin1String("timesheet")) return timesheet;
    if (key == QLatin1String("recce")) return recce;
    if (key == QLatin1String("maps")) return maps;
    if (key == QLatin1String("todo")) return todo;
    if (key == QLatin1String("petty")) return petty;
    return false;
}

// An unknown key changes nothing.
void ArchiveOptions::setGroup(const QString &key, bool on) {
    if (key == QLatin1String("pool")) pool = on;
    else if (key == QLatin1String("budget")) budget = on;
    else if (key == QLatin1String("secu")) secu = on;
    else if (key == QLatin1String("timesheet")) timesheet = on;
    else if (key == QLatin1String("recce")) recce = on;
    else if (key == QLatin1String("maps")) maps = on;
    else if (key == QLatin1String("todo")) todo = on;
    else if (key == QLatin1String("petty")) petty = on;
}

// The order matters: archive() reads the tables in it, and the manifest and data.json repeat it.
// The list is built on the first call and lives until the program ends, so the reference may be
// kept.
const QList<std::pair<QString, QStringList>> &ProjectArchiveService::groups() {
    static const QList<std::pair<QString, QStringList>> g{
        {"pool", {"folders", "locations", "location_annex"}},
        {"budget", {"budget_phases", "budget_team", "budget_items", "budget_extras", "budget_lap_flags", "budget_versions"}},
        {"secu", {"security_params", "security_fees", "security_locations", "security_settlements"}},
        {"timesheet", {"timesheet_entries", "timesheet_invoices"}},
        {"recce", {"recces"}},
        {"maps", {"map_layers", "map_features", "map_units", "locmap_documents", "locmap_note_blocks",
                  "location_map_assets", "travel_pairs"}},
        {"todo", {"todos", "notes"}},
        {"petty", {"petty_header", "petty_advances", "petty_handovers"}},
    };
    return g;
}

// "Kút 2.0: vége" on 5 March 2024 loses the dot and the colon and becomes
// "Kút_20_vége_archiv_20240305.zip". Slashes go too, so a title cannot add a folder to the path.
// The accented ranges go by code point, so letters between their ends, such as "č", stay as well.
QString ProjectArchiveService::fileName(const QString &title, const QDate &day) {
    static const QRegularExpression removed(QStringLiteral("[^A-Za-z0-9á-űÁ-Ű _-]"));
    QString clean = title;
    clean.remove(removed);
    clean.replace(QLatin1Char(' '), QLatin1Char('_'));
    return clean + QStringLiteral("_archiv_") + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip");
}

ProjectArchiveService::ProjectArchiveService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &ProjectArchiveService::client() const {
    // client_ turns null when the client object is destroyed, so table reads fetch it here each
    // time and keep no reference of their own across a co_await.
    return backend::requireClient(client_);
}

// The parameters are taken by value because a coroutine may outlive its caller's arguments while
// it is suspended. Without a team, folders and locations are filtered by project alone, like the
// other tables.
QCoro::Task<QJsonArray> ProjectArchiveService::readTable(QString table, QString projectId,
                                                         std::optional<QString> teamId) {
    backend::Query query = client().from(table).select(QStringLiteral("*"));
    if ((table == QLatin1String("folders") || table == QLatin1String("locations")) && teamId) {
        // The team-wide rows (no project) come along with the project's own.
        query.eq(QStringLiteral("team_id"), *teamId)
            .orFilter(backend::postgrest::term(QStringLiteral("project_id"), QStringLiteral("eq"), projectId) +
                      QLatin1Char(',') +
                      backend::postgrest::term(QStringLiteral("project_id"), QStringLiteral("is"), QJsonValue::Null));
    } else {
        query.eq(QStringLiteral("project_id"), projectId);
    }
    // Sorting by id makes two archives of the same rows list them in the same order.
    query.order(QStringLiteral("id"));
    co_return co_await query.fetchAll();
}

QCoro::Task<QString> ProjectArchiveService::archive(ArchiveOptions options, Progress progress) {
    const auto report = [&progress](const QString &text) {
        // Calling an empty std::function throws, and progress is empty by default.
        if (progress) progress(text);
    };
    // Project and team are copied once here, so switching either while the reads are suspended
    // cannot mix two projects in one archive.
    const std::optional<Project> project = currentProject().value();
    if (!project) throw failure(QStringLiteral("Nincs megnyitott projekt."));
    const std::optional<QString> teamId = currentTeamId();
    if (options.documents && !teamId)
        throw failure(kestrova::tr(QStringLiteral("A dokumentumok archiválásához csapatot kell választani.")));
    const QString projectId = project->id;

    report(QStringLiteral("Projekt-adatok…"));
    QJsonObject data;
    // The names in reading order. Each insert into data needs its name appended here as well,
    // since data.json is written by walking this list and a table missing from it would not be
    // saved.
    QStringList tartalom;
    {
        // The project row is found by its own id, not by project_id, so readTable() does not fit
        // it.
        QCoro::Task<QJsonArray> reading = client()
                                              .from(QStringLiteral("projects"))
                                              .select(QStringLiteral("*"))
                                              .eq(QStringLiteral("id"), projectId)
                                              .rows();
        data.insert(QStringLiteral("projects"), co_await reading);
        tartalom << QStringLiteral("projects");
    }
    // The lambda is itself a coroutine and reaches its captures through this named object, which
    // therefore has to stay alive until the awaited call ends. The same holds for children below.
    const auto readWhole = [this, &data, &tartalom, projectId, teamId](QString table) -> QCoro::Task<> {
        QJsonArray rows;
        try {
            QCoro::Task<QJsonArray> reading = readTable(table, projectId, teamId);
            rows = co_await reading;
        } catch (const backend::QueryError &e) {
            // A table of a feature this backend does not carry is archived empty; any other
            // failure would make an archive that only looks whole.
            if (!tableMissing(e))
                throw failure(QStringLiteral("%1: %2").arg(table, reportText(std::current_exception())));
        } catch (...) {
            throw failure(QStringLiteral("%1: %2").arg(table, reportText(std::current_exception())));
        }
        data.insert(table, rows);
        tartalom << table;
    };
    // The rows below the archived locations, recces and security locations, by their parents'
    // ids, asked for a slice of ids at a time so that no request line grows with the project.
    const auto children = [this, &data, &tartalom](QString parentTable, QString table,
                                                   QString column) -> QCoro::Task<> {
        // The parents come from data, so their table has to be read before this call. A parent
        // table that is empty or was archived empty gives no ids: no request is sent and the child
        // table is stored as an empty list.
        QJsonArray ids;
        for (const QJsonValue &row : data.value(parentTable).toArray()) ids.append(row.toObject().value(QStringLiteral("id")));
        QJsonArray rows;
        // With 450 ids the slices are 0-199, 200-399 and 400-449, so three requests. Rows are
        // sorted by id within a slice, not across the whole table.
        for (qsizetype from = 0; from < ids.size(); from += kIdsPerRead) {
            QJsonArray slice;
            for (qsizetype i = from; i < std::min<qsizetype>(ids.size(), from + kIdsPerRead); ++i) slice.append(ids.at(i));
            try {
                QCoro::Task<QJsonArray> reading = client()
                                                      .from(table)
                                                      .select(QStringLiteral("*"))
                                                      .inFilter(column, slice)
                                                      .order(QStringLiteral("id"))
                                                      .fetchAll();
                const QJsonArray got = co_await reading;
                for (const QJsonValue &row : got) rows.append(row);
            } catch (...) {
                throw failure(QStringLiteral("%1: %2").arg(table, reportText(std::current_exception())));
            }
        }
        data.insert(table, rows);
        tartalom << table;
    };
    for (const auto &[key, tables] : groups()) {
        if (!options.group(key)) continue;
        for (const QString &table : tables) {
            report(table + QStringLiteral("…"));
            co_await readWhole(table);
            if (table != QLatin1String("locations")) continue;
            // A location's status and rate card are rows of their own, archived under the location.
            static const QStringList underLocations{QStringLiteral("location_status"), QStringLiteral("location_rate_card")};
            for (const QString &child : underLocations) {
                report(child + QStringLiteral("…"));
                QCoro::Task<> reading = children(QStringLiteral("locations"), child, QStringLiteral("location_id"));
                co_await reading;
            }
        }
    }
    // These run after the loop, under the same flags that made it read recces and
    // security_locations, so the parent ids are already there.
    if (options.recce) co_await children(QStringLiteral("recces"), QStringLiteral("recce_stops"), QStringLiteral("recce_id"));
    if (options.secu)
        co_await children(QStringLiteral("security_locations"), QStringLiteral("security_lines"),
                          QStringLiteral("sec_location_id"));
    // This name marks in the manifest that documents were asked for. It has no rows in data, and
    // the data.json loop skips it.
    if (options.documents) tartalom << QStringLiteral("docs_files");

    // The ZIP: written beside the target and renamed into place once whole.
    const QString folder = AppPaths::downloadsDir();
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(fileName(project->nev, QDate::currentDate()));
    // Staying in the target's folder keeps the later rename within one file system.
    const QString partial = target + QStringLiteral(".part");
    // The directory and its files are deleted when this object goes. Declared outside the try
    // block, it outlives the ZipOut that reads those files at close().
    QTemporaryDir scratch;
    if (!scratch.isValid()) throw failure(QStringLiteral("Nincs hely az ideiglenes fájloknak."));
    bool written = false;
    try {
        ZipOut zip(partial);
        QJsonObject manifest;
        manifest.insert(QStringLiteral("formatum"), 1);
        manifest.insert(QStringLiteral("app"), QStringLiteral("kestrova"));
        manifest.insert(QStringLiteral("projekt_nev"), project->nev);
        manifest.insert(QStringLiteral("project_id"), projectId);
        manifest.insert(QStringLiteral("team_id"), teamId ? QJsonValue(*teamId) : QJsonValue(QJsonValue::Null));
        manifest.insert(QStringLiteral("keszult"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        manifest.insert(QStringLiteral("tartalom"), QJsonArray::fromStringList(tartalom));
        zip.addBytes(QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson(QJsonDocument::Compact));
        // The key order of data.json is the reading order (a QJsonObject would sort its keys).
        QByteArray json = "{";
        for (qsizetype i = 0; i < tartalom.size(); ++i) {
            const QString &table = tartalom.at(i);
            if (table == QLatin1String("docs_files")) continue;
            // A size above 1 means that something follows the opening brace. The test comes after
            // the docs_files skip, so a skipped name leaves no stray comma.
            if (json.size() > 1) json += ',';
            // QJsonDocument holds only an array or an object, so the name is wrapped to have it
            // quoted and escaped: ["folders"] loses its first and last character and leaves
            // "folders" with its quotes.
            json += QJsonDocument(QJsonArray{table}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
            json += ':';
            json += QJsonDocument(data.value(table).toArray()).toJson(QJsonDocument::Compact);
        }
        json += '}';
        zip.addBytes(QStringLiteral("data.json"), json);

        if (options.documents) {
            StorageService storage(client());
            int counter = 0;
            // Depth first, folders before files, each file downloaded to a file of its own.
            std::function<QCoro::Task<>(QString)> mappa = [&](QString path) -> QCoro::Task<> {
                QCoro::Task<QList<StorageItem>> listing = storage.list(path);
                const QList<StorageItem> entries = co_await listing;
                for (const StorageItem &item : entries) {
                    // At the root the path is empty and the name stands alone, giving "a.pdf" and
                    // not "/a.pdf"; inside "terv" it becomes "terv/a.pdf". Folders get no entry of
                    // their own, so an empty one does not appear in the ZIP.
                    const QString relative = path.isEmpty() ? item.name : path + QLatin1Char('/') + item.name;
                    if (item.isFolder) {
                        co_await mappa(relative);
                        continue;
                    }
                    report(QStringLiteral("Docs: ") + relative);
                    // Declared inside the loop, so the bytes of one document are released before
                    // the next is fetched.
                    QByteArray bytes;
                    try {
                        QCoro::Task<QByteArray> downloading = storage.download(path, item.name);
                        bytes = co_await downloading;
                    } catch (...) {
                        throw failure(QStringLiteral("Docs/%1: %2").arg(relative, reportText(std::current_exception())));
                    }
                    // Numbered names keep documents with the same name in different folders apart,
                    // and a storage name need not be valid as a local file name. The counter is
                    // shared by all levels of the recursion.
                    const QString file = scratch.filePath(QString::number(++counter));
                    QFile out(file);
                    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                        throw failure(QStringLiteral("Docs/%1: %2").arg(relative, out.errorString()));
                    // QFile buffers its writes; closing hands the bytes over before libzip opens
                    // the file by its path.
                    out.close();
                    zip.addFile(QStringLiteral("Docs/") + relative, file);
                }
            };
            co_await mappa(QString());
        }
        report(QStringLiteral("ZIP írása…"));
        // The document files are read and the archive is written here, so a disk error may first
        // show at this point.
        zip.close();
        written = true;
    } catch (...) {
        // Unwinding has already destroyed zip and so discarded its handle when this runs. If the
        // partial file was never made, the removal simply returns false.
        QFile::remove(partial);
        throw;
    }
    // On POSIX systems std::rename replaces an existing target, such as an archive of the same
    // title made earlier that day, whereas QFile::rename refuses one.
    if (written && std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        throw failure(QStringLiteral("Az archívum nem tehető a helyére: ") + target);
    }
    co_return target;
}
