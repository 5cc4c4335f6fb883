#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/security_fee.h"

class QComboBox;
class QPushButton;
class QLineEdit;
class QToolButton;

// The additional fees of the security budget: one row per fee with its name (a tap names it),
// unit drop-down, quantity, rate, total and a delete button; "Új díjsor", the subtotal and the
// note on the admin spread. A failed fee read shows its text in place of the rows.
class FeePanel : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(qint64 id, std::optional<double> qty, std::optional<double> rate,
                           std::optional<QString> unit)>
            update;
        std::function<void(qint64 id)> remove;
        std::function<void()> add;
        std::function<void(const SecurityFee &fee)> pickName;
        std::function<void(const SecurityFee &fee)> customUnit;
    };
    FeePanel(QList<SecurityFee> fees, std::optional<QString> error, int weekCount, Actions actions,
             QWidget *parent = nullptr);

    static const QStringList kUnits;  // the fixed units, "" last
    // A quantity field's number: comma to point; "" is 0; none when it is no number.
    static std::optional<double> qtyOf(const QString &text);
    // A rate field's number: blanks removed, comma to point; "" is 0; none when no number.
    static std::optional<double> rateOf(const QString &text);
    // 0 gives "", a whole number its digits, else the shortest text.
    static QString qtyText(double qty);

    QLineEdit *qtyField(int row) const;
    QLineEdit *rateField(int row) const;
    QComboBox *unitBox(int row) const;
    double subtotal() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    // The icons take the theme's colours (again after a theme switch; the panel is not rebuilt,
    // so a figure typed and not yet sent stays). The muted texts follow the theme by themselves.
    void restyle();

    QList<SecurityFee> fees_;
    QList<QToolButton *> pickButtons_;
    QList<QToolButton *> deleteButtons_;
    QPushButton *addButton_ = nullptr;
};
