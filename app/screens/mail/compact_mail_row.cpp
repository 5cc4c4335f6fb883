/*
 * Draws and drives the mail list of the narrow window, where a row is either a date header or one
 * message on a single line. KeskenyLista holds the entries and callbacks, and its delegate
 * CompactMailRow reads them back by row number. One static function places the parts of a row for
 * painting, hit testing and tooltips, which agree because each passes it the row without its
 * 1-pixel divider. A left release goes through tapAt to helyAt, which names the part under the
 * pointer, and then to the matching callback. The hovered row decides whether the three buttons
 * exist at all.
 */
#include "screens/mail/compact_mail_row.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "screens/mail/thread_list.h"
#include "services/mail/mail_text.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

// A plain named class over the template, so that the header can forward declare it and hold a
// pointer to it.
class KeskenyListaModel : public BejegyzesModel<KeskenyLista> {
public:
    using BejegyzesModel::BejegyzesModel;
};

namespace {

constexpr int kSenderWidth = 185;
constexpr int kHeaderHeight = 26;

// Pixel sizes are whole numbers, so the wanted size is rounded (13.5 becomes 14) and held at 6 or
// more.
QFont sized(const QFont &base, double px, bool bold) {
    QFont f = base;
    f.setPixelSize(std::max(6, int(std::lround(px))));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

}  // namespace

CompactMailRow::CompactMailRow(KeskenyLista *list) : QStyledItemDelegate(list), list_(list) {}

CompactMailRow::Geometry CompactMailRow::geometry(const QRect &r) {
    Geometry g;
    const int left = r.left() + 4, right = r.right() - 10;
    const int cy = r.center().y();
    g.star = QRect(left, cy - 14, 28, 28);
    g.sender = QRect(g.star.right() + 1, r.top(), kSenderWidth, r.height());
    g.read = QRect(right - 26, cy - 13, 26, 26);
    g.remove = g.read.translated(-28, 0);
    g.archive = g.remove.translated(-28, 0);
    g.date = QRect(right - 84, r.top(), 84, r.height());
    g.line = QRect(g.sender.right() + 12, r.top(), std::max(0, g.date.left() - 8 - g.sender.right() - 12), r.height());
    return g;
}

QString CompactMailRow::preview(const MailMessage &message) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return mail_text::biztonsagosPlain(message).replace(blanks, QStringLiteral(" ")).trimmed();
}

// With the divider a message row is 33 pixels high in compact mode and 43 otherwise. The views
// place rows by this height, so paint, tooltipAt and helyAt each take that last pixel off again.
QSize CompactMailRow::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const KeskenyBejegyzes &e = list_->entries()[index.row()];
    if (e.fejlec) return {100, kHeaderHeight};
    // The row and its 1-pixel divider.
    return {100, (list_->fields().compact ? 32 : 42) + 1};
}

