/*
 * Shows mail threads as a table with a header of resizable, sortable columns and one painted row
 * per thread. Header and rows both take their cells from OszloposLista::helyek(), which keeps
 * titles and contents aligned. setFields() brings in the threads, the selection and the callbacks;
 * the model, the delegate and the row view hold no copy and read them through fields(). Changes of
 * sorting, columns and widths go into the shared preferences, are saved and cause a redraw, while
 * row clicks go out through the callbacks. Sorting here sets the preferences only: rows appear in
 * the order in which the threads were given.
 */
#include "screens/mail/column_list.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/thread_list.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_threads.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Pixel sizes are whole numbers, so 10.5 becomes 11 and 8.5 becomes 9; the floor of 6 keeps a
// small list font setting from reaching zero or less, which Qt rejects. The weight of the base
// font is replaced, not kept.
QFont sized(const QFont &base, double px, bool bold = false) {
    QFont f = base;
    f.setPixelSize(std::max(6, int(std::lround(px))));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

constexpr int kHeaderHeight = 26;
// Space on both sides of a cell's content, the same in header and rows. With 7 the status cell
// would have 32 - 14 = 18 px left for its 24; with 3 it has 26.
constexpr int kPad = 7;
// The status cell (dot, gap and flag: 24 px) keeps less space on its sides, so that it fits its
// default width of 32.
int padOf(const QString &key) { return key == QLatin1String("flag") ? 3 : kPad; }

}  // namespace

// The known column keys in their fixed order, which the column menu and valaszt() follow.
// lathato() drops a stored key that isn't in this list.
const QStringList &oszlopSzokincs() {
    static const QStringList keys{QStringLiteral("flag"), QStringLiteral("attach"), QStringLiteral("from"), QStringLiteral("to"),
                                  QStringLiteral("subject"), QStringLiteral("date"), QStringLiteral("size")};
    return keys;
}

// The table holds the Hungarian literals and translates on each call. An unknown key comes back
// unchanged.
QString oszlopNev(const QString &key) {
    static const QHash<QString, const char *> titles{{QStringLiteral("flag"), "Állapot"},      {QStringLiteral("attach"), "Melléklet"},
                                                     {QStringLiteral("from"), "Feladó"},       {QStringLiteral("to"), "Címzett"},
                                                     {QStringLiteral("subject"), "Tárgy"},     {QStringLiteral("date"), "Beérkezés dátuma"},
                                                     {QStringLiteral("size"), "Méret"}};
    const auto it = titles.find(key);
    return it == titles.end() ? key : t(it.value());
}

double oszlopAlap(const QString &key) {
    static const QHash<QString, double> widths{{QStringLiteral("flag"), 32}, {QStringLiteral("attach"), 30},
                                               {QStringLiteral("from"), 200}, {QStringLiteral("to"), 170},
                                               {QStringLiteral("date"), 155}, {QStringLiteral("size"), 80}};
    // The fallback also covers "subject", whose place helyek() computes from the remaining width
    // instead.
    return widths.value(key, 160);
}

bool oszlopRendezheto(const QString &key) {
    return key == QLatin1String("from") || key == QLatin1String("to") || key == QLatin1String("subject") ||
           key == QLatin1String("date") || key == QLatin1String("size");
}

// ---------------------------------------------------------------------------------------------
// The header: titles with the sort arrow, the resize handles and the ellipsis button.

class OszlopFejlec : public QWidget {
public:
    explicit OszlopFejlec(OszloposLista *list) : QWidget(list), list_(list) {
        setObjectName(QStringLiteral("oszlopFejlec"));
        setFixedHeight(kHeaderHeight);
        // Without tracking, move events would come only while a button is held, and the handles
        // couldn't light up under the pointer.
        setMouseTracking(true);
    }

