// The thread reader's attachments: their bytes, menu, opening with the system and saving.
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/mime_parts.h"
#include "services/frame/run_reported.h"
#include "screens/mail/thread_reader.h"
#include "services/mail/mail_export.h"
#include "services/mail/mail_text.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

class SystemLauncher : public MailFileLauncher {
public:
    // fromLocalFile() keeps characters such as "#" and "%" in a file name as part of the path,
    // where parsing the string as a URL would not.
    bool open(const QString &path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
};

// A folder of the user's own, owner-only, that is no symbolic link.
QString privateFolder(const QString &path) {
    const QFileInfo before(path);
    // Tested before exists(), which follows links: a link to a missing target would otherwise pass
    // for a folder yet to be made.
    if (before.isSymLink()) throw std::runtime_error("the attachments folder is a symbolic link");
    if (!before.exists() && !QDir().mkpath(path)) throw std::runtime_error("cannot create the attachments folder");
    // Looked at afresh, as the first object may have kept what it saw before mkpath(). These
    // checks also cover a folder that was there already, for instance one that another user made
    // under the same name in a shared temporary directory.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != uint(::geteuid()))
        throw std::runtime_error("the attachments folder is not the user's own");
    // Applied to an existing folder too, so one created with wider permissions is narrowed on its
    // next use.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return info.absoluteFilePath();
}

// `dir` + "/" + `name`, checked to lie inside `dir` once both are canonical.
QString inside(const QString &dir, const QString &name) {
    // Empty when the folder does not exist, which is refused below together with a bad name.
    const QString canonicalDir = QDir(dir).canonicalPath();
    // With the folder /tmp/a, the name "../x" resolves to the parent /tmp, "sub/x" to /tmp/a/sub,
    // and an absolute name replaces the folder altogether. None of these equals /tmp/a, so each
    // one throws.
    const QString path = QDir(canonicalDir).filePath(name);
    if (canonicalDir.isEmpty() || QFileInfo(path).absolutePath() != canonicalDir)
        throw std::runtime_error("the file name leaves its folder");
    return path;
}

// Writes through a temporary file of the same folder renamed over `path`: a symbolic link
// planted at the path is replaced, never followed. Owner read and write only.
void writeReplacing(const QString &path, const QByteArray &bytes) {
    // In the target's own folder, since a rename can replace a file in one step only within one
    // file system.
    QTemporaryFile tmp(QFileInfo(path).absolutePath() + QStringLiteral("/.kvo-XXXXXX"));
    // flush() brings out a write error, such as a full disk, while the old file is still in place.
    if (!tmp.open() || tmp.write(bytes) != bytes.size() || !tmp.flush())
        throw std::runtime_error(tmp.errorString().toStdString());
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    tmp.close();
    // std::rename() replaces an existing file, which QFile::rename() refuses to do.
    if (std::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("cannot write " + path.toStdString());
    // Switched off only after the rename: until then a throw lets the destructor remove the
    // temporary file, and from here on its name no longer exists.
    tmp.setAutoRemove(false);
}

}  // namespace

// One launcher for the whole program, created on the first call; callers get a reference and do
// not own it.
MailFileLauncher &MailFileLauncher::system() {
    static SystemLauncher launcher;
    return launcher;
}

// Made or checked again at each call, so a folder deleted in the meantime comes back. Throws when
// privateFolder() refuses it.
QString SzalOlvaso::mellekletMappa() {
    return privateFolder(QDir(AppPaths::tempDir()).filePath(QStringLiteral("kvo_mellekletek")));
}

// Decides whether megnyitMelleklet() asks before opening. The suffix is tried first, then the type
// found from name and content, which can catch a program under a harmless or missing suffix.
bool SzalOlvaso::futtathato(const QString &fileName, const QByteArray &bytes) {
    static const QStringList risky{QStringLiteral("exe"), QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("com"),
                                   QStringLiteral("msi"), QStringLiteral("ps1"), QStringLiteral("sh"), QStringLiteral("desktop"),
                                   QStringLiteral("appimage"), QStringLiteral("jar"), QStringLiteral("app"), QStringLiteral("scr"),
                                   QStringLiteral("lnk"), QStringLiteral("js"), QStringLiteral("vbs")};
    // suffix() is what follows the last dot, so "report.pdf.exe" is judged as "exe"; lower case
    // makes "EXE" match too.
    if (risky.contains(QFileInfo(fileName).suffix().toLower())) return true;
    static const QStringList programs{QStringLiteral("application/x-executable"), QStringLiteral("application/x-sharedlib"),
                                      QStringLiteral("application/x-shellscript"), QStringLiteral("application/x-msdownload"),
                                      QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-desktop"),
                                      QStringLiteral("application/x-pie-executable"), QStringLiteral("text/x-python"),
                                      QStringLiteral("application/x-perl")};
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(fileName, bytes);
    // inherits() also accepts types derived from a listed one, so the list need not name each
    // variant.
    for (const QString &p : programs)
        if (type.inherits(p)) return true;
    return false;
}

std::optional<QByteArray> SzalOlvaso::mellekletBytes(const MailMessage &listed, int index) {
    // The index after "#" keeps several attachments of one message apart in the cache.
    const QString key = mail_text::uzenetKulcs(listed) + QLatin1Char('#') + QString::number(index);
    // Searched with an iterator because the stored value is itself an optional: an entry holding
    // no bytes must be told from no entry.
    if (const auto it = attachmentBytes_.constFind(key); it != attachmentBytes_.constEnd()) return *it;
    const MailMessage shown = uzenet(listed);
    std::optional<QByteArray> bytes;
    if (shown.content) bytes = mail::attachmentBytes(shown.content->raw, index);
    attachmentBytes_.insert(key, bytes);
    return bytes;
}

void SzalOlvaso::mellekletMenu(const MailMessage &listed, int index, QPoint global) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("attachmentMenu"));
    // popup() returns at once, so the menu has to outlive this call and delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor ink = KvoInk::text2();
    // The handler tells the actions apart by this data and not by their text, which changes with
    // the language.
    menu->addAction(KvoIcons::icon(KvoGlyph(0xF3CC), ink, 15), t("Megnyitás"))->setData(QStringLiteral("open"));
    menu->addAction(KvoIcons::icon(KvoGlyph::download, ink, 15), t("Mentés a Letöltésekbe"))->setData(QStringLiteral("download"));
    menu->addAction(KvoIcons::icon(KvoGlyph::contentSave, ink, 15), t("Mentés másként…"))->setData(QStringLiteral("saveas"));
    QPointer<SzalOlvaso> self(this);
    // The message and index are copied into the handler, since it runs after this function has
    // returned and the caller's reference may be gone.
    connect(menu, &QMenu::triggered, this, [self, listed, index](QAction *a) {
        if (!self) return;
        const QString what = a->data().toString();
        if (what == QLatin1String("open"))
            launchBound(self.data(), QStringLiteral("open attachment"), [self, listed, index] { return self->megnyitMelleklet(listed, index); });
        else if (what == QLatin1String("download"))
            self->downloadAttachment(listed, index);
        else
            launchBound(self.data(), QStringLiteral("save attachment"), [self, listed, index] { return self->mentesMaskent(listed, index); });
    });
    menu->popup(global);
}

