// The recce editor's screen: what it shows of its state and what each control does.
#include <QAction>
#include <QCoroSignal>
#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QFileDialog>
#include <QMimeData>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "screens/locations/location_address_picker.h"
#include "screens/locations/picker_texts.h"
#include "screens/recce/ido_formatter.h"
#include "screens/recce/recce_choice_button.h"
#include "screens/recce/recce_editor.h"
#include "services/frame/error_reporter.h"
#include "screens/recce/recce_editor_hooks.h"
#include "screens/recce/recce_map_panel.h"
#include "screens/recce/recce_stops_section.h"
#include "screens/recce/criteria_dialog.h"
#include "screens/recce/endpoint_dialog.h"
#include "screens/recce/stop_details_dialog.h"
#include "screens/recce/stop_row.h"
#include "screens/locations/location_picker_dialog.h"
#include "platform/backend/backend_client.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/offline/offline_util.h"
#include "services/locations/location_service.h"
#include "services/session/team_context.h"
#include "services/geo/map_links.h"
#include "services/geo/sun_times.h"
#include "services/recce/recce_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/multi_date_picker.h"
#include "widgets/snack_bar.h"
#include "widgets/status_pages.h"

using PickerTexts::pick;

namespace {

// Glyphs of the icon font that the shared set does not name.
namespace Glyph {
constexpr KvoGlyph arrowLeft = static_cast<KvoGlyph>(0xF04D);
constexpr KvoGlyph cloudDownload = static_cast<KvoGlyph>(0xF162);
constexpr KvoGlyph cloud = static_cast<KvoGlyph>(0xF590);
constexpr KvoGlyph lock = static_cast<KvoGlyph>(0xF341);
constexpr KvoGlyph routes = static_cast<KvoGlyph>(0xF46A);
constexpr KvoGlyph save = static_cast<KvoGlyph>(0xF193);
constexpr KvoGlyph pdf = static_cast<KvoGlyph>(0xF226);
constexpr KvoGlyph sun = static_cast<KvoGlyph>(0xF599);
}  // namespace Glyph

constexpr QRgb kErrorOutline = 0xFFD15B5B;

QColor muted(const QWidget *w) {
    return QColor::fromRgba(Kvo::t(w).muted);
}

// The label is held at px by px, so a row layout can neither stretch nor squeeze it, and
// RecceDayHeader::fit() can read the sun and cloud icons' width() before the row has been laid
// out.
QLabel *iconLabel(KvoGlyph glyph, const QColor &color, int px, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setPixmap(KvoIcons::pixmap(glyph, color, px));
    l->setFixedSize(px, px);
    return l;
}

// A transparent icon of `px`: holds an icon's place in a button while something is drawn over it.
QIcon blankIcon(int px) {
    // A fresh QPixmap holds undefined pixels, so it has to be filled before use. The icon still
    // counts as present, which keeps the icon's room in a button's size hint; an empty QIcon would
    // give that room up.
    QPixmap blank(px, px);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

// The look travels as a dynamic property on the button. Push buttons inside a QDialog are
// auto-default unless told otherwise, and Enter in the dialog would then click one of them;
// switching that off matters most in the delete dialog, whose two buttons are made here.
QPushButton *button(const QString &text, const char *look, const QString &name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    b->setAutoDefault(false);
    return b;
}

QToolButton *iconButton(KvoGlyph glyph, const QString &tip, const QString &name, QWidget *parent,
                        int px = 22) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setIcon(KvoIcons::icon(glyph, muted(parent), px));
    b->setIconSize(QSize(px, px));
    b->setAutoRaise(true);
    return b;
}

// Month and day are not padded with zeros: 5 March 2025 reads 2025.3.5.
QString ymd(const QDate &d) {
    return QStringLiteral("%1.%2.%3").arg(d.year()).arg(d.month()).arg(d.day());
}

// A turning arc: the small progress circle of a button while its work runs.
class ProgressRing : public QWidget {
public:
    // The ring lies on top of a button, so mouse events pass through it to what is underneath. The
    // animation counts from 0 to 360 degrees in 900 ms, a loop count of -1 repeats it without end,
    // and each new value asks for a repaint.
    ProgressRing(int side, QWidget *parent) : QWidget(parent) {
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        anim_ = new QVariantAnimation(this);
        anim_->setStartValue(0.0);
        anim_->setEndValue(360.0);
        anim_->setDuration(900);
        anim_->setLoopCount(-1);
        connect(anim_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // The animation is tied to visibility: callers just show or hide the ring, and a hidden one
    // causes no repaints.
    void showEvent(QShowEvent *) override { anim_->start(); }
    void hideEvent(QHideEvent *) override { anim_->stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The stroke grows with the ring but never drops below 1.5 px: a side of 16 gives 2 px, a
        // side of 18 gives 2.25. The same width is used below as the margin, since a pen draws
        // half its width outside the arc's rectangle and would be clipped at the edge.
        QPen pen(QColor::fromRgba(Kvo::accent), std::max(1.5, width() / 8.0));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const qreal m = pen.widthF();
        // QPainter counts angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // minus sign therefore turns the arc clockwise: at value 90 it starts at -1440, which is
        // six o'clock. The span of 270 * 16 leaves a quarter of the circle open.
        p.drawArc(QRectF(rect()).adjusted(m, m, -m, -m),
                  int(-anim_->currentValue().toDouble() * 16), 270 * 16);
    }

private:
    QVariantAnimation *anim_;
};

// One line of text cut with an ellipsis when it is wider than its place.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A plain QLabel asks for the full width of its text as its minimum, which would hold a row
    // wide. With 24 px as the minimum the layout may squeeze the label, and paintEvent cuts the
    // text to whatever width is left.
    QSize minimumSizeHint() const override { return {24, QLabel::minimumSizeHint().height()}; }
    // The preferred width is still that of the whole text, so nothing is cut while there is room.
    // The 2 px on top are slack against the text being elided at exactly its own width.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + 2, QLabel::sizeHint().height()};
    }

protected:
    // Replaces QLabel's painting altogether: the text is drawn as plain text in the palette's
    // colour, cut for the present width on each paint. text() keeps the full string, so code that
    // reads the label, such as fit() and value(), never sees the ellipsis.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(rect(), int(alignment()) | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// A box that reports a click: the date field.
class ClickFrame : public QFrame {
public:
    std::function<void()> onClick;

protected:
    // The click counts on release and only inside the frame, so pressing and then moving off the
    // field before letting go cancels it. The callback may be left unset.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
            onClick();
    }
};

// The toolbar's arrangement: the leading buttons from the left, the trailing ones at the right
// end of the last row; rows wrap when the width runs out.
class ToolbarLayout : public QLayout {
public:
    // `trailing` is how many of the last added items form the right-hand group. Items are told
    // apart by position alone, so the order of the addWidget calls decides the group: buildToolbar
    // passes 2 and adds the re-check and save buttons last. A button appended after them would
    // push re-check into the leading group.
    ToolbarLayout(QWidget *parent, int trailing) : QLayout(parent), trailing_(trailing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // A layout owns its items, so they are deleted here. For a widget's item that is just the
    // wrapper; the buttons themselves belong to their parent widget.
    ~ToolbarLayout() override {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // Qt walks a layout by raising the index until it gets null. QList::value returns a null
    // pointer for an index out of range, where operator[] would assert or read past the end.
    QLayoutItem *itemAt(int i) const override { return items_.value(i); }
    QLayoutItem *takeAt(int i) override {
        return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same routine that places the buttons, so the height promised to the parent
    // layout matches the rows that setGeometry then makes.
    int heightForWidth(int w) const override { return arrange(QRect(0, 0, w, 0), false); }
    // The width that keeps everything on one row. The two gaps on top match the free space
    // arrange() demands before the trailing group. With leading widths 100 and 100 and trailing 80
    // and 80 this gives 408; arrange() then compares 216 + 168 = 384 with 408 - 16 = 392, and the
    // row holds.
    QSize sizeHint() const override {
        int w = 0, h = 0;
        for (QLayoutItem *i : items_) {
            w += i->sizeHint().width() + kGap;
            h = std::max(h, i->sizeHint().height());
        }
        return {w + kGap * 2, h};
    }
    // Since rows wrap, the toolbar can shrink to the width of its widest single item; the height
    // that such a narrow width needs comes from heightForWidth.
    QSize minimumSize() const override {
        int w = 0, h = 0;
        for (QLayoutItem *i : items_) {
            w = std::max(w, i->sizeHint().width());
            h = std::max(h, i->sizeHint().height());
        }
        return {w, h};
    }
    void setGeometry(const QRect &r) override {
        QLayout::setGeometry(r);
        arrange(r, true);
    }

private:
    static constexpr int kGap = 8;
    // Walks the items once, leading group first, and returns the height used. With `apply` false
    // nothing is moved, which lets the const heightForWidth call it. `x` and `y` are the next free
    // spot and `rowH` the tallest item of the current row; hidden items report isEmpty() and take
    // no room.
    int arrange(const QRect &r, bool apply) const {
        int x = r.x(), y = r.y(), rowH = 0;
        const int lead = int(items_.size()) - trailing_;
        // `y` is captured by reference, so an item lands on the row that is current when place()
        // is called, also after a wrap.
        auto place = [&](QLayoutItem *item, int at) {
            if (apply) item->setGeometry(QRect(QPoint(at, y), item->sizeHint()));
        };
        for (int i = 0; i < lead; ++i) {
            QLayoutItem *item = items_[i];
            if (item->isEmpty()) continue;
            const QSize s = item->sizeHint();
            // QRect::right() is left + width - 1, hence the + 1. In a width of 300 with items of
            // 140, the second starts at 148 and ends at 288, so it stays; the third would start at
            // 296 and wraps. The test x > r.x() keeps an item wider than the whole row on its own
            // row instead of leaving an empty row above it.
            if (x > r.x() && x + s.width() > r.right() + 1) {
                x = r.x();
                y += rowH + kGap;
                rowH = 0;
            }
            place(item, x);
            x += s.width() + kGap;
            rowH = std::max(rowH, s.height());
        }
        // Width of the visible trailing items with a gap after each; the last gap is taken off
        // again below. Zero means that no trailing item is shown, and the group is skipped.
        int tail = 0;
        for (int i = lead; i < items_.size(); ++i)
            if (!items_[i]->isEmpty()) tail += items_[i]->sizeHint().width() + kGap;
        if (tail > 0) {
            tail -= kGap;
            // The trailing group moves as a whole, never split over two rows. It joins the last
            // leading row only if two gaps stay free beyond it, and otherwise starts a new one.
            // When x is still at the left edge the row is empty, so no new row is opened.
            if (x > r.x() && x + tail > r.right() + 1 - kGap * 2) {
                y += rowH + kGap;
                rowH = 0;
            }
            // Aligned to the right edge: with a row ending at 500 and a tail of 168 the first
            // button starts at 332. A tail wider than the row starts at the left edge instead of
            // at a position outside it.
            int at = std::max(r.x(), r.right() + 1 - tail);
            for (int i = lead; i < items_.size(); ++i) {
                QLayoutItem *item = items_[i];
                if (item->isEmpty()) continue;
                place(item, at);
                at += item->sizeHint().width() + kGap;
                rowH = std::max(rowH, item->sizeHint().height());
            }
        }
        return y + rowH - r.y();
    }

    QList<QLayoutItem *> items_;
    int trailing_;
};

}  // namespace

// The strip between the plan and the map panel: a drag to the left widens the panel.
class MapResizeHandle : public QWidget {
public:
    // Gets the horizontal step in pixels since the previous mouse event, not the distance from the
    // press; negative means to the left. dragMapHandle subtracts it from the panel's width.
    std::function<void(double)> onDrag;

    explicit MapResizeHandle(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("mapResizeHandle"));
        setFixedWidth(10);
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor::fromRgba(Kvo::t(this).bg));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(Kvo::t(this).border));
        p.drawRoundedRect(QRectF((width() - 3) / 2.0, (height() - 44) / 2.0, 3, 44), 1.5, 1.5);
    }
    // Global coordinates are needed because the handle itself moves while the panel is resized: a
    // position relative to the handle would jump back with each step and make the panel jitter.
    void mousePressEvent(QMouseEvent *e) override { lastX_ = e->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!(e->buttons() & Qt::LeftButton)) return;
        const double x = e->globalPosition().x();
        if (onDrag) onDrag(x - lastX_);
        // Moving the reference point after each report turns the pointer's path into steps, so the
        // sum of the reported steps is the distance travelled.
        lastX_ = x;
    }

