/*
 * Draws a month grid of to-dos and shoot phases with one day's panel, and holds the free functions
 * that prepare its data. guardCounts makes the shift counts that buildForgatas attaches to its
 * phase entries, and the view looks those entries up in the screen's forgatasNapok() by
 * RecceService::dateKey. rebuild() groups the filtered to-dos by date, builds a complete new body
 * from the screen's month and selected day, and then swaps it for the old one. Clicks on arrows
 * and cells change the screen's state, not the view's own, so the view shows a change at its next
 * rebuild().
 */
#include "screens/todos/todo_calendar_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "screens/pool/pool_flow_layout.h"
#include "screens/todos/todo_list_view.h"
#include "screens/todos/todo_screen.h"
#include "screens/todos/todo_view_parts.h"
#include "services/recce/recce_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/elided_line.h"

namespace {

// Gives the background first and the text colour second; phaseChip unpacks the pair in that order.
// The colours are the same in light and dark mode.
QPair<QColor, QColor> phaseColours(const QString &fazis) {
    if (fazis == QLatin1String("SHOOT")) return {QColor::fromRgba(0xFFF6C9C5), QColor::fromRgba(0xFF8F1D14)};
    if (fazis == QLatin1String("HOLD")) return {QColor::fromRgba(0xFFD6E4FF), QColor::fromRgba(0xFF1F4B99)};
    // PREP and WRAP share this pair, and an unknown phase gets it too.
    return {QColor::fromRgba(0xFFFDF2CC), QColor::fromRgba(0xFF7A5A00)};
}

}  // namespace

// The size of the result is a multiple of 7, which rebuild() relies on to turn an index into a row
// and a column. March 2025 starts on a Saturday: 5 blanks and 31 dates make 36, and 6 more blanks
// fill it to 42. February 2021 starts on a Monday and has 28 days, so it gets no blanks.
QList<std::optional<QDate>> monthCells(const QDate &month) {
    const QDate first(month.year(), month.month(), 1);
    QList<std::optional<QDate>> out;
    // dayOfWeek() is 1 for Monday, so a month that starts on a Monday skips this loop.
    for (int i = 1; i < first.dayOfWeek(); ++i) out << std::nullopt;
    for (int d = 0; d < first.daysInMonth(); ++d) out << first.addDays(d);
    while (out.size() % 7) out << std::nullopt;
    return out;
}

// A part that is 0 is left out together with its plus sign: 2 and 0 give "2 őr (2b)".
QString orBont(int base, int other) {
    if (base + other < 1) return {};
    QStringList parts;
    if (base > 0) parts << QStringLiteral("%1b").arg(base);
    if (other > 0) parts << QStringLiteral("%1f").arg(other);
    // The number is put in by its own arg call because the overload that takes several arguments
    // accepts strings only; that second call then fills the two markers that remain.
    return QStringLiteral("%1 %2 (%3)")
        .arg(base + other)
        .arg(kestrova::tr(QStringLiteral("őr")), parts.join(QLatin1Char('+')));
}

// Works in two steps: first it maps schedule place ids to pool location ids, then it adds each
// line's shifts under the pool location. Lines of different schedule places that stand for the
// same pool location therefore end up in one sum.
GuardCounts guardCounts(const QList<SecLocation> &schedule, const QList<SecurityLine> &lines) {
    QHash<qint64, qint64> poolOf;
    for (const SecLocation &s : schedule)
        if (s.locationId) poolOf.insert(s.id, *s.locationId);
    GuardCounts out;
    for (const SecurityLine &line : lines) {
        // A line without a schedule place, or whose place has no pool location, has no calendar
        // entry to go to.
        if (!line.secLocationId || !poolOf.contains(*line.secLocationId)) continue;
        QHash<QString, QPair<int, int>> &days = out[poolOf.value(*line.secLocationId)];
        const bool base = line.guardType == QLatin1String("base");
        for (const auto &[key, count] : line.napszamok) {
            if (!(count > 0)) continue;
            // Rounding is done per line, before adding: two lines of 0.5 on one day count as 1 + 1
            // = 2, not as 1.
            const int whole = int(std::lround(count));
            // operator[] starts a new day at (0, 0), so the sum needs no separate first case.
            QPair<int, int> &pair = days[key];
            (base ? pair.first : pair.second) += whole;
        }
    }
    return out;
}

