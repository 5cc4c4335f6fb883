/*
 * Draws the screen's to-dos as a board with one column per status, each holding paged cards and a
 * quick-add field. rebuild() makes the whole body anew from the filtered list and swaps it in;
 * only the half-typed texts and the number of opened pages, both kept by status key, pass from one
 * body to the next. A dragged card carries just its id, which the column under the pointer looks
 * up in the screen's list before it asks the screen to change the status. Redraws delete cards and
 * columns, so handlers that change data work on copies and guarded pointers, and status changes
 * wait until the event is over.
 */
#include "screens/todos/todo_board_view.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "screens/todos/todo_screen.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/elided_line.h"

namespace {

// The drag format holds the to-do's id as decimal text. A drag without this format is refused by
// draggedTodo().
const char kMime[] = "application/x-kestrova-todo";

// The resting background of a column, also used for date chips that are neither overdue nor due
// today. It asks for the theme at each call, so a theme change shows once the styles are set
// again.
QColor neutral() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF0A4040 : 0xFFF4F0E5);
}
// An empty optional equals neither key, so a to-do without priority and one with some other key
// both give nullopt, and the card then gets no stripe.
std::optional<QColor> priorityColor(const std::optional<QString> &key) {
    if (key == QLatin1String("surgos")) return QColor::fromRgba(0xFFE0483C);
    if (key == QLatin1String("rarer")) return QColor::fromRgba(0xFF9AA7A2);
    return std::nullopt;
}

}  // namespace

// ---- The view

