/*
 * Builds the mail settings dialog, which shows a loader until load() has read the accounts,
 * signature, rules and preferences into s_, and then a sidebar with one pane. build() makes a new
 * widget tree from s_ whenever another pane is picked or a shown list changes, so whatever must
 * outlive a rebuild belongs in s_, not in a widget. Most controls write a change at once, through
 * a shared observable with saveUiPref or through storeValue; the signature waits in a document
 * owned by the dialog until its button is pressed. A rebuild replaces the control that was
 * clicked, so such slots put it off to the next turn of the event loop. The coroutines check after
 * each wait that the dialog still exists. showEmailSettings opens the dialog and hands back its
 * answer.
 */
#include "screens/mail/email_settings_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app_paths.h"
#include "core/email_notify_pref.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/mail/mail_accounts.h"
#include "services/frame/run_reported.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_rule_store.h"
#include "services/mail/mail_text.h"
#include "services/mail/signature_store.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/kvo_switch.h"
#include "widgets/row_box.h"

namespace {

// The texts in this file are Hungarian and are translated here at the moment a widget is made. The
// row builders call this themselves, so their callers pass the raw Hungarian text.
QString t(const QString &hu) { return kestrova::tr(hu); }

// Writes a colour for a Qt style sheet, with the alpha as 0 to 255 and not as the 0 to 1 of web
// CSS: opaque red gives "rgba(255,0,0,255)".
QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor accent() { return QColor::fromRgba(Kvo::accent); }

// A name for tests and style sheets made of a label: "Értesítés hangja" -> "Értesítés_hangja".
QString nameOf(const QString &text) { return QString(text).replace(QLatin1Char(' '), QLatin1Char('_')); }

// Takes text that is already translated. Border and background are cleared because a style sheet
// set on a surrounding frame can reach the labels inside it; the size is appended as one more
// style declaration.
QLabel *muted(const QString &text, qreal size, QWidget *parent = nullptr) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent; %2")
                         .arg(css(KvoInk::muted()), text_size::css(size)));
    return l;
}

// The message shown in place of an empty list. Callers add it with a stretch of 1, so the centring
// works on the whole free area of the pane.
QLabel *centred(const QString &name, const QString &text) {
    QLabel *l = muted(text, 13);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The look comes from the dynamic property, not from a style sheet here. The glyph is optional;
// when given it is drawn in white at 16 pixels.
QPushButton *filled(const QString &name, const QString &text, std::optional<KvoGlyph> glyph = std::nullopt) {
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, KvoButton::filled);
    b->setCursor(Qt::PointingHandCursor);
    if (glyph) b->setIcon(KvoIcons::icon(*glyph, QColor(Qt::white), 16));
    return b;
}

// A vertically scrolling pane over the dialog's own background.
QScrollArea *scrolling(const QString &name, QWidget *content) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(name);
    // The content takes the width of the viewport. With the horizontal bar switched off below,
    // that is what makes long labels wrap instead of running out of sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches the content widget: the area's child is its viewport, and the
    // viewport's child is the content.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

QToolButton *iconButton(const QString &name, KvoGlyph glyph, const QString &tip, const QColor &ink) {
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(KvoIcons::icon(glyph, ink, 16));
    b->setToolTip(tip);
    return b;
}

// The round avatar of an account card: the accent colour with a white mail icon, or a white
// "G" for a Google account.
QLabel *avatar(bool google) {
    // The picture is drawn at twice the size, 34 × 2 = 68 pixels a side, and marked with that
    // ratio. The painter below therefore works in logical units, where the circle is 34 wide, and
    // the result stays sharp on a high density screen.
    const int side = 34;
    const qreal dpr = 2.0;
    QPixmap pm(int(side * dpr), int(side * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(accent());
    p.drawEllipse(QRectF(0, 0, side, side));
    if (google) {
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(18);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QStringLiteral("G"));
    } else {
        // An 18 wide icon in a 34 wide circle leaves (34 - 18) / 2 = 8 on each side.
        p.drawPixmap(QPointF(8, 8), KvoIcons::pixmap(KvoGlyph::envelope, Qt::white, 18));
    }
    // Painting has to be finished before the pixmap is handed to the label.
    p.end();
    auto *l = new QLabel;
    l->setObjectName(QStringLiteral("avatar"));
    l->setPixmap(pm);
    l->setFixedSize(side, side);
    return l;
}

}  // namespace

// The pages in the order the sidebar shows them. The key is what s_.ful holds, what pane()
// compares and what the button's object name ends in, as in "ful_general". A new page needs an
// entry here and a branch in pane(); without the branch its button would open the rules. The list
// is built on the first call and shared afterwards.
const QList<Ful> &EmailSettingsDialog::fulok() {
    static const QList<Ful> list{
        {"general", "Általános", KvoGlyph::gear},
        {"accounts", "Fiókok", KvoGlyph::envelope},
        {"junk", "Levélszemét", KvoGlyph::close},
        {"fonts", "Betűk és színek", KvoGlyph::formatColorText},
        {"viewing", "Megjelenítés", KvoGlyph::eye},
        {"composing", "Levélírás", KvoGlyph::pencil},
        {"signatures", "Aláírások", KvoGlyph::formatItalic},
        {"rules", "Szabályok", KvoGlyph::formatListBulleted},
        {"privacy", "Adatvédelem", KvoGlyph::lock},
    };
    return list;
}

EmailSettingsDialog::EmailSettingsDialog(QWidget *parent) : EmailSettingsDialog(parent, Options{}) {}

// Sets up the frame of the dialog and starts load(); no pane is built here. A missing store is
// replaced by the program's own one. A missing client is filled in only if the backend client
// already exists, so options_.client can stay null and is passed on to SignatureStore that way.
EmailSettingsDialog::EmailSettingsDialog(QWidget *parent, Options options) : QDialog(parent), options_(options) {
    setObjectName(QStringLiteral("emailSettingsDialog"));
    setWindowTitle(t(QStringLiteral("Levelezés beállításai")));
    if (!options_.store) options_.store = &mail_accounts::programStore();
    if (!options_.client && backend::BackendClient::hasInstance()) options_.client = &backend::BackendClient::instance();
    // The signature's text lives in a document owned by the dialog, not in the editor, because the
    // editor is replaced at each rebuild. Unsaved typing thus survives a visit to another pane.
    s_.sigCtl = new QTextDocument(this);
    // QPlainTextEdit accepts only a document that has this kind of layout, so it has to be set
    // before signatures() hands the document to an editor.
    s_.sigCtl->setDocumentLayout(new QPlainTextDocumentLayout(s_.sigCtl));
    connect(s_.sigCtl, &QTextDocument::contentsChanged, this, [this] {
        // Text put in by load() or signatureFromProfile() also fires this signal. Those two set
        // sigSaved themselves, so the flag keeps this handler out of their way and only typing by
        // the user counts as a change here.
        if (settingSignature_) return;
        s_.sigSaved = false;
        updateSignatureFooter();
    });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);
    // The loader is the first page of the stack and the one on show until build() adds the
    // settings frame and switches to it.
    auto *loading = new QWidget(stack_);
    auto *centre = new QVBoxLayout(loading);
    centre->addStretch();
    centre->addWidget(new KvoLoader(loading, 82), 0, Qt::AlignCenter);
    centre->addStretch();
    stack_->addWidget(loading);

    // 760 × 580, within the window it opens over.
    QSize size(760, 580);
    if (parent && parent->window()) {
        // Leaves 24 pixels of the parent window in each direction, then applies the minimum last
        // so that it wins. A 700 × 500 window gives 676 × 476; a 500 × 400 window gives 476 × 376,
        // which is raised to 560 × 420 and so is larger than the window itself.
        const QSize room = parent->window()->size() - QSize(24, 24);
        size = size.boundedTo(room).expandedTo(QSize(560, 420));
    }
    resize(size);
    // Must come after the stack and the signature document are made, as load() fills the document
    // and ends in build(), which needs the stack.
    launchBound(this, QStringLiteral("mail settings"), [this] { return load(); });
}

