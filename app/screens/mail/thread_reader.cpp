/*
 * Shows one mail thread as a column of open cards, one-line collapsed rows and bubbles that stand
 * for long collapsed runs. User actions change sets kept by message key and then call build, which
 * compares signatures with its last pass and keeps the cards that did not change. Opening a
 * message also queues its body; one coroutine drains that queue into loaded_, and uzenet puts the
 * fetched version in place of the listed one for display. Opening starts the read marking too, by
 * timer or after a paint, and jelol checks the message again before reporting it.
 */
#include "screens/mail/thread_reader.h"

#include <QCoroSignal>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "screens/mail/thread_export.h"
#include "screens/mail/thread_list.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/frame/run_reported.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_threads.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/elided_line.h"
#include "widgets/mail_body_view.h"
#include "widgets/mail_html_view.h"
#include "widgets/retire_widget.h"
#include "widgets/snack_bar.h"

namespace {

// The literals hold accented Hungarian letters, so they are decoded as UTF-8 before the lookup; a
// Latin-1 conversion would garble them.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

const QColor kFlagOrange(0xF5, 0x7C, 0x00);

// The icon font's glyphs of the reader that the shared set does not name.
namespace glyph {
constexpr KvoGlyph printer = KvoGlyph(0xF42A);         // printer
constexpr KvoGlyph bell = KvoGlyph(0xF09A);            // bell
constexpr KvoGlyph bellOff = KvoGlyph(0xF09B);         // bell-off
constexpr KvoGlyph openInNew = KvoGlyph(0xF3CC);       // open-in-new
constexpr KvoGlyph dotsVertical = KvoGlyph(0xF1D9);    // dots-vertical
constexpr KvoGlyph dotsHorizontal = KvoGlyph(0xF1D8);  // dots-horizontal
constexpr KvoGlyph reply = KvoGlyph(0xF45A);           // reply
constexpr KvoGlyph replyAll = KvoGlyph(0xF45B);        // reply-all
constexpr KvoGlyph forward = KvoGlyph(0xF28D);         // forward
}  // namespace glyph

// The reader's sets and maps of per-message state use this key, so two messages with an equal key
// would share their expansion, body, timer and card. The previews are the exception: they are
// looked up by m.key().
QString keyOf(const MailMessage &m) { return mail_text::uzenetKulcs(m); }

// A widget that answers a click (a release inside it with the left button) through onTap.
class Koppinthato : public QFrame {
public:
    explicit Koppinthato(QWidget *parent = nullptr) : QFrame(parent) { setCursor(Qt::PointingHandCursor); }
    std::function<void()> onTap;
    std::function<void(QPoint global)> onSecondary;

protected:
    // A right release needs no test of the position, while a left one must end inside the widget,
    // so dragging off cancels the tap. The early returns leave the event accepted; without that, a
    // tap on the recipient line of a card would travel on to the card header around it and
    // collapse the card.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::RightButton && onSecondary) {
            auto secondary = onSecondary;
            secondary(event->globalPosition().toPoint());
            return;
        }
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) {
            auto tap = onTap;  // the tap may rebuild the pane and delete this widget
            tap();
            return;
        }
        QFrame::mouseReleaseEvent(event);
    }
};

// A round avatar `size` points across with the name's first letter.
QLabel *avatar(const QString &name, int size, QWidget *parent) {
    // The pixmap is allocated in device pixels but painted in points: a size of 34 at a ratio of 2
    // gives 68 by 68 pixels, and the drawing code still works with 34.
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the label, so the
        // label gets finished drawing.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(mail_list::avatarColor(name));
        p.drawEllipse(QRectF(0, 0, size, size));
        QFont f = p.font();
        // The letter takes 42 percent of the circle: 34 gives 14 pixels, 22 gives 9. The lower
        // bound of 1 is there because QFont does not accept a pixel size of zero.
        f.setPixelSize(std::max(1, qRound(size * 0.42)));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, mail_list::avatarBetu(name));
    }
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("avatar"));
    label->setPixmap(pm);
    label->setFixedSize(size, size);
    return label;
}

QLabel *iconLabel(KvoGlyph glyph, const QColor &color, int px, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(KvoIcons::pixmap(glyph, color, px));
    label->setFixedSize(px, px);
    return label;
}

// A px of 0 and a negative weight leave the label's own font as it is. The plain text format
// matters because names and subjects come from the mail, and QLabel would otherwise render text
// that looks like HTML as markup.
QLabel *plainLabel(const QString &text, QWidget *parent, qreal px = 0, int weight = -1) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    if (px > 0) f.setPixelSize(qRound(px));
    if (weight >= 0) f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    return label;
}

ElidedLine *elided(const QString &text, QWidget *parent, qreal px, int weight, QColor (*ink)() = nullptr) {
    auto *line = new ElidedLine(parent);
    line->setTextFormat(Qt::PlainText);
    QFont f = line->font();
    f.setPixelSize(qRound(px));
    f.setWeight(QFont::Weight(weight));
    line->setFont(f);
    if (ink) KvoInk::follow(line, ink);
    line->setFull(text);
    return line;
}

// The sender list of the fetched content wins only when it has an entry, else the envelope's is
// used. addressOf picks its list by the same test, so the name and the address shown side by side
// belong to the same entry. An empty result means there is no name, and the callers then show the
// address.
QString personal(const MailMessage &m) {
    const QList<mail::MailAddress> &from = m.content && !m.content->from.isEmpty() ? m.content->from : m.envelope.from;
    return from.isEmpty() ? QString() : from.first().name.trimmed();
}

QString addressOf(const MailMessage &m) {
    const QList<mail::MailAddress> &from = m.content && !m.content->from.isEmpty() ? m.content->from : m.envelope.from;
    return from.isEmpty() ? QString() : from.first().address;
}

// An empty list in the fetched content does not hide the recipients known from the envelope; ccOf
// follows the same rule.
QList<mail::MailAddress> toOf(const MailMessage &m) {
    return m.content && !m.content->to.isEmpty() ? m.content->to : m.envelope.to;
}
QList<mail::MailAddress> ccOf(const MailMessage &m) {
    return m.content && !m.content->cc.isEmpty() ? m.content->cc : m.envelope.cc;
}

// Each address's personal name when it has one, else the address; joined by ", ".
QString cimek(const QList<mail::MailAddress> &list) {
    QStringList out;
    for (const mail::MailAddress &a : list) out << (a.name.trimmed().isEmpty() ? a.address : a.name.trimmed());
    return out.join(QStringLiteral(", "));
}

// Missing content, a missing HTML part and one of nothing but white space all give an empty
// string, which torzs takes as the sign to show the plain text instead.
QString htmlOf(const MailMessage &m) {
    return m.content && m.content->textHtml ? m.content->textHtml->trimmed() : QString();
}

// The attachments of the displayed version that carry a file name, with their numbers among
// all of its attachments.
QList<QPair<int, mail::MimeAttachment>> mellekletekOf(const MailMessage &m) {
    // The number is the position in the full list, not in the result: with a.pdf, an unnamed part
    // and b.png the result holds 0 and 2. That number is what the attachment menu, the opening and
    // the thumbnail code receive, so renumbering here would make them address another part.
    QList<QPair<int, mail::MimeAttachment>> out;
    if (!m.content) return out;
    for (int i = 0; i < m.content->attachments.size(); ++i)
        if (!m.content->attachments[i].fileName.trimmed().isEmpty()) out.append({i, m.content->attachments[i]});
    return out;
}

