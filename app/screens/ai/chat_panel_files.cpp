// The chat panel's attached files: the file dialog and drops of desktop files, the strip of
// waiting attachments, and the offer to save the attached files into the project's documents.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/ai/chat_panel.h"
#include "screens/docs/docs_screen.h"
#include "services/ai/chat_files.h"
#include "services/files/storage_service.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

// Keeps the order of the drop and skips what has no path on this machine: one desktop file dropped
// together with a web link gives a list of one. No mime data or no URLs gives an empty list, which
// both drag handlers take as "not for us".
QStringList localFiles(const QMimeData *mime) {
    QStringList out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile()) out.append(url.toLocalFile());
    return out;
}

// The save dialog's accept step: looks up which names `chosen` holds already; with none the
// dialog accepts, otherwise it names them and the accept button turns into "Csere".
QCoro::Task<> askBeforeReplacing(QPointer<AiChatController> chat, QPointer<QDialog> dialog, QPointer<QComboBox> folder,
                                 QPointer<QLabel> warning, QPointer<QPushButton> accept,
                                 std::shared_ptr<QString> confirmed, QList<ChatFiles::File> files,
                                 QString chosen) {
    // The arguments are copies and guarded pointers held by the coroutine, because the user may
    // close the dialog, which deletes itself on close, while the lookup still runs.
    if (!chat) co_return;
    StorageService storage(chat->client());
    ChatFiles docs(storage);
    QStringList there;
    try {
        // storage and docs live in the coroutine's frame, so they outlast this wait. No widget is
        // touched until the guards below have been checked again.
        there = co_await docs.existingNames(files, chosen);
    } catch (const std::exception &) {
        there.clear();  // the uploads themselves report what fails
    }
    if (!dialog || !folder || !warning || !accept) co_return;
    // The click handler disabled the button for the time of the lookup; it comes back before any
    // of the outcomes below, so the user can press again.
    accept->setEnabled(true);
    // The folder was changed during the lookup, so this answer belongs to another folder. Leaving
    // without setting confirmed makes the next press look up the new one.
    if (folder->currentText() != chosen) co_return;
    *confirmed = chosen;
    if (there.isEmpty()) {
        dialog->accept();
        co_return;
    }
    // confirmed now equals the chosen folder and the dialog stays open, so the next press on this
    // folder goes straight to accept without a second lookup.
    warning->setText(kestrova::tr(QStringLiteral("Már van ilyen nevű fájl ebben a mappában: %1. Felülírod?"))
                         .arg(there.join(QStringLiteral(", "))));
    warning->show();
    accept->setText(kestrova::tr(QStringLiteral("Csere")));
}

}  // namespace

// Drops the text when the panel, or a parent of it, is hidden. Progress and success messages come
// through here too, not only failures.
void ChatPanel::hiba(const QString &text) {
    if (!isVisible()) return;
    showSnackBar(window(), text);
}