private:
    double lastX_ = 0;
};

// A read-only header value: the label above a filled box with the value in medium weight ("—"
// when empty) and a lock.
class RecceReadOnlyField : public QWidget {
public:
    RecceReadOnlyField(const QString &label, const QString &name, QWidget *parent)
        : QWidget(parent) {
        setObjectName(name);
        const KvoTokens &t = Kvo::t(parent);
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(2);
        auto *l = new QLabel(label, this);
        l->setFont(KvoFonts::font(KvoFonts::body(), 10.5, 500));
        l->setStyleSheet(QStringLiteral("color: %1;").arg(muted(parent).name()));
        col->addWidget(l);
        auto *box = new QFrame(this);
        box->setObjectName(QStringLiteral("readOnlyBox"));
        // The selector names the box by its object name. A bare QFrame selector would also match
        // the value label, since QLabel derives from QFrame, and draw a second border inside the
        // first.
        box->setStyleSheet(QStringLiteral("QFrame#readOnlyBox { background-color: %1; border: 1px "
                                          "solid %2; border-radius: 4px; }")
                               .arg(QColor::fromRgba(t.surface2).name(),
                                    QColor::fromRgba(t.border).name()));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(8, 5, 6, 5);
        value_ = new ElidedLabel(box);
        value_->setObjectName(QStringLiteral("value"));
        value_->setFont(KvoFonts::font(KvoFonts::body(), 13, 500));
        row->addWidget(value_, 1);
        row->addWidget(iconLabel(Glyph::lock, muted(parent), 15, box));
        col->addWidget(box);
    }
    // The tooltip gets the raw value rather than the dash, so an empty field shows no tooltip,
    // while a value cut by the ellipsis can still be read in full.
    void setValue(const QString &v) {
        value_->setText(v.isEmpty() ? QStringLiteral("—") : v);
        value_->setToolTip(v);
        value_->updateGeometry();
        value_->update();
    }
    // Returns what is displayed: for an empty value that is the dash, not an empty string.
    QString value() const { return value_->text(); }

private:
    QLabel *value_;
};

// One contact: role, name and phone side by side, and the close button.
class RecceContactRow : public QWidget {
public:
    // The row holds no contact data itself. It reports edits under the data key of the field,
    // while the editor decides which entry of the contact list the row stands for at that moment.
    std::function<void(const QString &key, const QString &text)> onEdit;
    std::function<void()> onFinish;
    std::function<void()> onRemove;

    RecceContactRow(bool hu, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("contactRow"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        // `key` is the key in the contact's map and must agree with the keys addContact writes;
        // `name` is just the object name of the input. A key found on one side alone would show as
        // an empty field.
        const struct {
            const char *key, *hu, *en, *name;
        } fields[] = {{"role", "Szerep", "Role", "roleField"},
                      {"name", "Név", "Name", "nameField"},
                      {"tel", "Telefon", "Phone", "telField"}};
        for (const auto &f : fields) {
            auto *edit = new QLineEdit(this);
            edit->setObjectName(QString::fromLatin1(f.name));
            edit->setPlaceholderText(pick(hu, f.hu, f.en));
            const QString key = QString::fromLatin1(f.key);
            // textEdited comes from the user's typing and not from setText(), so setValues() can
            // fill the fields without sending the same text back as an edit and queueing a save.
            connect(edit, &QLineEdit::textEdited, this, [this, key](const QString &text) {
                if (onEdit) onEdit(key, text);
            });
            // Enter drops the focus and asks for a save at once, where ordinary typing is merely
            // queued by the editor.
            connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
                edit->clearFocus();
                if (onFinish) onFinish();
            });
            row->addWidget(edit, 1);
            edits_.insert(key, edit);
        }
        auto *close = iconButton(KvoGlyph::close, pick(hu, "Törlés", "Delete"),
                                 QStringLiteral("removeContactButton"), this, 18);
        connect(close, &QToolButton::clicked, this, [this] {
            if (onRemove) onRemove();
        });
        row->addWidget(close);
    }
    // Sets a field's text only where it differs, so a field being typed in keeps its caret.
    void setValues(const QMap<QString, QString> &values) {
        for (auto it = edits_.begin(); it != edits_.end(); ++it)
            if ((*it)->text() != values.value(it.key())) {
                (*it)->setText(values.value(it.key()));
                // setText() leaves the caret at the end, which would scroll a long value to its
                // tail; a field without focus is put back to its beginning.
                if (!(*it)->hasFocus()) (*it)->setCursorPosition(0);
            }
    }

private:
    QMap<QString, QLineEdit *> edits_;
};

// ---- Day header

RecceDayHeader::RecceDayHeader(bool hu, QWidget *parent) : QWidget(parent), hu_(hu) {
    setObjectName(QStringLiteral("dayHeader"));
    const QColor m = muted(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 4);
    row->setSpacing(8);
    pill_ = new QLabel(this);
    pill_->setObjectName(QStringLiteral("dayPill"));
    pill_->setFont(KvoFonts::font(KvoFonts::body(), 12, 700));
    pill_->setStyleSheet(QStringLiteral("background-color: %1; color: %2; border-radius: 10px; "
                                        "padding: 2px 10px;")
                             .arg(QColor::fromRgba(Kvo::accent).name(),
                                  QColor::fromRgba(Kvo::deepTeal).name()));
    row->addWidget(pill_);
    date_ = new QLabel(this);
    date_->setObjectName(QStringLiteral("dayDate"));
    date_->setFont(KvoFonts::font(KvoFonts::body(), 12.5, 600));
    row->addWidget(date_);
    sunIcon_ = iconLabel(Glyph::sun, m, 15, this);
    row->addWidget(sunIcon_);
    sun_ = new QLabel(this);
    sun_->setObjectName(QStringLiteral("daySun"));
    sun_->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
    row->addWidget(sun_);
    cloudIcon_ = iconLabel(Glyph::cloud, m, 15, this);
    row->addWidget(cloudIcon_);
    weather_ = new ElidedLabel(this);
    weather_->setObjectName(QStringLiteral("dayWeather"));
    weather_->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
    weather_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(weather_, 0);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("dayCount"));
    count_->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
    count_->setStyleSheet(QStringLiteral("color: %1;").arg(m.name()));
    row->addWidget(count_);
    // These four keep the width of their text, so when the header gets tight the layout takes the
    // missing pixels from the weather label, which elides.
    for (QLabel *fixed : {pill_, date_, sun_, count_})
        fixed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    route_ = button(pick(hu, "Google Maps útvonal", "Google Maps route"), KvoButton::text,
                    QStringLiteral("dayRouteButton"), this);
    route_->setIcon(KvoIcons::icon(KvoGlyph::map, QColor(0x9C6B22), 16));
    route_->setStyleSheet(QStringLiteral("padding: 2px 6px;"));
    // The link is read at the moment of the click, so a later set() with another link needs no new
    // connection.
    connect(route_, &QPushButton::clicked, this, [this] {
        if (link_) runReported(GMaps::open(*link_), QStringLiteral("day route link"));
    });
    row->addWidget(route_);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setMinimumWidth(12);
    // The rule takes the leftover width through its stretch of 1. Its minimum of 12 px is part of
    // the sum that fit() calculates.
    row->addWidget(line, 1);
}

// Fills the header for one day and can be called again on the same header. The day's date and
// weather come from the state, the stop count and the link from the caller; without a link the
// route button is hidden.
void RecceDayHeader::set(const RecceEditorState &state, int day, int count,
                         std::optional<QString> link) {
    day_ = day;
    link_ = std::move(link);
    pill_->setText(hu_ ? QStringLiteral("%1. nap").arg(day) : QStringLiteral("Day %1").arg(day));
    const std::optional<QDate> date = state.dateForDay(day);
    date_->setVisible(date.has_value());
    if (date) {
        date_->setText(ymd(*date));
        // The times come from the date alone, so a day without a date has none to show.
        const SunTimes st = SunTimes::forDate(*date);
        sun_->setText(st.sunrise + QStringLiteral("–") + st.sunset);
    } else {
        // Emptying the text matters beyond the display: fit() takes an empty date as the sign of
        // an undated day and then hides the sun icon and times too, so the old sun text need not
        // be cleared.
        date_->clear();
    }
    const QString weather = state.weatherByDay.value(day);
    cloudIcon_->setVisible(!weather.isEmpty());
    weather_->setVisible(!weather.isEmpty());
    weather_->setText(weather);
    weather_->setToolTip(weather);
    // English counts one "stop", more "stops".
    const QString unit = hu_ ? QStringLiteral(" megálló")
                             : (count == 1 ? QStringLiteral(" stop") : QStringLiteral(" stops"));
    count_->setText(QStringLiteral("· %1%2").arg(count).arg(unit));
    route_->setVisible(link_.has_value());
    // Last, because fit() measures the texts set above and reads link_.
    fit();
}

// Without this the sum of the labels' widths would be the header's minimum, and the list could not
// get narrow enough for fit() to start dropping parts.
QSize RecceDayHeader::minimumSizeHint() const {
    return {120, QWidget::minimumSizeHint().height()};
}

void RecceDayHeader::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fit();
}

