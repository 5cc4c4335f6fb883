#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/observable.h"
#include "models/location.h"
#include "screens/photos/photo_progress_dialog.h"

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace backend {
class BackendClient;
}

// The photos of the location open in a detail dialog: the gallery and the photo shown large
// (`cover`), and what the dialog does with them: the management dialog (select, make the main
// photo, delete several), deleting with its confirmation, the full-window viewer, and adding
// photos from the computer or from a shared folder link. The detail dialog owns one, listens to
// changed() to redraw its cover and strip, and calls the operations from its controls:
//
//     photos_ = new LocationPhotos(this, location, onChanged);
//     connect(photos_, &LocationPhotos::changed, this, &LocationDetailDialog::rebuildPhotos);
//     photos_->bindAddButtons(dropboxField, importButton, uploadButton);
//     manageButton -> launchBound(photos_, ..., [this] { return photos_->manageGallery(); });
//
// `onChanged` is called after every stored change of the photos, so that the opener reloads.
class LocationPhotos : public QObject {
    Q_OBJECT
public:
    // `dialog` is the detail dialog (the parent of the dialogs opened here and of the snack
    // bars); `client` null means the application's backend client.
    LocationPhotos(QWidget *dialog, Location location, std::function<void()> onChanged,
                   backend::BackendClient *client = nullptr);
    ~LocationPhotos() override;

    // The location's photos, the main one first, without repeats.
    static QStringList galleryOf(const Location &location);

    const Location &location() const { return location_; }
    const QStringList &gallery() const { return gallery_; }
    // The photo shown large; none without photos.
    const std::optional<QString> &cover() const { return cover_; }
    // Shows `url` large (a photo of the gallery), without storing anything.
    void setCover(const QString &url);
    bool importing() const { return importing_; }
    // The progress of the operation that runs (null between operations).
    Observable<PhotoProgress> *progress() const { return progress_.get(); }

    // The management dialog, then what it was closed with.
    QCoro::Task<> manageGallery();
    // Removes the photos (after the confirmation while "confirm_delete" is on).
    QCoro::Task<> deleteImages(QStringList urls);
    // The viewer on the cover photo: in the grid, or (`grid` false) on the photo itself.
    void openGallery(bool grid = true);
    // The viewer on photo `url` in the single view, after making it the cover (a double tap
    // on a strip photo).
    void openPhoto(const QString &url);

    // Chooses image files on the computer and uploads them; uploadFiles does the same for
    // files already chosen.
    QCoro::Task<> uploadFromDesktop();
    QCoro::Task<> uploadFiles(QStringList paths);
    // Imports every image behind the shared folder link (trimmed; blank does nothing).
    // importFromField clears the field after a successful import.
    QCoro::Task<> importDropbox(QString link);
    QCoro::Task<> importFromField(QLineEdit *linkField);

    // Runs the import and the upload from these controls and disables both while an operation
    // runs.
    void bindAddButtons(QLineEdit *linkField, QAbstractButton *importButton,
                        QAbstractButton *uploadButton);

    // The image group of the open-files dialog.
    static QString imageFileFilter();

signals:
    void changed();
    void importingChanged(bool importing);

private:
    QCoro::Task<bool> askDeleteConfirmation(int count);
    void setImporting(bool on);
    void applyAppended(const QStringList &list, const QStringList &added);
    bool hu() const;
    QString pick(const char *huText, const char *enText) const;
    void snack(const QString &text) const;

    QPointer<QWidget> dialog_;
    Location location_;
    std::function<void()> onChanged_;
    QPointer<backend::BackendClient> client_;
    QStringList gallery_;
    std::optional<QString> cover_;
    bool importing_ = false;
    bool lastImportOk_ = false;  // the newest shared-folder import ended without an error
    std::shared_ptr<Observable<PhotoProgress>> progress_;
};

// The photo manager of a location on its own: the management dialog over `parent`; `onChanged`
// is called after every stored change. Completes when the dialog and what it started are done.
QCoro::Task<> openPhotoManager(QWidget *parent, Location location,
                               std::function<void()> onChanged);
