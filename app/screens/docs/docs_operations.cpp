// The documents tab's operations on the project's storage: opening an entry, downloading, the
// context menu with its file and folder actions, recursive moves and deletes, drops, deleting the
// selection, upload, new folders and the standard production folders. Each that changes storage
// ends by listing the shown folder again.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "screens/docs/doc_editor_screen.h"
#include "screens/docs/docs_screen.h"
#include "screens/pool/pool_action_dialogs.h"
#include "services/offline/offline_util.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/menu_choice.h"

namespace {

// The tree walks below address this placeholder by name once their loops are done, and leave it
// out of the tally. A folder holding nothing else is therefore reported as 0 elements.
const QString kKeep = QStringLiteral(".keep");
// Compared case-sensitively: "a.KVODOC" is handled as an ordinary file, so it gets no editor page
// and its context menu offers the download.
const QString kDocEnding = QStringLiteral(".kvodoc");

// An empty folder means the storage root, so join("", "a") is "a" and not "/a", while join("a",
// "b") is "a/b". The drop code compares such paths as plain text and relies on that form.
QString join(const QString &folder, const QString &name) {
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString tr_(const char *text) {
    return kestrova::tr(QString::fromUtf8(text));
}

// The result must not be empty: megnyit() and uploadFiles() take an empty failure text to mean
// success, so an error without a text becomes "?". Call it inside a catch block, where
// std::current_exception() still holds the error.
QString exceptionText(std::exception_ptr error) {
    const QString text = errorText(error);
    return text.isEmpty() ? QStringLiteral("?") : text;
}

// Everything under `from` moved to `to`, object by object, depth first; the placeholder last.
// A failed object is counted and stays. When the placeholder cannot follow (the target folder
// has one already) and nothing else failed, the old one is removed, so that a folder merged
// into an existing one does not stay behind empty.
QCoro::Task<DocsTally> moveTree(StorageService storage, QString from, QString to) {
    // Listing stays outside the try blocks, so its failure leaves the function as an exception.
    // For a subfolder the outer call turns that into one failed element; for the topmost folder it
    // reaches whoever awaits the task.
    QCoro::Task<QList<StorageItem>> listing = storage.list(from);
    const QList<StorageItem> items = co_await listing;
    DocsTally tally;
    for (const StorageItem &item : items) {
        if (item.isFolder) {
            try {
                const QString innerFrom = join(from, item.name), innerTo = join(to, item.name);
                QCoro::Task<DocsTally> inner = moveTree(storage, innerFrom, innerTo);
                tally += co_await inner;
            } catch (...) {
                // An exception arrives here when the subfolder could not be listed, which is
                // before anything in it was moved. The whole subfolder then counts as one failure,
                // however many files it holds.
                ++tally.failed;
            }
            // The folder itself adds nothing to the tally: two files beside a subfolder with three
            // give done = 5.
            continue;
        }
        try {
            QCoro::Task<> moving = storage.move(from, item.name, to, item.name);
            co_await moving;
            ++tally.done;
        } catch (...) {
            ++tally.failed;
        }
    }
    bool keepStayed = false;
    try {
        QCoro::Task<> moving = storage.move(from, kKeep, to, kKeep);
        co_await moving;
    } catch (...) {
        // The move also fails where the source has no placeholder. The deletion below then fails
        // too, and its exception is swallowed, so both cases can share this flag.
        keepStayed = true;
    }
    // The inner tallies are already added in, so one object left at any depth keeps the
    // placeholder of each folder above it.
    if (keepStayed && tally.failed == 0) {
        try {
            QCoro::Task<> removal = storage.deleteFile(from, kKeep);
            co_await removal;
        } catch (...) {
            // The folder stays listed; nothing is lost.
        }
    }
    co_return tally;
}

// Everything under `path` deleted, depth first; the placeholder last.
QCoro::Task<DocsTally> deleteTree(StorageService storage, QString path) {
    // As in moveTree(), a listing that fails throws out of the function, and an outer call counts
    // it as a single failed element.
    QCoro::Task<QList<StorageItem>> listing = storage.list(path);
    const QList<StorageItem> items = co_await listing;
    DocsTally tally;
    for (const StorageItem &item : items) {
        if (item.isFolder) {
            try {
                const QString inner = join(path, item.name);
                QCoro::Task<DocsTally> removal = deleteTree(storage, inner);
                tally += co_await removal;
            } catch (...) {
                // The subfolder's listing threw, so nothing in it has been deleted; its siblings
                // are still processed.
                ++tally.failed;
            }
            continue;
        }
        try {
            QCoro::Task<> removal = storage.deleteFile(path, item.name);
            co_await removal;
            ++tally.done;
        } catch (...) {
            ++tally.failed;
        }
    }
    try {
        QCoro::Task<> removal = storage.deleteFile(path, kKeep);
        co_await removal;
    } catch (...) {
        // A folder without a placeholder has none to delete.
    }
    co_return tally;
}

// A name in Downloads that no file has yet: "name", else "name (2)", "name (3)", ...
QString freeDownloadPath(const QString &name) {
    const QDir dir(AppPaths::downloadsDir());
    const QFileInfo info(name);
    // The split is at the last dot, so the number lands before the final ending: "a.tar.gz"
    // becomes "a.tar (2).gz". A name without a dot has an empty suffix and becomes "notes (2)",
    // with no stray dot at its end.
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString candidate = dir.filePath(name);
    // The count starts at 2 because the plain name is the first candidate. The loop stops at the
    // first gap: with "x.pdf" and "x (2).pdf" present the result is "x (3).pdf".
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
    return candidate;
}

// The stored name as a local file name: its last segment, never "." or "..".
QString localName(const QString &name) {
    QString out = DocsScreen::baseName(name);
    // Joined to a directory, an empty name or "." would mean the directory itself and ".." its
    // parent, none of which can be written as a file.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("file");
    return out;
}

// A file dialog of the tab, opened window-modal and awaited; the chosen paths, none when
// cancelled.
QCoro::Task<QStringList> askFiles(QWidget *parent, QFileDialog::AcceptMode mode,
                                  QString proposed) {
    // Guarded because the dialog deletes itself when it closes, which happens while this coroutine
    // is suspended.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(mode == QFileDialog::AcceptSave ? QStringLiteral("docsSaveDialog")
                                                          : QStringLiteral("docsOpenDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(mode);
    if (mode == QFileDialog::AcceptSave) {
        dialog->setFileMode(QFileDialog::AnyFile);
        // The proposed path is split into the starting directory and the name filled in. When
        // opening files `proposed` is not used, and upload() passes an empty string.
        dialog->setDirectory(QFileInfo(proposed).absolutePath());
        dialog->selectFile(QFileInfo(proposed).fileName());
    } else {
        dialog->setFileMode(QFileDialog::ExistingFiles);
    }
    QStringList chosen;
    // The paths are copied at the moment of acceptance, since the dialog may already be deleted
    // when the await below resumes. `chosen` lives in the coroutine's frame and so outlasts the
    // suspension.
    QObject::connect(dialog.data(), &QFileDialog::accepted, dialog.data(),
                     [&chosen, d = dialog.data()] { chosen = d->selectedFiles(); });
    // open() returns at once and runs no nested event loop; the waiting is done by the co_await
    // that follows.
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    if (code != QDialog::Accepted) co_return QStringList{};
    co_return chosen;
}

}  // namespace

// ---- Pure parts

QString DocsScreen::baseName(const QString &localPath) {
    // Both separators count, whatever the platform. lastIndexOf() gives -1 for a missing one, so a
    // bare name has cut = -1 and is returned whole from index 0. For "a/b\c.txt" the positions are
    // 1 and 3, and the text from index 4, "c.txt", is the result.
    const qsizetype cut = std::max(localPath.lastIndexOf(QLatin1Char('/')),
                                   localPath.lastIndexOf(QLatin1Char('\\')));
    return localPath.mid(cut + 1);
}

// Either sign is enough: the name's ending or the first bytes. megnyit() passes four bytes as
// `head`, which covers the longest marker tested here, so a longer one would need that call
// changed as well.
bool DocsScreen::isRunnable(const QString &name, const QByteArray &head) {
    static const QStringList endings{
        ".desktop", ".sh",  ".bash", ".zsh", ".csh", ".run", ".bin",  ".exe",      ".com",
        ".scr",     ".pif", ".bat",  ".cmd", ".ps1", ".vbs", ".vbe",  ".js",       ".jse",
        ".wsf",     ".wsh", ".hta",  ".msi", ".msp", ".jar", ".lnk",  ".appimage", ".command",
        ".app",     ".reg", ".cpl",  ".py",  ".pl",  ".url", ".inf"};
    // Trimming and lowering make "Setup.EXE " match ".exe". The endings include their dot, so a
    // name such as "combat" does not match ".bat".
    const QString lower = name.trimmed().toLower();
    for (const QString &e : endings)
        if (lower.endsWith(e)) return true;
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would swallow it as part of \x7fE.
    return head.startsWith("\x7f" "ELF") || head.startsWith("MZ") || head.startsWith("#!");
}

// Builds the text of the confirmation in kijeloltTorles(). At most twelve names are listed so that
// the dialog stays short: 15 entries give twelve lines and then "… +3".
QStringList DocsScreen::torlesSorok(const QList<StorageItem> &entries) {
    QStringList lines;
    for (qsizetype i = 0; i < entries.size() && i < 12; ++i) {
        const StorageItem &e = entries.at(i);
        lines << QStringLiteral("• ") + e.name +
                     (e.isFolder ? QStringLiteral("  (mappa, tartalommal)") : QString());
    }
    if (entries.size() > 12) lines << QStringLiteral("… +") + QString::number(entries.size() - 12);
    return lines;
}

bool DocsScreen::writePlainFile(const QString &path, const QByteArray &bytes, QString *error) {
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed or
    // short write leaves an existing file at `path` as it was.
    QSaveFile f(path);
    // The order matters, as each condition runs only after the one before it succeeded. A short
    // write ends the chain before commit(), and the unfinished data is dropped with `f`.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    // Never executable, whatever an older copy of the same name was.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// The failure part appears only when there is one: done = 3 and failed = 1 give "3 elem törölve, 1
// sikertelen", while failed = 0 gives just "3 elem törölve".
QString DocsScreen::tallyText(const DocsTally &tally, const QString &doneText) const {
    QString text = QString::number(tally.done) + QLatin1Char(' ') + doneText;
    if (tally.failed > 0)
        text += QStringLiteral(", ") + QString::number(tally.failed) + QLatin1Char(' ') +
                tr_("sikertelen");
    return text;
}

// ---- Opening

QCoro::Task<> DocsScreen::megnyit(StorageItem entry) {
    if (entry.isFolder) {
        // The selection holds bare names without their folder, so it has no meaning in the folder
        // about to be entered.
        clearSelection();
        enter(entry.name);
        co_return;
    }
    if (entry.name.endsWith(kDocEnding)) {
        QCoro::Task<> opening = openDoc(entry);
        co_await opening;
        co_return;
    }
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    // Storage, folder and launcher are copied before the first suspension. The screen may be
    // destroyed or show another folder by the time a request returns, and the steps below must
    // still concern the entry that was opened.
    StorageService storage = *storage_;
    const QString folder = path_;
    const Launcher launcher = launcher_;
    const auto open = [launcher](const QUrl &url) {
        return launcher ? launcher(url) : QDesktopServices::openUrl(url);
    };
    QString failure;
    try {
        // The bytes come first: what they are decides whether the file may be opened at all.
        QCoro::Task<QByteArray> fetching = storage.download(folder, entry.name);
        const QByteArray bytes = co_await fetching;
        // The check comes before both ways of opening, the signed link and the local copy. A file
        // that matches is only saved under a free name, and the coroutine ends there.
        if (isRunnable(entry.name, bytes.left(4))) {
            const QString target = freeDownloadPath(localName(entry.name));
            QString error;
            if (!writePlainFile(target, bytes, &error)) throw std::runtime_error(error.toStdString());
            if (self)
                snack(tr_("A fájl programként futhatna, ezért nem nyílt meg; a Letöltések "
                          "mappába mentve: ") +
                      QDir::toNativeSeparators(target));
            co_return;
        }
        bool opened = false;
        // A link that cannot be signed or launched is not yet a failure. The inner catch keeps the
        // exception from the outer one, and the bytes already fetched are opened from a local copy
        // instead.
        try {
            QCoro::Task<QUrl> signing = storage.signedUrl(folder, entry.name);
            const QUrl link = co_await signing;
            opened = open(link);
        } catch (...) {
            opened = false;
        }
        if (opened) co_return;
        const QString dir = QDir(AppPaths::tempDir()).filePath(QStringLiteral("kvo_docs"));
        QDir().mkpath(dir);
        // The copy has a fixed name, so opening a file of the same name again replaces the earlier
        // copy and does not add a numbered one.
        const QString copy = QDir(dir).filePath(localName(entry.name));
        QString error;
        if (!writePlainFile(copy, bytes, &error)) throw std::runtime_error(error.toStdString());
        if (!open(QUrl::fromLocalFile(copy))) failure = tr_("nem nyílt meg");
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }
    // A failure after the screen is gone is dropped, as there is nowhere left to show it.
    if (!failure.isEmpty() && self)
        snack(tr_("Nem sikerült megnyitni a fájlt") + QStringLiteral(": ") + failure);
}

QCoro::Task<> DocsScreen::openDoc(StorageItem entry) {
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    StorageService storage = *storage_;
    const QString folder = path_;
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> fetching = storage.download(folder, entry.name);
        bytes = co_await fetching;
    } catch (...) {
        const QString text = exceptionText(std::current_exception());
        if (self) snack(tr_("Mentés sikertelen: ") + text);
        co_return;
    }
    // Needed before window() below, which is a call on this object.
    if (!self) co_return;
    // Content that cannot be read opens too: the page says so and asks before it is replaced.
    QCoro::Task<bool> page = DocEditorScreen::open(window(), folder, entry.name, bytes, storage);
    const bool saved = co_await page;
    // A page closed without saving changed nothing in storage, so the list is fetched again only
    // after a save.
    if (saved && self) load();
}

QCoro::Task<> DocsScreen::newDoc() {
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    // Both absent values mark a new document. The folder goes in by value, so the page keeps the
    // one shown at this moment.
    QCoro::Task<bool> page =
        DocEditorScreen::open(window(), path_, std::nullopt, std::nullopt, *storage_);
    const bool saved = co_await page;
    if (saved && self) load();
}

QCoro::Task<> DocsScreen::download(StorageItem entry) {
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    StorageService storage = *storage_;
    try {
        // path_ is read here, before the first suspension, so entering another folder during the
        // transfer does not change what is fetched.
        QCoro::Task<QByteArray> fetching = storage.download(path_, entry.name);
        const QByteArray bytes = co_await fetching;
        if (!self) co_return;
        // Only a suggestion: the user may pick another place or name, and an existing file picked
        // there is replaced by writePlainFile().
        const QString proposed = QDir(AppPaths::downloadsDir()).filePath(localName(entry.name));
        QCoro::Task<QStringList> asking = askFiles(this, QFileDialog::AcceptSave, proposed);
        const QStringList chosen = co_await asking;
        if (!self || chosen.isEmpty()) co_return;
        QString error;
        if (!writePlainFile(chosen.first(), bytes, &error))
            throw std::runtime_error(error.toStdString());
        snack(tr_("Letöltve ide: ") + QDir::toNativeSeparators(chosen.first()));
    } catch (...) {
        const QString text = exceptionText(std::current_exception());
        if (self) snack(tr_("Mentés sikertelen: ") + text);
    }
}

// ---- Context menu and single actions

QCoro::Task<> DocsScreen::helyiMenu(StorageItem entry, QPoint globalPos) {
    QPointer<DocsScreen> self(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("docsContextMenu"));
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding-top: 0; "
                                       "padding-bottom: 0; }"
                                       "QMenu::separator { height: 1px; margin: 7px 0 8px 0; }"));
    // The value stored as the action's data drives the branching below, so the visible texts can
    // be translated freely.
    const auto add = [menu](const char *text, const char *value) {
        menu->addAction(tr_(text))->setData(QString::fromLatin1(value));
    };
    add("Megnyitás", "open");
    add("Átnevezés", "ren");
    if (!entry.isFolder) {
        add("Áthelyezés…", "move");
        // A document gets no download entry; choosing to open it leads to the editor page instead.
        if (!entry.name.endsWith(kDocEnding)) add("Letöltés", "dl");
    }
    menu->addSeparator();
    kvoDangerMenuEntry(menu, entry.isFolder ? tr_("Törlés (tartalommal)") : tr_("Törlés"),
                       QStringLiteral("del"), QMargins(14, 0, 18, 0), 48);
    menu->popup(globalPos);
    const QString value = co_await MenuChoice(menu);
    if (menu) menu->deleteLater();
    if (!self || value.isEmpty()) co_return;
    // Only the chosen branch is evaluated, so one task is started. Folders have their own rename
    // and delete because their contents must be walked; what remains, a file's "ren", "move" and
    // "del", goes to fajlAkcio(). A new menu value without a branch here also ends up there and is
    // ignored.
    QCoro::Task<> action = value == QLatin1String("open") ? megnyit(entry)
                           : entry.isFolder && value == QLatin1String("ren") ? mappaAtnevez(entry)
                           : entry.isFolder && value == QLatin1String("del") ? mappaTorol(entry)
                           : value == QLatin1String("dl")                    ? download(entry)
                                                                             : fajlAkcio(entry, value);
    co_await action;
}