// Compares the part before the slash without regard to case, as MIME types are case-insensitive:
// "IMAGE/PNG" counts, and an empty type does not.
bool isImage(const mail::MimeAttachment &a) {
    return a.contentType.section(QLatin1Char('/'), 0, 0).compare(QLatin1String("image"), Qt::CaseInsensitive) == 0;
}

// A 132-point square of the picture cropped to fill it, rounded; the broken-image icon when the
// bytes are no picture.
QPixmap thumbnail(const QByteArray &bytes, qreal dpr) {
    constexpr int side = 132;
    QPixmap pm(QSize(side, side) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 8, 8);
    p.setClipPath(clip);
    p.fillRect(QRectF(0, 0, side, side), QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.panel : kvoLightTokens.panel));
    QImage image = QImage::fromData(bytes);
    if (image.isNull()) {
        // The 40-point icon starts at 132 / 2 - 20 = 46, which leaves 46 points on each side.
        p.drawPixmap(QRectF(side / 2 - 20, side / 2 - 20, 40, 40), KvoIcons::pixmap(KvoGlyph(0xF2ED), KvoInk::faint(), 40),
                     QRectF());
        return pm;
    }
    // The picture is first reduced smoothly to 264 pixels, twice the side, and then fitted so that
    // its shorter edge fills the square. A 1200 by 800 picture becomes 264 by 176, is drawn at 198
    // by 132 and starts at x = -33, so the clip cuts 33 points from each side.
    image = image.scaledToWidth(264, Qt::SmoothTransformation);
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(QPointF((side - scaled.width()) / 2, (side - scaled.height()) / 2), scaled), image);
    return pm;
}

}  // namespace

// An empty onTap is allowed: the thread menu button passes none and connects its own handler,
// because that handler needs the button itself to place the menu.
FejGomb::FejGomb(KvoGlyph icon, const QString &tooltip, std::function<void()> onTap, QWidget *parent)
    : QToolButton(parent) {
    setAutoRaise(true);
    setIcon(KvoIcons::icon(icon, KvoInk::text2(), 16));
    setIconSize(QSize(16, 16));
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 5px; }"
                                 "QToolButton:hover { background: rgba(127, 127, 127, 40); }"));
    connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

SzalOlvaso::SzalOlvaso(Fields fields, QWidget *parent) : QWidget(parent), f_(std::move(fields)) {
    setObjectName(QStringLiteral("szalOlvaso"));
    // The loader and the printer are members that fetchPump and nyomtat call, so either can be
    // exchanged without touching those methods. With no mail service the default loader hands the
    // messages back as they came, and fetchPump then files them as loaded.
    betolto = [](MailService *svc, QList<MailMessage> messages) -> QCoro::Task<QList<MailMessage>> {
        if (!svc) co_return messages;
        co_return co_await svc->loadContentsOf(std::move(messages));
    };
    nyomtato = [this](QString title, QList<MailMessage> messages) {
        return thread_export::nyomtatSzal(this, std::move(title), std::move(messages));
    };
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("readerHeader"));
    col->addWidget(header_);
    // The placeholder and the scroll area both take the stretch of the column; build shows exactly
    // one of them at a time.
    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("noSelection"));
    empty_->setAlignment(Qt::AlignCenter);
    QFont f = empty_->font();
    f.setPixelSize(15);
    empty_->setFont(f);
    KvoInk::follow(empty_, &KvoInk::faint);
    col->addWidget(empty_, 1);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("readerScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll_);
    // This layout holds the cards, rows, bubbles and the reply bar. build empties and refills it,
    // while the scroll area and its page stay for the life of the reader.
    list_ = new QVBoxLayout(page);
    list_->setContentsMargins(16, 12, 16, 16);
    list_->setSpacing(8);
    scroll_->setWidget(page);
    col->addWidget(scroll_, 1);
    // The body views follow the size preference and the remote-content switch.
    connect(&emailFontSize(), &ObservableBase::changed, this, [this] { build(); });
    connect(&emailBlockRemote(), &ObservableBase::changed, this, [this] { build(); });
    // Gathers the redraws of fetch steps that follow closely on one another. It has to exist
    // before alapNyitas runs below, since that call can start fetchPump, which uses the timer.
    buildTimer_ = new QTimer(this);
    buildTimer_->setSingleShot(true);
    buildTimer_->setInterval(120);
    connect(buildTimer_, &QTimer::timeout, this, [this] { build(); });
    alapNyitas();
    build();
}

// The timers are children of the reader and are deleted by the QObject base, after the members of
// this class are gone. Stopping them here leaves none running in between.
SzalOlvaso::~SzalOlvaso() {
    for (const QPointer<QTimer> &timer : std::as_const(markTimers_))
        if (timer) timer->stop();
    markTimers_.clear();
}

// Two threads count as the same when they hold the same keys in the same order. Flags and bodies
// are not compared, so a message that turns read does not make a new thread, while one added
// message does.
bool SzalOlvaso::ugyanaz(const QList<MailMessage> &a, const QList<MailMessage> &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (keyOf(a[i]) != keyOf(b[i])) return false;
    return true;
}

void SzalOlvaso::setFields(Fields fields) {
    // Has to be worked out before f_ is overwritten, because it compares the old thread and
    // selection with the new ones.
    const bool same = ugyanaz(f_.thread, fields.thread) &&
                      (f_.selected ? keyOf(*f_.selected) : QString()) == (fields.selected ? keyOf(*fields.selected) : QString());
    f_ = std::move(fields);
    // Only another thread or another selection resets what the user opened; a refresh of the same
    // thread keeps it. loaded_ is not cleared, so bodies fetched earlier are there at once when
    // their thread is shown again.
    if (!same) {
        expanded_.clear();
        details_.clear();
        remoteAllowed_.clear();
        alapNyitas();
    }
    build();
}

// The pointer leads into f_.thread and holds only until the next setFields. Callers that go on to
// other work copy the message first. Null means the message is no longer part of the thread.
const MailMessage *SzalOlvaso::listed(const QString &key) const {
    for (const MailMessage &m : f_.thread)
        if (keyOf(m) == key) return &m;
    return nullptr;
}

// Flags are read from the listed message, not from this result: the copy in loaded_ keeps the
// flags it had when it was stored, while f_.thread brings new ones with each setFields.
MailMessage SzalOlvaso::uzenet(const MailMessage &m) const {
    const auto it = loaded_.constFind(keyOf(m));
    return it != loaded_.constEnd() ? *it : m;
}

// Parts made only of white space do not count, so a message whose content holds nothing but blank
// text is still fetched.
bool SzalOlvaso::vanTorzs(const MailMessage &m) {
    if (!m.content) return false;
    if (m.content->textPlain && !m.content->textPlain->trimmed().isEmpty()) return true;
    return m.content->textHtml && !m.content->textHtml->trimmed().isEmpty();
}

