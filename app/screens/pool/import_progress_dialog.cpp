/*
 * Shows a spinner and a live progress text, and holds the dialog open until the code that runs the
 * import calls finish(). reject() and closeEvent() both look at finishing_, so a dismissal by the
 * user has no effect before that flag is set.
 */
#include "screens/pool/import_progress_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "theme/kvo_loader.h"

ImportProgressDialog::ImportProgressDialog(Observable<QString> &text, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("importProgressDialog"));
    setModal(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 20, 24, 20);
    row->setSpacing(16);
    auto *spinner = new KvoLoader(this, 22);
    spinner->setFixedSize(22, 22);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    label_ = new QLabel(text.value(), this);
    label_->setObjectName(QStringLiteral("progressText"));
    label_->setMinimumWidth(280);
    label_->setWordWrap(true);
    row->addWidget(label_, 1);
    text.listen(this, [this, &text] { label_->setText(text.value()); });
}

void ImportProgressDialog::finish() {
    // Set before done(), so neither override below can hold back the closing that finish() itself
    // starts.
    finishing_ = true;
    done(QDialog::Accepted);
}

QString ImportProgressDialog::shownText() const { return label_->text(); }

void ImportProgressDialog::reject() {
    if (finishing_) QDialog::reject();
}

void ImportProgressDialog::closeEvent(QCloseEvent *event) {
    if (!finishing_) event->ignore();
}
