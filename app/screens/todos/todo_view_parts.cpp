/*
 * Holds what the to-do views share: theme colours, status and calendar names, a frame that reports
 * hovering and clicks, and a way to create a to-do and get it back. The colour functions ask for
 * the theme on each call, so a stored colour does not follow a later theme change. The creating
 * part compares the team's list before and after the write, which is why its steps must run in
 * that order.
 */
#include "screens/todos/todo_view_parts.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"

QColor todoAccent() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF5FC7C7 : 0xFF0E7C7B);
}

// Alpha is written as a fraction with three decimals: opaque 0xFF0E7C7B becomes
// rgba(14,124,123,1.000).
QString cssRgba(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

QList<StatusDef> statuses() {
    const bool dark = KvoInk::isDark();
    return {
        {QStringLiteral("open"), kestrova::tr(QStringLiteral("Teendő")),
         QColor::fromRgba(dark ? 0xFF9FB3C0 : 0xFF5A6B7B),
         QColor::fromRgba(dark ? 0xFF0A4040 : 0xFFF4F0E5)},
        {QStringLiteral("doing"), kestrova::tr(QStringLiteral("Folyamatban")),
         QColor::fromRgba(0xFFB07B00), QColor::fromRgba(0xFFFFF4DB)},
        {QStringLiteral("done"), kestrova::tr(QStringLiteral("Kész")), QColor::fromRgba(0xFF2E7D4F),
         QColor::fromRgba(0xFFE7F3EB)},
    };
}

// An unknown key gets the first status, so "open" has to stay at the head of statuses().
StatusDef statusOf(const QString &key) {
    const QList<StatusDef> all = statuses();
    for (const StatusDef &d : all)
        if (d.key == key) return d;
    return all.first();
}

// An id that is not among the people is shown by its first six characters.
QString nameFor(const QList<TeamPerson> &people, const std::optional<QString> &userId) {
    if (!userId) return kestrova::tr(QStringLiteral("Nincs gazdája"));
    for (const TeamPerson &p : people)
        if (p.userId == *userId) return p.nev;
    return userId->left(6);
}

// January is at index 0, so a QDate month needs 1 subtracted.
QStringList honapok() {
    QStringList out;
    for (const char *m : {"január", "február", "március", "április", "május", "június", "július",
                          "augusztus", "szeptember", "október"})
        out << kestrova::tr(QString::fromUtf8(m));
    out << QStringLiteral("november") << QStringLiteral("december");
    return out;
}

// Monday comes first, matching QDate::dayOfWeek() minus 1.
QStringList napokHosszu() {
    QStringList out;
    for (const char *d : {"hétfő", "kedd", "szerda", "csütörtök", "péntek", "szombat", "vasárnap"})
        out << kestrova::tr(QString::fromUtf8(d));
    return out;
}

QString monogram(const QString &name) {
    const QString t = name.trimmed();
    if (t.isEmpty()) return QStringLiteral("?");
    return t.left(1).toUpper();
}

// Blends red to amber up to one half, then amber to green. A ratio of 0.25 is halfway through the
// first blend, in the light theme (219,117,50).
QColor haladasSzin(double ratio) {
    const bool dark = KvoInk::isDark();
    const QColor red = QColor::fromRgba(dark ? 0xFFE57373 : 0xFFD64545);
    const QColor amber = QColor::fromRgba(dark ? 0xFFE8C15A : 0xFFDFA51F);
    const QColor green = QColor::fromRgba(dark ? 0xFF6FBF8A : 0xFF2E7D4F);
    // NaN is caught first because std::clamp would pass it through.
    const double r = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
    const auto mix = [](const QColor &a, const QColor &b, double t) {
        const auto ch = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
        return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()),
                      ch(a.alpha(), b.alpha()));
    };
    if (r <= 0.5) return mix(red, amber, r / 0.5);
    return mix(amber, green, (r - 0.5) / 0.5);
}

HoverRow::HoverRow(QWidget *parent) : QFrame(parent) {
    setAttribute(Qt::WA_Hover);
}

// The handler hears of changes only, not of repeated equal states.
void HoverRow::setHovered(bool on) {
    if (on == hovered_) return;
    hovered_ = on;
    if (handler_) handler_(on);
}

void HoverRow::enterEvent(QEnterEvent *event) {
    QFrame::enterEvent(event);
    setHovered(true);
}

void HoverRow::leaveEvent(QEvent *event) {
    QFrame::leaveEvent(event);
    setHovered(false);
}

// A press dragged off the row and released outside it does not count as a click.
void HoverRow::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && click_)
        click_();
}

QCoro::Task<QSet<qint64>> todoIds(TodoService &service, QString teamId) {
    QSet<qint64> ids;
    try {
        for (const Todo &t : co_await service.fetch(teamId)) ids.insert(t.id);
    } catch (...) {
        // Without the list every to-do read afterwards counts as new.
    }
    co_return ids;
}

// A new to-do with the exact title wins at once; otherwise the highest new id is taken. With 4 and
// 5 known and 7 and 8 new, a title match on 7 returns 7, no match returns 8. Nothing new gives
// none.
QCoro::Task<std::optional<Todo>> findCreated(TodoService &service, QString teamId,
                                             QSet<qint64> before, QString cim) {
    const QList<Todo> after = co_await service.fetch(teamId);
    std::optional<Todo> highest;
    for (const Todo &t : after) {
        if (before.contains(t.id)) continue;
        if (t.cim == cim) co_return t;
        if (!highest || t.id >= highest->id) highest = t;
    }
    co_return highest;
}

// A failed create() or second fetch throws to the caller, so an exception does not prove that
// nothing was stored.
QCoro::Task<std::optional<Todo>> createEsVisszaad(TodoService &service, QString cim,
                                                  QString teamId, TodoDraft draft) {
    const QSet<qint64> before = co_await todoIds(service, teamId);
    co_await service.create(cim, teamId, draft);
    co_return co_await findCreated(service, teamId, before, cim);
}