QCoro::Task<> DocsScreen::fajlAkcio(StorageItem entry, QString action) {
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    StorageService storage = *storage_;
    const QString folder = path_;
    if (action == QLatin1String("ren")) {
        QCoro::Task<std::optional<QString>> asking = pool_dialogs::askText(
            this, QStringLiteral("docsRenameDialog"), tr_("Átnevezés"), entry.name,
            tr_("Mentés"));
        const std::optional<QString> name = co_await asking;
        if (!self || !name || name->isEmpty() || *name == entry.name) co_return;
        // Renaming is a move within the same folder. An unchanged name was turned away above, so
        // source and target differ here.
        QCoro::Task<> moving = storage.move(folder, entry.name, folder, *name);
        co_await moving;
    } else if (action == QLatin1String("move")) {
        // The choices are the folders directly under the root, wherever the entry is now; deeper
        // folders are not offered.
        QCoro::Task<QList<StorageItem>> listing = storage.list(QString());
        const QList<StorageItem> root = co_await listing;
        if (!self) co_return;
        QList<StorageItem> folders;
        for (const StorageItem &e : root)
            if (e.isFolder) folders << e;
        // Sorted without regard to case. The stable sort keeps names that differ only in case,
        // such as "Audio" and "audio", in the order the listing gave them.
        std::stable_sort(folders.begin(), folders.end(), [](const StorageItem &a, const StorageItem &b) {
            return a.name.toLower() < b.name.toLower();
        });
        QJsonArray rows;
        for (const StorageItem &f : folders)
            rows.append(QJsonObject{{QStringLiteral("id"), f.name}, {QStringLiteral("nev"), f.name}});
        QCoro::Task<std::optional<QString>> asking = pool_dialogs::askFolder(
            this, rows, QStringLiteral("— ") + tr_("Gyökér") + QStringLiteral(" —"),
            tr_("Áthelyezés ide:"));
        const std::optional<QString> choice = co_await asking;
        if (!self || !choice) co_return;
        // The root has no name of its own to return, so the dialog reports it with a marker, which
        // becomes the empty path here. A missing choice means cancelled and was handled before.
        const QString target =
            *choice == QLatin1String(pool_dialogs::kNoFolder) ? QString() : *choice;
        if (target == folder) co_return;  // already there
        QCoro::Task<> moving = storage.move(folder, entry.name, target, entry.name);
        co_await moving;
    } else if (action == QLatin1String("del")) {
        QCoro::Task<bool> asking = pool_dialogs::confirmDelete(
            this, QStringLiteral("Törlöd: %1?").arg(entry.name), QString());
        const bool yes = co_await asking;
        if (!self || !yes) co_return;
        QCoro::Task<> removal = storage.deleteFile(folder, entry.name);
        co_await removal;
    } else {
        // An unknown action has changed nothing, so it skips the reload that the three known ones
        // share.
        co_return;
    }
    if (self) load();
}

