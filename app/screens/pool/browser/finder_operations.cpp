// The folder browser's writes: moving entries, deleting them after a confirmation, renaming in
// place, duplicating and opening, and undo and redo through the application's undo stack. Every
// undo step acts in the team and project that were open when it was made.
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "l10n/key_text.h"
#include "widgets/dialog_wait.h"
#include "services/frame/run_reported.h"
#include "services/frame/undo_service.h"
#include "services/locations/location_service.h"
#include "theme/theme.h"
#include "screens/pool/browser/finder_browser.h"
#include "widgets/snack_bar.h"

namespace {

// The Hungarian source text doubles as the lookup key; decoding it as UTF-8 keeps its accented
// letters intact.
QString tr_(const char *text) { return kestrova::tr(QString::fromUtf8(text)); }

// One moved entry with the folder it lay in before the move. It holds copies, so undo can put the
// entry back whatever the browser shows by then.
struct MoveRecord {
    std::optional<QString> from;
    FinderItem it;
};

// Files one entry under `to`; the move, its undo and its redo all go through here. An entry
// without a location must carry a folder, since the folder is then dereferenced unchecked. The
// parameters are taken by value because the coroutine may outlive the caller's arguments.
QCoro::Task<> moveOne(std::shared_ptr<LocationService> svc, FinderItem it,
                      std::optional<QString> to) {
    if (it.loc)
        co_await svc->setLocationFolder(it.loc->id, to);
    else
        co_await svc->moveFolder(folderRowId(*it.folder).value_or(QString()), to);
}

// What a deleted folder needs to be rebuilt: its name and parent, plus the locations and direct
// subfolders that have to be filed into it again, because the recreated folder may come back under
// another id.
struct DeletedFolder {
    QString id;
    QString nev;
    std::optional<QString> parent;
    QList<qint64> locIds;
    QStringList childIds;
};

}  // namespace

// Falls back to the application-wide stack when no stack was given to this browser.
UndoService &FinderBrowser::undoService() const {
    return undo_ ? *undo_ : UndoService::instance();
}

// Copies the service and fixes the copy's team and project to the values of this moment, leaving
// `service_` itself free to follow the open project. `service_` must not be null; the callers here
// check it first.
std::shared_ptr<LocationService> FinderBrowser::scopedService() const {
    auto scoped = std::make_shared<LocationService>(*service_);
    const std::optional<QString> team = service_->teamId();
    const std::optional<QString> project = service_->projectId();
    scoped->setTeamSource([team] { return team; });
    scoped->setProjectSource([project] { return project; });
    return scoped;
}

void FinderBrowser::pushUndo(QString label, std::function<QCoro::Task<>()> undo,
                             std::function<QCoro::Task<>()> redo) {
    undoService().push(UndoAction{std::move(label), std::move(undo), std::move(redo)});
}

void FinderBrowser::snack(const QString &text) { showSnackBar(window(), text); }

// Moves the entries one after another, then pushes a single undo step for the whole pack.
// Everything used after the first wait (service, undo stack, folder tree) is taken beforehand, as
// the browser may be destroyed while a write is running.
QCoro::Task<> FinderBrowser::moveItems(FinderDragPack pack, std::optional<QString> to) {
    QPointer<FinderBrowser> self(this);
    if (!service_) co_return;
    auto svc = scopedService();
    UndoService *undo = &undoService();
    const FinderModel tree = m_;  // the folder links as they were when the move began
    auto records = std::make_shared<QList<MoveRecord>>();
    for (const FinderItem &it : pack.items) {
        if (it.folder) {
            const QString f = folderRowId(*it.folder).value_or(QString());
            // A folder can't go into itself or below itself, which would cut a loop off from the
            // tree. Dropping A onto its own subfolder B skips A, and the rest of the pack still
            // moves. A skipped folder gets no record, so neither the label's count nor the undo
            // includes it.
            if (to && (*to == f || tree.descendants(f).contains(*to))) continue;
            records->append({folderRowParent(*it.folder), it});
        } else {
            // The previous folder comes from the entry as it was dragged, so it is the value from
            // before the write below.
            records->append({it.loc->folder_id, it});
        }
        co_await moveOne(svc, it, to);
    }
    // A drop in which every entry was skipped leaves no step on the stack.
    if (!records->isEmpty()) {
        const QString label =
            tr_("Áthelyezés") + QStringLiteral(" (%1)").arg(records->size());
        // Both closures share one record list through the shared pointer. They are coroutines
        // whose captures live in the closure and not in the coroutine frame, so the closure must
        // stay alive until its task has finished.
        undo->push(UndoAction{
            label,
            [svc, records]() -> QCoro::Task<> {
                for (const MoveRecord &r : *records) co_await moveOne(svc, r.it, r.from);
            },
            [svc, records, to]() -> QCoro::Task<> {
                for (const MoveRecord &r : *records) co_await moveOne(svc, r.it, to);
            }});
    }
    // The undo step is already pushed by now, so a move stays undoable even if the browser closed
    // meanwhile; only the refresh needs the browser.
    if (self && self->onChanged_) self->onChanged_();
}

