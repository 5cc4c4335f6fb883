#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;

// The live sync's dialog: the link field (starting with the saved link), the help text, and
// "Leválasztás" (only with a saved link), "Mégse" and "Szinkron most". Object name
// "linkedFolderDialog"; the field "syncLink", the buttons "syncUnlink", "syncCancel", "syncNow".
class LinkedFolderDialog : public QDialog {
    Q_OBJECT
public:
    enum class Choice { None, Unlink, Sync };
    struct Outcome {
        Choice choice = Choice::None;
        QString link;  // the field's trimmed text
    };

    LinkedFolderDialog(std::optional<QString> savedLink, QWidget *parent = nullptr);

    const Outcome &outcome() const { return outcome_; }

    static QCoro::Task<Outcome> ask(QWidget *caller, std::optional<QString> savedLink);

private:
    void close(Choice choice);
    QLineEdit *field_ = nullptr;
    Outcome outcome_;
};
