/*
 * Draws the screen's filtered to-dos as a list of foldable groups, by date, status or person, with
 * a quick-add field under each unfolded group. rebuild() asks the screen for the to-dos and the
 * grouping, splits them with groups(), orders each group with sortedRows() and makes the widgets
 * anew. Clicks go back to the screen (openDetail, patch, setGroup) or to the service, whose writes
 * here are followed by a reload of the screen. The screen holds the set of folded groups and
 * typed_ the unsaved quick-add texts; both go by group key and outlast a redraw. Fold, status and
 * assignee changes wait for the event loop, since a redraw replaces the widget whose handler is
 * running.
 */
#include "screens/todos/todo_list_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "screens/todos/todo_screen.h"
#include "screens/todos/todo_view_parts.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/elided_line.h"

namespace {

// The group key of to-dos without a date or an assignee. Date keys begin with a digit, so in the
// string order of groups() this one lands after them.
const QString kNone = QStringLiteral("zzz");

// The numbers are ARGB: the leading FF makes both colours opaque.
QColor neutralChip() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF0A4040 : 0xFFF4F0E5);
}

// A round label of the given diameter with centred text.
QLabel *disc(const QString &text, const QColor &fg, const QColor &bg, int side, QWidget *parent,
             bool bold = true) {
    auto *l = new QLabel(text, parent);
    l->setFixedSize(side, side);
    l->setAlignment(Qt::AlignCenter);
    // A radius of half the side turns the square into a circle: 20 gives 10, and 9 gives 4 by
    // integer division. The text is size 10 up to a side of 20 and 11 above it.
    l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; "
                                    "font-weight: %4; %5 }")
                         .arg(cssRgba(fg), cssRgba(bg))
                         .arg(side / 2)
                         .arg(bold ? 700 : 400)
                         .arg(text_size::css(side <= 20 ? 10 : 11)));
    return l;
}

}  // namespace

