/*
 * Runs the window for writing one mail: it builds the form, fills in recipient and subject for a
 * reply, saves drafts by itself, and sends or discards the result. User edits go to edited(),
 * which arms a single-shot timer, and its expiry runs saveDraft(). Whether there is anything to
 * save is decided by comparing fingerprint() with savedFingerprint_. The flags saving_, sending_
 * and finished_ keep the save, send, discard and close coroutines apart: send and discard wait for
 * a running save before they delete the draft. After a co_await the dialog may be gone, so each
 * coroutine checks a QPointer to itself before touching members.
 */
#include "screens/mail/mail_compose_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "platform/richtext/delta_document.h"
#include "screens/mail/recipient_suggestions.h"
#include "services/frame/run_reported.h"
#include "services/mail/address_book.h"
#include "services/mail/mail_html.h"
#include "services/mail/signature_store.h"
#include "widgets/dialog_wait.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Null while no backend instance exists; the signature store is then built without one.
backend::BackendClient *backendOrNull() {
    return backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr;
}

// Gives an empty string for left alignment, which makes the caller leave the attribute out, so a
// plain paragraph carries no align entry.
QString alignName(Qt::Alignment a) {
    if (a & Qt::AlignHCenter) return QStringLiteral("center");
    if (a & Qt::AlignJustify) return QStringLiteral("justify");
    if (a & (Qt::AlignRight | Qt::AlignTrailing)) return QStringLiteral("right");
    return {};
}

// The check ignores leading blanks and case, but a subject that passes is returned as it was: "RE:
// Hi" stays, "Hi" becomes "Re: Hi", and an empty one becomes "Re: ".
QString replySubject(const QString &subject) {
    return subject.trimmed().startsWith(QLatin1String("re:"), Qt::CaseInsensitive) ? subject : QStringLiteral("Re: ") + subject;
}

}  // namespace

// Turns the editor's document into Quill Delta operations: one insert per run of equal formatting,
// then a newline insert per paragraph that carries the line attributes (list, alignment). A
// paragraph "ab" with a bold b gives "a", "b" with bold, and "\n" before normalising. An empty
// paragraph has no fragments but still yields its newline, so blank lines survive.
QJsonArray deltaFromDocument(const QTextDocument &doc) {
    QJsonArray ops;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QString text = fragment.text();
            // Qt keeps this character in the text where an embedded object such as an image sits;
            // it has no meaning as text. A fragment made of nothing else ends up empty and is
            // skipped below.
            text.remove(QChar::ObjectReplacementCharacter);
            // A soft break inside a paragraph (Shift+Enter) is stored by Qt as U+2028; Delta text
            // uses a newline.
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            if (text.isEmpty()) continue;
            QJsonObject op{{QStringLiteral("insert"), text}};
            const QJsonObject attributes = DeltaDocument::charAttrs(fragment.charFormat(), block);
            if (!attributes.isEmpty()) op.insert(QStringLiteral("attributes"), attributes);
            ops.append(op);
        }
        QJsonObject line = DeltaDocument::lineAttrs(block);
        if (const QString align = alignName(block.blockFormat().alignment()); !align.isEmpty())
            line.insert(QStringLiteral("align"), align);
        QJsonObject op{{QStringLiteral("insert"), QStringLiteral("\n")}};
        if (!line.isEmpty()) op.insert(QStringLiteral("attributes"), line);
        ops.append(op);
    }
    return DeltaDocument::normalized(ops);
}

