#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "screens/budget/version/version_cells.h"

class QFrame;
class QHBoxLayout;
class QListView;
class QScrollArea;
class QStackedWidget;
class QTableView;
class VersionOverviewModel;
class VersionSectionModel;
class VersionSheetChip;

// The rows of a sheet's category sections, as the section list's model gives them.
namespace version_rows {
enum Role {
    KindRole = Qt::UserRole + 1,  // a Kind
    CellsRole,                    // the row's texts (QStringList)
    ChipsRole,                    // a line's note chip texts (QStringList)
    NoteRole,                     // a line's note when it gives no chips
};
enum Kind { SectionHead, ColumnHead, Line, Gap };
}  // namespace version_rows

// One line of a closed location budget, as the page reads it from the snapshot.
struct VersionLine {
    QString sheet;   // the sheet the tab showed the line on (BudgetVersionViewer::sheetOf)
    QString kat;     // "kategoria", "other" when absent
    QString nev, egyseg, deviza, note;
    double menny = 0, szorzo = 0, egysegar = 0, osszeg = 0;
    bool petty = false;
};

// The location page of a closed version: the sheet chips (with two or more sheets), the summary
// bar over the included lines, and either the overview table of every shown sheet or the category
// sections of the selected sheet. The table and the sections are painted rows over a model, so a
// rebuild after a chip tap only refills the models. Nothing can be changed.
class VersionLocPage : public QWidget {
    Q_OBJECT
public:
    VersionLocPage(const QJsonObject &snapshot, double fxRate, QString fxCurrency, QWidget *parent = nullptr);
    ~VersionLocPage() override;

    // The snapshot's lines by sheet order, then line order; ties keep the snapshot's order.
    static QList<VersionLine> sortedLines(const QJsonObject &snapshot);
    // "rental", "public_domain", "crew_parking", "additional".
    static const QStringList &fixedKeys();
    // A category's label: the fixed label, tr("Egyéb") for "other", else the key.
    static QString katNev(const QString &key);

    const QStringList &sheets() const { return sheets_; }
    const std::optional<QString> &aktivLap() const { return aktivLap_; }
    const QSet<QString> &kikapcsoltLapok() const { return kikapcsolt_; }
    // A chip's tap: the sheet (none: the overview).
    void valassz(const std::optional<QString> &sheet);
    // A chip's switch: a switched-on sheet goes off (back to the overview when it was selected),
    // a switched-off one on.
    void kapcsol(const QString &sheet);
    // Fills the bar and the shown list from the state.
    void rebuild();

    // What shows, for tests.
    QScrollArea *chipBar() const { return chipBar_; }
    QFrame *summaryBar() const { return summary_; }
    QTableView *overview() const { return overview_; }
    QListView *sections() const { return sections_; }
    // The summary bar's cells: the category key ("other", "total") and the sum.
    const QList<std::pair<QString, double>> &summaryCells() const { return summaryCells_; }

private:
    // The lines in order, each with its sheet, category and amount (what the overview and the
    // summary show); with `details` also the rest the category sections show. `sources` takes
    // each line's snapshot row, in the same order.
    static QList<VersionLine> sortedLines(const QJsonObject &snapshot, bool details,
                                          QList<QJsonObject> *sources);
    // The name, unit, currency, note, figures and petty cash mark of a line from its row.
    static void readDetails(VersionLine &line, const QJsonObject &row);
    // The details of the sheet's lines, read when the sheet is first shown.
    void detailSheet(const QString &sheet);
    void buildChips();
    void refreshChips();
    void refreshSummary(const QList<const VersionLine *> &included);

    double fxRate_;
    QString fxCurrency_;
    // The snapshot row of each line (in lines_'s order), for the details of a sheet shown later;
    // before lines_, which its constructor fills together with it.
    QList<QJsonObject> sources_;
    QList<VersionLine> lines_;
    QSet<QString> detailed_;  // the sheets whose lines have their details
    QStringList sheets_;
    std::optional<QString> aktivLap_;
    QSet<QString> kikapcsolt_;
    QList<std::pair<QString, double>> summaryCells_;

    QScrollArea *chipBar_ = nullptr;
    QList<VersionSheetChip *> chips_;
    QFrame *summary_ = nullptr;
    QHBoxLayout *summaryLayout_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QTableView *overview_ = nullptr;
    QListView *sections_ = nullptr;
    VersionOverviewModel *overviewModel_ = nullptr;
    VersionSectionModel *sectionModel_ = nullptr;
};
