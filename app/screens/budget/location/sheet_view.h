#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/budget_item.h"
#include "screens/budget/location/sheet_context.h"

#include <QFrame>
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class EditableRow;
class RowList;

// The flex factors of the line columns (name, quantity, unit, multiplier, unit price, total,
// second amount) and the fixed width of the line's buttons after them; the header and every
// line use them, so the columns line up.
namespace sheet_cols {
inline constexpr int flex[7] = {5, 2, 2, 2, 3, 3, 2};
// The gap between a line's cells and the line's own margin at each side.
inline constexpr int spacing = 4;
inline constexpr int sideMargin = 6;
// The line's buttons after the columns: the petty cash badge, the move arrows, duplicate and
// delete, and the gaps between them.
inline constexpr int pettyWidth = 30, navWidth = 22, dupWidth = 28, delWidth = 28;
inline constexpr int buttonsWidth = pettyWidth + navWidth + dupWidth + delWidth + 4 * spacing;
// The least widths of the columns (the unit price with its currency button). With them a line
// fits the sheet of a 700-pixel window (its 24-pixel padding and the block's border included);
// a narrower window lays the sheet out 700 wide and scrolls it sideways instead of squeezing.
inline constexpr int minWidth[7] = {68, 34, 64, 44, 108, 96, 62};
// The four main categories, in their fixed order.
const QStringList &mainCategories();
}  // namespace sheet_cols

// The column titles above a category block's lines.
class HeaderRow : public QWidget {
    Q_OBJECT
public:
    explicit HeaderRow(QWidget *parent = nullptr);
    QList<QLabel *> titles() const { return titles_; }

private:
    QList<QLabel *> titles_;
};

// One category block of a sheet: its header bar with the on/off switch and the category's sum,
// then (while on) the column titles, its lines and the "Sor"/"Row" button, or (while off) a note.
class CategorySection : public QFrame {
    Q_OBJECT
public:
    CategorySection(QString kategoria, SheetContext context, QWidget *parent = nullptr);

    // New lines of this category (all of them, in loaded order) and whether it is on.
    void setData(QList<BudgetItem> items, std::optional<qint64> locationId,
                 std::optional<QString> lapNev, bool aktiv);
    std::function<void()> onToggle;

    const QString &kategoria() const { return kategoria_; }
    bool isAktiv() const { return aktiv_; }
    double sum() const;
    QList<BudgetItem> &lines() { return items_; }
    QLabel *sumLabel() const { return sum_; }
    QLabel *titleLabel() const { return title_; }
    QToolButton *switchButton() const { return switch_; }
    QPushButton *addButton() const { return addRowButton_; }
    QPushButton *feeTableButton() const { return feeTable_; }
    RowList *rowList() const { return rowList_; }
    HeaderRow *headerRow() const { return header_; }
    QLabel *offNote() const { return offNote_; }
    // The rows shown, in order.
    QList<EditableRow *> rows() const;
    EditableRow *row(qint64 lineId) const;

    // Adds a line of this category to the sheet ("Sor"/"Row").
    QCoro::Task<> addRow();
    // The order snapshot: (line id, position × 10) for the lines in the given order.
    static QList<QPair<qint64, int>> sorrendPillanat(const QList<BudgetItem> &lines);
    // Moves a line within the block and starts the write of the block's order.
    void reorder(QList<BudgetItem> &lines, int from, int to);
    void moveItem(int index, int step);
    void pushSorrendUndo(QList<QPair<qint64, int>> before, QList<QPair<qint64, int>> after);
    // A dragged line dropped on slot `slot` (0 .. count).
    void dropAt(qint64 lineId, int slot);

private:
    void retext();
    void rebuildRows();

    QString kategoria_;
    SheetContext ctx_;
    QList<BudgetItem> items_;
    std::optional<qint64> locationId_;
    std::optional<QString> lapNev_;
    bool aktiv_ = true;

    QLabel *title_ = nullptr;
    QToolButton *switch_ = nullptr;
    QPushButton *feeTable_ = nullptr;
    QLabel *sum_ = nullptr;
    QWidget *body_ = nullptr;
    HeaderRow *header_ = nullptr;
    RowList *rowList_ = nullptr;
    QPushButton *addRowButton_ = nullptr;
    QLabel *offNote_ = nullptr;
    QHash<qint64, EditableRow *> rows_;
};

// One sheet of the location budget: the summary box of its category sums, the banner of a
// switched-off sheet, one block per category and the subtotal bar. A reload hands it new lines
// and flags; its blocks and their rows stay and take the new records.
class SheetView : public QWidget {
    Q_OBJECT
public:
    SheetView(SheetContext context, QWidget *parent = nullptr);

    void setData(QList<BudgetItem> items, std::optional<qint64> locationId,
                 std::optional<QString> lapNev, bool aktiv, QSet<QString> offSzekciok);
    std::function<void(QString)> onToggleSection;

    // The categories in the order shown: the four main ones, then others by first occurrence.
    static QStringList categoryOrder(const QList<BudgetItem> &items);
    static QString categoryOf(const BudgetItem &item);

    QList<CategorySection *> sections() const;
    CategorySection *section(const QString &kategoria) const;
    QWidget *summaryBox() const { return summary_; }
    QWidget *banner() const { return banner_; }
    QWidget *subtotalBar() const { return subtotal_; }
    QLabel *pettyLabel() const { return petty_; }
    QLabel *subtotalHuf() const { return subHuf_; }
    double total() const { return total_; }
    double pettySum() const { return pettySum_; }
    // The summary's columns: (upper-cased title, HUF text).
    QList<QPair<QString, QString>> summaryColumns() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void rebuildSummary();
    void layoutWidth();

    SheetContext ctx_;
    QList<BudgetItem> items_;
    std::optional<qint64> locationId_;
    std::optional<QString> lapNev_;
    bool aktiv_ = true;
    QSet<QString> off_;
    double total_ = 0, pettySum_ = 0;

    QScrollArea *scroll_ = nullptr;
    QWidget *page_ = nullptr;
    QVBoxLayout *list_ = nullptr;
    QWidget *summary_ = nullptr;
    QWidget *banner_ = nullptr;
    QLabel *bannerText_ = nullptr;
    QVBoxLayout *sectionsLayout_ = nullptr;
    QMap<QString, CategorySection *> sections_;
    QWidget *subtotal_ = nullptr;
    QLabel *subTitle_ = nullptr;
    QLabel *petty_ = nullptr;
    QLabel *subHuf_ = nullptr;
    QLabel *subUsd_ = nullptr;
};
