/*
 * Paints and drives the mail thread list, and holds the date, size, sender and click helpers of
 * the message lists. New fields or a changed display setting rebuild a flat list of entries from
 * the threads, and a model reset makes the view read them again. The delegate then paints each
 * entry from the list's current fields. Painting and hit-testing use the same row geometry, so a
 * part is clicked where it is drawn. A mouse release finds the row and the part under the pointer,
 * and runs either that part's callback or the shared click rule, which keeps the anchor for Shift
 * ranges.
 */
#include "screens/mail/thread_list.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_threads.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace mail_list {

namespace {

// The labels hold accented letters, so the literal is read as UTF-8 before it serves as the
// translation key.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

}  // namespace

// The checks run from the narrowest group to the widest, so yesterday is "Tegnap" even when it
// also belongs to this week. With today a Wednesday, Tuesday gives "Tegnap", Monday "Ezen a héten"
// and the Sunday before "Korábban".
QString datumCsoport(const std::optional<QDateTime> &date, std::optional<QDate> today) {
    if (!date || !date->isValid()) return t("Korábban");
    const QDate now = today.value_or(QDate::currentDate());
    const QDate day = date->toLocalTime().date();
    if (day == now) return t("Ma");
    if (day == now.addDays(-1)) return t("Tegnap");
    // Qt numbers Monday 1 to Sunday 7, so a Wednesday (3) steps back 2 days. On a Monday the range
    // from monday up to now is empty, and no day gets the weekly label.
    const QDate monday = now.addDays(-(now.dayOfWeek() - 1));
    if (day >= monday && day < now) return t("Ezen a héten");
    return t("Korábban");
}

// The date is turned into local time before its day is compared, so a message sent late in another
// time zone counts for the day it has here.
QString shortDate(const std::optional<QDateTime> &date, std::optional<QDate> today) {
    if (!date || !date->isValid()) return {};
    const QDateTime local = date->toLocalTime();
    if (local.date() == today.value_or(QDate::currentDate())) return local.toString(QStringLiteral("HH:mm"));
    return QStringLiteral("%1.%2.%3.")
        .arg(local.date().year())
        .arg(local.date().month(), 2, 10, QLatin1Char('0'))
        .arg(local.date().day(), 2, 10, QLatin1Char('0'));
}

QString listaDatum(const std::optional<QDateTime> &date) {
    return emailShowTime().value() ? mail_text::longDate(date) : shortDate(date);
}

