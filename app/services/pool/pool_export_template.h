#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// One column of a pool export sheet: its key, the header label written into the sheet, its width
// in the workbook's character units and whether a new template selects it.
struct PoolExportColumn {
    QString key;
    QString label;
    double width = 0;
    bool selectedByDefault = true;
};

// A template file whose values have the wrong JSON type for their keys.
class PoolExportTemplateFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The saved layout of the pool's workbook export: which sheet kinds ("lista", "breakdown",
// "avail", "terkep") go into the file and in what order, which columns each shows and in what
// order, the title row and logo of the list sheets, the header fill and the calendar grid.
// A plain mutable record; the export dialog edits one in place and saves it after each change.
//
//     PoolExportTemplate t = co_await PoolExportTemplate::load();
//     t.breakdown = true;
//     co_await t.save();
//
// The selected sets (`…Oszlopok`) are ordered lists that never repeat a key; a column takes part
// in a sheet when its key is in the sheet's order list and in its selected set.
class PoolExportTemplate {
public:
    // Every field of the record, each optional; a field left out takes its default.
    struct Fields {
        std::optional<bool> lista, breakdown, avail, terkep;
        std::optional<QStringList> listaOszlopok, breakdownOszlopok, availOszlopok, terkepOszlopok;
        std::optional<bool> availNaptar, cimSor;
        std::optional<QString> fejlecHex;
        std::optional<QStringList> lapSorrend;
        std::optional<QStringList> listaSorrend, breakdownSorrend, availSorrend, terkepSorrend;
        std::optional<QString> logoB64;
        std::optional<QString> logoExt;
    };

    PoolExportTemplate() : PoolExportTemplate(Fields{}) {}
    // The sheet order given always passes through lapBackfill; column orders are used as given.
    explicit PoolExportTemplate(Fields f);

    bool lista = true;
    bool breakdown = false;
    bool avail = false;
    bool terkep = false;
    QStringList listaOszlopok;
    QStringList breakdownOszlopok;
    QStringList availOszlopok;
    QStringList terkepOszlopok;
    bool availNaptar = true;
    bool cimSor = true;
    QString fejlecHex = QStringLiteral("FFD9D9D9");
    QStringList lapSorrend;
    QStringList listaSorrend;
    QStringList breakdownSorrend;
    QStringList availSorrend;
    QStringList terkepSorrend;
    std::optional<QString> logoB64;
    QString logoExt = QStringLiteral("png");

    // The four sheet kinds in canonical order.
    static const QStringList &sheetKinds();
    // The fixed columns of a sheet kind in default order; empty for an unknown kind.
    static const QList<PoolExportColumn> &catalogue(const QString &kind);
    // The column of a kind with that key, or none.
    static std::optional<PoolExportColumn> column(const QString &kind, const QString &key);
    static constexpr const char *kDefaultFill = "FFD9D9D9";

    // Whether a kind is switched on; its selected set and column order (kind one of sheetKinds()).
    bool kindOn(const QString &kind) const;
    void setKindOn(const QString &kind, bool on);
    QStringList &oszlopok(const QString &kind);
    const QStringList &oszlopok(const QString &kind) const;
    QStringList &sorrend(const QString &kind);
    const QStringList &sorrend(const QString &kind) const;

    // The template in the file, or the default one when the file is missing or cannot be read,
    // decoded or converted. Never fails. A file that is there but cannot be used is moved aside
    // ("pool_export_template.unreadable-<time>.json"), logged and reported, so that the next
    // save does not write the defaults over it.
    static QCoro::Task<PoolExportTemplate> load();
    // Writes toJson over the file: one write at a time, through a temporary file renamed into
    // place, and a save started while another is under way writes the newer state. Failures
    // are swallowed (the template stays as edited in memory).
    QCoro::Task<> save() const;

    // Builds a template from the decoded file. Lenient about values that are merely odd (see the
    // source); throws PoolExportTemplateFormatError for a value of the wrong JSON type.
    static PoolExportTemplate fromJson(const QJsonObject &json);
    // The file's object, keys in the file's order; "logo_b64" only when a logo is set.
    QJsonObject toJson() const;
    // The JSON text save() writes.
    QByteArray toJsonBytes() const;

    // The saved sheet keys that are sheet kinds, once each, in saved order, then the kinds the
    // list lacks in canonical order.
    static QStringList lapBackfill(const QStringList &saved);
    // The saved keys that are in the catalogue, once each, in saved order, then the catalogue
    // keys the list lacks in catalogue order.
    static QStringList teljesSorrend(const QStringList &saved,
                                     const QList<PoolExportColumn> &catalogue);
    // The template file: "pool_export_template.json" in the application-support folder.
    static QString fajl();

    bool operator==(const PoolExportTemplate &) const = default;
};
