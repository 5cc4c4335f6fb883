// The pool screen's edits that act on whole locations: one card's or row's menu entry, filing and
// deleting the selection, and merging two locations. Deletions and merges are undoable; each undo
// step remembers the team and project its locations lived in and restores them there, whatever is
// open when it runs.

#include <QJsonArray>
#include <QKeySequence>
#include <QPointer>
#include <QSet>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "l10n/key_text.h"
#include "screens/pool/location_pool_screen.h"
#include "screens/pool/pool_action_dialogs.h"
#include "services/frame/undo_service.h"
#include "services/locations/location_service.h"
#include "services/pool/location_merge.h"
#include "widgets/snack_bar.h"

namespace {

// The result is non-null even for an empty message, so callers can use isNull() to mean that
// nothing was thrown.
QString errorText(const std::exception &e) {
    return QString::fromUtf8(e.what());
}

// The undo key as the platform writes it (Ctrl+Z here, ⌘Z on macOS).
QString undoShortcut() { return kestrova::keyText(QKeySequence(Qt::CTRL | Qt::Key_Z)); }

// The undo steps' callbacks: free coroutines over copies, so a step outlives the screen.
QCoro::Task<> restoreStep(std::shared_ptr<LocationService> service, QJsonArray rows,
                          std::optional<QString> team, std::optional<QString> project) {
    QCoro::Task<int> restore = service->restoreRowsInto(rows, team, project);
    co_await restore;
}

QCoro::Task<> deleteStep(std::shared_ptr<LocationService> service, QList<qint64> ids) {
    QCoro::Task<> removal = service->deleteMany(ids);
    co_await removal;
}

// The merge is asked to undo or redo against a service passed by reference; the two shared
// pointers held in this frame keep both objects alive until the step finishes.
QCoro::Task<> mergeStep(std::shared_ptr<LocationService> service,
                        std::shared_ptr<LocationMerge> merge, bool forward) {
    QCoro::Task<> step = forward ? merge->redo(*service) : merge->undo(*service);
    co_await step;
}

}  // namespace

// Turns select mode on even for an empty list; clearSelection is the way out of it.
void LocationPoolScreen::setSelected(QList<qint64> ids) {
    selIds = std::move(ids);
    selectMode = true;
    // Counting up gives the tick a new value on every call, so its observers see a change even
    // when the mode was already on.
    selTick.set(selTick.value() + 1);
    rebuild();
}

void LocationPoolScreen::clearSelection() {
    selIds.clear();
    selectMode = false;
    selTick.set(selTick.value() + 1);
    rebuild();
}

