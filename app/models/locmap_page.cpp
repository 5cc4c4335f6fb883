#include "models/locmap_page.h"

#include "models/locmap_format_error.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw LocmapFormatError(QStringLiteral("locmap_pages.%1: %2").arg(column, what).toStdString());
}

}  // namespace

LocmapPage LocmapPage::fromMap(const QJsonObject &row) {
    LocmapPage p;
    const std::optional<QString> id = row_fields::text(row, QStringLiteral("id"), fail);
    if (!id) fail(QStringLiteral("id"), QStringLiteral("nothing where a text belongs"));
    p.id = *id;
    p.pageType =
        row_fields::text(row, QStringLiteral("page_type"), fail).value_or(QStringLiteral("map"));
    p.title = row_fields::text(row, QStringLiteral("title"), fail);
    p.viewport = row.value(QStringLiteral("viewport")).toObject();
    return p;
}
