// The restore of a project archive as a new project of the current team.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>
#include <zip.h>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_error.h"
#include "services/docs/project_archive_service.h"
#include "services/files/storage_service.h"
#include "services/frame/error_reporter.h"
#include "services/session/team_context.h"

namespace {

// Carries the text as UTF-8 inside the exception. It returns the error instead of throwing it, so
// the throw stays visible at the place of the call.
std::runtime_error failure(const QString &text) {
    return std::runtime_error(text.toStdString());
}

// Integer division rounds down: 1,572,864 bytes are shown as 1.
QString megabytes(qint64 bytes) {
    return QString::number(bytes / (1024 * 1024));
}

// The ZIP being read, entry by entry, with every unpacked byte counted against the limits.
class ZipIn {
public:
    // The index is the entry's place in the archive, not in the entries_ list, as unnamed entries
    // are left out of the list. Without a declared size, an entry is held back just by the limits
    // while it unpacks.
    struct Entry {
        QString name;
        zip_uint64_t index = 0;
        std::optional<qint64> declared;  // the size its headers give
    };

    // Checks the sizes the headers declare against both limits before a byte is unpacked. The sum
    // covers all listed entries that give a size, including ones the restore does not read later.
    ZipIn(const QString &path, const ArchiveLimits &limits) : limits_(limits) {
        int code = 0;
        zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
        if (!zip_) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw failure(kestrova::tr(QStringLiteral("Az archívum nem nyitható meg: ")) + text);
        }
        qint64 declared = 0;
        const zip_int64_t count = zip_get_num_entries(zip_, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(zip_, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
            const QString name = QString::fromUtf8(st.name);
            std::optional<qint64> size;
            if (st.valid & ZIP_STAT_SIZE) {
                // Compared as unsigned before the cast to qint64, because a size beyond that
                // type's range would turn negative and pass the test.
                if (st.size > zip_uint64_t(limits_.entryBytes)) throw tooLarge(name);
                declared += qint64(st.size);
                if (declared > limits_.totalBytes) throw tooLargeWhole();
                size = qint64(st.size);
            }
            entries_.push_back({name, zip_uint64_t(i), size});
        }
    }
    ~ZipIn() {
        // zip_discard releases the archive without writing anything back, unlike zip_close.
        if (zip_) zip_discard(zip_);
    }
    ZipIn(const ZipIn &) = delete;
    ZipIn &operator=(const ZipIn &) = delete;

    const std::vector<Entry> &entries() const { return entries_; }

    // Unpacks one entry into `sink`, a chunk at a time. An entry that unpacks to another size
    // than its headers give, or that does not unpack whole, is a damaged archive.
    template <typename Sink>
    void unpack(const Entry &entry, Sink sink) {
        // The unique_ptr closes the entry's stream on each way out, including an exception thrown
        // by the sink.
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> file(zip_fopen_index(zip_, entry.index, 0), zip_fclose);
        if (!file) throw damaged(entry.name, QString::fromUtf8(zip_strerror(zip_)));
        std::vector<char> chunk(256 * 1024);
        qint64 got = 0;
        for (;;) {
            // Never asked for more than the headers promise plus one byte: a longer stream shows
            // itself without being unpacked further.
            std::size_t want = chunk.size();
            // With 300,000 bytes declared, the first request is a full chunk of 262,144 and the
            // second 37,857, one more than remains. A sound entry returns 37,856, then 0 for the
            // last request of one byte; an extra byte at any point is reported as damage.
            if (entry.declared) want = std::size_t(std::min<qint64>(qint64(want), *entry.declared - got + 1));
            const zip_int64_t n = want == 0 ? 0 : zip_fread(file.get(), chunk.data(), want);
            if (n < 0) throw damaged(entry.name, QString::fromUtf8(zip_file_strerror(file.get())));
            if (entry.declared && got + n > *entry.declared) throw damaged(entry.name, sizeMismatch(*entry.declared));
            if (n == 0) break;
            got += n;
            // Counts over all unpack() calls on this archive, while got starts anew for the entry.
            // Both limits are tested before the sink is called, so the chunk that crosses a limit
            // is not passed on.
            unpacked_ += n;
            if (got > limits_.entryBytes) throw tooLarge(entry.name);
            if (unpacked_ > limits_.totalBytes) throw tooLargeWhole();
            sink(chunk.data(), qint64(n));
        }
        // Catches the stream that ends early; one that runs too long was caught inside the loop.
        // The sink has already received the bytes by then, so callers must drop them when this
        // throws.
        if (entry.declared && got != *entry.declared) throw damaged(entry.name, sizeMismatch(*entry.declared));
    }

private:
    std::runtime_error tooLarge(const QString &name) const {
        return failure(kestrova::tr(QStringLiteral("%1: több mint %2 MB-ra bomlik ki."))
                           .arg(name, megabytes(limits_.entryBytes)));
    }
    static std::runtime_error damaged(const QString &name, const QString &cause) {
        return failure(kestrova::tr(QStringLiteral("%1: az archívum sérült (%2).")).arg(name, cause));
    }
    static QString sizeMismatch(qint64 declared) {
        return kestrova::tr(QStringLiteral("nem a fejlécében írt %1 bájtra bomlik ki")).arg(declared);
    }
    std::runtime_error tooLargeWhole() const {
        return failure(kestrova::tr(QStringLiteral("Az archívum több mint %1 MB-ra bomlik ki."))
                           .arg(megabytes(limits_.totalBytes)));
    }

    zip_t *zip_ = nullptr;
    ArchiveLimits limits_;
    std::vector<Entry> entries_;
    qint64 unpacked_ = 0;
};

// An empty string counts as no value, as null and a missing column do. Zero and a text of spaces
// do not.
bool blank(const QJsonValue &v) {
    return v.isNull() || v.isUndefined() || (v.isString() && v.toString().isEmpty());
}

// A whole-number id of an archived row; anything else ends the restore.
qint64 wholeId(const QJsonValue &v, const QString &table, const QString &column) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The bound lies below 2^53, about 9.007e15, up to which a double holds each whole number
        // exactly. So 42 passes, while 42.5 and the text "42" end the restore with an error that
        // names the table and column.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return qint64(d);
    }
    throw failure(kestrova::tr(QStringLiteral("%1: a(z) %2 nem egész szám.")).arg(table, column));
}