// Opens the dialog without blocking and waits for its end as a coroutine, then hands the chosen
// paths to addPaths, the same way a drop takes.
QCoro::Task<> ChatPanel::attachFile() {
    QPointer<ChatPanel> self(this);
    QPointer<QFileDialog> dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("aiAttachDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    QStringList patterns;
    for (const QString &e : ChatFiles::dialogEndings()) patterns.append(QStringLiteral("*.") + e);
    // With the endings "pdf" and "txt" this gives "files (*.pdf *.txt)". It only narrows what the
    // dialog lists; addFile still decides whether a file can be attached.
    dialog->setNameFilter(QStringLiteral("files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    QStringList chosen;
    // The selection is copied out while accepted is being emitted, since the dialog deletes itself
    // on close and can't be relied on after the wait.
    connect(dialog.data(), &QFileDialog::accepted, dialog.data(),
            [&chosen, d = dialog.data()] { chosen = d->selectedFiles(); });
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    // The panel may have been destroyed while the dialog was open, so self is tested before any
    // member is used.
    if (!self || code != QDialog::Accepted) co_return;
    co_await addPaths(chosen);
}

// One file is finished before the next is read, so attachments keep the order of the paths. A file
// that can't be opened is reported and skipped: if the second of three fails, the first and third
// are still handled.
QCoro::Task<> ChatPanel::addPaths(QStringList paths) {
    QPointer<ChatPanel> self(this);
    for (const QString &path : paths) {
        const QString name = ChatFiles::baseName(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            hiba(name + QStringLiteral(": nem sikerült feldolgozni (") + file.errorString() + QLatin1Char(')'));
            continue;
        }
        const QByteArray bytes = file.readAll();
        co_await addFile(name, bytes);
        // The panel can go away while addFile waits; the next round would call members on it.
        if (!self) co_return;
    }
}

// Takes name and content by value so that they survive the wait. A refused file leaves both lists
// as they were and only shows the message from prepare; an accepted one joins the next message and
// the offer together.
QCoro::Task<> ChatPanel::addFile(QString name, QByteArray bytes) {
    QPointer<ChatPanel> self(this);
    if (!controller_) co_return;
    StorageService storage(controller_->client());
    ChatFiles files(storage);
    const QString progress = ChatFiles::progressText(name, bytes.size());
    if (!progress.isEmpty()) hiba(progress);
    const ChatFiles::Prepared prepared = co_await files.prepare(name, bytes);
    if (!self) co_return;
    if (!prepared.attachment) {
        hiba(prepared.message);
        co_return;
    }
    const ChatAttachment made = *prepared.attachment;
    attachments_.append(made);
    // The offer keeps the content as it was read, apart from the prepared attachment. The two
    // lists are separate from here on: removing a chip or dismissing the offer changes just one of
    // them, so their indexes need not match.
    offered_.append({name, bytes});
    rebuild();
}

// Creates the bar's widgets and connections once; its texts and visibility are set in
// rebuildAttachments from the current offer.
void ChatPanel::buildOffer(QVBoxLayout *root) {
    offer_.bar = new QWidget(this);
    offer_.bar->setObjectName(QStringLiteral("aiOfferBar"));
    auto *row = new QHBoxLayout(offer_.bar);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(6);
    auto *icon = new QLabel(offer_.bar);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::contentSave, QColor::fromRgba(Kvo::accent), 16));
    offer_.text = new QLabel(offer_.bar);
    offer_.text->setObjectName(QStringLiteral("aiOfferText"));
    offer_.text->setMinimumWidth(40);
    // Ignored keeps a long text from widening the panel: the label takes the room left by the icon
    // and buttons, down to 40 pixels.
    offer_.text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    offer_.save = new QPushButton(offer_.bar);
    offer_.save->setObjectName(QStringLiteral("aiOfferSave"));
    connect(offer_.save, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("assistant save to docs"), [this] { return saveToDocs(); });
    });
    offer_.close = new QToolButton(offer_.bar);
    offer_.close->setObjectName(QStringLiteral("aiOfferClose"));
    offer_.close->setIcon(KvoIcons::icon(KvoGlyph::close, QColor::fromRgba(Kvo::t(this).muted), 14));
    offer_.close->setAutoRaise(true);
    // Dismissing clears just the offer; the files stay attached to the next message.
    connect(offer_.close, &QToolButton::clicked, this, [this] {
        offered_.clear();
        rebuild();
    });
    row->addWidget(icon);
    row->addWidget(offer_.text, 1);
    row->addWidget(offer_.save);
    row->addWidget(offer_.close);
    root->addWidget(offer_.bar);
}