QCoro::Task<> DocsScreen::mappaAtnevez(StorageItem entry) {
    QPointer<DocsScreen> self(this);
    QCoro::Task<std::optional<QString>> asking = pool_dialogs::askText(
        this, QStringLiteral("docsFolderRenameDialog"), tr_("Mappa átnevezése"), entry.name,
        tr_("Mentés"));
    const std::optional<QString> name = co_await asking;
    if (!self || !name || name->isEmpty() || *name == entry.name) co_return;
    // A folder is renamed by moving its contents to a path with the new name. If a folder of that
    // name exists, the two are merged. The message counts files, not folders: five files inside
    // give "5 elem áthelyezve".
    QCoro::Task<DocsTally> moving =
        mozgatMindent(childPath(entry.name), childPath(StorageService::cleanSegment(*name)));
    const DocsTally tally = co_await moving;
    if (!self) co_return;
    load();
    snack(tallyText(tally, tr_("elem áthelyezve")));
}

QCoro::Task<> DocsScreen::mappaTorol(StorageItem entry) {
    QPointer<DocsScreen> self(this);
    QCoro::Task<bool> asking = pool_dialogs::confirmDelete(
        this, QStringLiteral("Törlöd a mappát: %1?").arg(entry.name),
        tr_("A benne lévő ÖSSZES fájl törlődik."));
    const bool yes = co_await asking;
    if (!self || !yes) co_return;
    QCoro::Task<DocsTally> removal = torolMindent(childPath(entry.name));
    const DocsTally tally = co_await removal;
    if (!self) co_return;
    load();
    snack(tallyText(tally, tr_("elem törölve")));
}