TodoBoardView::TodoBoardView(TodoScreen &screen, QWidget *parent) : QWidget(parent), screen_(screen) {
    // Only the empty scroll area is made here; there is no body until the first rebuild(), which
    // is why other methods test body_.
    setObjectName(QStringLiteral("todoBoardView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_);
}

// Picks one status and sorts it: dated to-dos before undated ones, earlier dates first, then by
// sorrend. An undated to-do with sorrend 1 thus stands below a dated one with sorrend 9. The
// stable sort leaves full ties in the order they came in.
QList<Todo> TodoBoardView::columnRows(const QList<Todo> &todos, const QString &status) {
    QList<Todo> out;
    for (const Todo &t : todos)
        if (t.status == status) out << t;
    std::stable_sort(out.begin(), out.end(), [](const Todo &a, const Todo &b) {
        // Past this test both have a date or neither has, so checking a.datum alone is enough
        // before both are read.
        if (a.datum.has_value() != b.datum.has_value()) return a.datum.has_value();
        if (a.datum && *a.datum != *b.datum) return *a.datum < *b.datum;
        return a.sorrend < b.sorrend;
    });
    return out;
}

// The difference is counted from today, so future dates are positive: with today 30 April, 1 May
// gives 1 and "Holnap", 29 April gives -1 and "Tegnap", and 28 April falls through to "4.28.". The
// year is not shown.
QString TodoBoardView::datumFelirat(const QDate &date, const QDate &today) {
    const qint64 days = today.daysTo(date);
    if (days == 0) return kestrova::tr(QStringLiteral("Ma"));
    if (days == 1) return kestrova::tr(QStringLiteral("Holnap"));
    if (days == -1) return kestrova::tr(QStringLiteral("Tegnap"));
    return QStringLiteral("%1.%2.").arg(date.month()).arg(date.day());
}

void TodoBoardView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Below three full columns the columns keep their width and the board scrolls sideways: a
    // squeezed column would cut its cards.
    const bool narrow = width() < 3 * kColumnWidth + 2 * 14 + 2 * 28;
    // The threshold adds to three columns the two gaps of 14 and the two side margins of 28 that
    // rebuild() sets, 84 pixels in all; change them together. Only crossing it costs a redraw, and
    // before the first body exists the flag is merely stored for rebuild() to use.
    if (narrow != narrow_ && body_) {
        narrow_ = narrow;
        // The redraw replaces the scroll area's widget, so it waits until the resize has been
        // handled. With this as context the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    }
    narrow_ = narrow;
}

// Everything is built beside the old body, which stays in place until the swap at the end. The
// order matters: the texts being typed must be read from the old fields before the new fields are
// filled.
void TodoBoardView::rebuild() {
    if (body_)
        for (QuickAddField *f : body_->findChildren<QuickAddField *>()) {
            const QString key = f->property("columnKey").toString();
            // An emptied field has to drop its entry, or the text kept at an earlier redraw would
            // come back.
            if (f->text().isEmpty()) typed_.remove(key);
            else typed_.insert(key, f->text());
        }
    // It has no parent yet; the scroll area takes ownership when it is set below.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("todoBoardBody"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(28, 4, 28, 16);
    row->setSpacing(14);
    const QList<Todo> shown = screen_.filtered();
    for (const StatusDef &def : statuses()) {
        auto *column = new BoardColumn(screen_, def, body);
        if (narrow_) column->setFixedWidth(kColumnWidth);
        // Relies on the BoardColumn constructor installing a QVBoxLayout; another layout there
        // would make this cast invalid.
        auto *box = static_cast<QVBoxLayout *>(column->layout());
        auto *cards = new QWidget(column);
        auto *list = new QVBoxLayout(cards);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(8);
        const QList<Todo> rows = columnRows(shown, def.key);
        // A card costs a dozen widgets: a column draws its cards a page at a time, and the
        // pages a user opened stay open across redraws.
        const qsizetype first = std::min<qsizetype>(rows.size(), qsizetype(kCardPage) * pages_.value(def.key, 1));
        for (qsizetype i = 0; i < first; ++i) list->addWidget(new BoardCard(screen_, rows.at(i), cards));
        if (first < rows.size()) {
            auto *more = new QPushButton(cards);
            more->setObjectName(QStringLiteral("boardMore"));
            more->setFlat(true);
            more->setCursor(Qt::PointingHandCursor);
            const auto label = [more](qsizetype left) {
                more->setText(kestrova::tr(QStringLiteral("Még %1 kártya")).arg(left));
            };
            label(rows.size() - first);
            // The click handler's own copies are constant, so the count of cards drawn so far sits
            // behind a shared pointer and can grow from click to click.
            auto next = std::make_shared<qsizetype>(first);
            // rows is a copy of the list as it was drawn, so later pages continue exactly where
            // the first ones stopped. The raw pointers all belong to the same body as the button,
            // and the connection ends with the button.
            connect(more, &QPushButton::clicked, this, [this, rows, list, cards, more, next, label, key = def.key] {
                const qsizetype upto = std::min<qsizetype>(rows.size(), *next + kCardPage);
                const int at = list->indexOf(more);
                for (qsizetype i = *next; i < upto; ++i) {
                    auto *card = new BoardCard(screen_, rows.at(i), cards);
                    // New cards go in just before the button. With 20 cards drawn the button is at
                    // index 20: card 20 takes that place and pushes the button to 21, where card
                    // 21 goes next.
                    list->insertWidget(at + int(i - *next), card);
                    card->show();
                }
                *next = upto;
                // Rounded up, so a part page counts as open. With a page of 20 and 45 cards, the
                // first click reaches 40 and stores 2, the second reaches 45 and stores 64 / 20 =
                // 3; the next redraw then shows all 45.
                pages_[key] = int((upto + kCardPage - 1) / kCardPage);
                // Deleted later because this runs inside the button's own clicked signal.
                if (upto >= rows.size()) more->deleteLater();
                else label(rows.size() - upto);
            });
            list->addWidget(more);
        }
        // Takes up the spare height, so a few cards stay at the top instead of spreading out.
        list->addStretch(1);
        auto *cardScroll = new QScrollArea(column);
        cardScroll->setWidgetResizable(true);
        cardScroll->setFrameShape(QFrame::NoFrame);
        cardScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the column's own background show through behind the cards, so the drop highlight is
        // seen over the whole column.
        cardScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                                 "{ background: transparent; }"));
        cardScroll->setWidget(cards);
        box->addWidget(cardScroll, 1);
        auto *count = column->findChild<QLabel *>(QStringLiteral("columnCount"));
        // Counts every to-do of the column that passed the filter, including those still behind
        // the button.
        count->setText(QString::number(rows.size()));
        QuickAddField *add = screen_.quickAdd(
            kestrova::tr(QStringLiteral("+ Új")),
            [screen = QPointer<TodoScreen>(&screen_), key = def.key](QString cim) -> QCoro::Task<> {
                // The screen may be gone when the task starts or after any wait, so the pointer is
                // tested here and again before the reload. Without a team nothing is created.
                if (!screen) co_return;
                const std::optional<QString> team = screen->teamId();
                if (!team) co_return;
                TodoService service = screen->service();
                if (key == QLatin1String("open")) {
                    co_await service.create(cim, *team);
                } else {
                    // Creating takes only a title and a team, so for a column other than "open"
                    // the new to-do's id is needed to set its status in a second request. If no
                    // to-do comes back the status step is skipped, and the reload still follows.
                    const std::optional<Todo> made = co_await createEsVisszaad(service, cim, *team);
                    if (made) {
                        QJsonObject change;
                        change.insert(QStringLiteral("status"), key);
                        co_await service.update(made->id, change);
                    }
                }
                if (screen) co_await screen->load(true);
            },
            column);
        // This property is how the next rebuild() knows which column a typed text belongs to.
        add->setProperty("columnKey", def.key);
        add->setText(typed_.value(def.key));
        box->addWidget(add);
        row->addWidget(column, narrow_ ? 0 : 1);
    }
    if (narrow_) row->addStretch(1);
    scroll_->setHorizontalScrollBarPolicy(narrow_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // setWidget() would delete the current body at once. Taking it out first and deleting it later
    // lets a handler of one of its widgets finish; once taken out it has no owner, so it must be
    // deleted here.
    QWidget *old = scroll_->takeWidget();
    scroll_->setWidget(body);
    body_ = body;
    if (old) old->deleteLater();
}

// ---- A column

BoardColumn::BoardColumn(TodoScreen &screen, const StatusDef &def, QWidget *parent)
    : QFrame(parent), screen_(screen), status_(def.key), def_(def) {
    setObjectName(QStringLiteral("boardColumn_") + def.key);
    setAcceptDrops(true);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    auto *dot = new QLabel(this);
    dot->setFixedSize(9, 9);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(cssRgba(def.color)));
    head->addWidget(dot);
    auto *label = new QLabel(def.label, this);
    label->setStyleSheet(QStringLiteral("font-weight: 700; %1").arg(text_size::css(14)));
    head->addWidget(label);
    auto *count = new QLabel(this);
    // rebuild() finds the label by this name and fills in the number; here it is left blank.
    count->setObjectName(QStringLiteral("columnCount"));
    count->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 9px; padding: 0 7px;"
                                        " font-weight: 700; %3")
                             .arg(cssRgba(def.background), cssRgba(def.color), text_size::css(12)));
    head->addWidget(count);
    head->addStretch(1);
    box->addLayout(head);
    setHighlighted(false);
}

