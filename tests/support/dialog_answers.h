#pragma once

// Answering, as a user would, the dialogs a screen opens while one of its operations runs, and
// reading the snack bar it shows.
//
//     Running run(screen->deleteSelected());       // started now, waiting in its dialog
//     click(dialogNamed(window, "deleteDialog"), "deleteButton");
//     run.finish();
#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "support/task_runner.h"

namespace testing_support {

// A task started now and finished later; the test answers its dialogs in between.
struct Running {
    std::shared_ptr<std::optional<QCoro::Task<>>> task;
    explicit Running(QCoro::Task<> t)
        : task(std::make_shared<std::optional<QCoro::Task<>>>(std::move(t))) {}
    void finish() { runTask(std::move(**task)); }
};

// The visible dialog of that object name under `under`, waited for; null when none comes.
inline QDialog *dialogNamed(QWidget &under, const char *name) {
    QDialog *found = nullptr;
    spinUntil([&] {
        for (QDialog *d : under.findChildren<QDialog *>(QString::fromLatin1(name)))
            if (d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

// Clicks the dialog's push button of that object name.
inline void click(QDialog *dialog, const char *button) {
    ASSERT_NE(dialog, nullptr);
    auto *b = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

// The text of the snack bar shown now over `window` (an older one may still wait to be deleted).
inline QString snackText(const QWidget &window) {
    auto *bar = window.findChild<QFrame *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly);
    auto *label = bar ? bar->findChild<QLabel *>(QStringLiteral("snackText")) : nullptr;
    return label ? label->text() : QString();
}

}  // namespace testing_support
