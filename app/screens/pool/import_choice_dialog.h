#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QListWidget;

// The pool's choice of photo import: "local" (a folder of the computer), "dropbox" (a shared
// folder link, once) and "live" (the team's linked shared folder, synced). A click on an entry
// closes it with its key. Object name "importChoiceDialog", the list "importChoices" (each
// item's data under Qt::UserRole is its key).
class ImportChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportChoiceDialog(QWidget *parent = nullptr);

    // The key of the chosen entry; none after a dismissal.
    const std::optional<QString> &choice() const { return choice_; }
    void choose(const QString &key);

    // Shows it over `caller`'s window and returns the chosen key.
    static QCoro::Task<std::optional<QString>> ask(QWidget *caller);

private:
    QListWidget *list_ = nullptr;
    std::optional<QString> choice_;
};