// The tables kept in an archive that a restore does not insert.
const QStringList &notRestored() {
    // These names serve the report: a table listed here that has rows in the archive is added to
    // the skipped names once the passes are done.
    static const QStringList t{"map_layers",  "map_features",        "map_units",  "locmap_documents",
                               "locmap_note_blocks", "location_map_assets", "travel_pairs"};
    return t;
}

// Columns naming a user: the caller's own, or kept only for a member of the team.
const QStringList &callerColumns() {
    // Set to the caller in each table that knows the column, even where the archived row has no
    // such value.
    static const QStringList c{"owner_id", "created_by"};
    return c;
}
const QStringList &memberColumns() {
    static const QStringList c{"assigned_to", "user_id"};
    return c;
}

// The largest number of rows in one insert, and of ids in one delete during the undo.
constexpr int kChunk = 200;

// One restore: the archive's rows, the id maps, what was written (to undo it) and the skipped
// names.
struct RestoreRun {
    // The client is kept by reference and has to outlive the run; the rest is copied or moved in.
    RestoreRun(backend::BackendClient &c, ProjectArchiveService::Progress p, QJsonObject d, QString team,
               QString user, bool isOwner)
        : client(c), progress(std::move(p)), data(std::move(d)), teamId(std::move(team)), userId(std::move(user)),
          owner(isOwner) {}

    backend::BackendClient &client;
    ProjectArchiveService::Progress progress;
    QJsonObject data;
    QString teamId;
    QString userId;
    bool owner = false;
    QSet<QString> members;
    QString projectId;

    // The maps lead from an archived id to the id in the backend. They fill up as tables are
    // inserted, and later tables translate their references through them. A reused team-wide row
    // maps to itself.
    QHash<QString, QString> folders;
    QHash<qint64, qint64> locations, crew, securityLocations, recces, versions;
    // Ids of existing team-wide rows the restore found and took over. They are not inserted again
    // and are not added to the undo list.
    QSet<QString> teamWideFolders;
    QSet<qint64> teamWideLocations;
    QStringList skipped;
    // Kept in the order of insertion, which the undo walks backwards.
    std::vector<std::pair<QString, QJsonValue>> written;
    // A line break can divide the two parts because safeDocumentPath() refuses control characters
    // in both.
    QStringList uploaded;  // folder "\n" name of each stored document

    void report(const QString &text) const {
        // The callback may be empty, in which case progress is dropped.
        if (progress) progress(text);
    }
    void skip(const QString &name) {
        if (!skipped.contains(name)) skipped << name;
    }
    // A table missing from the archive gives an empty array, so its pass simply has nothing to
    // insert.
    QJsonArray rows(const QString &table) const { return data.value(table).toArray(); }

    // The common cleaning: only the table's known columns, no id, the new project, the current
    // team, and user columns that name the caller or a member of the team.
    QJsonObject tisztit(const QString &table, const QJsonObject &archived) const {
        // A table without a column list yields an empty row. Reference columns are copied with
        // their archived ids, so the caller still has to translate them.
        const QStringList &known = ProjectArchiveService::knownColumns().value(table);
        QJsonObject row;
        for (const QString &column : known)
            if (archived.contains(column)) row.insert(column, archived.value(column));
        // Set after the copy so that the archived project and team are overwritten, and added
        // where the archived row lacked them.
        if (known.contains(QStringLiteral("project_id"))) row.insert(QStringLiteral("project_id"), projectId);
        if (known.contains(QStringLiteral("team_id"))) row.insert(QStringLiteral("team_id"), teamId);
        for (const QString &column : callerColumns())
            if (known.contains(column)) row.insert(column, userId);
        for (const QString &column : memberColumns()) {
            if (!row.contains(column)) continue;
            const QString user = row.value(column).toString();
            // A crew row's link to a user is the owner's to set.
            const bool keep = members.contains(user) && (column != QLatin1String("user_id") || owner);
            if (!keep) row.insert(column, QJsonValue::Null);
        }
        return row;
    }

    // Three outcomes: blank or unmapped gives null, a mapped id gives the new one, anything that
    // is not a whole number ends the restore. With a map of 7 to 31, the value 7 becomes 31, 8
    // becomes null and "7" raises an error.
    QJsonValue fordit(const QHash<qint64, qint64> &map, const QJsonValue &v, const QString &table,
                      const QString &column) const {
        if (blank(v)) return QJsonValue::Null;
        const auto it = map.constFind(wholeId(v, table, column));
        return it == map.constEnd() ? QJsonValue(QJsonValue::Null) : QJsonValue(*it);
    }
    // Folder ids are text, so they are looked up as they are, without the whole-number check. An
    // unknown folder gives null.
    QJsonValue forditFolder(const QJsonValue &v) const {
        if (blank(v)) return QJsonValue::Null;
        const auto it = folders.constFind(v.isString() ? v.toString() : QString());
        return it == folders.constEnd() ? QJsonValue(QJsonValue::Null) : QJsonValue(*it);
    }
    void translate(QJsonObject &row, const QHash<qint64, qint64> &map, const QString &table,
                   const QString &column) const {
        // Writes the column in any case, so a row without it gains a null. Callers for which that
        // matters test for the column first.
        row.insert(column, fordit(map, row.value(column), table, column));
    }

