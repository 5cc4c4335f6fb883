#pragma once

#include <QString>
#include <QStringList>

namespace localbase {

class PgConnection;

// Applies the numbered SQL files of a folder ("0001_name.sql", ...) that a database has not had
// yet, each in its own transaction, and records them in localbase.schema_migrations. An existing
// database is upgraded in place, never recreated.
class Migrator {
public:
    explicit Migrator(QString sqlDir) : sqlDir_(std::move(sqlDir)) {}

    // Returns the names of the files applied now. Throws PgError or std::runtime_error.
    QStringList migrate(PgConnection &db);

private:
    QString sqlDir_;
};

}  // namespace localbase