QString SzalOlvaso::kivonat(const QString &preview, const MailMessage &displayed) {
    QString text = preview.trimmed();
    if (text.isEmpty()) text = mail_text::biztonsagosPlain(displayed).trimmed();
    // Quoted lines have to go before the white space is collapsed, since afterwards no line starts
    // are left to match. "Ok!", "> old text" and "Bye" on three lines become "Ok! Bye".
    static const QRegularExpression quoted(QStringLiteral("^>.*$"), QRegularExpression::MultilineOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    text.replace(quoted, QStringLiteral(" "));
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    // The limit counts QChar units: 90 pass unchanged, while 91 are cut to 90 and get the
    // ellipsis.
    if (text.size() <= 90) return text;
    return text.left(90) + QStringLiteral("…");
}

// ---- Expansion, fetching, read marking -------------------------------------------------------

void SzalOlvaso::alapNyitas() {
    if (f_.thread.isEmpty()) return;
    // expanded_ is a list and not a set, so the test keeps a key from entering twice, for example
    // when the last message is also the selected one.
    auto add = [this](const MailMessage &m) {
        if (!expanded_.contains(keyOf(m))) expanded_ << keyOf(m);
    };
    // The last message goes in first, which also puts it first in the fetch queue. With five
    // messages of which the second is unread and the fourth selected, the order is 5, 2, 4.
    add(f_.thread.last());
    const QString selectedKey = f_.selected ? keyOf(*f_.selected) : QString();
    for (const MailMessage &m : std::as_const(f_.thread))
        if (!m.hasFlag(QStringLiteral("\\Seen")) || keyOf(m) == selectedKey) add(m);
    // The loop runs over a copy of the keys and copies each message, so it holds no reference into
    // expanded_ or f_.thread while the fetch and the marking are started.
    const QStringList open = expanded_;
    for (const QString &key : open)
        if (const MailMessage *m = listed(key)) {
            const MailMessage copy = *m;
            toltsd(copy);
            olvasottJeloles(copy);
        }
}

// Does not redraw; the callers do that once after their last call, so opening a run of twenty
// costs a single build. A message that is already open can be passed again: its body is not asked
// for twice, but its mark timer starts over.
void SzalOlvaso::nyit(const MailMessage &m) {
    if (!expanded_.contains(keyOf(m))) expanded_ << keyOf(m);
    toltsd(m);
    olvasottJeloles(m);
}

// Collapsing removes only the expansion and the pending mark. The open details, the remote-content
// permission and the loaded body stay, so the message looks the same when it is opened again, and
// a fetch under way still runs to its end.
void SzalOlvaso::valt(const MailMessage &m) {
    const QString key = keyOf(m);
    if (expanded_.contains(key)) {
        expanded_.removeAll(key);
        // A collapsed message is not marked by its pending timer (jelol checks), and the timer
        // goes at once.
        cancelTimer(key);
    } else {
        nyit(m);
    }
    build();
}

void SzalOlvaso::osszesKinyitasa() {
    const QList<MailMessage> all = f_.thread;
    for (const MailMessage &m : all) nyit(m);
    build();
}

// The last message stays open. It needs no toltsd here, because alapNyitas already asked for its
// body when the thread was set.
void SzalOlvaso::osszesOsszecsukasa() {
    for (const QString &key : std::as_const(expanded_)) cancelTimer(key);
    expanded_.clear();
    if (!f_.thread.isEmpty()) expanded_ << keyOf(f_.thread.last());
    build();
}

void SzalOlvaso::kinyitFutamot(const QList<MailMessage> &run) {
    for (const MailMessage &m : run) nyit(m);
    build();
}

// details_ is part of cardSignature, so the build that follows makes a new card for this message
// and leaves the others alone.
void SzalOlvaso::setDetails(const MailMessage &m, bool open) {
    if (open) details_.insert(keyOf(m));
    else details_.remove(keyOf(m));
    build();
}

// The permission covers this one message and lasts until setFields brings another thread or
// selection. Since it is part of bodySignature, only the body of the card is built again.
void SzalOlvaso::allowRemote(const MailMessage &m) {
    remoteAllowed_.insert(keyOf(m));
    build();
}

// A message ends up in one of three places: it is already loaded or queued and nothing happens, it
// brings its body along and is filed at once, or it joins the queue. fetching_ covers both the
// waiting and the running requests, which is what keeps a key from being queued twice.
void SzalOlvaso::toltsd(const MailMessage &m) {
    const QString key = keyOf(m);
    if (loaded_.contains(key) || fetching_.contains(key)) return;
    if (vanTorzs(m)) {
        loaded_.insert(key, m);
        return;
    }
    fetching_.insert(key);
    fetchChain_ << key;
    // pumping_ is set before the launch, so further messages opened meanwhile only join the queue,
    // and the running pump picks them up in a later step.
    if (pumping_) return;
    pumping_ = true;
    launchBound(this, QStringLiteral("mail reader fetch"), [this] { return fetchPump(); });
}

// The fetch queue: one step after another, each awaited before the next begins, so this reader
// never has two fetches running on an account's connection. A step takes every queued message of
// the first one's account, in the order asked, up to about 2 MiB of listed size (at least one),
// and fetches them in one request: expanding a long thread costs one round trip, not one per
// message, and a thread of large messages still shows its first cards early.
QCoro::Task<> SzalOlvaso::fetchPump() {
    QPointer<SzalOlvaso> self(this);
    constexpr qint64 kStepBytes = 2 * 1024 * 1024;
    while (self && !fetchChain_.isEmpty()) {
        QList<MailMessage> asked;
        QStringList keys;
        MailService *svc = nullptr;
        qint64 bytes = 0;
        // There is no increment in the loop head because taking a key out moves the next one to
        // the same index; only a skipped key advances i.
        for (qsizetype i = 0; i < fetchChain_.size();) {
            const QString key = fetchChain_[i];
            const MailMessage *m = listed(key);
            // A message that left the thread meanwhile has nothing to be fetched from here.
            if (!m) {
                fetching_.remove(key);
                fetchChain_.removeAt(i);
                continue;
            }
            // Messages without a service compare equal through their null pointer and so form a
            // step of their own.
            MailService *own = f_.svcOf ? f_.svcOf(*m) : nullptr;
            const qint64 size = m->size.value_or(0);
            // The size is tested only once something has been taken, so a message larger than the
            // limit still goes, alone. With 1.5, 0.4 and 0.3 MiB queued for one account the first
            // two make a step, since the third would bring it to 2.2. A message without a listed
            // size counts as zero.
            if (!asked.isEmpty() && (own != svc || bytes + size > kStepBytes)) {
                // A message of another account is passed over and keeps its place for a later
                // step. One that no longer fits ends the search instead, so a smaller message
                // further back does not overtake it.
                if (own != svc) {
                    ++i;
                    continue;
                }
                break;
            }
            if (asked.isEmpty()) svc = own;
            asked << *m;
            keys << key;
            bytes += size;
            fetchChain_.removeAt(i);
        }
        // The first key that is still listed is always taken, so an empty step means that all
        // remaining keys had left the thread. The queue is then empty and the loop ends.
        if (asked.isEmpty()) continue;
        QList<MailMessage> full;
        try {
            // The local copy lives in the coroutine's frame, so the function object stays alive
            // across the wait even if the reader is deleted or the member is replaced.
            auto load = betolto;
            full = co_await load(svc, asked);
        } catch (const std::exception &) {
            full.clear();
        }
        // The reader may have been deleted during the wait, so no member is touched before this
        // test.
        if (!self) co_return;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // After an error, or when fewer messages come back than were asked for, the listed
            // version is stored instead: of three asked and two returned, the third keeps its
            // listed form. The key counts as loaded either way, which ends the progress bar on its
            // card and keeps toltsd from asking again.
            loaded_.insert(keys[i], i < full.size() ? full[i] : asked[i]);
            fetching_.remove(keys[i]);
        }
        // While fetches follow one another the pane is redrawn at most every 120 ms: a long
        // thread would otherwise be laid out again for every step that comes in.
        if (!fetchChain_.isEmpty() && !buildTimer_->isActive()) buildTimer_->start();
    }
    if (!self) co_return;
    // Cleared before the signal is sent, because nyomtat tests pumping_ again when the signal
    // wakes it and would otherwise go on waiting. The timer is stopped since the build right below
    // makes its redraw needless.
    pumping_ = false;
    buildTimer_->stop();
    build();
    emit sorUres();
}

