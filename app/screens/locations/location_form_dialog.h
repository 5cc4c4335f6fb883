#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

class KvoLoader;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class LocationService;

// The modal form that adds a location to the current team's pool from five texts: name (which
// must not be blank), kind, place, description and image address. Save hands them to
// LocationService::create, which stores blank optional texts as null; a failed save shows
// "Save failed: <error>" below the fields and leaves everything typed in place for another try.
//
//     const std::optional<bool> saved = co_await LocationFormDialog::ask(this);
//     if (saved.value_or(false)) reload();
class LocationFormDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the form; completes with true after a save, false when the user pressed Cancel, and
    // none when the dialog was dismissed otherwise.
    static QCoro::Task<std::optional<bool>> ask(QWidget *context);

    // Saves through the application's location service, or through `service` when given.
    explicit LocationFormDialog(QWidget *parent = nullptr,
                                std::shared_ptr<LocationService> service = nullptr);
    ~LocationFormDialog() override;

    // How the dialog ended (see ask()); none while it is open.
    std::optional<bool> outcome() const { return outcome_; }
    bool isSaving() const { return saving_; }
    // The text of the last failed save; none before one or after a successful retry started.
    const std::optional<QString> &lastError() const { return lastError_; }

    // The save action: checks the name, then creates the location and closes with true. Does
    // nothing while a save runs.
    QCoro::Task<> ment();

    void done(int code) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool validate();
    void refresh();
    void fitScroll();

    std::shared_ptr<LocationService> service_;
    bool hu_ = false;
    bool saving_ = false;
    bool cancelled_ = false;
    std::optional<QString> lastError_;
    std::optional<bool> outcome_;

    QScrollArea *scroll_ = nullptr;
    QWidget *content_ = nullptr;
    QLineEdit *nev_ = nullptr;
    QLabel *nevError_ = nullptr;
    QLineEdit *jelleg_ = nullptr;
    QLineEdit *hely_ = nullptr;
    QPlainTextEdit *leiras_ = nullptr;
    QLineEdit *kepUrl_ = nullptr;
    QLabel *errorLine_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *save_ = nullptr;
    KvoLoader *spinner_ = nullptr;
};
