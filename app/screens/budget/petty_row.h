#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantAnimation>
#include <functional>

#include "models/budget_item.h"
#include "services/budget/petty_service.h"

class DatumGomb;
class MentosSzam;
class MentosText;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class SzemelyMezo;

// The spent switch of a receipt: a small pill, amber with the knob on the left while the receipt
// is only expected, green with the knob on the right once spent; the knob slides over 150 ms.
class PettySpentSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit PettySpentSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {34, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Sets the state without the slide (a redraw from the tab's data).
    void setSpent(bool spent);
    void retext();

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;

private:
    QVariantAnimation knob_;
    qreal at_ = 1;  // 0 the left end, 1 the right end
};

// One receipt of the petty cash tab, edited in place: drag handle (undated receipts only), row
// number, seller, name, person, invoice number, date, gross and net price, location, the spent
// switch and the remove button. A change is written into the tab's receipt at once, the tab
// redraws, and the write runs in the background through the tab's `write`; only the removal
// waits and then reloads the tab.
class PettyRow : public QFrame {
    Q_OBJECT
public:
    struct Hooks {
        // Reloads the tab; awaited after a removal.
        std::function<void()> onReload;
        // Redraws the tab from memory.
        std::function<void()> onChanged;
        // The manual reorder: the dragged receipt's id, then this row's.
        std::function<void(qint64, qint64)> onReorder;
        // Runs a backend write of one field of the receipt after the earlier writes of the same
        // field; `label` names the field when it fails.
        std::function<void(qint64 id, QString field, QString label,
                           std::function<QCoro::Task<>(PettyService &)> write)>
            write;
    };

    // `item` points into the tab's receipts and stays valid until the next setItem; `columns`
    // are the least widths of the eight data cells, as the heading row has them.
    PettyRow(int index, BudgetItem *item, PettyService service, QStringList names, Hooks hooks,
             const QList<int> &columns, QWidget *parent);

    // A redraw: the row number, the receipt and the known names; a focused field keeps its text.
    void setItem(int index, BudgetItem *item, const QStringList &names);
    qint64 id() const { return id_; }
    bool spent() const;
    bool hovered() const { return hover_; }
    // The row's gross price: the amount, else quantity × multiplier × unit price.
    static double brutto(const BudgetItem &item);
    // The drag's MIME type; the data is the receipt id.
    static QString mimeType();

    MentosText *elado() const { return elado_; }
    MentosText *megnevezes() const { return megnevezes_; }
    SzemelyMezo *szemely() const { return szemely_; }
    MentosText *szamlaszam() const { return szamlaszam_; }
    QPushButton *datum() const { return datum_; }
    MentosSzam *bruttoField() const { return brutto_; }
    MentosSzam *netto() const { return netto_; }
    PettySpentSwitch *spentSwitch() const { return switch_; }
    QPushButton *remove() const { return remove_; }
    QLabel *handle() const { return handle_; }

    // Whether a drag of receipt `dragged` may drop here.
    bool accepts(qint64 dragged) const;
    // The drop of receipt `dragged` on this row.
    void dropped(qint64 dragged);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    void retext();
    void startDrag();
    void write(const QString &field, const QString &label, PettyItemFields fields);
    QCoro::Task<> pickDatum();
    QCoro::Task<> removeFromPetty();

    qint64 id_;
    BudgetItem *item_;
    PettyService service_;
    Hooks hooks_;
    bool hover_ = false;
    QPoint pressAt_;

    QLabel *handle_ = nullptr;
    QLabel *number_ = nullptr;
    MentosText *elado_ = nullptr;
    MentosText *megnevezes_ = nullptr;
    SzemelyMezo *szemely_ = nullptr;
    MentosText *szamlaszam_ = nullptr;
    QPushButton *datum_ = nullptr;
    MentosSzam *brutto_ = nullptr;
    MentosSzam *netto_ = nullptr;
    QLabel *helyszin_ = nullptr;
    PettySpentSwitch *switch_ = nullptr;
    QPushButton *remove_ = nullptr;
    QGraphicsOpacityEffect *dim_ = nullptr;
    int styleKey_ = -1;   // the look last applied: hover and theme
    int handleKey_ = -1;  // the handle last drawn: none, light, dark
};