// Say the pill is 60 wide, the count 80, the date 70, the sun part 121, the full route button 170
// and its icon form 32, without weather. In a width of 400, fixed is 60 + 80 + 12 + 32 + 78 = 262
// and room is 138. Sun and full button need 291, so the button keeps its icon; sun and icon still
// need 153, so the sun times go too.
void RecceDayHeader::fit() {
    // On a narrow list the route link keeps only its icon, then the sun times go; the weather
    // is cut with an ellipsis first of all. Decided from the parts' own widths, so showing or
    // hiding a part never decides again.
    const QString full = hu_ ? QStringLiteral("Google Maps útvonal")
                             : QStringLiteral("Google Maps route");
    // Whether a part exists is read from its text and not from its visibility, because visibility
    // is what this method changes. Otherwise sun times hidden once on a narrow header could not
    // come back on a wide one.
    const bool dated = !date_->text().isEmpty();
    const bool weather = !weather_->text().isEmpty();
    const QFontMetrics routeMetrics(route_->font());
    // Measured from the full caption and not from the button's present text, which may already
    // have been emptied by an earlier, narrower pass.
    const int routeFull = route_->iconSize().width() + routeMetrics.horizontalAdvance(full) + 24;
    const int routeIcon = route_->iconSize().width() + 16;
    // The 12 is the minimum width of the rule at the end, and the four eights are row spacing.
    // Each optional part below adds its own spacing.
    int fixed = pill_->sizeHint().width() + count_->sizeHint().width() + 12 + 8 * 4;
    if (dated) fixed += date_->sizeHint().width() + 8;
    // The weather counts as its icon plus 40 px of text however long it is, because the label
    // elides. A long forecast therefore never pushes out the route caption or the sun times.
    if (weather) fixed += cloudIcon_->width() + 40 + 16;
    const int sunWidth = dated ? sunIcon_->width() + sun_->sizeHint().width() + 16 : 0;
    int room = width() - fixed;
    bool iconOnly = false, noSun = false;
    if (link_ && room < sunWidth + routeFull) iconOnly = true;
    const int routeWidth = link_ ? (iconOnly ? routeIcon : routeFull) : 0;
    if (dated && room < sunWidth + routeWidth) noSun = true;
    const QString text = iconOnly ? QString() : full;
    // Set only when it differs: changing the text invalidates the row's layout, and fit() itself
    // runs from resizeEvent.
    if (route_->text() != text) route_->setText(text);
    route_->setToolTip(iconOnly ? full : QString());
    const bool sunShown = dated && !noSun;
    // isVisibleTo(this) asks whether the icon would show once the header does. isVisible() is
    // false for all children while the header is not on screen yet, so the comparison would be
    // wrong during the first set().
    if (sunIcon_->isVisibleTo(this) != sunShown) sunIcon_->setVisible(sunShown);
    if (sun_->isVisibleTo(this) != sunShown) sun_->setVisible(sunShown);
}

// ---- Editor

RecceEditor::RecceEditor(backend::BackendClient &client, qint64 openRecceId,
                         std::function<void()> onBackToList, Autosave *autosave, QWidget *parent)
    : QWidget(parent),
      state_(std::make_unique<RecceEditorState>(client, openRecceId, autosave)),
      onBackToList_(std::move(onBackToList)) {
    setObjectName(QStringLiteral("recceEditor"));
    // The language is read once from the parent, before any text is built. The captions made in
    // the constructor keep it for the editor's lifetime.
    hu_ = PickerTexts::hungarianAt(parent);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    views_ = new QStackedWidget(this);
    root->addWidget(views_);

    // The order of the pages is fixed: loading is 0, error 1 and the editor 2. The retry button,
    // loadFailed and rebuild() switch by these numbers, so a page added in between would shift
    // them.
    status_pages::addLoadingPage(views_);

    auto *error = new QWidget(views_);
    error->setObjectName(QStringLiteral("error"));
    auto *el = new QVBoxLayout(error);
    el->addStretch(1);
    errorText_ = new QLabel(error);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setWordWrap(true);
    el->addWidget(errorText_, 0, Qt::AlignCenter);
    auto *errorButtons = new QHBoxLayout;
    errorButtons->addStretch(1);
    auto *retry = button(pick(hu_, "Újra", "Retry"), KvoButton::filled,
                         QStringLiteral("retryButton"), error);
    auto *errorBack = button(pick(hu_, "Vissza", "Back"), KvoButton::outlined,
                             QStringLiteral("backButton"), error);
    errorButtons->addWidget(errorBack);
    errorButtons->addWidget(retry);
    errorButtons->addStretch(1);
    el->addLayout(errorButtons);
    el->addStretch(1);
    views_->addWidget(error);

    auto *editor = new QWidget(views_);
    editor->setObjectName(QStringLiteral("editor"));
    auto *split = new QHBoxLayout(editor);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    scroll_ = new QScrollArea(editor);
    scroll_->setObjectName(QStringLiteral("scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A plan wider than its list (a very narrow window with the map open) scrolls sideways
    // rather than being cut off.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setMinimumWidth(240);
    auto *page = new QWidget(scroll_);
    page->setObjectName(QStringLiteral("page"));
    buildEditor(page);
    scroll_->setWidget(page);
    // Has to follow setWidget and buildEditor, because it changes the margins of the scroll area's
    // page and talks to the stops section. This first call is also what puts the date and weather
    // boxes into their grid.
    arrangeEndpoints();
    // The breakpoints depend on the width of the visible list, not of the editor, so the
    // viewport's own resize events are watched; opening the map narrows the list while the editor
    // stays as wide as before.
    scroll_->viewport()->installEventFilter(this);
    split->addWidget(scroll_, 1);
    mapHandle_ = new MapResizeHandle(editor);
    mapHandle_->onDrag = [this](double dx) { dragMapHandle(dx); };
    split->addWidget(mapHandle_);
    // The slot of the map panel beside the plan; the panel itself is made each time the map
    // is shown, so every opening starts afresh.
    mapSlot_ = new QFrame(editor);
    mapSlot_->setObjectName(QStringLiteral("mapPanel"));
    mapSlot_->setProperty(kvoRoleProperty, "panel");
    {
        auto *ml = new QVBoxLayout(mapSlot_);
        ml->setContentsMargins(0, 0, 0, 0);
    }
    split->addWidget(mapSlot_);
    views_->addWidget(editor);

    auto goBack = [this] { runReported(this->back(), QStringLiteral("recce editor back")); };
    connect(errorBack, &QPushButton::clicked, this, goBack);
    // Goes back to the loading page before starting again. The page changes next when the state
    // reports either rebuilt, which shows the editor, or loadFailed, which returns to the error
    // page.
    connect(retry, &QPushButton::clicked, this, [this] {
        views_->setCurrentIndex(0);
        state_->onAiChanged();
    });
    connect(state_.get(), &RecceEditorState::rebuilt, this, &RecceEditor::rebuild);
    // A change of busy touches just the buttons, the ring and the route notice; the stop rows and
    // contacts are left as they are.
    connect(state_.get(), &RecceEditorState::busyChanged, this, [this] { refreshEnables(); });
    // The weather shows in two places: the button and ring of the header card, and the day
    // headers, which belong to the stops section.
    connect(state_.get(), &RecceEditorState::weatherChanged, this, [this] {
        refreshWeather();
        refreshStops();
    });
    connect(state_.get(), &RecceEditorState::endpointsChanged, this, [this] { refreshStops(); });
    connect(state_.get(), &RecceEditorState::loadFailed, this, [this] {
        errorText_->setText(state_->loadError);
        views_->setCurrentIndex(1);
    });
    connect(state_.get(), &RecceEditorState::snack, this,
            [this](const QString &text) { showSnackBar(window(), text); });
    // The map's state is applied once the handle, the slot and the toggle button all exist.
    // setUp() comes last of all, after the signals are connected, so whatever it reports already
    // finds its listeners.
    refreshMap();
    state_->setTextContext(this);
    state_->setUp();
}

RecceEditor::~RecceEditor() {
    // The widgets still exist at this point. state_ is a member, so it is destroyed after this
    // body, and the child widgets go after that, in QWidget's destructor. Work of the state that
    // may reach the screen has to end here.
    state_->tearDown();
}

QString RecceEditor::view() const {
    // The name of the page on show, for instance "error" or "editor", taken from the object names
    // given in the constructor.
    return views_->currentWidget()->objectName();
}

void RecceEditor::buildEditor(QWidget *page) {
    auto *pl = new QVBoxLayout(page);
    // The side margins are starting values: arrangeEndpoints sets them to 12 or 32 whenever the
    // list changes between its compact and its normal form, and repeats the 20 and 32 of top and
    // bottom.
    pl->setContentsMargins(32, 20, 32, 32);
    pl->setSpacing(14);
    pl->addWidget(buildTitleRow(page));
    pl->addWidget(buildHeaderCard(page));
    pl->addWidget(buildToolbar(page));

    routeNotice_ = new QFrame(page);
    routeNotice_->setObjectName(QStringLiteral("routeNotice"));
    // The colours are chosen while the notice is built and are not chosen again later.
    const bool dark = Kvo::isDarkAt(page);
    routeNotice_->setStyleSheet(
        QStringLiteral("QFrame#routeNotice { background-color: %1; border: 1px solid %2; "
                       "border-radius: 6px; } QLabel { color: %3; border: none; }")
            .arg(dark ? "#123F2A" : "#E6F4EA", dark ? "#2E7D4F" : "#A5D6B0",
                 dark ? "#CDEBD6" : "#1E5631"));
    auto *nl = new QHBoxLayout(routeNotice_);
    nl->setContentsMargins(12, 8, 12, 8);
    nl->addWidget(iconLabel(Glyph::routes, QColor(dark ? 0xCDEBD6 : 0x2E7D32), 18, routeNotice_));
    routeNoticeText_ = new QLabel(routeNotice_);
    routeNoticeText_->setObjectName(QStringLiteral("routeNoticeText"));
    routeNoticeText_->setWordWrap(true);
    routeNoticeText_->setFont(KvoFonts::font(KvoFonts::body(), 12.5, 600));
    nl->addWidget(routeNoticeText_, 1);
    // Stays hidden until the state has a route summary; rebuild() and refreshEnables() both show
    // it and fill in its text.
    routeNotice_->hide();
    pl->addWidget(routeNotice_);

    section_ = new RecceStopsSection(*this, *state_, hu_, page);
    pl->addWidget(section_);

    pl->addWidget(buildContacts(page));
    pl->addStretch(1);
}

QWidget *RecceEditor::buildTitleRow(QWidget *page) {
    auto *w = new QWidget(page);
    w->setObjectName(QStringLiteral("titleRow"));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *back = iconButton(Glyph::arrowLeft, pick(hu_, "Vissza", "Back"),
                            QStringLiteral("backButton"), w, 24);
    connect(back, &QToolButton::clicked, this,
            [this] { runReported(this->back(), QStringLiteral("recce editor back")); });
    row->addWidget(back);
    // field() parents the input to the editor itself, so it is moved into the title row here. Its
    // link to the name in the state is not affected by the move.
    name_ = field(QStringLiteral("nevField"), state_->nevCtrl);
    name_->setParent(w);
    name_->setFont(KvoFonts::font(KvoFonts::body(), 22, 700));
    name_->setPlaceholderText(pick(hu_, "Recce neve", "Recce name"));
    name_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; "
                                        "padding: 2px 0; }"));
    name_->setMinimumWidth(80);
    row->addWidget(name_, 1);

    auto *mapPdf = iconButton(KvoGlyph::map, kestrova::tr(QStringLiteral("Térkép PDF")),
                              QStringLiteral("mapPdfButton"), w);
    // Visibility is asked once, while the row is built. A hidden button takes no room in the row.
    mapPdf->setVisible(RecceEditorHooks::mapPdfAvailable());
    connect(mapPdf, &QToolButton::clicked, this, [this] {
        // launchBound is handed a function that makes the task together with the widget it is
        // bound to, while runReported, used for the other actions, is handed a task that has
        // already been made.
        launchBound(this, QStringLiteral("recce map pdf"),
                    [this] { return RecceEditorHooks::mapPdf(*this); });
    });
    row->addWidget(mapPdf);
    auto *share =
        iconButton(KvoGlyph::share, kestrova::tr(QStringLiteral("Térkép megosztása (link)")),
                   QStringLiteral("shareButton"), w);
    share->setVisible(RecceEditorHooks::shareAvailable());
    connect(share, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("recce share"),
                    [this] { return RecceEditorHooks::shareMap(*this); });
    });
    row->addWidget(share);
    auto *exportButton = iconButton(Glyph::pdf, pick(hu_, "PDF export", "Export PDF"),
                                    QStringLiteral("exportButton"), w);
    exportButton->setVisible(RecceEditorHooks::exportAvailable());
    connect(exportButton, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("recce export"),
                    [this] { return RecceEditorHooks::exportPressed(*this); });
    });
    row->addWidget(exportButton);
    auto *del = iconButton(KvoGlyph::bin, pick(hu_, "Törlés", "Delete"),
                           QStringLiteral("deleteButton"), w);
    connect(del, &QToolButton::clicked, this, [this] {
        runReported(deletePressed(), QStringLiteral("recce delete"));
    });
    row->addWidget(del);
    return w;
}

