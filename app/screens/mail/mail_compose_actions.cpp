/*
 * Builds the contents of replies, forwards and resumed drafts, and runs the compose and redirect
 * dialogs. The mail_compose functions show nothing: they mostly take `loaded`, the message after
 * fetching, and `listed`, the same message as the list held it, and return the composer's fields
 * or a draft. The MailLayout coroutines for replies, forwards and drafts fetch through
 * teljesUzenet, check that the layout still exists, put the built content over composeArgs and
 * wait in compose until the dialog closes. A failed fetch yields the listed message instead of an
 * error, so the builders have to cope with absent content. Redirecting skips the composer and
 * hands the message to its service.
 */
#include "screens/mail/mail_compose_actions.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/address_text.h"
#include "platform/mail/mime_parts.h"
#include "screens/mail/mail_layout.h"
#include "services/frame/run_reported.h"
#include "services/mail/mail_html.h"
#include "services/mail/mail_html_sanitizer.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_threads.h"
#include "theme/kvo_ink.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Once content is present its headers decide alone: a header absent there gives an empty list,
// even if the message's own header list has it.
QList<mail::MailAddress> addressesOf(const MailMessage &m, const char *header) {
    const QString text = m.content ? m.content->header(QString::fromLatin1(header)) : m.header(QString::fromLatin1(header));
    if (text.trimmed().isEmpty()) return {};
    return mail::parseAddressList(text.toUtf8());
}

QString joinedAddresses(const QList<mail::MailAddress> &list) {
    QStringList out;
    for (const mail::MailAddress &a : list)
        if (!a.address.trimmed().isEmpty()) out << a.address.trimmed();
    return out.join(QStringLiteral(", "));
}

// Tries the fetched content, then the fetched envelope, then the listed envelope, so a sender is
// still found after a failed fetch. None when the three are empty.
std::optional<mail::MailAddress> firstFrom(const MailMessage &loaded, const MailMessage &listed) {
    if (loaded.content && !loaded.content->from.isEmpty()) return loaded.content->from.first();
    if (!loaded.envelope.from.isEmpty()) return loaded.envelope.from.first();
    if (!listed.envelope.from.isEmpty()) return listed.envelope.from.first();
    return std::nullopt;
}

// Blank lines inside the text are marked too, which keeps the quotation in one block: "a", "" and
// "b" become "> a", "> " and "> b". An empty text gives a single "> ".
QString quoted(const QString &plain) {
    QStringList lines = plain.trimmed().split(QLatin1Char('\n'));
    for (QString &l : lines) l = QStringLiteral("> ") + l;
    return lines.join(QLatin1Char('\n'));
}

// An empty result is the sign for "no HTML original" by which valasz and tovabb choose the form of
// the quotation; HTML of nothing but whitespace counts as none.
QString originalHtml(const MailMessage &loaded) {
    return loaded.content ? loaded.content->textHtml.value_or(QString()).trimmed() : QString();
}

// One insert operation with a line break appended, so an empty text still gives the editor one
// empty line.
QJsonArray lineOf(const QString &text) { return QJsonArray{QJsonObject{{QStringLiteral("insert"), text + QLatin1Char('\n')}}}; }

}  // namespace