// Sets up just the empty scroll area; the content, and with it body_, comes with the first
// rebuild(). The horizontal bar is off and the body follows the width of the view, so long titles
// have to be shortened instead of scrolled.
TodoListView::TodoListView(TodoScreen &screen, QWidget *parent) : QWidget(parent), screen_(screen) {
    setObjectName(QStringLiteral("todoListView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_);
}

// Any group name other than "status" and "person" counts as grouping by date. A status is used as
// it stands, so an unknown one forms a group of its own.
QString TodoListView::groupKey(const Todo &todo, const QString &group) {
    if (group == QLatin1String("status")) return todo.status;
    if (group == QLatin1String("person")) return todo.assignedTo.value_or(kNone);
    if (!todo.datum) return kNone;
    return TodoService::dateText(todo.datum->date());
}

// Splits the to-dos in one pass, keeping their incoming order within a group, then orders the
// groups. A group exists only if at least one to-do falls into it.
QList<TodoGroup> TodoListView::groups(const QList<Todo> &todos, const QString &group) {
    QList<TodoGroup> out;
    // Maps a key to its group's index in `out`. An index stays right when append() moves the
    // list's storage, which a pointer to the group would not.
    QHash<QString, qsizetype> at;
    for (const Todo &t : todos) {
        const QString key = groupKey(t, group);
        auto it = at.find(key);
        if (it == at.end()) {
            it = at.insert(key, out.size());
            out.append(TodoGroup{key, {}});
        }
        out[*it].todos.append(t);
    }
    if (group == QLatin1String("status")) {
        const auto rank = [](const QString &key) {
            static const QStringList order{QStringLiteral("open"), QStringLiteral("doing"),
                                           QStringLiteral("done")};
            return order.indexOf(key);  // an unknown status, -1, comes first
        };
        // Being stable, the sort leaves several unknown statuses, all of rank -1, in the order
        // they first appeared.
        std::stable_sort(out.begin(), out.end(), [&](const TodoGroup &a, const TodoGroup &b) {
            return rank(a.key) < rank(b.key);
        });
    } else {
        // Keys are compared as text. That is calendar order for ISO dates: "2024-05-09" <
        // "2024-05-10" < "zzz". People are ordered by their user id, not by the name shown.
        std::stable_sort(out.begin(), out.end(),
                         [](const TodoGroup &a, const TodoGroup &b) { return a.key < b.key; });
    }
    return out;
}

// Takes the list by value, so the sort works on its own copy and the caller's group keeps its
// order.
QList<Todo> TodoListView::sortedRows(QList<Todo> todos) {
    std::stable_sort(todos.begin(), todos.end(), [](const Todo &a, const Todo &b) {
        // When just one of the two is done, the other goes first, so finished rows sink to the
        // bottom of the group whatever their date.
        if (a.done() != b.done()) return !a.done();
        if (a.datum && b.datum && *a.datum != *b.datum) return *a.datum < *b.datum;
        return a.sorrend < b.sorrend;
    });
    return todos;
}

// Running numbers belong to the groups of a real day; the group without a date and the other
// groupings go without.
bool TodoListView::numbered(const QString &group, const QString &key) {
    return group == QLatin1String("datum") && key != kNone;
}

// Turns a date key into the header text. A key that cannot be read as an ISO date gets the same
// label as the group without a date, so the lookups below never see an invalid day.
QString TodoListView::dateLabel(const QString &key) {
    const QDate day = QDate::fromString(key, Qt::ISODate);
    if (key == kNone || !day.isValid()) return kestrova::tr(QStringLiteral("Dátum nélkül"));
    // QDate counts months and weekdays from 1 (Monday), the name lists from 0. For "2024-05-09", a
    // Thursday, month 5 reads entry 4 and weekday 4 reads entry 3.
    return QStringLiteral("%1. %2 %3. · %4")
        .arg(day.year())
        .arg(honapok().at(day.month() - 1))
        .arg(day.day())
        .arg(napokHosszu().at(day.dayOfWeek() - 1));
}

// The round a click on the status button makes: open, doing, done and back to open. An unknown
// status also goes to open, which brings it back into the round.
QString TodoListView::nextStatus(const QString &status) {
    if (status == QLatin1String("open")) return QStringLiteral("doing");
    if (status == QLatin1String("doing")) return QStringLiteral("done");
    return QStringLiteral("open");
}

// Replaces the whole body instead of changing rows in place, so whatever must outlast a redraw has
// to be kept outside the body: typed texts, the scroll position and the folded groups.
void TodoListView::rebuild() {
    // What is typed in a quick-add field survives the redraw.
    if (body_) {
        // An emptied field drops its entry, or the old text would come back with the redraw. A
        // folded group has no field here, so its entry stays untouched and fills the field again
        // once the group is unfolded.
        for (QuickAddField *f : body_->findChildren<QuickAddField *>()) {
            const QString key = f->property("groupKey").toString();
            if (f->text().isEmpty()) typed_.remove(key);
            else typed_.insert(key, f->text());
        }
    }
    // Read before the body is swapped and set again at the end; the scroll bar itself holds the
    // value within its range.
    const int scrollY = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("todoListBody"));
    auto *lines = new QVBoxLayout(body);
    lines->setContentsMargins(28, 4, 28, 32);
    lines->setSpacing(0);

    const QList<Todo> shown = screen_.filtered();
    if (shown.isEmpty()) {
        lines->addWidget(emptyState(body));
        lines->addStretch(1);
    } else {
        auto *choice = new QHBoxLayout;
        choice->setSpacing(6);
        auto *caption = new QLabel(kestrova::tr(QStringLiteral("Csoportosítás:")), body);
        caption->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::text2()),
                                                                  text_size::css(13)));
        choice->addWidget(caption);
        for (const auto &[key, label] : {std::pair{"datum", "Dátum"}, std::pair{"status", "Státusz"},
                                         std::pair{"person", "Személy"}}) {
            auto *chipButton = new QToolButton(body);
            chipButton->setObjectName(QStringLiteral("groupChip_") + QLatin1String(key));
            chipButton->setText(kestrova::tr(QString::fromUtf8(label)));
            chipButton->setCheckable(true);
            // The checked look follows the screen's grouping at the time of the redraw, not the
            // click.
            chipButton->setChecked(screen_.group() == QLatin1String(key));
            chipButton->setStyleSheet(
                QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 12px; "
                               "padding: 2px 10px; %2 } QToolButton:checked { background: %3; "
                               "color: white; border-color: %3; }")
                    .arg(cssRgba(KvoInk::line()), text_size::css(12), cssRgba(todoAccent())));
            // The handler gets its own copy of the key, since the loop variable is gone by the
            // time of a click.
            connect(chipButton, &QToolButton::clicked, this,
                    [this, k = QString::fromLatin1(key)] { screen_.setGroup(k); });
            choice->addWidget(chipButton);
        }
        choice->addStretch(1);
        lines->addLayout(choice);
        lines->addSpacing(8);

        const QString group = screen_.group();
        for (const TodoGroup &g : groups(shown, group)) {
            lines->addWidget(groupHeader(g, body));
            // A folded group shows its header alone, without rows or quick-add field.
            if (!screen_.collapsed().contains(g.key)) {
                const QList<Todo> rows = sortedRows(g.todos);
                // The number is the row's place after sorting, from 1, and finished rows are
                // counted too.
                const bool withNumbers = numbered(group, g.key);
                for (qsizetype i = 0; i < rows.size(); ++i)
                    lines->addWidget(listRow(rows.at(i),
                                             withNumbers ? std::optional<int>(int(i) + 1)
                                                         : std::nullopt,
                                             body));
                auto *indent = new QHBoxLayout;
                indent->setContentsMargins(34, 2, 0, 0);
                // The grouping and key are captured as they were drawn, so a to-do goes into the
                // group under whose header it was typed, even if the screen's grouping has changed
                // by then.
                QuickAddField *add = screen_.quickAdd(
                    kestrova::tr(QStringLiteral("+ Új feladat")),
                    [this, group, key = g.key](QString cim) { return addInGroup(group, key, cim); },
                    body);
                // rebuild() and addInGroup() recognise a field by this property; without it the
                // typed text could neither be kept nor cleared for the right group.
                add->setProperty("groupKey", g.key);
                // A group without a kept text gets an empty string here.
                add->setText(typed_.value(g.key));
                indent->addWidget(add);
                lines->addLayout(indent);
            }
            lines->addSpacing(10);
        }
        lines->addStretch(1);
    }
    // setWidget() would delete the previous body at once. Taking it out first allows
    // deleteLater(), which matters when the redraw was started by a widget inside that body whose
    // handler is still running.
    QWidget *old = scroll_->takeWidget();
    scroll_->setWidget(body);
    body_ = body;
    if (old) old->deleteLater();
    scroll_->verticalScrollBar()->setValue(scrollY);
}