// Returns one widget that holds the label and the field, so the pair can be moved between grid
// cells as a unit. The field is taken over from whatever parent it had. Its object name must be
// set beforehand, as the label's name is derived from it: pickupField gives pickupFieldLabel.
QWidget *RecceEditor::labelled(const QString &label, QWidget *fieldWidget, QWidget *parent) {
    auto *w = new QWidget(parent);
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto *l = new QLabel(label, w);
    l->setObjectName(fieldWidget->objectName() + QStringLiteral("Label"));
    l->setFont(KvoFonts::font(KvoFonts::body(), 10.5, 500));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(muted(parent).name()));
    col->addWidget(l);
    fieldWidget->setParent(w);
    col->addWidget(fieldWidget);
    return w;
}

QWidget *RecceEditor::buildHeaderCard(QWidget *page) {
    auto *card = new QFrame(page);
    card->setObjectName(QStringLiteral("headerCard"));
    card->setProperty(kvoRoleProperty, "card");
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(16, 14, 16, 14);
    cl->setSpacing(10);

    auto *names = new QHBoxLayout;
    names->setSpacing(10);
    projekt_ = new RecceReadOnlyField(pick(hu_, "Projekt", "Project"),
                                      QStringLiteral("projektField"), card);
    ceg_ = new RecceReadOnlyField(pick(hu_, "Cég", "Company"), QStringLiteral("cegField"), card);
    names->addWidget(projekt_, 1);
    names->addWidget(ceg_, 1);
    cl->addLayout(names);

    // The grid is left empty here. arrangeEndpoints finds count() at 0 on its first run and places
    // the date, weather and button boxes for the width at hand.
    dates_ = new QGridLayout;
    dates_->setHorizontalSpacing(8);
    dates_->setVerticalSpacing(10);
    auto *date = new ClickFrame;
    date->setParent(card);
    date->setObjectName(QStringLiteral("dateField"));
    date->setCursor(Qt::PointingHandCursor);
    date->setStyleSheet(QStringLiteral("QFrame#dateField { border: 1px solid %1; "
                                       "border-radius: 4px; background-color: %2; }")
                            .arg(QColor::fromRgba(Kvo::t(page).border).name(),
                                 Kvo::isDarkAt(page) ? QStringLiteral("#053232")
                                                     : QStringLiteral("#FFFFFF")));
    date->onClick = [this] { runReported(pickDays(), QStringLiteral("recce days")); };
    {
        auto *dl = new QHBoxLayout(date);
        dl->setContentsMargins(8, 5, 6, 5);
        dateSummary_ = new ElidedLabel(date);
        dateSummary_->setObjectName(QStringLiteral("daysSummary"));
        dateSummary_->setFont(KvoFonts::font(KvoFonts::body(), 13, 500));
        dl->addWidget(dateSummary_, 1);
        dl->addWidget(iconLabel(KvoGlyph::calendar, muted(page), 16, date));
    }
    dateBox_ = labelled(pick(hu_, "Dátum", "Date"), date, card);
    QLineEdit *weather = field(QStringLiteral("idojarasField"), state_->idojarasCtrl);
    weatherBox_ = labelled(pick(hu_, "Időjárás", "Weather"), weather, card);
    // A box of fixed size without a layout, so the ring can lie over the button. The ring is
    // created second and is therefore stacked on top, and its offset of 8 centres it: (34 - 18) /
    // 2.
    auto *weatherBox = new QWidget(card);
    weatherBox->setFixedSize(34, 34);
    weatherButton_ = iconButton(Glyph::cloudDownload, pick(hu_, "Időjárás", "Weather"),
                                QStringLiteral("weatherButton"), weatherBox);
    weatherButton_->setGeometry(0, 0, 34, 34);
    connect(weatherButton_, &QToolButton::clicked, this, [this] {
        runReported(state_->fetchWeather(), QStringLiteral("recce weather"));
    });
    weatherRing_ = new ProgressRing(18, weatherBox);
    weatherRing_->setObjectName(QStringLiteral("weatherProgress"));
    weatherRing_->move(8, 8);
    weatherRing_->hide();
    weatherButtonBox_ = weatherBox;
    cl->addLayout(dates_);

    sunLine_ = new QWidget(card);
    sunLine_->setObjectName(QStringLiteral("sunLine"));
    {
        auto *sl = new QHBoxLayout(sunLine_);
        sl->setContentsMargins(2, 0, 0, 0);
        sl->setSpacing(6);
        sl->addWidget(iconLabel(Glyph::sun, QColor(0xE0A030), 16, sunLine_));
        sunText_ = new QLabel(sunLine_);
        sunText_->setObjectName(QStringLiteral("sunText"));
        sunText_->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
        sl->addWidget(sunText_, 1);
    }
    cl->addWidget(sunLine_);

    const QString fromMap = pick(hu_, "Cím a térképről", "Address from map");
    pickupGroup_ = new QWidget(card);
    {
        auto *gl = new QHBoxLayout(pickupGroup_);
        gl->setContentsMargins(0, 0, 0, 0);
        gl->setSpacing(6);
        gl->addWidget(labelled(pick(hu_, "Indulási pont (pickup)", "Pickup point (start)"),
                               field(QStringLiteral("pickupField"), state_->pickupCtrl),
                               pickupGroup_),
                      1);
        auto *map = iconButton(KvoGlyph::place, fromMap, QStringLiteral("pickupMapButton"),
                               pickupGroup_);
        connect(map, &QToolButton::clicked, this,
                [this] { runReported(pickPoint(true), QStringLiteral("recce pickup")); });
        gl->addWidget(map, 0, Qt::AlignBottom);
        // The pick-up time: the input rule, the clock and the red outline while it is no time.
        pickupIdo_ = new QLineEdit(state_->pickupIdoCtrl.text(), pickupGroup_);
        pickupIdo_->setObjectName(QStringLiteral("pickupIdoField"));
        pickupIdo_->setInputMethodHints(Qt::ImhPreferNumbers);
        // Carries changes made elsewhere, such as by pickTime(), into the input. The comparison
        // leaves the caret alone when the text already matches, which is the case when the change
        // came from typing here.
        connect(&state_->pickupIdoCtrl, &RecceTextValue::changed, pickupIdo_,
                [this](const QString &text) {
                    if (pickupIdo_->text() != text) pickupIdo_->setText(text);
                    showTimeValidity();
                });
        connect(pickupIdo_, &QLineEdit::textEdited, this, [this](const QString &text) {
            // The formatter is given an empty string as the old text, so the result depends on the
            // new text alone. setText() does not emit textEdited, so writing the corrected text
            // back doesn't run this handler again.
            const IdoFormatter::Value v = IdoFormatter::formatEditUpdate(QString(), text);
            if (v.text != text) {
                pickupIdo_->setText(v.text);
                pickupIdo_->setCursorPosition(v.cursor);
            }
            // An entry that is not a time yet is stored and queued like any other;
            // showTimeValidity() marks the field and blocks nothing.
            state_->pickupIdoCtrl.setText(v.text);
            showTimeValidity();
            state_->queueHeaderSave();
        });
        connect(pickupIdo_, &QLineEdit::returnPressed, this, [this] {
            pickupIdo_->clearFocus();
            runReported(state_->saveHeader(), QStringLiteral("recce header"));
        });
        auto *clock = new QAction(KvoIcons::icon(KvoGlyph::clock, muted(page), 18), QString(),
                                  pickupIdo_);
        clock->setObjectName(QStringLiteral("pickupClock"));
        connect(clock, &QAction::triggered, this,
                [this] { runReported(pickTime(), QStringLiteral("recce pickup time")); });
        pickupIdo_->addAction(clock, QLineEdit::TrailingPosition);
        pickupIdo_->setPlaceholderText(QStringLiteral("8:00"));
        auto *time = labelled(pick(hu_, "Pickup idő", "Pickup time"), pickupIdo_, pickupGroup_);
        time->setFixedWidth(108);
        gl->addWidget(time);
    }
    dropoffGroup_ = new QWidget(card);
    {
        auto *gl = new QHBoxLayout(dropoffGroup_);
        gl->setContentsMargins(0, 0, 0, 0);
        gl->setSpacing(6);
        gl->addWidget(labelled(pick(hu_, "Érkezési pont (dropoff)", "Dropoff point (arrival)"),
                               field(QStringLiteral("dropoffField"), state_->dropoffCtrl),
                               dropoffGroup_),
                      1);
        auto *map = iconButton(KvoGlyph::place, fromMap, QStringLiteral("dropoffMapButton"),
                               dropoffGroup_);
        connect(map, &QToolButton::clicked, this,
                [this] { runReported(pickPoint(false), QStringLiteral("recce dropoff")); });
        gl->addWidget(map, 0, Qt::AlignBottom);
    }
    endpoints_ = new QGridLayout;
    endpoints_->setHorizontalSpacing(10);
    endpoints_->setVerticalSpacing(10);
    // This is the wide arrangement, pick-up and drop-off side by side with widths of 4 to 3.
    // arrangeEndpoints moves the drop-off below when the list is narrower than 800 px.
    endpoints_->addWidget(pickupGroup_, 0, 0);
    endpoints_->addWidget(dropoffGroup_, 0, 1);
    endpoints_->setColumnStretch(0, 4);
    endpoints_->setColumnStretch(1, 3);
    cl->addLayout(endpoints_);
    return card;
}

