/*
 * Shows progress in a sideways scrolling row of small cards and turns clicks on them into filter
 * changes. The strip keeps no to-dos and no selection of its own: rebuild() reads both from the
 * screen and makes the cards anew. A click writes straight into the screen's filters, then asks
 * the screen to redraw once the click has been handled. The counting is done by static functions
 * that need no widget, and progressCard() gives the different kinds of card one shared look.
 */
#include "screens/todos/todo_team_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "screens/todos/todo_screen.h"
#include "screens/todos/todo_view_parts.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/elided_line.h"

namespace {


// The radius is half of the fixed 26 px side, so the square label is drawn as a circle.
QLabel *avatar(const QString &name, const QColor &bg, QWidget *parent) {
    auto *l = new QLabel(monogram(name), parent);
    l->setFixedSize(26, 26);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 13px; "
                                    "font-weight: 700; %2 }")
                         .arg(cssRgba(bg), text_size::css(12)));
    return l;
}

// The 20 px picture sits in the same 26 px box as an avatar, so labels start at the same place on
// icon cards and member cards.
QLabel *glyph(KvoGlyph g, const QColor &color, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setFixedSize(26, 26);
    l->setAlignment(Qt::AlignCenter);
    l->setPixmap(KvoIcons::pixmap(g, color, 20));
    return l;
}

}  // namespace

