/*
 * Lets the user write a mail, keeps it as a draft on the server and sends it, at once or after a
 * delay that can be undone. The body is a rich document when one can be made and a plain text
 * field otherwise. Recipient fields write into member strings, pillanatkep() collects everything
 * typed, and content() turns that into the mail, adding the quoted original. A fingerprint of the
 * fields tells whether there is anything new to save. The flags sending_, draftSaving_ and
 * finished_ keep the coroutines for saving, sending, discarding and closing apart; each checks
 * that the dialog still exists after a wait.
 */
#include "screens/mail/compose_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QSettings>
#include <QVariantAnimation>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "platform/richtext/delta_document.h"
#include "platform/richtext/rich_text_controller.h"
#include "screens/mail/address_book_picker.h"
#include "screens/mail/format_bar.h"
#include "services/frame/run_reported.h"
#include "services/mail/address_book.h"
#include "services/mail/mail_html.h"
#include "services/mail/mail_text.h"
#include "services/mail/signature_store.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "widgets/dialog_wait.h"
#include "widgets/menu_choice.h"
#include "widgets/recipient_field.h"
#include "widgets/rich_text_edit.h"
#include "widgets/snack_bar.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Icons of the composer's toolbar that the glyph list does not name.
constexpr KvoGlyph kFlash = KvoGlyph(0xF241);     // flash
constexpr KvoGlyph kEmoticon = KvoGlyph(0xF1F5);  // emoticon-happy
constexpr KvoGlyph kArrowUp = KvoGlyph(0xF05D);   // arrow-up

// Asks for the instance only after checking that there is one; alairasBetolt hands the result,
// null included, to the signature store.
backend::BackendClient *backendOrNull() {
    return backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr;
}

// The test ignores case and leading blanks, but the subject itself is kept as written: "RE: offer"
// stays, "offer" becomes "Re: offer", and an empty subject becomes "Re: ".
QString replySubject(const QString &subject) {
    return subject.trimmed().startsWith(QLatin1String("re:"), Qt::CaseInsensitive) ? subject : QStringLiteral("Re: ") + subject;
}

// A header value on one line: every run of CR and LF becomes one blank.
QString headerLine(const QString &value) {
    // A line break ends a header field in a mail, so one inside an address list or subject would
    // split the value. "a\r\n\r\nb" comes out as "a b".
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    QString out = value;
    out.replace(breaks, QStringLiteral(" "));
    return out;
}

QString joined(const QStringList &list) { return list.join(QStringLiteral(", ")); }

QFont sized(QFont f, qreal pt, int weight = QFont::Normal) {
    f.setPointSizeF(pt);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QString accountLabel(const EmailAccount &a) {
    return a.name.trimmed().isEmpty() ? a.email : a.name + QStringLiteral(" — ") + a.email;
}

}  // namespace

// ---- Small controls

FejlecSor::FejlecSor(const QString &label, QWidget *field, QWidget *trailing, QWidget *parent)
    : QWidget(parent), field_(field) {
    setMinimumHeight(34);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 2, 0, 3);
    row_->setSpacing(8);
    auto *l = new QLabel(label + QLatin1Char(':'), this);
    l->setFixedWidth(92);
    // Held at the top with a 7-pixel inset, so that the label stays beside the first line when the
    // field grows taller than one row.
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setContentsMargins(0, 7, 0, 0);
    KvoInk::follow(l, &KvoInk::muted);
    row_->addWidget(l);
    row_->addWidget(field, 1);
    if (trailing) row_->addWidget(trailing, 0, Qt::AlignTop);
}

// The new field takes the old one's place in the row. The old one is hidden at once, since
// deleteLater removes it only when control is back in the event loop and both would show until
// then.
void FejlecSor::setField(QWidget *field) {
    row_->replaceWidget(field_, field);
    field_->hide();
    field_->deleteLater();
    field_ = field;
}

void FejlecSor::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(KvoInk::line());
    p.drawLine(0, height() - 1, width(), height() - 1);
}

// Takes over widgets made without a parent and frames them as one group. The separators go between
// items, so three items get two lines and a single one gets none.
PirulaCsoport::PirulaCsoport(const QList<QWidget *> &items, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pirulaCsoport"));
    setStyleSheet(QStringLiteral("#pirulaCsoport { border: 1px solid %1; border-radius: 15px; }").arg(KvoInk::line().name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(2);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            auto *line = new QFrame(this);
            line->setFixedSize(1, 16);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name()));
            row->addWidget(line);
        }
        items[i]->setParent(this);
        row->addWidget(items[i]);
    }
}

// An empty onTap gives a disabled button; the send delay indicator and the format switch without a
// rich body are made that way. A click on a checkable button flips its mark before onTap runs, so
// the action has to set the mark that should remain.
SavIkon::SavIkon(const QIcon &icon, const QString &tooltip, std::function<void()> onTap, bool active, QWidget *parent)
    : QToolButton(parent) {
    setIcon(icon);
    setIconSize(QSize(16, 16));
    setFixedSize(30, 26);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
    setCheckable(true);
    setChecked(active);
    // Has to be read before the move below, which leaves onTap in an unspecified state.
    setEnabled(bool(onTap));
    if (onTap) connect(this, &QToolButton::clicked, this, [f = std::move(onTap)] { f(); });
}

// Unlike SavIkon this stays enabled without an action; a click then does nothing.
KerekGomb::KerekGomb(const QIcon &icon, const QString &tooltip, std::function<void()> onTap, QWidget *parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("kerekGomb"));
    setIcon(icon);
    setIconSize(QSize(16, 16));
    setFixedSize(28, 28);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setStyleSheet(QStringLiteral("#kerekGomb { border: 1px solid %1; border-radius: 14px; }").arg(KvoInk::line().name()));
    connect(this, &QToolButton::clicked, this, [f = std::move(onTap)] {
        if (f) f();
    });
}

MezoGomb::MezoGomb(const QString &label, std::function<void()> onTap, QWidget *parent) : QToolButton(parent) {
    setText(label);
    setAutoRaise(true);
    setFont(sized(font(), 11.5));
    connect(this, &QToolButton::clicked, this, [f = std::move(onTap)] {
        if (f) f();
    });
}

// ---- The dialog

ComposeDialog::Args ComposeDialog::replyArgs(MailService *service, const MailMessage &m) {
    Args a;
    a.svc = service;
    a.subject = replySubject(m.decodedSubject().value_or(QString()));
    // The Reply-To header goes before the sender, as it names where answers are wanted. Without it
    // the first From address is used, and with neither the To field starts empty.
    const QString replyAddress = m.header(QStringLiteral("reply-to"));
    if (!replyAddress.trimmed().isEmpty()) a.to = replyAddress;
    else if (!m.envelope.from.isEmpty()) a.to = mail::mailboxText(m.envelope.from.first().name, m.envelope.from.first().address);
    // The header is preferred over the envelope's copy of the id. With no id at all inReplyTo
    // stays empty, and kikuldes then does not mark the original as answered.
    const QString id = m.header(QStringLiteral("message-id")).isEmpty() ? m.envelope.messageId : m.header(QStringLiteral("message-id"));
    if (!id.trimmed().isEmpty()) {
        a.inReplyTo = id.trimmed();
        // The thread's chain grows by the message being answered: "<a> <b>" and the id "<c>" give
        // "<a> <b> <c>", and without earlier references just "<c>" is left after trimming.
        a.references = (m.header(QStringLiteral("references")) + QLatin1Char(' ') + id).trimmed();
    }
    a.eredeti = m;
    return a;
}

namespace {
ComposeDialog::Args argsFor(MailService *service, std::optional<MailMessage> replyTo) {
    if (replyTo) return ComposeDialog::replyArgs(service, *replyTo);
    ComposeDialog::Args a;
    a.svc = service;
    return a;
}
}  // namespace

ComposeDialog::ComposeDialog(MailService *service, std::optional<MailMessage> replyTo, QWidget *parent)
    : ComposeDialog(argsFor(service, std::move(replyTo)), parent) {}