// Location and action are copies, since the card or row that sent them may be rebuilt during an
// await. After each await the code checks `self` before using the screen, while the service is
// held by its own shared pointer. An action that matches no branch does nothing.
QCoro::Task<> LocationPoolScreen::kartyaAkcio(Location location, QString action) {
    QPointer<LocationPoolScreen> self(this);
    std::shared_ptr<LocationService> service = svc;
    if (action == QLatin1String("open")) {
        open(location);
        co_return;
    }
    if (action == QLatin1String("dup")) {
        QCoro::Task<> dup = service->duplicate(location, teamId());
        co_await dup;
        if (self) toltes();
        co_return;
    }
    if (action == QLatin1String("ren")) {
        const QString current = location.displayNev();
        QCoro::Task<std::optional<QString>> ask = pool_dialogs::askRename(this, current);
        const std::optional<QString> answer = co_await ask;
        // askRename trims its answer, so with "Lobby" as the current name, typing "Lobby " comes
        // back equal and no write is made; cleared text is dropped too.
        if (!self || !answer || answer->isEmpty() || *answer == current) co_return;
        QCoro::Task<> rename = service->rename(location, *answer);
        co_await rename;
        if (self) toltes();
        co_return;
    }
    if (action == QLatin1String("folder")) {
        QCoro::Task<std::optional<QString>> ask =
            pool_dialogs::askFolder(this, folders, QStringLiteral("— Nincs mappa —"));
        const std::optional<QString> answer = co_await ask;
        if (!self || !answer) co_return;
        // Two kinds of nothing are kept apart: a closed dialog gave no answer and has already
        // returned, whereas the kNoFolder marker leaves this unset, which files the location under
        // no folder.
        std::optional<QString> folder;
        if (*answer != QLatin1String(pool_dialogs::kNoFolder)) folder = *answer;
        QCoro::Task<> move = service->setLocationFolder(location.id, folder);
        co_await move;
        if (self) toltes();
        co_return;
    }
    if (action == QLatin1String("del")) {
        // The unqualified name is a setting read through value(), not the dialog function of the
        // same name in pool_dialogs. When it is off, the deletion goes ahead without a question.
        if (confirmDelete().value()) {
            QCoro::Task<bool> ask = pool_dialogs::confirmDelete(
                this, QStringLiteral("Törlöd: ") + location.displayNev() + QLatin1Char('?'),
                kestrova::tr(QStringLiteral(
                    "A helyszín kikerül a poolból. A recce-tervek megmaradnak (a megálló "
                    "neve/címe ott él tovább), de a pool-kapcsolatuk megszűnik.")));
            const bool yes = co_await ask;
            if (!self || !yes) co_return;
        }
        QString failure;
        try {
            QCoro::Task<> removal = service->deleteOne(location.id);
            co_await removal;
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        if (!self) co_return;
        // A null string means no exception; an exception with an empty message still gives a
        // non-null string and is reported.
        if (!failure.isNull()) {
            showSnackBar(window(), QStringLiteral("Törlés hiba: ") + failure);
            co_return;
        }
        toltes();
    }
}

QCoro::Task<> LocationPoolScreen::bulkFolder() {
    QPointer<LocationPoolScreen> self(this);
    std::shared_ptr<LocationService> service = svc;
    QCoro::Task<std::optional<QString>> ask =
        pool_dialogs::askFolder(this, folders, kestrova::tr(QStringLiteral("— Nincs mappa —")));
    const std::optional<QString> answer = co_await ask;
    if (!self || !answer) co_return;
    std::optional<QString> folder;
    if (*answer != QLatin1String(pool_dialogs::kNoFolder)) folder = *answer;
    // A copy, because the selection can change, or the screen go away, between the awaited moves.
    // The loop touches just locals, so filing carries on to the end either way.
    const QList<qint64> ids = selIds;
    for (qint64 id : ids) {
        try {
            QCoro::Task<> move = service->setLocationFolder(id, folder);
            co_await move;
        } catch (...) {
            // One location that cannot be filed does not stop the others.
        }
    }
    if (!self) co_return;
    // The selection is cleared even when some moves failed.
    clearSelection();
    toltes();
}

QCoro::Task<> LocationPoolScreen::bulkDelete() {
    QPointer<LocationPoolScreen> self(this);
    std::shared_ptr<LocationService> service = svc;
    // Only the selected locations that are loaded: they have a name to show and a row to
    // restore, so the count, the preview and the undo agree.
    const QSet<qint64> selected(selIds.begin(), selIds.end());
    QSet<qint64> loadedIds;
    QStringList names;
    QJsonArray rows;
    for (const Location &l : loaded.value_or(QList<Location>{})) {
        if (!selected.contains(l.id)) continue;
        loadedIds.insert(l.id);
        names << l.displayNev();
        rows.append(LocationService::rowFrom(l));
    }
    QList<qint64> ids;
    // Keeps the order of selection and drops repeats: with 5, 9, 5, 12 selected and 9 not loaded,
    // this gives 5, 12, so n is 2.
    for (qint64 id : selIds)
        if (loadedIds.contains(id) && !ids.contains(id)) ids << id;
    if (ids.isEmpty()) co_return;
    const int n = int(ids.size());
    // Shows at most eight names: eleven give the first eight followed by "… (+3)".
    QString preview = names.mid(0, 8).join(QStringLiteral(", "));
    if (names.size() > 8) preview += QStringLiteral("… (+%1)").arg(names.size() - 8);
    const QString content =
        preview + QStringLiteral("\n\n") +
        kestrova::tr(QStringLiteral("A helyszínek kikerülnek a poolból. A recce-tervek "
                                    "megmaradnak, de a pool-kapcsolatuk megszűnik."));
    QCoro::Task<bool> ask = pool_dialogs::confirmDelete(
        this, QStringLiteral("Törlöd a kijelölt %1 HELYSZÍNT?").arg(n), content);
    const bool yes = co_await ask;
    if (!self || !yes) co_return;
    // Where the locations live now: the undo puts them back there.
    const std::optional<QString> team = service->teamId();
    const std::optional<QString> project = service->projectId();
    int failed = 0;
    try {
        QCoro::Task<> removal = service->deleteMany(ids);
        co_await removal;
        // Reached once deleteMany has returned, so a failed deletion leaves no undo step. The push
        // comes before the check of `self`, so the step is recorded even if the screen has closed
        // meanwhile.
        UndoAction step;
        step.label = kestrova::tr(QStringLiteral("Törlés")) + QStringLiteral(" (%1)").arg(n);
        step.undo = [service, rows, team, project] {
            return restoreStep(service, rows, team, project);
        };
        step.redo = [service, ids] { return deleteStep(service, ids); };
        UndoService::instance().push(std::move(step));
    } catch (...) {
        // The deletion is reported as a whole: any exception counts all n as failed, with no
        // partial count.
        failed = n;
    }
    if (!self) co_return;
    clearSelection();
    toltes();
    if (failed > 0)
        showSnackBar(window(), QStringLiteral("A törlés nem sikerült (%1).").arg(failed));
    else
        showSnackBar(window(), QStringLiteral("%1 helyszín törölve.").arg(n));
}

QCoro::Task<> LocationPoolScreen::mergeLocations(Location a, Location b) {
    // Merging a location with itself would delete the one being kept.
    if (a.id == b.id) co_return;
    QPointer<LocationPoolScreen> self(this);
    std::shared_ptr<LocationService> service = svc;
    const int sa = LocationMerge::infoScore(a);
    const int sb = LocationMerge::infoScore(b);
    // The higher score stays: 5 against 3 keeps a, 3 against 5 keeps b, and an equal 4 and 4 asks
    // the user below.
    bool keepFirst = sa > sb;
    if (sa == sb) {
        QCoro::Task<int> ask = pool_dialogs::askMergeKeep(this, a.displayNev(), b.displayNev());
        const int choice = co_await ask;
        if (!self || choice == 0) co_return;
        keepFirst = choice == 1;
    }
    // The location to keep goes first into plan(), hence the swapped arguments. Team and project
    // are filled in before the run, so the copy made for undo carries them too.
    LocationMerge merge = keepFirst ? LocationMerge::plan(a, b) : LocationMerge::plan(b, a);
    merge.teamId = service->teamId();
    merge.projectId = service->projectId();
    QString failure;
    int moved = 0;
    try {
        QCoro::Task<int> run = merge.run(*service);
        moved = co_await run;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (!failure.isNull()) {
        showSnackBar(window(), failure);
        co_return;
    }
    // Copied after the run, so it includes whatever the run recorded. Undo and redo share this one
    // object rather than holding a copy each, so a change made by one step is seen by the other.
    auto shared = std::make_shared<LocationMerge>(merge);
    UndoAction step;
    step.label = kestrova::tr(QStringLiteral("Összeolvasztás"));
    step.undo = [service, shared] { return mergeStep(service, shared, false); };
    step.redo = [service, shared] { return mergeStep(service, shared, true); };
    UndoService::instance().push(std::move(step));
    toltes();
    showSnackBar(window(), kestrova::tr(QStringLiteral("Összeolvasztva")) + QStringLiteral(": ") +
                               merge.kept().displayNev() + QStringLiteral(" ← ") +
                               merge.lost().displayNev() +
                               QStringLiteral(" (%1 kép átvéve · %2 visszavonja)")
                                   .arg(moved)
                                   .arg(undoShortcut()));
}