    // Inserts the rows in order and returns each one's new id, or null where the backend refused
    // it (the table is then named as skipped). Reports the table once per row. A failure other
    // than a refusal ends the restore.
    QCoro::Task<QList<QJsonValue>> insertAll(QString table, QList<QJsonObject> prepared, bool perRowReport = true) {
        // Holds one entry per prepared row, in the same order, with null for a refused one.
        // Callers pair it with their own lists by index, so no path may leave a position out.
        QList<QJsonValue> ids;
        for (qsizetype from = 0; from < prepared.size(); from += kChunk) {
            // 450 rows go out as 200, 200 and 50.
            const qsizetype count = std::min<qsizetype>(kChunk, prepared.size() - from);
            QJsonArray chunk;
            for (qsizetype i = from; i < from + count; ++i) {
                if (perRowReport) report(table + QStringLiteral("…"));
                chunk.append(prepared.at(i));
            }
            QJsonArray back;
            bool refused = false;
            try {
                QCoro::Task<QJsonArray> inserting =
                    client.from(table).insert(chunk, false).select(QStringLiteral("id")).rows();
                back = co_await inserting;
            } catch (const backend::QueryError &) {
                // Remembered here and acted on after the block, since the retry has to co_await
                // and a catch block does not allow that.
                refused = true;
            }
            if (!refused && back.size() == count) {
                // Ids are matched to the prepared rows by position, which relies on the backend
                // returning them in the order they were sent.
                for (const QJsonValue &row : back) {
                    const QJsonValue id = row.toObject().value(QStringLiteral("id"));
                    written.emplace_back(table, id);
                    ids << id;
                }
                continue;
            }
            // One of the chunk was refused: each row on its own, so only the refused ones are lost.
            for (const QJsonValue &row : chunk) {
                try {
                    QCoro::Task<QJsonArray> inserting =
                        client.from(table).insert(row, false).select(QStringLiteral("id")).rows();
                    const QJsonArray one = co_await inserting;
                    const QJsonValue id = one.isEmpty() ? QJsonValue() : one.first().toObject().value(QStringLiteral("id"));
                    if (id.isUndefined()) throw failure(table + QStringLiteral(": no id came back"));
                    written.emplace_back(table, id);
                    ids << id;
                } catch (const backend::QueryError &) {
                    skip(table);
                    // The null keeps the later ids at the positions of their rows.
                    ids << QJsonValue(QJsonValue::Null);
                }
            }
        }
        co_return ids;
    }