// The style names the class so that the border and background stay on the column and do not spread
// to the labels inside. Since each call replaces the whole sheet, both states have to set every
// property.
void BoardColumn::setHighlighted(bool on) {
    setStyleSheet(QStringLiteral("BoardColumn { background: %1; border: %2px solid %3; "
                                 "border-radius: 12px; }")
                      .arg(cssRgba(on ? def_.background : neutral()),
                           on ? QStringLiteral("1.4") : QStringLiteral("1"),
                           cssRgba(on ? def_.color : KvoInk::line())));
}

// True means the change has been queued, not that it has been saved. The lambda holds its own
// copies of the to-do and the change, since both outlive this call.
bool BoardColumn::dropTodo(const Todo &todo) {
    if (!accepts(todo.status)) return false;
    const QJsonObject change{{QStringLiteral("status"), status_}};
    // The column goes with the redraw: leave the drop's handler first.
    QPointer<TodoScreen> screen(&screen_);
    QTimer::singleShot(0, &screen_, [screen, todo, change] {
        if (screen) screen->patch(todo, change);
    });
    return true;
}

namespace {
// Returns a copy of the to-do as the screen holds it now, not as it was when the drag began. The
// result is empty for a foreign drag and for a to-do that has left the list meanwhile.
std::optional<Todo> draggedTodo(const QMimeData *mime, const QList<Todo> &todos) {
    if (!mime || !mime->hasFormat(QLatin1String(kMime))) return std::nullopt;
    const qint64 id = mime->data(QLatin1String(kMime)).toLongLong();
    for (const Todo &t : todos)
        if (t.id == id) return t;
    return std::nullopt;
}
}  // namespace

void BoardColumn::dragEnterEvent(QDragEnterEvent *event) {
    const std::optional<Todo> t = draggedTodo(event->mimeData(), screen_.todos());
    // A column that would not take the to-do refuses the drag on entry, so it neither lights up
    // nor receives the drop.
    if (!t || !accepts(t->status)) {
        event->ignore();
        return;
    }
    setHighlighted(true);
    event->acceptProposedAction();
}