QWidget *RecceEditor::buildToolbar(QWidget *page) {
    auto *w = new QWidget(page);
    w->setObjectName(QStringLiteral("toolbar"));
    auto *tl = new ToolbarLayout(w, 2);
    const QColor ink = QColor::fromRgba(Kvo::t(page).text2);
    auto *add = button(pick(hu_, "Megálló", "Stop"), KvoButton::outlined,
                       QStringLiteral("addStopButton"), w);
    add->setIcon(KvoIcons::icon(KvoGlyph::plus, ink, 18));
    connect(add, &QPushButton::clicked, this,
            [this] { runReported(addStopPressed(), QStringLiteral("recce add stop")); });
    tl->addWidget(add);
    // Gets no icon here: refreshMap() sets icon, tint and background together, according to
    // whether the map is open.
    mapToggle_ = button(pick(hu_, "Térképről", "From map"), KvoButton::outlined,
                        QStringLiteral("mapToggleButton"), w);
    connect(mapToggle_, &QPushButton::clicked, this, [this] { toggleMap(); });
    tl->addWidget(mapToggle_);
    auto *planBox = new QWidget(w);
    {
        auto *pb = new QHBoxLayout(planBox);
        pb->setContentsMargins(0, 0, 0, 0);
        planRoute_ = button(pick(hu_, "Optimális útvonal", "Plan route"), KvoButton::filled,
                            QStringLiteral("planRouteButton"), planBox);
        planRoute_->setIcon(KvoIcons::icon(Glyph::routes, QColor::fromRgba(Kvo::deepTeal), 18));
        connect(planRoute_, &QPushButton::clicked, this, [this] { planRoute(); });
        pb->addWidget(planRoute_);
        // The ring is a child of the button and sits at a fixed place, over the blank icon that
        // refreshEnables() puts there while the state is busy.
        planRing_ = new ProgressRing(16, planRoute_);
        planRing_->setObjectName(QStringLiteral("planProgress"));
        planRing_->move(12, 9);
        planRing_->hide();
    }
    tl->addWidget(planBox);
    routeLink_ = button(pick(hu_, "Google Maps útvonal", "Google Maps route"),
                        KvoButton::outlined, QStringLiteral("routeLinkButton"), w);
    routeLink_->setIcon(KvoIcons::icon(KvoGlyph::map, ink, 18));
    // The link is built anew at the click, so it has the stops of that moment. The button's
    // enabled state was decided earlier, hence the second test for a value.
    connect(routeLink_, &QPushButton::clicked, this, [this] {
        if (const auto link = routeLink()) runReported(GMaps::open(*link), QStringLiteral("route"));
    });
    tl->addWidget(routeLink_);
    recheck_ = button(pick(hu_, "Ellenőrzés", "Re-check"), KvoButton::outlined,
                      QStringLiteral("recheckButton"), w);
    recheck_->setIcon(KvoIcons::icon(KvoGlyph::checklist, ink, 18));
    connect(recheck_, &QPushButton::clicked, this,
            [this] { runReported(recheck(), QStringLiteral("recce re-check")); });
    tl->addWidget(recheck_);
    auto *save = button(pick(hu_, "Mentés", "Save"), KvoButton::outlined,
                        QStringLiteral("saveButton"), w);
    save->setIcon(KvoIcons::icon(Glyph::save, ink, 18));
    connect(save, &QPushButton::clicked, this,
            [this] { runReported(savePressed(), QStringLiteral("recce save")); });
    tl->addWidget(save);
    return w;
}

QWidget *RecceEditor::buildContacts(QWidget *page) {
    auto *w = new QWidget(page);
    w->setObjectName(QStringLiteral("contacts"));
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 10, 0, 0);
    col->setSpacing(6);
    auto *head = new QHBoxLayout;
    auto *title = new QLabel(pick(hu_, "Kontaktok", "Contacts"), w);
    title->setObjectName(QStringLiteral("contactsHeading"));
    title->setFont(KvoFonts::font(KvoFonts::body(), 15, 700));
    head->addWidget(title, 1);
    auto *add = button(pick(hu_, "Kontakt hozzáadása", "Add contact"), KvoButton::text,
                       QStringLiteral("addContactButton"), w);
    add->setIcon(KvoIcons::icon(KvoGlyph::plus, QColor(0x9C6B22), 18));
    connect(add, &QPushButton::clicked, this, [this] { addContact(); });
    head->addWidget(add);
    col->addLayout(head);
    contactRows_ = new QVBoxLayout;
    contactRows_->setSpacing(6);
    // The empty layout must be in place now: refreshContacts() asks it for its parent widget when
    // it creates the rows.
    col->addLayout(contactRows_);
    return w;
}

// Ties an input to a value of the state in both directions. A change of the value updates the
// input, and typing updates the value and queues a save. `value` is held by reference in the
// typing handler, so it must belong to something that lives as long as the editor can be typed in,
// as the state does.
QLineEdit *RecceEditor::field(const QString &name, RecceTextValue &value) {
    auto *edit = new QLineEdit(value.text(), this);
    edit->setObjectName(name);
    connect(&value, &RecceTextValue::changed, edit, [edit](const QString &text) {
        // Typing comes back here as a change of the value. The input then already has the text,
        // and leaving it alone keeps the caret where the user put it.
        if (edit->text() == text) return;
        edit->setText(text);
        // A field nobody types in shows the start of its text.
        if (!edit->hasFocus()) edit->setCursorPosition(0);
    });
    edit->setCursorPosition(0);
    // textEdited ignores texts set by code, so loading a recce or picking an address on the map
    // does not queue a save through this path; pickPoint() saves by itself.
    connect(edit, &QLineEdit::textEdited, this, [this, &value](const QString &text) {
        value.setText(text);
        state_->queueHeaderSave();
    });
    connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
        edit->clearFocus();
        runReported(state_->saveHeader(), QStringLiteral("recce header"));
    });
    return edit;
}

void RecceEditor::showTimeValidity() {
    const bool ok = IdoFormatter::isTime(pickupIdo_->text());
    pickupIdo_->setProperty("invalidTime", !ok);
    // An empty style sheet returns the input to the look it inherits; a bad time replaces its
    // border with a red one. The property carries the same answer for anyone who asks the widget.
    pickupIdo_->setStyleSheet(ok ? QString()
                                 : QStringLiteral("QLineEdit { border: 1px solid %1; }")
                                       .arg(QColor::fromRgba(kErrorOutline).name()));
}

// ---- Refreshing in place

void RecceEditor::rebuild() {
    // While the state is loading its values are incomplete, so the page on show stays as it is
    // until a rebuilt signal comes with loading finished.
    if (state_->loading) return;
    views_->setCurrentIndex(2);
    const RecceEditorState &s = *state_;
    // The linked project's name wins over the text kept with the recce, and likewise its company
    // name below, but that one only if it is not empty. Without a project both fields show the
    // recce's own texts.
    projekt_->setValue(s.project ? s.project->nev : s.projektCtrl.text());
    ceg_->setValue(s.project && s.project->cegnev && !s.project->cegnev->isEmpty()
                       ? *s.project->cegnev
                       : s.cegCtrl.text());
    dateSummary_->setText(daysSummary(s, hu_));
    dateSummary_->setToolTip(dateSummary_->text());
    sunLine_->setVisible(s.datum.has_value());
    if (s.datum) {
        // The header card shows the sun times of the first day; each day header calculates those
        // of its own date.
        const SunTimes st = SunTimes::forDate(*s.datum);
        sunText_->setText(pick(hu_, "Napkelte", "Sunrise") + QStringLiteral(": ") + st.sunrise +
                          QStringLiteral("   ·   ") + pick(hu_, "Napnyugta", "Sunset") +
                          QStringLiteral(": ") + st.sunset);
    }
    showTimeValidity();
    routeNotice_->setVisible(s.routeSummary.has_value());
    routeNoticeText_->setText(s.routeSummary.value_or(QString()));
    refreshWeather();
    refreshEnables();
    refreshStops();
    refreshContacts();
}

// Planning needs two stops to have an order to choose, while a re-check makes sense from one. The
// route notice is refreshed here too, so it follows a busyChanged signal that arrives without a
// full rebuild.
void RecceEditor::refreshEnables() {
    const RecceEditorState &s = *state_;
    planRoute_->setEnabled(!s.busy && s.stops.size() >= 2);
    // While busy the ring stands in for the icon on an empty icon of the same size: the button
    // keeps its width, so the toolbar does not move (and re-wrap) at every recalculation.
    planRoute_->setIcon(s.busy ? blankIcon(18)
                               : KvoIcons::icon(Glyph::routes,
                                                QColor::fromRgba(Kvo::deepTeal), 18));
    planRing_->setVisible(s.busy);
    recheck_->setEnabled(!s.busy && !s.stops.isEmpty());
    routeLink_->setEnabled(routeLink().has_value());
    routeNotice_->setVisible(s.routeSummary.has_value());
    routeNoticeText_->setText(s.routeSummary.value_or(QString()));
}

void RecceEditor::refreshWeather() {
    weatherButton_->setEnabled(!state_->weatherLoading);
    // The icon is taken away while the ring turns, or the two would be drawn over each other. The
    // button's geometry is fixed, so unlike the planning button it needs no blank icon to keep its
    // size.
    weatherButton_->setIcon(state_->weatherLoading
                                ? QIcon()
                                : KvoIcons::icon(Glyph::cloudDownload, muted(this), 22));
    weatherRing_->setVisible(state_->weatherLoading);
}

// Brings the panel, handle, slot and toggle button in line with state_->showMap. It can be called
// at any time: the panel is created only when missing and dropped only when present, so the calls
// from resizeEvent and from dragging just adjust the width.
void RecceEditor::refreshMap() {
    const bool shown = state_->showMap;
    if (shown && !mapPanel_) {
        RecceEditorState *st = state_.get();
        mapPanel_ = new RecceMapPanel(
            st->client(), st->openRecceId, st->stops, [st] { return st->load(); },
            [this] {
                // The test makes the panel's close request a one-way action: if the map is already
                // hidden, a second request would otherwise toggle it open again.
                if (state_->showMap) toggleMap();
            },
            mapSlot_);
        mapSlot_->layout()->addWidget(mapPanel_);
    } else if (!shown && mapPanel_) {
        // Let go at once (the panel's own close button may be what runs this).
        mapPanel_->hide();
        // Unparenting takes the panel out of the slot's layout at once, while deleteLater() frees
        // it after control is back in the event loop. It is hidden beforehand because a visible
        // widget without a parent would become a window of its own.
        mapPanel_->setParent(nullptr);
        mapPanel_->deleteLater();
        mapPanel_ = nullptr;
    }
    mapHandle_->setVisible(shown);
    mapSlot_->setVisible(shown);
    mapSlot_->setFixedWidth(shownMapWidth());
    const QColor ink = shown ? QColor(0x9C6B22) : QColor::fromRgba(Kvo::t(this).text2);
    mapToggle_->setIcon(KvoIcons::icon(KvoGlyph::map, ink, 18));
    mapToggle_->setProperty("highlighted", shown);
    mapToggle_->setStyleSheet(
        shown ? QStringLiteral("QPushButton { background-color: %1; }")
                    .arg(QColor::fromRgba(Kvo::t(this).selected).name())
              : QString());
}

int RecceEditor::shownMapWidth() const {
    // The pixels left for the map once the handle and the list's minimum width are taken off. The
    // result limits what is shown and not state_->mapWidth, so a panel squeezed by a small window
    // gets its old width back when the window grows. If the room falls below kMapMinWidth, that
    // minimum wins.
    const int room = width() - mapHandle_->width() - kListMinWidth;
    return int(std::round(std::max(kMapMinWidth, std::min(state_->mapWidth, double(room)))));
}

