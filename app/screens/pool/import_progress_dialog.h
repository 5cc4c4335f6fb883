#pragma once

#include <QDialog>
#include <QString>

#include "core/observable.h"

class QLabel;

// The modal progress dialog of the pool's imports: a small spinner beside the progress text,
// which follows `text`. It cannot be dismissed (no close button, Escape does nothing); the
// import closes it with finish(). Object name "importProgressDialog", the text "progressText".
class ImportProgressDialog : public QDialog {
    Q_OBJECT
public:
    ImportProgressDialog(Observable<QString> &text, QWidget *parent = nullptr);

    // Closes it for good.
    void finish();
    QString shownText() const;

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *label_ = nullptr;
    bool finishing_ = false;
};