QWidget *TodoListView::emptyState(QWidget *parent) {
    auto *l = new QLabel(
        kestrova::tr(QStringLiteral("Még nincs feladat. Exportálj egy recce tervet (Save), vagy "
                                    "vegyél fel egyet a „+ Feladat\" gombbal.")),
        parent);
    l->setObjectName(QStringLiteral("todoEmpty"));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    l->setContentsMargins(32, 32, 32, 32);
    l->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::text2()), text_size::css(14)));
    return l;
}

// The header carries a fold arrow, a mark and label that depend on the grouping, and the count of
// finished to-dos. A click anywhere on it folds or unfolds the group.
QWidget *TodoListView::groupHeader(const TodoGroup &g, QWidget *parent) {
    auto *header = new HoverRow(parent);
    header->setObjectName(QStringLiteral("groupHeader"));
    header->setProperty("groupKey", g.key);
    header->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    const bool collapsed = screen_.collapsed().contains(g.key);
    auto *chevron = new QLabel(header);
    // The arrow points down while the group is open and is turned a quarter to point right when it
    // is folded.
    chevron->setPixmap(KvoIcons::pixmap(KvoGlyph::chevronDown, KvoInk::muted(), 18)
                           .transformed(QTransform().rotate(collapsed ? -90 : 0)));
    row->addWidget(chevron);

    const QString group = screen_.group();
    QString label;
    if (group == QLatin1String("status")) {
        const StatusDef def = statusOf(g.key);
        row->addWidget(disc(QString(), def.color, def.color, 9, header));
        label = def.label;
    } else if (group == QLatin1String("person")) {
        // The key must be checked first, because the one for "nobody" is not a user id that could
        // be looked up among the people.
        label = g.key == kNone ? QStringLiteral("Nincs gazdája")
                               : nameFor(screen_.people(), g.key);
        row->addWidget(disc(monogram(label), QColor(Qt::white), todoAccent(), 20, header));
    } else {
        auto *icon = new QLabel(header);
        icon->setPixmap(KvoIcons::pixmap(KvoGlyph::calendar, KvoInk::text2(), 16));
        row->addWidget(icon);
        label = dateLabel(g.key);
    }
    auto *title = new QLabel(label, header);
    title->setObjectName(QStringLiteral("groupLabel"));
    title->setStyleSheet(QStringLiteral("font-weight: 700; %1").arg(text_size::css(14)));
    row->addWidget(title);
    // Counts the to-dos that passed the screen's filter: three shown with one finished gives
    // "1/3".
    int done = 0;
    for (const Todo &t : g.todos)
        if (t.done()) ++done;
    auto *counter = new QLabel(QStringLiteral("%1/%2").arg(done).arg(g.todos.size()), header);
    counter->setObjectName(QStringLiteral("groupCounter"));
    counter->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::faint()),
                                                              text_size::css(12)));
    row->addWidget(counter);
    auto *line = new QFrame(header);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssRgba(KvoInk::line())));
    row->addWidget(line, 1);
    header->onClick([this, key = g.key] {
        QSet<QString> &c = screen_.collapsed();
        // remove() tells whether the key was there, so one call both unfolds a folded group and
        // detects an open one, which is then added. The reference changes the screen's own set,
        // which the next rebuild() reads.
        if (!c.remove(key)) c.insert(key);
        // The header goes with the redraw: leave its click handler first.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    });
    return header;
}

// Builds one row: number if given, status button, category mark, title, date and contact chips,
// assignee and delete button. The title alone has a stretch, so it takes the spare width and is
// the part that gives way.
QWidget *TodoListView::listRow(const Todo &todo, std::optional<int> number, QWidget *parent) {
    auto *frame = new HoverRow(parent);
    frame->setObjectName(QStringLiteral("todoRow"));
    frame->setProperty("todoId", todo.id);
    frame->setCursor(Qt::PointingHandCursor);
    const QString highlight = cssRgba(KvoInk::line());
    // The selector names the row itself, so the hover background set later does not spread to the
    // labels and buttons inside it.
    frame->setStyleSheet(QStringLiteral("HoverRow#todoRow { border-radius: 8px; }"));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(6, 3, 4, 3);
    row->setSpacing(8);
    if (number) {
        const bool done = todo.done();
        row->addWidget(disc(QString::number(*number), done ? KvoInk::faint() : QColor(Qt::white),
                            done ? KvoInk::line() : todoAccent(), 22, frame));
    }
    row->addWidget(statusToggle(todo, frame));
    // The two categories the program makes carry a mark: a van for a recce day, a phone for a
    // call (drawn from the icon font, which every machine has, unlike an emoji font).
    if (todo.kategoria == QLatin1String("recce") || todo.kategoria == QLatin1String("hivas")) {
        auto *mark = new QLabel(frame);
        mark->setObjectName(QStringLiteral("categoryMark"));
        mark->setPixmap(KvoIcons::pixmap(todo.kategoria == QLatin1String("recce") ? KvoGlyph::truck
                                                                                  : KvoGlyph::phone,
                                         KvoInk::text2(), 16));
        row->addWidget(mark);
    }
    auto *title = new ElidedLine(frame, 60);
    title->setObjectName(QStringLiteral("todoTitle"));
    QFont f = title->font();
    text_size::apply(f, 14);
    f.setWeight(QFont::DemiBold);
    f.setStrikeOut(todo.done());
    title->setFont(f);
    if (todo.done())
        title->setStyleSheet(QStringLiteral("color: %1;").arg(cssRgba(KvoInk::faint())));
    title->setFull(todo.cim);
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    metaChips(todo, frame, row);
    row->addWidget(personChip(todo, frame));

    // The delete button sits in a slot of fixed width, so the 30 pixels are reserved while it is
    // hidden. Without the slot the assignee button and the title would shift each time the mouse
    // enters or leaves the row.
    auto *slot = new QWidget(frame);
    slot->setFixedWidth(30);
    auto *slotBox = new QHBoxLayout(slot);
    slotBox->setContentsMargins(0, 0, 0, 0);
    auto *del = new QToolButton(slot);
    del->setObjectName(QStringLiteral("todoDelete"));
    del->setToolTip(kestrova::tr(QStringLiteral("Törlés")));
    del->setIcon(KvoIcons::icon(KvoGlyph::bin, KvoInk::muted(), 18));
    del->setAutoRaise(true);
    del->setVisible(false);
    slotBox->addWidget(del);
    row->addWidget(slot);
    connect(del, &QToolButton::clicked, this, [this, id = todo.id] { deleteTodo(id); });

    // Each call replaces the whole style sheet, which is why the rounded corners are repeated in
    // both variants.
    frame->onHover([frame, del, highlight](bool on) {
        del->setVisible(on);
        frame->setStyleSheet(on ? QStringLiteral("HoverRow#todoRow { border-radius: 8px; "
                                                 "background: %1; }")
                                      .arg(highlight)
                                : QStringLiteral("HoverRow#todoRow { border-radius: 8px; }"));
    });
    // Captures a copy: the reference points into a list that is local to rebuild() and gone before
    // a click. The details therefore open with the to-do as it was drawn.
    frame->onClick([this, todo] { screen_.openDetail(todo); });
    return frame;
}

// A round button whose look tells the status: filled with a tick for done, tinted with dots for
// doing, a hollow ring for anything else. A click moves the to-do on by one step.
QWidget *TodoListView::statusToggle(const Todo &todo, QWidget *parent) {
    const StatusDef def = statusOf(todo.status);
    auto *b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("statusToggle"));
    b->setFixedSize(20, 20);
    b->setToolTip(def.label);
    const bool done = todo.status == QLatin1String("done");
    const bool doing = todo.status == QLatin1String("doing");
    b->setText(done ? QStringLiteral("✓") : doing ? QStringLiteral("···") : QString());
    b->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid %1; border-radius: 10px; "
                                    "background: %2; color: %3; font-weight: 700; padding: 0; %4 }")
                         .arg(cssRgba(def.color),
                              done    ? cssRgba(def.color)
                              : doing ? cssRgba(def.background)
                                      : QStringLiteral("transparent"),
                              done ? QStringLiteral("white") : cssRgba(def.color),
                              text_size::css(10)));
    // The next status is worked out from the copy taken when the row was drawn. Two quick clicks
    // on a "doing" row before it is redrawn both ask for "done"; they do not go on to "open".
    connect(b, &QToolButton::clicked, this, [this, todo] {
        // The row is drawn anew by the change: leave the button's handler first.
        QTimer::singleShot(0, this, [this, todo] {
            screen_.patch(todo, QJsonObject{{QStringLiteral("status"), nextStatus(todo.status)}});
        });
    });
    return b;
}