// Each unit starts exactly at its limit: 1023 gives "1023 B", 1536 is 1.5 and rounds to "2 KB",
// 1,048,575 still gives "1024 KB", and 1,572,864 gives "1.5 MB".
QString meretSzoveg(std::optional<qint64> size) {
    if (!size || *size <= 0) return {};
    if (*size < 1024) return QString::number(*size) + QStringLiteral(" B");
    if (*size < 1'048'576) return QString::number(qRound64(double(*size) / 1024.0)) + QStringLiteral(" KB");
    return QString::number(double(*size) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
}

std::optional<QString> toCcJel(const MailMessage &message, const QString &myAddress) {
    const QString me = myAddress.toLower();
    if (me.isEmpty()) return std::nullopt;
    // To is searched before Cc, so an address that stands in both is marked "To".
    for (const mail::MailAddress &a : message.envelope.to)
        if (a.address.toLower() == me) return QStringLiteral("To");
    for (const mail::MailAddress &a : message.envelope.cc)
        if (a.address.toLower() == me) return QStringLiteral("Cc");
    return std::nullopt;
}

QColor avatarColor(const QString &text) {
    static const QRgb palette[8] = {0xFF7E57C2, 0xFF26A69A, 0xFFEF6C00, 0xFF5C6BC0,
                                    0xFFD81B60, 0xFF388E3C, 0xFF0288D1, 0xFF8D6E63};
    quint64 h = 0;
    // The mask keeps h within 31 bits, so the multiplication cannot overflow the 64-bit value. For
    // "ab" h goes 97, then 97 * 31 + 98 = 3105, and 3105 % 8 = 1 picks the second colour. An empty
    // text leaves h at 0, the first colour. Changing the arithmetic or the palette order gives
    // senders other colours.
    for (const QChar c : text) h = (h * 31 + c.unicode()) & 0x7FFFFFFF;
    return QColor::fromRgba(palette[h % 8]);
}

QString avatarBetu(const QString &sender) { return sender.isEmpty() ? QStringLiteral("?") : sender.left(1).toUpper(); }

// A name of blanks only counts as missing, since it is trimmed before the test, and the address
// takes its place.
QString feladoSzoveg(const MailMessage &m) {
    if (m.envelope.from.isEmpty()) return {};
    const QString name = m.envelope.from.first().name.trimmed();
    return name.isEmpty() ? m.envelope.from.first().address : name;
}

// The branches are tried in order: Ctrl or Meta, then a Shift range, then a plain click. Ctrl with
// Shift therefore toggles one message. The callbacks may be unset; the anchor still moves in the
// branches that set it.
void kattintas(const QList<MailMessage> &listed, const MailMessage &m, Qt::KeyboardModifiers modifiers,
               std::optional<QString> &anchor, const std::function<void(MailMessage)> &onToggleSelect,
               const std::function<void(QList<MailMessage>)> &onSelectMany, const std::function<void(MailMessage)> &onOpen) {
    const QString key = mail_text::uzenetKulcs(m);
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
        anchor = key;
        if (onToggleSelect) onToggleSelect(m);
        return;
    }
    // The anchor is left alone in this branch, so a second Shift click measures its range from the
    // same starting message.
    if ((modifiers & Qt::ShiftModifier) && anchor) {
        qsizetype from = -1, to = -1;
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QString k = mail_text::uzenetKulcs(listed[i]);
            // The first match is kept for both ends, so a key listed twice counts at its first
            // place.
            if (k == *anchor && from < 0) from = i;
            if (k == key && to < 0) to = i;
        }
        // When the anchor is not in the displayed rows, as with a message inside a closed thread,
        // no range is formed and the click goes on as a plain one.
        if (from >= 0 && to >= 0) {
            // A click above the anchor gives the ends in reverse. Anchor at 5 and click at 2
            // become 2 and 5, and mid(2, 4) hands over four messages, both ends included.
            if (from > to) std::swap(from, to);
            if (onSelectMany) onSelectMany(listed.mid(from, to - from + 1));
            return;
        }
    }
    anchor = key;
    if (onOpen) onOpen(m);
}

// Having no anchor counts as listed, as there is nothing to drop. The search covers the messages
// of the threads, not the visible rows, so closing a thread does not lose an anchor inside it.
bool horgonyListazva(const std::optional<QString> &anchor, const SzalSor &threads) {
    if (!anchor) return true;
    for (const MailMessage &m : threads.messages())
        if (mail_text::uzenetKulcs(m) == *anchor) return true;
    return false;
}

// The painter's font and pen stay changed afterwards, so a caller that paints on must save and
// restore the painter, as the row delegate does.
void datumFejlec(QPainter *p, const QRect &r, const QString &label, const QWidget *widget) {
    p->fillRect(r, QColor::fromRgba(Kvo::t(widget).surface2));
    QFont f = widget->font();
    f.setPixelSize(11);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    p->setFont(f);
    p->setPen(KvoInk::muted());
    p->drawText(r.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, label.toUpper());
}

}  // namespace mail_list

// ---------------------------------------------------------------------------------------------
// The thread list.


class SzalListaModel : public BejegyzesModel<SzalLista> {
public:
    using BejegyzesModel::BejegyzesModel;
};