void BoardColumn::dragLeaveEvent(QDragLeaveEvent *event) {
    setHighlighted(false);
    QFrame::dragLeaveEvent(event);
}

void BoardColumn::dropEvent(QDropEvent *event) {
    // A drop is not followed by a leave event, so the highlight has to be taken off here too.
    setHighlighted(false);
    // Looked up again, as the list may have been reloaded while the card was carried over the
    // column.
    const std::optional<Todo> t = draggedTodo(event->mimeData(), screen_.todos());
    if (t && dropTodo(*t)) event->acceptProposedAction();
    else event->ignore();
}

// ---- A card

BoardCard::BoardCard(TodoScreen &screen, const Todo &todo, QWidget *parent)
    : HoverRow(parent), screen_(screen), todo_(todo) {
    // The card draws its own copy of the to-do once and does not refresh its contents; a changed
    // to-do appears as a new card at the next redraw.
    setObjectName(QStringLiteral("boardCard"));
    setProperty("todoId", todo.id);
    setCursor(Qt::PointingHandCursor);
    const QDate today = QDate::currentDate();
    const bool done = todo.done();
    const bool overdue = todo.lejart(today);
    auto *outer = new QHBoxLayout(this);
    // No margins here, so the priority stripe touches the card's edge; the space around the text
    // is set on the inner column.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (const std::optional<QColor> stripe = priorityColor(todo.prioritas)) {
        auto *bar = new QFrame(this);
        bar->setObjectName(QStringLiteral("priorityStripe"));
        bar->setFixedWidth(4);
        bar->setStyleSheet(QStringLiteral("background: %1; border-top-left-radius: 10px; "
                                          "border-bottom-left-radius: 10px;")
                               .arg(cssRgba(*stripe)));
        outer->addWidget(bar);
    }
    auto *col = new QVBoxLayout;
    col->setContentsMargins(10, 8, 10, 8);
    col->setSpacing(6);
    outer->addLayout(col, 1);

    auto *first = new QHBoxLayout;
    first->setSpacing(6);
    auto *toggle = new QToolButton(this);
    toggle->setObjectName(QStringLiteral("cardToggle"));
    toggle->setAutoRaise(true);
    toggle->setIcon(KvoIcons::icon(done ? KvoGlyph::checkCircle : KvoGlyph::radioBlank,
                                   done ? QColor::fromRgba(0xFF2E9E57) : KvoInk::muted(), 20));
    connect(toggle, &QToolButton::clicked, this, [this] {
        const Todo t = todo_;
        QPointer<TodoScreen> screen(&screen_);
        // Put off like a drop, because the redraw can delete this card while its button is still
        // handling the click. A done to-do goes back to "open" and any other status goes straight
        // to "done", so ticking and unticking does not restore a status in between.
        QTimer::singleShot(0, &screen_, [screen, t] {
            if (screen)
                screen->patch(t, QJsonObject{{QStringLiteral("status"),
                                              t.done() ? QStringLiteral("open") : QStringLiteral("done")}});
        });
    });
    first->addWidget(toggle, 0, Qt::AlignTop);
    auto *title = new QLabel(todo.cim, this);
    title->setObjectName(QStringLiteral("cardTitle"));
    title->setWordWrap(true);
    // Room for three lines and 4 pixels; a longer title is cut off. With a line spacing of 18 that
    // is 58 pixels.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 3 + 4);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    f.setStrikeOut(done);
    title->setFont(f);
    if (done) title->setStyleSheet(QStringLiteral("color: %1;").arg(cssRgba(KvoInk::faint())));
    first->addWidget(title, 1);
    auto *del = new QToolButton(this);
    del->setObjectName(QStringLiteral("cardDelete"));
    del->setToolTip(kestrova::tr(QStringLiteral("Törlés")));
    del->setIcon(KvoIcons::icon(KvoGlyph::bin, KvoInk::muted(), 18));
    del->setAutoRaise(true);
    del->setVisible(false);
    connect(del, &QToolButton::clicked, this, [this] {
        QPointer<TodoScreen> screen(&screen_);
        // The id and the service are copied into the task, so it does not need the card, which may
        // be redrawn while the request is under way. The reload comes only after the deletion has
        // returned without an error.
        launchBound(&screen_, QStringLiteral("to-do delete"),
                    [screen, id = todo_.id, service = screen_.service()]() mutable -> QCoro::Task<> {
                        co_await service.deleteRow(id);
                        if (screen) co_await screen->load(true);
                    },
                    screen_.reporter());
    });
    first->addWidget(del, 0, Qt::AlignTop);
    col->addLayout(first);

    // A description of blanks alone counts as none, which avoids an empty line on the card.
    if (todo.leiras && !todo.leiras->trimmed().isEmpty()) {
        auto *desc = new QLabel(*todo.leiras, this);
        desc->setWordWrap(true);
        desc->setMaximumHeight(desc->fontMetrics().lineSpacing() * 2 + 2);
        desc->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::muted()), text_size::css(12)));
        col->addWidget(desc);
    }
    // The number of subtasks is the divisor below, so this depends on vanResz() being true only
    // when there is at least one.
    if (todo.vanResz()) {
        const int all = int(todo.reszfeladatok.size());
        const int kesz = todo.reszKesz();
        const double ratio = double(kesz) / all;
        auto *progress = new QHBoxLayout;
        auto *bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("reszBar"));
        bar->setRange(0, 1000);
        // The bar runs to 1000 for finer steps than whole percents: 1 of 3 done gives 333.
        bar->setValue(int(ratio * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(5);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                          "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                               .arg(cssRgba(KvoInk::line()), cssRgba(haladasSzin(ratio))));
        progress->addWidget(bar, 1);
        auto *text = new QLabel(QStringLiteral("%1/%2").arg(kesz).arg(all), this);
        text->setObjectName(QStringLiteral("reszText"));
        text->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::muted()), text_size::css(11)));
        progress->addWidget(text);
        col->addLayout(progress);
    }

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    if (todo.datum) {
        // Overdue is tested before today in the colours below, so it wins if both hold. A done
        // to-do does not get the today colour.
        const bool todayOpen = todo.maiE(today) && !done;
        const QColor fg = overdue ? QColor::fromRgba(0xFFE0483C)
                          : todayOpen ? QColor::fromRgba(0xFFDFA047)
                                      : KvoInk::text2();
        // The same two colours as the text at alpha 0x33, 51 of 255 or a fifth, so the chip is a
        // pale tint of its own writing.
        const QColor bg = overdue ? QColor::fromRgba(0x33E0483C)
                          : todayOpen ? QColor::fromRgba(0x33DFA047)
                                      : neutral();
        QString text = TodoBoardView::datumFelirat(todo.datum->date(), today);
        // The time is appended as the text it is stored as: tomorrow with "9:00" reads "Holnap ·
        // 9:00".
        if (todo.ido && !todo.ido->isEmpty()) text += QStringLiteral(" · ") + *todo.ido;
        // The chips give way (cut with an ellipsis) in a narrow column, so a card never grows
        // wider than its column.
        auto *chip = new ElidedLine(this, 36);
        chip->setObjectName(overdue ? QStringLiteral("cardDateOverdue") : QStringLiteral("cardDate"));
        chip->setFull(text);
        chip->setToolTip(QString());
        chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; "
                                           "padding: 1px 6px; %3 }")
                                .arg(cssRgba(fg), cssRgba(bg), text_size::css(11.5)));
        auto *icon = new QLabel(this);
        icon->setPixmap(KvoIcons::pixmap(overdue ? KvoGlyph::clock : KvoGlyph::calendar, fg, 13));
        bottom->addWidget(icon);
        bottom->addWidget(chip);
    }
    // Only these two categories get an icon and a chip. The phone icon of "hivas" is drawn in
    // another colour than the one for a contact below, and a card can show both.
    if (todo.kategoria == QLatin1String("recce") || todo.kategoria == QLatin1String("hivas")) {
        const bool recce = todo.kategoria == QLatin1String("recce");
        auto *icon = new QLabel(this);
        icon->setPixmap(KvoIcons::pixmap(recce ? KvoGlyph::truck : KvoGlyph::phone, KvoInk::text2(), 13));
        bottom->addWidget(icon);
        auto *chip = new ElidedLine(this, 24);
        chip->setFull(kestrova::tr(recce ? QStringLiteral("bejárás") : QStringLiteral("hívás")));
        chip->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::text2()), text_size::css(11.5)));
        bottom->addWidget(chip);
    }
    if (todo.kontakt && !todo.kontakt->isEmpty()) {
        auto *phone = new QLabel(this);
        phone->setObjectName(QStringLiteral("cardContact"));
        phone->setPixmap(KvoIcons::pixmap(KvoGlyph::phone, KvoInk::muted(), 13));
        phone->setToolTip(*todo.kontakt);
        bottom->addWidget(phone);
    }
    bottom->addStretch(1);
    const QString name = nameFor(screen_.people(), todo.assignedTo);
    // Without an assignee the circle shows "?" on the line colour instead of a monogram on the
    // accent colour. The radius of 11 is half the fixed size of 22, which makes the label round;
    // change both together.
    auto *avatar = new QLabel(todo.assignedTo ? monogram(name) : QStringLiteral("?"), this);
    avatar->setObjectName(QStringLiteral("cardAvatar"));
    avatar->setFixedSize(22, 22);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setToolTip(name);
    avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 11px; "
                                         "font-weight: 700; %3 }")
                              .arg(cssRgba(todo.assignedTo ? todoAccent() : KvoInk::line()),
                                   todo.assignedTo ? QStringLiteral("white") : cssRgba(KvoInk::muted()),
                                   text_size::css(11)));
    bottom->addWidget(avatar);
    col->addLayout(bottom);

    // The delete button starts hidden and is shown only while the pointer is on the card, along
    // with the brighter border.
    onHover([this, del](bool on) {
        del->setVisible(on);
        restyle(on);
    });
    onClick([this] { screen_.openDetail(todo_); });
    restyle(false);
}

