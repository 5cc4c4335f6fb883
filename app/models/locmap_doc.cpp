#include "models/locmap_doc.h"

#include "models/locmap_format_error.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw LocmapFormatError(
        QStringLiteral("locmap_documents.%1: %2").arg(column, what).toStdString());
}

}  // namespace

LocmapDoc LocmapDoc::fromMap(const QJsonObject &row) {
    LocmapDoc d;
    const std::optional<QString> id = row_fields::text(row, QStringLiteral("id"), fail);
    if (!id) fail(QStringLiteral("id"), QStringLiteral("nothing where a text belongs"));
    d.id = *id;
    d.title = row_fields::text(row, QStringLiteral("title"), fail).value_or(QString());
    d.dayNumber = row_fields::whole<int>(row, QStringLiteral("day_number"), fail);
    d.shootDate = row_fields::text(row, QStringLiteral("shoot_date"), fail);
    d.version = row_fields::whole<int>(row, QStringLiteral("version"), fail).value_or(1);
    d.status =
        row_fields::text(row, QStringLiteral("status"), fail).value_or(QStringLiteral("draft"));
    d.exportMeta = row.value(QStringLiteral("export_meta")).toObject();
    return d;
}

QString LocmapDoc::label() const {
    QString out = title.isEmpty() ? QStringLiteral("LocMap") : title;
    if (dayNumber) out += QStringLiteral(" — D") + QString::number(*dayNumber);
    out += QStringLiteral(" (v") + QString::number(version) + QLatin1Char(')');
    return out;
}