EmailSettingsDialog::~EmailSettingsDialog() = default;

// Reads everything into locals first and fills s_ only after the last wait, so a dialog closed in
// the meantime is not touched. s_.prefs is set as the final field: while it is null, build() and
// storeValue() do nothing, which keeps a half loaded dialog from being shown or written back.
QCoro::Task<> EmailSettingsDialog::load() {
    QPointer<EmailSettingsDialog> self(this);
    std::unique_ptr<QSettings> prefs = AppPaths::settings();
    EmailStore *store = options_.store;
    const QList<EmailAccount> accounts = co_await store->loadAll();
    // The dialog can be closed and deleted during a wait. The QPointer is a local of the coroutine
    // and turns null then, so it can be asked where "this" no longer can.
    if (!self) co_return;
    const std::optional<EmailAccount> active = co_await store->load();
    if (!self) co_return;
    const QString signature = SignatureStore(options_.client).load().value_or(QString());
    const QList<MailRule> rules = MailRuleStore::load();
    QString folder;
    try {
        folder = mail_text::letoltesekUt();
    } catch (...) {
        // A folder that can't be found out doesn't stop the dialog: the path stays empty and
        // general() shows a placeholder text for it.
        folder.clear();
    }
    bool fetchOk = false;
    const int fetch = prefs->value(QStringLiteral("email_fetch"), 30).toInt(&fetchOk);
    // Text that is no number, zero and negative values all become 30. Any other number is kept,
    // even one the box doesn't offer: 40 stays 40 here.
    s_.fetchCount = fetchOk && fetch > 0 ? fetch : 30;
    s_.tabs = prefs->value(QStringLiteral("email_tabs"), true).toBool();
    // This observable is brought in line with the stored value before build(), because the switch
    // in general() takes its first state from the observable and not from s_.
    emailNotifySystem().set(prefs->value(QStringLiteral("email_notify_system"), true).toBool());
    s_.junkOn = prefs->value(QStringLiteral("email_junk_on"), false).toBool();
    s_.blocked = prefs->value(QStringLiteral("email_blocked")).toStringList();
    s_.accounts = accounts;
    // Kept in lower case, since addresses are compared without regard to case. It is empty when
    // there is no active account.
    s_.activeEmail = active ? active->email.toLower() : QString();
    // The flag silences the document's change handler while the stored text is put in; what has
    // just been read counts as saved.
    settingSignature_ = true;
    s_.sigCtl->setPlainText(signature);
    settingSignature_ = false;
    s_.sigSaved = true;
    s_.rules = rules;
    s_.letoltesMappa = folder;
    s_.prefs = std::move(prefs);
    build();
}

// A request for the page already shown is ignored, so it doesn't lose its scroll position to a
// rebuild. Before load() has finished, only the key is remembered, because build() returns early;
// the first build then opens that page.
void EmailSettingsDialog::setFul(const QString &key) {
    if (s_.ful == key) return;
    s_.ful = key;
    build();
}

void EmailSettingsDialog::rebuildLater() {
    // After the signal of the control that asked has returned: the rebuild deletes that control.
    QTimer::singleShot(0, this, [this] { build(); });
}

// For the settings kept in s_ and not in an observable. The caller updates s_ itself, before or
// after; a call made before load() has finished is dropped, as there is no store to write to yet.
void EmailSettingsDialog::storeValue(const QString &key, const QVariant &value) {
    if (!s_.prefs) return;
    s_.prefs->setValue(key, value);
    AppPaths::commitSettings(*s_.prefs);
}

// Replaces the whole frame, sidebar included, with one made from s_. Nothing is carried over from
// the old widgets, so scroll positions and focus are lost and half typed text survives only where
// it is mirrored in s_.
void EmailSettingsDialog::build() {
    if (!s_.prefs) return;
    auto *frame = new QWidget(stack_);
    frame->setObjectName(QStringLiteral("settingsFrame"));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(oldalsav());
    auto *divider = new QFrame(frame);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(css(KvoInk::line())));
    row->addWidget(divider);

    auto *content = new QWidget(frame);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(20, 12, 12, 16);
    col->setSpacing(10);
    auto *head = new QHBoxLayout;
    QString label;
    for (const Ful &f : fulok())
        if (s_.ful == QLatin1String(f.key)) label = t(QString::fromUtf8(f.hu));
    // A key that isn't in the list gets the title of the rules page, in step with pane(), which
    // falls back to the rules for it as well.
    if (label.isEmpty()) label = t(QStringLiteral("Szabályok"));
    auto *title = new QLabel(label, content);
    title->setObjectName(QStringLiteral("paneTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    text_size::apply(tf, 18);
    title->setFont(tf);
    head->addWidget(title, 1);
    QToolButton *close = iconButton(QStringLiteral("closeButton"), KvoGlyph::close, t(QStringLiteral("Bezárás")), KvoInk::text2());
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    head->addWidget(close);
    col->addLayout(head);
    // These two belong to the old frame. They are cleared before pane() runs, because signatures()
    // sets them again for its own widgets; on another pane they stay null, and
    // updateSignatureFooter() then has nothing to touch.
    sigWarning_ = nullptr;
    sigSave_ = nullptr;
    col->addWidget(pane(), 1);
    row->addWidget(content, 1);

    // There is no old frame on the first build, when only the loader is in the stack.
    // removeWidget() takes a page out without deleting it, so the frame is deleted separately, and
    // only once control is back in the event loop.
    if (frame_) {
        stack_->removeWidget(frame_);
        frame_->deleteLater();
    }
    frame_ = frame;
    stack_->addWidget(frame);
    stack_->setCurrentWidget(frame);
}

// Makes the column of page buttons anew for each build, with the open page marked by a bold label,
// an accent coloured icon and a highlighted background. No button changes its own look on a click;
// the rebuild does it.
QWidget *EmailSettingsDialog::oldalsav() {
    auto *side = new QWidget;
    side->setObjectName(QStringLiteral("oldalsav"));
    side->setFixedWidth(186);
    auto *col = new QVBoxLayout(side);
    col->setContentsMargins(10, 14, 10, 14);
    col->setSpacing(2);
    const QColor highlight = QColor::fromRgba(Kvo::t(this).selected);
    for (const Ful &f : fulok()) {
        // Keys are plain ASCII, while the labels hold accented letters and have to be read as
        // UTF-8.
        const QString key = QString::fromLatin1(f.key);
        const bool open = s_.ful == key;
        auto *b = new QToolButton(side);
        b->setObjectName(QStringLiteral("ful_") + key);
        b->setText(t(QString::fromUtf8(f.hu)));
        b->setIcon(KvoIcons::icon(f.glyph, open ? accent() : KvoInk::text2(), 18));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setProperty("open", open);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(34);
        QFont font = b->font();
        font.setBold(open);
        b->setFont(font);
        b->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 4px 8px; border: none; border-radius: 8px; "
                                        "background: %1; }")
                             .arg(open ? css(highlight) : QStringLiteral("transparent")));
        // setFul() rebuilds the frame this button is part of, so it runs after the click has been
        // fully handled.
        connect(b, &QToolButton::clicked, this, [this, key] { QTimer::singleShot(0, this, [this, key] { setFul(key); }); });
        col->addWidget(b);
    }
    col->addStretch(1);
    return side;
}