// The order matters: the fields are built, then filled for a reply, then fingerprinted, so that a
// reply nobody has typed in counts as unchanged and leaves no draft. loadSignature() comes last
// because it compares against that fingerprint.
MailComposeDialog::MailComposeDialog(MailService *service, std::optional<MailMessage> replyTo, QWidget *parent)
    : QDialog(parent), service_(service), answered_(std::move(replyTo)) {
    setWindowTitle(t("Új levél"));
    build();
    if (answered_) {
        const MailMessage &m = *answered_;
        subject_->setText(replySubject(m.decodedSubject().value_or(QString())));
        // Reply-To wins over From when it holds more than blanks. The header is taken whole, so
        // several addresses in it all land in the field.
        const QString replyAddress = m.header(QStringLiteral("reply-to"));
        if (!replyAddress.trimmed().isEmpty()) to_->setText(replyAddress);
        else if (!m.envelope.from.isEmpty()) to_->setText(m.envelope.from.first().address);
    }
    savedFingerprint_ = fingerprint();
    launchBound(this, QStringLiteral("mail signature"), [this] { return loadSignature(); });
}

MailComposeDialog::~MailComposeDialog() = default;

void MailComposeDialog::build() {
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto field = [&](const char *label) {
        auto *edit = new QLineEdit(this);
        form->addRow(t(label), edit);
        // textEdited fires for typing but not for setText(), so filling in a reply from the
        // constructor does not arm the autosave.
        connect(edit, &QLineEdit::textEdited, this, &MailComposeDialog::edited);
        return edit;
    };
    if (service_ && service_->account()) {
        auto *from = new QLabel(service_->account()->email, this);
        from->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(t("Kitől"), from);
    }
    to_ = field("Címzett");
    cc_ = field("Másolat");
    bcc_ = field("Titkos másolat");
    replyTo_ = field("Válaszcím");
    for (QLineEdit *recipients : {to_, cc_, bcc_, replyTo_})
        suggestions_.insert(recipients, new RecipientSuggestions(recipients, &AddressBook::instance()));
    subject_ = field("Tárgy");
    priority_ = new QComboBox(this);
    priority_->addItem(t("Normál"), QString());
    priority_->addItem(t("Magas"), QStringLiteral("high"));
    priority_->addItem(t("Alacsony"), QStringLiteral("low"));
    connect(priority_, &QComboBox::currentIndexChanged, this, &MailComposeDialog::edited);
    form->addRow(t("Prioritás"), priority_);
    layout->addLayout(form);

    layout->addWidget(buildToolbar());
    body_ = new QTextEdit(this);
    body_->setAcceptRichText(true);
    body_->setMinimumHeight(180);
    connect(body_, &QTextEdit::textChanged, this, &MailComposeDialog::edited);
    layout->addWidget(body_, 1);

    layout->addWidget(new QLabel(t("Aláírás"), this));
    signature_ = new QPlainTextEdit(this);
    signature_->setMaximumHeight(90);
    // Focus tells the user's own change from one made by code. signatureEdited_ keeps
    // loadSignature() from filling the field and makes send() store the text as the new signature.
    connect(signature_, &QPlainTextEdit::textChanged, this, [this] {
        if (signature_->hasFocus()) signatureEdited_ = true;
        edited();
    });
    layout->addWidget(signature_);

    attachmentList_ = new QListWidget(this);
    attachmentList_->setMaximumHeight(80);
    attachmentList_->hide();
    layout->addWidget(attachmentList_);

    auto *buttons = new QHBoxLayout;
    auto *attach = new QPushButton(t("Fájl csatolása"), this);
    connect(attach, &QPushButton::clicked, this, [this] {
        auto *dialog = new QFileDialog(this, t("Fájl csatolása"));
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        // The dialog deletes itself on closing, hence the guarded pointer, which is tested again
        // after the wait before the chosen files are read from it.
        QPointer<QFileDialog> d(dialog);
        launchBound(this, QStringLiteral("mail attach"), [this, d]() -> QCoro::Task<> {
            QPointer<MailComposeDialog> self(this);
            const int code = co_await DialogFinished(d);
            if (self && d && code == QDialog::Accepted) attachFiles(d->selectedFiles());
        });
    });
    auto *remove = new QPushButton(t("Eltávolítás"), this);
    connect(remove, &QPushButton::clicked, this, [this] {
        // The list row doubles as the index into attachments_, which holds because
        // refreshAttachments() rebuilds the list in the same order. With nothing selected
        // currentRow() is -1.
        const int row = attachmentList_->currentRow();
        if (row < 0 || row >= attachments_.size()) return;
        attachments_.removeAt(row);
        refreshAttachments();
        edited();
    });
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    auto *discardButton = new QPushButton(t("Elvetés"), this);
    connect(discardButton, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("mail discard"), [this] { return discard(); });
    });
    sendButton_ = new QPushButton(t("Küldés"), this);
    sendButton_->setDefault(true);
    connect(sendButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("mail send"), [this] { return send(); });
    });
    buttons->addWidget(attach);
    buttons->addWidget(remove);
    buttons->addWidget(status_, 1);
    buttons->addWidget(discardButton);
    buttons->addWidget(sendButton_);
    layout->addLayout(buttons);

    autosave_ = new QTimer(this);
    // Single shot: after it fires, the timer stays idle until edited() starts it again.
    autosave_->setSingleShot(true);
    autosave_->setInterval(kAutosaveMs);
    connect(autosave_, &QTimer::timeout, this, [this] {
        launchBound(this, QStringLiteral("mail draft"), [this] { return saveDraft(); });
    });
    resize(720, 640);
}