// Lays the phases out as one unbroken run of calendar days, weekends included. With a start on 10
// June, 2 prep days, 3 shoot days, one hold date of 12 June and 1 wrap day, the result is PREP on
// the 8th and 9th, SHOOT on the 10th and 11th, HOLD on the 12th, SHOOT on the 13th and WRAP on the
// 14th.
QHash<QString, QList<ForgatasNap>> buildForgatas(const QList<Location> &locations,
                                                 const GuardCounts &guards) {
    QHash<QString, QList<ForgatasNap>> out;
    for (const Location &loc : locations) {
        // Without a start there is no day to count from, so the location gives no entries.
        if (!loc.shoot_start) continue;
        const QString kod = loc.kodnev.value_or(QString()).trimmed();
        const QString nev = kod.isEmpty() ? loc.nev.value_or(QString()).trimmed() : kod;
        const QString set = loc.elsoSet();
        const QHash<QString, QPair<int, int>> days = guards.value(loc.id);
        // Guard shifts travel with a phase entry, so shifts booked on a day outside the location's
        // phases do not appear in the result.
        const auto add = [&](const QDate &day, const QString &fazis) {
            const QString key = RecceService::dateKey(day);
            const QPair<int, int> g = days.value(key, {0, 0});
            out[key].append(ForgatasNap{nev, fazis, g.first, g.second, set});
        };
        const QDate start = *loc.shoot_start;
        for (int i = loc.prep_days; i >= 1; --i) add(start.addDays(-i), QStringLiteral("PREP"));
        // These strings are compared with dateKey() output below, so they must be in the same
        // format as the keys.
        const QSet<QString> holds(loc.hold_napok.cbegin(), loc.hold_napok.cend());
        // Hold days are added to the shoot days instead of using them up, which pushes the wrap
        // days back by one for each hold entry.
        const int n = loc.shoot_days + int(loc.hold_napok.size());
        for (int i = 0; i < n; ++i) {
            const QDate day = start.addDays(i);
            add(day, holds.contains(RecceService::dateKey(day)) ? QStringLiteral("HOLD")
                                                                : QStringLiteral("SHOOT"));
        }
        for (int i = 0; i < loc.wrap_days; ++i) add(start.addDays(n + i), QStringLiteral("WRAP"));
    }
    return out;
}

// Removes one prefix, wherever in the title it stands, and keeps the text on both sides of it. The
// Hungarian form is tried first; a title with neither form comes back unchanged.
QString cellTitle(const QString &cim) {
    // The call to-dos carry the prefix in the language they were made in, whatever the
    // interface shows now.
    const QString hu = QStringLiteral("Lebeszélni: ");
    const QString other = kestrova::english(hu);
    for (const QString &prefix : {hu, other}) {
        // The test is against 0 and not above it, because the usual place of a prefix is index 0.
        const qsizetype at = cim.indexOf(prefix);
        if (at >= 0) return QString(cim).remove(at, prefix.size());
    }
    return cim;
}

// Takes the list by value so that the caller's order is untouched. The sort is stable: to-dos with
// the same done state and the same sorrend keep the order they came in.
QList<Todo> sortedDay(QList<Todo> todos) {
    std::stable_sort(todos.begin(), todos.end(), [](const Todo &a, const Todo &b) {
        if (a.done() != b.done()) return !a.done();
        return a.sorrend < b.sorrend;
    });
    return todos;
}

// ---- The view