namespace {

// Quoted lines must go before the blanks are collapsed, because the pattern finds them by their
// line breaks. "Szia", "> régi" and "Üdv" on three lines become "Szia Üdv". The first trim also
// brings a leading ">" to the start of the text, where the pattern can match it.
QString previewText(const QString &given, const MailMessage &m) {
    QString text = given.isEmpty() ? mail_text::biztonsagosPlain(m) : given;
    text = text.trimmed();
    // MultilineOption makes ^ and $ match at each line; without it they would refer to the text as
    // a whole.
    static const QRegularExpression quoted(QStringLiteral("^>.*$"), QRegularExpression::MultilineOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    text.replace(quoted, QString());
    return text.replace(blanks, QStringLiteral(" ")).trimmed();
}

// No number gives the faint ink of an unset flag, while a number outside 1 to 6, such as 0, gets
// the default red.
QColor flagColor(std::optional<int> c) {
    if (!c) return KvoInk::faint();
    switch (*c) {
    case 1: return QColor::fromRgba(0xFFFF9500);
    case 2: return QColor::fromRgba(0xFFFFCC00);
    case 3: return QColor::fromRgba(0xFF34C759);
    case 4: return QColor::fromRgba(0xFF007AFF);
    case 5: return QColor::fromRgba(0xFFAF52DE);
    case 6: return QColor::fromRgba(0xFF8E8E93);
    default: return QColor::fromRgba(0xFFFF3B30);
    }
}

// Fractional sizes are rounded, 12.5 to 13, and kept at 6 or more, because the callers subtract
// from the user's font size and Qt takes only positive pixel sizes.
QFont sized(const QFont &base, double px, int weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(std::max(6, int(std::lround(px))));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Where the parts of a row stand.
struct RowGeometry {
    // The check, avatar, preview and badge stay null when the row does not have them, and the
    // painter tests for that. The flag and the three button places are set in each row, whether or
    // not they are drawn.
    QRect line1, line2, preview, avatar, check, flag, badge, archive, remove, read;
};

}  // namespace

// Paints the entries of the list and lays out their parts. It keeps no row data of its own:
// entries, fields and settings are read at each call, so a repaint shows their current state. The
// list is its Qt parent and also calls geometry() to resolve clicks.
class SzalSorRajzolo : public QStyledItemDelegate {
public:
    explicit SzalSorRajzolo(SzalLista *list) : QStyledItemDelegate(list), list_(list) {}

    static double fontSize() { return emailListFontSize().value(); }
    static int vInset() { return emailCompact().value() ? 5 : 9; }
    // A negative setting counts as 0, which leaves the preview out.
    static int previewLines() { return std::max(0, emailPreviewLines().value()); }

    // Works from the left edge inwards, each optional part pushing the text to the right, while
    // the flag, badge and buttons are placed from the right edge. A head row at 0 with check and
    // avatar starts its text at 9 + 22 + 37 = 68.
    RowGeometry geometry(const QRect &rect, const SzalBejegyzes &e) const {
        RowGeometry g;
        const double F = fontSize();
        const QFontMetrics m1(sized(list_->font(), F)), m2(sized(list_->font(), F - 0.5)), m3(sized(list_->font(), F - 1.5));
        // Only a thread's head row has a key, so the further messages of an open thread get the
        // deeper indent.
        int left = rect.left() + (e.kulcs ? 9 : 26);
        const int right = rect.right() - 10;
        const int top = rect.top() + vInset();
        if (e.msg && list_->fields().selection.contains(mail_text::uzenetKulcs(*e.msg))) {
            g.check = QRect(left, top + 2, 16, 16);
            left += 16 + 6;
        }
        if (emailShowAvatar().value()) {
            g.avatar = QRect(left, top, 28, 28);
            left += 28 + 9;
        }
        g.line1 = QRect(left, top, right - left, m1.height());
        g.line2 = QRect(left, g.line1.bottom() + 3, right - left, m2.height());
        // The factor 1.3 is the line spacing and must agree with the line height used in painting.
        // With a font height of 16 and two lines this reserves 41 pixels, and the painter uses two
        // lines of 20.
        if (previewLines() > 0)
            g.preview = QRect(left, g.line2.bottom() + 3, right - left, int(previewLines() * m3.height() * 1.3));
        g.flag = QRect(right - 16, g.line2.top(), 16, g.line2.height());
        g.badge = e.db > 1 ? QRect(g.flag.left() - 8 - 38, g.line2.top(), 38, g.line2.height()) : QRect();
        // The three places are 22 wide and 24 apart, which leaves gaps of 2 pixels; from the left
        // they are archive, remove, read.
        g.read = QRect(right - 22, g.line1.top(), 22, g.line1.height());
        g.remove = g.read.translated(-24, 0);
        g.archive = g.remove.translated(-24, 0);
        return g;
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        const SzalBejegyzes &e = list_->entries()[index.row()];
        if (e.fejlec) return {100, 26};
        const RowGeometry g = geometry(QRect(0, 0, 400, 400), e);
        const int bottom = std::max({g.line2.bottom(), g.preview.isNull() ? 0 : g.preview.bottom(), g.avatar.bottom()});
        // bottom() is the last pixel inside a rectangle, so the 1 turns it into a height. The
        // upper inset is already in it through the geometry, and the lower one is added here.
        return {100, bottom + vInset() + 1};
    }

    // Layers go from back to front: background, separator, then the parts of the row. The painter
    // is shared by the rows, so both ways out must restore what save() stored.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const SzalBejegyzes &e = list_->entries()[index.row()];
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const KvoTokens &tok = Kvo::t(list_);
        if (e.fejlec) {
            mail_list::datumFejlec(p, r, *e.fejlec, list_);
            p->restore();
            return;
        }
        // An entry without a header label carries a message, as rebuildEntries fills one or the
        // other; a new kind of entry would need its own branch before this.
        const MailMessage &m = *e.msg;
        const auto &f = list_->fields();
        // The open message is compared by key, because the fields hold it apart from the messages
        // in the threads.
        const bool isOpen = f.openMessage && mail_text::uzenetKulcs(*f.openMessage) == mail_text::uzenetKulcs(m);
        const bool checked = f.selection.contains(mail_text::uzenetKulcs(m));
        const bool hover = list_->hoverRow() == index.row();
        const bool unread = !m.hasFlag(QStringLiteral("\\Seen"));
        const bool bold = unread && emailUnreadBold().value();
        const QColor primary = list_->palette().color(QPalette::Link);
        // Open and checked rows share one background, which wins over the hover tint; the bar at
        // the left edge tells the open row apart.
        if (isOpen || checked) p->fillRect(r, QColor::fromRgba(tok.selected));
        else if (hover) p->fillRect(r, QColor::fromRgba(tok.surface2));
        if (isOpen) p->fillRect(QRect(r.left(), r.top(), 3, r.height()), primary);
        p->setPen(KvoInk::line());
        p->drawLine(QPoint(r.left() + 14, r.bottom()), r.bottomRight());

        const RowGeometry g = geometry(r, e);
        const double F = fontSize();
        const QColor ink = e.nemitva ? KvoInk::faint() : QColor::fromRgba(tok.text);
        if (!g.check.isNull()) p->drawPixmap(g.check, KvoIcons::pixmap(KvoGlyph::checkCircle, primary, 16));
        const QString sender = mail_list::feladoSzoveg(m);
        if (!g.avatar.isNull()) {
            const QString address = m.envelope.from.isEmpty() ? sender : m.envelope.from.first().address;
            p->setPen(Qt::NoPen);
            // The colour follows the address, so a sender whose display name changes keeps it; the
            // sender text steps in only when there is no address.
            p->setBrush(mail_list::avatarColor(address.isEmpty() ? sender : address));
            p->drawEllipse(g.avatar);
            p->setPen(Qt::white);
            p->setFont(sized(list_->font(), 13, QFont::Bold));
            p->drawText(g.avatar, Qt::AlignCenter, mail_list::avatarBetu(sender));
        }
        // First line: unread dot, sender, To/Cc, date or the hover buttons.
        int x = g.line1.left();
        if (unread) {
            p->setPen(Qt::NoPen);
            p->setBrush(primary);
            p->drawEllipse(QRect(x, g.line1.center().y() - 3, 7, 7));
            // The dot takes 7 pixels and a gap of 5, and the sender name starts after them.
            x += 12;
        }
        QString date = mail_list::listaDatum(m.decodedDate());
        const QFont dateFont = sized(list_->font(), F - 2, bold ? QFont::DemiBold : QFont::Normal);
        // Under the pointer the buttons replace the date, so the sender gives up the 69 pixels
        // from the archive button to the line's end instead of the date's own width.
        const int dateWidth = hover ? (g.line1.right() - g.archive.left()) : QFontMetrics(dateFont).horizontalAdvance(date) + 6;
        const QFont senderFont = sized(list_->font(), F, bold ? QFont::Bold : QFont::DemiBold);
        p->setFont(senderFont);
        p->setPen(ink);
        QString tag;
        if (emailShowToCc().value())
            if (const auto jel = mail_list::toCcJel(m, f.myAddress)) tag = *jel;
        // The 26 pixels are a gap of 4 and the tag's box of 22.
        const int tagWidth = tag.isEmpty() ? 0 : 26;
        const QRect senderRect(x, g.line1.top(), g.line1.right() - x - dateWidth - tagWidth, g.line1.height());
        p->drawText(senderRect, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(senderFont).elidedText(sender, Qt::ElideRight, senderRect.width()));
        if (!tag.isEmpty()) {
            const QRect tagRect(senderRect.right() + 4, g.line1.top() + 2, 22, g.line1.height() - 4);
            p->setPen(KvoInk::muted());
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(tagRect, 3, 3);
            p->setFont(sized(list_->font(), 9));
            p->drawText(tagRect, Qt::AlignCenter, tag);
        }
        if (hover) {
            const QColor ink2 = KvoInk::text2();
            // The 15-pixel icon sits in the middle of its 22-pixel place, with 3 to the left and 4
            // to the right.
            p->drawPixmap(g.archive.adjusted(3, 0, -4, 0).topLeft(), KvoIcons::pixmap(KvoGlyph::archive, ink2, 15));
            p->drawPixmap(g.remove.adjusted(3, 0, -4, 0).topLeft(), KvoIcons::pixmap(KvoGlyph::bin, ink2, 15));
            p->drawPixmap(g.read.adjusted(3, 0, -4, 0).topLeft(), KvoIcons::pixmap(KvoGlyph::envelope, ink2, 15));
        } else {
            p->setFont(dateFont);
            p->setPen(unread ? QColor::fromRgba(tok.text) : KvoInk::muted());
            p->drawText(g.line1, Qt::AlignVCenter | Qt::AlignRight, date);
        }
        // Second line: subject, size, badge, flag.
        QString subject = m.decodedSubject().value_or(QString()).trimmed();
        if (subject.isEmpty()) subject = kestrova::tr(QStringLiteral("(nincs tárgy)"));
        const QFont subjectFont = sized(list_->font(), F - 0.5, bold ? QFont::DemiBold : QFont::Normal);
        QString size;
        // The setting is a comma-separated list and is split first, so "size" must be a whole
        // entry and not just part of another name.
        if (emailColumns().value().split(QLatin1Char(',')).contains(QStringLiteral("size")) && m.size.value_or(0) > 0)
            size = mail_list::meretSzoveg(m.size);
        const QFont sizeFont = sized(list_->font(), F - 2.5);
        const int sizeWidth = size.isEmpty() ? 0 : QFontMetrics(sizeFont).horizontalAdvance(size) + 8;
        // The subject and the size share the space up to the badge, or up to the flag when the
        // thread has a single message.
        const int end = (g.badge.isNull() ? g.flag.left() : g.badge.left()) - 6;
        const QRect subjectRect(g.line2.left(), g.line2.top(), end - g.line2.left() - sizeWidth, g.line2.height());
        p->setFont(subjectFont);
        p->setPen(ink);
        p->drawText(subjectRect, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(subjectFont).elidedText(subject, Qt::ElideRight, subjectRect.width()));
        if (!size.isEmpty()) {
            p->setFont(sizeFont);
            p->setPen(KvoInk::faint());
            p->drawText(QRect(subjectRect.right() + 4, g.line2.top(), sizeWidth, g.line2.height()), Qt::AlignVCenter, size);
        }
        if (!g.badge.isNull()) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(tok.surface2));
            p->drawRoundedRect(g.badge, g.badge.height() / 2.0, g.badge.height() / 2.0);
            p->setPen(KvoInk::text2());
            p->setFont(sized(list_->font(), 11, QFont::DemiBold));
            p->drawText(g.badge.adjusted(6, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::number(e.db));
            p->drawPixmap(QPoint(g.badge.right() - 15, g.badge.center().y() - 6),
                          KvoIcons::pixmap(e.nyitva ? KvoGlyph::chevronUp : KvoGlyph::chevronDown, KvoInk::text2(), 13));
        }
        const bool flagged = m.hasFlag(QStringLiteral("\\Flagged"));
        // The flag also appears under the pointer on messages without one, to show where a click
        // sets it.
        if (flagged || hover)
            p->drawPixmap(QPoint(g.flag.left(), g.flag.center().y() - 7),
                          KvoIcons::pixmap(KvoGlyph::flag, flagColor(MailService::flagColorOf(m)), 15));
        // Preview lines.
        const QString preview = previewText(f.previews.value(m.key()), m);
        // The row's height comes from the settings and not from the text, so a message without
        // preview text keeps the space empty.
        if (!g.preview.isNull() && !preview.isEmpty()) {
            const QFont pf = sized(list_->font(), F - 1.5);
            p->setFont(pf);
            p->setPen(KvoInk::faint());
            const QFontMetrics pm(pf);
            const int lineH = int(pm.height() * 1.3);
            QString rest = preview;
            for (int i = 0; i < previewLines() && !rest.isEmpty(); ++i) {
                const QRect lr(g.preview.left(), g.preview.top() + i * lineH, g.preview.width(), lineH);
                // The last line takes all the remaining text and shortens it with an ellipsis; the
                // earlier lines break between words.
                if (i == previewLines() - 1) {
                    p->drawText(lr, Qt::AlignVCenter | Qt::AlignLeft, pm.elidedText(rest, Qt::ElideRight, lr.width()));
                    break;
                }
                int cut = rest.size();
                // Steps back a word at a time until the text fits. If "alfa beta gamma" has room
                // for ten letters, cut goes from 15 to the space at 9, "alfa beta" is drawn and
                // "gamma" is left. Without a space to break at, it gives up one character at a
                // time, so a long word is split. The search starts at cut - 1, so each round makes
                // cut smaller.
                while (cut > 0 && pm.horizontalAdvance(rest.left(cut)) > lr.width()) {
                    const int space = rest.lastIndexOf(QLatin1Char(' '), cut - 1);
                    cut = space > 0 ? space : cut - 1;
                }
                p->drawText(lr, Qt::AlignVCenter | Qt::AlignLeft, rest.left(cut));
                rest = rest.mid(cut).trimmed();
            }
        }
        p->restore();
    }

private:
    SzalLista *list_;
};

