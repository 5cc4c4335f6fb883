#pragma once

#include <QFrame>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QPlainTextEdit;
class ErrorReporter;

// The error bar that stands where a control failed to build, so that one broken part of a
// screen does not take the whole window down: a small amber box saying "Hiba történt —
// jelentve." with a "Részletek" link that opens the error's text (and then reads "Elrejtés"),
// and a "Másolás" link that copies it. The bar reports nothing itself; buildGuarded() has
// already handed the failure to the error reporter.
class HibaSav : public QFrame {
    Q_OBJECT
public:
    explicit HibaSav(QString message, QWidget *parent = nullptr);

    const QString &message() const { return message_; }
    bool detailsOpen() const { return open_; }

    // What the links do.
    void toggleDetails();
    void copyMessage();

    static constexpr int maxDetailsHeight = 160;
    static constexpr QRgb background = 0xFFFBF1E2;
    static constexpr QRgb border = 0xFFE0912F;
    static constexpr QRgb textColor = 0xFF5A3C0B;
    static constexpr QRgb linkColor = 0xFF8A5A12;

private:
    void refresh();

    QString message_;
    bool open_ = false;
    QPushButton *toggle_ = nullptr;
    QWidget *details_ = nullptr;
    QPlainTextEdit *scroll_ = nullptr;
    QPushButton *copy_ = nullptr;
};

// Builds a control of a screen through `build`; when it throws, the failure is reported (with
// `what` as the description of what was being built, when given), errorCount of the reporter
// rises after this round of the event loop, and an error bar with the error's text is returned
// in its place (a child of `parent`, like the control would have been). `reporter` defaults to
// ErrorReporter::instance().
//
//     layout->addWidget(buildGuarded(this, [&] { return new BudgetGrid(rows, this); }));
QWidget *buildGuarded(QWidget *parent, const std::function<QWidget *()> &build,
                      const QString &what = {}, ErrorReporter *reporter = nullptr);
