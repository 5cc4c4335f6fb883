/*
 * Translates interface texts by using the Hungarian text itself as the key into a hash built from
 * a JSON array of pairs. The hash is filled at the first lookup and kept for the process. A text
 * without an entry comes back unchanged, so a missing table leaves Hungarian texts instead of
 * stopping the program.
 */
#include "l10n/i18n_runtime.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtDebug>

namespace kestrova {
namespace {

using Table = QHash<QString, QString>;

// Reads the table once. A malformed row is skipped and a repeated key keeps its first text; both
// are reported, since they are faults of the built-in data, not of the user.
Table loadTable() {
    Table table;
    QFile file(QStringLiteral(":/l10n/translation_table.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "[i18n] translation table missing; texts stay Hungarian";
        return table;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Broken JSON gives a null document, which is no array either, so this one test covers both a
    // parse failure and a wrong top-level type.
    if (!doc.isArray()) {
        qWarning().noquote() << "[i18n] translation table unreadable:" << error.errorString();
        return table;
    }
    const QJsonArray rows = doc.array();
    table.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A row that is not an array becomes an empty one here and fails the size test below.
        const QJsonArray row = rows.at(i).toArray();
        if (row.size() != 2 || !row.at(0).isString() || !row.at(1).isString()) {
            qWarning() << "[i18n] translation table row" << i << "is not a pair of texts";
            continue;
        }
        const QString hu = row.at(0).toString();
        if (table.contains(hu)) {
            qWarning() << "[i18n] translation table repeats the key" << hu;
            continue;
        }
        table.insert(hu, row.at(1).toString());
    }
    return table;
}

const Table &table() {
    static const Table loaded = loadTable();
    return loaded;
}

}  // namespace

Observable<QString> &appLang() {
    static Observable<QString> lang(QStringLiteral("en"));
    return lang;
}

QString english(const QString &hu) {
    const Table &t = table();
    const auto hit = t.constFind(hu);
    return hit == t.constEnd() ? hu : *hit;
}

QString tr(const QString &hu) {
    // Returning before table() is called means that Hungarian lookups never load the table.
    if (appLang().value() == QLatin1String("hu")) return hu;
    const Table &t = table();
    const auto hit = t.constFind(hu);
    return hit == t.constEnd() ? hu : *hit;
}

}  // namespace kestrova