// Turns the key into a freshly made page. "rules" has no test of its own and is reached through
// the last line, as is a key that matches nothing.
QWidget *EmailSettingsDialog::pane() {
    const QString &f = s_.ful;
    if (f == QLatin1String("general")) return general();
    if (f == QLatin1String("accounts")) return accountsPane();
    if (f == QLatin1String("junk")) return junk();
    if (f == QLatin1String("signatures")) return signatures();
    if (f == QLatin1String("viewing")) return viewing();
    if (f == QLatin1String("fonts")) return fonts();
    if (f == QLatin1String("composing")) return composing();
    if (f == QLatin1String("privacy")) return privacy();
    return rulesPane();
}

// ---- Row builders ----

QLabel *EmailSettingsDialog::cimke(const QString &cim) {
    // Translates its text here, so keret() and its callers pass on the raw Hungarian heading.
    auto *l = new QLabel(t(cim));
    l->setObjectName(QStringLiteral("cimke"));
    QFont f = l->font();
    f.setBold(true);
    f.setLetterSpacing(QFont::PercentageSpacing, 106);
    text_size::apply(f, 11.5);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(css(accent())));
    l->setContentsMargins(4, 6, 0, 2);
    return l;
}

// Groups rows in one rounded box, with a heading above it if one is given. The box has the
// stretch, so it grows with the space the caller grants: junk() and signatures() add the group
// with a stretch of 1 to fill the pane, while the others leave it at the height of its rows.
QWidget *EmailSettingsDialog::keret(const QList<QWidget *> &rows, const QString &cim) {
    auto *outer = new QWidget;
    auto *col = new QVBoxLayout(outer);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (!cim.isEmpty()) col->addWidget(cimke(cim));
    QFrame *box = roundedRowBox(QStringLiteral("keret"), rows);
    col->addWidget(box, 1);
    return outer;
}

// The common row: the label and an optional explanation on the left, the control on the right.
// Both texts are translated here. The object name is made from the untranslated label, so it
// doesn't change with the language: "Kompakt sűrűség" becomes "sor_Kompakt_sűrűség".
QWidget *EmailSettingsDialog::sor(const QString &label, QWidget *control, const QString &magyarazat) {
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("sor_") + nameOf(label));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *head = new QLabel(t(label), w);
    head->setObjectName(QStringLiteral("sorLabel"));
    head->setWordWrap(true);
    QFont f = head->font();
    text_size::apply(f, 13.5);
    head->setFont(f);
    head->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    texts->addWidget(head);
    if (!magyarazat.isEmpty()) {
        QLabel *sub = muted(t(magyarazat), 11.5, w);
        sub->setObjectName(QStringLiteral("magyarazat"));
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    if (control) {
        // The builders make their control without a parent, and the row takes it over here. From
        // then on it is deleted together with the row.
        control->setParent(w);
        row->addWidget(control, 0, Qt::AlignTop);
    }
    return w;
}

// A switch tied to a shared observable and to the stored preference of the same setting. The
// observable is captured by reference and has to outlive the dialog's widgets. It is read once,
// when the row is made; a change from elsewhere doesn't move a switch that is already on show.
QWidget *EmailSettingsDialog::kapcsolo(const QString &label, Observable<bool> &notifier, const QString &key,
                                       const QString &magyarazat) {
    auto *s = new KvoSwitch;
    s->setObjectName(QStringLiteral("switch_") + key);
    s->setCheckable(true);
    s->setChecked(notifier.value());
    // clicked comes from the user and not from setChecked(), so setting the first state above
    // writes nothing.
    connect(s, &KvoSwitch::clicked, this, [&notifier, key](bool on) {
        notifier.set(on);
        saveUiPref(key, on);
    });
    return sor(label, s, magyarazat);
}

// A drop-down tied to an observable and a stored preference. What is stored is the number paired
// with an option, not its position, so options can be reordered without changing what a stored
// value means. The first one has an extra role, as it is shown when the stored value isn't on
// offer.
QWidget *EmailSettingsDialog::valaszto(const QString &label, Observable<int> &notifier, const QString &key,
                                       const QList<std::pair<int, QString>> &options, const QString &magyarazat) {
    auto *c = new QComboBox;
    c->setObjectName(QStringLiteral("choice_") + key);
    for (const auto &[value, hu] : options) c->addItem(t(hu), value);
    // A stored value the row does not offer shows the first option; the store keeps it.
    const int at = c->findData(notifier.value());
    c->setCurrentIndex(at >= 0 ? at : 0);
    // activated fires on each pick by the user, even of the option already shown. That matters
    // when the first option only stands in for an unknown stored value: picking it still stores
    // it. setCurrentIndex() above doesn't fire it.
    connect(c, &QComboBox::activated, this, [c, &notifier, key](int i) {
        const QVariant v = c->itemData(i);
        if (!v.isValid()) return;
        notifier.set(v.toInt());
        saveUiPref(key, v.toInt());
    });
    return sor(label, c, magyarazat);
}

// A slider tied to an observable and a stored preference. QSlider counts in whole numbers, so a
// value is turned into half steps from the lower end and back. For the range 11 to 17 there are
// (17 - 11) * 2 = 12 steps; 13.5 sits at step (13.5 - 11) * 2 = 5, and step 5 gives 11 + 5 / 2.0 =
// 13.5 again.
QWidget *EmailSettingsDialog::csuszka(const QString &label, Observable<double> &notifier, const QString &key,
                                      const QString &magyarazat, std::pair<double, double> range) {
    const double lo = range.first, hi = range.second;
    auto *box = new QWidget;
    box->setFixedWidth(250);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto *slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("slider_") + key);
    // Steps of 0.5 between the ends.
    slider->setRange(0, int(std::lround((hi - lo) * 2)));
    // A stored value outside the range is clamped to the nearer end for the slider. This happens
    // before the signal is connected, so placing the slider doesn't write the clamped value back.
    slider->setValue(int(std::lround((std::clamp(notifier.value(), lo, hi) - lo) * 2)));
    auto *value = new QLabel(QString::number(notifier.value(), 'f', 1), box);
    value->setObjectName(QStringLiteral("sliderValue"));
    value->setMinimumWidth(34);
    row->addWidget(slider, 1);
    row->addWidget(value);
    // Runs at each step while the handle is dragged, not just on release. This is how the sample
    // text in fonts() can follow the movement, and it also means that each step is stored.
    connect(slider, &QSlider::valueChanged, this, [&notifier, key, lo, value](int step) {
        const double v = lo + step / 2.0;
        value->setText(QString::number(v, 'f', 1));
        notifier.set(v);
        saveUiPref(key, v);
    });
    return sor(label, box, magyarazat);
}

// ---- General ----