    // The handle right of a column's cell, and the ellipsis button.
    QRect handleOf(const QRect &cell) const { return QRect(cell.right() + 1, 0, OszloposLista::kHandle, height()); }
    QRect ellipsis() const { return QRect(width() - OszloposLista::kEnd, 0, OszloposLista::kEnd, height()); }
    // "subject" has no handle, since its width is whatever the other columns leave. The handle
    // begins one pixel past the cell: a cell at 0 with width 32 ends at 31, so its handle starts
    // at 32.
    std::optional<QString> handleAt(const QPoint &p) const {
        for (const auto &[key, cell] : list_->helyek(width(), height()))
            if (key != QLatin1String("subject") && handleOf(cell).contains(p)) return key;
        return std::nullopt;
    }
    // The handles lie between the cells, so a point on one belongs to no title.
    std::optional<QString> titleAt(const QPoint &p) const {
        for (const auto &[key, cell] : list_->helyek(width(), height()))
            if (cell.contains(p)) return key;
        return std::nullopt;
    }
    // A click on a sortable title sorts by it; "flag" and "attach" do nothing.
    void clickTitle(const QString &key) {
        if (oszlopRendezheto(key)) list_->rendez(key);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KvoTokens &tok = Kvo::t(this);
        p.fillRect(rect(), QColor::fromRgba(tok.surface));
        const QString sortKey = emailSortKey().value();
        const QFont font = sized(this->font(), 10.5, true);
        const QFontMetrics fm(font);
        for (const auto &[key, cell] : list_->helyek(width(), height())) {
            const bool sorted = key == sortKey;
            const QString text = key == QLatin1String("flag")     ? QStringLiteral("⇅")
                                 : key == QLatin1String("attach") ? QStringLiteral("@")
                                                                  : oszlopNev(key);
            const QRect inner = cell.adjusted(padOf(key), 0, -padOf(key), 0);
            // The sort arrow is 11 px wide with a gap of 3. The title gives up this room before it
            // is cut: a sorted date column of 155 has 155 - 14 - 14 = 127 px for its text.
            const int arrow = sorted ? 11 + 3 : 0;
            const QString shown = fm.elidedText(text, Qt::ElideRight, std::max(0, inner.width() - arrow));
            p.setFont(font);
            p.setPen(sorted ? QColor::fromRgba(tok.text) : KvoInk::muted());
            p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, shown);
            if (sorted) {
                const int x = inner.left() + fm.horizontalAdvance(shown) + 3;
                p.drawPixmap(QPoint(x, cell.center().y() - 5),
                             KvoIcons::pixmap(emailNewestTop().value() ? KvoGlyph::chevronDown : KvoGlyph::chevronUp,
                                              QColor::fromRgba(tok.text), 11));
            }
            if (key != QLatin1String("subject")) {
                const QRect h = handleOf(cell);
                // A handle stays lit during a drag even when the pointer has moved off it.
                const bool hot = hover_ == key || dragging_ == key;
                p.fillRect(QRect(h.center().x(), 5, 1, height() - 10), hot ? palette().color(QPalette::Link) : KvoInk::line());
            }
        }
        p.drawPixmap(QPoint(ellipsis().center().x() - 7, height() / 2 - 7), KvoIcons::pixmap(KvoGlyph::menu, KvoInk::muted(), 15));
        p.fillRect(QRect(0, height() - 1, width(), 1), KvoInk::line());
    }
    void mousePressEvent(QMouseEvent *e) override {
        const QPoint at = e->position().toPoint();
        if (e->button() == Qt::LeftButton) {
            // Off a handle this leaves dragging_ empty, and the release is then treated as a
            // click.
            dragging_ = handleAt(at);
            lastX_ = e->position().x();
        }
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        const QPoint at = e->position().toPoint();
        if (dragging_) {
            // Each move passes on just the distance since the previous one, because atmeretez()
            // adds it to the current width. Hover is left alone until the drag ends.
            const double dx = e->position().x() - lastX_;
            lastX_ = e->position().x();
            if (dx != 0) list_->atmeretez(*dragging_, dx);
            return;
        }
        const std::optional<QString> over = handleAt(at);
        setCursor(over ? Qt::SplitHCursor : Qt::ArrowCursor);
        if (over != hover_) {
            hover_ = over;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        const QPoint at = e->position().toPoint();
        if (e->button() == Qt::RightButton) {
            list_->oszlopMenu(e->globalPosition().toPoint());
            return;
        }
        if (e->button() != Qt::LeftButton) return;
        // The end of a drag is handled before the ellipsis and the titles, so that letting go over
        // a title doesn't also sort by it.
        if (dragging_) {
            dragging_.reset();
            update();
            return;
        }
        if (ellipsis().contains(at)) {
            list_->oszlopMenu(mapToGlobal(QPoint(width() - 20, 20)));
            return;
        }
        if (const auto key = titleAt(at)) clickTitle(*key);
    }
    void leaveEvent(QEvent *) override {
        hover_.reset();
        update();
    }

private:
    OszloposLista *list_;
    // Keys of the column whose handle is under the pointer and of the one being dragged; empty
    // when there is none.
    std::optional<QString> hover_, dragging_;
    // The pointer's x at the last press or drag step, meaningful only while dragging_ is set.
    double lastX_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The rows: one a thread, painted cell by cell.

class OszlopSorModel : public QAbstractListModel {
public:
    explicit OszlopSorModel(OszloposLista *list) : QAbstractListModel(list), list_(list) {}
    int rowCount(const QModelIndex &parent = {}) const override {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(list_->fields().threads.size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        // The delegate paints its cells from the messages themselves and doesn't use this text.
        return list_->fields().threads.firstOf(index.row()).decodedSubject().value_or(QString());
    }
    // Makes the view forget its rows and ask for the count again; setFields() calls it because the
    // rows live outside the model.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    OszloposLista *list_;
};

class OszlopSorRajzolo : public QStyledItemDelegate {
public:
    explicit OszlopSorRajzolo(OszloposLista *list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        // The view uses uniform sizes, so one row's height stands for all. After a change of the
        // compact setting, redraw() has the layout done again.
        return {100, emailCompact().value() ? 24 : 30};
    }

    // The flag's place in a row (a click there toggles it).
    QRect flagOf(const QRect &row) const {
        // The result is relative to a row starting at x = 0. With the status column first, the
        // flag area begins at 3 + 11 = 14, is 15 wide and spans the full row height. If the column
        // is hidden, the empty rectangle contains no point.
        for (const auto &[key, cell] : list_->helyek(row.width(), row.height()))
            if (key == QLatin1String("flag")) return QRect(cell.left() + padOf(key) + 11, row.top(), 15, row.height());
        return {};
    }

    // A row describes the first message of its thread; the others count only for the number pill
    // and for whether the row is open. The cells come from helyek(), shifted to the row's
    // position.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const int row = index.row();
        const SzalSor::Szal thread = list_->fields().threads[row];
        const MailMessage &m = thread.first();
        const QRect r = option.rect;
        const KvoTokens &tok = Kvo::t(list_);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool open = list_->rowOpen(row);
        if (open || list_->rowTicked(row)) p->fillRect(r, QColor::fromRgba(tok.selected));
        p->setPen(KvoInk::line());
        p->drawLine(r.bottomLeft(), r.bottomRight());

        const bool muted = list_->fields().muted.contains(mail_text::szalKulcsOf(thread.first()));
        const bool unread = !m.hasFlag(QStringLiteral("\\Seen"));
        const bool bold = unread && emailUnreadBold().value();
        const QColor primary = list_->palette().color(QPalette::Link);
        // Muted wins over open: a muted thread that is open keeps the faint ink and shows that it
        // is open by its background only.
        const QColor ink = muted ? KvoInk::faint() : open ? primary : QColor::fromRgba(tok.text);
        const double F = emailListFontSize().value();
        // Text sizes follow the list font setting: at 14, sender, recipients and subject are drawn
        // at 13, date and size at 12.
        const QFont rowFont = sized(list_->font(), F - 1, bold);
        for (const auto &[key, cellRel] : list_->helyek(r.width(), r.height())) {
            const QRect cell = cellRel.translated(r.topLeft()).adjusted(padOf(key), 0, -padOf(key), 0);
            // In a narrow list the subject shrinks to 0, and its padding then makes the width -14.
            // Such a cell is skipped.
            if (cell.width() <= 0) continue;
            // Each cell has its own save and restore, so its clip, pen and brush don't leak into
            // the next one.
            p->save();
            p->setClipRect(cell);
            const int cy = cell.center().y();
            if (key == QLatin1String("flag")) {
                if (unread) {
                    p->setPen(Qt::NoPen);
                    p->setBrush(primary);
                    p->drawEllipse(QRect(cell.left(), cy - 3, 7, 7));
                }
                const bool flagged = m.hasFlag(QStringLiteral("\\Flagged"));
                p->drawPixmap(QPoint(cell.left() + 11, cy - 6),
                              KvoIcons::pixmap(KvoGlyph::flag, flagged ? QColor::fromRgba(0xFFFF9500) : KvoInk::faint(), 13));
            } else if (key == QLatin1String("attach")) {
                if (m.hasAttachments())
                    p->drawPixmap(QPoint(cell.left(), cy - 6), KvoIcons::pixmap(KvoGlyph::paperclip, KvoInk::faint(), 13));
            } else if (key == QLatin1String("from")) {
                // x moves right past the avatar and the recipient tag when they are shown; the
                // sender's text gets what is left.
                int x = cell.left();
                const QString sender = mail_list::feladoSzoveg(m);
                if (emailShowAvatar().value()) {
                    const QString address = m.envelope.from.isEmpty() ? QString() : m.envelope.from.first().address;
                    const QRect circle(x, cy - 8, 16, 16);
                    p->setPen(Qt::NoPen);
                    // The circle's colour comes from the address, or from the sender's text when
                    // there is no address.
                    p->setBrush(mail_list::avatarColor(address.isEmpty() ? sender : address));
                    p->drawEllipse(circle);
                    p->setPen(Qt::white);
                    p->setFont(sized(list_->font(), 8.5, true));
                    p->drawText(circle, Qt::AlignCenter, mail_list::avatarBetu(sender));
                    x += 16 + 6;
                }
                if (emailShowToCc().value())
                    if (const auto jel = mail_list::toCcJel(m, list_->fields().myAddress)) {
                        const QFont tf = sized(list_->font(), 8.5);
                        const QRect tag(x, cy - 7, QFontMetrics(tf).horizontalAdvance(*jel) + 8, 14);
                        p->setPen(KvoInk::muted());
                        p->setBrush(Qt::NoBrush);
                        p->drawRoundedRect(tag, 3, 3);
                        p->setFont(tf);
                        p->drawText(tag, Qt::AlignCenter, *jel);
                        x = tag.right() + 6;
                    }
                text(p, QRect(x, cell.top(), cell.right() - x, cell.height()), sender, rowFont, ink);
            } else if (key == QLatin1String("to")) {
                QStringList names;
                for (const mail::MailAddress &a : m.envelope.to)
                    names << (a.name.trimmed().isEmpty() ? a.address : a.name.trimmed());
                text(p, cell, names.join(QStringLiteral(", ")), sized(list_->font(), F - 1), KvoInk::faint());
            } else if (key == QLatin1String("date")) {
                text(p, cell, mail_list::listaDatum(m.decodedDate()), sized(list_->font(), F - 2, bold), ink);
            } else if (key == QLatin1String("size")) {
                text(p, cell, mail_list::meretSzoveg(m.size), sized(list_->font(), F - 2), KvoInk::faint());
            } else if (key == QLatin1String("subject")) {
                QString subject = MailThreads::targyOf(m).value_or(QString()).trimmed();
                if (subject.isEmpty()) subject = t("(nincs tárgy)");
                // The subject leaves room for the count pill and the muted mark.
                const QFont pillFont = sized(list_->font(), 9.5, true);
                const QString count = thread.size() > 1 ? QString::number(thread.size()) : QString();
                const int pillWidth = count.isEmpty() ? 0 : QFontMetrics(pillFont).horizontalAdvance(count) + 12;
                // Room kept free after the subject. A count 6 px wide makes a pill of 18 and takes
                // 24 with its gap; a muted thread needs 17 more, 41 in all. In a cell of 200 the
                // subject is then cut at 159.
                const int extra = (pillWidth ? pillWidth + 6 : 0) + (muted ? 12 + 5 : 0);
                const QFontMetrics fm(rowFont);
                const QString shown = fm.elidedText(subject, Qt::ElideRight, std::max(0, cell.width() - extra));
                text(p, cell, shown, rowFont, ink);
                // The pill and the muted mark follow the end of the cut subject, not the edge of
                // the cell.
                int x = cell.left() + fm.horizontalAdvance(shown);
                if (pillWidth) {
                    const QRect pill(x + 6, cy - 8, pillWidth, 16);
                    p->setPen(Qt::NoPen);
                    p->setBrush(QColor::fromRgba(tok.surface2));
                    p->drawRoundedRect(pill, 8, 8);
                    p->setPen(KvoInk::faint());
                    p->setFont(pillFont);
                    p->drawText(pill, Qt::AlignCenter, count);
                    x = pill.right() + 1;
                }
                if (muted) p->drawPixmap(QPoint(x + 5, cy - 6), KvoIcons::pixmap(KvoGlyph::minus, KvoInk::faint(), 12));
            }
            p->restore();
        }
        p->restore();
    }

private:
    static void text(QPainter *p, const QRect &r, const QString &s, const QFont &font, const QColor &color) {
        p->setFont(font);
        p->setPen(color);
        // The width can be negative when the avatar and the tag fill a narrow sender cell, hence
        // the floor of 0.
        p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font).elidedText(s, Qt::ElideRight, std::max(0, r.width())));
    }
    OszloposLista *list_;
};

