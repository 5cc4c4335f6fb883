/*
 * Shows how far a photo operation has got, in a modal window that mirrors an observable value. The
 * constructor builds the widgets once, subscribes to the value and draws it a first time; from
 * then on a notification redraws the step, the bar and the counter. Requests to close the window
 * are swallowed until finish() raises a flag, so whoever runs the operation has to call finish()
 * to take the window away.
 */
#include "screens/photos/photo_progress_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "theme/kvo_ink.h"
#include "theme/theme.h"

DropboxProgressDialog::DropboxProgressDialog(Observable<PhotoProgress> &progress,
                                             const QString &title, const QIcon &icon,
                                             QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      progress_(progress) {
    setObjectName(QStringLiteral("photoProgressDialog"));
    setModal(true);
    setWindowTitle(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 22);
    column->setSpacing(0);

    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    auto *iconLabel = new QLabel(this);
    iconLabel->setPixmap(icon.pixmap(20, 20));
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("progressTitle"));
    titleLabel->setFont(KvoFonts::font(KvoFonts::body(), 18, 700));
    head->addWidget(iconLabel);
    head->addWidget(titleLabel);
    head->addStretch(1);
    column->addLayout(head);
    column->addSpacing(16);

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("progressLabel"));
    label_->setFont(KvoFonts::font(KvoFonts::body(), 13.5));
    column->addWidget(label_);
    column->addSpacing(12);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    bar_->setMinimumWidth(320);
    const QString track = KvoInk::isDark() ? QStringLiteral("#0A4040") : QStringLiteral("#F4F0E5");
    bar_->setStyleSheet(QStringLiteral("QProgressBar{background:%1;border:none;border-radius:4px}"
                                       "QProgressBar::chunk{background:#0E7C7B;border-radius:4px}")
                            .arg(track));
    column->addWidget(bar_);
    column->addSpacing(8);
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("progressCounter"));
    counter_->setFont(KvoFonts::font(KvoFonts::body(), 12));
    QPalette cp = counter_->palette();
    cp.setColor(QPalette::WindowText, KvoInk::text2());
    counter_->setPalette(cp);
    column->addWidget(counter_);

    // The dialog keeps a reference and no copy, so the observable has to outlive it. The refresh()
    // after this draws the value that is already there, without waiting for a first change.
    progress_.listen(this, [this] { refresh(); });
    refresh();
}

void DropboxProgressDialog::refresh() {
    const PhotoProgress &p = progress_.value();
    label_->setText(p.label);
    // A range from 0 to 0 is how QProgressBar shows a busy bar. With a known total the bar clamps
    // done but the counter prints it as it is: 7 of 5 gives a full bar and "7 / 5".
    if (p.total < 1) {
        bar_->setRange(0, 0);
        counter_->setText(QStringLiteral("…"));
    } else {
        bar_->setRange(0, p.total);
        bar_->setValue(std::clamp(p.done, 0, p.total));
        counter_->setText(QStringLiteral("%1 / %2").arg(p.done).arg(p.total));
    }
}

void DropboxProgressDialog::finish() {
    // Raised before done(), so that a close event sent while the dialog goes away passes
    // closeEvent().
    finishing_ = true;
    QDialog::done(QDialog::Accepted);
}

void DropboxProgressDialog::reject() {
    // Before finish() this does nothing, which keeps exec() running and the window open.
    if (finishing_) QDialog::reject();
}

void DropboxProgressDialog::closeEvent(QCloseEvent *event) {
    if (!finishing_) event->ignore();
}

void DropboxProgressDialog::keyPressEvent(QKeyEvent *event) {
    // Escape ends here and does not reach QDialog, which would turn it into reject().
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