// Hover wins over overdue, and overdue over the plain line. The date is read at each call, so
// after midnight the border can turn overdue on a mere hover, while the date chip keeps its old
// look until the redraw.
void BoardCard::restyle(bool hovered) {
    const QString border = hovered ? QStringLiteral("rgba(240,180,94,0.55)")
                           : todo_.lejart(QDate::currentDate()) ? cssRgba(QColor::fromRgba(0x55E0483C))
                                                                : cssRgba(KvoInk::line());
    setStyleSheet(QStringLiteral("BoardCard#boardCard { background: palette(base); border: 1px solid %1; "
                                 "border-radius: 10px; }")
                      .arg(border));
}

void BoardCard::mousePressEvent(QMouseEvent *event) {
    HoverRow::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // The press is only remembered here, in the card's own coordinates; whether it becomes a
        // drag is decided in mouseMoveEvent().
        pressed_ = true;
        pressAt_ = event->position().toPoint();
    }
}

void BoardCard::mouseMoveEvent(QMouseEvent *event) {
    HoverRow::mouseMoveEvent(event);
    // The remembered press is not enough: the left button must still be down, or moving over the
    // card after a release could start a drag.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    // Small movements stay a click, so a shaky hand does not lift the card.
    if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag starts, so one press cannot start a second one.
    pressed_ = false;
    // The pointer carries the card at 260 pixels and 92 %, held where it was grabbed; the card
    // left in its column is drawn faint meanwhile.
    const QPixmap shot = grab();
    // A picture 325 wide gives 0.8, so a height of 100 becomes 80. The fallback avoids dividing by
    // zero, and the height is kept at 1 or more so that the pixmap is not null.
    const double scale = shot.width() > 0 ? 260.0 / shot.width() : 1.0;
    QPixmap carried(QSize(260, std::max(1, int(shot.height() * scale))));
    // A new pixmap's contents are undefined, so it is cleared before the half-transparent drawing
    // goes on top.
    carried.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the drag.
        QPainter p(&carried);
        p.setOpacity(0.92);
        p.drawPixmap(carried.rect(), shot);
    }
    auto *mime = new QMimeData;
    mime->setData(QLatin1String(kMime), QByteArray::number(todo_.id));
    // The drag runs its own event loop, in which a redraw may delete this card; the guard tells
    // afterwards whether it still exists.
    QPointer<BoardCard> self(this);
    auto *faint = new QGraphicsOpacityEffect(this);
    faint->setOpacity(0.28);
    // Set after the picture was taken, so the carried card is not faint as well. The widget owns
    // the effect, and setting a null one at the end deletes it.
    setGraphicsEffect(faint);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(carried);
    drag->setHotSpot(QPoint(int(pressAt_.x() * scale), int(pressAt_.y() * scale)));
    // Returns only when the drag is over. Its result is not needed, since the status change is
    // started by the column's dropEvent().
    drag->exec(Qt::MoveAction);
    if (self) setGraphicsEffect(nullptr);
}