    // The plain pass of a table: each row cleaned, rewritten by `at`, inserted.
    QCoro::Task<QList<QJsonValue>> beszur(QString table, std::function<void(QJsonObject &)> at = {}) {
        QList<QJsonObject> prepared;
        for (const QJsonValue &v : rows(table)) {
            QJsonObject row = tisztit(table, v.toObject());
            // The rewrite sees the cleaned row, whose reference columns still hold archived ids,
            // and replaces them in place.
            if (at) at(row);
            prepared << row;
        }
        QCoro::Task<QList<QJsonValue>> inserting = insertAll(table, prepared);
        co_return co_await inserting;
    }
    QCoro::Task<> pass(QString table, std::function<void(QJsonObject &)> at) {
        // For tables that nothing refers to, so the new ids are not needed further. They are still
        // recorded for the undo by insertAll().
        QCoro::Task<QList<QJsonValue>> inserting = beszur(table, at);
        co_await inserting;
    }
    // The same, recording archived id → new id of every inserted row.
    QCoro::Task<> beszurRemap(QString table, QHash<qint64, qint64> *map, std::function<void(QJsonObject &)> at = {}) {
        // Cleaning strips the id, so the archived rows are read again to get it. Index i fits both
        // lists because beszur() prepares exactly one row per archived row.
        const QJsonArray archived = rows(table);
        QCoro::Task<QList<QJsonValue>> inserting = beszur(table, at);
        const QList<QJsonValue> ids = co_await inserting;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // A refused row stays out of the map, so references to it become null later on.
            if (ids.at(i).isNull()) continue;
            map->insert(wholeId(archived.at(i).toObject().value(QStringLiteral("id")), table, QStringLiteral("id")),
                        ids.at(i).toInteger());
        }
    }

    // Once a table is in: its rows' references to rows of the same table, set through the map.
    QCoro::Task<> relink(QString table, QString column, const QHash<qint64, qint64> *map) {
        // A row may refer to one that comes later in the same table, which has no new id at insert
        // time. If archived row 5 points to 3 and the map holds 3 to 21 and 5 to 22, row 22 is
        // updated to point to 21.
        for (const QJsonValue &v : rows(table)) {
            const QJsonObject archived = v.toObject();
            if (blank(archived.value(column))) continue;
            const auto own = map->constFind(wholeId(archived.value(QStringLiteral("id")), table, QStringLiteral("id")));
            const QJsonValue target = fordit(*map, archived.value(column), table, column);
            // With either end of the reference not restored, the column keeps the null it was
            // inserted with.
            if (own == map->constEnd() || target.isNull()) continue;
            const QJsonObject values{{column, target}};
            try {
                QCoro::Task<backend::QueryResult> updating =
                    client.from(table).update(values).eq(QStringLiteral("id"), *own).execute();
                co_await updating;
            } catch (const backend::QueryError &) {
                skip(table);
            }
        }
    }

    // Which of the archived team-wide rows (no project) of a table still exist in the team.
    QCoro::Task<QJsonArray> existingTeamWide(QString table) {
        // Only ids of the column's own shape are asked about (a folder's is a uuid, a location's a
        // whole number); any other cannot name an existing row.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
        const bool textIds = table == QLatin1String("folders");
        QJsonArray ids;
        for (const QJsonValue &v : rows(table)) {
            const QJsonObject row = v.toObject();
            const QJsonValue id = row.value(QStringLiteral("id"));
            // A row that belonged to a project is always created anew, so it is not looked for.
            if (!blank(row.value(QStringLiteral("project_id")))) continue;
            if (textIds ? uuid.match(id.toString()).hasMatch() : id.isDouble()) ids.append(id);
        }
        // Without candidates the request is saved and nothing counts as reused.
        if (ids.isEmpty()) co_return QJsonArray();
        // The team and the empty project are checked along with the id. A row that now belongs to
        // another team or to a project is therefore not reused, and a new one is inserted for it.
        QCoro::Task<QJsonArray> reading = client.from(table)
                                              .select(QStringLiteral("id"))
                                              .eq(QStringLiteral("team_id"), teamId)
                                              .isFilter(QStringLiteral("project_id"), QJsonValue::Null)
                                              .inFilter(QStringLiteral("id"), ids)
                                              .fetchAll();
        co_return co_await reading;
    }

    // The archived rows of a folder or location table that are not `reused`, cleaned, with the
    // team-wide ones (no project) kept team-wide; `kept` receives each one's archived row.
    QList<QJsonObject> teamRows(const QString &table, const std::function<bool(const QJsonObject &)> &reused,
                                QList<QJsonObject> *kept) const {
        // prepared and kept grow together, so the same index names a cleaned row and its archived
        // original. The callers need the original for its id and its references.
        QList<QJsonObject> prepared;
        for (const QJsonValue &v : rows(table)) {
            const QJsonObject archived = v.toObject();
            if (reused(archived)) continue;
            QJsonObject row = tisztit(table, archived);
            // Has to follow the cleaning, which has just put the new project into this column.
            if (blank(archived.value(QStringLiteral("project_id")))) row.insert(QStringLiteral("project_id"), QJsonValue::Null);
            prepared << row;
            *kept << archived;
        }
        return prepared;
    }

    // Folders: team-wide ones still in the team are reused; the rest are inserted (team-wide
    // ones stay team-wide) without parents, which are set once every folder has its new id.
    QCoro::Task<> restoreFolders() {
        // Works in two rounds: insert all folders without parents, then set the parents. New ids
        // must be known for the whole table before a parent can be translated.
        const QString table = QStringLiteral("folders");
        QCoro::Task<QJsonArray> reading = existingTeamWide(table);
        const QJsonArray existing = co_await reading;
        for (const QJsonValue &v : existing) {
            const QString id = v.toObject().value(QStringLiteral("id")).toString();
            // Mapped to itself so that restored folders and locations can refer to a reused folder
            // through the same lookup as a new one.
            folders.insert(id, id);
            teamWideFolders.insert(id);
        }
        QList<QJsonObject> archivedRows;
        QList<QJsonObject> prepared = teamRows(
            table,
            [this](const QJsonObject &archived) {
                return teamWideFolders.contains(archived.value(QStringLiteral("id")).toString());
            },
            &archivedRows);
        // The archived parent id means nothing among the new rows, so it is cleared until the
        // second round.
        for (QJsonObject &row : prepared) row.insert(QStringLiteral("parent_id"), QJsonValue::Null);
        QCoro::Task<QList<QJsonValue>> inserting = insertAll(table, prepared);
        const QList<QJsonValue> ids = co_await inserting;
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (!ids.at(i).isNull()) folders.insert(archivedRows.at(i).value(QStringLiteral("id")).toString(), ids.at(i).toString());
        // A loop of its own, started after the map is complete, because a child can stand before
        // its parent in the archive.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (ids.at(i).isNull()) continue;
            const QJsonValue parent = forditFolder(archivedRows.at(i).value(QStringLiteral("parent_id")));
            // A folder whose parent was blank or was not restored stays at the top level.
            if (parent.isNull()) continue;
            const QJsonObject values{{QStringLiteral("parent_id"), parent}};
            try {
                QCoro::Task<backend::QueryResult> updating =
                    client.from(table).update(values).eq(QStringLiteral("id"), ids.at(i)).execute();
                co_await updating;
            } catch (const backend::QueryError &) {
                skip(table);
            }
        }
    }

    // Locations: as the folders, team-wide ones reused or kept team-wide, in their new folders.
    QCoro::Task<> restoreLocations() {
        const QString table = QStringLiteral("locations");
        QCoro::Task<QJsonArray> reading = existingTeamWide(table);
        const QJsonArray existing = co_await reading;
        for (const QJsonValue &v : existing) {
            const qint64 id = v.toObject().value(QStringLiteral("id")).toInteger();
            // The identity mapping lets references to a reused location pass through translation
            // unchanged.
            locations.insert(id, id);
            teamWideLocations.insert(id);
        }
        QList<QJsonObject> archivedRows;
        QList<QJsonObject> prepared = teamRows(
            table,
            [this, &table](const QJsonObject &archived) {
                return teamWideLocations.contains(wholeId(archived.value(QStringLiteral("id")), table, QStringLiteral("id")));
            },
            &archivedRows);
        QList<qint64> archivedIds;
        for (qsizetype i = 0; i < prepared.size(); ++i) {
            const QJsonObject &archived = archivedRows.at(i);
            // Needs the folder map, so restoreFolders() has to be finished. A location whose
            // folder is unknown is kept, without a folder.
            prepared[i].insert(QStringLiteral("folder_id"), forditFolder(archived.value(QStringLiteral("folder_id"))));
            // Known to be a whole number here: the test for reuse inside teamRows() has passed
            // each archived id through wholeId().
            archivedIds << archived.value(QStringLiteral("id")).toInteger();
        }
        QCoro::Task<QList<QJsonValue>> inserting = insertAll(table, prepared);
        const QList<QJsonValue> ids = co_await inserting;
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (!ids.at(i).isNull()) locations.insert(archivedIds.at(i), ids.at(i).toInteger());
    }

    // Rows under a parent of their own (security lines, recce stops, a location's status and
    // rate card): not cleaned beyond their columns; a row whose parent was not restored, or whose
    // parent is one the restore reused (it keeps its own rows), is left out without a report.
    QCoro::Task<> restoreChildren(QString table, QString parentColumn, const QHash<qint64, qint64> *parents,
                                  const QSet<qint64> *reusedParents = nullptr) {
        QList<QJsonObject> prepared;
        for (const QJsonValue &v : rows(table)) {
            const QJsonObject archived = v.toObject();
            QJsonObject row = tisztit(table, archived);
            // Translated from the archived row. A parent id that is no whole number ends the
            // restore, while one that is merely unknown drops the row.
            const QJsonValue parent = fordit(*parents, archived.value(parentColumn), table, parentColumn);
            if (parent.isNull()) continue;
            // The set is asked with the translated id, which works because a reused row has the
            // same id on both sides.
            if (reusedParents && reusedParents->contains(parent.toInteger())) continue;
            row.insert(parentColumn, parent);
            // For rows hanging directly on a location this column is the parent just set. Others,
            // such as recce stops, may also name a location; if that was not restored they are
            // kept with a null.
            if (parentColumn != QLatin1String("location_id") && archived.contains(QStringLiteral("location_id")))
                translate(row, locations, table, QStringLiteral("location_id"));
            prepared << row;
        }
        // The false turns off the progress text for these tables.
        QCoro::Task<QList<QJsonValue>> inserting = insertAll(table, prepared, false);
        co_await inserting;
    }

    // Crew days: a day whose crew member was not restored is left out and the table named.
    QCoro::Task<> restoreTimesheet() {
        const QString table = QStringLiteral("timesheet_entries");
        QList<QJsonObject> prepared;
        for (const QJsonValue &v : rows(table)) {
            QJsonObject row = tisztit(table, v.toObject());
            // Relies on the crew map that the budget_team pass fills earlier.
            translate(row, crew, table, QStringLiteral("member_id"));
            // Null covers both a missing member id and a member who was not restored.
            if (row.value(QStringLiteral("member_id")).isNull()) {
                skip(table);
                continue;
            }
            prepared << row;
        }
        QCoro::Task<QList<QJsonValue>> inserting = insertAll(table, prepared);
        co_await inserting;
    }

    QCoro::Task<> restoreInvoices() {
        const QString table = QStringLiteral("timesheet_invoices");
        const QJsonArray archived = rows(table);
        const QJsonArray ready = ProjectArchiveService::szamlakVisszatoltesre(archived, projectId, crew);
        // A shorter list means at least one invoice was left out, for whatever reason, and the
        // table is named once.
        if (ready.size() < archived.size()) skip(table);
        QList<QJsonObject> prepared;
        // Member ids are already translated at this point; the cleaning copies them and removes
        // columns the table does not know.
        for (const QJsonValue &v : ready) prepared << tisztit(table, v.toObject());
        QCoro::Task<QList<QJsonValue>> inserting = insertAll(table, prepared);
        co_await inserting;
    }

    // Every row the restore wrote, newest first, then the project, then the stored documents.
    // Returns the failures of the undo, empty when everything went.
    QCoro::Task<QStringList> undo(StorageService *storage) {
        QStringList failed;
        // Going backwards removes rows before the ones they refer to, and the project, recorded
        // first, goes last.
        while (!written.empty()) {
            const QString table = written.back().first;
            QJsonArray ids;
            // Gathers neighbouring entries of one table into one delete. After 3 folders and then
            // 250 locations, the undo deletes 200 locations, 50 locations, 3 folders and finally
            // the project.
            while (!written.empty() && written.back().first == table && ids.size() < kChunk) {
                ids.append(written.back().second);
                written.pop_back();
            }
            try {
                QCoro::Task<backend::QueryResult> deleting =
                    client.from(table).deleteRows().inFilter(QStringLiteral("id"), ids).execute();
                co_await deleting;
            } catch (...) {
                // A failure is noted and the loop goes on, so as much as possible is removed.
                failed << table;
            }
        }
        for (const QString &key : uploaded) {
            // Splits at the first line break. The folder part is empty for a document stored at
            // the top level.
            const QString folder = key.section(QLatin1Char('\n'), 0, 0);
            const QString name = key.section(QLatin1Char('\n'), 1);
            try {
                QCoro::Task<> deleting = storage->deleteFile(folder, name);
                co_await deleting;
            } catch (...) {
                if (!failed.contains(QStringLiteral("docs"))) failed << QStringLiteral("docs");
            }
        }
        co_return failed;
    }
};