QWidget *EmailSettingsDialog::general() {
    // Built by hand and not with valaszto(), because this number lives in s_.fetchCount and goes
    // through storeValue() instead of an observable.
    auto *fetch = new QComboBox;
    fetch->setObjectName(QStringLiteral("choice_email_fetch"));
    for (int n : {30, 50, 100}) fetch->addItem(QString::number(n), n);
    const int at = fetch->findData(s_.fetchCount);
    // A stored count outside the three options shows as 30, and the stored number stays as it is
    // until the user picks one.
    fetch->setCurrentIndex(at >= 0 ? at : 0);
    connect(fetch, &QComboBox::activated, this, [this, fetch](int i) {
        const QVariant v = fetch->itemData(i);
        s_.fetchCount = v.isValid() ? v.toInt() : 30;
        storeValue(QStringLiteral("email_fetch"), s_.fetchCount);
    });

    auto *folder = new QLabel(s_.letoltesMappa.isEmpty() ? QStringLiteral("(nem elérhető)") : s_.letoltesMappa);
    folder->setObjectName(QStringLiteral("saveFolder"));
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->setWordWrap(true);
    folder->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    auto *folderBox = new QWidget;
    auto *folderCol = new QVBoxLayout(folderBox);
    folderCol->setContentsMargins(14, 10, 14, 10);
    folderCol->addWidget(folder);
    folderCol->addWidget(muted(t(QStringLiteral("A levélben lévő mellékletek ebbe a mappába mentődnek.")), 11.5));

    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 2, 6, 0);
    col->setSpacing(12);
    // The numbers are minutes, and 0 stands for checking by hand only.
    col->addWidget(keret({valaszto(QStringLiteral("Új levelek ellenőrzése"), emailCheckMin(), QStringLiteral("email_check_min"),
                                   {{0, QStringLiteral("Kézzel")},
                                    {1, QStringLiteral("1 perc")},
                                    {5, QStringLiteral("5 perc")},
                                    {15, QStringLiteral("15 perc")},
                                    {30, QStringLiteral("30 perc")}},
                                   QStringLiteral("A levelező magától újratölti a mappát.")),
                          sor(QStringLiteral("Betöltött levelek száma"), fetch)}));
    col->addWidget(keret(
        {kapcsolo(QStringLiteral("Értesítés új levélről"), emailNotifyNew(), QStringLiteral("email_notify_new"),
                  QStringLiteral("Automatikus ellenőrzésnél rövid jelzés, ha új levél jött.")),
         kapcsolo(QStringLiteral("Értesítés hangja"), emailNotifySound(), QStringLiteral("email_notify_sound"),
                  QStringLiteral("Rendszerhang új levélnél — háttérben ez az egyetlen jel.")),
         kapcsolo(QStringLiteral("Rendszer-értesítés új levélről"), emailNotifySystem(), QStringLiteral("email_notify_system"),
                  QStringLiteral("macOS Értesítési központ — csak akkor, ha az ablak nincs fókuszban vagy nem az Email "
                                 "fül aktív."))}));
    // Seconds until a message counts as read: 0 means at once on opening and -1 means it is left
    // to the user.
    col->addWidget(keret({valaszto(QStringLiteral("Olvasottnak jelölés"), emailMarkReadSec(), QStringLiteral("email_mark_read_sec"),
                                   {{0, QStringLiteral("Azonnal a megnyitáskor")},
                                    {2, QStringLiteral("2 másodperc olvasás után")},
                                    {5, QStringLiteral("5 másodperc olvasás után")},
                                    {-1, QStringLiteral("Soha (csak kézzel)")}},
                                   QStringLiteral("Késleltetve a listában lépkedve nem tűnik el a jelölés."))}));
    col->addWidget(keret({folderBox}, QStringLiteral("CSATOLMÁNYOK MENTÉSI HELYE")));
    col->addStretch(1);
    return scrolling(QStringLiteral("generalScroll"), page);
}

// ---- Accounts ----

QWidget *EmailSettingsDialog::accountsPane() {
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto *top = new QWidget;
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(14, 10, 14, 10);
    topRow->addWidget(muted(t(QStringLiteral("A gépre bekötött postafiókok.")), 13), 1);
    QPushButton *add = filled(QStringLiteral("addAccount"), t(QStringLiteral("Fiók hozzáadása")), KvoGlyph::plus);
    // The order matters: the signal goes out before accept() finishes the dialog, so that
    // showEmailSettings() has its answer by the time its wait ends.
    connect(add, &QPushButton::clicked, this, [this] {
        result_ = QStringLiteral("add");
        emit addRequested();
        accept();
    });
    topRow->addWidget(add, 0, Qt::AlignVCenter);
    col->addWidget(keret({top}));
    // With no accounts the page ends here, with the message in place of the list. The button for
    // adding one is already in place above it.
    if (s_.accounts.isEmpty()) {
        col->addWidget(centred(QStringLiteral("noAccounts"), t(QStringLiteral("Nincs bekötött fiók."))), 1);
        return page;
    }
    auto *list = new QWidget;
    auto *cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 6, 0);
    cards->setSpacing(8);
    for (const EmailAccount &a : s_.accounts) cards->addWidget(fiokKartya(a));
    cards->addStretch(1);
    col->addWidget(scrolling(QStringLiteral("accountList"), list), 1);
    return page;
}

