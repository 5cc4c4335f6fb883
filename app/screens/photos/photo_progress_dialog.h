#pragma once

#include <QDialog>
#include <QString>

#include "core/observable.h"

class QLabel;
class QProgressBar;

// The state of one photo operation: items finished, the current step, all items (0 before a
// listing has counted them).
struct PhotoProgress {
    int done = 0;
    QString label;
    int total = 0;
    bool operator==(const PhotoProgress &) const = default;
};

// The modal progress of adding photos: the icon and title, the step, an 8-pixel bar (moving
// without an end while the total is unknown) and "<done> / <total>" (or "…"). It cannot be
// dismissed: only finish() closes it.
class DropboxProgressDialog : public QDialog {
    Q_OBJECT
public:
    DropboxProgressDialog(Observable<PhotoProgress> &progress, const QString &title,
                          const QIcon &icon, QWidget *parent = nullptr);

    void finish();

    QLabel *stepLabel() const { return label_; }
    QLabel *counterLabel() const { return counter_; }
    QProgressBar *bar() const { return bar_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();

    Observable<PhotoProgress> &progress_;
    QLabel *label_ = nullptr;
    QProgressBar *bar_ = nullptr;
    QLabel *counter_ = nullptr;
    bool finishing_ = false;
};
