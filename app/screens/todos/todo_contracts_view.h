#pragma once

#include <QColor>
#include <QFrame>
#include <QJsonObject>
#include <QWidget>

#include "models/location.h"

class QLabel;
class QStackedLayout;
class QVBoxLayout;
class TodoScreen;

// The to-do tab's contracts view: how far the contract, the invoice and the payment have got for
// every location of the project and for each of its annexes. Three counters sum it up; a card per
// location (its annexes indented below it) shows what is missing and opens the location's detail
// at its contract section. The data is the screen's (TodoScreen::loadContracts).
class TodoContractsView : public QWidget {
    Q_OBJECT
public:
    explicit TodoContractsView(TodoScreen &screen, QWidget *parent = nullptr);

    // Draws the state of the screen's contract data again.
    void rebuild();

    // 0 when no step is done, 1 for one or two done steps, 2 when all three are done (a step at
    // a stage but not done does not count).
    static int contractRank(const QJsonObject &map);
    // The locations in the view's order: by rank, then by the lower-cased display name compared
    // by character code (an accented letter after z).
    static QList<Location> sorted(QList<Location> locations);

    // The counts of the three ranks over the shown locations and their annexes.
    const int *counts() const { return counts_; }

private:
    QWidget *contractSum(const QColor &color, const QString &label, int count, QWidget *parent);
    QWidget *contractRow(const QString &title, const QJsonObject &map, const Location &location, bool indent,
                         QWidget *parent);
    void openLocation(const Location &location);

    TodoScreen &screen_;
    QStackedLayout *pages_ = nullptr;
    QWidget *loaderPage_ = nullptr;
    QWidget *errorPage_ = nullptr;
    QLabel *errorText_ = nullptr;
    QLabel *emptyText_ = nullptr;
    QWidget *listPage_ = nullptr;
    QVBoxLayout *listBox_ = nullptr;
    QWidget *listBody_ = nullptr;
    int counts_[3] = {0, 0, 0};
};

// A card of the contracts view: the whole card takes the click.
class ContractCard : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
