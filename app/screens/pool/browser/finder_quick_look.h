#pragma once

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QStringList>

// Quick look over one location's photos: one photo at a time over a dark veil covering the
// window but a 28 px margin, with a caption "<name> · <i>/<n>  ‹ ›". Escape or Space closes it,
// the arrows step through the photos and wrap around.
class FinderQuickLook : public QDialog {
    Q_OBJECT
public:
    // `local` are files on this computer; otherwise `urls` go through the picture cache.
    FinderQuickLook(QString name, QStringList local, QStringList urls, QWidget *window);

    int index() const { return index_; }
    int count() const { return int(sources_.size()); }
    bool showsLocal() const { return local_; }
    QString caption() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QImage picture(int i);
    // A photo from the network when it is ready, else a null image (the cache asks again).
    QImage netPicture(const QString &url);
    void fitToWindow();

    QString name_;
    QStringList sources_;
    bool local_ = false;
    int index_ = 0;
    QHash<int, QImage> pictures_;
};