QCoro::Task<DocsTally> DocsScreen::mozgatMindent(QString from, QString to) {
    // Without a storage the tally is empty, so the caller reports 0 elements and no error.
    if (!storage_) co_return DocsTally{};
    QCoro::Task<DocsTally> moving = moveTree(*storage_, from, to);
    const DocsTally tally = co_await moving;
    co_return tally;
}

QCoro::Task<DocsTally> DocsScreen::torolMindent(QString path) {
    if (!storage_) co_return DocsTally{};
    QCoro::Task<DocsTally> removal = deleteTree(*storage_, path);
    const DocsTally tally = co_await removal;
    co_return tally;
}

// ---- Drops and the selection

QList<StorageItem> DocsScreen::huzottak(const StorageItem &entry) const {
    // Dragging an entry outside the selection moves that one alone and ignores the selection.
    // Dragging a selected one takes along the other selected entries, in the order shown.
    if (!selection_.contains(entry.name)) return {entry};
    QList<StorageItem> out;
    for (const StorageItem &e : shown_)
        if (selection_.contains(e.name)) out << e;
    return out;
}

QCoro::Task<> DocsScreen::dropMozgat(StorageItem entry, QString target) {
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    StorageService storage = *storage_;
    const QString current = path_;
    // Normalized first because the comparisons with `current` and `from` below are plain text
    // comparisons.
    target = StorageService::normalizePath(target);
    const QList<StorageItem> entries = huzottak(entry);
    DocsTally tally;
    for (const StorageItem &e : entries) {
        try {
            if (e.isFolder) {
                const QString from = join(current, e.name);
                const QString to = join(target, e.name);
                // A folder cannot go into itself or below itself.
                if (to == from || to.startsWith(from + QLatin1Char('/'))) continue;
                QCoro::Task<DocsTally> moving = moveTree(storage, from, to);
                const DocsTally inner = co_await moving;
                // Here a folder counts as one element, unlike in a folder rename: nine files moved
                // and one failed add a single failure.
                ++(inner.failed > 0 ? tally.failed : tally.done);
            } else {
                if (target == current) continue;
                QCoro::Task<> moving = storage.move(current, e.name, target, e.name);
                co_await moving;
                ++tally.done;
            }
        } catch (...) {
            ++tally.failed;
        }
    }
    if (!self) co_return;
    selection_.clear();
    load();
    // Entries skipped as already in place are not counted, so a drop that moved nothing shows no
    // message.
    if (tally.done > 0 || tally.failed > 0)
        snack(tallyText(tally, tr_("elem áthelyezve ide:") + QLatin1Char(' ') +
                                   (target.isEmpty() ? tr_("Gyökér") : target)));
}