void RecceEditor::refreshStops() {
    // The section is laid out anew after a drag ends, never under the dragged row.
    if (dragging) {
        // A refresh arriving during a drag is remembered, not lost: startStopDrag() carries it out
        // once the drag has ended. Several requests end up as one refresh.
        refreshAfterDrag_ = true;
        return;
    }
    section_->refresh();
}

void RecceEditor::refreshContacts() {
    QList<QMap<QString, QString>> &list = state_->kontaktLista;
    // Rows are rebuilt only when their number differs from the list's. With equal numbers the
    // texts are refreshed in place, so the field being typed in survives. removeContact() relies
    // on this: it drops the row first, the numbers match again, and the row whose click is still
    // running isn't deleted here.
    if (list.size() != contacts_.size()) {
        qDeleteAll(contacts_);
        contacts_.clear();
        for (int i = 0; i < list.size(); ++i) {
            auto *row = new RecceContactRow(hu_, contactRows_->parentWidget());
            contactRows_->addWidget(row);
            contacts_.append(row);
            // The row finds its entry by its place at the time of the change, so removing
            // another row never points it at the wrong entry.
            row->onEdit = [this, row](const QString &key, const QString &text) {
                const int at = int(contacts_.indexOf(row));
                // Both lists are checked, because a callback can arrive while rows and entries are
                // out of step.
                if (at < 0 || at >= state_->kontaktLista.size()) return;
                state_->kontaktLista[at][key] = text;
                state_->queueHeaderSave();
            };
            row->onFinish = [this] {
                runReported(state_->saveHeader(), QStringLiteral("recce contacts"));
            };
            row->onRemove = [this, row] {
                const int at = int(contacts_.indexOf(row));
                if (at >= 0) runReported(removeContact(at), QStringLiteral("recce contacts"));
            };
        }
    }
    for (int i = 0; i < list.size(); ++i) contacts_[i]->setValues(list[i]);
}

// ---- Texts and links

QString RecceEditor::daysSummary(const RecceEditorState &s, bool hu) {
    // No start date gives a dash and a single day its full date, such as 2025.5.1. Longer plans
    // name the year once, as in "3 days: 2025. 5.1, 5.2, 5.3".
    if (!s.datum) return QStringLiteral("—");
    const int n = s.napokSzama();
    if (n <= 1) return ymd(*s.datum);
    QStringList dates;
    int total = 0;
    for (int d = 1; d <= n; ++d) {
        const std::optional<QDate> date = s.dateForDay(d);
        if (!date) continue;
        // Counts dated days beyond the six that are listed. With nine of them the text shows six
        // dates, and the total of nine adds the ellipsis; with exactly six there is none.
        ++total;
        if (dates.size() < 6) dates << QStringLiteral("%1.%2").arg(date->month()).arg(date->day());
    }
    return QStringLiteral("%1 %2: %3. ").arg(n).arg(hu ? QStringLiteral("nap")
                                                       : QStringLiteral("days"))
               .arg(s.datum->year()) +
           dates.join(QStringLiteral(", ")) + (total >= 7 ? QStringLiteral("…") : QString());
}

std::optional<QString> RecceEditor::routeLink() const {
    // The addresses of all stops in list order, over every day and without pick-up or drop-off. A
    // stop lacking an address adds an empty string. No value from dirUrl means there is no route
    // to open, and the toolbar button is then disabled.
    QStringList addresses;
    for (const RecceStop &s : state_->stops) addresses << s.cim.value_or(QString());
    return GMaps::dirUrl(addresses);
}

std::optional<QString> RecceEditor::dayRouteLink(int day) const {
    // One day's route runs from that day's pick-up through its stops, in list order, to its
    // drop-off. Both ends are asked for by day, since a day can have an override of its own.
    QStringList points;
    points << state_->pickupOf(day);
    for (const RecceStop &s : state_->stops)
        if (s.nap == day) points << s.cim.value_or(QString());
    points << state_->dropoffOf(day);
    return GMaps::dirUrl(points);
}

// `n` is the number of the day and `k` its count of stops. The header gets its values here once; a
// later change reaches the screen when the stops section is refreshed.
RecceDayHeader *RecceEditor::dayHeader(int n, int k, QWidget *parent) {
    auto *header = new RecceDayHeader(hu_, parent);
    header->set(*state_, n, k, dayRouteLink(n));
    return header;
}

// ---- Actions

void RecceEditor::snackIfShown(const QString &text) {
    // A long task can finish after the user has moved on to another screen; its message is dropped
    // then instead of appearing there.
    if (isVisible()) showSnackBar(window(), text);
}

QCoro::Task<> RecceEditor::back() {
    // The list comes back at once: the header's save runs on by itself (offline it may take
    // long or fail), its failure goes to the error reports and the fields keep what the next
    // save sends.
    runReported(state_->saveHeader(), QStringLiteral("recce header"));
    // The callback can lead to this editor being closed, so it is the last thing done and nothing
    // of the editor is touched after it.
    if (onBackToList_) onBackToList_();
    co_return;
}

QCoro::Task<> RecceEditor::deletePressed() {
    // The pattern of the tasks below: the editor may be destroyed while a dialog or a request is
    // awaited, and the QPointer then turns null. After each co_await `self` has to be tested
    // before any member is used.
    QPointer<RecceEditor> self(this);
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("deleteRecceDialog"));
    const QString title = pick(hu_, "Tétel törlése?", "Delete item?");
    dialog->setWindowTitle(title);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(22, 20, 22, 14);
    root->setSpacing(10);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    root->addWidget(heading);
    root->addWidget(new QLabel(pick(hu_, "Ez nem vonható vissza.", "This can't be undone."),
                               dialog));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = button(pick(hu_, "Mégse", "Cancel"), KvoButton::text,
                          QStringLiteral("cancelButton"), dialog);
    auto *del = button(pick(hu_, "Törlés", "Delete"), KvoButton::filled,
                       QStringLiteral("deleteButton"), dialog);
    kvoDangerButton(del);
    actions->addWidget(cancel);
    actions->addWidget(del);
    root->addLayout(actions);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(del, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    // The dialog is opened without blocking and the task sleeps here until it closes.
    // WA_DeleteOnClose disposes of it afterwards, so just the result code is used from here on.
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    RecceService service(self->state_->client());
    // If the deletion throws, the rest is skipped: the editor stays open, its pending changes are
    // still due to be saved, and the exception leaves through the task to runReported.
    co_await service.deleteRecce(self->state_->openRecceId);
    if (!self) co_return;
    // Nothing of the deleted recce is saved any more.
    self->state_->headerDirty = false;
    self->state_->headerTimer->stop();
    if (self->onBackToList_) self->onBackToList_();
}

QCoro::Task<> RecceEditor::pickDays() {
    QPointer<RecceEditor> self(this);
    RecceEditorState &s = *state_;
    // A recce without a list of days may still have a start and an end date. The picker is then
    // opened with those two, and with the start alone if the end is missing or not later.
    QList<QDate> initial = s.napok;
    if (initial.isEmpty() && s.datum) {
        initial << *s.datum;
        if (s.datumVege && *s.datumVege > *s.datum) initial << *s.datumVege;
    }
    const std::optional<QList<QDate>> chosen = co_await MultiDatePicker::show(this, initial);
    // No value means the picker was cancelled and changes nothing. An empty list is an answer too:
    // it clears the days, the start and the end below.
    if (!self || !chosen) co_return;
    RecceEditorState &st = *self->state_;
    st.napok = *chosen;
    // Start and end are derived from the list: choosing 1, 3 and 4 May gives the start 1 May and
    // the end 4 May, while napok keeps that 2 May is not among them. First and last are taken by
    // position, so this counts on the days being in ascending order.
    st.datum = chosen->isEmpty() ? std::nullopt : std::optional<QDate>(chosen->first());
    st.datumVege = chosen->size() >= 2 ? std::optional<QDate>(chosen->last()) : std::nullopt;
    self->rebuild();
    // The screen is already rebuilt with the new days. The save and the weather request are
    // started side by side and neither is awaited, so a failure of one doesn't stop the other.
    runReported(st.saveHeader(), QStringLiteral("recce days"));
    runReported(st.fetchWeather(), QStringLiteral("recce weather"));
}

