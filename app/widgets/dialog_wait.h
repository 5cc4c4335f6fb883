#pragma once

#include <QDialog>
#include <QPointer>
#include <coroutine>
#include <memory>

// Awaits the end of a dialog that was opened with open() (or show()): yields the code it finished
// with, or QDialog::Rejected when the dialog is destroyed before it finishes (its parent window
// closed under it). Unlike waiting on QDialog::finished alone, the awaiting coroutine is always
// resumed exactly once.
//
//     dialog->open();
//     const int code = co_await DialogFinished(dialog);
class DialogFinished {
public:
    explicit DialogFinished(QDialog *dialog) : dialog_(dialog) {}

    bool await_ready() const noexcept { return dialog_.isNull(); }

    void await_suspend(std::coroutine_handle<> handle) {
        auto fired = std::make_shared<bool>(false);
        auto resume = [this, handle, fired](int code) {
            if (*fired) return;
            *fired = true;
            code_ = code;
            handle.resume();
        };
        QDialog *dialog = dialog_.data();
        QObject::connect(dialog, &QDialog::finished, dialog, resume);
        QObject::connect(dialog, &QObject::destroyed, [resume] { resume(QDialog::Rejected); });
    }

    int await_resume() const noexcept { return code_; }

private:
    QPointer<QDialog> dialog_;
    int code_ = QDialog::Rejected;
};
