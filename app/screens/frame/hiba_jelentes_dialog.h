#pragma once

#include <QCoroTask>
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class ErrorReporter;

// Shows the manual problem report dialog over `context`'s window and completes when it closes.
// "Küldés" files the text with the error reporter; afterwards a snack bar on `context`'s window
// says whether it went out or waits for the next start. `reporter` defaults to
// ErrorReporter::instance().
QCoro::Task<> hibaJelentesDialog(QWidget *context, ErrorReporter *reporter = nullptr);

// The dialog itself (object name "hibaJelentesDialog").
class HibaJelentesDialog : public QDialog {
    Q_OBJECT
public:
    HibaJelentesDialog(ErrorReporter &reporter, QWidget *parent = nullptr);
    ~HibaJelentesDialog() override;

    static constexpr int contentWidth = 420;
    static constexpr int minLines = 4;
    static constexpr int maxLines = 8;

    // The outcome texts shown after sending.
    static QString sentText();
    static QString waitingText();

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

signals:
    // The dialog has closed (or is being destroyed), after the outcome of a send is shown.
    void closed();

private:
    QCoro::Task<> send();
    void fitEditor();
    void announceClosed();

    ErrorReporter &reporter_;
    QPlainTextEdit *text_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *send_ = nullptr;
    bool sending_ = false;
    bool closedSent_ = false;
};