// The row view: a click follows the list's rule, on the flag it toggles the flag, a right click
// opens the message menu.
class OszlopSorNezet : public QListView {
public:
    OszlopSorNezet(OszloposLista *list, QWidget *parent) : QListView(parent), list_(list) {}

protected:
    // The press is swallowed so that QListView doesn't act on it; all clicks are handled on
    // release.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        const QPoint at = event->position().toPoint();
        const int row = indexAt(at).row();
        // A release below the last row gives an invalid index, whose row is -1.
        if (row < 0 || row >= list_->fields().threads.size()) return;
        // A copy, so that the message stays valid if a callback replaces the fields while it runs.
        const MailMessage m = list_->fields().threads.firstOf(row);
        if (event->button() == Qt::RightButton) {
            if (list_->fields().onMenu) list_->fields().onMenu(m, event->globalPosition().toPoint());
            return;
        }
        if (event->button() != Qt::LeftButton) return;
        const QRect rect = visualRect(model()->index(row, 0));
        auto *delegate = static_cast<OszlopSorRajzolo *>(itemDelegate());
        // flagOf() works from a left edge of 0, so the row is moved there and the answer moved
        // back. The cast relies on the constructor having installed this delegate.
        if (delegate->flagOf(rect.translated(-rect.left(), 0)).translated(rect.left(), 0).contains(at)) {
            if (list_->fields().onToggleStar) list_->fields().onToggleStar(m);
            return;
        }
        list_->click(row, event->modifiers());
    }

