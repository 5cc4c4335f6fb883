/*
 * Brings a database up to the state of a migration folder. migrate first checks the file names,
 * before it sends the database anything, then creates its record table, takes a lock and runs the
 * files whose number is not recorded. Each file commits together with its record, so a run that
 * fails at 0003 keeps 0001 and 0002, and the next run resumes at 0003.
 */
#include "localbase/migrator.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <stdexcept>

#include "localbase/pg_connection.h"

namespace localbase {

QStringList Migrator::migrate(PgConnection &db) {
    // The digits become the version, so "0001_init.sql" is 1. A name of another form, such as
    // "0002-fix.sql", is passed over without an error.
    static const QRegularExpression fileName(QStringLiteral("^(\\d+)_[A-Za-z0-9_]+\\.sql$"));
    QDir dir(sqlDir_);
    if (!dir.exists()) throw std::runtime_error("migration folder not found");
    // The order is that of text, not of numbers: "10_b.sql" would run before "9_a.sql", so the
    // numbers need leading zeros to one width.
    QStringList files = dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    // A number names one migration: a second file of that number would be skipped unseen on every
    // database that has the first.
    QHash<int, QString> byNumber;
    for (const QString &f : files) {
        auto m = fileName.match(f);
        if (!m.hasMatch()) continue;
        const int version = m.captured(1).toInt();
        if (byNumber.contains(version))
            throw std::runtime_error(QStringLiteral("two migrations have the number %1: %2 and %3")
                                         .arg(version)
                                         .arg(byNumber.value(version), f)
                                         .toStdString());
        byNumber.insert(version, f);
    }

    db.execScript(
        QStringLiteral("create schema if not exists localbase;"
                       "create table if not exists localbase.schema_migrations ("
                       " version integer primary key, name text not null,"
                       " applied_at timestamptz not null default now())"));
    // One migrating session at a time per database.
    db.exec(QStringLiteral("select pg_advisory_lock(hashtext('localbase.migrate'))"));
    QStringList applied;
    try {
        QSet<int> done;
        // Read only once the lock is held, so that a session that had to wait sees what the one
        // before it recorded.
        PgResult have = db.exec(QStringLiteral("select version from localbase.schema_migrations"));
        for (const auto &row : have.rows) done.insert(row[0]->toInt());
        for (const QString &f : files) {
            auto m = fileName.match(f);
            if (!m.hasMatch()) continue;
            const int version = m.captured(1).toInt();
            if (done.contains(version)) continue;
            QFile file(dir.filePath(f));
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read migration");
            const QString sql = QString::fromUtf8(file.readAll());
            // The file runs inside this transaction, so it must not hold a begin or commit of its
            // own.
            db.execScript(QStringLiteral("begin"));
            try {
                db.execScript(sql);
                db.exec(QStringLiteral("insert into localbase.schema_migrations (version, name) "
                                       "values ($1::int, $2)"),
                        {QByteArray::number(version), f.toUtf8()});
                db.execScript(QStringLiteral("commit"));
            } catch (...) {
                // PostgreSQL refuses further commands in a failed transaction, the unlock below
                // included, until it is rolled back.
                db.execScript(QStringLiteral("rollback"));
                throw;
            }
            applied << f;
        }
    } catch (...) {
        // The lock belongs to the session and outlives commit and rollback, so both ways out
        // release it explicitly.
        db.exec(QStringLiteral("select pg_advisory_unlock(hashtext('localbase.migrate'))"));
        throw;
    }
    db.exec(QStringLiteral("select pg_advisory_unlock(hashtext('localbase.migrate'))"));
    return applied;
}

}  // namespace localbase