// The painter's state is saved once and has to be restored on both ways out, the early return for
// a date header included.
void CompactMailRow::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const KeskenyBejegyzes &e = list_->entries()[index.row()];
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (e.fejlec) {
        mail_list::datumFejlec(p, option.rect, *e.fejlec, list_);
        p->restore();
        return;
    }
    const QRect r = option.rect.adjusted(0, 0, 0, -1);
    const KvoTokens &tok = Kvo::t(list_);
    const MailMessage &m = *e.msg;
    const bool unread = !m.hasFlag(QStringLiteral("\\Seen"));
    const bool hover = list_->hoverRow() == index.row();
    if (!unread || hover) p->fillRect(r, QColor::fromRgba(tok.surface2));
    p->setPen(KvoInk::line());
    p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

    const Geometry g = geometry(r);
    const QColor text = QColor::fromRgba(tok.text);
    const bool flagged = m.hasFlag(QStringLiteral("\\Flagged"));
    p->drawPixmap(QPoint(g.star.center().x() - 8, g.star.center().y() - 8),
                  KvoIcons::pixmap(KvoGlyph::flag, flagged ? QColor::fromRgba(0xFFFF9500) : KvoInk::faint(), 17));

    // The sender block: the replied mark, then the sender.
    int x = g.sender.left();
    // The mark takes 18 pixels from the sender's width; tooltipAt tests the same 18 pixels, so the
    // two numbers belong together.
    if (m.hasFlag(QStringLiteral("\\Answered"))) {
        p->drawPixmap(QPoint(x, g.sender.center().y() - 7), KvoIcons::pixmap(KvoGlyph::undo, KvoInk::muted(), 14));
        x += 18;
    }
    const QFont senderFont = sized(list_->font(), 13.5, unread);
    p->setFont(senderFont);
    p->setPen(text);
    const QRect senderRect(x, g.sender.top(), g.sender.right() - x, g.sender.height());
    p->drawText(senderRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(senderFont).elidedText(mail_list::feladoSzoveg(m), Qt::ElideRight, senderRect.width()));

    // The subject, then " — " and the preview in the faint ink, cut at the end of the line.
    QString subject = m.decodedSubject().value_or(QString()).trimmed();
    if (subject.isEmpty()) subject = kestrova::tr(QStringLiteral("(nincs tárgy)"));
    const QFont subjectFont = sized(list_->font(), 13, unread);
    const QFont previewFont = sized(list_->font(), 13, false);
    // On a hovered row the text ends 6 pixels before the archive button, as the buttons stand
    // where the date was.
    const int lineEnd = (hover ? g.archive.left() - 6 : g.line.right());
    const QRect line(g.line.left(), g.line.top(), std::max(0, lineEnd - g.line.left()), g.line.height());
    const QFontMetrics sm(subjectFont);
    const QString shownSubject = sm.elidedText(subject, Qt::ElideRight, line.width());
    p->setFont(subjectFont);
    p->setPen(text);
    p->drawText(line, Qt::AlignVCenter | Qt::AlignLeft, shownSubject);
    const QString pre = list_->fields().showPreview ? preview(m) : QString();
    const int used = sm.horizontalAdvance(shownSubject);
    // Equal strings mean that the subject was not cut. A cut subject has used up the line, so the
    // preview is drawn only after a whole one that leaves some width.
    if (!pre.isEmpty() && shownSubject == subject && used < line.width()) {
        const QRect rest(line.left() + used, line.top(), line.width() - used, line.height());
        p->setFont(previewFont);
        p->setPen(KvoInk::faint());
        p->drawText(rest, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(previewFont).elidedText(QStringLiteral("  —  ") + pre, Qt::ElideRight, rest.width()));
    }

    // The right end: the hover buttons, else the short date.
    if (hover) {
        const QColor ink = KvoInk::text2();
        const QList<std::pair<QRect, KvoGlyph>> buttons{{g.archive, KvoGlyph::archive},
                                                        {g.remove, KvoGlyph::bin},
                                                        {g.read, KvoGlyph::envelope}};
        for (const auto &[rect, glyph] : buttons)
            p->drawPixmap(QPoint(rect.center().x() - 8, rect.center().y() - 8), KvoIcons::pixmap(glyph, ink, 17));
    } else {
        const QFont dateFont = sized(list_->font(), 12, unread);
        p->setFont(dateFont);
        p->setPen(unread ? text : KvoInk::muted());
        p->drawText(g.date, Qt::AlignVCenter | Qt::AlignRight, mail_list::shortDate(m.decodedDate()));
    }
    p->restore();
}