// One card for one account. The active account is found by its lower case address and gets a 2
// pixel border in the accent colour and a small tag; the others have a 1 pixel line. The address
// and the active state are also set as properties, so a card can be told apart without reading its
// labels.
QWidget *EmailSettingsDialog::fiokKartya(const EmailAccount &account) {
    const bool active = account.email.toLower() == s_.activeEmail;
    const bool google = account.authType == QLatin1String("gmail_oauth");
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("fiokKartya"));
    card->setProperty("address", account.email);
    card->setProperty("active", active);
    // The rule names the card's id on purpose. QLabel is itself a QFrame, so a rule for plain
    // QFrame would draw the border around each label inside the card too.
    card->setStyleSheet(QStringLiteral("QFrame#fiokKartya { border: %1px solid %2; border-radius: 12px; background: palette(base); }")
                            .arg(active ? 2 : 1)
                            .arg(css(active ? accent() : KvoInk::line())));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 10, 10);
    row->setSpacing(12);
    row->addWidget(avatar(google), 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    // An account without a name shows its address in bold, and the address line below then repeats
    // it.
    auto *name = new QLabel(account.name.isEmpty() ? account.email : account.name, card);
    name->setObjectName(QStringLiteral("cardName"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    name->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    name->setMinimumWidth(40);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    first->addWidget(name, 0);
    if (active) {
        auto *pill = new QLabel(t(QStringLiteral("aktív")), card);
        pill->setObjectName(QStringLiteral("activePill"));
        // The same colour is used twice: both %1 markers are filled by the first argument.
        pill->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 8px; padding: 0 6px; %2")
                                .arg(css(accent()), text_size::css(11)));
        first->addWidget(pill, 0);
    }
    first->addStretch(1);
    lines->addLayout(first);
    const auto line = [&](const QString &objectName, const QString &text) {
        QLabel *l = muted(text, 12, card);
        l->setObjectName(objectName);
        // Undoes the wrapping that muted() switches on, so that an address or a server stays on
        // one line.
        l->setWordWrap(false);
        lines->addWidget(l);
    };
    line(QStringLiteral("cardAddress"), account.email);
    line(QStringLiteral("cardImap"), google ? QStringLiteral("Gmail (OAuth) — ") + account.imapHost
                                            : QStringLiteral("IMAP  %1:%2").arg(account.imapHost).arg(account.imapPort));
    line(QStringLiteral("cardSmtp"), QStringLiteral("SMTP  %1:%2").arg(account.smtpHost).arg(account.smtpPort));
    row->addLayout(lines, 1);
    auto *unlink = new QPushButton(t(QStringLiteral("Leválasztás")), card);
    unlink->setObjectName(QStringLiteral("unlink"));
    unlink->setProperty(kvoButtonProperty, KvoButton::text);
    unlink->setCursor(Qt::PointingHandCursor);
    unlink->setStyleSheet(QStringLiteral("color: %1;").arg(css(QColor::fromRgba(Kvo::error))));
    // The account is copied into the slot and again into the coroutine, because s_.accounts is
    // replaced while the unlinking runs and a reference into it would no longer be valid.
    connect(unlink, &QPushButton::clicked, this, [this, account] {
        launchBound(this, QStringLiteral("mail account unlink"), [this, account] { return levalaszt(account); });
    });
    row->addWidget(unlink, 0, Qt::AlignVCenter);
    return card;
}

// Asks first, then removes the account and reads the list and the active account again from the
// store, so the cards show what the store now holds and not what this code expects. The account is
// taken by value, which keeps it alive in the coroutine across the waits.
QCoro::Task<> EmailSettingsDialog::levalaszt(EmailAccount account) {
    QPointer<EmailSettingsDialog> self(this);
    auto *ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("unlinkDialog"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(t(QStringLiteral("Fiók leválasztása")));
    auto *col = new QVBoxLayout(ask);
    auto *title = new QLabel(t(QStringLiteral("Fiók leválasztása")), ask);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    col->addWidget(title);
    auto *text = new QLabel(account.email + QStringLiteral(" — ") +
                                t(QStringLiteral("a fiók lekerül erről a gépről (a levelek a szerveren maradnak). A többi "
                                                 "bekötött fiók megmarad.")),
                            ask);
    text->setObjectName(QStringLiteral("unlinkText"));
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    col->addWidget(text);
    addAnswerButtons(ask, col, t(QStringLiteral("Leválasztás")), QStringLiteral("unlinkCancel"), QStringLiteral("unlinkConfirm"));
    // open() returns at once, and the coroutine waits for the answer without blocking the event
    // loop. The question deletes itself on closing, so it is not used after the wait.
    ask->open();
    const int answer = co_await DialogFinished(ask);
    // Only the confirm answer goes on. Cancelling or closing the question leaves the account as it
    // was, and nothing is rebuilt.
    if (!self || answer != QDialog::Accepted) co_return;
    EmailStore *store = options_.store;
    co_await store->remove(account.email);
    if (!self) co_return;
    const QList<EmailAccount> accounts = co_await store->loadAll();
    if (!self) co_return;
    const std::optional<EmailAccount> active = co_await store->load();
    if (!self) co_return;
    s_.accounts = accounts;
    s_.activeEmail = active ? active->email.toLower() : QString();
    build();
}

// ---- Junk ----

QWidget *EmailSettingsDialog::junk() {
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto *sw = new KvoSwitch;
    sw->setObjectName(QStringLiteral("switch_email_junk_on"));
    sw->setCheckable(true);
    sw->setChecked(s_.junkOn);
    // The junk switch works on s_.junkOn and storeValue(), so it isn't made with kapcsolo(), which
    // needs an observable.
    connect(sw, &KvoSwitch::clicked, this, [this](bool on) {
        s_.junkOn = on;
        storeValue(QStringLiteral("email_junk_on"), on);
    });
    col->addWidget(keret({sor(QStringLiteral("Levélszemét-szűrés"), sw,
                              QStringLiteral("A tiltott feladók levelei a Beérkezőkből a Kukába kerülnek."))}));

    auto *body = new QWidget;
    auto *inner = new QVBoxLayout(body);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(8);
    auto *entry = new QHBoxLayout;
    // Starts from the text kept in s_.blockCtl, which follows each keystroke below. A half typed
    // entry is therefore still there after a row has been removed or another pane visited.
    auto *field = new QLineEdit(s_.blockCtl, body);
    field->setObjectName(QStringLiteral("blockField"));
    field->setPlaceholderText(t(QStringLiteral("pl. hirlevel@ vagy spamdomain.com")));
    field->setFixedHeight(34);
    QFont ff = field->font();
    text_size::apply(ff, 13);
    field->setFont(ff);
    connect(field, &QLineEdit::textChanged, this, [this](const QString &text) { s_.blockCtl = text; });
    connect(field, &QLineEdit::returnPressed, this, [this] { addBlocked(); });
    entry->addWidget(field, 1);
    QPushButton *add = filled(QStringLiteral("blockAdd"), t(QStringLiteral("Hozzáadás")));
    connect(add, &QPushButton::clicked, this, [this] { addBlocked(); });
    entry->addWidget(add);
    inner->addLayout(entry);
    if (s_.blocked.isEmpty()) {
        inner->addWidget(centred(QStringLiteral("noBlocked"), t(QStringLiteral("Még nincs tiltott feladó."))), 1);
    } else {
        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (const QString &e : std::as_const(s_.blocked)) {
            auto *r = new QWidget(list);
            r->setObjectName(QStringLiteral("blockedRow"));
            auto *h = new QHBoxLayout(r);
            h->setContentsMargins(4, 2, 0, 2);
            auto *icon = new QLabel(r);
            icon->setPixmap(KvoIcons::pixmap(KvoGlyph::close, QColor::fromRgba(Kvo::error), 16));
            h->addWidget(icon);
            auto *l = new QLabel(e, r);
            l->setObjectName(QStringLiteral("blockedEntry"));
            QFont lf = l->font();
            text_size::apply(lf, 13);
            l->setFont(lf);
            h->addWidget(l, 1);
            QToolButton *remove = iconButton(QStringLiteral("blockRemove"), KvoGlyph::close, t(QStringLiteral("Törlés")), KvoInk::muted());
            // Removing rebuilds the pane and with it this button, hence the delay. The slot has
            // its own copy of the entry, so the text stays valid while it is taken out of the
            // list.
            connect(remove, &QToolButton::clicked, this, [this, e] {
                QTimer::singleShot(0, this, [this, e] { removeBlocked(e); });
            });
            h->addWidget(remove);
            rows->addWidget(r);
        }
        rows->addStretch(1);
        inner->addWidget(scrolling(QStringLiteral("blockedList"), list), 1);
    }
    col->addWidget(keret({body}, QStringLiteral("TILTOTT FELADÓK")), 1);
    return page;
}

// Reads the typed text from s_.blockCtl and stores it trimmed and in lower case: "  Hirlevel@ "
// becomes "hirlevel@". Blank input does nothing. An entry already in the list isn't added twice,
// but the field is emptied all the same.
void EmailSettingsDialog::addBlocked() {
    const QString entry = s_.blockCtl.trimmed().toLower();
    if (entry.isEmpty()) return;
    if (!s_.blocked.contains(entry)) s_.blocked << entry;
    // Cleared at once, while the rebuild that empties the visible field comes later. A second call
    // in between finds nothing to add and returns.
    s_.blockCtl.clear();
    storeValue(QStringLiteral("email_blocked"), s_.blocked);
    rebuildLater();
}

// Rebuilds directly, so a slot of a widget in the pane has to delay the call, as the remove button
// does. An entry that is no longer in the list is ignored.
void EmailSettingsDialog::removeBlocked(const QString &entry) {
    const qsizetype at = s_.blocked.indexOf(entry);
    if (at < 0) return;
    s_.blocked.removeAt(at);
    storeValue(QStringLiteral("email_blocked"), s_.blocked);
    build();
}

// ---- Rules ----

void EmailSettingsDialog::saveRules() {
    try {
        MailRuleStore::saveAll(s_.rules);
    } catch (const std::exception &) {
        // Not reported: the next change writes the whole list again.
    }
}

QWidget *EmailSettingsDialog::rulesPane() {
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto *top = new QWidget;
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(14, 10, 14, 10);
    topRow->addWidget(muted(t(QStringLiteral("Az első találó szabály hajtódik végre a Beérkezők betöltésekor.")), 11.5), 1);
    QPushButton *add = filled(QStringLiteral("ruleAdd"), t(QStringLiteral("Új szabály")), KvoGlyph::plus);
    // addRule() rebuilds the pane that holds this button, so it waits until the click is done.
    connect(add, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { addRule(); }); });
    topRow->addWidget(add, 0, Qt::AlignVCenter);
    col->addWidget(keret({top}));
    if (s_.rules.isEmpty()) {
        col->addWidget(centred(QStringLiteral("noRules"), t(QStringLiteral("Még nincs szabály."))), 1);
        return page;
    }
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 6, 0);
    rows->setSpacing(8);
    // The cards follow the order of the list, which carries meaning: as the text above tells the
    // user, the first rule that matches is the one carried out. Each card gets its position, which
    // its slots use to find the rule again.
    for (int i = 0; i < s_.rules.size(); ++i) rows->addWidget(ruleRow(i));
    rows->addStretch(1);
    col->addWidget(scrolling(QStringLiteral("ruleList"), list), 1);
    return page;
}