private:
    OszloposLista *list_;
};

// ---------------------------------------------------------------------------------------------

OszloposLista::OszloposLista(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("oszloposLista"));
    // The stored widths are read once; from then on widths_ is the working copy and atmeretez()
    // writes it back.
    widths_ = szelessegek(emailColWidths().value());
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    header_ = new OszlopFejlec(this);
    col->addWidget(header_);
    view_ = new OszlopSorNezet(this, this);
    view_->setObjectName(QStringLiteral("oszlopSorok"));
    model_ = new OszlopSorModel(this);
    delegate_ = new OszlopSorRajzolo(this);
    view_->setModel(model_);
    view_->setItemDelegate(delegate_);
    view_->setUniformItemSizes(true);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    col->addWidget(view_, 1);
    // Settings whose change alters what is painted or how high the rows are. The width setting
    // isn't among them, because atmeretez() redraws by itself.
    const QList<ObservableBase *> prefs{&emailColumns(),  &emailSortKey(),    &emailNewestTop(),  &emailShowTime(),
                                        &emailShowToCc(), &emailShowAvatar(), &emailListFontSize(), &emailCompact(),
                                        &emailUnreadBold()};
    for (ObservableBase *pref : prefs) QObject::connect(pref, &ObservableBase::changed, this, [this] { redraw(); });
}