QCoro::Task<> DocsScreen::kijeloltTorles() {
    if (!storage_) co_return;
    QList<StorageItem> entries;
    // Taken from the shown entries, so a selected name that is no longer listed is left out. The
    // list is fixed before the question is asked, and what the user confirms is exactly what the
    // loop below works through.
    for (const StorageItem &e : shown_)
        if (selection_.contains(e.name)) entries << e;
    if (entries.isEmpty()) co_return;
    QPointer<DocsScreen> self(this);
    QCoro::Task<bool> asking = pool_dialogs::confirmDelete(
        this, tr_("Törlés") + QStringLiteral(" (%1)").arg(entries.size()),
        torlesSorok(entries).join(QLatin1Char('\n')), 360);
    const bool yes = co_await asking;
    if (!self || !yes) co_return;
    StorageService storage = *storage_;
    const QString current = path_;
    DocsTally tally;
    for (const StorageItem &e : entries) {
        try {
            if (e.isFolder) {
                const QString path = join(current, e.name);
                QCoro::Task<DocsTally> removal = deleteTree(storage, path);
                const DocsTally inner = co_await removal;
                // One count per selected entry, whatever the folder holds, so done and failed add
                // up to the number given in the question.
                ++(inner.failed > 0 ? tally.failed : tally.done);
            } else {
                QCoro::Task<> removal = storage.deleteFile(current, e.name);
                co_await removal;
                ++tally.done;
            }
        } catch (...) {
            ++tally.failed;
        }
    }
    if (!self) co_return;
    selection_.clear();
    load();
    snack(tallyText(tally, tr_("elem törölve")));
}

