#include "models/locmap_annotation.h"

#include <QJsonArray>

#include "models/locmap_format_error.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw LocmapFormatError(
        QStringLiteral("locmap_annotations.%1: %2").arg(column, what).toStdString());
}

// A link id as text: a text as it is, a number or yes/no in its text form; a null, list or
// object names no annotation and is dropped.
std::optional<QString> linkText(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) return v.toVariant().toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

}  // namespace

LocmapAnnotation LocmapAnnotation::fromMap(const QJsonObject &row) {
    LocmapAnnotation a;
    const std::optional<QString> id = row_fields::text(row, QStringLiteral("id"), fail);
    if (!id) fail(QStringLiteral("id"), QStringLiteral("nothing where a text belongs"));
    a.id = *id;
    a.kind = row_fields::text(row, QStringLiteral("kind"), fail).value_or(QStringLiteral("marker"));
    a.category = row_fields::text(row, QStringLiteral("category"), fail);
    a.geometry = row.value(QStringLiteral("geometry")).toObject();
    const QJsonValue content = row.value(QStringLiteral("label_content"));
    if (content.isObject()) a.labelContent = content.toObject();
    for (const QJsonValue &v : row.value(QStringLiteral("link_ids")).toArray()) {
        if (const std::optional<QString> t = linkText(v)) a.linkIds << *t;
    }
    return a;
}
