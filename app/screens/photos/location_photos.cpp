/*
 * Keeps a local copy of one location's photos in step with the stored ones while its dialog is
 * open. Adding runs from a bound button through choosing files or reading a link, then one append
 * of the collected addresses, and only the list that append returns replaces the local gallery.
 * Deleting also stores first, whereas choosing the main photo shows it at once and takes it back
 * on failure. The operations are coroutines that can outlive the object and its dialog, so they
 * check guarded pointers after a wait before touching members. Uploads and imports share one busy
 * flag and one progress value.
 */
#include "screens/photos/location_photos.h"

#include <QAbstractButton>
#include <QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui_prefs.h"
#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "platform/backend/backend_client.h"
#include "screens/photos/gallery_manage_dialog.h"
#include "screens/photos/location_gallery_viewer.h"
#include "services/files/image_upload_service.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "services/photos/location_photo_service.h"
#include "services/pool/dropbox_import_service.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

// Images fetched per request in importDropbox; progress advances and a failure cuts off in steps
// of this size.
constexpr int kBatch = 8;
constexpr char16_t kMonitorGlyph = 0xF379;        // monitor
constexpr char16_t kCloudDownloadGlyph = 0xF162;  // cloud-download

// Callers pass client_, a guarded pointer, so a client that was given but has since been destroyed
// reads as null and also ends up at the application's instance.
backend::BackendClient &clientOr(backend::BackendClient *client) {
    return client ? *client : backend::BackendClient::instance();
}

}  // namespace

LocationPhotos::LocationPhotos(QWidget *dialog, Location location,
                               std::function<void()> onChanged, backend::BackendClient *client)
    : QObject(dialog),
      dialog_(dialog),
      location_(std::move(location)),
      onChanged_(std::move(onChanged)),
      client_(client) {
    // Reads the member, because the parameter has already been moved from.
    gallery_ = galleryOf(location_);
    if (!gallery_.isEmpty()) cover_ = gallery_.first();
}

LocationPhotos::~LocationPhotos() = default;

// Blank addresses are skipped, but the kept ones are stored untrimmed, so later comparisons need
// the exact string. With main photo b and kepek a, b, blank, a the result is b, a.
QStringList LocationPhotos::galleryOf(const Location &location) {
    QStringList out;
    if (location.kep_url && !location.kep_url->trimmed().isEmpty()) out.append(*location.kep_url);
    for (const QString &url : location.kepek)
        if (!url.trimmed().isEmpty() && !out.contains(url)) out.append(url);
    return out;
}

// An address outside the gallery, or the one already shown, changes nothing and emits nothing, so
// listeners redraw only for a real change.
void LocationPhotos::setCover(const QString &url) {
    if (!gallery_.contains(url) || cover_ == url) return;
    cover_ = url;
    emit changed();
}

// Goes by the type of the localizations found for the dialog. If that lookup throws a logic_error,
// the application's language setting decides instead; without a dialog the answer is English.
bool LocationPhotos::hu() const {
    if (!dialog_) return false;
    try {
        return dynamic_cast<const AppLocalizationsHu *>(&AppLocalizations::of(dialog_)) != nullptr;
    } catch (const std::logic_error &) {
        return kestrova::appLang().value() == QLatin1String("hu");
    }
}

QString LocationPhotos::pick(const char *huText, const char *enText) const {
    return hu() ? QString::fromUtf8(huText) : QString::fromUtf8(enText);
}

void LocationPhotos::snack(const QString &text) const {
    if (dialog_) showSnackBar(dialog_->window(), text);
}

// Emits only when the value flips, so a repeated call does not reach the bound buttons.
void LocationPhotos::setImporting(bool on) {
    if (importing_ == on) return;
    importing_ = on;
    emit importingChanged(on);
}

// ---- Management