// ---- Upload and folders

QCoro::Task<> DocsScreen::upload() {
    QPointer<DocsScreen> self(this);
    QCoro::Task<QStringList> asking = askFiles(this, QFileDialog::AcceptOpen, QString());
    const QStringList files = co_await asking;
    if (!self || files.isEmpty()) co_return;
    // The missing-storage case is left to uploadFiles(), which returns before doing anything.
    QCoro::Task<> uploading = uploadFiles(files);
    co_await uploading;
}

QCoro::Task<> DocsScreen::uploadFiles(QStringList localPaths) {
    if (!storage_ || localPaths.isEmpty()) co_return;
    QPointer<DocsScreen> self(this);
    StorageService storage = *storage_;
    // The target folder is fixed before the first upload, so files still waiting go to the same
    // place if the user enters another folder meanwhile.
    const QString folder = path_;
    QString failure;
    for (const QString &local : localPaths) {
        try {
            QFile f(local);
            if (QFileInfo(local).isDir() || !f.open(QIODevice::ReadOnly))
                throw std::runtime_error(
                    (local + QStringLiteral(": ") + f.errorString()).toStdString());
            const QByteArray bytes = f.readAll();
            // Without a content type: the client takes it from the name.
            QCoro::Task<> uploading = storage.uploadBytes(folder, baseName(local), bytes);
            co_await uploading;
        } catch (...) {
            // One failed file does not stop the rest. A later error replaces an earlier one, so
            // the message shows the last, and a single failure is enough to suppress "Feltöltve.".
            failure = exceptionText(std::current_exception());
        }
    }
    if (!self) co_return;
    load();
    snack(failure.isEmpty() ? tr_("Feltöltve.") : tr_("Mentés sikertelen: ") + failure);
}