// Runs one undo, or one redo when `again` is set, and reports it. A label means success; no label
// with a failure text means the step failed; no label and no failure text means there was nothing
// to do.
QCoro::Task<> FinderBrowser::doUndo(bool again) {
    QPointer<FinderBrowser> self(this);
    UndoService &undo = undoService();
    std::optional<QString> label;
    if (again)
        label = co_await undo.redo();
    else
        label = co_await undo.undo();
    // The messages need this widget's window, so nothing may be shown once the browser is gone.
    if (!self) co_return;
    if (!label && !undo.failure().isEmpty()) {
        // The step stays, to be tried again.
        snack((again ? tr_("A megismétlés nem sikerült") : tr_("A visszavonás nem sikerült")) +
              QStringLiteral(": ") + undo.failure());
        co_return;
    }
    if (!label) {
        snack(again ? tr_("Nincs mit megismételni.") : tr_("Nincs mit visszavonni."));
        co_return;
    }
    if (onChanged_) onChanged_();
    snack((again ? tr_("Mégis") : tr_("Visszavonva")) + QStringLiteral(": ") + *label);
}

// Asks first, then records what undo needs, deletes, and pushes one undo step for locations and
// folders together. The selection is copied before the dialog opens, so exactly the entries named
// there are deleted even if the selection changes in the meantime.
QCoro::Task<> FinderBrowser::deleteSelected() {
    QPointer<FinderBrowser> self(this);
    const QList<Location> locs = m_.selLocs();
    const QList<QJsonObject> dirs = m_.selFolders();
    if ((locs.isEmpty() && dirs.isEmpty()) || !service_) co_return;
    QStringList names;
    for (const auto &row : dirs)
        names << QStringLiteral("📁 ") + row.value(QStringLiteral("nev")).toString();
    for (const auto &l : locs) names << l.displayNev();
    const int n = int(names.size());
    // At most eight names are listed: with 11 entries the text shows the first 8 and ends in "…
    // (+3)", while the title still says (11).
    QString preview = names.mid(0, 8).join(QStringLiteral(", "));
    if (n > 8) preview += QStringLiteral("… (+%1)").arg(n - 8);

    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("finderDeleteConfirm"));
    dialog->setWindowTitle(tr_("Törlöd?") + QStringLiteral(" (%1)").arg(n));
    // The dialog has to survive its own closing, because it is released explicitly once the result
    // has arrived.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *col = new QVBoxLayout(dialog);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(12);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    title->setObjectName(QStringLiteral("title"));
    QFont tf = title->font();
    tf.setPixelSize(18);
    tf.setBold(true);
    title->setFont(tf);
    col->addWidget(title);
    auto *body = new QLabel(preview + QStringLiteral("\n\n") +
                                tr_("Mappa törlésekor a benne lévő helyszínek mappa nélkül "
                                    "maradnak (nem törlődnek).") +
                                QStringLiteral("\n") + kestrova::withUndoKey(tr_("⌘Z-vel visszavonható.")),
                            dialog);
    body->setObjectName(QStringLiteral("body"));
    body->setWordWrap(true);
    body->setMinimumWidth(360);
    col->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(tr_("Mégse"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setFlat(true);
    auto *confirm = new QPushButton(tr_("Törlés"), dialog);
    confirm->setObjectName(QStringLiteral("delete"));
    // Enter must not trigger the deletion by default; that leaves "Mégse" as the button that can
    // become the default one.
    confirm->setAutoDefault(false);
    kvoDangerButton(confirm);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    dialog->open();
    // The window may close under the dialog: it is reached through a QPointer afterwards.
    const QPointer<QDialog> alive(dialog);
    const int code = co_await DialogFinished(dialog);
    if (alive) alive->deleteLater();
    // Anything but the delete button, including Escape, ends here with nothing written.
    if (!self || code != QDialog::Accepted) co_return;

    // What the undo needs: the rows, and for each folder what it held when it went.
    auto rows = std::make_shared<QJsonArray>();
    auto ids = std::make_shared<QList<qint64>>();
    for (const auto &l : locs) {
        rows->append(LocationService::rowFrom(l));
        ids->append(l.id);
    }
    auto records = std::make_shared<QList<DeletedFolder>>();
    // Maps each folder's original id to its present one. It starts as identity; if undo recreates
    // f1 as f9, the entry becomes f1 → f9 and a redo deletes f9. The undo and redo closures share
    // the map, so repeated rounds stay in step.
    auto idMap = std::make_shared<QHash<QString, QString>>();
    for (const auto &row : dirs) {
        DeletedFolder rec;
        rec.id = folderRowId(row).value_or(QString());
        rec.nev = row.value(QStringLiteral("nev")).toString();
        rec.parent = folderRowParent(row);
        // Every location filed there, also those the filters hide: the undo files each back.
        for (const auto &l : all_ ? *all_ : m_.locations)
            if (l.folder_id == rec.id) rec.locIds << l.id;
        // Only direct subfolders are noted; deeper ones keep hanging on their own parents.
        for (const auto &v : std::as_const(m_.folders)) {
            const QJsonObject child = v.toObject();
            if (folderRowParent(child) == rec.id)
                rec.childIds << folderRowId(child).value_or(QString());
        }
        idMap->insert(rec.id, rec.id);
        records->append(rec);
    }
    auto svc = scopedService();
    UndoService *undo = &undoService();
    // Kept for the undo, because creating a folder takes the team as an explicit argument.
    const std::optional<QString> team = svc->teamId();

    // An empty id list is never sent; a selection of folders alone goes straight to the folder
    // loop.
    if (!ids->isEmpty()) co_await svc->deleteMany(*ids);
    for (const auto &rec : std::as_const(*records)) co_await svc->deleteFolder(rec.id);

    undo->push(UndoAction{
        tr_("Törlés") + QStringLiteral(" (%1)").arg(n),
        [svc, rows, records, idMap, team]() -> QCoro::Task<> {
            // The locations come back first, since a folder's list below may name some of them and
            // they must exist before they can be filed.
            if (!rows->isEmpty()) co_await svc->restoreRows(*rows);
            for (const auto &rec : std::as_const(*records)) {
                const QString teamId = team.value_or(QString());
                const QJsonObject made = co_await svc->createFolder(rec.nev, teamId, rec.parent);
                // The recreated folder's id is needed three times: for the map that redo reads,
                // for the locations and for the subfolders.
                const QString now = folderRowId(made).value_or(QString());
                idMap->insert(rec.id, now);
                for (const qint64 id : rec.locIds) co_await svc->setLocationFolder(id, now);
                for (const QString &child : rec.childIds) co_await svc->moveFolder(child, now);
            }
        },
        [svc, ids, records, idMap]() -> QCoro::Task<> {
            if (!ids->isEmpty()) co_await svc->deleteMany(*ids);
            for (const auto &rec : std::as_const(*records))
                co_await svc->deleteFolder(idMap->value(rec.id, rec.id));
        }});
    if (!self) co_return;
    m_.sel.clear();
    rebuild();
    if (onChanged_) onChanged_();
}

// Puts the only selected entry into renaming state and shows the editor with its name. Zero or
// several selected entries, or one that isn't among the shown items, leave everything as it is.
void FinderBrowser::startRename() {
    if (m_.sel.size() != 1) return;
    const int at = indexOfKey(m_.sel.first());
    if (at < 0) return;
    m_.renaming = items_.at(at).key;
    // The editor is created on the first rename and reused afterwards, so the filter and the
    // connection are set up only once.
    if (!renameEdit_) {
        renameEdit_ = new QLineEdit(scroll_->widget());
        renameEdit_->setObjectName(QStringLiteral("finderRename"));
        renameEdit_->setFixedHeight(34);
        // Return and Enter commit through the event filter and are consumed there, so they never
        // reach the browser's own Return (which would start a new rename with the old name);
        // a click anywhere outside the editor commits through its editingFinished.
        renameEdit_->installEventFilter(this);
        connect(renameEdit_, &QLineEdit::editingFinished, this, [this] {
            launchBound(this, QStringLiteral("browser rename"), [this] { return commitRename(); });
        });
    }
    renameEdit_->setText(items_.at(at).name);
    rebuild();
    renameEdit_->selectAll();
    renameEdit_->setFocus(Qt::OtherFocusReason);
}

// Handles Enter and Escape for the rename editor and passes on everything else.
bool FinderBrowser::eventFilter(QObject *watched, QEvent *event) {
    if (watched == renameEdit_ && renameEdit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Without a rename in progress there is nothing to commit, yet the key is still
            // consumed.
            if (m_.renaming)
                launchBound(this, QStringLiteral("browser rename"),
                            [this] { return commitRename(); });
            return true;
        }
        if (key == Qt::Key_Escape) {
            cancelRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Leaves renaming without writing. The state is cleared before the focus moves, because losing
// focus can make the editor emit editingFinished; the commit that follows then finds nothing to
// rename and returns.
void FinderBrowser::cancelRename() {
    if (!m_.renaming) return;
    m_.renaming.reset();
    rebuild();
    setFocus(Qt::OtherFocusReason);
}

// Commits the editor's text at most once per rename, although both Enter and a loss of focus can
// lead here: the first call clears `m_.renaming`, and later ones return at once.
QCoro::Task<> FinderBrowser::commitRename() {
    QPointer<FinderBrowser> self(this);
    if (!m_.renaming) co_return;
    // Position and text are read before the state is cleared and the view rebuilt, and the entry
    // is copied out below, so later changes to `items_` can't affect this rename.
    const int at = indexOfKey(*m_.renaming);
    const QString text = renameEdit_ ? renameEdit_->text().trimmed() : QString();
    m_.renaming.reset();
    const std::optional<FinderItem> found =
        at >= 0 ? std::optional<FinderItem>(items_.at(at)) : std::nullopt;
    rebuild();
    setFocus(Qt::OtherFocusReason);
    // An empty or unchanged name closes the editor without a write or an undo step. The text is
    // already trimmed, so blanks alone count as empty.
    if (!found || text.isEmpty() || text == found->name || !service_) co_return;
    const FinderItem it = *found;
    const QString old = it.name;
    auto svc = scopedService();
    UndoService *undo = &undoService();
    if (it.loc) {
        // A copy from before the rename; undo and redo both pass this same location and differ
        // only in the name.
        const Location loc = *it.loc;
        co_await svc->rename(loc, text);
        undo->push(UndoAction{
            tr_("Átnevezés"), [svc, loc, old]() { return svc->rename(loc, old); },
            [svc, loc, text]() { return svc->rename(loc, text); }});
    } else {
        const QString id = folderRowId(*it.folder).value_or(QString());
        co_await svc->renameFolder(id, text);
        undo->push(UndoAction{
            tr_("Átnevezés"), [svc, id, old]() { return svc->renameFolder(id, old); },
            [svc, id, text]() { return svc->renameFolder(id, text); }});
    }
    if (self && self->onChanged_) self->onChanged_();
}

// Duplicates the selected locations one by one; folders in the selection are passed over. The
// local copy of the service pointer keeps the service alive across the waits, and the team is read
// once so that all copies get the same one.
QCoro::Task<> FinderBrowser::duplicateSelected() {
    QPointer<FinderBrowser> self(this);
    const QList<Location> locs = m_.selLocs();
    if (locs.isEmpty() || !service_) co_return;
    auto svc = service_;
    const std::optional<QString> team = svc->teamId();
    for (const Location &l : locs) co_await svc->duplicate(l, team);
    if (self && self->onChanged_) self->onChanged_();
}

// Opens the first selected entry in display order, not in the order of selecting. With none of the
// shown entries selected it does nothing.
void FinderBrowser::openSelected() {
    for (int i = 0; i < items_.size(); ++i)
        if (m_.sel.contains(items_.at(i).key)) return activate(i);
}
