#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/security_params.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The unit rates of the security budget at the top of its tab: guard fee, shift length, base
// shift length, weekly admin fee and permission fee, read-only until "Szerkesztés", with two chips
// that price one shift and one base shift from the texts as typed.
class ParamsPanel : public QWidget {
    Q_OBJECT
public:
    // guard fee, shift hours, weekly admin, permission fee, base shift hours (none: twice the
    // shift hours).
    using SaveFn = std::function<QCoro::Task<>(double, double, double, double, std::optional<double>)>;
    ParamsPanel(const SecurityParams &params, SaveFn onSave, QWidget *parent = nullptr);

    // 0 gives "", a whole number its digits, any other number its shortest text.
    static QString f(double value);

    bool isEditing() const { return editing_; }
    void setEditing(bool on);
    // Reads the five texts and calls the save callback.
    QCoro::Task<> save();

    QLineEdit *field(int i) const { return fields_.value(i); }  // fee, hours, base, admin, permission
    QLabel *readOnlyValue(int i) const { return values_.value(i); }
    QLabel *shiftChip() const { return shiftChip_; }
    QLabel *baseChip() const { return baseChip_; }
    QPushButton *editButton() const { return edit_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void redraw();
    // Marks every field whose text does not read; true when all read.
    bool fieldsRead();
    SecurityParams params_;
    SaveFn onSave_;
    bool editing_ = false;
    QList<QLineEdit *> fields_;
    QList<QLabel *> labels_;
    QList<QLabel *> values_;
    QList<QStackedWidget *> stacks_;
    QLabel *lock_ = nullptr;
    QLabel *title_ = nullptr;
    QPushButton *edit_ = nullptr;
    QLabel *shiftChip_ = nullptr;
    QLabel *baseChip_ = nullptr;
};