// Edits one rule in place. The reference is used only while the card is built; the slots keep the
// index and go through s_.rules, because the list can move its elements when it changes. Adding
// and removing rebuild all the cards, which gives them fresh indexes.
QWidget *EmailSettingsDialog::ruleRow(int index) {
    const MailRule &rule = s_.rules[index];
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("ruleRow_%1").arg(index));
    card->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 10px; background: palette(base); }")
                            .arg(card->objectName(), css(KvoInk::line())));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(10, 6, 6, 6);
    row->setSpacing(6);
    const auto text = [&](const QString &hu) {
        auto *l = new QLabel(t(hu), card);
        l->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
        row->addWidget(l);
    };
    // Serves both drop-downs of the card. The pointer to member says which text of the rule is
    // read from and written to, so the field and the action need no code of their own.
    const auto choice = [&](const QString &name, const QList<std::pair<QString, QString>> &options, const QString &current,
                            const QString &fallback, QString MailRule::*member) {
        auto *c = new QComboBox(card);
        c->setObjectName(name);
        for (const auto &[value, hu] : options) c->addItem(t(hu), value);
        // findData() gives -1 for a value that isn't on offer, and max() turns that into the first
        // option. The rule itself keeps its value until the user picks something.
        c->setCurrentIndex(std::max(0, c->findData(current)));
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(5);
        connect(c, &QComboBox::activated, this, [this, c, index, fallback, member](int i) {
            // A slot can outlast its rule until the old card has been deleted. The check keeps
            // such an index from reading past the end of the list.
            if (index >= s_.rules.size()) return;
            const QVariant v = c->itemData(i);
            s_.rules[index].*member = v.isValid() ? v.toString() : fallback;
            saveRules();
        });
        row->addWidget(c);
    };
    text(QStringLiteral("Ha"));
    choice(QStringLiteral("ruleField"), {{"from", "Feladó"}, {"subject", "Tárgy"}}, rule.mezo, QStringLiteral("from"),
           &MailRule::mezo);
    text(QStringLiteral("tartalmazza:"));
    auto *field = new QLineEdit(rule.szoveg, card);
    field->setObjectName(QStringLiteral("ruleText"));
    field->setFixedHeight(30);
    QFont ff = field->font();
    text_size::apply(ff, 12.5);
    field->setFont(ff);
    field->setCursorPosition(int(rule.szoveg.size()));
    field->setMinimumWidth(60);
    // Each keystroke writes the whole rule list. There is no rebuild here, because it would
    // replace the field and take the focus away in the middle of typing.
    connect(field, &QLineEdit::textChanged, this, [this, index](const QString &value) {
        if (index >= s_.rules.size()) return;
        s_.rules[index].szoveg = value;
        saveRules();
    });
    row->addWidget(field, 1);
    auto *arrow = new QLabel(QStringLiteral("→"), card);
    arrow->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;").arg(css(KvoInk::muted())));
    row->addWidget(arrow);
    choice(QStringLiteral("ruleAction"),
           {{"archive", "Archiválás"}, {"delete", "Törlés"}, {"read", "Olvasottnak jelölés"}, {"star", "Csillagozás"}},
           rule.akcio, QStringLiteral("archive"), &MailRule::akcio);
    QToolButton *remove = iconButton(QStringLiteral("ruleRemove"), KvoGlyph::close, t(QStringLiteral("Törlés")), KvoInk::muted());
    connect(remove, &QToolButton::clicked, this, [this, index] { QTimer::singleShot(0, this, [this, index] { removeRule(index); }); });
    row->addWidget(remove);
    return card;
}

// The new rule goes to the end of the list, after those that already exist, and is stored at once
// with its default values, before the user has filled anything in.
void EmailSettingsDialog::addRule() {
    s_.rules << MailRule{};
    saveRules();
    build();
}

// The index dates from the time the card was built, and the call arrives one event loop turn after
// the click. It is therefore checked against the list as it is now.
void EmailSettingsDialog::removeRule(int index) {
    if (index < 0 || index >= s_.rules.size()) return;
    s_.rules.removeAt(index);
    saveRules();
    build();
}

// ---- Signatures ----

QWidget *EmailSettingsDialog::signatures() {
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(14, 10, 14, 12);
    col->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *label = new QLabel(t(QStringLiteral("Aláírás (projektenként külön mentődik)")), body);
    label->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    head->addWidget(label, 1);
    auto *fromProfile = new QPushButton(t(QStringLiteral("Alap a profilból")), body);
    fromProfile->setObjectName(QStringLiteral("sigFromProfile"));
    fromProfile->setProperty(kvoButtonProperty, KvoButton::text);
    fromProfile->setCursor(Qt::PointingHandCursor);
    // The work waits for the profile, so it runs as a coroutine. Until it has finished, the editor
    // keeps its text and can still be used.
    connect(fromProfile, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("signature from profile"), [this] { return signatureFromProfile(); });
    });
    head->addWidget(fromProfile);
    col->addLayout(head);
    auto *editor = new QPlainTextEdit(body);
    editor->setObjectName(QStringLiteral("sigEditor"));
    // Shows the dialog's own document. The editor doesn't become its owner, so the text stays when
    // this pane is deleted.
    editor->setDocument(s_.sigCtl);
    editor->setPlaceholderText(QStringLiteral("pl. Üdvözlettel,\nKovács Anna — location manager"));
    QFont ef = editor->font();
    text_size::apply(ef, 13);
    editor->setFont(ef);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 6px; }")
                              .arg(css(KvoInk::line())));
    col->addWidget(editor, 1);
    auto *foot = new QHBoxLayout;
    // The label and the save button are kept as members so that updateSignatureFooter() can reach
    // them while the user types. build() resets both before it makes the next pane.
    sigWarning_ = new QLabel(t(QStringLiteral("Nem mentett módosítás")), body);
    sigWarning_->setObjectName(QStringLiteral("sigWarning"));
    sigWarning_->setStyleSheet(QStringLiteral("color: #E0A030; border: none; background: transparent; %1").arg(text_size::css(11.5)));
    foot->addWidget(sigWarning_);
    foot->addStretch(1);
    sigSave_ = filled(QStringLiteral("sigSave"), t(QStringLiteral("Aláírás mentése")));
    connect(sigSave_, &QPushButton::clicked, this, [this] { saveSignature(); });
    foot->addWidget(sigSave_);
    col->addLayout(foot);
    // The pane can be opened again with unsaved text from an earlier visit, so the footer has to
    // match s_.sigSaved from the start.
    updateSignatureFooter();
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(keret({body}), 1);
    return page;
}