void SzalOlvaso::olvasottJeloles(const MailMessage &m) {
    // A negative setting turns the marking off, zero marks after the next paint, and a positive
    // value is a wait in seconds.
    const int delay = emailMarkReadSec().value();
    if (m.hasFlag(QStringLiteral("\\Seen")) || delay < 0) return;
    const QString key = keyOf(m);
    // Removes any earlier mark for this key first, so a message has at most one timer and the wait
    // counts from the latest opening.
    cancelTimer(key);
    if (delay == 0) {
        frameMarks_.insert(key);
        // Asks for a repaint, as paintEvent is what carries out the marks collected in
        // frameMarks_.
        update();
        return;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(delay * msecPerSecond);
    connect(timer, &QTimer::timeout, this, [this, key] { jelol(key); });
    markTimers_.insert(key, timer);
    timer->start();
}

// Drops both kinds of pending mark, the one waiting for a paint and the one waiting for a timer. A
// key with neither is fine: take then returns a null pointer.
void SzalOlvaso::cancelTimer(const QString &key) {
    frameMarks_.remove(key);
    if (const QPointer<QTimer> timer = markTimers_.take(key)) {
        timer->stop();
        timer->deleteLater();
    }
}

void SzalOlvaso::jelol(const QString &key) {
    // This can run inside the timer's own timeout signal, so the timer is left for the event loop
    // to delete.
    if (const QPointer<QTimer> timer = markTimers_.take(key)) timer->deleteLater();
    frameMarks_.remove(key);
    // Looked up by key because time has passed since the message was opened: it may have left the
    // thread, been read elsewhere or been collapsed, and in each of these cases nothing is
    // reported.
    const MailMessage *m = listed(key);
    if (!m || m->hasFlag(QStringLiteral("\\Seen")) || !expanded_.contains(key)) return;
    if (f_.onMarkSeen) f_.onMarkSeen(*m);
}

void SzalOlvaso::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    if (frameMarks_.isEmpty()) return;
    // Marked right after the frame that shows them has been drawn.
    QPointer<SzalOlvaso> self(this);
    // The zero timer moves the marking out of the paint event into a later turn of the event loop,
    // so that onMarkSeen, which may lead to a rebuild, does not run while the widget is painting.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Works on a copy because jelol removes keys from the set. Both tests are repeated for
        // each key, since one mark may delete the reader or cancel another. If several paints
        // queued several calls, the later ones find the set empty.
        const QStringList keys(self->frameMarks_.begin(), self->frameMarks_.end());
        for (const QString &key : keys)
            if (self && self->frameMarks_.contains(key)) self->jelol(key);
    });
}