// Adds up to two chips to the row, date and contact. The time is part of the date chip, so a to-do
// with a time but no date shows none.
void TodoListView::metaChips(const Todo &todo, QWidget *parent, QHBoxLayout *row) {
    if (todo.datum) {
        const bool overdue = todo.lejart();
        // Month and day without leading zeros, then the time if there is one: 9 May at 14:30 reads
        // "5.9. 14:30".
        QString text = QStringLiteral("%1.%2.").arg(todo.datum->date().month()).arg(todo.datum->date().day());
        if (todo.ido && !todo.ido->isEmpty()) text += QLatin1Char(' ') + *todo.ido;
        QWidget *c = chip(KvoGlyph::calendar, text,
                          overdue ? QColor::fromRgba(0xFFFDECEC) : neutralChip(),
                          overdue ? QColor::fromRgba(0xFFB3261E) : KvoInk::text2(), parent);
        c->setObjectName(overdue ? QStringLiteral("dateChipOverdue") : QStringLiteral("dateChip"));
        row->addWidget(c);
    }
    if (todo.kontakt && !todo.kontakt->isEmpty()) {
        QWidget *c = chip(KvoGlyph::phone, *todo.kontakt, neutralChip(), KvoInk::text2(), parent, 150);
        c->setObjectName(QStringLiteral("contactChip"));
        row->addWidget(c);
    }
}