QWidget *OszloposLista::header() const { return header_; }

void OszloposLista::setFields(Fields fields) {
    f_ = std::move(fields);
    // The click anchor is dropped when its message is no longer listed. This and the open key are
    // settled before the model reset, which makes the view read the new fields.
    if (!mail_list::horgonyListazva(anchor_, f_.threads)) anchor_.reset();
    openKey_ = f_.openMessage ? mail_text::uzenetKulcs(*f_.openMessage) : QString();
    model_->reset();
}

// Reads "key:width" pairs separated by commas. A piece without exactly one colon or with an
// unreadable number is skipped, and a repeated key keeps its first place but takes the last width:
// "from:200,date:x,from:210" gives one entry, from, at 210 if the bounds allow it.
std::vector<std::pair<QString, double>> OszloposLista::szelessegek(const QString &stored) {
    std::vector<std::pair<QString, double>> out;
    for (const QString &piece : stored.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = piece.split(QLatin1Char(':'));
        if (parts.size() != 2) continue;
        bool ok = false;
        const double value = parts[1].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value)) continue;
        // A width edited by hand or carried over from elsewhere is shown within the bounds.
        const double width = std::clamp(value, kMinWidth, kMaxWidth);
        const QString key = parts[0].trimmed();
        auto it = std::find_if(out.begin(), out.end(), [&key](const auto &e) { return e.first == key; });
        if (it != out.end()) it->second = width;
        else out.emplace_back(key, width);
    }
    return out;
}