SzalLista::SzalLista(QWidget *parent) : SorLista(parent) {
    setObjectName(QStringLiteral("szalLista"));
    model_ = new SzalListaModel(this);
    delegate_ = new SzalSorRajzolo(this);
    setModel(model_);
    setItemDelegate(delegate_);
    const QList<ObservableBase *> prefs{&emailListFontSize(), &emailPreviewLines(), &emailUnreadBold(),
                                        &emailCompact(),      &emailThreadsExpanded(), &emailShowAvatar(),
                                        &emailShowTime(),     &emailShowToCc(),     &emailColumns()};
    // Several of these settings change row heights or the set of rows, so a repaint alone would
    // not do; the rebuild ends in a model reset, which makes the view lay out its rows again.
    for (ObservableBase *pref : prefs)
        QObject::connect(pref, &ObservableBase::changed, this, [this] { rebuildEntries(); });
}

// The UID is preferred to the sequence number; with neither, the key ends in "#". As the key comes
// from the first message, a thread whose first message changes gets a new key and is no longer
// found among the opened ones.
QString SzalLista::nyitoKulcs(const SzalSor::Szal &thread) {
    if (thread.isEmpty()) return {};
    const MailMessage &first = thread.first();
    const QString number = first.uid ? QString::number(*first.uid) : (first.sequence ? QString::number(*first.sequence) : QString());
    return MailThreads::normalizal(first.decodedSubject()) + QLatin1Char('#') + number;
}