QCoro::Task<> DocsScreen::ujMappa() {
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    QCoro::Task<std::optional<QString>> asking = pool_dialogs::askText(
        this, QStringLiteral("docsNewFolderDialog"), tr_("Új mappa"), QString(),
        tr_("Létrehozás"));
    const std::optional<QString> name = co_await asking;
    if (!self || !name || name->isEmpty()) co_return;
    StorageService storage = *storage_;
    // Created below the folder now shown, from the cleaned form of the typed name, so the listed
    // name can differ from what was entered.
    QCoro::Task<> creating =
        storage.createFolderPath(childPath(StorageService::cleanSegment(*name)));
    co_await creating;
    if (self) load();
}

QCoro::Task<> DocsScreen::createStandardFolders() {
    if (!storage_) co_return;
    QPointer<DocsScreen> self(this);
    StorageService storage = *storage_;
    // These paths are used as they are and not joined to the shown folder, so the structure does
    // not depend on where the user is when starting it.
    for (const QString &folder : standardFolders()) {
        try {
            QCoro::Task<> creating = storage.createFolderPath(folder);
            co_await creating;
        } catch (...) {
            // The next folder follows; the message below is shown all the same.
        }
    }
    if (!self) co_return;
    load();
    // The screen can still exist but be hidden when the last request returns; the list is
    // refreshed either way, and only the message is left out.
    if (isVisible()) snack(tr_("Produkciós mappaszerkezet létrehozva (00–09)."));
}