QCoro::Task<> SzalOlvaso::nyomtat() {
    QPointer<SzalOlvaso> self(this);
    try {
        // Loads the whole thread without expanding anything, so printing marks no message as read.
        // The wait below is skipped when every body is already there, and a failed fetch does not
        // stop the printing, because fetchPump then files the listed version.
        const QList<MailMessage> all = f_.thread;
        for (const MailMessage &m : all) toltsd(m);
        while (self && pumping_) co_await awaitSignal(this, &SzalOlvaso::sorUres);
        if (!self) co_return;
        QList<MailMessage> shown;
        // Read from f_.thread anew after the wait, as setFields may have replaced it meanwhile.
        for (const MailMessage &m : std::as_const(f_.thread)) shown << uzenet(m);
        const QString title =
            f_.thread.isEmpty() ? QString() : MailThreads::targyOf(f_.thread.first()).value_or(QString());
        auto print = nyomtato;
        co_await print(title, shown);
    } catch (const std::exception &e) {
        // Reached by errors of the printing; the reader may be gone by then, and the message is
        // dropped in that case.
        if (self) showSnackBar(window(), t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// ---- State for the layout and tests --------------------------------------------------------

bool SzalOlvaso::isExpanded(const MailMessage &m) const { return expanded_.contains(keyOf(m)); }
bool SzalOlvaso::isLoaded(const MailMessage &m) const { return loaded_.contains(keyOf(m)); }
bool SzalOlvaso::isFetching(const MailMessage &m) const { return fetching_.contains(keyOf(m)); }
bool SzalOlvaso::remoteAllowed(const MailMessage &m) const { return remoteAllowed_.contains(keyOf(m)); }
bool SzalOlvaso::detailsOpen(const MailMessage &m) const { return details_.contains(keyOf(m)); }
bool SzalOlvaso::hasMarkTimer(const MailMessage &m) const { return markTimers_.contains(keyOf(m)); }
// Lists the column from top to bottom as "row:" or "card:" with the key, or "bubble:" with the
// count and the translated label. Unlike itemIds_ in build it is not used for comparing.
QStringList SzalOlvaso::shownItems() const { return shown_; }
QString SzalOlvaso::subjectText() const { return subject_ ? subject_->text() : QString(); }
// Null for a collapsed message, and also when the card has been deleted, as the map holds guarded
// pointers.
QWidget *SzalOlvaso::cardOf(const MailMessage &m) const { return cards_.value(keyOf(m)).data(); }

// ---- Building ------------------------------------------------------------------------------

void SzalOlvaso::build() {
    const bool none = f_.thread.isEmpty();
    empty_->setText(t("Nincs kijelölt levél"));
    empty_->setVisible(none);
    header_->setVisible(!none);
    scroll_->setVisible(!none);
    // Clearing itemIds_ sends the next non-empty thread through the full pass, because its item
    // list cannot equal an empty one. The widgets of the last thread stay in the hidden scroll
    // area until then.
    if (none) {
        shown_.clear();
        itemIds_.clear();
        return;
    }
    buildHeader();

    // What the list will show, and what its rows, bubbles and bar depend on. When only cards
    // changed (a fetch came in, a header block opened), those cards alone are replaced in place.
    QStringList items;
    // items says what stands where, rest says what the collapsed rows show. Seven messages with
    // the first four read and collapsed, the fifth and seventh open and the sixth collapsed give a
    // bubble with 4 and 0, a card, a row and a card.
    QString rest;
    bejaras(
        [&](const MailMessage &m) {
            items << QStringLiteral("row:") + keyOf(m);
            rest += m.flags.value_or(QStringList()).join(QLatin1Char(' ')) + QLatin1Char('|') +
                    kivonat(f_.previews.value(m.key()), uzenet(m)) + QLatin1Char('|') + mail_list::feladoSzoveg(uzenet(m)) +
                    QLatin1Char('\n');
        },
        [&](const QList<MailMessage> &run) {
            // The unread count is part of the item's name, so a message turning read inside a
            // collapsed run is enough to have its bubble drawn again.
            int unread = 0;
            for (const MailMessage &m : run) unread += m.hasFlag(QStringLiteral("\\Seen")) ? 0 : 1;
            items << QStringLiteral("bubble:%1:%2").arg(run.size()).arg(unread) + keyOf(run.first());
        },
        [&](const MailMessage &m) { items << QStringLiteral("card:") + keyOf(m); });
    // The reply bar holds the last message as it was when the bar was built, so the arrival of
    // that message's body must force the full pass. Language and dark mode are added because rows,
    // bubbles and the bar take their texts and colours when they are made.
    rest += QString::number(loaded_.contains(keyOf(f_.thread.last()))) + kestrova::appLang().value() +
            QString::number(KvoInk::isDark());
    if (items == itemIds_ && rest == restSig_) {
        for (const MailMessage &m : std::as_const(f_.thread)) {
            const QString key = keyOf(m);
            if (!expanded_.contains(key)) continue;
            // Has to be fetched before kartyaFor, which puts the new card under the same key.
            const QPointer<QWidget> old = cards_.value(key);
            bool isNew = false;
            QWidget *card = kartyaFor(m, &isNew);
            if (!isNew) continue;
            if (old) {
                // replaceWidget hands back the layout item of the old card, which then belongs to
                // the caller. The card itself is deleted later, since the tap that caused this
                // build may have come from inside it.
                delete list_->replaceWidget(old, card);
                old->hide();
                old->deleteLater();
            }
            card->show();
        }
        return;
    }
    itemIds_ = items;
    restSig_ = rest;

    // Every item out of the layout, nothing hidden: a card that stays keeps its place on the
    // screen and its laid-out text (hiding and showing it again would lay its body out anew),
    // and only what is new is shown.
    QList<QWidget *> before;
    // takeAt gives over the item but leaves the widget a visible child of the page. The closing
    // stretch is an item without a widget and simply goes.
    while (QLayoutItem *item = list_->takeAt(0)) {
        if (QWidget *w = item->widget()) before << w;
        delete item;
    }
    QSet<QWidget *> placed;
    QList<QWidget *> fresh;
    // Cards, rows and bubbles are made without a parent; adding them to the layout gives them to
    // the page.
    auto place = [&](QWidget *w, bool isNew) {
        list_->addWidget(w);
        placed.insert(w);
        if (isNew) fresh << w;
    };
    shown_.clear();
    QSet<QString> used;
    bejaras(
        [&](const MailMessage &m) {
            place(csukottSor(m), true);
            shown_ << QStringLiteral("row:") + keyOf(m);
        },
        [&](const QList<MailMessage> &run) { place(buborek(run), true); },
        [&](const MailMessage &m) {
            const QString key = keyOf(m);
            bool isNew = false;
            QWidget *card = kartyaFor(m, &isNew);
            place(card, isNew);
            used.insert(key);
            shown_ << QStringLiteral("card:") + key;
        });
    // Only the bookkeeping of cards no longer in the column is dropped here; their widgets are
    // among those in before and are retired further down.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (!used.contains(it.key())) {
            cardSigs_.remove(it.key());
            bodySigs_.remove(it.key());
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    place(also(), true);
    list_->addStretch();
    // What left the list goes (later: a click of its own may still be running).
    for (QWidget *w : std::as_const(before))
        if (!placed.contains(w)) {
            w->hide();
            w->deleteLater();
        }
    // New widgets appear only after the old ones have been hidden, so the two are not visible
    // together.
    for (QWidget *w : std::as_const(fresh)) w->show();
}

void SzalOlvaso::bejaras(const std::function<void(const MailMessage &)> &onRow,
                         const std::function<void(const QList<MailMessage> &)> &onBubble,
                         const std::function<void(const MailMessage &)> &onCard) const {
    // Collapsed neighbours are gathered until a card or the end of the thread: up to three become
    // single rows, four or more one bubble. With three collapsed, one open and five collapsed
    // messages the calls are three rows, a card and a bubble of five. build uses this walk both
    // for its comparison and for placing the widgets, so the two cannot disagree.
    QList<MailMessage> run;
    auto flush = [&] {
        if (run.size() >= 4) onBubble(run);
        else
            for (const MailMessage &m : std::as_const(run)) onRow(m);
        // The run is emptied after the callback, so a receiver that needs it later has to keep a
        // copy, as the tap handler in buborek does.
        run.clear();
    };
    for (const MailMessage &m : f_.thread) {
        if (!expanded_.contains(keyOf(m))) {
            run << m;
            continue;
        }
        flush();
        onCard(m);
    }
    flush();
}

// As long as this string stays equal kartyaFor keeps the existing header. The flags come from the
// listed message, the names, date and subject from the displayed one.
QString SzalOlvaso::cardSignature(const MailMessage &m) const {
    // What the card's header shows: a fetch that lands changes only the body, unless the full
    // message names its sender, recipients or date otherwise than the list did.
    const QString key = keyOf(m);
    const MailMessage shown = uzenet(m);
    return QStringList{QString::number(details_.contains(key)), m.flags.value_or(QStringList()).join(QLatin1Char(' ')),
                       kestrova::appLang().value(), QString::number(KvoInk::isDark()), personal(shown), addressOf(shown),
                       cimek(toOf(shown)), cimek(ccOf(shown)), mail_text::longDate(shown.decodedDate()),
                       MailThreads::targyOf(shown).value_or(QString())}
        .join(QLatin1Char('|'));
}

// The text of the body is not compared. What makes a fetched body appear is the first value, which
// changes when the key enters loaded_.
QString SzalOlvaso::bodySignature(const MailMessage &m) const {
    const QString key = keyOf(m);
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(loaded_.contains(key))
        .arg(remoteAllowed_.contains(key))
        .arg(emailFontSize().value())
        .arg(emailBlockRemote().value())
        .arg(kestrova::appLang().value())
        .arg(KvoInk::isDark())
        .arg(bool(uzenet(m).content));
}

// Either returns the present card, returns it with only its body renewed, or makes another one.
// isNew is true just for the last case and tells build that the card still has to be placed and
// shown; the old card is left to build as well. A card that was deleted elsewhere reads as null
// and is made again.
QWidget *SzalOlvaso::kartyaFor(const MailMessage &m, bool *isNew) {
    const QString key = keyOf(m);
    const QString sig = cardSignature(m), bodySig = bodySignature(m);
    QPointer<QWidget> card = cards_.value(key);
    if (card && cardSigs_.value(key) == sig) {
        *isNew = false;
        if (bodySigs_.value(key) == bodySig) return card;
        // The header stays; the body alone is built anew in its place.
        if (QWidget *old = card->findChild<QWidget *>(QStringLiteral("cardBody"), Qt::FindDirectChildrenOnly)) {
            QWidget *body = torzs(m, uzenet(m), card);
            delete card->layout()->replaceWidget(old, body);
            old->hide();
            old->deleteLater();
            body->show();
            bodySigs_.insert(key, bodySig);
            return card;
        }
    }
    *isNew = true;
    card = kartya(m);
    cards_.insert(key, card);
    cardSigs_.insert(key, sig);
    bodySigs_.insert(key, bodySig);
    return card;
}

void SzalOlvaso::buildHeader() {
    const QString subject =
        MailThreads::targyOf(f_.thread.first()).value_or(QString()).trimmed();
    // Holds what the header depends on, so the many builds caused by fetches and taps leave its
    // buttons alone. The window handler counts only as present or not, because the button calls
    // whichever handler f_ holds at the time of the click.
    const QString sig = QStringLiteral("%1|%2|%3|%4|%5|%6")
                            .arg(subject)
                            .arg(f_.thread.size())
                            .arg(f_.muted)
                            .arg(bool(f_.onOpenWindow))
                            .arg(kestrova::appLang().value())
                            .arg(KvoInk::isDark());
    if (sig == headerSig_) return;
    headerSig_ = sig;
    // The old header leaves at once and is deleted from the event loop: its mute button draws
    // the header anew from inside its own click.
    delete header_->layout();
    for (QWidget *w : header_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) retireWidget(w);

    // A widget takes only one layout at a time, so this one can be attached only because the old
    // one was deleted above.
    auto *outer = new QVBoxLayout(header_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *rowBox = new QWidget(header_);
    auto *row = new QHBoxLayout(rowBox);
    row->setContentsMargins(18, 12, 12, 10);
    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    subject_ = new QLabel(subject.isEmpty() ? t("(nincs tárgy)") : subject, rowBox);
    subject_->setObjectName(QStringLiteral("readerSubject"));
    subject_->setTextFormat(Qt::PlainText);
    subject_->setWordWrap(true);
    subject_->setFont(KvoFonts::font(KvoFonts::condensed(), 23, 700, 0.4));
    left->addWidget(subject_);
    auto *countRow = new QHBoxLayout;
    countRow->setSpacing(6);
    auto *count = plainLabel(QString::number(f_.thread.size()) + QLatin1Char(' ') + t("üzenet a beszélgetésben"),
                             rowBox, 12);
    count->setObjectName(QStringLiteral("readerCount"));
    KvoInk::follow(count, &KvoInk::faint);
    countRow->addWidget(count);
    if (f_.muted) countRow->addWidget(iconLabel(glyph::bellOff, KvoInk::faint(), 14, rowBox));
    countRow->addStretch();
    left->addLayout(countRow);
    row->addLayout(left, 1);
    QPointer<SzalOlvaso> self(this);
    auto *print = new FejGomb(glyph::printer, t("Nyomtatás / PDF"), [self] {
        if (self) launchBound(self.data(), QStringLiteral("mail thread print"), [self] { return self->nyomtat(); });
    }, rowBox);
    print->setObjectName(QStringLiteral("printButton"));
    row->addWidget(print, 0, Qt::AlignTop);
    // The handler is looked up in f_ on the click instead of being captured, so callbacks replaced
    // by setFields work without a new header.
    auto *mute = new FejGomb(f_.muted ? glyph::bellOff : glyph::bell,
                             f_.muted ? t("Némítás feloldása") : t("Szál némítása"), [self] {
                                 if (self && self->f_.onToggleMute) self->f_.onToggleMute();
                             }, rowBox);
    mute->setObjectName(QStringLiteral("muteButton"));
    row->addWidget(mute, 0, Qt::AlignTop);
    if (f_.onOpenWindow) {
        auto *open = new FejGomb(glyph::openInNew, t("Megnyitás külön ablakban"), [self] {
            if (self && self->f_.onOpenWindow) self->f_.onOpenWindow();
        }, rowBox);
        open->setObjectName(QStringLiteral("windowButton"));
        row->addWidget(open, 0, Qt::AlignTop);
    }
    auto *more = new FejGomb(glyph::dotsVertical, t("További műveletek"), {}, rowBox);
    more->setObjectName(QStringLiteral("threadMenuButton"));
    connect(more, &QToolButton::clicked, this, [this, more] { szalMenu(more); });
    row->addWidget(more, 0, Qt::AlignTop);
    outer->addWidget(rowBox);
    auto *line = new QFrame(header_);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name(QColor::HexArgb)));
    outer->addWidget(line);
}

void SzalOlvaso::szalMenu(QWidget *anchor) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("threadMenu"));
    // popup returns at once and the menu outlives this method, so it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(t("Összes kinyitása"))->setData(QStringLiteral("open"));
    menu->addAction(t("Összes összecsukása"))->setData(QStringLiteral("close"));
    QPointer<SzalOlvaso> self(this);
    connect(menu, &QMenu::triggered, this, [self](QAction *a) {
        if (!self) return;
        // The entries are told apart by their data, because their texts change with the language.
        if (a->data().toString() == QLatin1String("open")) self->osszesKinyitasa();
        else self->osszesOsszecsukasa();
    });
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

QWidget *SzalOlvaso::kartya(const MailMessage &m) {
    const QString key = keyOf(m);
    const MailMessage shown = uzenet(m);
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("messageCard"));
    card->setProperty("messageKey", key);
    const QColor ground = QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.surface : kvoLightTokens.surface);
    card->setStyleSheet(QStringLiteral("QFrame#messageCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(ground.name(), KvoInk::line().name()));
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(8);

    auto *head = new Koppinthato(card);
    head->setObjectName(QStringLiteral("cardHeader"));
    QPointer<SzalOlvaso> self(this);
    head->onTap = [self, m] {
        if (self) self->valt(m);
    };
    auto *hrow = new QHBoxLayout(head);
    hrow->setContentsMargins(0, 0, 0, 0);
    hrow->setSpacing(10);
    // Without a personal name the address takes the name's place, in the avatar too, and the
    // lighter address behind it is left out so that it does not appear twice.
    const QString name = personal(shown), address = addressOf(shown);
    hrow->addWidget(avatar(name.isEmpty() ? address : name, 34, head), 0, Qt::AlignTop);
    auto *mid = new QVBoxLayout;
    mid->setSpacing(3);
    auto *line1 = new QHBoxLayout;
    line1->setSpacing(0);
    auto *nameLabel = elided(name.isEmpty() ? address : name, head, 13.5, 700);
    nameLabel->setObjectName(QStringLiteral("cardSender"));
    line1->addWidget(nameLabel);
    if (!name.isEmpty()) {
        auto *addr = elided(QStringLiteral("  <") + address + QLatin1Char('>'), head, 12, 400, &KvoInk::faint);
        line1->addWidget(addr, 1);
    } else {
        line1->addStretch();
    }
    mid->addLayout(line1);
    const QString to = cimek(toOf(shown));
    const bool open = details_.contains(key);
    auto *toLine = new Koppinthato(head);
    toLine->setObjectName(QStringLiteral("detailsToggle"));
    auto *toRow = new QHBoxLayout(toLine);
    toRow->setContentsMargins(0, 0, 0, 0);
    toRow->setSpacing(4);
    auto *toText = elided(t("címzett:") + QLatin1Char(' ') + (to.isEmpty() ? t("(nincs címzett)") : to), toLine, 12, 400,
                          &KvoInk::muted);
    toText->setObjectName(QStringLiteral("toLine"));
    toRow->addWidget(toText);
    toRow->addWidget(iconLabel(open ? KvoGlyph::chevronUp : KvoGlyph::chevronDown, KvoInk::faint(), 14, toLine));
    toRow->addStretch();
    // Capturing the present state is enough for a toggle: the change alters cardSignature, and the
    // new card gets a handler with the opposite value.
    toLine->onTap = [self, m, open] {
        if (self) self->setDetails(m, !open);
    };
    mid->addWidget(toLine);
    if (open) {
        // The values come from the mail and are shown as plain text that can be selected. The
        // recipient and copy rows are left out when empty, while sender, date and subject always
        // have a row.
        auto fejSor = [&](const char *label, const QString &value) {
            auto *l = plainLabel(t(label) + QStringLiteral("  ") + value, head, 12);
            l->setObjectName(QStringLiteral("headerRow"));
            l->setWordWrap(true);
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            KvoInk::follow(l, &KvoInk::text2);
            mid->addWidget(l);
        };
        fejSor("Feladó:", address);
        if (!to.isEmpty()) fejSor("Címzett:", to);
        const QString cc = cimek(ccOf(shown));
        if (!cc.isEmpty()) fejSor("Másolat:", cc);
        fejSor("Dátum:", mail_text::longDate(shown.decodedDate()));
        fejSor("Tárgy:", MailThreads::targyOf(shown).value_or(t("(nincs tárgy)")));
    }
    hrow->addLayout(mid, 1);
    auto *right = new QVBoxLayout;
    right->setSpacing(2);
    auto *date = plainLabel(mail_text::longDate(shown.decodedDate()), head, 12);
    date->setObjectName(QStringLiteral("cardDate"));
    KvoInk::follow(date, &KvoInk::muted);
    right->addWidget(date, 0, Qt::AlignRight);
    // Read from the listed message, so that a flag set after the body was fetched shows up.
    if (m.hasFlag(QStringLiteral("\\Flagged"))) right->addWidget(iconLabel(KvoGlyph::flag, kFlagOrange, 15, head), 0, Qt::AlignRight);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    // The reply buttons hand over the message as displayed when tapped: the fetched one once
    // it has come, the listed one while it loads.
    auto passing = [self, m](std::function<void(MailMessage)> SzalOlvaso::Fields::*which) {
        return [self, m, which] {
            if (self && self->f_.*which) (self->f_.*which)(self->uzenet(m));
        };
    };
    auto *reply = new FejGomb(glyph::reply, t("Válasz"), passing(&Fields::onReply), head);
    reply->setObjectName(QStringLiteral("cardReply"));
    auto *replyAll = new FejGomb(glyph::replyAll, t("Válasz mindenkinek"), passing(&Fields::onReplyAll), head);
    replyAll->setObjectName(QStringLiteral("cardReplyAll"));
    auto *forward = new FejGomb(glyph::forward, t("Továbbítás"), passing(&Fields::onForward), head);
    forward->setObjectName(QStringLiteral("cardForward"));
    auto *menu = new FejGomb(glyph::dotsHorizontal, t("További műveletek"), [self, m] {
        if (self && self->f_.onMessageMenu) self->f_.onMessageMenu(m, QCursor::pos());
    }, head);
    menu->setObjectName(QStringLiteral("cardMenu"));
    // An operation the screen has not handed over is shown disabled rather than doing nothing.
    replyAll->setEnabled(bool(f_.onReplyAll));
    forward->setEnabled(bool(f_.onForward));
    for (QWidget *b : {static_cast<QWidget *>(reply), static_cast<QWidget *>(replyAll),
                       static_cast<QWidget *>(forward), static_cast<QWidget *>(menu)})
        buttons->addWidget(b);
    right->addLayout(buttons);
    right->addStretch();
    hrow->addLayout(right);
    col->addWidget(head);
    auto *divider = new QFrame(card);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(KvoInk::line().name(QColor::HexArgb)));
    col->addWidget(divider);
    col->addWidget(torzs(m, shown, card));
    return card;
}