// The new fields must be in place before the anchor is checked and the rows are built, since both
// read them. openThreads_ is not touched, so threads opened by hand stay open across a reload as
// long as their keys are the same.
void SzalLista::setFields(Fields fields) {
    f_ = std::move(fields);
    // The anchor goes when its message is no longer listed (a reload replaced the list).
    if (!mail_list::horgonyListazva(anchor_, f_.threads)) anchor_.reset();
    rebuildEntries();
}

// Flattens the threads into rows in their given order: a header when the date group changes, the
// head row, then the further messages if the thread is open. Empty threads are skipped before a
// header is made, so they leave no header behind.
void SzalLista::rebuildEntries() {
    entries_.clear();
    const bool byDate = emailSortKey().value() == QLatin1String("date");
    const bool allOpen = emailThreadsExpanded().value();
    std::optional<QString> previous;
    for (const SzalSor::Szal thread : std::as_const(f_.threads)) {
        if (thread.isEmpty()) continue;
        if (byDate) {
            const QString label = mail_list::datumCsoport(thread.first().decodedDate());
            // previous starts empty and differs from any label, so the first thread gets a header.
            // Only neighbours are compared, so threads must come in date order for each label to
            // appear once.
            if (label != previous) {
                SzalBejegyzes header;
                header.fejlec = label;
                entries_ << header;
                previous = label;
            }
        }
        const QString key = nyitoKulcs(thread);
        SzalBejegyzes head;
        head.db = int(thread.size());
        head.kulcs = key;
        head.msg = thread.first();
        // A thread of one message is never open. The setting opens the longer ones whatever
        // openThreads_ holds.
        head.nyitva = thread.size() > 1 && (allOpen || openThreads_.contains(key));
        head.nemitva = f_.muted.contains(mail_text::szalKulcsOf(thread.first()));
        entries_ << head;
        if (head.nyitva)
            for (qsizetype i = 1; i < thread.size(); ++i) {
                // The head row already shows message 0. A child keeps db at 0 and has no key,
                // which leaves it without a badge and gives it the deeper indent.
                SzalBejegyzes child;
                child.msg = thread[i];
                child.nemitva = head.nemitva;
                entries_ << child;
            }
    }
    // The model holds no copy of the rows and reads entries_ directly, so the reset comes once the
    // list is complete. Any other change to entries_ needs a reset too.
    model_->reset();
}