QWidget *MailComposeDialog::buildToolbar() {
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    // Hands the button back so that the first three can show their own effect in their font.
    const auto button = [&](const QString &text, const char *tip, auto action) {
        auto *b = new QToolButton(bar);
        b->setText(text);
        b->setToolTip(t(tip));
        b->setAccessibleName(t(tip));
        connect(b, &QToolButton::clicked, this, action);
        row->addWidget(b);
        return b;
    };
    QFont bold = font(), italic = font(), underline = font();
    bold.setBold(true);
    italic.setItalic(true);
    underline.setUnderline(true);
    button(QStringLiteral("B"), "Félkövér", [this] { toggleChar(QStringLiteral("bold")); })->setFont(bold);
    button(QStringLiteral("I"), "Dőlt", [this] { toggleChar(QStringLiteral("italic")); })->setFont(italic);
    button(QStringLiteral("U"), "Aláhúzott", [this] { toggleChar(QStringLiteral("underline")); })->setFont(underline);
    button(QStringLiteral("•"), "Felsorolás", [this] { setList(QStringLiteral("bullet")); });
    button(QStringLiteral("1."), "Számozott lista", [this] { setList(QStringLiteral("ordered")); });
    button(t("Hivatkozás"), "Hivatkozás", [this] { launchBound(this, QStringLiteral("mail link"), [this] { return askLink(); }); });
    button(t("Balra"), "Balra", [this] { setAlignment(Qt::AlignLeft); });
    button(t("Középre"), "Középre", [this] { setAlignment(Qt::AlignHCenter); });
    button(t("Jobbra"), "Jobbra", [this] { setAlignment(Qt::AlignRight); });
    row->addStretch(1);
    return bar;
}

// Switches a formatting on or off by what the cursor's position has now: bold set there gives a
// null value, which takes it off, anything else gives true. Focus returns to the text so that
// typing can go on after the click.
void MailComposeDialog::toggleChar(const QString &name) {
    QTextCursor cursor = body_->textCursor();
    const QJsonObject now = DeltaDocument::charAttrs(cursor.charFormat(), cursor.block());
    DeltaDocument::applyCharAttr(cursor, name, now.value(name) == QJsonValue(true) ? QJsonValue() : QJsonValue(true));
    body_->setTextCursor(cursor);
    body_->setFocus();
    edited();
}

// Choosing the kind the paragraph already has removes the list; choosing the other kind replaces
// it. On an "ordered" line, "ordered" gives null and "bullet" gives "bullet".
void MailComposeDialog::setList(const QString &kind) {
    QTextCursor cursor = body_->textCursor();
    const QJsonObject now = DeltaDocument::lineAttrs(cursor.block());
    DeltaDocument::applyLineAttr(cursor, QStringLiteral("list"), now.value(QStringLiteral("list")).toString() == kind ? QJsonValue() : QJsonValue(kind));
    body_->setTextCursor(cursor);
    body_->setFocus();
    edited();
}