// m supplies the key and goes to the handlers, shown supplies the text and the attachments.
// kartyaFor calls this on its own when only the body has changed, so it must not rely on anything
// made in kartya besides the parent.
QWidget *SzalOlvaso::torzs(const MailMessage &m, const MailMessage &shown, QWidget *parent) {
    const QString key = keyOf(m);
    auto *body = new QWidget(parent);
    body->setObjectName(QStringLiteral("cardBody"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    const QColor primary = QColor::fromRgba(Kvo::accent);
    // Progress is shown only while the fetch is outstanding. Once the key is loaded the code goes
    // on even without a body, and the card then shows an empty text view instead of waiting for
    // good.
    if (!loaded_.contains(key) && !vanTorzs(shown)) {
        auto *bar = new QProgressBar(body);
        bar->setObjectName(QStringLiteral("bodyLoading"));
        // Equal limits put the bar into Qt's busy state, as the progress of a fetch is not known.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(2);
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; }"
                                          "QProgressBar::chunk { background: %1; }").arg(primary.name()));
        col->addWidget(bar);
        auto *text = plainLabel(t("Levél betöltése…"), body, 12);
        KvoInk::follow(text, &KvoInk::faint);
        col->addWidget(text);
        return body;
    }
    const QString plain = mail_text::biztonsagosPlain(shown).trimmed();
    const QString html = htmlOf(shown);
    const QList<QPair<int, mail::MimeAttachment>> attachments = mellekletekOf(shown);
    QPointer<SzalOlvaso> self(this);
    if (!attachments.isEmpty()) {
        auto *chips = new QWidget(body);
        chips->setObjectName(QStringLiteral("attachmentChips"));
        // The chips wrap onto further rows in a narrow pane.
        auto *wrap = new PoolFlowLayout(chips, 8);
        wrap->setContentsMargins(0, 0, 0, 0);
        for (const auto &[index, a] : attachments) {
            auto *chip = new QToolButton(chips);
            chip->setObjectName(QStringLiteral("attachmentChip"));
            chip->setProperty("attachmentIndex", index);
            chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            chip->setIcon(KvoIcons::icon(isImage(a) ? KvoGlyph::image : KvoGlyph::paperclip, primary, 15));
            chip->setIconSize(QSize(15, 15));
            chip->setText(a.fileName);
            chip->setStyleSheet(QStringLiteral("QToolButton { font-size: 12px; border: 1px solid %1; border-radius: 14px; padding: 3px 10px; }")
                                    .arg(KvoInk::line().name()));
            chip->setContextMenuPolicy(Qt::CustomContextMenu);
            // A plain copy, because C++17 does not let a lambda capture a structured binding.
            const int i = index;
            connect(chip, &QToolButton::clicked, this, [self, m, i, chip] {
                if (self) self->mellekletMenu(m, i, chip->mapToGlobal(QPoint(0, chip->height())));
            });
            connect(chip, &QWidget::customContextMenuRequested, this, [self, m, i] {
                if (self) self->mellekletMenu(m, i, QCursor::pos());
            });
            wrap->addWidget(chip);
        }
        col->addWidget(chips);
    }
    const bool blockRemote = emailBlockRemote().value();
    // Remote content loads when the preference does not block it or the user allowed it for this
    // message. The bar offering it appears only when it is blocked, not yet allowed and the HTML
    // refers to something remote; a plain text message never gets one.
    const bool allowed = remoteAllowed_.contains(key) || !blockRemote;
    if (!html.isEmpty() && !remoteAllowed_.contains(key) && blockRemote && MailHtmlView::vanTavoli(html)) {
        col->addWidget(new TavoliSav([self, m] {
            if (self) self->allowRemote(m);
        }, body));
    }
    const double size = emailFontSize().value();
    if (html.isEmpty()) col->addWidget(new MailBodyView(plain, size, body));
    else col->addWidget(new MailHtmlView(html, allowed, size, shown, body));
    // Thumbnails of the pictures whose bytes can be decoded.
    QWidget *thumbs = nullptr;
    for (const auto &[index, a] : attachments) {
        if (!isImage(a)) continue;
        // No bytes means no thumbnail at all, and the chip alone stands for the attachment. Bytes
        // that are no picture do get a square, with the broken-image icon and the property set
        // below.
        const std::optional<QByteArray> bytes = mellekletBytes(m, index);
        if (!bytes) continue;
        // Created with the first picture that has bytes, so a message without one gets no empty
        // strip below its text.
        if (!thumbs) {
            thumbs = new QWidget(body);
            thumbs->setObjectName(QStringLiteral("thumbnails"));
            auto *wrap = new PoolFlowLayout(thumbs, 8);
            wrap->setContentsMargins(0, 6, 0, 0);
            col->addWidget(thumbs);
        }
        auto *thumb = new Koppinthato(thumbs);
        thumb->setObjectName(QStringLiteral("thumbnail"));
        thumb->setProperty("broken", QImage::fromData(*bytes).isNull());
        thumb->setFixedSize(132, 132);
        thumb->setToolTip(a.fileName);
        auto *picture = new QLabel(thumb);
        // The ratio is the reader's own, since the card under construction may not have a parent
        // yet.
        picture->setPixmap(thumbnail(*bytes, devicePixelRatioF()));
        picture->setFixedSize(132, 132);
        const int i = index;
        thumb->onTap = [self, m, i] {
            if (self) launchBound(self.data(), QStringLiteral("open attachment"), [self, m, i] { return self->megnyitMelleklet(m, i); });
        };
        thumb->onSecondary = [self, m, i](QPoint global) {
            if (self) self->mellekletMenu(m, i, global);
        };
        thumbs->layout()->addWidget(thumb);
    }
    return body;
}