// Shows the warning and enables the button exactly while there is unsaved text. Both pointers can
// be null: signatureFromProfile() may finish after the user has moved on to another pane, and then
// only the flag in s_ counts.
void EmailSettingsDialog::updateSignatureFooter() {
    if (sigWarning_) sigWarning_->setVisible(!s_.sigSaved);
    if (sigSave_) sigSave_->setEnabled(!s_.sigSaved);
}

// The text is taken from the document and not from the editor. The next change to it clears the
// saved state again.
void EmailSettingsDialog::saveSignature() {
    SignatureStore(options_.client).save(s_.sigCtl->toPlainText());
    s_.sigSaved = true;
    updateSignatureFooter();
}

// Puts a signature made from the profile into the editor but doesn't store it. The result replaces
// whatever is in the editor when it arrives and is marked as unsaved, so it is stored only when
// the user presses the save button.
QCoro::Task<> EmailSettingsDialog::signatureFromProfile() {
    QPointer<EmailSettingsDialog> self(this);
    // The active account's address as stored; none without an active account.
    QString address;
    for (const EmailAccount &a : std::as_const(s_.accounts))
        if (a.email.toLower() == s_.activeEmail) address = a.email;
    // s_.activeEmail is in lower case, so the account list is asked first for the spelling as
    // stored. If the active address isn't in that list, the lower case form is used.
    if (address.isEmpty()) address = s_.activeEmail;
    // A local of the coroutine, so it stays alive in the coroutine's frame while the task made
    // from it is awaited.
    const SignatureStore signatures(options_.client);
    QCoro::Task<QString> making = signatures.defaultFromProfile(address);
    const QString text = co_await std::move(making);
    if (!self) co_return;
    // Keeps the document's change handler quiet during the replacement; the unsaved mark and the
    // footer are set once, just below.
    settingSignature_ = true;
    s_.sigCtl->setPlainText(text);
    settingSignature_ = false;
    s_.sigSaved = false;
    updateSignatureFooter();
}

// ---- Viewing ----

QWidget *EmailSettingsDialog::viewing() {
    // The category tabs are the mail screen's own key, written straight into the store.
    auto *tabs = new KvoSwitch;
    tabs->setObjectName(QStringLiteral("switch_email_tabs"));
    tabs->setCheckable(true);
    tabs->setChecked(s_.tabs);
    connect(tabs, &KvoSwitch::clicked, this, [this](bool on) {
        s_.tabs = on;
        storeValue(QStringLiteral("email_tabs"), on);
        rebuildLater();
    });
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 2, 6, 0);
    col->setSpacing(12);
    col->addWidget(keret({valaszto(QStringLiteral("Előnézet sorainak száma"), emailPreviewLines(), QStringLiteral("email_preview_lines"),
                                   {{0, QStringLiteral("Nincs")}, {1, QStringLiteral("1 sor")}, {2, QStringLiteral("2 sor")}},
                                   QStringLiteral("A levél elejéből mennyi látszódjon a listasorban.")),
                          kapcsolo(QStringLiteral("Olvasatlan levelek félkövéren"), emailUnreadBold(), QStringLiteral("email_unread_bold")),
                          kapcsolo(QStringLiteral("Kompakt sűrűség"), emailCompact(), QStringLiteral("email_compact"),
                                   QStringLiteral("Alacsonyabb sorok, több levél egy képernyőn."))}));
    col->addWidget(keret({kapcsolo(QStringLiteral("Beszélgetés-csoportosítás"), emailThreading(), QStringLiteral("email_threading"),
                                   QStringLiteral("Az egy témához tartozó levelek egy sorba fogva (szálazva).")),
                          kapcsolo(QStringLiteral("Legfrissebb üzenet felül"), emailNewestTop(), QStringLiteral("email_newest_top"),
                                   QStringLiteral("Kikapcsolva a régebbi levelek kerülnek a lista elejére.")),
                          sor(QStringLiteral("Kategóriafülek a Beérkezőkben"), tabs)}));
    col->addStretch(1);
    return scrolling(QStringLiteral("viewingScroll"), page);
}

// ---- Fonts and colours ----

const QList<QRgb> &EmailSettingsDialog::szintPaletta() {
    // Plain RGB values with the top byte, the alpha, left at 0. Whoever compares them with a
    // QColor has to mask off its alpha first, as szintSor() does.
    static const QList<QRgb> palette{0x1E88E5, 0x2E7D32, 0xC62828, 0x6A1B9A, 0xEF6C00, 0x00838F, 0x546E7A};
    return palette;
}

QWidget *EmailSettingsDialog::fonts() {
    auto *sample = new QLabel(t(QStringLiteral("Minta: Szia! A holnapi recce 9:00-kor indul a bázisról.")));
    sample->setObjectName(QStringLiteral("fontSample"));
    sample->setWordWrap(true);
    sample->setContentsMargins(14, 12, 14, 12);
    // The sample follows the message font size while the slider moves.
    const auto sampleLook = [sample] {
        sample->setStyleSheet(QStringLiteral("border: none; background: transparent; font-size: %1px;")
                                  .arg(emailFontSize().value(), 0, 'f', 1));
        // Line height 1.45 of the size.
        sample->setText(QStringLiteral("<div style=\"line-height: 145%;\">%1</div>")
                            .arg(t(QStringLiteral("Minta: Szia! A holnapi recce 9:00-kor indul a bázisról.")).toHtmlEscaped()));
    };
    sample->setTextFormat(Qt::RichText);
    sampleLook();
    // The label is the context of the connection, which ends when a rebuild deletes it. The
    // observable lives on after the pane; without a context it would go on calling into a deleted
    // label.
    connect(&emailFontSize(), &ObservableBase::changed, sample, sampleLook);

    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 2, 6, 0);
    col->setSpacing(12);
    col->addWidget(keret({csuszka(QStringLiteral("Lista betűmérete"), emailListFontSize(), QStringLiteral("email_list_font"),
                                  QStringLiteral("A levéllista sorainak betűmérete."), {11, 17}),
                          csuszka(QStringLiteral("Üzenet betűmérete"), emailFontSize(), QStringLiteral("email_font_size"),
                                  QStringLiteral("Az olvasó és az író mező betűmérete."), {12, 18})}));
    col->addWidget(keret({sample}));
    col->addWidget(keret({kapcsolo(QStringLiteral("Idézett szöveg színezése"), emailQuoteColor(), QStringLiteral("email_quote_color"),
                                   QStringLiteral("Az előzmény-kártyák szövege és csíkja szintenként más színt kap."))}));
    // The level colours while quote colouring is on; they stay stored while hidden.
    const QList<QColor> colours = emailQuoteColorList();
    QWidget *levels = keret({szintSor(0, colours), szintSor(1, colours), szintSor(2, colours)}, QStringLiteral("SZINT-SZÍNEK"));
    levels->setObjectName(QStringLiteral("szintSzinek"));
    levels->setVisible(emailQuoteColor().value());
    // Tied to the group for the same reason: the connection goes away with it. The visibility
    // follows the switch directly, with no rebuild.
    connect(&emailQuoteColor(), &ObservableBase::changed, levels, [levels] { levels->setVisible(emailQuoteColor().value()); });
    col->addWidget(levels);
    col->addStretch(1);
    return scrolling(QStringLiteral("fontsScroll"), page);
}