TodoCalendarView::TodoCalendarView(TodoScreen &screen, QWidget *parent)
    : QWidget(parent), screen_(screen) {
    setObjectName(QStringLiteral("todoCalendarView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Rebuilds when the width crosses 700 pixels, not on every resize, because the layout differs only
// between the two sides of that limit.
void TodoCalendarView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const bool narrow = width() < 700;
    if (narrow != narrow_) {
        narrow_ = narrow;
        // The rebuild waits for the event loop so that the child widgets are not replaced in the
        // middle of the resize. Before the first rebuild() there is no body, and noting the flag
        // is enough.
        if (body_) QTimer::singleShot(0, this, [this] { rebuild(); });
    }
}

// The order matters here: the typed text is read from the old body first, the new body is built
// with it, and the old body goes last.
void TodoCalendarView::rebuild() {
    if (body_)
        if (auto *f = body_->findChild<QuickAddField *>(QStringLiteral("quickAddField"))) typed_ = f->text();
    // Worked out again because rebuild() can run without a resize before it. A width of 0 counts
    // as wide.
    narrow_ = width() > 0 && width() < 700;
    // To-dos without a date have no cell and are left out. The key is the date alone, so the time
    // of day plays no part.
    QHash<QDate, QList<Todo>> byDay;
    for (const Todo &t : screen_.filtered())
        if (t.datum) byDay[t.datum->date()].append(t);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("todoCalendarBody"));
    QBoxLayout *outer = narrow_ ? static_cast<QBoxLayout *>(new QVBoxLayout(body))
                                : static_cast<QBoxLayout *>(new QHBoxLayout(body));
    outer->setContentsMargins(28, 4, 28, 16);
    outer->setSpacing(16);

    // The month: its header, the weekday letters and the grid.
    auto *monthBox = new QWidget(body);
    auto *col = new QVBoxLayout(monthBox);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto *head = new QHBoxLayout;
    const QDate month = screen_.month();
    const auto arrow = [&](KvoGlyph g, const char *name, int step) {
        auto *b = new QToolButton(monthBox);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoRaise(true);
        b->setIcon(KvoIcons::icon(g, KvoInk::text2(), 20));
        // The step runs after the click has been fully handled, so that a rebuild it leads to does
        // not replace this button during its own signal. The month is read when the step runs, not
        // when the button is made, so two quick clicks move two months.
        connect(b, &QToolButton::clicked, this, [this, step] {
            QTimer::singleShot(0, this, [this, step] { screen_.setMonth(screen_.month().addMonths(step)); });
        });
        return b;
    };
    auto *prev = arrow(KvoGlyph::arrowLeft, "monthPrev", -1);
    head->addWidget(prev);
    auto *title = new QLabel(QStringLiteral("%1. %2").arg(month.year()).arg(honapok().at(month.month() - 1)),
                             monthBox);
    title->setObjectName(QStringLiteral("monthTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: 800; %1").arg(text_size::css(17)));
    head->addWidget(title);
    auto *next = arrow(KvoGlyph::arrowLeft, "monthNext", 1);
    // The forward arrow is the same glyph turned by 180 degrees; this replaces the icon that the
    // helper has set.
    next->setIcon(QIcon(KvoIcons::pixmap(KvoGlyph::arrowLeft, KvoInk::text2(), 20)
                            .transformed(QTransform().rotate(180))));
    head->addWidget(next);
    auto *today = new QToolButton(monthBox);
    today->setObjectName(QStringLiteral("monthToday"));
    today->setText(kestrova::tr(QStringLiteral("Ma")));
    today->setAutoRaise(true);
    connect(today, &QToolButton::clicked, this, [this] {
        QTimer::singleShot(0, this, [this] { screen_.showToday(); });
    });
    head->addWidget(today);
    head->addStretch(1);
    col->addLayout(head);
    auto *grid = new QGridLayout;
    grid->setSpacing(4);
    const QStringList letters{"H", "K", "Sze", "Cs", "P", "Szo", "V"};
    for (int c = 0; c < 7; ++c) {
        auto *l = new QLabel(kestrova::tr(letters.at(c)), monthBox);
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; %2")
                             .arg(cssRgba(KvoInk::muted()), text_size::css(11.5)));
        grid->addWidget(l, 0, c);
        grid->setColumnStretch(c, 1);
    }
    const QList<std::optional<QDate>> cells = monthCells(month);
    for (int i = 0; i < cells.size(); ++i) {
        // Row 0 holds the weekday letters, so the dates start at row 1. Index 9 lands in row 2,
        // column 2, a Wednesday; columns 5 and 6 are the weekend.
        const int r = i / 7 + 1, c = i % 7;
        grid->addWidget(dayCell(cells.at(i), byDay, c >= 5, monthBox), r, c);
        // Equal stretch gives the weeks the same height, whether the month takes four, five or six
        // rows.
        grid->setRowStretch(r, 1);
    }
    col->addLayout(grid, 1);
    // Stacked, the month keeps a fixed height and the panel takes the rest; side by side, the
    // panel has the fixed width and the month takes the rest.
    if (narrow_) monthBox->setFixedHeight(330);
    outer->addWidget(monthBox, 1);

    QWidget *panel = dayPanel(byDay, body);
    if (!narrow_) panel->setFixedWidth(360);
    outer->addWidget(panel, narrow_ ? 1 : 0);

    if (body_) {
        layout()->removeWidget(body_);
        // Deletion is deferred because rebuild() may be running on behalf of a widget inside the
        // old body. Until the event loop deletes it, hiding keeps it from showing next to the new
        // one.
        body_->hide();
        body_->deleteLater();
    }
    body_ = body;
    layout()->addWidget(body);
}

