// The pool screen's import and export entries: the import choice and its three imports, and
// the export of the shown or selected locations to a workbook.
#include <QFileDialog>
#include <QPointer>
#include <QSet>

#include "core/observable.h"
#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "platform/backend/backend_client.h"
#include "screens/pool/cloud_import_dialog.h"
#include "screens/pool/cloud_link_dialog.h"
#include "screens/pool/folder_import_dialog.h"
#include "screens/pool/import_choice_dialog.h"
#include "screens/pool/import_progress_dialog.h"
#include "screens/pool/linked_folder_dialog.h"
#include "screens/pool/location_pool_screen.h"
#include "screens/pool/pool_export_dialog.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "services/pool/catalog_service.h"
#include "services/pool/cloud_folder_import.h"
#include "services/pool/dropbox_import_service.h"
#include "services/pool/dropbox_sync_service.h"
#include "services/pool/folder_tree_import.h"
#include "services/pool/linked_folder_sync.h"
#include "services/pool/pool_export_service.h"
#include "widgets/snack_bar.h"

namespace {

// Milliseconds, passed with the export's result message; the imports' messages give no duration
// and take showSnackBar's default.
constexpr int kExportSnackMs = 5000;

// The literals are read as UTF-8, so accented Hungarian text reaches kestrova::tr intact whatever
// the platform's local encoding is.
QString tr_(const char *hungarian) { return kestrova::tr(QString::fromUtf8(hungarian)); }

// Turns a writer's result into the user's message: an unset path becomes the failure text, while
// "/home/x/pool.xlsx" becomes "1 fájl mentve: pool.xlsx", because section(…, -1) keeps what
// follows the last slash.
QString savedText(const std::optional<QString> &path) {
    if (!path) return tr_("Az export nem sikerült.");
    return QStringLiteral("1 ") + tr_("fájl mentve") + QStringLiteral(": ") +
           path->section(QLatin1Char('/'), -1);
}

// True while the screen both exists and is visible. The coroutines ask this after an await, since
// the user may have closed or left the screen meanwhile; testing the pointer first keeps a deleted
// screen from being touched.
bool shown(const QPointer<LocationPoolScreen> &screen) { return screen && screen->isVisible(); }

// Throws rather than returning null, so callers can use the reference at once. An empty message is
// replaced by a fixed text, so the exception still says something.
backend::BackendClient &clientOr(const QString &noClientError) {
    if (!backend::BackendClient::hasInstance())
        throw std::runtime_error(noClientError.isEmpty() ? std::string("no backend client")
                                                         : noClientError.toStdString());
    return backend::BackendClient::instance();
}

// The platform's folder dialog, awaited.
QCoro::Task<std::optional<QString>> pickFolder(QWidget *caller) {
    // Parented to the caller's window, the dialog can be destroyed along with it during the await;
    // the QPointer then turns null instead of dangling.
    QPointer<QFileDialog> dialog = new QFileDialog(caller ? caller->window() : nullptr);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setObjectName(QStringLiteral("importFolderPicker"));
    // open() returns at once and leaves the event loop running; the wait happens in the co_await
    // below.
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    std::optional<QString> out;
    // A dialog destroyed under the wait leaves the result unset, the same answer as a cancel. The
    // selection has to be read before deleteLater, which is needed because the dialog does not
    // delete itself on close.
    if (dialog) {
        if (code == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            out = dialog->selectedFiles().first();
        dialog->deleteLater();
    }
    co_return out;
}

// The progress dialog of one spell: shown at once, closed when the guard goes.
struct ProgressSpell {
    QPointer<ImportProgressDialog> dialog;
    // The dialog is given the text by reference, so the Observable must outlive the spell: callers
    // declare it before the block that holds the spell.
    ProgressSpell(Observable<QString> &text, QWidget *over) {
        dialog = new ImportProgressDialog(text, over ? over->window() : nullptr);
        dialog->open();
    }
    // May be called more than once: the first call clears the pointer, so the destructor's later
    // call finds nothing to do. The null test also covers a dialog that went away with its parent
    // window.
    void close() {
        if (dialog) {
            dialog->finish();
            dialog->deleteLater();
        }
        dialog.clear();
    }
    ~ProgressSpell() { close(); }
};

}  // namespace

void LocationPoolScreen::importEntry() {
    launchBound(this, QStringLiteral("pool import"), [this] { return importChoice(); });
}

void LocationPoolScreen::exportDialog() {
    launchBound(this, QStringLiteral("pool export"), [this] { return exportRun(); });
}

// With nothing selected, the visible list is exported. Otherwise the selected ids are looked up
// among the loaded locations, so the result keeps the loaded order and can include locations a
// filter hides: selection 7, 3 over loaded 3, 5, 7 gives 3, 7. Selected ids that are not loaded
// drop out.
QList<Location> LocationPoolScreen::exportSource(const QList<qint64> &selIds,
                                                 const QList<Location> &visible,
                                                 const std::optional<QList<Location>> &loaded) {
    if (selIds.isEmpty()) return visible;
    const QSet<qint64> chosen(selIds.begin(), selIds.end());
    QList<Location> out;
    for (const Location &l : loaded.value_or(QList<Location>()))
        if (chosen.contains(l.id)) out.append(l);
    return out;
}

QCoro::Task<> LocationPoolScreen::exportRun() {
    QPointer<LocationPoolScreen> self(this);
    // Taken before the dialog opens, so a selection changed while it is up does not alter what
    // gets written.
    const QList<Location> locations = exportSource(selIds, visible, loaded);
    if (locations.isEmpty()) co_return;
    const std::optional<PoolExportTemplate> tmpl =
        co_await showPoolExportDialog(this, locations, !selIds.isEmpty());
    if (!tmpl || !shown(self)) co_return;
    const QString text = co_await writeExport(locations, *tmpl);
    // Existence is enough here, not visibility: the file may have been written, so the result is
    // reported on the window even if another screen is now in front.
    if (self) showSnackBar(self->window(), text, kExportSnackMs);
}

// Takes its arguments by value because the coroutine's frame must own them across the await. It
// reads no members, so a screen destroyed meanwhile does not disturb the writing.
QCoro::Task<QString> LocationPoolScreen::writeExport(QList<Location> locations,
                                                     PoolExportTemplate tmpl) {
    std::optional<QString> path;
    if (tmpl.lista || tmpl.breakdown || tmpl.avail || tmpl.terkep) {
        PoolExportService service;
        path = co_await service.exportContent(locations, tmpl);
    }
    co_return savedText(path);
}

QCoro::Task<> LocationPoolScreen::importChoice() {
    QPointer<LocationPoolScreen> self(this);
    const std::optional<QString> key = co_await ImportChoiceDialog::ask(this);
    if (!key || !self) co_return;
    // Each import is awaited here, so its exceptions travel through this coroutine to the launch
    // in importEntry. A key that matches none of the three ends quietly.
    if (*key == QLatin1String("local"))
        co_await self->importFolder();
    else if (*key == QLatin1String("dropbox"))
        co_await self->importFolderDropbox();
    else if (*key == QLatin1String("live"))
        co_await self->liveSync();
}

QCoro::Task<> LocationPoolScreen::importFolder() {
    QPointer<LocationPoolScreen> self(this);
    // The local shared pointer keeps the service alive for the import object below, which is
    // handed a plain reference to it, even if the screen is destroyed during an await.
    const std::shared_ptr<LocationService> locations = svc;
    if (!locations) throw std::runtime_error(noClientError_.toStdString());
    backend::BackendClient &client = clientOr(noClientError_);
    std::optional<QString> folder;
    try {
        if (folderPicker_) {
            // Copied to a local because a picker that is a coroutine lambda reads its captures
            // from the closure object; the member could vanish with the screen while the picker is
            // suspended.
            const FolderPicker picker = folderPicker_;
            folder = co_await picker(this);
        } else {
            folder = co_await pickFolder(this);
        }
    } catch (...) {
        folder.reset();  // a failed dialog counts as a cancel
    }
    if (!folder || folder->isEmpty() || !shown(self)) co_return;

    CatalogService catalog(client);
    FolderTreeImport import(*locations, catalog, LocalImageStore::instance(),
                            UploadQueue::instance());
    const FolderImportPlan plan = co_await import.plan(*folder, teamId());
    if (!shown(self)) co_return;
    if (plan.entries.isEmpty()) {
        showSnackBar(self->window(), tr_("A mappában nem találtam képeket tartalmazó almappát."));
        co_return;
    }
    CatalogEntries entries;
    // The catalog is asked just for names the plan could not match; when fresh() is 0 the lookup
    // is skipped and the dialog gets empty entries.
    if (plan.fresh() > 0) entries = co_await catalog.lookup(plan.unmatchedNames());
    if (!shown(self)) co_return;
    const bool go = co_await FolderImportDialog::ask(self, plan, entries);
    if (!go || !shown(self)) co_return;

    Observable<QString> progress(tr_("Indítás…"));
    FolderImportTotals totals;
    {
        // The inner block ends the spell as soon as the run returns or throws, so the progress
        // dialog is closed before any result is shown.
        ProgressSpell spell(progress, self);
        totals = co_await import.run(plan, entries, teamId(), &progress);
    }
    if (!self) co_return;
    self->toltes();
    showSnackBar(self->window(), totals.summary());
}

QCoro::Task<> LocationPoolScreen::importFolderDropbox() {
    QPointer<LocationPoolScreen> self(this);
    const std::shared_ptr<LocationService> locations = svc;
    if (!locations) throw std::runtime_error(noClientError_.toStdString());
    // Fetched before the link dialog, so a missing client is reported before the user types
    // anything.
    backend::BackendClient &client = clientOr(noClientError_);
    const std::optional<QString> link = co_await CloudLinkDialog::ask(this);
    if (!link || link->isEmpty() || !shown(self)) co_return;

    DropboxImportService dropbox(client);
    CatalogService catalog(client);
    CloudFolderImport import(dropbox, *locations, catalog);
    Observable<QString> progress(tr_("Indítás…"));
    QList<QJsonObject> items;
    {
        ProgressSpell spell(progress, self);
        progress.set(QStringLiteral("Dropbox-mappa listázása…"));
        try {
            items = co_await dropbox.listImages(*link);
        } catch (const std::exception &e) {
            // Closed by hand so that the error message does not appear while the progress dialog
            // is still up; the block's end would come too late.
            spell.close();
            if (self)
                showSnackBar(self->window(),
                             QStringLiteral("Dropbox hiba: ") + QString::fromUtf8(e.what()));
            co_return;
        }
    }
    if (!shown(self)) co_return;
    // Grouping works on the finished listing alone; a link whose images form no group stops here,
    // before any matching is done.
    const CloudFolderGroups groups = CloudFolderImport::group(items);
    if (groups.isEmpty()) {
        showSnackBar(self->window(), tr_("A mappában nem találtam képeket tartalmazó almappát."));
        co_return;
    }
    const CloudFolderMatches matches = co_await import.match(groups, teamId());
    if (!shown(self)) co_return;
    const bool go = co_await CloudImportDialog::ask(self, groups, matches);
    if (!go || !shown(self)) co_return;

    // The listing phase left its own text in the Observable, so it is reset before the second
    // dialog shows it.
    progress.set(tr_("Indítás…"));
    CloudImportTotals totals;
    {
        ProgressSpell spell(progress, self);
        totals = co_await import.run(groups, matches, teamId(), &progress);
    }
    if (!self) co_return;
    self->toltes();
    if (shown(self)) showSnackBar(self->window(), totals.summary());
}

QCoro::Task<> LocationPoolScreen::liveSync() {
    QPointer<LocationPoolScreen> self(this);
    // The saved link belongs to a team, so without one there is nothing to look up and the entry
    // ends without a message.
    const std::optional<QString> team = teamId();
    if (!team) co_return;
    const std::shared_ptr<LocationService> locations = svc;
    if (!locations) throw std::runtime_error(noClientError_.toStdString());
    backend::BackendClient &client = clientOr(noClientError_);
    DropboxSyncService records(client);
    const std::optional<QString> saved = co_await records.savedUrl(*team);
    if (!shown(self)) co_return;
    const LinkedFolderDialog::Outcome outcome = co_await LinkedFolderDialog::ask(self, saved);
    if (outcome.choice == LinkedFolderDialog::Choice::None || !shown(self)) co_return;
    if (outcome.choice == LinkedFolderDialog::Choice::Unlink) {
        co_await records.unlink(*team);
        if (shown(self))
            showSnackBar(self->window(), tr_("Élő mappa leválasztva (a képek megmaradnak)."));
        co_return;
    }
    if (outcome.link.isEmpty()) co_return;

    DropboxImportService dropbox(client);
    CatalogService catalog(client);
    LinkedFolderSync sync(dropbox, records, *locations, catalog);
    // The link is saved before the first sync, along with the previous one for comparison or
    // replacement. If saving throws, no sync starts; if the sync fails later, the saved link
    // stays.
    co_await sync.saveLink(*team, outcome.link, saved);
    Observable<QString> progress(tr_("Indítás…"));
    // Left unset unless the sync returns, which is how failure is told apart below; the text in
    // failure is not tested, as an exception may carry an empty one.
    std::optional<SyncTotals> totals;
    QString failure;
    {
        ProgressSpell spell(progress, self);
        try {
            totals = co_await sync.sync(*team, outcome.link, &progress);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
    }
    if (!self) co_return;
    if (!totals) {
        showSnackBar(self->window(), QStringLiteral("Szinkron hiba: ") + failure);
        co_return;
    }
    self->toltes();
    if (shown(self)) showSnackBar(self->window(), totals->summary());
}