// Sets the members first, from the snapshot if there is one and else from the arguments, because
// build() reads them. The rich body also has to exist by then, since it decides which widgets are
// made. The body text, the first fingerprint, the draft timer and the signature follow in that
// order.
ComposeDialog::ComposeDialog(Args args, QWidget *parent) : QDialog(parent), args_(std::move(args)) {
    setObjectName(QStringLiteral("composeDialog"));
    setWindowTitle(t("Új levél"));
    const std::optional<LevelVazlat> &v = args_.vazlat;
    to_ = v ? v->to : args_.to.value_or(QString());
    cc_ = v ? v->cc : QString();
    bcc_ = v ? v->bcc : QString();
    replyTo_ = v ? v->replyTo : QString();
    prioritas_ = v && !v->prioritas.isEmpty() ? v->prioritas : QStringLiteral("normal");
    // A snapshot that recorded the signature switch wins over the preference, so a reopened mail
    // keeps the choice made in it.
    alairassal_ = v && v->alairassal ? *v->alairassal : emailSigAuto().value();
    atts_ = v ? v->atts : args_.atts;
    svc_ = args_.svc;
    felado_ = args_.felado;
    // Without a named sender the service's own account is the sender, if it has one.
    if (!felado_ && svc_ && svc_->account()) felado_ = svc_->account();
    piszkozatUid_ = args_.piszkozatUid;
    piszkozatSvc_ = args_.svc;
    showCc_ = v && (!v->cc.trimmed().isEmpty() || !v->bcc.trimmed().isEmpty());
    showReplyTo_ = v && !v->replyTo.trimmed().isEmpty();
    // Tells the first alairastFrissit that the body may already contain a signature block.
    restoredBody_ = v.has_value();
    {
        // The format bar's switch is kept by the composer itself; an absent key means shown.
        const std::unique_ptr<QSettings> prefs = AppPaths::settings();
        showFormat_ = prefs->value(QStringLiteral("email_format_bar"), true).toBool();
    }

    // The rich body: the snapshot's document, else the given text at the start; the cursor
    // before everything. A document that cannot be made leaves the composer in plain mode.
    try {
        if (v && !v->delta.isEmpty()) {
            bodyRich_ = RichTextController::fromDelta(v->delta);
        } else {
            bodyRich_ = std::make_unique<RichTextController>();
            const QString body = v ? QString() : args_.body.value_or(QString());
            if (!body.isEmpty()) bodyRich_->replaceText(0, 0, body, RichTextController::Selection{0, 0});
        }
        bodyRich_->setSelection(0, 0);
    } catch (const std::exception &) {
        bodyRich_.reset();
    }
    build();
    if (v) bodyPlain_->setPlainText(v->bodySzoveg);
    else bodyPlain_->setPlainText(args_.body.value_or(QString()));
    // Taken once the fields hold their first values: what the composer opens with counts as saved,
    // and a draft is due only when something differs from it.
    draftFingerprint_ = fingerprint();
    if (emailDraftAutosave().value()) draftTimer_->start();
    launchBound(this, QStringLiteral("mail signature"), [this] { return alairasBetolt(); });
}

// Members such as bodyRich_ are destroyed before the QWidget base deletes its children, so the
// editor would otherwise outlive the document it shows.
ComposeDialog::~ComposeDialog() {
    // The editor lets go of the document before the controller that owns it goes.
    if (bodyEditor_) bodyEditor_->setDocument(new QTextDocument(bodyEditor_));
}

// Leaves 20 pixels in all around the dialog for windows under 700 wide and 40 for others, up to
// 760 by 660. A 1000 by 800 window gives 760 by 660, a 600 by 500 one gives 580 by 480.
QSize ComposeDialog::sizeFor(QSize window) {
    const bool narrow = window.width() < 700;
    const int m = narrow ? 20 : 40;
    return {std::min(760, window.width() - m), std::min(660, window.height() - m)};
}

// Centres the dialog over its parent's window in global coordinates; with no parent only the size
// is set.
void ComposeDialog::placeOverWindow() {
    QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    if (!over) {
        resize(760, 660);
        return;
    }
    const QSize s = sizeFor(over->size());
    resize(s);
    const QPoint centre = over->mapToGlobal(over->rect().center());
    move(centre.x() - s.width() / 2, centre.y() - s.height() / 2);
}

// Creates the widgets from top to bottom. The timer comes near the end, and edited() ignores calls
// while there is none, so filling the fields here does not schedule a draft. refreshAttachments
// needs both the attachment row and the footer label, so it runs after them.
void ComposeDialog::build() {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 8);
    layout->setSpacing(0);
    layout->addWidget(buildToolbar());
    fejlecMezok(layout);
    if (bodyRich_) {
        // The format bar over the rich body, a 1-pixel line below it.
        auto *bar = new FormatSav(bodyRich_.get(), this);
        layout->addWidget(bar);
        auto *scroll = bar;
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("color: %1; background: %1;").arg(KvoInk::line().name()));
        layout->addWidget(divider);
        // Both are remembered so that formazoValt can show and hide the bar and its line together.
        // They exist only with a rich body.
        formatRow_ = scroll;
        formatDivider_ = divider;
        scroll->setVisible(showFormat_);
        divider->setVisible(showFormat_);
    }
    layout->addWidget(torzsMezo(), 1);

    attachmentsRow_ = new QWidget(this);
    new QHBoxLayout(attachmentsRow_);
    attachmentsRow_->layout()->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(attachmentsRow_);

    auto *footer = new QHBoxLayout;
    footerLabel_ = new QLabel(this);
    footerLabel_->setObjectName(QStringLiteral("composeFooter"));
    KvoInk::follow(footerLabel_, &KvoInk::faint);
    footer->addWidget(footerLabel_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("composeStatus"));
    status_->setWordWrap(true);
    footer->addWidget(status_, 1);
    discardButton_ = new QToolButton(this);
    discardButton_->setObjectName(QStringLiteral("composeDiscard"));
    discardButton_->setAutoRaise(true);
    discardButton_->setIcon(KvoIcons::icon(KvoGlyph::bin, KvoInk::muted(), 18));
    discardButton_->setToolTip(t("Elvetés"));
    discardButton_->setAccessibleName(t("Elvetés"));
    connect(discardButton_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("mail discard"), [this] { return discard(); });
    });
    footer->addWidget(discardButton_);
    layout->addLayout(footer);

    // Covers the main Return key and the keypad's Enter, each with Ctrl and with Meta. On macOS Qt
    // reports the Command key as Ctrl, so both modifier keys work there.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
                                     QKeySequence(Qt::META | Qt::Key_Return), QKeySequence(Qt::META | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        // Makes the shortcut work while the focus is in a field or the body, not just on the
        // dialog itself.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (sending_) return;
            launchBound(this, QStringLiteral("mail send"), [this] { return send(); });
        });
    }

    draftTimer_ = new QTimer(this);
    // Every 20 seconds while the preference is on; a tick with nothing new saves nothing.
    draftTimer_->setInterval(kAutosaveMs);
    connect(draftTimer_, &QTimer::timeout, this, [this] {
        launchBound(this, QStringLiteral("mail draft"), [this] { return saveDraft(); });
    });
    refreshAttachments();
    placeOverWindow();
}