QWidget *TodoListView::chip(KvoGlyph glyph, const QString &text, const QColor &background,
                            const QColor &foreground, QWidget *parent, int maxW) {
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("chip"));
    box->setMaximumWidth(maxW);
    box->setStyleSheet(QStringLiteral("QFrame#chip { background: %1; border-radius: 6px; }")
                           .arg(cssRgba(background)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto *icon = new QLabel(box);
    icon->setPixmap(KvoIcons::pixmap(glyph, foreground, 12));
    row->addWidget(icon);
    auto *label = new ElidedLine(box, 20);
    label->setObjectName(QStringLiteral("chipText"));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; %2")
                             .arg(cssRgba(foreground), text_size::css(11.5)));
    label->setFull(text);
    // The label asks for its full text width plus 2, but at most maxW - 30. That leaves room for
    // the icon (12), the gap (4) and the side margins (6 each), 28 in all. With a maxW of 150 a
    // long contact gets a minimum of 120 and a short one just what it needs.
    label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(text) + 2, maxW - 30));
    row->addWidget(label);
    return box;
}

// Shows who has the to-do, as a monogram or "?", and opens a menu to hand it to somebody else or
// to nobody.
QWidget *TodoListView::personChip(const Todo &todo, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("personChip"));
    b->setFixedSize(22, 22);
    const QString name = nameFor(screen_.people(), todo.assignedTo);
    b->setToolTip(name);
    const bool assigned = todo.assignedTo.has_value();
    b->setText(assigned ? monogram(name) : QStringLiteral("?"));
    // The second rule hides the menu arrow, which would otherwise take room from the letters in a
    // button of 22 pixels.
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 11px; background: "
                                    "%1; color: %2; font-weight: 700; padding: 0; %3 }"
                                    "QToolButton::menu-indicator { image: none; width: 0; }")
                         .arg(cssRgba(assigned ? todoAccent() : KvoInk::line()),
                              assigned ? QStringLiteral("white") : cssRgba(KvoInk::muted()),
                              text_size::css(11)));
    b->setPopupMode(QToolButton::InstantPopup);
    // The button is the menu's parent, so the menu is deleted together with the row.
    auto *menu = new QMenu(b);
    menu->setObjectName(QStringLiteral("assignMenu"));
    menu->setToolTip(kestrova::tr(QStringLiteral("Hozzárendelés")));
    QAction *none = menu->addAction(kestrova::tr(QStringLiteral("Nincs gazdája")));
    // A null value stands for nobody; the handler below sends it as a JSON null, while a person's
    // entry carries the user id.
    none->setData(QVariant());
    for (const TeamPerson &p : screen_.people()) menu->addAction(p.nev)->setData(p.userId);
    b->setMenu(menu);
    connect(menu, &QMenu::triggered, this, [this, todo](QAction *a) {
        // Read right away, not in the delayed call: the action belongs to the menu, which a redraw
        // may have removed by then. The value itself is copied along.
        const QJsonValue who = a->data().isNull() ? QJsonValue() : QJsonValue(a->data().toString());
        QTimer::singleShot(0, this, [this, todo, who] {
            screen_.patch(todo, QJsonObject{{QStringLiteral("assigned_to"), who}});
        });
    });
    return b;
}