void MailComposeDialog::setAlignment(Qt::Alignment alignment) {
    body_->setAlignment(alignment);
    body_->setFocus();
    edited();
}

// Asks for an address and puts it as a link on the selection. Without a selection the address
// itself is inserted and becomes the linked text. An emptied field with a selection takes the link
// off.
QCoro::Task<> MailComposeDialog::askLink() {
    QPointer<MailComposeDialog> self(this);
    auto *ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(t("Hivatkozás"));
    ask->setLabelText(t("Hivatkozás címe:"));
    ask->setTextValue(QStringLiteral("https://"));
    QPointer<QInputDialog> d(ask);
    ask->open();
    const int code = co_await DialogFinished(ask);
    if (!self || !d || code != QDialog::Accepted) co_return;
    const QString url = d->textValue().trimmed();
    QTextCursor cursor = body_->textCursor();
    if (!cursor.hasSelection()) {
        cursor.insertText(url);
        // insertText() leaves the cursor behind the new text, so moving left by its length with
        // the anchor kept selects exactly what was inserted, and the attribute below has a range
        // to work on.
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(url.size()));
    }
    DeltaDocument::applyCharAttr(cursor, QStringLiteral("link"), url.isEmpty() ? QJsonValue() : QJsonValue(url));
    body_->setTextCursor(cursor);
    edited();
}

// Fills the signature field from the store, or from the profile of the account's address when
// nothing is stored. That lookup may take a while, so the result is dropped if the user has edited
// the signature meanwhile or the field is no longer empty.
QCoro::Task<> MailComposeDialog::loadSignature() {
    QPointer<MailComposeDialog> self(this);
    SignatureStore store(backendOrNull());
    std::optional<QString> text = store.load();
    if (!text) {
        const QString address = service_ && service_->account() ? service_->account()->email.trimmed() : QString();
        text = co_await store.defaultFromProfile(address);
    }
    if (!self || signatureEdited_ || !signature_->toPlainText().isEmpty()) co_return;
    // Must be read before the text goes in. If the user has already typed elsewhere, the saved
    // fingerprint stays as it is, so that those edits still count as unsaved.
    const bool clean = savedFingerprint_ == fingerprint();
    // Without the blocker, setPlainText() would reach edited() through textChanged and arm the
    // autosave.
    const QSignalBlocker block(signature_);
    signature_->setPlainText(*text);
    if (clean) savedFingerprint_ = fingerprint();  // the signature alone is no draft
}

// Closes at once when the mail is sent, being sent or discarded, when nothing has changed, or when
// there is no service to save with. Otherwise the window only hides and lives on until the save is
// over.
void MailComposeDialog::reject() {
    // Closed without sending or discarding: what was typed since the last save is kept as the
    // draft first (the dialog goes only after that save).
    if (finished_ || sending_ || fingerprint() == savedFingerprint_ || !service_) {
        QDialog::reject();
        return;
    }
    hide();
    autosave_->stop();
    // A running save is waited for first, because saveDraft() returns immediately while saving_ is
    // set and the latest typing would be lost. The call after it does nothing if that save already
    // covered everything. finished_ is set only afterwards, since saveDraft() also returns early
    // on it.
    launchBound(this, QStringLiteral("mail draft"), [this]() -> QCoro::Task<> {
        QPointer<MailComposeDialog> self(this);
        while (self && saving_) co_await awaitSignal(this, &MailComposeDialog::draftSaved);
        if (self) co_await saveDraft();
        if (self) {
            finished_ = true;
            QDialog::reject();
        }
    });
}

// A running timer is left alone instead of restarted, so a save comes one interval after the first
// unsaved edit even if the user types without a pause.
void MailComposeDialog::edited() {
    if (finished_ || sending_) return;
    if (!autosave_->isActive()) autosave_->start();
}

