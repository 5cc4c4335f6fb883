#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QString>
#include <optional>

#include "models/sec_location.h"

class KvoSwitch;
class QLabel;
class QLineEdit;
class QPushButton;

// What the schedule dialog gives back: the place's dates and base, or the wish to delete it.
struct SchedResult {
    QDate shootStart;
    int prepDays = 0;
    int shootDays = 1;
    int wrapDays = 0;
    bool hasBase = false;
    std::optional<QString> baseNev;
    bool torles = false;
    bool operator==(const SchedResult &) const = default;
};

// The dates and base of one place of the security schedule: the shoot start (picked), the prep,
// shoot and wrap day counts, the base switch and name. It writes nothing itself. "Mentés" stays
// disabled without a start and while a count is negative or above 999.
class ScheduleDialog : public QDialog {
    Q_OBJECT
public:
    // `location` prefills the fields; `isNew`: a new, prefilled place (no "Törlés").
    ScheduleDialog(std::optional<SecLocation> location, bool isNew, QWidget *parent = nullptr);

    // Opens the dialog and waits for it: the result of "Mentés" or "Törlés", else none.
    static QCoro::Task<std::optional<SchedResult>> ask(QWidget *parent,
                                                        std::optional<SecLocation> location,
                                                        bool isNew);

    static constexpr int kMaxDays = 999;
    // The whole number of a count field ("" or not a number gives `fallback`).
    static int parseCount(const QString &text, int fallback);

    // The state and the controls, for the flow and tests.
    const std::optional<QDate> &start() const { return start_; }
    void setStart(const QDate &day);
    QLabel *dateLine() const { return dateLine_; }
    QPushButton *pickButton() const { return pick_; }
    QLineEdit *prep() const { return prep_; }
    QLineEdit *shoot() const { return shoot_; }
    QLineEdit *wrap() const { return wrap_; }
    KvoSwitch *baseSwitch() const { return hasBase_; }
    QLineEdit *baseNev() const { return baseNev_; }
    QPushButton *deleteButton() const { return delete_; }
    QPushButton *saveButton() const { return save_; }
    const std::optional<SchedResult> &result() const { return result_; }
    // Opens the date picker on the start (or 1 May 2026), from 2020-01-01 to 2035-01-01.
    QCoro::Task<> pickStart();

private:
    void refresh();
    std::optional<QDate> start_;
    std::optional<SchedResult> result_;
    QLabel *dateLine_ = nullptr;
    QPushButton *pick_ = nullptr;
    QLineEdit *prep_ = nullptr, *shoot_ = nullptr, *wrap_ = nullptr;
    KvoSwitch *hasBase_ = nullptr;
    QWidget *baseBox_ = nullptr;
    QLineEdit *baseNev_ = nullptr;
    QPushButton *delete_ = nullptr;
    QPushButton *save_ = nullptr;
};
