// The migrations upgrade an existing database in place: only the files it has not had run, the
// data stays, and a second run changes nothing.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "localbase/migrator.h"
#include "localbase/pg_connection.h"
#include "support/build_paths.h"
#include "support/local_backend.h"

using testing_support::LocalBackend;

// A second database next to the shared one first gets every migration but the last, then rows,
// then the full folder, as an installation that is one migration behind would.
TEST(LocalbaseMigrations, AnExistingDatabaseIsUpgradedNotRecreated) {
    auto &lb = LocalBackend::shared();
    const QString db = lb.databaseName() + QStringLiteral("_upgrade");
    // A failed ASSERT returns before the drop at the end and leaves the database behind, so it is
    // dropped here first. The force option ends connections still open to it.
    lb.sql(
        QStringLiteral("drop database if exists %1 with (force)").arg(localbase::quoteIdent(db)));
    lb.sql(QStringLiteral("create database %1").arg(localbase::quoteIdent(db)));

    QDir all(testing_support::localbaseSqlDir());
    const QStringList files = all.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    // With a single file the older folder would be empty and there would be no earlier state to
    // upgrade from.
    ASSERT_GE(files.size(), 2);
    QTemporaryDir older;
    for (int i = 0; i < files.size() - 1; ++i)
        ASSERT_TRUE(QFile::copy(all.filePath(files[i]), QDir(older.path()).filePath(files[i])));

    {
        // The inner scope destroys the connection before the database is dropped.
        localbase::PgConnection conn(lb.connInfoFor(db));
        EXPECT_EQ(localbase::Migrator(older.path()).migrate(conn).size(), files.size() - 1);
        conn.exec(QStringLiteral("insert into auth.users (email) values ('regi@example.org')"));
        // The test writes no row to team_members, so the single owner counted below has to come
        // from the database itself when the team is inserted.
        conn.exec(QStringLiteral(
            "insert into public.teams (nev, owner_id) select 'Régi stáb', id from auth.users"));

        // Just the newest file is reported, because the others were recorded by the first run.
        EXPECT_EQ(localbase::Migrator(all.path()).migrate(conn), QStringList{files.last()});
        EXPECT_TRUE(localbase::Migrator(all.path()).migrate(conn).isEmpty());
        localbase::PgResult r =
            conn.exec(QStringLiteral("select (select count(*) from localbase.schema_migrations), "
                                     "(select nev from public.teams), (select count(*) from "
                                     "public.team_members where szerep = 'owner')"));
        // One record per file: the second run added one and the third none.
        EXPECT_EQ(r.value(0, 0).toInt(), files.size());
        EXPECT_EQ(r.text(0, 1), QStringLiteral("Régi stáb"));
        EXPECT_EQ(r.value(0, 2), "1");
    }
    lb.sql(QStringLiteral("drop database %1 with (force)").arg(localbase::quoteIdent(db)));
}

// The prefixes 0002 and 02 differ as text but are the same number, and the error has to name both
// files.
TEST(LocalbaseMigrations, TwoFilesOfOneNumberAreRefusedByName) {
    QTemporaryDir dir;
    for (const char *name : {"0001_first.sql", "0002_teams.sql", "02_team_copy.sql"}) {
        QFile f(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Valid SQL in each file means that the numbering is the one reason to refuse the folder.
        f.write("select 1;");
    }
    auto &lb = LocalBackend::shared();
    localbase::PgConnection conn(lb.connInfoFor(lb.databaseName()));
    try {
        localbase::Migrator(dir.path()).migrate(conn);
        FAIL() << "the folder was migrated";
    } catch (const std::runtime_error &e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.contains(QStringLiteral("0002_teams.sql"))) << e.what();
        EXPECT_TRUE(message.contains(QStringLiteral("02_team_copy.sql"))) << e.what();
    }
}