// Makes the long form for the day panel and the short form for a grid cell. The short form puts
// the guard count on a second line, and the full text remains reachable through the tooltip.
QWidget *TodoCalendarView::phaseChip(const ForgatasNap &f, bool full, QWidget *parent) {
    const auto [bg, fg] = phaseColours(f.fazis);
    QString text = f.fazis + QStringLiteral(" · ") + f.nev;
    if (!f.set.isEmpty()) text += QStringLiteral(" · ") + f.set;
    const QString guards = orBont(f.base, f.other);
    if (!guards.isEmpty()) text += (full ? QStringLiteral(" · ") : QStringLiteral("\n")) + guards;
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("phaseChip"));
    l->setProperty("fullText", text);
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 5px; "
                                    "padding: 1px 4px; %3 }")
                         .arg(cssRgba(bg), cssRgba(fg), text_size::css(full ? 12 : 10.5)));
    if (full) {
        l->setText(text);
        l->setWordWrap(true);
    } else {
        // At most two lines, each cut to the cell.
        const QStringList lines = text.split(QLatin1Char('\n'));
        QStringList cut;
        for (const QString &line : lines.mid(0, 2)) cut << line;
        l->setText(cut.join(QLatin1Char('\n')));
        l->setToolTip(text);
        l->setMinimumWidth(10);
        // Ignoring the text's own width lets the chip shrink with its cell; otherwise a long
        // location name would widen the whole column.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    return l;
}

QWidget *TodoCalendarView::dayCell(const std::optional<QDate> &day,
                                   const QHash<QDate, QList<Todo>> &byDay, bool weekend,
                                   QWidget *parent) {
    // A blank still needs a widget, so that its place in the grid is filled.
    if (!day) {
        auto *blank = new QWidget(parent);
        blank->setObjectName(QStringLiteral("blankCell"));
        return blank;
    }
    const bool dark = KvoInk::isDark();
    // With no day selected no cell is highlighted, although dayPanel then shows today.
    const bool selected = screen_.selectedDay() == *day;
    const QDate d = *day;
    auto *cell = new HoverRow(parent);
    // The date is captured by value, since the list that `day` refers to is gone once rebuild()
    // returns.
    cell->onClick([this, d] { QTimer::singleShot(0, this, [this, d] { screen_.setSelectedDay(d); }); });
    cell->setObjectName(QStringLiteral("dayCell"));
    cell->setProperty("day", d);
    cell->setCursor(Qt::PointingHandCursor);
    cell->setMinimumSize(40, 40);
    // The cell's contents do not influence the grid, so a busy day gets no more room than an empty
    // one. The explicit minimum of 40 by 40 takes the place of the one the layout would ask for.
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Selection wins over the weekend shade when both apply.
    const QColor bg = selected  ? QColor::fromRgba(dark ? 0xFF3E3419 : 0xFFFBF1E2)
                      : weekend ? QColor::fromRgba(dark ? 0xFF0A4040 : 0xFFF4F0E5)
                                : QColor::fromRgba(dark ? 0xFF073B3B : 0xFFFFFFFF);
    // The selector names the cell because QLabel is a QFrame as well: without the name, the border
    // would also be drawn around the labels inside. Renaming the object would lose the style.
    cell->setStyleSheet(QStringLiteral("QFrame#dayCell { background: %1; border: %2px solid %3; "
                                       "border-radius: 8px; }")
                            .arg(cssRgba(bg), selected ? QStringLiteral("1.4") : QStringLiteral("1"),
                                 cssRgba(selected ? todoAccent() : KvoInk::line())));
    auto *col = new QVBoxLayout(cell);
    col->setContentsMargins(4, 3, 4, 3);
    col->setSpacing(2);
    auto *num = new QLabel(QString::number(d.day()), cell);
    num->setObjectName(QStringLiteral("dayNumber"));
    const bool isToday = d == QDate::currentDate();
    num->setFixedSize(20, 20);
    num->setAlignment(Qt::AlignCenter);
    num->setStyleSheet(isToday ? QStringLiteral("QLabel { background: %1; color: white; border-radius: "
                                                "10px; font-weight: 700; %2 }")
                                     .arg(cssRgba(todoAccent()), text_size::css(11))
                               : QStringLiteral("QLabel { font-weight: 700; background: transparent; %1 }")
                                     .arg(text_size::css(11)));
    col->addWidget(num);
    const QList<ForgatasNap> phases = screen_.forgatasNapok().value(RecceService::dateKey(d));
    // A cell has room for two phases and three to-dos; the day panel shows the full lists.
    for (const ForgatasNap &f : phases.mid(0, 2)) col->addWidget(phaseChip(f, false, cell));
    const QList<Todo> todos = byDay.value(d);
    for (const Todo &t : todos.mid(0, 3)) {
        const StatusDef def = statusOf(t.status);
        auto *chip = new ElidedLine(cell, 10);
        chip->setObjectName(QStringLiteral("cellTodo"));
        chip->setFull(cellTitle(t.cim));
        QFont f = chip->font();
        f.setStrikeOut(t.done());
        chip->setFont(f);
        chip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; "
                                           "padding: 0 3px; %3 }")
                                .arg(cssRgba(def.background),
                                     cssRgba(t.done() ? KvoInk::faint() : def.color), text_size::css(10.5)));
        col->addWidget(chip);
    }
    // Counts just the to-dos that were not drawn: five on a day show three chips and "+2".
    if (todos.size() > 3) {
        auto *more = new QLabel(QStringLiteral("+%1").arg(todos.size() - 3), cell);
        more->setObjectName(QStringLiteral("cellMore"));
        more->setStyleSheet(QStringLiteral("color: %1; background: transparent; %2")
                                .arg(cssRgba(KvoInk::muted()), text_size::css(10.5)));
        col->addWidget(more);
    }
    col->addStretch(1);
    return cell;
}