// A document of the archive unpacked to a file of its own before anything is written.
struct StagedDocument {
    // Empty for a document directly under Docs/.
    QString folder;
    QString name;
    // The path of the unpacked copy, valid as long as the temporary directory exists.
    QString file;
};

}  // namespace

// Keeps invoices whose crew member was restored and points them to the new member. With a crew map
// of 4 to 19, member 4 becomes 19, while member 5, a blank member and an entry that is no object
// are left out. A member id such as "4" as text ends the restore.
QJsonArray ProjectArchiveService::szamlakVisszatoltesre(const QJsonArray &rows, const QString &projectId,
                                                        const QHash<qint64, qint64> &crew) {
    QJsonArray out;
    for (const QJsonValue &v : rows) {
        if (!v.isObject()) continue;
        QJsonObject row = v.toObject();
        // The old id, creation time and creator are taken off so that the row goes in as a new
        // one.
        row.remove(QStringLiteral("id"));
        row.remove(QStringLiteral("created_at"));
        row.remove(QStringLiteral("created_by"));
        row.insert(QStringLiteral("project_id"), projectId);
        const QJsonValue member = row.value(QStringLiteral("member_id"));
        if (blank(member)) continue;
        const auto it = crew.constFind(wholeId(member, QStringLiteral("timesheet_invoices"), QStringLiteral("member_id")));
        if (it == crew.constEnd()) continue;
        row.insert(QStringLiteral("member_id"), *it);
        out.append(row);
    }
    return out;
}