void MailComposeDialog::setAutosaveMs(int ms) { autosave_->setInterval(ms); }

// Collects the fields for both sending and saving a draft. It can throw when the HTML conversion
// refuses the body, so both callers call it inside their try block.
MailContent MailComposeDialog::content() const {
    MailContent c;
    c.to = to_->text();
    c.cc = cc_->text();
    c.bcc = bcc_->text();
    c.replyTo = replyTo_->text();
    c.subject = subject_->text();
    c.body = body_->toPlainText();
    c.priority = priority_->currentData().toString();
    c.signature = signature_->toPlainText();
    c.attachments = attachments_;
    // A body of blanks alone gets no HTML part; the plain text is set either way.
    if (!body_->toPlainText().trimmed().isEmpty()) c.html = quillDeltaToHtml(deltaFromDocument(*body_->document()));
    if (answered_) {
        const MailMessage &m = *answered_;
        // The header is preferred, and the envelope's id serves when the header is empty. The
        // references are the answered mail's chain with its own id at the end: "<a> <b>" and id
        // "<c>" give "<a> <b> <c>", and without a chain just "<c>".
        const QString id = m.header(QStringLiteral("message-id")).isEmpty() ? m.envelope.messageId : m.header(QStringLiteral("message-id"));
        if (!id.trimmed().isEmpty()) {
            c.inReplyTo = id.trimmed();
            c.references = (m.header(QStringLiteral("references")) + QLatin1Char(' ') + id).trimmed();
        }
    }
    return c;
}

// One string for the whole state of the form, for comparing only. The body goes in as Delta, so
// making a word bold counts as a change although the plain text is the same. Attachments are
// represented by name and size, such as "a.pdf/1200", which spares encoding their data at every
// comparison.
QString MailComposeDialog::fingerprint() const {
    QJsonArray names;
    for (const mail::OutgoingAttachment &a : attachments_) names.append(a.fileName + QLatin1Char('/') + QString::number(a.data.size()));
    const QJsonObject all{{"to", to_->text()},          {"cc", cc_->text()},
                          {"bcc", bcc_->text()},        {"replyTo", replyTo_->text()},
                          {"subject", subject_->text()}, {"priority", priority_->currentData().toString()},
                          {"signature", signature_->toPlainText()}, {"body", deltaFromDocument(*body_->document())},
                          {"attachments", names}};
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

// Reads the files into memory at once, so later changes on disk do not affect the mail. Files that
// are too large or cannot be opened are skipped and named together in the status line, while the
// others are still attached.
void MailComposeDialog::attachFiles(const QStringList &paths) {
    QStringList refused;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        QFile file(path);
        if (info.size() > kMaxAttachmentBytes || !file.open(QIODevice::ReadOnly)) {
            refused << info.fileName();
            continue;
        }
        // Asks for one byte over the limit: getting it proves the file is too large even if the
        // size reported earlier was smaller, for instance because the file has grown since.
        const QByteArray data = file.read(kMaxAttachmentBytes + 1);
        if (data.size() > kMaxAttachmentBytes) {
            refused << info.fileName();
            continue;
        }
        attachments_.append({data, info.fileName()});
    }
    refreshAttachments();
    if (!refused.isEmpty())
        showStatus(t("Túl nagy vagy nem olvasható fájl (legfeljebb 20 MB): ") + refused.join(QStringLiteral(", ")));
    edited();
}

void MailComposeDialog::refreshAttachments() {
    attachmentList_->clear();
    // Sizes are rounded up to whole kB: 1 byte shows as 1, 1024 as 1 and 1025 as 2.
    for (const mail::OutgoingAttachment &a : attachments_)
        attachmentList_->addItem(QStringLiteral("%1 (%2 kB)").arg(a.fileName).arg((a.data.size() + 1023) / 1024));
    attachmentList_->setVisible(!attachments_.isEmpty());
}

QString MailComposeDialog::statusText() const { return status_->text(); }