// The visible columns in the stored order, without unknown keys.
QStringList OszloposLista::lathato() {
    QStringList out;
    for (const QString &piece : emailColumns().value().split(QLatin1Char(',')))
        if (oszlopSzokincs().contains(piece.trimmed())) out << piece.trimmed();
    return out;
}

double OszloposLista::w(const QString &key) const {
    for (const auto &[k, width] : widths_)
        if (k == key) return width;
    return oszlopAlap(key);
}

// Every column but the subject has a fixed width plus a handle, and kEnd stays free for the
// ellipsis button. With flag, from, subject and date at their defaults, the fixed part is 32 + 200
// + 155 = 387 plus three handles and kEnd; the subject gets the rest, never less than 0. Both
// loops round the widths alike, so the cells add up to the given width.
QList<std::pair<QString, QRect>> OszloposLista::helyek(int width, int height) const {
    const QStringList columns = lathato();
    int fixed = kEnd;
    for (const QString &key : columns)
        if (key != QLatin1String("subject")) fixed += int(std::lround(w(key))) + kHandle;
    const int subject = std::max(0, width - fixed);
    QList<std::pair<QString, QRect>> out;
    int x = 0;
    for (const QString &key : columns) {
        if (key == QLatin1String("subject")) {
            out.append({key, QRect(x, 0, subject, height)});
            x += subject;
        } else {
            const int cw = int(std::lround(w(key)));
            out.append({key, QRect(x, 0, cw, height)});
            x += cw + kHandle;
        }
    }
    return out;
}

void OszloposLista::redraw() {
    header_->update();
    // A repaint alone wouldn't change the row height, which depends on the compact setting.
    view_->doItemsLayout();
    view_->viewport()->update();
}

// A click on the column already sorted by flips the direction; another column takes over the
// current direction. From date with the newest on top, a click on date turns the order round, and
// one on from then sorts by sender in that turned direction.
void OszloposLista::rendez(const QString &key) {
    if (emailSortKey().value() == key) {
        const bool flipped = !emailNewestTop().value();
        emailNewestTop().set(flipped);
        saveUiPref(QStringLiteral("email_newest_top"), flipped);
    } else {
        emailSortKey().set(key);
        saveUiPref(QStringLiteral("email_sort_key"), key);
    }
    redraw();
}