// Decides which archived columns reach the backend, and its keys are the tables whose shape
// restore() checks. A column not listed is dropped in silence. A newly listed column that refers
// to another restored table also needs a translation in the steps of restore(), otherwise the
// archived id is written as it is.
const QHash<QString, QStringList> &ProjectArchiveService::knownColumns() {
    static const QHash<QString, QStringList> c{
        {"projects",
         {"team_id", "munkacim", "cegnev", "cegcim", "adoszam", "kezdo_datum", "veg_datum", "fx_rate", "fx_currency",
          "fx_datum", "created_by"}},
        {"folders", {"nev", "tipus", "parent_id", "team_id", "project_id"}},
        {"locations",
         {"team_id",     "project_id", "created_by",   "publikalas_statusz", "nev",        "jelleg",
          "hely",        "leiras",     "kep_url",      "kep_url_sm",         "kepek",      "folder_id",
          "pontos_cim",  "tulajdonos_nev", "tulajdonos_kontakt", "set_nev",  "set_nevek",  "availability",
          "lat",         "lng",        "pool_sorrend", "shoot_start",        "prep_days",  "shoot_days",
          "wrap_days",   "hold_napok", "jelenetek",    "w3w",                "has_base",   "base_nev",
          "base_cim",    "base_lat",   "base_lng",     "base_start",         "base_days",  "alap_rate",
          "contract_status", "kodnev"}},
        {"location_status", {"location_id", "status", "custom_label", "custom_color", "updated_at"}},
        {"location_rate_card", {"location_id", "nev", "egyseg", "ar", "sorrend"}},
        {"location_annex",
         {"location_id", "project_id", "team_id", "nev", "tipus", "cim", "lat", "lng", "kontakt_nev", "kontakt_tel",
          "contract_status", "notes", "shoot_start", "days", "sort_order"}},
        {"budget_versions",
         {"project_id", "team_id", "module", "status", "fo", "nyitva", "nev", "note", "version_major",
          "version_suffix", "custom_name", "stage", "kikuldve", "kikuldott_verzio", "snapshot",
          "based_on_version_id", "closed_at", "closed_by"}},
        {"budget_phases", {"project_id", "draft_id", "nev", "tipus", "start_date", "days"}},
        {"budget_team",
         {"project_id", "draft_id", "nev", "pozicio", "napidij", "ot_rate", "fuel_per_km", "expected_ot",
          "expected_km", "actual_ot", "actual_km", "atalany", "napszamok", "user_id", "is_active", "sort_order",
          "napok", "osszeg"}},
        {"budget_items",
         {"project_id", "location_id", "kategoria", "mennyiseg", "draft_id", "megnevezes", "egyseg", "szorzo",
          "egysegar", "osszeg", "deviza", "megjegyzes", "petty", "petty_elado", "petty_szamlaszam", "petty_datum",
          "petty_netto", "petty_szemely", "petty_elkoltve", "petty_sorrend", "lap_nev", "lap_sorrend",
          "tetel_sorrend"}},
        {"budget_extras", {"project_id", "draft_id", "megnevezes", "osszeg"}},
        {"budget_lap_flags", {"project_id", "lap_kulcs", "aktiv", "off_szekciok", "szin"}},
        {"security_params",
         {"project_id", "draft_id", "guard_fee", "shift_hours", "base_shift_hours", "admin_total", "admin_heti",
          "permission_fee", "admin_db", "permission_db"}},
        {"security_fees", {"project_id", "draft_id", "nev", "unit", "qty", "rate", "sorrend"}},
        {"security_locations",
         {"project_id", "location_id", "shoot_start", "prep_days", "shoot_days", "wrap_days", "hold_napok",
          "draft_id", "nev", "has_base", "base_nev"}},
        {"security_settlements", {"project_id", "week_start", "osszeg"}},
        {"security_lines", {"sec_location_id", "guard_type", "muszakdij", "napszamok", "annex_auto_napok"}},
        {"timesheet_entries", {"project_id", "member_id", "datum", "dolgozott", "tulora", "km", "created_by"}},
        {"timesheet_invoices", {"project_id", "member_id", "datum", "osszeg", "szamlaszam", "allapot", "megjegyzes"}},
        {"recces",
         {"team_id", "project_id", "created_by", "nev", "datum", "datum_vege", "projekt_nev", "ceg_nev", "idojaras",
          "kontaktok", "kontakt_lista", "pickup", "dropoff", "pickup_ido", "dropoff_ido", "napok", "day_points",
          "day_weather", "pickup_szin", "dropoff_szin"}},
        {"recce_stops",
         {"recce_id", "location_id", "sorrend", "ido", "megnevezes", "jelenet", "cim", "lat", "lng", "travel_perc",
          "nap", "kep_url", "travel_km", "visit_perc", "travel_manual", "iro_sor", "szines", "szin_hex", "szervezes",
          "fix_nap", "fix_ido"}},
        {"todos",
         {"team_id", "project_id", "created_by", "location_id", "recce_id", "status", "kategoria", "cim", "leiras",
          "kontakt", "ido", "datum", "sorrend", "assigned_to", "prioritas", "reszfeladatok"}},
        {"notes", {"team_id", "project_id", "owner_id", "title", "body", "pinned", "megosztott", "updated_at"}},
        {"petty_header", {"project_id", "nev", "datum", "athozat", "sorszam", "jovahagyo"}},
        {"petty_advances", {"project_id", "honnan", "mikor", "osszeg", "sorrend"}},
        {"petty_handovers", {"project_id", "szemely", "kitol", "datum", "osszeg", "megjegyzes"}},
    };
    return c;
}

// Takes the path after Docs/. For example "a/b.pdf" is accepted, while "/b.pdf", "a//b.pdf",
// "../b.pdf" and "a/" are refused.
bool ProjectArchiveService::safeDocumentPath(const QString &relative) {
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/'))) return false;
    // Refusing control characters also protects the line break that divides folder and name in the
    // list of uploaded documents.
    for (const QChar ch : relative)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch == QLatin1Char('\\')) return false;
    // The split keeps empty parts, which is how doubled and trailing slashes are noticed.
    for (const QString &segment : relative.split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    return true;
}