// Builds the panel of the selected day, or of today when none is selected. Here the to-dos go
// through sortedDay, while the cells take them in the order of the screen's filtered list.
QWidget *TodoCalendarView::dayPanel(const QHash<QDate, QList<Todo>> &byDay, QWidget *parent) {
    const QDate day = screen_.selectedDay().value_or(QDate::currentDate());
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("dayPanel"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget() below hands it to the scroll area.
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("%1. %2 %3. · %4")
                                 .arg(day.year())
                                 .arg(honapok().at(day.month() - 1))
                                 .arg(day.day())
                                 .arg(napokHosszu().at(day.dayOfWeek() - 1)),
                             content);
    title->setObjectName(QStringLiteral("dayTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: 800; %2").arg(cssRgba(todoAccent()), text_size::css(15)));
    col->addWidget(title);
    const QList<ForgatasNap> phases = screen_.forgatasNapok().value(RecceService::dateKey(day));
    if (!phases.isEmpty()) {
        auto *chips = new QWidget(content);
        auto *flow = new PoolFlowLayout(chips, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const ForgatasNap &f : phases) flow->addWidget(phaseChip(f, true, chips));
        col->addWidget(chips);
    }
    const QList<Todo> todos = sortedDay(byDay.value(day));
    if (todos.isEmpty()) {
        auto *none = new QLabel(kestrova::tr(QStringLiteral("Nincs feladat ezen a napon.")), content);
        none->setObjectName(QStringLiteral("dayEmpty"));
        none->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::text2()), text_size::css(13)));
        col->addWidget(none);
    } else {
        // The rows come from the list view, so that a to-do looks the same in both views; the
        // numbering starts at 1.
        for (qsizetype i = 0; i < todos.size(); ++i)
            col->addWidget(screen_.listView()->row(todos.at(i), int(i) + 1, content));
    }
    QuickAddField *add = screen_.quickAdd(
        kestrova::tr(QStringLiteral("+ Feladat erre a napra")),
        [screen = QPointer<TodoScreen>(&screen_), day](QString cim) -> QCoro::Task<> {
            if (!screen) co_return;
            const std::optional<QString> team = screen->teamId();
            // Without a team nothing is created.
            if (!team) co_return;
            TodoService service = screen->service();
            TodoDraft draft;
            draft.datum = day;
            co_await service.create(cim, *team, draft);
            // The screen may have been destroyed while create() was waiting, so it is checked
            // again before the reload.
            if (screen) co_await screen->load(true);
        },
        content);
    // Puts back the text that rebuild() saved from the previous panel.
    add->setText(typed_);
    col->addWidget(add);
    col->addStretch(1);
    // Set once the content has its layout, as QScrollArea requires for the content to show.
    scroll->setWidget(content);
    return scroll;
}
