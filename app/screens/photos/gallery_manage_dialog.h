#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QGridLayout;
class GalleryManageTile;

// The management dialog of a location's photos: five square tiles a row, a tap toggles a tile's
// selection, the main photo carries a star. It closes with "main" (exactly one selected, "Legyen
// főkép"), "del" (some selected, "Törlés (n)") or nothing ("Kész", closing).
//
//     auto *dialog = new GalleryManageDialog(gallery, cover, this);
//     dialog->open();
//     co_await DialogFinished(dialog);
//     if (dialog->outcome() == QLatin1String("del")) remove(dialog->selection());
class GalleryManageDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kColumns = 5;
    static constexpr int kDecodeWidth = 400;

    GalleryManageDialog(QStringList gallery, QString cover, QWidget *parent = nullptr);

    // The selected URLs in the order they were selected.
    const QStringList &selection() const { return selection_; }
    // "main", "del" or empty.
    const QString &outcome() const { return outcome_; }

    void toggle(const QString &url);
    void toggleAll();
    bool allSelected() const;

    QPushButton *selectAllButton() const { return selectAll_; }
    QPushButton *mainButton() const { return main_; }
    QPushButton *doneButton() const { return done_; }
    QPushButton *deleteButton() const { return delete_; }
    QList<GalleryManageTile *> tiles() const { return tiles_; }

private:
    void finishWith(const QString &outcome);
    void refresh();

    QStringList gallery_;
    QString cover_;
    QStringList selection_;
    QString outcome_;
    QPushButton *selectAll_ = nullptr;
    QPushButton *main_ = nullptr;
    QPushButton *done_ = nullptr;
    QPushButton *delete_ = nullptr;
    QList<GalleryManageTile *> tiles_;
};

// One tile of the management dialog: the photo cropped to fill, the teal selection layer with a
// check mark, the star of the main photo.
class GalleryManageTile : public QWidget {
    Q_OBJECT
public:
    GalleryManageTile(QString url, bool cover, QWidget *parent = nullptr);
    const QString &url() const { return url_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isCover() const { return cover_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w; }

signals:
    void tapped(const QString &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString url_;
    bool cover_;
    bool selected_ = false;
};