// Date headers and rows out of range give an empty text. The star and the buttons are found
// through helyAt, so a button has a tooltip only on the hovered row; the replied mark is no click
// target and is therefore tested separately at the end.
QString CompactMailRow::tooltipAt(int row, const QPoint &point) const {
    if (row < 0 || row >= list_->entries().size() || !list_->entries()[row].msg) return {};
    const MailMessage &m = *list_->entries()[row].msg;
    const QRect rect = list_->visualRect(list_->model()->index(row, 0)).adjusted(0, 0, 0, -1);
    const Geometry g = geometry(rect);
    const bool unread = !m.hasFlag(QStringLiteral("\\Seen"));
    switch (list_->helyAt(row, point)) {
    case Hely::Star: return kestrova::tr(QStringLiteral("Csillagozás"));
    case Hely::Archive: return kestrova::tr(QStringLiteral("Archiválás"));
    case Hely::Delete: return kestrova::tr(QStringLiteral("Törlés"));
    case Hely::Read: return kestrova::tr(unread ? QStringLiteral("Olvasottnak jelölés") : QStringLiteral("Olvasatlannak jelölés"));
    case Hely::None: break;
    }
    if (m.hasFlag(QStringLiteral("\\Answered")) && QRect(g.sender.left(), g.sender.top(), 18, g.sender.height()).contains(point))
        return kestrova::tr(QStringLiteral("Megválaszolva"));
    return {};
}

// Tooltip events are answered here and reported as handled, with an empty text hiding a tip left
// from another part of the row. Other help events go to the base class.
bool CompactMailRow::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                               const QModelIndex &index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = tooltipAt(index.row(), event->pos());
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

KeskenyLista::KeskenyLista(QWidget *parent) : SorLista(parent) {
    setObjectName(QStringLiteral("keskenyLista"));
    model_ = new KeskenyListaModel(this);
    setModel(model_);
    setItemDelegate(new CompactMailRow(this));
}

// The new entries are in place before the model resets, because the delegate looks rows up in them
// directly. A hover row past the new end is dropped first: with 3 entries, row 5 becomes -1.
void KeskenyLista::setFields(Fields fields) {
    f_ = std::move(fields);
    if (hoverRow_ >= f_.entries.size()) hoverRow_ = -1;
    model_->reset();
}

// Tells which part of a message row lies under a viewport point. None stands for the rest of the
// row as well as for date headers and rows out of range.
CompactMailRow::Hely KeskenyLista::helyAt(int row, const QPoint &point) const {
    if (row < 0 || row >= f_.entries.size() || !f_.entries[row].msg) return CompactMailRow::Hely::None;
    const CompactMailRow::Geometry g = CompactMailRow::geometry(visualRect(model_->index(row)).adjusted(0, 0, 0, -1));
    if (g.star.contains(point)) return CompactMailRow::Hely::Star;
    // The buttons are painted on the hovered row alone, so elsewhere the same spot counts as the
    // body of the row.
    if (hoverRow_ == row) {
        if (g.archive.contains(point)) return CompactMailRow::Hely::Archive;
        if (g.remove.contains(point)) return CompactMailRow::Hely::Delete;
        if (g.read.contains(point)) return CompactMailRow::Hely::Read;
    }
    return CompactMailRow::Hely::None;
}

// Empty space gives row -1 and, like a date header, does nothing. A part without its own action
// (Hely::None) opens the message, and a callback that was not set is skipped.
void KeskenyLista::tapAt(const QPoint &at) {
    const int row = indexAt(at).row();
    if (row < 0 || row >= f_.entries.size() || !f_.entries[row].msg) return;
    const MailMessage m = *f_.entries[row].msg;
    auto run = [&m](const std::function<void(MailMessage)> &action) {
        if (action) action(m);
    };
    switch (helyAt(row, at)) {
    case CompactMailRow::Hely::Star: return run(f_.onToggleStar);
    case CompactMailRow::Hely::Archive: return run(f_.onArchive);
    case CompactMailRow::Hely::Delete: return run(f_.onDelete);
    case CompactMailRow::Hely::Read: return run(f_.onToggleRead);
    case CompactMailRow::Hely::None: return run(f_.onTap);
    }
}

// The base class handler is not called, so a release acts through tapAt and not through the view's
// own clicked signal.
void KeskenyLista::mouseReleaseEvent(QMouseEvent *event) {
    // The row has no menu: only the left button acts.
    if (event->button() == Qt::LeftButton) tapAt(event->position().toPoint());
}
