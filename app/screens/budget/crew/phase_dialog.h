#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QString>
#include <optional>

#include "models/budget_phase.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the phase dialog answers: the phase to store, or its deletion.
struct PhaseResult {
    QString nev;
    QString tipus = QStringLiteral("prep");
    QDate start;
    int days = 1;
    bool deleteRequested = false;
};

// The dialog of one crew phase: name, type, first and last day; "Törlés" for an existing phase.
// "Mentés" is enabled only with both days set.
class PhaseDialog : public QDialog {
    Q_OBJECT
public:
    PhaseDialog(std::optional<BudgetPhase> phase, std::optional<QDate> projectStart, QWidget *parent);

    static constexpr int kFirstYear = 2020;
    static QDate earliest() { return QDate(kFirstYear, 1, 1); }
    static QDate latest() { return QDate(2035, 1, 1); }

    // The picker's initial, earliest and latest day for the start or the end button. The initial
    // day is held inside the span.
    struct Span {
        QDate initial, minimum, maximum;
    };
    Span pickerSpan(bool forEnd) const;
    // What a picked day does.
    void setStart(const QDate &d);
    void setEnd(const QDate &d);

    const std::optional<QDate> &start() const { return start_; }
    const std::optional<QDate> &end() const { return end_; }
    QPushButton *startButton() const { return startButton_; }
    QPushButton *endButton() const { return endButton_; }
    QPushButton *saveButton() const { return save_; }
    QPushButton *deleteButton() const { return delete_; }
    QLabel *daysLabel() const { return daysLabel_; }
    const PhaseResult &phaseResult() const { return result_; }

    // "label" alone, else "label: 2026.5.4.".
    static QString buttonText(const QString &label, const std::optional<QDate> &d);

private:
    void refresh();
    QCoro::Task<> pickDay(bool forEnd);

    std::optional<BudgetPhase> phase_;
    QString tipus_;
    std::optional<QDate> start_, end_;
    bool hu_ = true;
    PhaseResult result_;
    QLineEdit *nev_ = nullptr;
    QComboBox *type_ = nullptr;
    QPushButton *startButton_ = nullptr, *endButton_ = nullptr;
    QLabel *daysLabel_ = nullptr;
    QPushButton *save_ = nullptr, *delete_ = nullptr;
};

// Shows the dialog; its answer, or none when cancelled.
QCoro::Task<std::optional<PhaseResult>> askPhase(QWidget *parent, std::optional<BudgetPhase> phase,
                                                 std::optional<QDate> projectStart);
