#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;

// Asks for a shared cloud folder link: "Dropbox mappa-link" with one field (hint of a
// "/scl/fo/…" address); Enter or "Betöltés" closes it with the trimmed text, "Mégse" with none.
// Object name "cloudLinkDialog", the field "cloudLink", the buttons "linkLoad" and "linkCancel".
class CloudLinkDialog : public QDialog {
    Q_OBJECT
public:
    explicit CloudLinkDialog(QWidget *parent = nullptr);

    // The hint of the link fields.
    static QString hint();
    QString link() const;

    // Shows it over `caller`'s window; the trimmed text on "Betöltés" (may be empty), else none.
    static QCoro::Task<std::optional<QString>> ask(QWidget *caller);

private:
    QLineEdit *field_ = nullptr;
};