// The round send button: the theme's primary colour with an upward arrow; grey with a turning
// ring while a send runs.
class KuldesGomb : public QPushButton {
public:
    // The animation runs from 0 to 360 in 900 milliseconds, over and over, and each step repaints
    // the button; paintEvent uses the value as the ring's angle.
    explicit KuldesGomb(QWidget *parent) : QPushButton(parent) {
        setFixedSize(34, 34);
        setCursor(Qt::PointingHandCursor);
        spin_ = new QVariantAnimation(this);
        spin_->setStartValue(0);
        spin_->setEndValue(360);
        spin_->setDuration(900);
        spin_->setLoopCount(-1);
        QObject::connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    // This changes the look only. The button can still be clicked while busy, so the handlers that
    // start a send test sending_ themselves.
    void setBusy(bool on) {
        busy_ = on;
        if (on) spin_->start();
        else spin_->stop();
        update();
    }
    bool busy() const { return busy_; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fill = busy_ || !isEnabled() ? KvoInk::faint() : palette().color(QPalette::Highlight);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        if (busy_) {
            QPen ring(Qt::white, 2.2);
            ring.setCapStyle(Qt::RoundCap);
            p.setPen(ring);
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative
            // start therefore turns the ring clockwise, and its 270 degrees leave a quarter open;
            // at the value 90 the start is -1440.
            p.drawArc(QRectF(10, 10, 14, 14), -spin_->currentValue().toInt() * 16, 270 * 16);
            return;
        }
        const QIcon arrow = KvoIcons::icon(kArrowUp, palette().color(QPalette::HighlightedText), 18);
        arrow.paint(&p, QRect(8, 8, 18, 18));
    }

private:
    QVariantAnimation *spin_;
    bool busy_ = false;
};

// Builds the row with the close button, the three middle groups and the send button. Closing goes
// through reject(), so it saves a draft like any other way of closing the dialog.
QWidget *ComposeDialog::buildToolbar() {
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("composeToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(0);
    const QColor ink = palette().color(QPalette::WindowText);
    closeButton_ = new KerekGomb(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 16), t("Bezárás"), [this] { reject(); }, bar);
    closeButton_->setObjectName(QStringLiteral("composeClose"));
    row->addWidget(closeButton_);

    // The three groups in the middle, scrolling sideways when the dialog is narrow.
    auto *middle = new QWidget;
    auto *groups = new QHBoxLayout(middle);
    groups->setContentsMargins(8, 0, 8, 0);
    groups->setSpacing(8);
    groups->addStretch(1);
    formatToggle_ = new SavIkon(KvoIcons::icon(KvoGlyph::formatColorText, ink, 16), t("Formázás"),
                                bodyRich_ ? std::function<void()>([this] { formazoValt(); }) : std::function<void()>(),
                                showFormat_ && bodyRich_);
    formatToggle_->setObjectName(QStringLiteral("composeFormatToggle"));
    emojiButton_ = new SavIkon(KvoIcons::icon(kEmoticon, ink, 16), t("Emoji"), [this] {
        launchBound(this, QStringLiteral("mail emoji"), [this] { return emojiBeszur(); });
    });
    // A one-time action has no on or off state, so the checkable look that SavIkon sets is taken
    // away.
    emojiButton_->setCheckable(false);
    emojiButton_->setObjectName(QStringLiteral("composeEmoji"));
    groups->addWidget(new PirulaCsoport({formatToggle_, emojiButton_}));
    attachButton_ = new SavIkon(KvoIcons::icon(KvoGlyph::paperclip, ink, 16), t("Fájl csatolása"), [this] { csatol(); });
    attachButton_->setCheckable(false);
    attachButton_->setObjectName(QStringLiteral("composeAttach"));
    groups->addWidget(new PirulaCsoport({attachButton_}));
    // Read here for the indicator's picture and text alone; send() reads the preference again, and
    // that later value decides. Below 1 the indicator shows immediate sending.
    const int n = emailUndoSendSec().value();
    indicator_ = n < 1 ? new SavIkon(KvoIcons::icon(kFlash, KvoInk::faint(), 16), t("Azonnali küldés"), {}, false)
                       : new SavIkon(KvoIcons::icon(KvoGlyph::clock, ink, 16),
                                     t("Küldés") + QLatin1Char(' ') + QString::number(n) + QLatin1Char(' ') + t("mp késleltetéssel"), {}, true);
    indicator_->setObjectName(QStringLiteral("composeDelay"));
    groups->addWidget(new PirulaCsoport({indicator_}));
    groups->addStretch(1);
    auto *scroll = new QScrollArea(bar);
    scroll->setObjectName(QStringLiteral("composeToolbarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(middle);
    scroll->setFixedHeight(middle->sizeHint().height() + 2);
    // The ignored width lets the toolbar become narrower than its groups, which then scroll.
    // Without it they would set a minimum width for the whole dialog.
    scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    scroll->viewport()->setAutoFillBackground(false);
    // Comes after setWidget, because that call turns the widget's background fill on.
    middle->setAutoFillBackground(false);
    row->addWidget(scroll, 1);
    row->addSpacing(8);
    sendButton_ = new KuldesGomb(bar);
    sendButton_->setObjectName(QStringLiteral("composeSend"));
    sendButton_->setToolTip((kestrova::appLang().value() == QLatin1String("hu") ? QStringLiteral("Küldés") : QStringLiteral("Send")) +
                            QStringLiteral("   ⌘↩"));
    sendButton_->setAccessibleName(t("Küldés"));
    connect(sendButton_, &QPushButton::clicked, this, [this] {
        if (sending_) return;
        launchBound(this, QStringLiteral("mail send"), [this] { return send(); });
    });
    row->addWidget(sendButton_);
    return bar;
}

// Marks a send, or the wait before one, as running. The close and attach buttons are locked here
// and the discard button in refreshFooter. The cast relies on buildToolbar making sendButton_ a
// KuldesGomb.
void ComposeDialog::setSending(bool on) {
    sending_ = on;
    static_cast<KuldesGomb *>(sendButton_)->setBusy(on);
    for (QToolButton *b : {closeButton_, attachButton_})
        if (b) b->setEnabled(!on);
    refreshFooter();
}

// Flips the bar and stores the choice under the key the constructor reads, so the next composer
// opens the same way. The button's mark is set from the flag, whatever the click did to it.
void ComposeDialog::formazoValt() {
    if (!bodyRich_) return;
    showFormat_ = !showFormat_;
    if (formatRow_) formatRow_->setVisible(showFormat_);
    if (formatDivider_) formatDivider_->setVisible(showFormat_);
    if (formatToggle_) formatToggle_->setChecked(showFormat_);
    AppPaths::saveSetting(QStringLiteral("email_format_bar"), showFormat_);
}

// Entries are strings and not single characters because some consist of two code points, a picture
// followed by U+FE0F, which asks for its emoji form. The list is built on the first call and then
// shared.
const QStringList &ComposeDialog::emojik() {
    static const QStringList all = [] {
        const char32_t *codes[] = {U"\U0001F600", U"\U0001F603", U"\U0001F604", U"\U0001F601", U"\U0001F60A", U"\U0001F642",
                                   U"\U0001F609", U"\U0001F60D", U"\U0001F929", U"\U0001F60E", U"\U0001F91D", U"\U0001F44D",
                                   U"\U0001F44C", U"\U0001F64F", U"\U0001F44F", U"\U0001F4AA", U"\u270C\uFE0F", U"\U0001F91E",
                                   U"\U0001F44B", U"\U0001FAF6", U"\U0001F3AC", U"\U0001F3A5", U"\U0001F4F7", U"\U0001F39E\uFE0F",
                                   U"\U0001F3AF", U"\U0001F4CC", U"\U0001F4CE", U"\U0001F4C5", U"\u23F0", U"\u2705",
                                   U"\u274C", U"\u26A0\uFE0F", U"\u2757", U"\u2753", U"\U0001F4A1", U"\U0001F525",
                                   U"\u2B50", U"\U0001F389", U"\u2600\uFE0F", U"\U0001F327\uFE0F"};
        QStringList list;
        for (const char32_t *c : codes) list << QString::fromUcs4(c);
        return list;
    }();
    return all;
}

QCoro::Task<> ComposeDialog::emojiBeszur() {
    // The dialog may be deleted while the coroutine waits, so self is tested before a member is
    // used again.
    QPointer<ComposeDialog> self(this);
    auto *picker = new QDialog(this);
    picker->setObjectName(QStringLiteral("composeEmojiPicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowTitle(t("Emoji"));
    picker->setFixedWidth(330);
    picker->setStyleSheet(QStringLiteral("#composeEmojiPicker { border-radius: 12px; }"));
    auto *grid = new QGridLayout(picker);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(2);
    QFont big = picker->font();
    big.setPointSizeF(20);
    // A colour emoji typeface first where the system has one: a text face that holds a few of
    // the pictures would draw those in its own single colour beside the coloured rest.
    big.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"), QStringLiteral("Segoe UI Emoji"), big.family()});
    // Shared with the click handlers and kept apart from the picker, which deletes itself on
    // closing; the choice can still be read after the wait.
    auto chosen = std::make_shared<QString>();
    const QStringList &all = emojik();
    for (qsizetype i = 0; i < all.size(); ++i) {
        auto *b = new QToolButton(picker);
        b->setObjectName(QStringLiteral("emoji%1").arg(i));
        b->setAutoRaise(true);
        b->setFont(big);
        b->setText(all[i]);
        b->setFixedSize(36, 40);
        connect(b, &QToolButton::clicked, picker, [picker, chosen, e = all[i]] {
            *chosen = e;
            picker->accept();
        });
        // Eight to a row: entry 13 lands in row 1, column 5, and the 40 entries fill five rows.
        grid->addWidget(b, int(i / 8), int(i % 8));
    }
    QPointer<QDialog> d(picker);
    picker->open();
    const int code = co_await DialogFinished(picker);
    if (!self || code != QDialog::Accepted || chosen->isEmpty()) co_return;
    insertEmoji(*chosen);
}

// Replaces the selection in the rich body, or appends to the end in plain mode. A selection made
// backwards has its start after its end, hence the min and max. Positions count UTF-16 units:
// U+1F600 takes two, so inserting it at 5 puts the cursor at 7.
void ComposeDialog::insertEmoji(const QString &emoji) {
    if (bodyRich_) {
        const RichTextController::Selection s = bodyRich_->selection();
        const int from = std::min(s.start, s.end);
        const int to = std::max(s.start, s.end);
        const int after = from + int(emoji.size());
        bodyRich_->replaceText(from, to - from, emoji, RichTextController::Selection{after, after});
        if (bodyEditor_) bodyEditor_->setFocus();
    } else {
        bodyPlain_->setPlainText(bodyPlain_->toPlainText() + emoji);
    }
    edited();
}

// open() returns at once, and the files are read in the coroutine below when the dialog is
// finished. The dialog deletes itself on closing, so it is asked for its files only while the
// pointer still holds.
void ComposeDialog::csatol() {
    if (sending_) return;
    auto *dialog = new QFileDialog(this, t("Fájl csatolása"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(QStringLiteral("files (*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    QPointer<QFileDialog> d(dialog);
    launchBound(this, QStringLiteral("mail attach"), [this, d]() -> QCoro::Task<> {
        QPointer<ComposeDialog> self(this);
        const int code = co_await DialogFinished(d);
        if (self && d && code == QDialog::Accepted) attachFiles(d->selectedFiles());
    });
}

// Binds a field to one of the member strings: each change writes the joined list to target, so
// target has to live as long as the field. A blank string gives a field without recipients.
RecipientField *ComposeDialog::recipientField(QString *target) {
    const QStringList initial = target->trimmed().isEmpty() ? QStringList() : QStringList{*target};
    auto *field = new RecipientField(initial, [this, target](QStringList list) {
        *target = joined(list);
        edited();
    }, &AddressBook::instance(), this);
    // The field writes its own form back (names quoted where needed).
    *target = joined(field->chips());
    return field;
}

// The Cc, Bcc and Reply-To rows are made in any case and merely hidden, so their values are kept
// and sent whether or not they show. A switch button is visible exactly when its rows start
// hidden.
void ComposeDialog::fejlecMezok(QVBoxLayout *layout) {
    // To, with the Cc/Bcc and Reply-To switches and the address book.
    auto *trailing = new QWidget(this);
    auto *tr = new QHBoxLayout(trailing);
    tr->setContentsMargins(0, 2, 0, 0);
    tr->setSpacing(2);
    ccButton_ = new MezoGomb(QStringLiteral("Cc/Bcc"), [this] { showCcRows(); }, trailing);
    replyToButton_ = new MezoGomb(t("Válaszcím"), [this] { showReplyToRow(); }, trailing);
    cimjegyzekGomb_ = new KerekGomb(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 16), t("Címjegyzék"), [this] {
        launchBound(this, QStringLiteral("address book picker"), [this] { return cimjegyzekbol(); });
    }, trailing);
    cimjegyzekGomb_->setObjectName(QStringLiteral("composeAddressBook"));
    tr->addWidget(ccButton_);
    tr->addWidget(replyToButton_);
    tr->addWidget(cimjegyzekGomb_);
    toField_ = recipientField(&to_);
    toField_->setObjectName(QStringLiteral("to0"));
    toRow_ = new FejlecSor(t("Címzett"), toField_, trailing, this);
    layout->addWidget(toRow_);
    ccField_ = recipientField(&cc_);
    ccRow_ = new FejlecSor(t("Másolatot kap"), ccField_, nullptr, this);
    layout->addWidget(ccRow_);
    bccField_ = recipientField(&bcc_);
    bccRow_ = new FejlecSor(t("Titkos másolat"), bccField_, nullptr, this);
    layout->addWidget(bccRow_);
    replyToField_ = recipientField(&replyTo_);
    replyToRow_ = new FejlecSor(t("Válaszcím"), replyToField_, nullptr, this);
    layout->addWidget(replyToRow_);
    ccRow_->setVisible(showCc_);
    bccRow_->setVisible(showCc_);
    replyToRow_->setVisible(showReplyTo_);
    ccButton_->setVisible(!showCc_);
    replyToButton_->setVisible(!showReplyTo_);

    subject_ = new QLineEdit(this);
    subject_->setObjectName(QStringLiteral("composeSubject"));
    subject_->setFrame(false);
    subject_->setFont(sized(font(), 13.5, QFont::DemiBold));
    subject_->setText(args_.vazlat ? args_.vazlat->subject : args_.subject.value_or(QString()));
    // textEdited reports typing and not setText, so the subject filled in above does not schedule
    // a draft.
    connect(subject_, &QLineEdit::textEdited, this, &ComposeDialog::edited);
    layout->addWidget(new FejlecSor(t("Tárgy"), subject_, fontossagGomb(), this));
    layout->addWidget(new FejlecSor(t("Feladó"), feladoValaszto(), alairasValaszto(), this));
}

// Opens both rows for good; the switch button that would be needed again goes away with the click.
void ComposeDialog::showCcRows() {
    showCc_ = true;
    ccRow_->show();
    bccRow_->show();
    ccButton_->hide();
}

void ComposeDialog::showReplyToRow() {
    showReplyTo_ = true;
    replyToRow_->show();
    replyToButton_->hide();
}

// Makes a new field from to_, as recipientField hands the recipients over when the field is
// created. The counter gives each field its own object name ("to0", then "to1"), since the old one
// lives on until it is deleted.
void ComposeDialog::rebuildTo() {
    ++toGen_;
    RecipientField *field = recipientField(&to_);
    field->setObjectName(QStringLiteral("to") + QString::number(toGen_));
    toRow_->setField(field);
    toField_ = field;
}

QCoro::Task<> ComposeDialog::cimjegyzekbol() {
    QPointer<ComposeDialog> self(this);
    auto *picker = new CimjegyzekValaszto(&AddressBook::instance(), this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CimjegyzekValaszto> p(picker);
    picker->open();
    launchBound(picker, QStringLiteral("address book"), [picker] { return picker->frissit(); });
    const int code = co_await DialogFinished(picker);
    if (!self || !p || code != QDialog::Accepted) co_return;
    const QStringList picked = p->result();
    if (picked.isEmpty()) co_return;
    // Chosen entries are added behind the existing ones, compared as whole texts: "A, B" with B
    // and C chosen becomes "A, B, C".
    QStringList list = mail::splitAddressText(to_);
    for (const QString &text : picked)
        if (!list.contains(text)) list << text;
    to_ = joined(list);
    rebuildTo();
    edited();
}

QWidget *ComposeDialog::feladoValaszto() {
    feladoBox_ = new QComboBox(this);
    feladoBox_->setObjectName(QStringLiteral("composeSender"));
    feladoBox_->setFrame(false);
    feladoBox_->setFont(sized(font(), 13));
    // A long account name is cut, never widening the dialog.
    feladoBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    feladoBox_->setMinimumContentsLength(12);
    feladoBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QList<EmailAccount> accounts = args_.fiokok;
    if (accounts.isEmpty() && felado_) accounts << *felado_;
    // The address is stored as the entry's data, and chooseSender finds the account by it; the
    // label is for display alone.
    for (const EmailAccount &a : accounts) feladoBox_->addItem(accountLabel(a), a.email);
    // findData gives -1 for an address that is not in the list, and the first entry is selected
    // then.
    if (felado_) feladoBox_->setCurrentIndex(std::max(0, feladoBox_->findData(felado_->email)));
    // activated reports a choice by the user and not setCurrentIndex, so chooseSender can set the
    // box without calling itself again.
    connect(feladoBox_, &QComboBox::activated, this, [this](int index) {
        const QString address = feladoBox_->itemData(index).toString();
        launchBound(this, QStringLiteral("mail sender"), [this, address] { return chooseSender(address); });
    });
    return feladoBox_;
}

// Switches the sender only after its service has been obtained; an error or a missing service puts
// the box back to the current sender. The address is taken by value because the coroutine outlives
// the call that started it.
QCoro::Task<> ComposeDialog::chooseSender(QString address) {
    QPointer<ComposeDialog> self(this);
    std::optional<EmailAccount> account;
    for (const EmailAccount &a : args_.fiokok)
        if (a.email == address) account = a;
    if (!account) account = felado_;
    MailService *service = nullptr;
    if (account && args_.serviceFor) {
        try {
            const EmailAccount chosen = *account;
            service = co_await args_.serviceFor(chosen);
        } catch (const std::exception &) {
            service = nullptr;
        }
    }
    if (!self) co_return;
    if (!service || !account) {
        // No service for that account: everything stays as it was.
        if (felado_) feladoBox_->setCurrentIndex(std::max(0, feladoBox_->findData(felado_->email)));
        co_return;
    }
    // Account and service change together. piszkozatSvc_ is left alone on purpose: it still names
    // the account that holds the last saved draft, which saveDraft needs to replace it properly.
    felado_ = account;
    svc_ = service;
    feladoBox_->setCurrentIndex(std::max(0, feladoBox_->findData(felado_->email)));
    edited();
    co_await alairasBetolt();
}

// Looks for the signature in the service first, then in the store, and asks for one made from the
// profile only when nothing was ever stored. A stored but empty signature counts as stored and
// gives none. An error also leaves the mail without one.
QCoro::Task<> ComposeDialog::alairasBetolt() {
    QPointer<ComposeDialog> self(this);
    QString text = svc_ ? svc_->signature.trimmed() : QString();
    if (text.isEmpty()) {
        try {
            SignatureStore store(backendOrNull());
            std::optional<QString> stored = store.load();
            if (stored) {
                text = stored->trimmed();
            } else {
                const QString address = felado_ ? felado_->email.trimmed() : QString();
                const QString made = co_await store.defaultFromProfile(address);
                text = made.trimmed();
            }
        } catch (const std::exception &) {
            text.clear();
        }
    }
    if (!self) co_return;
    // From here on the signature is known; the selector takes its new label before the body is
    // brought in line.
    alairas_ = text;
    refreshSignatureBox();
    alairastFrissit();
}

// The signature that should be in the mail now: empty when it is switched off or when there is no
// text.
QString ComposeDialog::alairasErteke() const {
    const QString s = alairas_.value_or(QString()).trimmed();
    return alairassal_ && !s.isEmpty() ? s : QString();
}

// Gives the signature separately only while the body does not contain it, so it is not handed over
// twice. In plain mode no block is inserted, and the signature goes this way.
QString ComposeDialog::signatureArgument() const { return beszurtAlairas_.isEmpty() ? alairasErteke() : QString(); }

// Brings the block in the rich body in line with alairasErteke(); beszurtAlairas_ remembers the
// text last inserted, and an empty one means no block. Called after loading, after a change of
// sender and after the switch is used, and does nothing when the two already agree.
void ComposeDialog::alairastFrissit() {
    if (!bodyRich_) return;
    const QString value = alairasErteke();
    const QString plain = bodyRich_->plainText();
    if (restoredBody_) {
        // A body restored from a snapshot already holds the block it was saved with.
        restoredBody_ = false;
        // The block is only taken note of here. Without this a reopened mail would get its
        // signature a second time.
        if (!value.isEmpty() && beszurtAlairas_.isEmpty() && plain.contains(kSignatureSeparator + value)) {
            beszurtAlairas_ = value;
            return;
        }
    }
    if (value == beszurtAlairas_) return;
    // Measured before the body changes, because afterwards the insertion itself would make the two
    // fingerprints differ.
    const bool clean = fingerprint() == draftFingerprint_;
    const QString next = value.isEmpty() ? QString() : kSignatureSeparator + value;
    qsizetype at = -1;
    if (!beszurtAlairas_.isEmpty()) {
        // The block in the body is replaced where it stands, so text typed above it stays
        // above the new one; the cursor stays where it was when it stood above the block.
        const QString block = kSignatureSeparator + beszurtAlairas_;
        // With the body "Hello" before the block this gives 5: the block from there on is
        // exchanged, or removed when next is empty, and a cursor at 3 stays at 3. A block that was
        // edited is not found; it stays as ordinary text and a new signature goes to the start.
        at = plain.indexOf(block);
        if (at >= 0) {
            RichTextController::Selection keep = bodyRich_->selection();
            if (keep.end > at) keep = {0, 0};
            bodyRich_->replaceText(int(at), int(block.size()), next, keep);
        }
    }
    // No block before: the new one goes to the start, the cursor above it.
    if (at < 0 && !next.isEmpty()) bodyRich_->replaceText(0, 0, next, RichTextController::Selection{0, 0});
    beszurtAlairas_ = value;
    // The signature alone is no draft.
    if (clean) draftFingerprint_ = fingerprint();
}

void ComposeDialog::setAlairassal(bool on) {
    alairassal_ = on;
    refreshSignatureBox();
    alairastFrissit();
    edited();
}

// Uses the first line as the label, so "Sales team\nRoom 4" shows as "Sales team"; without a
// signature the general word is shown.
QString ComposeDialog::alairasCimke() const {
    const QString first = alairas_.value_or(QString()).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    return first.isEmpty() ? t("Aláírás") : first;
}

QWidget *ComposeDialog::alairasValaszto() {
    auto *box = new QWidget(this);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(t("Aláírás") + QLatin1Char(':'), box);
    KvoInk::follow(label, &KvoInk::muted);
    row->addWidget(label);
    alairasBox_ = new QComboBox(box);
    alairasBox_->setObjectName(QStringLiteral("composeSignature"));
    alairasBox_->setFixedWidth(150);
    alairasBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    alairasBox_->setFrame(false);
    connect(alairasBox_, &QComboBox::activated, this, [this](int index) { setAlairassal(alairasBox_->itemData(index).toBool()); });
    row->addWidget(alairasBox_);
    refreshSignatureBox();
    return box;
}

// Fills the selector anew, as its second label depends on the signature. Entry 0 carries false and
// entry 1 true, which the handler passes to setAlairassal. Signals are held back while the entries
// change.
void ComposeDialog::refreshSignatureBox() {
    if (!alairasBox_) return;
    const QSignalBlocker quiet(alairasBox_);
    alairasBox_->clear();
    alairasBox_->addItem(t("Nincs"), false);
    alairasBox_->addItem(alairasCimke(), true);
    alairasBox_->setCurrentIndex(alairassal_ ? 1 : 0);
}

QToolButton *ComposeDialog::fontossagGomb() {
    fontossag_ = new QToolButton(this);
    fontossag_->setObjectName(QStringLiteral("composePriority"));
    fontossag_->setToolTip(t("Fontosság"));
    fontossag_->setAccessibleName(t("Fontosság"));
    fontossag_->setAutoRaise(true);
    fontossag_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(fontossag_, &QToolButton::clicked, this, [this] {
        // A new menu for each click, so that the mark stands at the current priority. The
        // translated label is what shows; the English value in the action's data is what
        // setPrioritas stores.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const auto &[label, value] : {std::pair{"Magas", "high"}, std::pair{"Normál", "normal"}, std::pair{"Alacsony", "low"}}) {
            QAction *a = menu->addAction(t(label));
            a->setData(QString::fromLatin1(value));
            a->setCheckable(true);
            a->setChecked(prioritas_ == QLatin1String(value));
        }
        menu->popup(fontossag_->mapToGlobal(QPoint(0, fontossag_->height())));
        QPointer<QMenu> m(menu);
        launchBound(this, QStringLiteral("mail priority"), [this, m]() -> QCoro::Task<> {
            QPointer<ComposeDialog> self(this);
            // An empty answer leaves the priority as it was.
            const QString chosen = co_await MenuChoice(m.data());
            if (self && !chosen.isEmpty()) setPrioritas(chosen);
        });
    });
    refreshPriority();
    return fontossag_;
}

void ComposeDialog::setPrioritas(const QString &value) {
    prioritas_ = value;
    refreshPriority();
    edited();
}

// A value other than "high" or "low" is shown as normal.
void ComposeDialog::refreshPriority() {
    if (!fontossag_) return;
    if (prioritas_ == QLatin1String("high")) {
        fontossag_->setText(QStringLiteral("! ▾"));
        fontossag_->setStyleSheet(QStringLiteral("QToolButton { color: #C62828; background: rgba(198,40,40,0.12); border-radius: 10px; padding: 2px 8px; font-weight: bold; }"));
    } else {
        fontossag_->setText(prioritas_ == QLatin1String("low") ? QStringLiteral("↓ ▾") : QStringLiteral("≡ ▾"));
        fontossag_->setStyleSheet(QStringLiteral("QToolButton { border-radius: 10px; padding: 2px 8px; }"));
    }
}

// The plain field is made in both modes. Without a rich body it is the editor and is returned
// alone; otherwise it stays hidden beside the rich editor.
QWidget *ComposeDialog::torzsMezo() {
    const qreal size = emailFontSize().value();
    bodyPlain_ = new QPlainTextEdit(this);
    bodyPlain_->setObjectName(QStringLiteral("composePlainBody"));
    bodyPlain_->setFrameShape(QFrame::NoFrame);
    bodyPlain_->setFont(sized(font(), size));
    // Drops the stored body part of the fingerprint, so the next fingerprint() reads the text
    // again.
    connect(bodyPlain_, &QPlainTextEdit::textChanged, this, [this] { bodyPrint_.reset(); });
    connect(bodyPlain_, &QPlainTextEdit::textChanged, this, &ComposeDialog::edited);
    if (!bodyRich_) return bodyPlain_;
    bodyPlain_->hide();
    bodyEditor_ = new RichTextEdit(bodyRich_.get(), this);
    bodyEditor_->setObjectName(QStringLiteral("composeBody"));
    bodyEditor_->setFrameShape(QFrame::NoFrame);
    bodyEditor_->setPlaceholderText(t("Írd meg az üzenetet…"));
    bodyEditor_->document()->setDefaultFont(sized(font(), size));
    bodyEditor_->document()->setDocumentMargin(4);
    bodyEditor_->setLineHeight(1.45);
    connect(bodyRich_.get(), &RichTextController::changed, this, &ComposeDialog::edited);
    connect(bodyRich_.get(), &RichTextController::changed, this, [this] { bodyPrint_.reset(); });
    // The document's own signal is watched as well as the controller's, so a change that reaches
    // the document directly also drops the stored digest.
    connect(bodyRich_->document(), &QTextDocument::contentsChanged, this, [this] { bodyPrint_.reset(); });
    auto *holder = new QWidget(this);
    auto *v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 6, 0, 0);
    v->addWidget(bodyEditor_);
    v->addWidget(bodyPlain_);
    return holder;
}

void ComposeDialog::attachFiles(const QStringList &paths) {
    // Every file is tried; the refused ones are named together in one snack bar.
    QStringList tooLarge, unreadable;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        const QString name = mail_text::mellekletNev(info.fileName());
        QFile file(path);
        // Checked before opening, so that a file known to be too large is not read into memory.
        if (info.size() > kMaxAttachmentBytes) {
            tooLarge << name;
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            unreadable << name;
            continue;
        }
        // One byte more than allowed is asked for: getting it proves that the file is over the
        // limit, even if it grew after the first check, while a file of exactly the limit passes.
        const QByteArray data = file.read(kMaxAttachmentBytes + 1);
        if (data.size() > kMaxAttachmentBytes) {
            tooLarge << name;
            continue;
        }
        atts_.append({data, name});
    }
    refreshAttachments();
    QStringList notes;
    if (!tooLarge.isEmpty()) notes << tooLarge.join(QStringLiteral(", ")) + QStringLiteral(": túl nagy (max 20 MB)");
    if (!unreadable.isEmpty()) notes << unreadable.join(QStringLiteral(", ")) + QStringLiteral(": ") + t("nem olvasható");
    if (!notes.isEmpty()) {
        showStatus(notes.join(QStringLiteral("; ")));
        // The status line takes the note in any case, but the snack bar needs a composer that is
        // on the screen.
        if (isVisible()) showSnackBar(this, notes.join(QStringLiteral("; ")));
    }
    edited();
}

// Makes the chips anew from atts_. Each chip remembers its index, and removing one shifts those
// behind it, so keeping the old chips would remove the wrong file.
void ComposeDialog::refreshAttachments() {
    QLayout *row = attachmentsRow_->layout();
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // Deleted later and not at once, because this can run inside the click handler of that
            // very chip. The layout item is a separate object that takeAt hands over, and it is
            // deleted below.
            w->deleteLater();
        }
        delete item;
    }
    for (qsizetype i = 0; i < atts_.size(); ++i) {
        auto *chip = new QToolButton(attachmentsRow_);
        chip->setObjectName(QStringLiteral("composeAttachment"));
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setIcon(KvoIcons::icon(KvoGlyph::paperclip, KvoInk::muted(), 14));
        chip->setText(atts_[i].fileName + QStringLiteral("  ✕"));
        chip->setToolTip(t("Eltávolítás"));
        const QString name = atts_[i].fileName;
        connect(chip, &QToolButton::clicked, this, [this, i] {
            // The index is checked because a chip that has been replaced but not yet deleted may
            // hold one past the end.
            if (i < atts_.size()) atts_.removeAt(i);
            refreshAttachments();
            edited();
        });
        row->addWidget(chip);
    }
    // Pushes the chips to the left. This spacer has no widget, and the loop above removes it as a
    // plain layout item next time.
    static_cast<QHBoxLayout *>(row)->addStretch(1);
    attachmentsRow_->setVisible(!atts_.isEmpty());
    refreshFooter();
}

void ComposeDialog::refreshFooter() {
    if (!footerLabel_) return;
    if (!atts_.isEmpty())
        footerLabel_->setText(QString::number(atts_.size()) + QLatin1Char(' ') + t("csatolmány"));
    else
        footerLabel_->setText((kestrova::appLang().value() == QLatin1String("hu") ? QStringLiteral("Küldés") : QStringLiteral("Send")) + QStringLiteral(": ⌘↩"));
    if (discardButton_) discardButton_->setEnabled(!sending_);
}

QString ComposeDialog::statusText() const { return status_->text(); }

void ComposeDialog::showStatus(const QString &text) { status_->setText(text); }

void ComposeDialog::setAutosaveMs(int ms) { draftTimer_->setInterval(ms); }

// ---- The content

QString ComposeDialog::bodySzoveg() const {
    if (!bodyRich_) return bodyPlain_->toPlainText();
    static const QRegularExpression trailing(QStringLiteral("\\n+$"));
    // The rich document's text can end in line breaks that nobody typed; "Hi\n\n" gives "Hi". The
    // plain field's text is returned unchanged.
    QString text = bodyRich_->plainText();
    text.remove(trailing);
    return text;
}

std::optional<QString> ComposeDialog::bodyHtml() const {
    if (!bodyRich_) return std::nullopt;
    return bodyHtml(bodyRich_->lines());
}

std::optional<QString> ComposeDialog::bodyHtml(const DeltaReader::Lines &lines) const {
    try {
        // The cache is kept between calls, so repeated draft saves go through the same one. Blank
        // HTML and a failed conversion both give no HTML, and the mail then rests on its plain
        // text.
        const QString html = htmlCache_.html(lines);
        if (html.trimmed().isEmpty()) return std::nullopt;
        return html;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The quoted original is no part of the editor and is added only when the mail is made. White
// space at the end of the text goes first, so "Hi \n" is followed by exactly one blank line and
// the quote. A blank quote leaves the text untouched.
QString ComposeDialog::idezettelPlain(const QString &text) const {
    const QString quote = args_.idezetPlain.value_or(QString());
    if (quote.trimmed().isEmpty()) return text;
    static const QRegularExpression trailing(QStringLiteral("\\s+$"));
    QString body = text;
    body.remove(trailing);
    return body + QStringLiteral("\n\n") + quote;
}

// With a quote there has to be an HTML body to put it under, so a mail without one has its plain
// text converted. Without a quote a missing HTML body stays missing.
std::optional<QString> ComposeDialog::idezettelHtml(const LevelVazlat &s) const {
    const QString quote = args_.idezetHtml.value_or(QString());
    if (quote.trimmed().isEmpty()) return s.bodyHtml;
    return s.bodyHtml.value_or(plainToHtml(s.bodySzoveg)) + QStringLiteral("<br>") + quote;
}

// Records what the user entered, without the quoted original, so that a composer can be opened
// from it again. The lines are read once and serve both the HTML and the delta; in plain mode
// those two stay empty.
LevelVazlat ComposeDialog::pillanatkep() const {
    LevelVazlat v;
    v.to = to_;
    v.cc = cc_;
    v.bcc = bcc_;
    v.replyTo = replyTo_;
    v.subject = subject_->text();
    v.bodySzoveg = bodySzoveg();
    if (bodyRich_) {
        const DeltaReader::Lines lines = bodyRich_->lines();
        v.bodyHtml = bodyHtml(lines);
        v.delta = DeltaReader::delta(lines);
    }
    v.prioritas = prioritas_;
    v.alairassal = alairassal_;
    v.atts = atts_;
    return v;
}

// Turns the snapshot into the mail to send or to keep as a draft. Each header text is put on one
// line, the quote joins both forms of the body, and the reply headers are set only when they are
// not blank.
MailContent ComposeDialog::content() const {
    const LevelVazlat s = pillanatkep();
    MailContent c;
    c.to = headerLine(s.to);
    c.cc = headerLine(s.cc);
    c.bcc = headerLine(s.bcc);
    c.replyTo = headerLine(s.replyTo);
    c.subject = headerLine(s.subject);
    c.body = idezettelPlain(s.bodySzoveg);
    c.html = idezettelHtml(s);
    c.priority = s.prioritas;
    c.signature = signatureArgument();
    c.attachments = s.atts;
    if (!args_.inReplyTo.trimmed().isEmpty()) c.inReplyTo = args_.inReplyTo.trimmed();
    if (!args_.references.trimmed().isEmpty()) c.references = args_.references.trimmed();
    return c;
}

QString ComposeDialog::fingerprint() const {
    QJsonArray names;
    // Attachments are compared by name and byte count, as in "report.pdf/1024", so their data need
    // not be read for each comparison.
    for (const mail::OutgoingAttachment &a : atts_) names.append(a.fileName + QLatin1Char('/') + QString::number(a.data.size()));
    const QJsonObject fields{{"to", to_},
                             {"cc", cc_},
                             {"bcc", bcc_},
                             {"replyTo", replyTo_},
                             {"subject", subject_ ? subject_->text() : QString()},
                             {"priority", prioritas_},
                             {"sender", felado_ ? felado_->email : QString()},
                             {"attachments", names}};
    // The document with its formatting (the digest of its delta), read again only after it
    // changed: the 20-second tick over an unchanged long body costs next to nothing, and over a
    // changed one converts only the lines typed in.
    if (!bodyPrint_)
        bodyPrint_ = bodyRich_ ? QString::fromLatin1(DeltaReader::jsonDigest(bodyRich_->lines()).toHex())
                               : (bodyPlain_ ? bodyPlain_->toPlainText() : QString());
    // The fields come first as compact JSON and the body's part after a bar. Equal strings are
    // what saveDraft, reject and alairastFrissit take as "nothing changed".
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)) + QLatin1Char('|') + *bodyPrint_;
}

// Starts the draft timer only if it is stopped. Restarting a running timer at each key would push
// the save back for as long as the user goes on typing.
void ComposeDialog::edited() {
    if (finished_ || sending_ || !draftTimer_) return;
    if (emailDraftAutosave().value() && !draftTimer_->isActive()) draftTimer_->start();
}

// send() and reject() call this before they look at to_ and the other strings, which the fields
// fill through the callback set in recipientField.
void ComposeDialog::commitTyped() {
    for (RecipientField *f : {toField_, ccField_, bccField_, replyToField_})
        if (f) f->veglegesit();
}

// ---- Sending and drafts

QCoro::Task<> ComposeDialog::saveDraft() {
    // Saves the current content as a draft if there is something new. One save runs at a time, and
    // none once the mail is being sent or the composer is finished.
    QPointer<ComposeDialog> self(this);
    if (draftSaving_ || finished_ || sending_ || !svc_) co_return;
    // Nothing typed anywhere is no draft.
    if (isBlank()) co_return;
    // Fingerprint and content are taken together before the wait, so what is later recorded as
    // saved is what went to the server and not what was typed meanwhile.
    const QString print = fingerprint();
    if (print == draftFingerprint_) co_return;
    draftSaving_ = true;
    QPointer<MailService> service = svc_;
    const MailContent c = content();
    // A draft saved under another sender is not this account's to replace: a UID names a message
    // of one account's Drafts only.
    const bool sameAccount = piszkozatSvc_ == service;
    const std::optional<quint32> previous = sameAccount ? piszkozatUid_ : std::nullopt;
    QPointer<MailService> oldService = sameAccount ? nullptr : piszkozatSvc_;
    const std::optional<quint32> oldUid = sameAccount ? std::nullopt : piszkozatUid_;
    std::optional<quint32> uid;
    try {
        uid = co_await service->mentPiszkozat(c, previous);
    } catch (const std::exception &) {
        uid.reset();  // a body the HTML conversion refuses: no draft this time
    }
    // The old account's draft goes only after the new one has landed, so a failed save leaves the
    // earlier copy in place. This happens before the check on self, so it is done even if the
    // dialog has gone.
    if (uid && oldService && oldUid) co_await oldService->torolPiszkozat(*oldUid);
    if (!self) co_return;
    // Cleared before the signal below, because the coroutines waiting for that signal test this
    // flag when they wake.
    draftSaving_ = false;
    lastSaveFailed_ = !uid;
    if (uid) {
        // These three describe one saved draft and change together: its number, the account it is
        // in and the content it has.
        piszkozatUid_ = uid;
        piszkozatSvc_ = service;
        draftFingerprint_ = print;
    }
    // Emitted after a failed save too, then without a number; send(), discard() and reject() would
    // otherwise wait on without end.
    emit draftSaved(uid);
    // Typing went on while the draft was saved: the next save is due.
    if (fingerprint() != draftFingerprint_ && !finished_) edited();
}

// Sends the mail and marks the original of a reply. The returned note is what the service has to
// say about a mail it did send; a missing service is reported by an exception, which send() shows.
// The arguments are taken by value because they have to last through the waits.
QCoro::Task<std::optional<QString>> ComposeDialog::kikuldes(QPointer<MailService> service, MailContent c) {
    QPointer<ComposeDialog> self(this);
    if (!service) throw mail::MailError(t("Nincs csatlakoztatott levelezőfiók.").toStdString());
    const std::optional<QString> note = co_await service->send(std::move(c));
    // A reply marks its original answered; a forward (no In-Reply-To) marks nothing.
    if (self && service && args_.eredeti && !args_.inReplyTo.trimmed().isEmpty()) {
        const MailMessage original = *args_.eredeti;
        const MailMessage marked = co_await service->jelolMegvalaszolt(original);
        if (self) {
            // The marked copy replaces the original, so the composer goes on with the flags as
            // they now are.
            args_.eredeti = marked;
            emit answered(marked);
        }
    }
    co_return note;
}

QCoro::Task<> ComposeDialog::send() {
    // Checks the mail, lets a running draft save end, and then either queues the mail for later or
    // sends it now. Only a successful direct send sets finished_, so after an error the composer
    // stays open with its content.
    QPointer<ComposeDialog> self(this);
    if (sending_ || finished_) co_return;
    commitTyped();
    // No recipient: nothing happens.
    if (to_.trimmed().isEmpty()) co_return;
    if (!svc_) {
        showStatus(t("Hiba: ") + t("Nincs csatlakoztatott levelezőfiók."));
        co_return;
    }
    draftTimer_->stop();
    // A draft save under way finishes first, so the draft named below is its copy.
    if (draftSaving_) {
        // Locks the controls during the wait, which also stops a second send from starting. Both
        // ways below begin from the unlocked state.
        setSending(true);
        while (self && draftSaving_) co_await awaitSignal(this, &ComposeDialog::draftSaved);
        if (!self) co_return;
        setSending(false);
    }
    const int seconds = emailUndoSendSec().value();
    if (seconds > 0) {
        kesleltetve(seconds);
        co_return;
    }
    setSending(true);
    showStatus(t("Küldés…"));
    QPointer<MailService> service = svc_;
    std::optional<QString> note;
    try {
        // content() is evaluated before the wait, so the mail is fixed at this point.
        note = co_await kikuldes(service, content());
    } catch (const std::exception &e) {
        if (!self) co_return;
        setSending(false);
        // The timer was stopped above; the mail is unsent, so drafts are due again.
        if (emailDraftAutosave().value()) draftTimer_->start();
        const QString text = t("Küldés sikertelen: ") + QString::fromUtf8(e.what());
        showStatus(text);
        showSnackBar(this, text);
        co_return;
    }
    if (!self) co_return;
    // Set before the draft is removed, so that no later edit or close saves it again.
    finished_ = true;
    sent_ = true;
    // The draft goes only now that the server has the message.
    co_await dropDraft(service);
    if (!self) co_return;
    setSending(false);
    // The result shows on the screen below, which stays when the dialog goes; a Sent copy that
    // failed gives its note instead of "Elküldve.".
    const QString result = note.value_or(t("Elküldve."));
    showStatus(result);
    if (QWidget *below = parentWidget() ? parentWidget()->window() : nullptr) showSnackBar(below, result);
    emit sent();
    accept();
}

// Hands the mail to PendingSend and closes the composer. The record holds all that is needed for
// sending it, and for opening it again, after this dialog has gone.
void ComposeDialog::kesleltetve(int seconds) {
    finished_ = true;
    sent_ = true;
    PendingSend::Kuldes k;
    // Two forms of the same mail: the snapshot, without the quote, is for opening it again, and
    // the finished content, with the quote, is for sending.
    k.vazlat = pillanatkep();
    k.content = content();
    // The account the service is connected with: the pending send opens its own connection.
    k.felado = svc_->account().value_or(felado_.value_or(EmailAccount{}));
    k.service = svc_;
    // The pending send deletes the draft through the sender's account: a draft still kept under
    // an earlier sender stays where it is.
    if (piszkozatSvc_ == svc_) k.piszkozatUid = piszkozatUid_;
    if (args_.eredeti && !args_.inReplyTo.trimmed().isEmpty()) k.eredeti = args_.eredeti;
    // Undone or failed, the message comes back in a composer over the screen it was written on,
    // while that screen is shown; the reopened composer keeps the draft saved before the send.
    QPointer<QWidget> over = parentWidget();
    QPointer<QWidget> window = over ? over->window() : nullptr;
    // Copied, since the function below may run when this composer no longer exists.
    Args first = args_;
    // Returns false when the screen is gone or hidden or the service is missing, and true when a
    // composer was opened. The quote and the reply data come from the first arguments, the typed
    // content from the snapshot.
    k.ujraNyit = [over, first](const PendingSend::Kuldes &rec) {
        if (!over || !over->isVisible() || !rec.service) return false;
        Args a;
        a.svc = rec.service;
        a.felado = rec.felado;
        a.fiokok = first.fiokok;
        a.serviceFor = first.serviceFor;
        a.vazlat = rec.vazlat;
        a.eredeti = first.eredeti;
        a.inReplyTo = first.inReplyTo;
        a.references = first.references;
        a.idezetHtml = first.idezetHtml;
        a.idezetPlain = first.idezetPlain;
        a.piszkozatUid = rec.piszkozatUid;
        auto *again = new ComposeDialog(a, over);
        again->setAttribute(Qt::WA_DeleteOnClose);
        again->show();
        return true;
    };
    k.jelez = [window](const QString &text) {
        if (window) showSnackBar(window, text);
    };
    const quint64 id = PendingSend::instance().add(std::move(k), seconds);
    // The bar stays as long as the mail is held back: a delay of 10 gives 10000 milliseconds. Its
    // button undoes this one mail by its number.
    if (window)
        showSnackBar(window, t("Küldés…"), seconds * 1000, t("Visszavonás"), [id] { PendingSend::instance().undo(id); });
    emit queued(id);
    accept();
}

// Throws the mail away together with its saved draft. finished_ is set first, which keeps a timer
// tick or an edit from starting another save.
QCoro::Task<> ComposeDialog::discard() {
    QPointer<ComposeDialog> self(this);
    if (sending_ || finished_) co_return;
    finished_ = true;
    discarded_ = true;
    draftTimer_->stop();
    while (self && draftSaving_) co_await awaitSignal(this, &ComposeDialog::draftSaved);
    // The wait above matters because the draft's number is stored only when the save ends; without
    // it that new draft would stay on the server.
    if (!self) co_return;
    co_await dropDraft(svc_);
    if (self) QDialog::reject();
}

// Deletes the saved draft, if there is one, and forgets its number. The given service is used only
// when no account is recorded for the draft.
QCoro::Task<> ComposeDialog::dropDraft(QPointer<MailService> service) {
    QPointer<ComposeDialog> self(this);
    // From the account the draft was saved in.
    if (piszkozatSvc_) service = piszkozatSvc_;
    if (service && piszkozatUid_) {
        const quint32 uid = *piszkozatUid_;
        co_await service->torolPiszkozat(uid);
    }
    if (self) piszkozatUid_.reset();
}

// The signature block that the composer put in itself is taken out before the test, so it does not
// make an empty mail count as written. Reply-To and priority do not count either.
bool ComposeDialog::isBlank() const {
    const QString body = bodySzoveg();
    const QString withoutSignature = beszurtAlairas_.isEmpty() ? body : QString(body).remove(kSignatureSeparator + beszurtAlairas_);
    for (const QString &field : {to_, cc_, bcc_, subject_->text(), withoutSignature})
        if (!field.trimmed().isEmpty()) return false;
    return atts_.isEmpty();
}

// Decides how the composer goes: a blank one removes its earlier draft, an unchanged or finished
// one simply closes, and a changed one is hidden, saved and then closed. While a send runs the
// request is ignored.
void ComposeDialog::reject() {
    // Closed without sending or discarding: what was typed since the last save is kept as the
    // draft first (the dialog goes only after that save). With To, Cc, Bcc, subject, body and
    // attachments all blank there is nothing to keep, and a draft saved earlier goes.
    commitTyped();
    if (!finished_ && !sending_ && svc_ && isBlank()) {
        // Set before the wait, so that no new save begins while the one under way is waited for.
        finished_ = true;
        hide();
        draftTimer_->stop();
        launchBound(this, QStringLiteral("mail draft"), [this]() -> QCoro::Task<> {
            QPointer<ComposeDialog> self(this);
            while (self && draftSaving_) co_await awaitSignal(this, &ComposeDialog::draftSaved);
            if (!self) co_return;
            co_await dropDraft(svc_);
            if (self) QDialog::reject();
        });
        return;
    }
    if (sending_) return;
    // A second close of content whose save just failed goes without saving: the user was told.
    const bool toldAlready = closeFailedPrint_ && *closeFailedPrint_ == fingerprint();
    // Nothing is left to save, or nothing to save it with, so the dialog closes at once.
    if (finished_ || fingerprint() == draftFingerprint_ || !svc_ || toldAlready) {
        finished_ = true;
        QDialog::reject();
        return;
    }
    // Hidden first, so the composer seems closed while the save runs. finished_ is not set yet,
    // because saveDraft returns without saving once it is.
    hide();
    draftTimer_->stop();
    launchBound(this, QStringLiteral("mail draft"), [this]() -> QCoro::Task<> {
        QPointer<ComposeDialog> self(this);
        while (self && draftSaving_) co_await awaitSignal(this, &ComposeDialog::draftSaved);
        if (self) co_await saveDraft();
        if (!self) co_return;
        // Both must hold for the composer to come back: the content still differs from the last
        // saved draft, and the last attempt failed.
        if (fingerprint() != draftFingerprint_ && lastSaveFailed_) {
            closeSaveFailed();
            co_return;
        }
        finished_ = true;
        QDialog::reject();
    });
}

// The fingerprint kept here lets reject() close without another attempt if nothing has changed
// since; after a further edit the two differ and closing tries to save again.
void ComposeDialog::closeSaveFailed() {
    // The draft did not land: the composer comes back with what was typed, and says so.
    closeFailedPrint_ = fingerprint();
    show();
    showStatus(t("A piszkozat nem menthető"));
    showSnackBar(this, t("A piszkozat nem menthető"));
    if (emailDraftAutosave().value()) draftTimer_->start();
}