// Rows are not kept like cards; each full pass of build makes them anew. The sender is limited to
// 190 points and the excerpt takes the remaining width, so the date stays at the right edge.
QWidget *SzalOlvaso::csukottSor(const MailMessage &m) {
    const MailMessage shown = uzenet(m);
    auto *row = new Koppinthato;
    row->setObjectName(QStringLiteral("collapsedRow"));
    row->setProperty("messageKey", keyOf(m));
    QPointer<SzalOlvaso> self(this);
    row->onTap = [self, m] {
        if (self) self->valt(m);
    };
    row->setStyleSheet(QStringLiteral("QFrame#collapsedRow { border-bottom: 1px solid %1; }").arg(KvoInk::line().name()));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(6, 6, 6, 6);
    h->setSpacing(10);
    const QString name = mail_list::feladoSzoveg(shown);
    h->addWidget(avatar(name, 22, row));
    const bool unread = !m.hasFlag(QStringLiteral("\\Seen"));
    // Unread is told by the weight of the sender alone, 800 against 600.
    auto *who = elided(name, row, 13, unread ? 800 : 600);
    who->setMaximumWidth(190);
    h->addWidget(who);
    auto *excerpt = elided(kivonat(f_.previews.value(m.key()), shown), row, 12.5, 400, &KvoInk::faint);
    excerpt->setObjectName(QStringLiteral("rowExcerpt"));
    h->addWidget(excerpt, 1);
    if (m.hasFlag(QStringLiteral("\\Flagged"))) h->addWidget(iconLabel(KvoGlyph::flag, kFlagOrange, 14, row));
    auto *date = plainLabel(mail_list::shortDate(shown.decodedDate()), row, 12);
    KvoInk::follow(date, &KvoInk::muted);
    h->addWidget(date);
    return row;
}