// Makes the empty frame only; the cards come with rebuild(), which casts the layout of row_ to
// QHBoxLayout, so the two must change together.
TodoTeamStrip::TodoTeamStrip(TodoScreen &screen, QWidget *parent) : QWidget(parent), screen_(screen) {
    setObjectName(QStringLiteral("todoTeamStrip"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(28, 0, 28, 4);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("todoTeamStripScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the row grow to the width of the viewport; the stretch that rebuild() adds after the
    // last card then takes up the spare room.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A card is 60 px high, which leaves 12 px to spare. Taller cards need a larger value here,
    // because the vertical scroll bar is off.
    scroll->setFixedHeight(72);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: "
                                         "transparent; }"));
    row_ = new QWidget;
    auto *cards = new QHBoxLayout(row_);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    // The scroll area takes ownership of row_, which was made without a parent.
    scroll->setWidget(row_);
    box->addWidget(scroll);
}

// Looks up the assignee of each to-do among the members. With members A and B, one done and one
// open to-do for A and one open unassigned to-do, the result is A 1/2, B 0/0 and unassigned 0/1.
QList<StripEntry> TodoTeamStrip::entries(const QList<Todo> &todos, const QList<TeamPerson> &people) {
    QList<StripEntry> out;
    for (const TeamPerson &p : people) out << StripEntry{p.userId, p.nev, 0, 0};
    StripEntry none{std::nullopt, kestrova::tr(QStringLiteral("Nincs gazdája")), 0, 0};
    for (const Todo &t : todos) {
        // Points into `out` or at `none`, so nothing may be appended to `out` inside this loop:
        // that could move the entries.
        StripEntry *e = nullptr;
        if (!t.assignedTo) {
            e = &none;
        } else {
            for (StripEntry &x : out)
                if (x.userId == t.assignedTo) e = &x;
        }
        if (!e) continue;  // an assignee outside the team counts for everyone only
        ++e->total;
        if (t.done()) ++e->done;
    }
    if (none.total > 0) out << none;
    return out;
}

// A to-do without a date is not counted. The time of day plays no part, so one dated later today
// is already due.
int TodoTeamStrip::dueCount(const QList<Todo> &todos, const QDate &today) {
    int n = 0;
    for (const Todo &t : todos)
        if (!t.done() && t.datum && t.datum->date() <= today) ++n;
    return n;
}

QString TodoTeamStrip::todayLabel(int due) {
    const QString ma = kestrova::tr(QStringLiteral("Ma"));
    return due == 0 ? ma : QStringLiteral("%1 (%2)").arg(ma).arg(due);
}

// The old cards go before the check for entries, so a false result leaves the row empty and not
// with outdated cards.
bool TodoTeamStrip::rebuild() {
    auto *cards = static_cast<QHBoxLayout *>(row_->layout());
    // takeAt() hands the layout item to the caller, hence the delete; the widget is a separate
    // object and has to be removed too. The stretch at the end has no widget.
    while (QLayoutItem *item = cards->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const QList<Todo> &todos = screen_.todos();
    const QList<StripEntry> list = entries(todos, screen_.people());
    if (list.isEmpty()) return false;
    // A reference into the screen, captured by the click handlers below, so that a click changes
    // the live filters and not a copy.
    TodoFilters &f = screen_.filters();
    int doneAll = 0;
    // Counted from the to-dos themselves, because the sum of the entries would miss those assigned
    // to someone outside the team.
    for (const Todo &t : todos)
        if (t.done()) ++doneAll;
    // The zero timer lets the click handler return before the screen redraws, which may replace
    // the clicked card. With the screen as context object, the call is dropped if the screen is
    // gone by then.
    const auto apply = [this] { QTimer::singleShot(0, &screen_, [s = &screen_] { s->filtersChanged(); }); };

    // Selected only while person, "mine" and "today" are all off; the other filters are neither
    // looked at nor reset.
    QWidget *all = progressCard(glyph(KvoGlyph::person, todoAccent(), row_), doneAll,
                                kestrova::tr(QStringLiteral("Mindenki")),
                                [&f, apply] {
                                    f.person.reset();
                                    f.mine = false;
                                    f.today = false;
                                    apply();
                                },
                                !f.person && !f.mine && !f.today, int(todos.size()));
    all->setObjectName(QStringLiteral("stripAll"));
    cards->addWidget(all);

    const int due = dueCount(todos, QDate::currentDate());
    const QColor red = QColor::fromRgba(KvoInk::isDark() ? 0xFFFF8A80 : 0xFFC62828);
    // The due count is passed as the total with 0 done, so three due to-dos read 0/3 over an empty
    // bar.
    QWidget *today = progressCard(glyph(KvoGlyph::calendar, due == 0 ? todoAccent() : red, row_), 0,
                                  todayLabel(due),
                                  [&f, apply] {
                                      f.today = !f.today;
                                      f.person.reset();
                                      f.mine = false;
                                      apply();
                                  },
                                  f.today, due);
    today->setObjectName(QStringLiteral("stripToday"));
    cards->addWidget(today);

    for (const StripEntry &e : list) {
        QWidget *card = progressCard(
            avatar(e.nev, e.userId ? todoAccent() : QColor::fromRgba(0xFFB9C2C6), row_), e.done, e.nev,
            [&f, apply, id = e.userId] {
                // A second click on the selected member clears the person filter. "Today" is left
                // as it is, so it can be combined with a member chosen after it, while a click on
                // the today card drops the person.
                f.person = (id && f.person == id) ? std::nullopt : id;
                f.mine = false;
                apply();
            },
            e.userId.has_value() && f.person == e.userId, e.total);
        card->setObjectName(QStringLiteral("stripPerson"));
        card->setProperty("userId", e.userId.value_or(QString()));
        cards->addWidget(card);
    }
    cards->addStretch(1);
    return true;
}

QWidget *TodoTeamStrip::progressCard(QWidget *leading, int done, const QString &label,
                                     std::function<void()> onTap, bool selected, int total) {
    // Without to-dos the ratio is 0, which avoids a division by zero.
    const double ratio = total > 0 ? double(done) / total : 0.0;
    auto *card = new HoverRow(row_);
    card->onClick(std::move(onTap));
    card->setCursor(Qt::PointingHandCursor);
    card->setFixedSize(172, 60);
    card->setProperty("selected", selected);
    const QColor selectedBg = QColor::fromRgba(KvoInk::isDark() ? 0xFF3E3419 : 0xFFFBF1E2);
    card->setStyleSheet(QStringLiteral("QFrame#progressCard { background: %1; border: %2px "
                                       "solid %3; border-radius: 12px; }")
                            .arg(selected ? cssRgba(selectedBg) : QStringLiteral("palette(base)"),
                                 selected ? QStringLiteral("1.4") : QStringLiteral("1"),
                                 cssRgba(selected ? todoAccent() : KvoInk::line())));
    card->setObjectName(QStringLiteral("progressCard"));
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(10, 6, 10, 8);
    col->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    // The icon was made as a child of row_; as a child of the card it is deleted together with it.
    leading->setParent(card);
    line->addWidget(leading);
    auto *name = new ElidedLine(card, 30);
    name->setObjectName(QStringLiteral("progressLabel"));
    name->setStyleSheet(QStringLiteral("font-weight: 700; background: transparent; %1").arg(text_size::css(12.5)));
    name->setFull(label);
    line->addWidget(name, 1);
    auto *count = new QLabel(QStringLiteral("%1/%2").arg(done).arg(total), card);
    count->setObjectName(QStringLiteral("progressCount"));
    // 0/0 is muted, since a ratio of 0 would otherwise colour it red as if work were behind.
    count->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-weight: 700; %2")
                             .arg(cssRgba(total > 0 ? haladasSzin(ratio) : KvoInk::muted()),
                                  text_size::css(12)));
    line->addWidget(count);
    col->addLayout(line);
    auto *bar = new QProgressBar(card);
    // Steps of a thousandth keep the short bar fine-grained: 1 of 3 gives 333.
    bar->setRange(0, 1000);
    bar->setValue(int(ratio * 1000));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                           .arg(cssRgba(KvoInk::line()), cssRgba(haladasSzin(ratio))));
    col->addWidget(bar);
    return card;
}