namespace {

struct Melleklet {
    QString name;  // as safe as a file name
    QByteArray bytes;
};

// The attachment's name and bytes, decoded afresh; none (and the snack bar) when missing.
std::optional<Melleklet> fetchAttachment(QWidget *window, const MailMessage &shown, int index) {
    std::optional<QByteArray> bytes;
    QString name;
    // A message without content and an index outside its attachments leave bytes empty, just as a
    // failed decoding does, so all of them end in the one snack bar below.
    if (shown.content && index >= 0 && index < shown.content->attachments.size()) {
        name = shown.content->attachments[index].fileName;
        bytes = mail::attachmentBytes(shown.content->raw, index);
    }
    if (!bytes) {
        showSnackBar(window, t("Nem sikerült letölteni a mellékletet."));
        return std::nullopt;
    }
    return Melleklet{mail_text::mellekletNev(name), *bytes};
}

void failed(QWidget *window, const std::exception &e) {
    // Read as UTF-8 because toStdString(), used for the translated messages thrown here, encodes
    // that way.
    showSnackBar(window, t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
}

}  // namespace

// The message is taken by value: the coroutine is suspended while the dialog is open, and a
// reference could dangle by then.
QCoro::Task<> SzalOlvaso::megnyitMelleklet(MailMessage listed, int index) {
    QPointer<SzalOlvaso> self(this);
    // Guarded, as both the reader and its window may be closed while the question is on screen.
    QPointer<QWidget> window = this->window();
    const std::optional<Melleklet> a = fetchAttachment(window, uzenet(listed), index);
    if (!a) co_return;
    try {
        // Asked before anything is written, so a refusal leaves no file behind.
        if (futtathato(a->name, a->bytes)) {
            auto *ask = new QDialog(window);
            ask->setObjectName(QStringLiteral("runConfirmDialog"));
            ask->setAttribute(Qt::WA_DeleteOnClose);
            ask->setWindowTitle(a->name);
            auto *col = new QVBoxLayout(ask);
            col->addWidget(new QLabel(t("Ez a fájl programot futtathat. Megnyitod?"), ask));
            auto *row = new QHBoxLayout;
            row->addStretch();
            auto *cancel = new QPushButton(t("Mégse"), ask);
            cancel->setObjectName(QStringLiteral("cancelButton"));
            auto *open = new QPushButton(t("Megnyitás"), ask);
            open->setObjectName(QStringLiteral("openButton"));
            row->addWidget(cancel);
            row->addWidget(open);
            col->addLayout(row);
            connect(cancel, &QPushButton::clicked, ask, &QDialog::reject);
            connect(open, &QPushButton::clicked, ask, &QDialog::accept);
            // open() does not block; the coroutine waits on the next line while the event loop
            // goes on.
            ask->open();
            const int answer = co_await DialogFinished(ask);
            // The reader is tested first, since the code below uses its members. Nothing after
            // this point suspends, so one test is enough.
            if (!self || answer != QDialog::Accepted) co_return;
        }
        // A folder per message, so that two messages' attachments of one name do not meet.
        const QString folder = privateFolder(
            mellekletMappa() + QLatin1Char('/') +
            QString::fromLatin1(QCryptographicHash::hash(mail_text::uzenetKulcs(listed).toUtf8(), QCryptographicHash::Sha256).toHex().left(24)));
        // The folder name is the first 24 hex digits of the hash of the message's key, so it holds
        // no odd characters, and opening the same attachment again reaches the same path and
        // replaces the earlier copy.
        const QString path = inside(folder, a->name);
        writeReplacing(path, a->bytes);
        // A launcher set on the reader takes precedence over the system's.
        MailFileLauncher &open = launcher ? *launcher : MailFileLauncher::system();
        // Thrown so that a refused opening is reported in the same way as a failed write.
        if (!open.open(path)) throw std::runtime_error(t("Nincs alkalmazás a megnyitásához.").toStdString());
    } catch (const std::exception &e) {
        if (window) failed(window, e);
    }
}

// Runs to its end without suspending, so a plain window pointer is enough here, unlike in the two
// coroutines.
void SzalOlvaso::downloadAttachment(const MailMessage &listed, int index) {
    QWidget *w = window();
    const std::optional<Melleklet> a = fetchAttachment(w, uzenet(listed), index);
    if (!a) return;
    try {
        const QString folder = mail_text::letoltesekUt();
        // Called for its check alone: it throws, before anything is written, if the name would
        // leave the folder.
        inside(folder, a->name);
        const QString path = mail_export::mentSzabadNeven(folder, a->name, a->bytes);
        showSnackBar(w, QStringLiteral("Mentve: ") + path);
    } catch (const std::exception &e) {
        failed(w, e);
    }
}

// The bytes are fetched before the dialog opens, so saving no longer needs the reader and only the
// window is guarded.
QCoro::Task<> SzalOlvaso::mentesMaskent(MailMessage listed, int index) {
    QPointer<QWidget> window = this->window();
    const std::optional<Melleklet> a = fetchAttachment(window, uzenet(listed), index);
    if (!a) co_return;
    auto *dialog = new QFileDialog(window, t("Mentés másként…"), QDir(mail_text::letoltesekUt()).filePath(a->name));
    dialog->setObjectName(QStringLiteral("saveAsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->open();
    // The dialog deletes itself on closing, so the chosen path is read through a guarded pointer
    // and copied before the write.
    QPointer<QFileDialog> guard(dialog);
    const int answer = co_await DialogFinished(dialog);
    if (answer != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty()) co_return;
    const QString path = guard->selectedFiles().first();
    try {
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failure at any step leaves an existing file as it was.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(a->bytes) != a->bytes.size() || !out.commit())
            throw std::runtime_error(out.errorString().toStdString());
        if (window) showSnackBar(window, QStringLiteral("Mentve: ") + path);
    } catch (const std::exception &e) {
        if (window) failed(window, e);
    }
}