void SzalLista::toggleThread(const QString &key) {
    // remove() returns false when the key was not there, and only then is it added, so one call
    // opens the thread and the next closes it.
    if (!openThreads_.remove(key)) openThreads_.insert(key);
    rebuildEntries();
}

void SzalLista::click(int row, Qt::KeyboardModifiers modifiers) {
    if (row < 0 || row >= entries_.size() || !entries_[row].msg) return;
    // Only rows with a message are gathered, in display order. Headers therefore never enter a
    // Shift range, and neither do the hidden messages of closed threads: from A to C over a header
    // and B, the range is A, B, C.
    QList<MailMessage> listed;
    for (const SzalBejegyzes &e : std::as_const(entries_))
        if (e.msg) listed << *e.msg;
    mail_list::kattintas(listed, *entries_[row].msg, modifiers, anchor_, f_.onToggleSelect, f_.onSelectMany, f_.onOpen);
}

// The point is in viewport coordinates, like visualRect. A point between the parts gives None,
// which the release handler treats as a click on the row.
SzalLista::Hely SzalLista::helyAt(int row, const QPoint &point) const {
    if (row < 0 || row >= entries_.size() || !entries_[row].msg) return Hely::None;
    const SzalBejegyzes &e = entries_[row];
    const RowGeometry g = delegate_->geometry(visualRect(model_->index(row)), e);
    if (!g.badge.isNull() && g.badge.contains(point)) return Hely::Badge;
    if (g.flag.contains(point)) return Hely::Flag;
    // The buttons are painted only in the row under the pointer, so they answer only there;
    // elsewhere the same spot shows the date and belongs to the row.
    if (hoverRow_ == row) {
        if (g.archive.contains(point)) return Hely::Archive;
        if (g.remove.contains(point)) return Hely::Delete;
        if (g.read.contains(point)) return Hely::Read;
    }
    return Hely::None;
}

