#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QDialogButtonBox;
class QPushButton;

// The answer row of the program's small dialogs: a text button "Mégse" that rejects the dialog and
// a filled button that accepts it, each named for tests, added at the end of `into`.
struct AnswerButtons {
    QDialogButtonBox *box = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *accept = nullptr;
};
AnswerButtons addAnswerButtons(QDialog *dialog, QBoxLayout *into, const QString &acceptText,
                               const QString &cancelName, const QString &acceptName);