// Runs for every step of a drag. widths_ keeps fractions while the stored text is rounded, so
// small steps add up: three of 0.4 from 200 make 201.2, saved as 201. A column still at its
// default gets its own entry here.
void OszloposLista::atmeretez(const QString &key, double delta) {
    const double width = std::clamp(w(key) + delta, kMinWidth, kMaxWidth);
    auto it = std::find_if(widths_.begin(), widths_.end(), [&key](const auto &e) { return e.first == key; });
    if (it != widths_.end()) it->second = width;
    else widths_.emplace_back(key, width);
    QStringList pieces;
    for (const auto &[k, v] : widths_) pieces << k + QLatin1Char(':') + QString::number(std::lround(v));
    const QString stored = pieces.join(QLatin1Char(','));
    emailColWidths().set(stored);
    saveUiPref(QStringLiteral("email_col_widths"), stored);
    redraw();
}

QMenu *OszloposLista::oszlopMenu(const QPoint &global) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("oszlopMenu"));
    // popup() returns at once, so the menu lives on the heap and deletes itself on closing; the
    // returned pointer is good only until then.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QFont font = menu->font();
    font.setPixelSize(13);
    menu->setFont(font);
    const QStringList visible = lathato();
    const QColor green = QColor::fromRgba(0xFF2E7D32);
    for (const QString &key : oszlopSzokincs()) {
        const bool on = visible.contains(key);
        // A transparent icon of the same size keeps the names of hidden columns in line with the
        // ticked ones.
        QPixmap blank(15, 15);
        blank.fill(Qt::transparent);
        QAction *a = menu->addAction(on ? KvoIcons::icon(KvoGlyph::check, green, 15) : QIcon(blank), oszlopNev(key));
        a->setData(key);
        QObject::connect(a, &QAction::triggered, this, [this, key] { valaszt(key); });
    }
    menu->popup(global);
    return menu;
}

void OszloposLista::valaszt(const QString &key) {
    // The columns in the fixed order, the chosen one switched; never none.
    const QStringList visible = lathato();
    QStringList next;
    for (const QString &k : oszlopSzokincs()) {
        const bool on = visible.contains(k);
        // With from and subject visible, choosing attach gives attach, from, subject: a new column
        // goes to its fixed place, not to the end.
        if (k == key ? !on : on) next << k;
    }
    // Switching off the last visible column changes nothing.
    if (next.isEmpty()) return;
    const QString stored = next.join(QLatin1Char(','));
    emailColumns().set(stored);
    saveUiPref(QStringLiteral("email_columns"), stored);
    redraw();
}

void OszloposLista::click(int row, Qt::KeyboardModifiers modifiers) {
    if (row < 0 || row >= f_.threads.size()) return;
    // The first message of each thread in row order, which kattintas() gets together with the
    // anchor and the modifiers. A click therefore acts on first messages, the same ones
    // rowTicked() looks up.
    QList<MailMessage> listed;
    listed.reserve(f_.threads.size());
    for (qsizetype t = 0; t < f_.threads.size(); ++t) listed << f_.threads.firstOf(t);
    mail_list::kattintas(listed, f_.threads.firstOf(row), modifiers, anchor_, f_.onToggleSelect, f_.onSelectMany, f_.onOpen);
}

bool OszloposLista::rowOpen(int row) const {
    if (openKey_.isEmpty() || row < 0 || row >= f_.threads.size()) return false;
    // The open message may be any one of the thread, so all are compared, not just the first. An
    // empty openKey_ means that none is open.
    for (const MailMessage &m : std::as_const(f_.threads)[row])
        if (mail_text::uzenetKulcs(m) == openKey_) return true;
    return false;
}

bool OszloposLista::rowTicked(int row) const {
    return row >= 0 && row < f_.threads.size() && f_.selection.contains(mail_text::uzenetKulcs(f_.threads.firstOf(row)));
}