SorLista::SorLista(QWidget *parent) : QListView(parent) {
    // Without tracking, Qt reports moves only while a button is held, and the hover look would not
    // follow the pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void SorLista::mouseMoveEvent(QMouseEvent *event) {
    // Outside the rows indexAt gives an invalid index, whose row is -1, the same value that means
    // no hovered row. Repainting only on a change keeps small moves within a row cheap.
    const int row = indexAt(event->position().toPoint()).row();
    if (row != hoverRow_) {
        hoverRow_ = row;
        viewport()->update();
    }
    QListView::mouseMoveEvent(event);
}

void SorLista::leaveEvent(QEvent *event) {
    hoverRow_ = -1;
    viewport()->update();
    QListView::leaveEvent(event);
}

void SorLista::mousePressEvent(QMouseEvent *event) {
    // Clicks are handled on release; the view's own selection stays unused.
    event->accept();
}

// The right button opens the menu anywhere on a message row, and buttons other than left are
// ignored. A hit on a part ends there even if its callback is unset, so it does not open the
// message as well.
void SzalLista::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const int row = indexAt(at).row();
    if (row < 0 || row >= entries_.size() || !entries_[row].msg) return;
    // A copy is taken because a callback may lead to setFields, which clears entries_ while the
    // message is still in use.
    const MailMessage m = *entries_[row].msg;
    if (event->button() == Qt::RightButton) {
        if (f_.onMenu) f_.onMenu(m, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    switch (helyAt(row, at)) {
    case Hely::Badge:
        if (entries_[row].kulcs) toggleThread(*entries_[row].kulcs);
        return;
    case Hely::Flag:
        if (f_.onToggleStar) f_.onToggleStar(m);
        return;
    case Hely::Archive:
        if (f_.onArchive) f_.onArchive(m);
        return;
    case Hely::Delete:
        if (f_.onDeleteWithUndo) f_.onDeleteWithUndo(m);
        return;
    case Hely::Read:
        if (f_.onToggleRead) f_.onToggleRead(m);
        return;
    case Hely::None: break;
    }
    click(row, event->modifiers());
}