void MailComposeDialog::showStatus(const QString &text) { status_->setText(text); }

// Saves the form as a draft if it differs from the last saved state. One save runs at a time;
// other coroutines wait for it through draftSaved, which is emitted after a failure too, so that
// they do not hang.
QCoro::Task<> MailComposeDialog::saveDraft() {
    QPointer<MailComposeDialog> self(this);
    if (saving_ || finished_ || sending_ || !service_) co_return;
    // Taken before the wait, together with the content being saved. Text typed during the save
    // then differs from it and is recognised as unsaved.
    const QString print = fingerprint();
    if (print == savedFingerprint_) co_return;
    saving_ = true;
    std::optional<quint32> uid;
    try {
        uid = co_await service_->mentPiszkozat(content(), draftUid_);
    } catch (const std::exception &) {
        uid.reset();  // a body the HTML conversion refuses: no draft this time
    }
    if (!self) co_return;
    // Has to be cleared before draftSaved is emitted, since the waiting loops test it again when
    // they wake.
    saving_ = false;
    // The new uid is handed to the next save and to the deletion. After a failure the old uid and
    // fingerprint stay, so the comparison at the end arms the timer for another try.
    if (uid) {
        draftUid_ = uid;
        savedFingerprint_ = print;
    }
    emit draftSaved(uid);
    // Typing went on while the draft was saved: the next save is due.
    if (fingerprint() != savedFingerprint_ && !finished_) edited();
}

// Sends the mail, then tidies up: stores an edited signature, marks the answered mail and deletes
// the draft. A failed send clears sending_ and enables the button again, leaving the window open
// with the text intact.
QCoro::Task<> MailComposeDialog::send() {
    QPointer<MailComposeDialog> self(this);
    if (sending_ || finished_) co_return;
    if (!service_) {
        showStatus(t("Küldés sikertelen: ") + t("Nincs csatlakoztatott levelezőfiók."));
        co_return;
    }
    sending_ = true;
    autosave_->stop();
    sendButton_->setEnabled(false);
    showStatus(t("Küldés…"));
    // A draft save under way finishes first, so its copy is the one deleted below.
    while (self && saving_) co_await awaitSignal(this, &MailComposeDialog::draftSaved);
    if (!self) co_return;
    // A guarded copy of its own, because the service may disappear during the waits below; the
    // later steps are skipped if it has.
    QPointer<MailService> service = service_;
    std::optional<QString> note;
    try {
        note = co_await service->send(content());
    } catch (const std::exception &e) {
        if (!self) co_return;
        sending_ = false;
        sendButton_->setEnabled(true);
        showStatus(t("Küldés sikertelen: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self) co_return;
    // Set as soon as the mail is out and before the next wait, so that neither closing the window
    // nor the timer can store the sent text as a draft again.
    finished_ = true;
    if (signatureEdited_) SignatureStore(backendOrNull()).save(signature_->toPlainText().trimmed());
    if (service && answered_) answered_ = co_await service->jelolMegvalaszolt(*answered_);
    if (!self) co_return;
    if (service && draftUid_) co_await service->torolPiszkozat(*draftUid_);
    if (!self) co_return;
    draftUid_.reset();
    sending_ = false;
    showStatus(note.value_or(t("Elküldve.")));
    emit sent();
    accept();
}

// Throws the mail away along with its saved draft. finished_ is set first to block new saves, but
// one already running may still produce a draft, so its end is awaited and the uid it leaves is
// the one deleted. With finished_ set, reject() closes directly without saving.
QCoro::Task<> MailComposeDialog::discard() {
    QPointer<MailComposeDialog> self(this);
    if (sending_ || finished_) co_return;
    finished_ = true;
    autosave_->stop();
    while (self && saving_) co_await awaitSignal(this, &MailComposeDialog::draftSaved);
    if (!self) co_return;
    if (service_ && draftUid_) co_await service_->torolPiszkozat(*draftUid_);
    if (!self) co_return;
    draftUid_.reset();
    reject();
}