void ChatPanel::rebuildAttachments() {
    // The strip: one chip per waiting attachment (a thumbnail for a picture), a tap removes it.
    auto *strip = static_cast<QHBoxLayout *>(input_.attachStrip->layout());
    // The last layout item is never taken out: it stays behind the chips, and new ones are
    // inserted before it.
    while (strip->count() > 1) {
        QLayoutItem *item = strip->takeAt(0);
        // Later: the chip may be the one whose click runs this.
        if (QWidget *old = item->widget()) {
            // Until the event loop deletes it, the old chip is still a child of the strip. Hiding
            // it and clearing its name keeps it out of sight and out of lookups for
            // "aiAttachment".
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
        // takeAt hands over the layout item, so it must be freed here; that does not delete the
        // widget it held.
        delete item;
    }
    const QColor muted = QColor::fromRgba(Kvo::t(this).muted);
    for (qsizetype i = 0; i < attachments_.size(); ++i) {
        const ChatAttachment &a = attachments_.at(i);
        auto *chip = new QToolButton(input_.attachStrip);
        chip->setObjectName(QStringLiteral("aiAttachment"));
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setToolTip(a.name);
        if (a.kind == ChatAttKind::Image) {
            // Data that can't be decoded leaves the pixmap null and the chip gets a file icon.
            // Otherwise the picture is fitted into 52 × 48 with its proportions kept: 1040 × 480
            // becomes 52 × 24.
            QPixmap thumb;
            thumb.loadFromData(a.data);
            chip->setIcon(thumb.isNull() ? KvoIcons::icon(KvoGlyph::fileOutline, muted, 20)
                                         : QIcon(thumb.scaled(52, 48, Qt::KeepAspectRatio,
                                                              Qt::SmoothTransformation)));
            chip->setIconSize(QSize(52, 48));
            chip->setText(QStringLiteral("✕"));
        } else {
            chip->setIcon(KvoIcons::icon(a.kind == ChatAttKind::Pdf ? KvoGlyph::filePdf : KvoGlyph::document,
                                         muted, 18));
            // Only the name is shortened, to 100 pixels; the cross is added afterwards so that it
            // is never cut off. The tooltip has the full name.
            chip->setText(chip->fontMetrics().elidedText(a.name, Qt::ElideRight, 100) +
                          QStringLiteral("  ✕"));
            chip->setMaximumWidth(130 + 30);
        }
        // The chip remembers its position, not its attachment. After the first of three is
        // removed, the old second sits at 0, so chips made earlier would point one too far; every
        // change of the list must be followed by new chips.
        connect(chip, &QToolButton::clicked, this, [this, i] {
            // Removing an attachment keeps its offer for the documents.
            if (i < attachments_.size()) attachments_.removeAt(i);
            rebuild();
        });
        strip->insertWidget(strip->count() - 1, chip);
    }
    input_.attachStrip->setVisible(!historyShown_ && !attachments_.isEmpty());

    // A single file is asked about together with its suggested folder; for more, the text gives
    // their number, such as 3. An empty offer also takes the second branch, but the bar is then
    // hidden below.
    if (offered_.size() == 1)
        offer_.text->setText(kestrova::tr(QStringLiteral("Elmentsem a Docs-ba? (%1)"))
                                 .arg(ChatFiles::suggestFolder(offered_.first().first)));
    else
        offer_.text->setText(kestrova::tr(QStringLiteral("Elmentsem a %1 fájlt a Docs-ba?")).arg(offered_.size()));
    offer_.save->setText(kestrova::tr(QStringLiteral("Mentés…")));
    offer_.bar->setVisible(!historyShown_ && !offered_.isEmpty());
}

// Runs in three steps: the dialog with its name check, the upload into the confirmed folder, then
// clearing the offer and reporting the result.
QCoro::Task<> ChatPanel::saveToDocs() {
    QPointer<ChatPanel> self(this);
    if (offered_.isEmpty() || !controller_) co_return;
    // A copy, because offered_ may change while the dialog or the upload is waiting. The list
    // shown, the name check, the upload and the cleanup all work on the same files.
    const QList<ChatFiles::File> files = offered_;
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("aiSaveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Mentés a Docs-ba")));
    dialog->setMinimumWidth(380);
    auto *root = new QVBoxLayout(dialog);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Mentés a Docs-ba")), dialog);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);
    for (const ChatFiles::File &f : files) {
        auto *line = new QLabel(QStringLiteral("• ") + f.first, dialog);
        // Plain text, so that a file name containing markup is shown as it is written.
        line->setTextFormat(Qt::PlainText);
        root->addWidget(line);
    }
    root->addWidget(new QLabel(kestrova::tr(QStringLiteral("Mappa")), dialog));
    auto *folder = new QComboBox(dialog);
    folder->setObjectName(QStringLiteral("aiSaveFolder"));
    folder->addItems(DocsScreen::standardFolders());
    // The suggestion comes from the first file alone, though all files go into the one folder
    // chosen here.
    folder->setCurrentText(ChatFiles::suggestFolder(files.first().first));
    root->addWidget(folder);
    // Names the chosen folder holds already: told before anything is replaced.
    auto *warning = new QLabel(dialog);
    warning->setObjectName(QStringLiteral("aiSaveExisting"));
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::error).name()));
    warning->hide();
    root->addWidget(warning);
    const AnswerButtons answers = addAnswerButtons(dialog, root, kestrova::tr(QStringLiteral("Mentés")),
                                                   QStringLiteral("aiSaveCancel"),
                                                   QStringLiteral("aiSaveAccept"));
    // The accept button first looks the names up; when some exist it asks, and a second press
    // (now "Csere") saves. Another folder asks again.
    auto confirmed = std::make_shared<QString>();
    // Left connected, the button box would close the dialog on the first press, before the names
    // are looked up.
    QObject::disconnect(answers.box, &QDialogButtonBox::accepted, dialog.data(), &QDialog::accept);
    // The warning and the "Csere" caption belong to the folder that was checked, so a change of
    // folder takes both back.
    connect(folder, &QComboBox::currentTextChanged, dialog.data(), [warning, a = answers.accept] {
        warning->hide();
        a->setText(kestrova::tr(QStringLiteral("Mentés")));
    });
    connect(answers.accept, &QPushButton::clicked, dialog.data(),
            [chat = controller_, dialog, folder, warning, confirmed, files, a = answers.accept] {
                const QString chosen = folder->currentText();
                if (*confirmed == chosen) {
                    dialog->accept();
                    return;
                }
                // Blocks further presses while the lookup runs, so that two checks can't overlap;
                // askBeforeReplacing enables the button again.
                a->setEnabled(false);
                launchBound(dialog.data(), QStringLiteral("assistant save check"),
                            [=] { return askBeforeReplacing(chat, dialog, folder, warning, a, confirmed, files, chosen); });
            });
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    if (!self || code != QDialog::Accepted) co_return;
    // Read from the shared string, as the combo box goes away with the dialog. Both ways to accept
    // run only when it holds the folder that was chosen.
    const QString target = *confirmed;
    // The controller may have gone while the dialog was open, so the test at the start no longer
    // counts.
    if (!controller_) co_return;
    StorageService storage(controller_->client());
    ChatFiles docs(storage);
    const ChatFiles::SaveResult result = co_await docs.saveToDocs(files, target);
    if (!self) co_return;
    // What was offered is settled; files attached meanwhile stay offered.
    for (const ChatFiles::File &f : files) offered_.removeOne(f);
    // Files that failed to upload have left the offer as well; they are named only in the message
    // below.
    rebuild();
    // In the failure text the folder and the failed names are filled in by one call, so a "%3"
    // inside a folder name is not taken for a placeholder.
    if (result.failed.isEmpty())
        hiba(kestrova::tr(QStringLiteral("%1 fájl elmentve ide: %2")).arg(result.saved).arg(target));
    else
        hiba(kestrova::tr(QStringLiteral("%1 fájl elmentve ide: %2. Nem sikerült: %3"))
                 .arg(result.saved)
                 .arg(target, result.failed.join(QStringLiteral(", "))));
}

// Without a local file the event is not accepted, so text or web links dragged over the panel
// don't light it up.
void ChatPanel::dragEnterEvent(QDragEnterEvent *event) {
    if (localFiles(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
    dropHover_ = true;
    update();
}

// A drag ends either by leaving or by a drop, so both handlers must clear the hover flag and
// repaint.
void ChatPanel::dragLeaveEvent(QDragLeaveEvent *) {
    dropHover_ = false;
    update();
}

void ChatPanel::dropEvent(QDropEvent *event) {
    dropHover_ = false;
    update();
    // The paths are copied out here because the event's mime data can't be counted on after the
    // handler returns, while addPaths goes on reading files later.
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    launchBound(this, QStringLiteral("assistant drop"), [this, paths] { return addPaths(paths); });
}