QWidget *SzalOlvaso::buborek(const QList<MailMessage> &run) {
    int unread = 0;
    for (const MailMessage &m : run) unread += m.hasFlag(QStringLiteral("\\Seen")) ? 0 : 1;
    // A run of six with two unread shows the badge 6 and "2 olvasatlan"; with none unread the
    // label only says that the messages are collapsed.
    const QString label = unread > 0 ? QString::number(unread) + QLatin1Char(' ') + t("olvasatlan") : t("összecsukott levél");
    // Added here and not in build, as the label is worked out in this method. build calls it in
    // column order, which keeps shown_ in order.
    shown_ << QStringLiteral("bubble:%1:%2").arg(run.size()).arg(label);
    auto *bubble = new Koppinthato;
    bubble->setObjectName(QStringLiteral("collapsedBubble"));
    QPointer<SzalOlvaso> self(this);
    bubble->onTap = [self, run] {
        if (self) self->kinyitFutamot(run);
    };
    auto *h = new QHBoxLayout(bubble);
    h->setContentsMargins(6, 4, 6, 4);
    h->setSpacing(10);
    auto *badge = plainLabel(QString::number(run.size()), bubble, 13, 700);
    badge->setObjectName(QStringLiteral("bubbleBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(34, 34);
    // The radius is half of the 34-point side, which turns the square label into a circle.
    badge->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 17px; background: %2; }")
                             .arg(KvoInk::line().name(), QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.surface2 : kvoLightTokens.surface2).name()));
    h->addWidget(badge);
    auto *line = new QFrame(bubble);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name(QColor::HexArgb)));
    h->addWidget(line, 1);
    auto *text = plainLabel(label, bubble, 12);
    text->setObjectName(QStringLiteral("bubbleLabel"));
    KvoInk::follow(text, &KvoInk::muted);
    h->addWidget(text);
    return bubble;
}

QWidget *SzalOlvaso::also() {
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("replyBar"));
    // The buttons wrap onto a second row when the pane is narrower than the three of them.
    auto *h = new PoolFlowLayout(bar, 10);
    h->setContentsMargins(0, 8, 0, 0);
    // The last message as displayed when the bar is built.
    const MailMessage last = uzenet(f_.thread.last());
    QPointer<SzalOlvaso> self(this);
    auto add = [&](KvoGlyph icon, const char *text, const char *name, std::function<void(MailMessage)> Fields::*which) {
        auto *b = new QPushButton(KvoIcons::icon(icon, KvoInk::text2(), 16), t(text), bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty(kvoButtonProperty, KvoButton::outlined);
        // Whether the button is enabled is decided when the bar is made, but the handler itself is
        // read again on the click, with a test for the case that it has been taken away since.
        b->setEnabled(bool(f_.*which));
        QFont f = b->font();
        f.setPixelSize(13);
        b->setFont(f);
        connect(b, &QPushButton::clicked, this, [self, last, which] {
            if (self && self->f_.*which) (self->f_.*which)(last);
        });
        h->addWidget(b);
    };
    add(glyph::reply, "Válasz", "barReply", &Fields::onReply);
    add(glyph::replyAll, "Válasz mindenkinek", "barReplyAll", &Fields::onReplyAll);
    add(glyph::forward, "Továbbítás", "barForward", &Fields::onForward);
    return bar;
}