namespace mail_compose {

// The test ignores case, so "RE: x" stays as it is and prefixes do not pile up over a long
// exchange. An empty subject becomes "Re: ".
QString valaszTargy(const QString &subject) {
    return subject.toLower().startsWith(QLatin1String("re:")) ? subject : QStringLiteral("Re: ") + subject;
}

// Only an existing forward prefix is kept from doubling: "Re: x" becomes "Fwd: Re: x".
QString tovabbTargy(const QString &subject) {
    return subject.toLower().startsWith(QLatin1String("fwd:")) ? subject : QStringLiteral("Fwd: ") + subject;
}

// Works out what an answer needs to join the conversation. The id comes from the fetched headers,
// else the listed headers, else the envelope, so it can survive a failed fetch.
SzalFejlecek szalFejlecek(const MailMessage &m) {
    QString id = m.content ? m.content->header(QStringLiteral("message-id")) : QString();
    if (id.trimmed().isEmpty()) id = m.header(QStringLiteral("message-id"));
    if (id.trimmed().isEmpty()) id = m.envelope.messageId;
    id = id.trimmed();
    QString refs = m.content ? m.content->header(QStringLiteral("references")) : QString();
    if (refs.trimmed().isEmpty()) refs = m.header(QStringLiteral("references"));
    // The answer's References are the original's own chain followed by the original's id: "<a>
    // <b>" and id "<c>" give "<a> <b> <c>". A missing part is left out without a stray space.
    QStringList chain;
    if (!refs.trimmed().isEmpty()) chain << refs.trimmed();
    if (!id.isEmpty()) chain << id;
    return {id, chain.join(QLatin1Char(' '))};
}

// Reduces a whole HTML document to what can stand inside another one, since the result is placed
// within the markup of the new message.
QString htmlBelso(const QString &html) {
    // The capture is greedy and runs to the last closing body tag.
    // "<html><body><p>Hi</p></body></html>" gives "<p>Hi</p>", and a head before the body is
    // dropped with its contents.
    static const QRegularExpression body(QStringLiteral("<body[^>]*>([\\s\\S]*)</body>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression shell(QStringLiteral("</?(html|head|body|!doctype)[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = body.match(html);
    if (m.hasMatch()) return m.captured(1).trimmed();
    // Without a complete body pair only the shell tags themselves are cut; the text between them
    // stays.
    return QString(html).remove(shell).trimmed();
}

QString idezheto(const QString &html) {
    // Sanitising has to come before the image search below, whose patterns rely on the sanitiser's
    // way of writing attributes.
    QString safe = MailHtmlSanitizer::sanitize(htmlBelso(html)).html;
    // The sanitiser writes every attribute quoted: one image tag is "<img" up to its ">".
    static const QRegularExpression img(QStringLiteral("<img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression src(QStringLiteral("\\bsrc=\"([^\"]*)\""), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression alt(QStringLiteral("\\balt=\"([^\"]*)\""), QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    // Copies the text between image tags and moves `at` past each tag, so no image tag reaches the
    // quotation. A remote image leaves its alt text in its place; another one leaves nothing.
    for (auto it = img.globalMatch(safe); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(safe).mid(at, m.capturedStart() - at);
        const QString tag = m.captured(0);
        const QString source = src.match(tag).captured(1);
        // The alt text stays escaped as the sanitiser wrote it.
        if (MailHtmlSanitizer::isRemote(source)) out += alt.match(tag).captured(1);
        at = m.capturedEnd();
    }
    // The rest after the last image; without an image `at` is still 0 and this copies the whole
    // text.
    out += QStringView(safe).mid(at);
    return out;
}

QStringList valaszCimzettek(const MailMessage &loaded, const MailMessage &listed, bool mindenkinek, const QString &own) {
    QStringList out;
    QStringList seen;  // the bare addresses, compared with case
    const auto add = [&](const mail::MailAddress &a, bool dropOwn) {
        const QString address = a.address.trimmed();
        if (address.isEmpty() || seen.contains(address)) return;
        // The own address is compared without case, unlike the duplicates above. It is dropped
        // from To and Cc but kept as sender or Reply-To, so answering one's own message still has
        // a recipient.
        if (dropOwn && address.compare(own.trimmed(), Qt::CaseInsensitive) == 0) return;
        seen << address;
        out << mail::mailboxText(a.name, address);
    };
    // A loaded message without content offers nothing beyond the listed one, so the listed headers
    // are read in that case.
    const QList<mail::MailAddress> replyTo = addressesOf(loaded.content ? loaded : listed, "reply-to");
    if (!replyTo.isEmpty()) {
        for (const mail::MailAddress &a : replyTo) add(a, false);
    } else if (const std::optional<mail::MailAddress> from = firstFrom(loaded, listed)) {
        add(*from, false);
    }
    if (mindenkinek) {
        const QList<mail::MailAddress> to = loaded.content ? loaded.content->to : listed.envelope.to;
        const QList<mail::MailAddress> cc = loaded.content ? loaded.content->cc : listed.envelope.cc;
        for (const mail::MailAddress &a : to) add(a, true);
        for (const mail::MailAddress &a : cc) add(a, true);
    }
    return out;
}

QString idezetFejlec(const MailMessage &listed, const QString &sender) {
    return mail_text::longDate(listed.decodedDate()) + QStringLiteral(" — ") + sender + QLatin1Char(':');
}

// The quotation takes one of two forms. A plain original is quoted in the editable body; an HTML
// original goes into idezetHtml and idezetPlain while the body keeps just two line breaks. With
// `quote` off neither is filled, but recipients, subject and thread headers still are.
ComposeDialog::Args valasz(const MailMessage &loaded, const MailMessage &listed, bool mindenkinek, const QString &own, bool quote) {
    ComposeDialog::Args a;
    a.to = valaszCimzettek(loaded, listed, mindenkinek, own).join(QStringLiteral(", "));
    a.subject = valaszTargy(MailThreads::targyOf(listed).value_or(QString()));
    const std::optional<mail::MailAddress> from = firstFrom(loaded, listed);
    const QString header = idezetFejlec(listed, from ? from->address : QString());
    // An HTML-only original has no plain part: its plain quotation is the text of its HTML, so
    // that a reader of the plain alternative still sees what was answered.
    QString text = mail_text::biztonsagosPlain(loaded);
    // Falls back to the raw body when the first extraction yields nothing but whitespace.
    if (text.trimmed().isEmpty()) text = mail_text::nyersTorzs(loaded);
    const QString plain = quoted(text);
    const QString html = originalHtml(loaded);
    a.body = QStringLiteral("\n\n");
    if (quote && html.isEmpty()) {
        a.body = QStringLiteral("\n\n") + header + QLatin1Char('\n') + plain;
    } else if (quote) {
        // The header line contains an address taken from the message, so it is escaped before it
        // becomes markup; idezheto sanitises the original's HTML.
        a.idezetHtml = QStringLiteral("<p>") + htmlEsc(header) +
                       QStringLiteral("</p><blockquote style=\"margin:0 0 0 6px;padding-left:12px;border-left:2px solid #cccccc;\">") +
                       idezheto(html) + QStringLiteral("</blockquote>");
        a.idezetPlain = header + QLatin1Char('\n') + plain;
    }
    a.eredeti = listed;
    // The listed message is what the composer gets as the original; the fetched content is added
    // only where it has none of its own.
    if (!a.eredeti->content) a.eredeti->content = loaded.content;
    const SzalFejlecek h = szalFejlecek(loaded);
    a.inReplyTo = h.messageId;
    a.references = h.references;
    return a;
}

// Sets no recipient, which leaves the address field to the user.
ComposeDialog::Args tovabb(const MailMessage &loaded, const MailMessage &listed) {
    ComposeDialog::Args a;
    a.subject = tovabbTargy(MailThreads::targyOf(listed).value_or(QString()));
    const std::optional<mail::MailAddress> from = firstFrom(loaded, listed);
    const QString head = QStringLiteral("----- Forwarded -----\nFrom: ") + (from ? from->address : QString());
    const QString plain = mail_text::nyersTorzs(loaded);
    const QString html = originalHtml(loaded);
    if (html.isEmpty()) {
        a.body = QStringLiteral("\n\n") + head + QStringLiteral("\n\n") + plain;
    } else {
        // An HTML original travels as its sanitised HTML below the text, its plain part below
        // the plain text; the editor holds the forward's header.
        a.body = QStringLiteral("\n\n") + head;
        // Escaping comes first and the line breaks are turned into tags afterwards; the other way
        // round the <br> tags would be escaped and show up as text.
        a.idezetHtml = QStringLiteral("<p>") + htmlEsc(head).replace(QLatin1Char('\n'), QStringLiteral("<br>")) + QStringLiteral("</p>") + idezheto(html);
        a.idezetPlain = plain;
    }
    // The original's attachments go along, each removable in the composer.
    if (loaded.content)
        for (int i = 0; i < loaded.content->attachments.size(); ++i) {
            const std::optional<QByteArray> bytes = mail::attachmentBytes(loaded.content->raw, i);
            const QString name = loaded.content->attachments[i].fileName.trimmed();
            // An attachment whose bytes cannot be extracted is left out without a message. One
            // without a name still goes along, under what mellekletNev makes of an empty name.
            if (bytes) a.atts.append({*bytes, mail_text::mellekletNev(name)});
        }
    const SzalFejlecek h = szalFejlecek(loaded);
    // A forward carries the same thread headers as a reply, which lets mail programs file it with
    // the original conversation.
    a.inReplyTo = h.messageId;
    a.references = h.references;
    return a;
}

// Puts the original unchanged into one .eml attachment and leaves the editor with a single empty
// line. It returns a draft rather than composer arguments, so the caller stores it in `vazlat`.
LevelVazlat mellekletkent(const MailMessage &loaded, const MailMessage &listed) {
    LevelVazlat v;
    const QString subject = MailThreads::targyOf(listed).value_or(QString());
    v.subject = tovabbTargy(subject);
    v.delta = QJsonArray{QJsonObject{{QStringLiteral("insert"), QStringLiteral("\n")}}};
    v.alairassal = emailSigAuto().value();
    const QByteArray raw = loaded.content ? loaded.content->raw : QByteArray();
    // teljesUzenet hides a failed fetch by returning the listed message, so absent raw bytes are
    // noticed here. Throwing stops an empty attachment from being composed; tovabbMellekletkent
    // catches it and shows the text.
    if (raw.isEmpty()) throw mail::MailError(t("Az üzenet nem tölthető le.").toStdString());
    v.atts.append({raw, mail_text::fajlnev(subject) + QStringLiteral(".eml")});
    return v;
}

// Turns a stored draft back into composer fields. The address fields receive bare addresses,
// without the display names.
LevelVazlat piszkozatbol(const MailMessage &loaded) {
    LevelVazlat v;
    v.to = joinedAddresses(loaded.content ? loaded.content->to : loaded.envelope.to);
    v.cc = joinedAddresses(loaded.content ? loaded.content->cc : loaded.envelope.cc);
    // Bcc is read from the header text, while To and Cc come already parsed from the content or
    // the envelope.
    v.bcc = joinedAddresses(addressesOf(loaded, "bcc"));
    const QString subject = loaded.content ? loaded.content->subject.value_or(QString()) : loaded.decodedSubject().value_or(QString());
    v.subject = subject.trimmed();
    QString text = mail_text::biztonsagosPlain(loaded).trimmed();
    if (text.isEmpty()) text = mail_text::nyersTorzs(loaded);
    v.bodySzoveg = text;
    // The same text is held twice, as plain text and as the editor's delta, so a change to one has
    // to be made to the other.
    v.delta = lineOf(text);
    // Off whatever the setting says, unlike in mellekletkent: a resumed draft keeps the text it
    // was saved with.
    v.alairassal = false;
    if (loaded.content)
        for (int i = 0; i < loaded.content->attachments.size(); ++i) {
            const QString name = loaded.content->attachments[i].fileName.trimmed();
            // Skips a part without a name before its bytes are extracted, where tovabb keeps it.
            // `i` still counts the skipped part, so later parts keep their place in the raw
            // message.
            if (name.isEmpty()) continue;
            const std::optional<QByteArray> bytes = mail::attachmentBytes(loaded.content->raw, i);
            if (!bytes) continue;
            v.atts.append({*bytes, mail_text::mellekletNev(name)});
        }
    return v;
}

// Returns either addresses or an error text, not both, so a caller can go by `error` alone.
Cimek ujrakuldesCimek(const QString &text) {
    Cimek c;
    // Checked on the whole text before it is split: a line break would end the header line the
    // address is written into.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
        c.error = t("A cím nem tartalmazhat sortörést.");
        return c;
    }
    for (const QString &piece : mail::splitAddressText(text)) {
        if (piece.trimmed().isEmpty()) continue;
        const QList<mail::MailAddress> parsed = mail::parseAddressList(piece.toUtf8());
        static const QRegularExpression shape(QStringLiteral("^[^@\\s<>\",;]+@[^@\\s<>\",;]+\\.[^@\\s<>\",;]+$"));
        if (parsed.size() != 1 || !shape.match(parsed.first().address).hasMatch()) {
            c.error = t("Érvénytelen cím: ") + piece.trimmed();
            // One bad piece refuses the whole text; the good addresses before it are dropped so
            // that the message cannot go to part of the list.
            c.addresses.clear();
            return c;
        }
        c.addresses << parsed.first().address;
    }
    if (c.addresses.isEmpty()) c.error = t("Nincs érvényes cím.");
    return c;
}

}  // namespace mail_compose

// ---- The mail window's writing operations

namespace {

// The full message from its own service; the message as listed when that fails.
QCoro::Task<MailMessage> loaded(MailService *service, MailMessage message) {
    if (!service) co_return message;
    try {
        // Passed as a copy rather than moved, because the catch below still returns `message`.
        co_return co_await service->loadContents(message);
    } catch (const std::exception &) {
        co_return message;
    }
}

}  // namespace

ComposeDialog::Args MailLayout::composeArgs(MailService *svc) const {
    ComposeDialog::Args a;
    a.svc = svc;
    a.fiokok = f_.accounts;
    if (a.fiokok.isEmpty() && f_.account) a.fiokok << *f_.account;
    // The service's own account comes first as sender, so an answer leaves from the mailbox that
    // holds the message; the window's account is the fallback.
    if (svc && svc->account()) a.felado = svc->account();
    else a.felado = f_.account;
    a.serviceFor = f_.serviceFor;
    return a;
}

QCoro::Task<> MailLayout::compose(ComposeDialog::Args args) {
    QPointer<MailLayout> self(this);
    // Without a service there is nothing to send with, so no dialog appears and the awaiting
    // caller goes on at once.
    if (!args.svc) co_return;
    // The layout is the dialog's parent, so the dialog goes with it if it is still open then.
    auto *dialog = new ComposeDialog(std::move(args), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // `this` as the connection's context cuts it when the layout is destroyed, so the captured
    // pointer is not used after that.
    QObject::connect(dialog, &ComposeDialog::answered, this, [this](const MailMessage &m) {
        if (f_.onAnswered) f_.onAnswered(m);
    });
    dialog->show();
    co_await DialogFinished(dialog);
}

namespace {

// The content a builder of mail_compose made, over the window's service, sender and accounts.
ComposeDialog::Args withContent(ComposeDialog::Args a, const ComposeDialog::Args &made) {
    // Copies the content fields and leaves the service, accounts and sender of `a` alone. A
    // content field added to Args has to be copied here too, or replies and forwards lose it.
    a.to = made.to;
    a.subject = made.subject;
    a.body = made.body;
    a.atts = made.atts;
    a.vazlat = made.vazlat;
    a.eredeti = made.eredeti;
    a.inReplyTo = made.inReplyTo;
    a.references = made.references;
    a.idezetHtml = made.idezetHtml;
    a.idezetPlain = made.idezetPlain;
    return a;
}

}  // namespace

// None means that the layout was destroyed during the fetch. A failed fetch is not told apart: it
// gives the message as listed.
QCoro::Task<std::optional<MailMessage>> MailLayout::teljesUzenet(MailMessage message) {
    QPointer<MailLayout> self(this);
    MailService *service = f_.svcOf ? f_.svcOf(message) : nullptr;
    const MailMessage full = co_await loaded(service, message);
    if (!self) co_return std::nullopt;
    co_return full;
}

QCoro::Task<> MailLayout::reply(MailMessage message, bool mindenkinek) {
    QPointer<MailLayout> self(this);
    const std::optional<MailMessage> full = co_await teljesUzenet(message);
    // Members may be read only after this test, since the layout can go during the wait.
    if (!self || !full) co_return;
    // Looked up after the fetch instead of being kept across it, because the account's service may
    // have changed meanwhile.
    MailService *service = f_.svcOf ? f_.svcOf(message) : nullptr;
    // The address that answering everyone leaves out: that of the message's own service, else of
    // the window's account, else empty, in which case nobody is left out.
    const QString own = service && service->account() ? service->account()->email : f_.account ? f_.account->email : QString();
    co_await compose(withContent(composeArgs(service), mail_compose::valasz(*full, message, mindenkinek, own, emailQuoteReply().value())));
}

QCoro::Task<> MailLayout::forward(MailMessage message) {
    QPointer<MailLayout> self(this);
    const std::optional<MailMessage> full = co_await teljesUzenet(message);
    if (!self || !full) co_return;
    co_await compose(withContent(composeArgs(f_.svcOf ? f_.svcOf(message) : nullptr), mail_compose::tovabb(*full, message)));
}

QCoro::Task<> MailLayout::tovabbMellekletkent(MailMessage message) {
    QPointer<MailLayout> self(this);
    try {
        const std::optional<MailMessage> full = co_await teljesUzenet(message);
        if (!self || !full) co_return;
        ComposeDialog::Args a = composeArgs(f_.svcOf ? f_.svcOf(message) : nullptr);
        a.vazlat = mail_compose::mellekletkent(*full, message);
        co_await compose(std::move(a));
    } catch (const std::exception &e) {
        // The exception may arrive after a wait, so the layout is tested again before its window
        // is used.
        if (self) showSnackBar(window(), t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> MailLayout::piszkozatFolytat(MailMessage message) {
    QPointer<MailLayout> self(this);
    try {
        const std::optional<MailMessage> full = co_await teljesUzenet(message);
        if (!self || !full) co_return;
        ComposeDialog::Args a = composeArgs(f_.svcOf ? f_.svcOf(message) : nullptr);
        a.vazlat = mail_compose::piszkozatbol(*full);
        // Tells the composer which stored message this draft was, so the link to it is not lost.
        a.piszkozatUid = message.uid;
        co_await compose(std::move(a));
        if (!self) co_return;
        // Runs once the composer has closed, however it was closed, so that the list shows what
        // became of the draft.
        if (f_.onRefresh) f_.onRefresh();
    } catch (const std::exception &e) {
        if (self) showSnackBar(window(), t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Asks for the recipients in a dialog and then has the service send the message on. The typed text
// is checked when the button is pressed and parsed into addresses after the dialog has closed.
QCoro::Task<> MailLayout::ujrakuldes(MailMessage message) {
    QPointer<MailLayout> self(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("redirectDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(t("Újraküldés"));
    auto *v = new QVBoxLayout(dialog);
    // The dialog takes the height its wrapped explanation and a shown error need.
    v->setSizeConstraint(QLayout::SetFixedSize);
    auto *note = new QLabel(t("A levél VÁLTOZATLANUL megy tovább — a címzett az eredeti feladót látja, a válasza is neki megy."), dialog);
    note->setWordWrap(true);
    // A fixed width lets the layout work out the height of the wrapped text.
    note->setFixedWidth(420);
    QFont small = note->font();
    small.setPixelSize(12);
    note->setFont(small);
    KvoInk::follow(note, &KvoInk::muted);
    v->addWidget(note);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("dialogField"));
    field->setPlaceholderText(t("Címzett"));
    field->setFixedWidth(420);
    v->addWidget(field);
    auto *error = new QLabel(dialog);
    error->setObjectName(QStringLiteral("redirectError"));
    error->setWordWrap(true);
    // The theme's error red, readable on the dark ground as on the light.
    error->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::error).name()));
    error->hide();
    v->addWidget(error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t("Mégse"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *send = new QPushButton(t("Küldés"), dialog);
    send->setObjectName(QStringLiteral("acceptButton"));
    // Enter in the address field presses this button.
    send->setDefault(true);
    // A text that holds a line break or a piece that is no address is refused here, before
    // anything is sent.
    auto typed = std::make_shared<QString>();
    QObject::connect(send, &QPushButton::clicked, dialog, [dialog, field, error, typed] {
        // An empty field counts as cancelling and closes the dialog without an error text.
        if (field->text().trimmed().isEmpty()) {
            dialog->reject();
            return;
        }
        const mail_compose::Cimek c = mail_compose::ujrakuldesCimek(field->text());
        // A refused text leaves the dialog open with the reason below the field, so it can be
        // corrected and sent again.
        if (!c.error.isEmpty()) {
            error->setText(c.error);
            error->show();
            return;
        }
        *typed = field->text();
        dialog->accept();
    });
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    v->addLayout(buttons);
    QPointer<QDialog> d(dialog);
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    // Ends here when the dialog was cancelled, or when the layout or the dialog was destroyed
    // while waiting; `f_` must not be read before this test.
    if (!self || !d || code != QDialog::Accepted) co_return;
    const mail_compose::Cimek c = mail_compose::ujrakuldesCimek(*typed);
    if (!c.error.isEmpty() || c.addresses.isEmpty()) co_return;
    // Fetched after the dialog, which may have been open for long, so that the service used is the
    // current one.
    QPointer<MailService> service = f_.svcOf ? f_.svcOf(message) : nullptr;
    if (!service) co_return;
    try {
        co_await service->redirect(message, c.addresses.join(QStringLiteral(", ")));
        if (self) showSnackBar(window(), t("Újraküldve"));
    } catch (const std::exception &e) {
        // Sending is a further wait, so the layout is tested again before success or failure is
        // shown.
        if (self) showSnackBar(window(), t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}
