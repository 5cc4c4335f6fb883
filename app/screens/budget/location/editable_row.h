#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/budget_item.h"
#include "screens/budget/location/sheet_context.h"

class ExcelCella;
class QComboBox;
class QLabel;
class QToolButton;
class RowWriteChain;

// One line of a location budget sheet, edited in place: name, quantity, unit, multiplier, unit
// price and currency, the amount in HUF and in a second currency, the petty cash mark, moving,
// duplicating and deleting. Its seven controls are in the tab's keyboard grid (columns 0-6).
// Every change is written at once; the row's writes run one after another.
class EditableRow : public QWidget {
    Q_OBJECT
public:
    EditableRow(BudgetItem item, SheetContext context, QWidget *parent = nullptr);
    ~EditableRow() override;

    // A new record of the same line, after a reload: a focused field keeps its text.
    void setItem(BudgetItem item);
    const BudgetItem &item() const { return item_; }

    std::function<void(int)> onMove;
    // The ids of the block's lines in their order (for putting a deleted line back in place).
    std::function<QList<qint64>()> blockOrder;
    void setMovable(bool up, bool down);
    // Leaves the keyboard grid (the row is about to go).
    void detach();
    bool canMoveUp() const { return canUp_; }
    bool canMoveDown() const { return canDown_; }

    // The one write path of ordinary edits.
    QCoro::Task<> save();
    QCoro::Task<> toggleCurrency();
    QCoro::Task<> togglePetty();
    QCoro::Task<> duplicate();
    QCoro::Task<> remove();

    // The public-space fee of the class and purpose, the permit-request fee, and the two mode
    // switches of a "public_domain" line.
    QCoro::Task<> applyPd();
    QCoro::Task<> applyReq();
    QCoro::Task<> togglePdTabla();
    QCoro::Task<> toggleReq();
    void choosePdClass(int besorolas);
    void choosePdCel(const QString &cel);
    void chooseReq(bool surgos);
    // The catalogue arrow beside the name of an "additional" line.
    QCoro::Task<> pickPreset();

    int pdBesorolas() const { return pdBesorolas_; }
    const QString &pdCel() const { return pdCel_; }
    std::optional<int> pdEv() const { return pdEv_; }
    bool pdTabla() const { return pdTabla_; }
    bool req() const { return req_; }
    bool reqSurgos() const { return reqSurgos_; }
    QWidget *pdRow() const { return pdRow_; }
    QComboBox *pdClassBox() const { return pdClass_; }
    QToolButton *pdSwitch() const { return pdSwitch_; }
    QToolButton *reqSwitch() const { return reqSwitch_; }
    QToolButton *presetArrow() const { return preset_; }

    // "3", "2.5": a whole number without decimals, else the shortest decimal with a point.
    static QString fmt(double value);
    // Quantity × multiplier × unit price as typed, and the same in HUF.
    double nyers() const;
    double osszeg() const;

    ExcelCella *cell(int column) const;
    QComboBox *unitBox() const { return unit_; }
    QToolButton *currencyButton() const { return currency_; }
    QToolButton *pettyBadge() const { return petty_; }
    QToolButton *upButton() const { return up_; }
    QToolButton *downButton() const { return down_; }
    QToolButton *duplicateButton() const { return dup_; }
    QToolButton *deleteButton() const { return del_; }
    QWidget *dragHandle() const { return handle_; }
    QLabel *amountLabel() const { return amount_; }
    QLabel *secondLabel() const { return second_; }
    const QString &egyseg() const { return egyseg_; }
    const QString &deviza() const { return deviza_; }
    QWidget *node(int column) const { return fokuszok_.value(column); }
    // The keyboard frame shows on a button control: it holds the focus after a keyboard move.
    bool keretes(int column) const;
    void egerFokusz(int column);

private:
    void buildUnits();
    void buildPdRow();
    void refreshPd();
    // The write of a fee application or a mode switch (through the row's write chain).
    QCoro::Task<> writeWith(QString unit, double price, double qty, double mult, QString note);
    // The cells as typed, with an empty note (a mode switched off).
    QCoro::Task<> writeTyped();
    void repaintAmounts();
    ExcelCella *makeCell(const QString &text, int column, bool number);
    QToolButton *navGomb(int column, std::function<void()> action);

    BudgetItem item_;
    SheetContext ctx_;
    std::shared_ptr<RowWriteChain> chain_;
    bool canUp_ = false, canDown_ = false;
    QString egyseg_;
    QString deviza_;
    ExcelCella *nev_ = nullptr, *no_ = nullptr, *sqm_ = nullptr, *rate_ = nullptr;
    QComboBox *unit_ = nullptr;
    QToolButton *currency_ = nullptr;
    QToolButton *petty_ = nullptr;
    QToolButton *up_ = nullptr, *down_ = nullptr, *dup_ = nullptr, *del_ = nullptr;
    QWidget *handle_ = nullptr;
    QLabel *amount_ = nullptr, *second_ = nullptr;
    QMap<int, QPointer<QWidget>> fokuszok_;

    int pdBesorolas_ = 1;
    QString pdCel_ = QStringLiteral("F");
    std::optional<int> pdEv_;
    bool pdTabla_ = true;
    bool req_ = false;
    bool reqSurgos_ = false;
    QWidget *pdRow_ = nullptr;
    QToolButton *pdSwitch_ = nullptr;
    QComboBox *pdClass_ = nullptr;
    QList<QToolButton *> pdChips_;
    QToolButton *reqSwitch_ = nullptr;
    QList<QToolButton *> reqChips_;
    QToolButton *preset_ = nullptr;
};