QCoro::Task<> LocationPhotos::manageGallery() {
    // The object is a child of the dialog and can be destroyed during a wait; this guard lives in
    // the coroutine frame and stays readable afterwards.
    QPointer<LocationPhotos> self(this);
    if (!dialog_) co_return;
    auto *manage = new GalleryManageDialog(gallery_, cover_.value_or(QString()), dialog_);
    manage->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<GalleryManageDialog> guard(manage);
    manage->open();
    co_await DialogFinished(manage);
    // Delete-on-close destroys the dialog through a deferred delete, so its outcome and selection
    // are copied right after the wait, before another one can let that delete run.
    if (!self || !dialog_ || !guard) co_return;
    const QString outcome = guard->outcome();
    const QStringList selected = guard->selection();
    if (outcome == QLatin1String("del")) {
        co_await deleteImages(selected);
        co_return;
    }
    // The main photo has to be exactly one, so a selection of none or several stores nothing, as
    // does closing the dialog with another outcome.
    if (outcome != QLatin1String("main") || selected.size() != 1) co_return;

    // Kept for the rollback, since the new cover is shown before the backend has answered.
    const std::optional<QString> before = cover_;
    cover_ = selected.first();
    emit changed();
    LocationPhotoService photos(clientOr(client_));
    try {
        co_await photos.setMainImage(location_.id, selected.first());
    } catch (const std::exception &e) {
        // The stored main photo is still the old one: show that one again.
        if (!self) co_return;
        cover_ = before;
        emit changed();
        snack(kestrova::tr(QStringLiteral("Mentés sikertelen: ")) + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // Updated only once the store has succeeded, so location_ never needs the rollback that cover_
    // gets.
    location_.kep_url = selected.first();
    try {
        if (onChanged_) onChanged_();
    } catch (...) {
        // The opener's reload is its own concern.
    }
}

// The answer is true only for the confirm button; the cancel button and Escape both reject the
// dialog and count as no.
QCoro::Task<bool> LocationPhotos::askDeleteConfirmation(int count) {
    auto *confirm = new QDialog(dialog_);
    confirm->setObjectName(QStringLiteral("confirmDeleteDialog"));
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->setModal(true);
    auto *column = new QVBoxLayout(confirm);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(18);
    auto *title = new QLabel(count == 1 ? kestrova::tr(QStringLiteral("Törlöd ezt a képet?"))
                                        : QStringLiteral("Törlöd a kijelölt %1 képet?").arg(count),
                             confirm);
    title->setObjectName(QStringLiteral("confirmTitle"));
    title->setFont(KvoFonts::font(KvoFonts::body(), 17, 700));
    column->addWidget(title);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *cancel = new QPushButton(kestrova::tr(QStringLiteral("Mégse")), confirm);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    auto *yes = new QPushButton(kestrova::tr(QStringLiteral("Törlés")), confirm);
    yes->setObjectName(QStringLiteral("confirmButton"));
    kvoDangerButton(yes);
    QObject::connect(cancel, &QPushButton::clicked, confirm, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, confirm, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(yes);
    column->addLayout(row);
    confirm->open();
    co_return co_await DialogFinished(confirm) == QDialog::Accepted;
}

// The list is taken by value so that the coroutine frame owns it across the waits; the caller's
// list may be gone by then.
QCoro::Task<> LocationPhotos::deleteImages(QStringList urls) {
    QPointer<LocationPhotos> self(this);
    if (urls.isEmpty() || !dialog_) co_return;
    if (::confirmDelete().value()) {
        const bool yes = co_await askDeleteConfirmation(int(urls.size()));
        if (!self || !dialog_ || !yes) co_return;
    }
    LocationService svc(clientOr(client_));
    try {
        co_await svc.removeImages(location_.id, urls);
        // The photos are already removed from the store here; without the object or its dialog
        // there is just no local state left to update.
        if (!self || !dialog_) co_return;
        // The gallery shrinks first because the cover and the main photo fall back to its first
        // remaining entry. Deleting a from a, b, c while a is the cover makes b the cover;
        // deleting all three leaves no cover.
        gallery_.removeIf([&](const QString &url) { return urls.contains(url); });
        if (cover_ && urls.contains(*cover_))
            cover_ = gallery_.isEmpty() ? std::nullopt : std::optional<QString>(gallery_.first());
        location_.kepek.removeIf([&](const QString &url) { return urls.contains(url); });
        if (location_.kep_url && urls.contains(*location_.kep_url))
            location_.kep_url = gallery_.isEmpty() ? std::nullopt
                                                   : std::optional<QString>(gallery_.first());
        emit changed();
        if (onChanged_) onChanged_();
    } catch (const std::exception &e) {
        if (self && dialog_) snack(errorText(e));
    }
}

// ---- Viewer

void LocationPhotos::openGallery(bool grid) {
    if (gallery_.isEmpty() || !dialog_) return;
    // Without a cover, or with one that is not in the gallery, the index is -1 and the viewer
    // starts on the first photo.
    const qsizetype at = cover_ ? gallery_.indexOf(*cover_) : -1;
    LocationGalleryViewer::showOver(dialog_, gallery_, at < 0 ? 0 : int(at), grid);
}

void LocationPhotos::openPhoto(const QString &url) {
    // An address that is not in the gallery leaves the cover alone, and the viewer then opens on
    // the present cover.
    setCover(url);
    openGallery(false);
}

// ---- Adding photos

QString LocationPhotos::imageFileFilter() {
    return QStringLiteral("images (*.png *.jpg *.jpeg *.gif *.webp *.heic)");
}

// `list` is the whole gallery after the append and replaces the local one, while `added` holds
// just the new addresses. An existing cover and main photo stay; the first new photo fills those
// that are missing.
void LocationPhotos::applyAppended(const QStringList &list, const QStringList &added) {
    gallery_ = list;
    if (!cover_ && !added.isEmpty()) cover_ = added.first();
    location_.kepek = list;
    if (!location_.kep_url && !added.isEmpty()) location_.kep_url = added.first();
    emit changed();
}

QCoro::Task<> LocationPhotos::uploadFromDesktop() {
    QPointer<LocationPhotos> self(this);
    if (!dialog_ || importing_) co_return;
    auto *chooser = new QFileDialog(dialog_);
    chooser->setObjectName(QStringLiteral("photoFileDialog"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFiles);
    chooser->setNameFilter(imageFileFilter());
    QPointer<QFileDialog> guard(chooser);
    chooser->open();
    const int code = co_await DialogFinished(chooser);
    if (!self || !guard || code != QDialog::Accepted) co_return;
    // Copied while the chooser still exists, as it deletes itself after closing.
    const QStringList files = guard->selectedFiles();
    co_await uploadFiles(files);
}

QCoro::Task<> LocationPhotos::uploadFiles(QStringList paths) {
    QPointer<LocationPhotos> self(this);
    // The busy flag is tested again because another import can have started while the file chooser
    // was open.
    if (paths.isEmpty() || !dialog_ || importing_) co_return;
    const int total = int(paths.size());
    // Every text is made before the first wait: after one, this object may be gone.
    const QString label = pick("Képek beolvasása…", "Importing images…");
    const QString updating = pick("Galéria frissítése…", "Updating gallery…");
    // Shared between this frame and progress_, so the loop can go on reporting after the object
    // has been destroyed.
    auto progress = std::make_shared<Observable<PhotoProgress>>(PhotoProgress{0, label, total});
    progress_ = progress;
    auto *pd = new DropboxProgressDialog(
        *progress, pick("Feltöltés a gépről", "Upload from desktop"),
        KvoIcons::icon(static_cast<KvoGlyph>(kMonitorGlyph), QColor(0xFF0E7C7B), 20), dialog_);
    // The user can close this dialog early, which deletes it. The loop does not look at it, so
    // closing it does not stop the upload.
    QPointer<DropboxProgressDialog> pdGuard(pd);
    pd->setAttribute(Qt::WA_DeleteOnClose);
    pd->open();
    // Comes after progress_ is set, so a listener to importingChanged(true) already finds a
    // progress value.
    setImporting(true);

    // The services live in this frame, so uploads already made are still appended when the
    // dialog closes under them.
    QPointer<backend::BackendClient> client(&clientOr(client_));
    // Copied, like the client pointer, so the loop and the append need no member of an object that
    // may be gone.
    const qint64 id = location_.id;
    ImageUploadService uploads(*client);
    QStringList urls;
    QString failure;
    // Whole megabytes, rounded down: a limit of 10.5 MB would be shown as 10.
    const qint64 limitMb = ImageUploadService::fileSizeLimit() / (1024 * 1024);
    const QString tooLarge = hu() ? QStringLiteral("%1: túl nagy (max %2 MB)")
                                  : QStringLiteral("%1: too large (max %2 MB)");
    for (int i = 0; i < total; ++i) {
        QFile file(paths.at(i));
        if (!file.open(QIODevice::ReadOnly)) {
            // An unreadable file ends the loop, unlike one that is too large, but the addresses
            // collected before it are still appended below.
            failure = QStringLiteral("%1: %2").arg(paths.at(i), file.errorString());
            break;
        }
        // A file the backend would not store is not sent; the others still go.
        if (ImageUploadService::isTooLarge(file.size())) {
            failure = tooLarge.arg(QFileInfo(paths.at(i)).fileName()).arg(limitMb);
            progress->set({i + 1, label, total});
            continue;
        }
        file.close();
        const LocationPhotoService::FileType type = LocationPhotoService::fileTypeOf(paths.at(i));
        const QString url =
            co_await uploads.uploadFile(paths.at(i), type.extension, type.contentType);
        // An empty address still counts as progress but is neither appended nor included in the
        // final count.
        if (!url.isEmpty()) urls.append(url);
        progress->set({i + 1, label, total});
        if (!client) break;
    }
    progress->set({total, updating, total});
    QStringList list;
    if (!urls.isEmpty() && client) {
        try {
            LocationService svc(*client);
            list = co_await svc.appendImages(id, urls);
        } catch (const std::exception &e) {
            failure = errorText(e);
            // With no addresses and an empty list, the steps below leave the gallery alone and do
            // not call onChanged_.
            urls.clear();
        }
    }
    // Done before the check of self, so the progress dialog is finished even when this object is
    // gone.
    if (pdGuard) pdGuard->finish();
    if (!self) co_return;
    if (!dialog_) {
        progress_.reset();
        setImporting(false);
        co_return;
    }
    if (!list.isEmpty()) applyAppended(list, urls);
    if (!list.isEmpty() && onChanged_) onChanged_();
    if (!failure.isEmpty())
        snack(pick("Mentés sikertelen: ", "Save failed: ") + failure);
    else
        snack(hu() ? QStringLiteral("%1 kép hozzáadva.").arg(urls.size())
                   : QStringLiteral("%1 images added.").arg(urls.size()));
    // Cleared before the flag drops, so progress() is already null when listeners hear
    // importingChanged(false).
    progress_.reset();
    setImporting(false);
}

QCoro::Task<> LocationPhotos::importFromField(QLineEdit *linkField) {
    QPointer<LocationPhotos> self(this);
    QPointer<QLineEdit> field(linkField);
    if (!field) co_return;
    const QString link = field->text().trimmed();
    if (link.isEmpty() || importing_) co_return;
    co_await importDropbox(link);
    // importDropbox returns no value, so its result arrives through lastImportOk_. After a failure
    // or an empty folder the link stays in the field for another try.
    if (self && lastImportOk_ && field) field->clear();
}

QCoro::Task<> LocationPhotos::importDropbox(QString link) {
    QPointer<LocationPhotos> self(this);
    link = link.trimmed();
    // Reset ahead of the early returns, so a refused call does not leave the success of an earlier
    // import standing.
    lastImportOk_ = false;
    if (link.isEmpty() || !dialog_ || importing_) co_return;
    // Every text is made before the first wait: after one, this object may be gone.
    const QString label = pick("Képek beolvasása…", "Importing images…");
    const QString updating = pick("Galéria frissítése…", "Updating gallery…");
    // The total is 0 until the folder has been listed, because the number of images is not known
    // before that.
    auto progress = std::make_shared<Observable<PhotoProgress>>(
        PhotoProgress{0, pick("Kapcsolódás és képek listázása…", "Connecting and listing images…"), 0});
    progress_ = progress;
    auto *pd = new DropboxProgressDialog(
        *progress, QStringLiteral("Dropbox import"),
        KvoIcons::icon(static_cast<KvoGlyph>(kCloudDownloadGlyph), QColor(0xFF0E7C7B), 20),
        dialog_);
    QPointer<DropboxProgressDialog> pdGuard(pd);
    pd->setAttribute(Qt::WA_DeleteOnClose);
    pd->open();
    setImporting(true);

    QPointer<backend::BackendClient> client(&clientOr(client_));
    const qint64 id = location_.id;
    QStringList urls;
    QStringList list;
    QString failure;
    bool empty = false;
    try {
        DropboxImportService dropbox(*client);
        const QList<QJsonObject> items = co_await dropbox.listImages(link);
        if (items.isEmpty()) {
            empty = true;
        } else {
            const int n = int(items.size());
            progress->set({0, label, n});
            // Twenty images go as 0 to 8, 8 to 16 and 16 to 20; std::min cuts the last batch
            // short.
            for (int start = 0; start < n; start += kBatch) {
                const int end = std::min(n, start + kBatch);
                QStringList got;
                try {
                    got = co_await dropbox.fetchBatch(items.mid(start, end - start));
                } catch (const std::exception &e) {
                    // Caught inside the loop so that earlier batches survive: if the second of
                    // three fails, the first eight addresses are still appended, and the failure
                    // keeps lastImportOk_ false.
                    failure = errorText(e);
                    break;
                }
                urls.append(got);
                progress->set({end, label, n});
                if (!client) break;
            }
            progress->set({n, updating, n});
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // What was fetched before a failure is kept.
    if (!urls.isEmpty() && client) {
        try {
            LocationService svc(*client);
            list = co_await svc.appendImages(id, urls);
        } catch (const std::exception &e) {
            failure = errorText(e);
            urls.clear();
        }
    }
    if (pdGuard) pdGuard->finish();
    if (!self) co_return;
    if (!dialog_) {
        progress_.reset();
        setImporting(false);
        co_return;
    }
    if (!list.isEmpty()) applyAppended(list, urls);
    if (!list.isEmpty() && onChanged_) onChanged_();
    if (!failure.isEmpty()) {
        snack(pick("Mentés sikertelen: ", "Save failed: ") + failure);
    } else if (empty) {
        snack(pick("Nem találtam képet a linken.", "No images found at the link."));
    } else {
        lastImportOk_ = true;
        snack(hu() ? QStringLiteral("%1 kép hozzáadva.").arg(urls.size())
                   : QStringLiteral("%1 images added.").arg(urls.size()));
    }
    progress_.reset();
    setImporting(false);
}

void LocationPhotos::bindAddButtons(QLineEdit *linkField, QAbstractButton *importButton,
                                    QAbstractButton *uploadButton) {
    QPointer<QLineEdit> field(linkField);
    QPointer<QAbstractButton> import(importButton), upload(uploadButton);
    // Holds guarded pointers because the buttons belong to the dialog's layout and may be
    // destroyed before this object; either may also be null from the start.
    auto sync = [import, upload](bool busy) {
        if (import) import->setEnabled(!busy);
        if (upload) upload->setEnabled(!busy);
    };
    connect(this, &LocationPhotos::importingChanged, this, sync);
    // Applies the present state at once, since the signal reports only later changes.
    sync(importing_);
    if (import)
        connect(import, &QAbstractButton::clicked, this, [this, field] {
            // Checked at the click as well, since an operation can also be started by a direct
            // call rather than from these buttons.
            if (importing_ || !field) return;
            launchBound(this, QStringLiteral("shared folder import"),
                        [this, field] { return importFromField(field); });
        });
    if (upload)
        connect(upload, &QAbstractButton::clicked, this, [this] {
            if (importing_) return;
            launchBound(this, QStringLiteral("photo upload"), [this] { return uploadFromDesktop(); });
        });
}

// ---- Entry

QCoro::Task<> openPhotoManager(QWidget *parent, Location location,
                               std::function<void()> onChanged) {
    QPointer<QWidget> host(parent);
    if (!host) co_return;
    // The new object is a child of the host and dies with it, which the guarded pointer shows
    // after the wait. Otherwise it is released here, once manageGallery and any deletion it
    // awaited have ended.
    QPointer<LocationPhotos> photos(new LocationPhotos(host, std::move(location), std::move(onChanged)));
    co_await photos->manageGallery();
    if (photos) photos->deleteLater();
}