// Deletes at once, without asking. The screen is held by a QPointer because it may be gone when
// the request returns, and the service is copied into the task. If the delete throws, the reload
// is skipped.
void TodoListView::deleteTodo(qint64 id) {
    QPointer<TodoScreen> screen(&screen_);
    launchBound(
        this, QStringLiteral("to-do delete"),
        [screen, id, service = screen_.service()]() mutable -> QCoro::Task<> {
            co_await service.deleteRow(id);
            if (screen) co_await screen->load(true);
        },
        screen_.reporter());
}

// Creates a to-do that fits the group it was typed in: with its day, its person or its status. The
// parameters are taken by value because they must live on in the coroutine while it waits. After
// the first wait the view is reached through `self` and the screen through `screen`, as either may
// have gone.
QCoro::Task<> TodoListView::addInGroup(QString group, QString key, QString cim) {
    QPointer<TodoScreen> screen(&screen_);
    QPointer<TodoListView> self(this);
    const std::optional<QString> team = screen_.teamId();
    // Without a team nothing is created, and the typed text is left where it is.
    if (!team) co_return;
    // A copy: the service's requests outlive the screen if the tab goes meanwhile.
    TodoService service = screen_.service();
    // The group without a date, or a key that is not a date, falls through to the plain creation
    // at the end.
    if (group == QLatin1String("datum") && key != kNone &&
        QDate::fromString(key, Qt::ISODate).isValid()) {
        TodoDraft draft;
        draft.datum = QDate::fromString(key, Qt::ISODate);
        co_await service.create(cim, *team, draft);
    } else if (group == QLatin1String("person") && key != kNone) {
        TodoDraft draft;
        draft.assignedTo = key;
        co_await service.create(cim, *team, draft);
    } else if (group == QLatin1String("status") && key != QLatin1String("open")) {
        // The status takes a second write, which needs the id of the new row. If no row comes
        // back, that write is left out and the to-do keeps the status it was created with.
        const std::optional<Todo> made = co_await createEsVisszaad(service, cim, *team);
        if (made) {
            const QJsonObject change{{QStringLiteral("status"), key}};
            co_await service.update(made->id, change);
        }
    } else {
        // Reached by the "open" group and by the groups without a date or an assignee, where the
        // title is all there is to store.
        co_await service.create(cim, *team);
    }
    // Saved: the text leaves the group's field, even one a redraw made meanwhile.
    if (self) {
        // Both places must be cleared before the reload: rebuild() copies a field's text into
        // typed_ and fills the new field from there, so either one left over would bring the saved
        // title back. If a write above throws, this is not reached and the text stays.
        self->typed_.remove(key);
        // A field is cleared only while it still holds the saved title; whatever was typed into it
        // during the wait is kept.
        if (self->body_)
            for (QuickAddField *f : self->body_->findChildren<QuickAddField *>())
                if (f->property("groupKey").toString() == key && f->text().trimmed() == cim)
                    f->clear();
    }
    if (screen) co_await screen->load(true);
}