// Runs in stages: read and check the data, unpack the documents, create the project, insert the
// tables in order, upload the documents. Errors before the project exists leave nothing to undo;
// from the table passes on, a failure removes what was written and is raised again with a note
// about the outcome.
QCoro::Task<RestoreResult> ProjectArchiveService::restore(QString path, Progress progress) {
    backend::BackendClient &backendClient = client();
    // ---- Reading and checking the whole archive; nothing is written here.
    ZipIn zip(path, limits_);
    // Points into the archive's own list, which does not change after the constructor. If several
    // entries carry this name, the last one is used.
    const ZipIn::Entry *dataEntry = nullptr;
    for (const ZipIn::Entry &entry : zip.entries())
        if (entry.name == QLatin1String("data.json")) dataEntry = &entry;
    if (!dataEntry) throw failure(QStringLiteral("Ez nem Kestrova archívum (nincs data.json)."));
    QByteArray json;
    zip.unpack(*dataEntry, [&json](const char *bytes, qint64 n) { json.append(bytes, n); });
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The raw text is no longer needed once parsed, so its memory is released before the rest of
    // the restore.
    json.clear();
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw failure(kestrova::tr(QStringLiteral("A data.json nem olvasható: ")) +
                      (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : kestrova::tr(QStringLiteral("nem JSON-objektum"))));
    const QJsonObject data = document.object();
    // Every restored table is a list of objects (crew invoices may hold other values, left out).
    for (auto it = knownColumns().constBegin(); it != knownColumns().constEnd(); ++it) {
        const QJsonValue list = data.value(it.key());
        // A table the archive does not contain is accepted and later treated as empty.
        if (list.isUndefined() || list.isNull()) continue;
        if (!list.isArray()) throw failure(kestrova::tr(QStringLiteral("A data.json nem olvasható: ")) + it.key());
        if (it.key() == QLatin1String("timesheet_invoices")) continue;
        for (const QJsonValue &row : list.toArray())
            if (!row.isObject()) throw failure(kestrova::tr(QStringLiteral("A data.json nem olvasható: ")) + it.key());
    }
    // One archive restores one project: the first row is used below and further ones are ignored.
    const QJsonArray projects = data.value(QStringLiteral("projects")).toArray();
    if (projects.isEmpty()) throw failure(QStringLiteral("Az archívumban nincs projekt-rekord."));
    // Copied once, so switching teams during the waits does not redirect the remaining rows.
    const std::optional<Team> team = currentTeam().value();
    if (!team) throw failure(kestrova::tr(QStringLiteral("A visszatöltéshez csapatot kell választani.")));
    const QString userId = backendClient.auth().currentUser().id;
    if (userId.isEmpty()) throw failure(kestrova::tr(QStringLiteral("Nincs bejelentkezett felhasználó.")));

    RestoreRun run(backendClient, std::move(progress), data, team->id, userId, team->isOwner());
    // Documents: unpacked, each to a file of its own, before any write; unsafe paths refused.
    QTemporaryDir scratch;
    // The directory and the unpacked documents in it are deleted when this object goes out of
    // scope, on success and on failure alike.
    if (!scratch.isValid()) throw failure(QStringLiteral("Nincs hely az ideiglenes fájloknak."));
    std::vector<StagedDocument> documents;
    for (const ZipIn::Entry &entry : zip.entries()) {
        if (!entry.name.startsWith(QLatin1String("Docs/"))) continue;
        // Cuts off the five characters of "Docs/". An entry that is then empty or ends in a slash
        // is a directory and is passed over without a report.
        const QString relative = entry.name.mid(5);
        if (relative.isEmpty() || relative.endsWith(QLatin1Char('/'))) continue;
        if (!safeDocumentPath(relative)) {
            QString shown = entry.name;
            // Control characters are replaced for display, as the name goes into the list of
            // skipped items.
            for (QChar &ch : shown)
                if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) ch = QLatin1Char('?');
            run.skip(shown);
            continue;
        }
        // The local file is named by its number, 0, 1, 2 and so on, so the archive's own names
        // play no part in local paths. The next number is free because each unpacked document is
        // added to the list below.
        const QString file = scratch.filePath(QString::number(documents.size()));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) throw failure(entry.name + QStringLiteral(": ") + out.errorString());
        zip.unpack(entry, [&out, &entry](const char *bytes, qint64 n) {
            // A short write, for instance on a full disk, throws out of the sink and so ends the
            // unpacking too.
            if (out.write(bytes, n) != n) throw failure(entry.name + QStringLiteral(": ") + out.errorString());
        });
        out.close();
        // "a/b/c.pdf" gives the folder "a/b" and the name "c.pdf". Without a slash the position is
        // -1, so the folder is empty and the name starts at 0.
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        documents.push_back({slash < 0 ? QString() : relative.left(slash), relative.mid(slash + 1), file});
    }
    {
        QCoro::Task<QJsonArray> reading = backendClient.from(QStringLiteral("team_members"))
                                              .select(QStringLiteral("user_id"))
                                              .eq(QStringLiteral("team_id"), team->id)
                                              .rows();
        const QJsonArray members = co_await reading;
        // Has to be filled before the first table is cleaned, because user columns are kept or
        // emptied by this set.
        for (const QJsonValue &v : members) run.members.insert(v.toObject().value(QStringLiteral("user_id")).toString());
    }

    // ---- The project row.
    const QJsonObject archived = projects.first().toObject();
    run.report(QStringLiteral("Új projekt létrehozása…"));
    QJsonObject projectRow;
    for (const QString &column : knownColumns().value(QStringLiteral("projects")))
        if (archived.contains(column)) projectRow.insert(column, archived.value(column));
    const QString title = archived.value(QStringLiteral("munkacim")).toString();
    // The title, team and creator replace what the loop above copied from the archive. An empty
    // title becomes "Projekt (visszatöltött)".
    projectRow.insert(QStringLiteral("munkacim"),
                      (title.isEmpty() ? QStringLiteral("Projekt") : title) + QStringLiteral(" (visszatöltött)"));
    projectRow.insert(QStringLiteral("team_id"), team->id);
    projectRow.insert(QStringLiteral("created_by"), userId);
    QJsonObject created;
    {
        QCoro::Task<QJsonObject> inserting = backendClient.from(QStringLiteral("projects"))
                                                 .insert(projectRow, false)
                                                 .select(QStringLiteral("id,munkacim"))
                                                 .single();
        // Outside the try block below: if the project cannot be created, the error goes straight
        // to the caller, as there is nothing to remove yet.
        created = co_await inserting;
    }
    // Must be set before the steps run, since the cleaning writes it into each row that has a
    // project column.
    run.projectId = created.value(QStringLiteral("id")).toString();
    StorageService storage(backendClient);
    const QString newProject = run.projectId;
    const QString teamId = team->id;
    // Fixes uploads and the deletes of the undo to the new project, whatever project is open in
    // the session. The ids are captured by value.
    storage.setScope([teamId] { return std::optional<QString>(teamId); },
                     [newProject] { return std::optional<QString>(newProject); });

    // First in the list, so that the undo deletes it after all the rows.
    run.written.emplace_back(QStringLiteral("projects"), QJsonValue(run.projectId));

    // The passes in their order: each table's references are translated through the maps of the
    // tables inserted before it.
    RestoreRun &r = run;
    using At = std::function<void(QJsonObject &)>;
    using Step = std::function<QCoro::Task<>()>;
    // Builds a step without running it. The closure owns the table name and refers to the run,
    // which outlives the steps.
    const auto pass = [&r](const char *table, At at = {}) -> Step {
        return [&r, table = QString::fromLatin1(table), at] { return r.pass(table, at); };
    };
    const auto remap = [&r](const char *table, QHash<qint64, qint64> *map, At at = {}) -> Step {
        return [&r, table = QString::fromLatin1(table), map, at] { return r.beszurRemap(table, map, at); };
    };
    const auto ref = [&r](const char *table, QHash<qint64, qint64> *map, const char *column) -> At {
        // The table name here serves the error text of a bad id; which rows are edited is decided
        // by the pass that calls it.
        return [&r, table = QString::fromLatin1(table), map, column = QString::fromLatin1(column)](QJsonObject &row) {
            r.translate(row, *map, table, column);
        };
    };
    // Joins two edits of the same row, for tables that refer to both a location and a draft.
    const auto both = [](At a, At b) -> At {
        return [a, b](QJsonObject &row) {
            a(row);
            b(row);
        };
    };
    const std::vector<Step> steps{
        [&r] { return r.restoreFolders(); },
        [&r] { return r.restoreLocations(); },
        [&r] {
            return r.restoreChildren(QStringLiteral("location_status"), QStringLiteral("location_id"), &r.locations,
                                     &r.teamWideLocations);
        },
        [&r] {
            return r.restoreChildren(QStringLiteral("location_rate_card"), QStringLiteral("location_id"), &r.locations,
                                     &r.teamWideLocations);
        },
        pass("location_annex", ref("location_annex", &r.locations, "location_id")),
        // Budget documents first: every draft reference below is translated through them.
        remap("budget_versions", &r.versions,
              [](QJsonObject &row) { row.insert(QStringLiteral("based_on_version_id"), QJsonValue::Null); }),
        [&r] { return r.relink(QStringLiteral("budget_versions"), QStringLiteral("based_on_version_id"), &r.versions); },
        pass("budget_phases", ref("budget_phases", &r.versions, "draft_id")),
        remap("budget_team", &r.crew, ref("budget_team", &r.versions, "draft_id")),
        pass("budget_items", both(ref("budget_items", &r.locations, "location_id"),
                                  ref("budget_items", &r.versions, "draft_id"))),
        pass("budget_extras", ref("budget_extras", &r.versions, "draft_id")),
        pass("budget_lap_flags"),
        pass("security_params", ref("security_params", &r.versions, "draft_id")),
        pass("security_fees", ref("security_fees", &r.versions, "draft_id")),
        remap("security_locations", &r.securityLocations,
              both(ref("security_locations", &r.locations, "location_id"),
                   ref("security_locations", &r.versions, "draft_id"))),
        [&r] { return r.restoreChildren(QStringLiteral("security_lines"), QStringLiteral("sec_location_id"), &r.securityLocations); },
        pass("security_settlements"),
        [&r] { return r.restoreTimesheet(); },
        [&r] { return r.restoreInvoices(); },
        remap("recces", &r.recces),
        [&r] { return r.restoreChildren(QStringLiteral("recce_stops"), QStringLiteral("recce_id"), &r.recces); },
        pass("todos",
             [&r](QJsonObject &row) {
                 if (row.contains(QStringLiteral("location_id")))
                     r.translate(row, r.locations, QStringLiteral("todos"), QStringLiteral("location_id"));
                 if (row.contains(QStringLiteral("recce_id")))
                     r.translate(row, r.recces, QStringLiteral("todos"), QStringLiteral("recce_id"));
             }),
        pass("notes"),
        pass("petty_header"),
        pass("petty_advances"),
        pass("petty_handovers"),
    };

    // Keeps the error beyond the catch block, since the undo has to co_await and that is not
    // allowed inside it.
    std::exception_ptr failed;
    try {
        for (const Step &step : steps) {
            QCoro::Task<> running = step();
            // Finished before the next step starts, because that one may read the maps this one
            // fills.
            co_await running;
        }
        for (const QString &table : notRestored())
            if (!r.rows(table).isEmpty()) r.skip(table);

        for (const StagedDocument &doc : documents) {
            const QString relative = doc.folder.isEmpty() ? doc.name : doc.folder + QLatin1Char('/') + doc.name;
            r.report(QStringLiteral("Docs: ") + relative);
            QFile in(doc.file);
            if (!in.open(QIODevice::ReadOnly)) throw failure(QStringLiteral("Docs/") + relative + QStringLiteral(": ") + in.errorString());
            // Documents are held in memory one at a time, which is why they were unpacked to files
            // before.
            const QByteArray bytes = in.readAll();
            in.close();
            try {
                QCoro::Task<> uploading = storage.uploadBytes(doc.folder, doc.name, bytes);
                co_await uploading;
                // Noted after the upload has succeeded, so the undo deletes just the documents
                // that were stored.
                r.uploaded << doc.folder + QLatin1Char('\n') + doc.name;
            } catch (const backend::StorageError &) {
                // A refused upload is reported under one shared name and the rest go on. Any other
                // error leaves the loop and leads to the undo.
                r.skip(QStringLiteral("docs"));
            }
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // Undo: the rows newest first, the project last, then the documents; the cause and what
        // was done are said.
        QCoro::Task<QStringList> undoing = run.undo(&storage);
        const QStringList left = co_await undoing;
        // The original cause comes first in the message, followed by whether the cleanup was
        // complete or which tables still hold rows.
        QString text = reportText(failed);
        if (left.isEmpty())
            text += kestrova::tr(QStringLiteral(" — a félig visszatöltött projekt törölve."));
        else
            text += kestrova::tr(QStringLiteral(" — a félig visszatöltött projektből nem törölhető: ")) +
                    left.join(QStringLiteral(", "));
        throw failure(text);
    }
    // A restore can succeed with skipped names in it, so the caller has to look at them to know
    // whether something was left out.
    co_return RestoreResult{run.projectId, created.value(QStringLiteral("munkacim")).toString(), run.skipped};
}