// One row of colour swatches for a quote level, counted from 0 here and from 1 in the label. The
// list must not be empty; if it is shorter than the levels, its colours repeat, so with two
// colours level 2 gets the first one again.
QWidget *EmailSettingsDialog::szintSor(int level, const QList<QColor> &colours) {
    // QColor::rgb() has the alpha set, as in 0xFF1E88E5, while the palette holds 0x1E88E5. Without
    // the mask no swatch would be marked as chosen. A colour that isn't in the palette leaves the
    // row without a mark.
    const QRgb current = colours[level % colours.size()].rgb() & 0xFFFFFF;
    auto *swatches = new QWidget;
    auto *row = new QHBoxLayout(swatches);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QColor ring = QColor::fromRgba(Kvo::t(this).text);
    for (const QRgb colour : szintPaletta()) {
        auto *b = new QToolButton(swatches);
        // Six digits padded with zeros, so 0x00838F gives "swatch_00838F" and not "swatch_838F".
        // The style sheet below needs the padding as well, as it expects a full six digit colour.
        b->setObjectName(QStringLiteral("swatch_") + QStringLiteral("%1").arg(colour, 6, 16, QLatin1Char('0')).toUpper());
        b->setFixedSize(22, 22);
        b->setCursor(Qt::PointingHandCursor);
        const bool chosen = colour == current;
        b->setProperty("chosen", chosen);
        b->setStyleSheet(QStringLiteral("QToolButton { background: #%1; border-radius: 11px; border: %2; }")
                             .arg(colour, 6, 16, QLatin1Char('0'))
                             .arg(chosen ? QStringLiteral("2px solid %1").arg(css(ring)) : QStringLiteral("none")));
        connect(b, &QToolButton::clicked, this, [this, level, colour] { szintSzin(level, colour); });
        row->addWidget(b);
    }
    QWidget *r = sor(QStringLiteral("%1. ").arg(level + 1) + t(QStringLiteral("szint")), swatches);
    // The label already holds translated text, so the name sor() made from it would depend on the
    // language. It is replaced by one made from the level.
    r->setObjectName(QStringLiteral("szintSor_%1").arg(level));
    return r;
}

// Changes one entry of the comma separated colour text and stores the whole of it. With "2E7D32"
// stored, picking 0xC62828 for level 2 first fills the list up to 2E7D32, 1E88E5, 1E88E5 and then
// stores "2E7D32,1E88E5,C62828". A level outside 0 to 2 is ignored.
void EmailSettingsDialog::szintSzin(int level, QRgb colour) {
    if (level < 0 || level > 2) return;
    // The stored text as it stands: the other entries keep their blanks or "#".
    // A blank text holds no entries (not one empty entry, which would leave level 1 blank).
    const QString current = emailQuoteColors().value();
    QStringList entries = current.trimmed().isEmpty() ? QStringList() : current.split(QLatin1Char(','));
    while (entries.size() < 3) entries << QStringLiteral("1E88E5");
    entries[level] = QStringLiteral("%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
    // Entries after the third are dropped on writing, as there are three levels.
    const QString stored = entries.mid(0, 3).join(QLatin1Char(','));
    emailQuoteColors().set(stored);
    saveUiPref(QStringLiteral("email_quote_colors"), stored);
    // The ring around the chosen swatch is set when the row is made, so it moves only with a
    // rebuild, which has to wait for the swatch's own click to end.
    rebuildLater();
}

// ---- Composing ----

QWidget *EmailSettingsDialog::composing() {
    // The rows here work on shared observables through the row builders, so this pane has no state
    // in s_ and a change needs no rebuild.
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 2, 6, 0);
    col->setSpacing(12);
    col->addWidget(keret({kapcsolo(QStringLiteral("Válasznál az eredeti levél idézése"), emailQuoteReply(), QStringLiteral("email_quote_reply"),
                                   QStringLiteral("A válasz alá bekerülnek az eredeti sorai (\u201E> \").")),
                          kapcsolo(QStringLiteral("Aláírás automatikus hozzáfűzése"), emailSigAuto(), QStringLiteral("email_sig_auto"),
                                   QStringLiteral("Az Aláírások fülön megadott szöveg kerül a levél aljára."))}));
    col->addWidget(keret({kapcsolo(QStringLiteral("Másolat magamnak (Cc)"), emailCcSelf(), QStringLiteral("email_cc_self"),
                                   QStringLiteral("A saját címed látható másolatként kerül a levélre.")),
                          kapcsolo(QStringLiteral("Rejtett másolat magamnak (Bcc)"), emailBccSelf(), QStringLiteral("email_bcc_self"),
                                   QStringLiteral("A címzett nem látja, hogy magadnak is elküldted."))}));
    // The numbers are the seconds a message is held back, with 0 for sending without a delay.
    col->addWidget(keret({valaszto(QStringLiteral("Küldés visszavonása"), emailUndoSendSec(), QStringLiteral("email_undo_send_sec"),
                                   {{0, QStringLiteral("Kikapcsolva")},
                                    {5, QStringLiteral("5 másodperc")},
                                    {10, QStringLiteral("10 másodperc")},
                                    {20, QStringLiteral("20 másodperc")},
                                    {30, QStringLiteral("30 másodperc")}},
                                   QStringLiteral("Küldés után ennyi ideig meggondolhatod magad — a levél csak utána megy ki.")),
                          kapcsolo(QStringLiteral("Piszkozat automatikus mentése"), emailDraftAutosave(), QStringLiteral("email_draft_autosave"),
                                   QStringLiteral("A félkész levél 20 másodpercenként és bezáráskor a Piszkozatok mappába kerül."))}));
    col->addStretch(1);
    return scrolling(QStringLiteral("composingScroll"), page);
}

// ---- Privacy ----

QWidget *EmailSettingsDialog::privacy() {
    auto *info = new QWidget;
    auto *row = new QHBoxLayout(info);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto *shield = new QLabel(info);
    shield->setPixmap(KvoIcons::pixmap(KvoGlyph::verified, accent(), 22));
    shield->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    row->addWidget(shield, 0, Qt::AlignTop);
    // The parent is given here because the label is added to a layout of its own making and not
    // through sor(), which would otherwise set it.
    QLabel *text = muted(t(QStringLiteral("A hírlevelekbe gyakran raknak egy láthatatlan, 1×1 pixeles képet (követő-pixelt). Ha ez "
                                           "letöltődik, a feladó megtudja, hogy MIKOR és HÁNYSZOR nyitottad meg a levelet — és "
                                           "nagyjából azt is, hol vagy. Blokkolva a külső képek csak akkor töltődnek le, ha te "
                                           "kéred a levél tetején lévő sávon.")),
                         12.5, info);
    text->setObjectName(QStringLiteral("privacyInfo"));
    row->addWidget(text, 1);
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 2, 6, 0);
    col->setSpacing(12);
    // The one setting of this pane. The box below it holds only the explanation.
    col->addWidget(keret({kapcsolo(QStringLiteral("Távoli tartalom blokkolása"), emailBlockRemote(), QStringLiteral("email_block_remote"),
                                   QStringLiteral("A levélben lévő külső képek csak kérésre töltődnek be."))}));
    col->addWidget(keret({info}));
    col->addStretch(1);
    return scrolling(QStringLiteral("privacyScroll"), page);
}

// Opens the dialog and waits for it to close. The answer is "add" if the user asked for a new
// account, which the caller then has to carry out, and empty however else the dialog was closed.
// Changes made in the panes are not part of the answer, as the dialog stores them itself.
QCoro::Task<std::optional<QString>> showEmailSettings(QWidget *parent, EmailSettingsDialog::Options options) {
    auto *dialog = new EmailSettingsDialog(parent, options);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing, so the answer is kept outside it. The slot and this
    // coroutine share it, and it can still be read after the wait, when the dialog may no longer
    // be used.
    auto result = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &EmailSettingsDialog::addRequested, dialog, [result] { *result = QStringLiteral("add"); });
    dialog->open();
    co_await DialogFinished(dialog);
    co_return *result;
}