QCoro::Task<> RecceEditor::pickPoint(bool pickup) {
    QPointer<RecceEditor> self(this);
    // Refers into the state, which lives exactly as long as the editor; after the wait it may be
    // used only once `self` has been tested.
    RecceTextValue &value = pickup ? state_->pickupCtrl : state_->dropoffCtrl;
    auto *picker = new LocationAddressPicker(value.text().trimmed(), std::nullopt, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
    co_await DialogFinished(picker);
    if (!self || !picker) co_return;
    const std::optional<LocationAddressPicker::Result> result = picker->result();
    if (!result) co_return;
    // Setting the value updates the input through its changed signal. No textEdited comes of that,
    // so the header is saved explicitly.
    value.setText(result->address);
    co_await self->state_->saveHeader();
}

QCoro::Task<> RecceEditor::pickTime() {
    QPointer<RecceEditor> self(this);
    // The clock starts from the present time, and whatever leadingTime() reads from the field
    // replaces it. So a field with no time in it opens the dialog at the current time.
    int h = QTime::currentTime().hour(), m = QTime::currentTime().minute();
    IdoFormatter::leadingTime(pickupIdo_->text(), &h, &m);
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("timePickerDialog"));
    dialog->setWindowTitle(pick(hu_, "Pickup idő", "Pickup time"));
    auto *root = new QVBoxLayout(dialog);
    auto *edit = new QTimeEdit(QTime(h, m), dialog);
    edit->setObjectName(QStringLiteral("timeEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));  // 24 hours whatever the system says
    edit->setFont(KvoFonts::font(KvoFonts::body(), 22, 600));
    root->addWidget(edit);
    addAnswerButtons(dialog, root, QStringLiteral("OK"), QStringLiteral("cancelButton"),
                     QStringLiteral("okButton"));
    dialog->open();
    QTime picked;
    // The chosen time is copied at the moment of acceptance, because the input belongs to the
    // dialog and goes with it. `picked` lives in the suspended task, which outlasts the open
    // dialog; after a cancel it is still an invalid QTime.
    connect(dialog, &QDialog::accepted, this, [edit, &picked] { picked = edit->time(); });
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted || !picked.isValid()) co_return;
    self->state_->pickupIdoCtrl.setText(picked.toString(QStringLiteral("HH:mm")));
    co_await self->state_->saveHeader();
}

QCoro::Task<> RecceEditor::recheck() {
    QPointer<RecceEditor> self(this);
    std::exception_ptr failure;
    // A failure is stored rather than handled in the catch block, so that the test of `self` comes
    // first and one chain below picks the single message to show.
    try {
        co_await state_->recalcTimes();
        // A pass already under way takes this request as one more pass: what is said is the
        // outcome of the last one.
        while (self && self->state_->recalcRunning)
            co_await awaitSignal(self->state_.get(), &RecceEditorState::busyChanged);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Says what happened: a pass that read nothing, wrote nothing or skipped days is no success.
    const RecceEditorState::PassOutcome &pass = self->state_->lastPass;
    const bool hu = self->hu_;
    if (failure) {
        self->snackIfShown(pick(hu, "Az újraszámolás nem sikerült: ", "Recalculation failed: ") +
                           reportText(failure));
    } else if (!pass.read) {
        self->snackIfShown(pick(hu, "Nem sikerült újraszámolni: a megállók nem olvashatók be.",
                                "Couldn't recalculate: the stops could not be read."));
    } else if (pass.unroutedDays > 0) {
        self->snackIfShown(
            (hu ? QStringLiteral("⚠ Nincs útvonal %1 napra — ott az idők maradtak, ahogy voltak.")
                : QStringLiteral("⚠ No route for %1 day(s) — their times were kept as they were."))
                .arg(pass.unroutedDays));
    } else {
        self->snackIfShown(pick(hu, "Idők és útvonalak újraszámolva ✓",
                                "Times and routes recalculated ✓"));
    }
}

QCoro::Task<> RecceEditor::savePressed() {
    QPointer<RecceEditor> self(this);
    std::exception_ptr failure;
    try {
        co_await state_->saveHeader();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        snackIfShown(pick(hu_, "Mentve ✓", "Saved ✓"));
        co_return;
    }
    // The fields keep what was typed; the next save sends it.
    snackIfShown(isOfflineError(failure)
                     ? pick(hu_, "Nincs kapcsolat — a recce nincs elmentve.",
                            "No connection — the recce is not saved.")
                     : pick(hu_, "Mentés sikertelen: ", "Save failed: ") + reportText(failure));
    // Being offline ends with the message. Any other failure is thrown again after the message, so
    // that it also reaches runReported, which started this task.
    if (!isOfflineError(failure)) std::rethrow_exception(failure);
}

void RecceEditor::toggleMap() {
    state_->showMap = !state_->showMap;
    refreshMap();
}

void RecceEditor::dragMapHandle(double dx) {
    // The handle sits to the left of the panel, so a step to the left is negative and widens it: a
    // width of 400 and a step of -30 give 430. The stored width is kept between the two constants;
    // shownMapWidth() limits it further to what the window has room for.
    state_->mapWidth = std::clamp(state_->mapWidth - dx, kMapMinWidth, kMapMaxWidth);
    refreshMap();
}

void RecceEditor::addContact() {
    // The new entry has the keys that RecceContactRow edits, all of them empty. Nothing is saved
    // yet; the first edit in the row queues the save.
    state_->kontaktLista.append({{QStringLiteral("role"), QString()},
                                 {QStringLiteral("name"), QString()},
                                 {QStringLiteral("tel"), QString()}});
    refreshContacts();
}

QCoro::Task<> RecceEditor::removeContact(int index) {
    if (index < 0 || index >= state_->kontaktLista.size()) co_return;
    // The entry and its row leave their lists together, before refreshContacts() runs. If the row
    // stayed, the numbers would differ and all rows would be deleted at once, including the one
    // whose click led here.
    state_->kontaktLista.removeAt(index);
    if (index < contacts_.size()) {
        RecceContactRow *row = contacts_.takeAt(index);
        row->hide();
        // Deleted later and not now, since the row's own click handler is still on the call stack.
        row->deleteLater();
    }
    refreshContacts();
    co_await state_->saveHeader();
}

void RecceEditor::planRoute() {
    runReported(planRouteTask(), QStringLiteral("recce route planning"));
}

QCoro::Task<> RecceEditor::planRouteTask() {
    QPointer<RecceEditor> self(this);
    const double visit = RecceEditorState::defaultVisitMinutes();
    if (!isVisible()) co_return;
    auto *dialog = new CriteriaDialog(state_->stops, visit, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Filled in by the accepted signal alone, so an empty value after the wait means the dialog
    // was cancelled and no route is planned.
    std::optional<RoutePlan::Criteria> criteria;
    connect(dialog, &QDialog::accepted, this, [dialog, &criteria] { criteria = dialog->criteria(); });
    dialog->open();
    co_await DialogFinished(dialog);
    if (!self || !criteria) co_return;
    co_await self->state_->planRoute(*criteria);
}

void RecceEditor::editTravel(const RecceStop &stop) {
    runReported(editTravelTask(stop), QStringLiteral("recce travel"));
}

// The stop is taken by value and thereby copied into the task. A reference could dangle once the
// task sleeps, as the list of stops may be replaced while the dialog is open.
QCoro::Task<> RecceEditor::editTravelTask(RecceStop stop) {
    QPointer<RecceEditor> self(this);
    auto *dialog = new TravelDialog(stop, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QString minutes, km;
    // The texts are read when the dialog finishes, whatever the answer, because its fields are
    // gone once it is deleted. Which answer it was is decided after the wait; anything but Save or
    // Reset changes nothing.
    connect(dialog, &QDialog::finished, this, [dialog, &minutes, &km] {
        minutes = dialog->minutesField()->text();
        km = dialog->kmField()->text();
    });
    dialog->open();
    const int answer = co_await DialogFinished(dialog);
    if (!self) co_return;
    if (answer == TravelDialog::Save)
        co_await self->state_->saveTravel(stop, minutes, km);
    else if (answer == TravelDialog::Reset)
        co_await self->state_->resetTravel(stop);
}

QCoro::Task<> RecceEditor::editEndpoint(int day, bool pickup) {
    QPointer<RecceEditor> self(this);
    RecceEditorState &s = *state_;
    // The dialog is given the day's effective values, whether the plan has more than one day, and
    // whether this day already has an override. The last two matter for a choice between one day
    // and the whole plan.
    auto *dialog = new EndpointDialog(day, pickup, pickup ? s.pickupOf(day) : s.dropoffOf(day),
                                      s.pickupIdoOf(day), s.napokSzama() > 1,
                                      s.hasOverride(day), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QString address, time;
    bool perDay = false;
    connect(dialog, &QDialog::finished, this, [&, dialog] {
        address = dialog->addressField()->text();
        // The dialog may have no time field; the time is then passed on as an empty string.
        time = dialog->timeField() ? dialog->timeField()->text() : QString();
        perDay = dialog->perDay();
    });
    dialog->open();
    const int answer = co_await DialogFinished(dialog);
    if (!self) co_return;
    if (answer == EndpointDialog::Save)
        co_await self->state_->saveEndpoint(day, pickup, perDay, address, time);
    else if (answer == EndpointDialog::BackToDefault)
        co_await self->state_->endpointBackToDefault(day);
}

QCoro::Task<> RecceEditor::pickEndpointFill(bool pickup) {
    QPointer<RecceEditor> self(this);
    const std::optional<QString> present = pickup ? state_->pickupSzin : state_->dropoffSzin;
    // The stored value is optional and is mapped to one of three keys: a missing or unknown value
    // counts as "default". On the way back, the choice "default" is stored as no value and not as
    // that word.
    const QString key = present == QStringLiteral("darker") ? QStringLiteral("darker")
                        : present == QStringLiteral("none") ? QStringLiteral("none")
                                                            : QStringLiteral("default");
    const std::optional<QString> chosen =
        co_await StopRow::chooseFill(this, state_->stopFillHex, key, hu_);
    if (!self || !chosen) co_return;
    co_await self->state_->setEndpointFill(
        pickup, *chosen == QLatin1String("default") ? std::nullopt : chosen);
}

QCoro::Task<> RecceEditor::editStopDetails(RecceStop stop) {
    QPointer<RecceEditor> self(this);
    auto *dialog = new StopDetailsDialog(stop, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QString name, scene, address;
    std::optional<LatLng> picked;
    // Name, scene, address and point are taken over together on acceptance. The point is optional
    // and stays empty when the dialog has none to give.
    connect(dialog, &QDialog::accepted, this, [&, dialog] {
        name = dialog->name();
        scene = dialog->scene();
        address = dialog->address();
        picked = dialog->pickedPoint();
    });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    co_await self->state_->saveStopDetails(stop, name, scene, address, picked);
}

QCoro::Task<> RecceEditor::pickStopImage(RecceStop stop, QStringList gallery) {
    QPointer<RecceEditor> self(this);
    QString current = stop.kepUrl.value_or(QString());
    // A stop without a picture of its own falls back on the thumbnail of its location, if it has
    // one, so the chooser can mark what the user currently sees.
    if (current.isEmpty() && stop.locationId) current = state_->locThumb.value(*stop.locationId);
    auto *dialog = new StopImageChooser(gallery, current, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<QString> choice;
    connect(dialog, &QDialog::finished, this, [&choice, dialog] { choice = dialog->choice(); });
    dialog->open();
    co_await DialogFinished(dialog);
    if (!self || !choice) co_return;
    // kUpload is a marker among the choices and not a picture: it leads on to the file dialog.
    // Other values are passed to the state as the stop's new picture. No value at all means the
    // chooser was left without a choice.
    if (*choice == StopImageChooser::kUpload)
        co_await self->uploadStopImage(stop);
    else
        co_await self->state_->setStopPicture(stop, *choice);
}

QCoro::Task<> RecceEditor::uploadStopImage(RecceStop stop) {
    QPointer<RecceEditor> self(this);
    auto *dialog = new QFileDialog(this, pick(hu_, "Kép feltöltése", "Upload picture"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("stopImageFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("images (*.png *.jpg *.jpeg *.webp *.gif)"));
    QString path;
    // The path is caught from the signal while the dialog exists. Acceptance alone is not enough
    // below: an empty path also ends the task without an upload.
    connect(dialog, &QFileDialog::fileSelected, this, [&path](const QString &file) { path = file; });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted || path.isEmpty()) co_return;
    co_await self->state_->uploadStopPicture(stop, path);
}

namespace {

// A dialog of one question and a column of choices; each choice closes it with its value.
QDialog *choiceDialog(QWidget *parent, const QString &name, const QString &title) {
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(18, 16, 18, 14);
    root->setSpacing(4);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    root->addWidget(heading);
    root->addSpacing(6);
    return dialog;
}

// `value` becomes the dialog's result code. It has to be 2 or more, since QDialog uses 0 for
// Rejected and 1 for Accepted, and a choice with one of those could not be told from closing the
// dialog.
QPushButton *choice(QDialog *dialog, const QString &name, KvoGlyph glyph, const QString &text,
                    const QString &detail, int value) {
    return recceChoiceButton(dialog, name, glyph, text, detail, false, value);
}

// The current team's pool through the editor's own client, for the location picker.
QCoro::Task<QList<Location>> loadPool(QPointer<backend::BackendClient> client) {
    // The editor that owns the client may be gone by the time the picker asks for the pool; the
    // answer is then an empty list.
    if (!client) co_return {};
    LocationService service(*client);
    std::optional<QString> teamId;
    // Without a current team the service gets no team id, and the fetch is still made.
    if (const std::optional<Team> &team = currentTeam().value()) teamId = team->id;
    LocationFetchOptions options;
    options.projectScoped = true;
    co_return co_await service.fetchAll(teamId, options);
}

}  // namespace

QCoro::Task<> RecceEditor::addStopPressed() {
    QPointer<RecceEditor> self(this);
    const int days = state_->napokSzama();
    // With a single day there is nothing to ask, so the question of the kind of stop comes
    // straight away.
    if (days <= 1) {
        co_await addStop(1);
        co_return;
    }
    QDialog *dialog = choiceDialog(this, QStringLiteral("addStopDayDialog"),
                                   pick(hu_, "Megálló", "Stop"));
    for (int d = 1; d <= days; ++d) {
        const std::optional<QDate> date = state_->dateForDay(d);
        // Day d is coded as d + 1 to stay clear of the dialog's own codes 0 and 1: choosing day 3
        // finishes with 4, and 4 - 1 is handed to addStop. Undated days show their number without
        // a date.
        choice(dialog, QStringLiteral("day%1").arg(d), KvoGlyph::calendar,
               hu_ ? QStringLiteral("%1. nap").arg(d) : QStringLiteral("Day %1").arg(d),
               date ? ymd(*date) : QString(), d + 1);
    }
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code <= 1) co_return;
    co_await self->addStop(code - 1);
}

QCoro::Task<> RecceEditor::addStop(int day) {
    QPointer<RecceEditor> self(this);
    QDialog *dialog = choiceDialog(this, QStringLiteral("addStopKindDialog"),
                                   pick(hu_, "Megálló", "Stop"));
    choice(dialog, QStringLiteral("poolOption"), KvoGlyph::place,
           pick(hu_, "Helyszín a poolból", "From Location Pool"), QString(), 2);
    choice(dialog, QStringLiteral("freeOption"), KvoGlyph::pencil,
           pick(hu_, "Szabad bejegyzés (pl. kávészünet)", "Free entry (e.g. coffee break)"),
           QString(), 3);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code < 2) co_return;
    // The number is fixed when the kind is chosen.
    const int sorrend = self->state_->nextStopOrder();
    // A free entry is done here. Code 2, the pool, goes on to the location picker with the same
    // order number.
    if (code == 3) {
        co_await self->state_->addFreeStop(day, sorrend);
        co_return;
    }
    // The picker holds a guarded pointer rather than a reference, because its loader may run at a
    // time when the editor's client no longer exists; loadPool() tests for that.
    QPointer<backend::BackendClient> client(&self->state_->client());
    auto *picker = new LocationPickerDialog([client] { return loadPool(client); }, self);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setObjectName(QStringLiteral("locationPickerDialog"));
    picker->open();
    co_await DialogFinished(picker);
    if (!self || !picker) co_return;
    const std::optional<Location> location = picker->result();
    if (!location) co_return;
    co_await self->state_->addPoolStop(day, sorrend, *location);
}

void RecceEditor::startStopDrag(StopRow *row, QPoint hotSpot) {
    // A copy, since the row may disappear while the drag is running.
    const RecceStop stop = row->stop();
    auto *mime = new QMimeData;
    // The drag carries the stop's id as decimal text under the section's own MIME type, so the
    // drop side can tell a stop from any other dragged data.
    mime->setData(QString::fromLatin1(RecceStopsSection::kStopMime),
                  QByteArray::number(stop.id));
    auto *drag = new QDrag(row);
    drag->setMimeData(mime);
    // The name under the pointer: white bold on the accent, with a shadow.
    const QFont font = KvoFonts::font(KvoFonts::body(), 13, 700);
    const QFontMetrics fm(font);
    const QString name = stop.megnevezes.trimmed().isEmpty() ? QStringLiteral("…")
                                                             : stop.megnevezes.trimmed();
    const QSize size(fm.horizontalAdvance(name) + 28, fm.height() + 16);
    const qreal dpr = devicePixelRatioF();
    // The pixmap is allocated in device pixels and then told its ratio, so the drawing below works
    // in logical units and stays sharp: at a ratio of 2, a label of 100 by 30 gets 212 by 72
    // pixels. The extra 6 leave room for the shadow, which is offset by 2 to the right and 4 down.
    QPixmap pm(QSize(size.width() + 6, size.height() + 6) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawRoundedRect(QRectF(3, 5, size.width(), size.height()), 10, 10);
        p.setBrush(QColor::fromRgba(0xFF0E7C7B));
        p.drawRoundedRect(QRectF(1, 1, size.width(), size.height()), 10, 10);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(QRectF(1, 1, size.width(), size.height()), Qt::AlignCenter, name);
    }
    drag->setPixmap(pm);
    drag->setHotSpot(hotSpot);
    // Set before exec(), which runs its own event loop: signals of the state still arrive during
    // the drag, and refreshStops() has to know that it must wait.
    dragging = true;
    row->setDragged(true);
    QPointer<StopRow> dragged(row);
    // During a drag the moves go to whichever widget is under the pointer. Watching the whole
    // application lets eventFilter() see them all; the filter is removed as soon as the drag is
    // over.
    qApp->installEventFilter(this);
    // Blocks until the drop or the cancel. The lines after it undo the drag's state in both cases,
    // and the guarded pointer covers a row that was deleted meanwhile.
    drag->exec(Qt::MoveAction);
    qApp->removeEventFilter(this);
    if (dragged) dragged->setDragged(false);
    dragging = false;
    stopEdgeScroll();
    // Runs after `dragging` is false again, and catches up on the refresh that was put off.
    if (refreshAfterDrag_) {
        refreshAfterDrag_ = false;
        section_->refresh();
    }
}

void RecceEditor::onDragPointerMove(const QPoint &posInWindow) {
    if (!dragging) return;
    const double h = window()->height();
    const double y = posInWindow.y();
    // Within 120 px of the window's top or bottom the speed grows with closeness to the edge, up
    // to 22 px per tick at the edge itself. At y = 60 it is -(120 - 60) / 120 * 22 = -11, so
    // upwards; 30 px above the bottom it is 90 / 120 * 22 = 16.5. In between it is 0.
    edgeSpeed = y < 120 ? -(120 - y) / 120 * 22 : y > h - 120 ? (y - (h - 120)) / 120 * 22 : 0;
    if (edgeSpeed == 0) return;
    if (!edgeTimer) {
        edgeTimer = new QTimer(this);
        edgeTimer->setInterval(16);
        // The timer keeps the list scrolling while the pointer rests near an edge and sends no
        // further moves. It stops itself on the first tick after the pointer has left the zone or
        // the drag has ended.
        connect(edgeTimer, &QTimer::timeout, this, [this] {
            QScrollBar *bar = scroll_->verticalScrollBar();
            if (!dragging || edgeSpeed == 0 || !bar) {
                edgeTimer->stop();
                return;
            }
            // The speed is rounded to whole pixels, so 16.5 scrolls by 17 per tick, and the
            // position is kept within the scroll bar's range.
            bar->setValue(std::clamp(bar->value() + int(std::lround(edgeSpeed)), 0,
                                     bar->maximum()));
        });
    }
    if (!edgeTimer->isActive()) edgeTimer->start();
}

void RecceEditor::stopEdgeScroll() {
    edgeSpeed = 0;
    if (edgeTimer) edgeTimer->stop();
}

// Called once during construction and then at each resize of the list's viewport. The three
// decisions, for the dates, the compact form and the endpoints, each remember their last answer
// and rearrange only when it changes, so a resize within the same range moves no widget.
void RecceEditor::arrangeEndpoints() {
    // Side by side while the card is wide enough, one under the other below: the pick-up and
    // the drop-off from 800 px of list, the date and the weather from 560.
    const int width = scroll_->viewport()->width();
    const bool narrowDates = width < 560;
    if (narrowDates != datesStacked_ || dates_->count() == 0) {
        datesStacked_ = narrowDates;
        // Taking a widget out of a layout neither hides nor deletes it. Without this step the grid
        // would list the widget twice once it is added at its new cell.
        for (QWidget *w : {dateBox_, weatherBox_, weatherButtonBox_}) dates_->removeWidget(w);
        if (narrowDates) {
            dates_->addWidget(dateBox_, 0, 0, 1, 2);
            dates_->addWidget(weatherBox_, 1, 0);
            dates_->addWidget(weatherButtonBox_, 1, 1, Qt::AlignBottom);
        } else {
            dates_->addWidget(dateBox_, 0, 0);
            dates_->addWidget(weatherBox_, 0, 1);
            dates_->addWidget(weatherButtonBox_, 0, 2, Qt::AlignBottom);
        }
        // Stretch belongs to the grid and not to the widgets, so it has to be set for both forms.
        // In the narrow form column 1 holds just the weather button and must not grow.
        dates_->setColumnStretch(0, narrowDates ? 1 : 2);
        dates_->setColumnStretch(1, narrowDates ? 0 : 3);
        dates_->setColumnStretch(2, 0);
    }
    // Below kCompactListWidth of list the stop rows take their compact form and the page its
    // narrow margins, so the plan fits beside the map panel of a narrow window.
    const bool compact = width < kCompactListWidth;
    // The section is told only when the form changes. The page's margins go with it: 12 px at the
    // sides instead of 32 gives the rows 40 px more.
    if (compact != compactList_) {
        compactList_ = compact;
        section_->setCompact(compact);
        const int side = compact ? 12 : 32;
        scroll_->widget()->layout()->setContentsMargins(side, 20, side, 32);
    }
    const bool stack = width < 800;
    if (stack == endpointsStacked_) return;
    endpointsStacked_ = stack;
    endpoints_->removeWidget(pickupGroup_);
    endpoints_->removeWidget(dropoffGroup_);
    endpoints_->addWidget(pickupGroup_, 0, 0);
    endpoints_->addWidget(dropoffGroup_, stack ? 1 : 0, stack ? 0 : 1);
    // When stacked, column 1 is empty, and a stretch left on it would still claim three sevenths
    // of the width. Column 0 keeps its 4 in both forms.
    endpoints_->setColumnStretch(1, stack ? 0 : 3);
}

void RecceEditor::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The map's width depends on the editor's own width, so it is worked out again here. If that
    // changes the list's width, the viewport's resize event leads on to arrangeEndpoints().
    refreshMap();
}

// Serves two registrations: on the scroll area's viewport for the editor's lifetime, and on the
// whole application while a stop is dragged. It only watches; the base class's answer is returned,
// so the events go on to their targets.
bool RecceEditor::eventFilter(QObject *watched, QEvent *event) {
    // While a stop is dragged the pointer reaches the widgets as drag moves.
    if (dragging && event->type() == QEvent::DragMove && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        // Drag moves over other windows are left out, because the edge zones are measured in this
        // window's coordinates.
        if (w->window() == window())
            onDragPointerMove(w->mapTo(window(), static_cast<QDragMoveEvent *>(event)
                                                      ->position()
                                                      .toPoint()));
    }
    if (watched == scroll_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            onDragPointerMove(scroll_->viewport()->mapTo(
                window(), static_cast<QMouseEvent *>(event)->position().toPoint()));
            break;
        case QEvent::MouseButtonRelease:
        // The pointer leaving the list, a drop or a release ends the scrolling at once, without
        // waiting for the drag itself to finish.
        case QEvent::DragLeave:
        case QEvent::Drop:
            stopEdgeScroll();
            break;
        case QEvent::Resize:
            arrangeEndpoints();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
