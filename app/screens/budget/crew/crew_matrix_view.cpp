/*
 * Supplies the crew day matrix with its rows, label widgets, day painting and gestures.
 * crewMatrixConfig fills a DayMatrixConfig with callbacks that look a row up by id in two shared
 * hashes when they run, so the config itself fixes just the ids and their order. A label is built
 * by nameCell and stamped with a key of what it was built from; updateNameCell later patches it,
 * or refuses when that key no longer matches. rowHeight and bontas must agree on which breakdown
 * lines exist, and the header, name row and breakdown rows must keep the same column widths.
 */
#include "screens/budget/crew/crew_matrix_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "services/budget/budget_fmt.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/elided_line.h"

namespace crew_matrix {

namespace {

// These are read through QColor::fromRgba, which keeps the alpha byte, so each value needs its
// leading FF to paint opaque.
constexpr QRgb kTeal = 0xFF0E7C7B;
constexpr QRgb kHolidayOff = 0xFFF6E2E2;
constexpr QRgb kWeekend = 0xFFE4EAE9;

// A width of 0 leaves the label to its layout, a positive one fixes it. The header, the name row
// and the breakdown rows pass the same 96, 44 and 112, which is what lines their right-aligned
// numbers up in columns.
QLabel *text(const QString &t, qreal size, int weight, const QColor &color, QWidget *parent,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, int width = 0) {
    auto *l = new QLabel(t, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setAlignment(align);
    if (width > 0) l->setFixedWidth(width);
    return l;
}

// The theme is read at the call, so a label keeps the ink it was built with until it is built
// again.
QColor mainInk() { return QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.text : kvoLightTokens.text); }

// The name cell: a tap opens the editor, a long press the row menu.
class NameCell : public QWidget {
public:
    // Either callback may be empty. The timer fires once, 500 ms after a left press, unless the
    // release stops it first.
    NameCell(std::function<void()> tap, std::function<void()> hold, QWidget *parent)
        : QWidget(parent), tap_(std::move(tap)), hold_(std::move(hold)) {
        press_.setSingleShot(true);
        press_.setInterval(500);
        QObject::connect(&press_, &QTimer::timeout, this, [this] {
            // Set before the callback runs, so a release that arrives during it already counts as
            // the end of a hold and not as a tap.
            held_ = true;
            if (hold_) hold_();
        });
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        held_ = false;
        press_.start();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        // Read before the reset below, because the release that ends a long press must not open
        // the editor as well. A release outside the cell is no tap either. The tap callback comes
        // last, so no member is used after it.
        const bool wasHeld = held_;
        press_.stop();
        held_ = false;
        if (!wasHeld && rect().contains(e->position().toPoint()) && tap_) tap_();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(QPen(KvoInk::line(), 1));
        p.drawLine(0, height() - 1, width(), height() - 1);
    }

private:
    std::function<void()> tap_, hold_;
    QTimer press_;
    bool held_ = false;
};

}  // namespace

// Tests the same four conditions as bontas, so the height matches the 15-pixel lines nameCell adds
// under the name. Planned and actual overtime plus planned km give 52 + 3 * 15 = 97. An actual
// value of 0 adds nothing, just like a missing one.
int rowHeight(const TeamMember &m) {
    int lines = 0;
    if (m.expectedOt > 0) ++lines;
    if (m.actualOt && *m.actualOt > 0) ++lines;
    if (m.expectedKm > 0) ++lines;
    if (m.actualKm && *m.actualKm > 0) ++lines;
    return kRowHeight + 15 * lines;
}

// Twelve significant digits hide binary rounding noise: 8.0 gives "8", 7.5 gives "7.5", and 0.1 +
// 0.2 gives "0.3".
QString hours(double h) {
    if (h == std::trunc(h)) return QString::number(qint64(h));
    return QString::number(h, 'g', 12);
}

QString displayName(const TeamMember &m, bool hu) {
    if (!m.nev.isEmpty()) return m.nev;
    if (!m.pozicio.isEmpty()) return m.pozicio;
    return hu ? QStringLiteral("(új sor)") : QStringLiteral("(new row)");
}

// A planned amount goes into parentheses as soon as an actual value is present, even an actual of
// 0, which gets no line of its own. At a rate of 5000, 4 planned and 3 actual hours yield 20000 in
// parentheses and 15000 without. A missing fuel rate counts as 0, so the km line still appears,
// with a zero amount.
QList<CrewBreakdownLine> bontas(const TeamMember &m, const BudgetFmt &fmt, bool hu) {
    QList<CrewBreakdownLine> out;
    const double rate = m.overtimeRate();
    const double fuel = m.fuelPerKm.value_or(0);
    const QString ot = hu ? QStringLiteral("túlóra") : QStringLiteral("overtime");
    const QString plan = hu ? QStringLiteral("terv") : QStringLiteral("planned");
    const QString fact = hu ? QStringLiteral("tény") : QStringLiteral("actual");
    const auto paren = [](const QString &s, bool on) { return on ? QStringLiteral("(") + s + ")" : s; };
    if (m.expectedOt > 0)
        out.append({ot + " · " + plan, fmt.huf(rate) + "/ó", hours(m.expectedOt) + " ó",
                    paren(fmt.huf(m.expectedOt * rate), m.actualOt.has_value()), false});
    if (m.actualOt && *m.actualOt > 0)
        out.append({ot + " · " + fact, fmt.huf(rate) + "/ó", hours(*m.actualOt) + " ó",
                    fmt.huf(*m.actualOt * rate), true});
    // Rounding applies to the shown distance only; the amount uses the exact one. At 100 per km,
    // 12.6 km reads as 13 km but costs 1260.
    if (m.expectedKm > 0)
        out.append({"km · " + plan, fmt.huf(fuel) + "/km",
                    QString::number(qint64(std::round(m.expectedKm))) + " km",
                    paren(fmt.huf(m.expectedKm * fuel), m.actualKm.has_value()), false});
    if (m.actualKm && *m.actualKm > 0)
        out.append({"km · " + fact, fmt.huf(fuel) + "/km",
                    QString::number(qint64(std::round(*m.actualKm))) + " km",
                    fmt.huf(*m.actualKm * fuel), true});
    return out;
}

void paintDay(QPainter &p, const DayCol &day, double value, const QRect &r) {
    const bool planned = value > 0;
    // The order is the priority: a planned day hides the holiday and weekend colours, and a
    // holiday on a weekend gets the holiday colour.
    const QColor bg = planned       ? QColor::fromRgba(kTeal)
                      : day.holiday ? QColor::fromRgba(kHolidayOff)
                      : day.weekend ? QColor::fromRgba(kWeekend)
                                    : QColor(Qt::white);
    p.fillRect(r, bg);
    if (planned) {
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The teal fill covers the holiday colour, so a planned holiday is told apart by an
        // exclamation mark in place of the tick.
        if (day.holiday) {
            QFont f = p.font();
            text_size::apply(f, 13);
            f.setBold(true);
            p.setFont(f);
            p.drawText(r, Qt::AlignCenter, QStringLiteral("!"));
        } else {
            p.setRenderHint(QPainter::Antialiasing);
            const QPointF c = QRectF(r).center();
            // The offsets are in pixels from the cell's centre. In a 26 by 52 cell at the origin
            // the centre is (13, 26), and the tick runs from (9, 26) through (11.8, 29) to (17.5,
            // 22.5).
            const QPointF pts[3] = {c + QPointF(-4, 0), c + QPointF(-1.2, 3), c + QPointF(4.5, -3.5)};
            p.drawPolyline(pts, 3);
        }
    }
    // Switched off again after the tick, so the one-pixel grid lines stay sharp.
    p.setRenderHint(QPainter::Antialiasing, false);
    // The fills are the same in both themes, so the dark theme takes a fixed grid colour here
    // instead of the theme's line colour.
    p.setPen(QPen(KvoInk::isDark() ? QColor(0xD6D1C0) : KvoInk::line(), 1));
    // QRect's right() and bottom() are the last pixels inside the rectangle, so both lines fall
    // within this cell and are not painted over by the neighbour's fill.
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    // The first day of a month gets a heavier left edge. The 0.7 offset is half the 1.4 pen width,
    // which keeps the stroke inside the cell, and the extra pixel at the bottom joins it to the
    // row below.
    if (day.day().day() == 1) {
        p.setPen(QPen(KvoInk::muted(), 1.4));
        p.drawLine(QPointF(r.left() + 0.7, r.top()), QPointF(r.left() + 0.7, r.bottom() + 1));
    }
}

// The widget is created without a parent, so whoever receives it has to take ownership. Its right
// margin of 8 and its gaps of 8 repeat those of nameCell; change them together.
QWidget *nameHeader(bool narrow, bool hu, int width) {
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("crewNameHeader"));
    w->setFixedSize(width, 20);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 8, 2);
    l->setSpacing(0);
    // As wide as the menu button that opens each name row.
    l->addSpacing(26);
    l->addStretch(1);
    const QColor muted = KvoInk::muted();
    const auto head = [&](const QString &t, int wd) {
        return text(t, 10.5, QFont::Bold, muted, w, Qt::AlignRight | Qt::AlignVCenter, wd);
    };
    if (narrow) {
        l->addWidget(head(QStringLiteral("NAP"), 60));
    } else {
        l->addWidget(head(hu ? QStringLiteral("DÍJ") : QStringLiteral("FEE"), 96));
        l->addSpacing(8);
        l->addWidget(head(hu ? QStringLiteral("DB") : QStringLiteral("QTY"), 44));
        l->addSpacing(8);
        l->addWidget(head(QStringLiteral("TOTAL"), 112));
    }
    return w;
}

QWidget *nameCell(const TeamMember &m, const BudgetFmt &fmt, bool narrow, bool hu, bool dark,
                  const CrewMatrixHooks &hooks, QWidget *parent) {
    // The callbacks below outlive this call, so they hold their own copies of the member and the
    // hooks rather than the references passed in.
    const TeamMember member = m;
    auto edit = hooks.editMember;
    auto menu = hooks.rowMenu;
    auto *cell = new NameCell([edit, member] { if (edit) edit(member); },
                              [menu, member] { if (menu) menu(member); }, parent);
    cell->setObjectName(QStringLiteral("crewName_%1").arg(m.id));
    auto *col = new QVBoxLayout(cell);
    col->setContentsMargins(0, 4, 8, 4);
    col->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    auto *more = new QToolButton(cell);
    more->setObjectName(QStringLiteral("crewRowMenu"));
    more->setAutoRaise(true);
    more->setText(QStringLiteral("⋮"));
    more->setFixedWidth(26);
    QPalette mp = more->palette();
    mp.setColor(QPalette::ButtonText, KvoInk::faint());
    more->setPalette(mp);
    // The button is a child with its own click handling, so pressing it opens the menu at once
    // without starting the cell's long-press timer.
    QObject::connect(more, &QToolButton::clicked, cell, [menu, member] { if (menu) menu(member); });
    top->addWidget(more);
    if (m.userId && !m.userId->isEmpty()) {
        auto *icon = new QLabel(cell);
        icon->setObjectName(QStringLiteral("crewLinked"));
        icon->setPixmap(KvoIcons::pixmap(KvoGlyph::verified, QColor::fromRgba(kTeal), 14));
        icon->setContentsMargins(0, 0, 4, 0);
        top->addWidget(icon);
    }
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *name = new ElidedLine(cell, 10);
    name->setObjectName(QStringLiteral("crewName"));
    QFont nf = name->font();
    text_size::apply(nf, 13);
    nf.setBold(true);
    name->setFont(nf);
    QPalette np = name->palette();
    np.setColor(QPalette::WindowText, m.isActive ? mainInk() : KvoInk::faint());
    name->setPalette(np);
    name->setFull(displayName(m, hu));
    names->addWidget(name);
    // Without a nev the line above already shows the pozicio, so it is not repeated here.
    if (!m.nev.isEmpty() && !m.pozicio.isEmpty()) {
        auto *pos = new ElidedLine(cell, 10);
        pos->setObjectName(QStringLiteral("crewPosition"));
        QFont pf = pos->font();
        text_size::apply(pf, 11);
        pos->setFont(pf);
        QPalette pp = pos->palette();
        pp.setColor(QPalette::WindowText, KvoInk::muted());
        pos->setPalette(pp);
        pos->setFull(m.pozicio);
        names->addWidget(pos);
    }
    // The names take the width the fixed columns leave. In a wide cell of 540 that is 540 - 26 - 8
    // - (96 + 8 + 44 + 8 + 112) = 238, less the linked icon when there is one.
    top->addLayout(names, 1);
    const QColor ink = mainInk();
    if (narrow) {
        QLabel *days = text(QString::number(m.napok()) + "n", 12, QFont::DemiBold, ink, cell,
                            Qt::AlignRight | Qt::AlignVCenter, 60);
        // updateNameCell finds the labels by these object names, and takes the presence of this
        // one as the sign of a narrow cell. Renaming one here means renaming it there.
        days->setObjectName(QStringLiteral("crewDaysNarrow"));
        top->addWidget(days);
    } else {
        // A missing day rate and a rate of 0 both show as a dash.
        const double rate = m.napidij.value_or(0);
        QLabel *fee = text(rate > 0 ? fmt.huf(rate) : QStringLiteral("—"), 12, QFont::Normal, ink, cell,
                           Qt::AlignRight | Qt::AlignVCenter, 96);
        fee->setObjectName(QStringLiteral("crewFee"));
        top->addWidget(fee);
        top->addSpacing(8);
        QLabel *days = text(QString::number(m.napok()), 12, QFont::Bold, ink, cell,
                            Qt::AlignRight | Qt::AlignVCenter, 44);
        days->setObjectName(QStringLiteral("crewDays"));
        top->addWidget(days);
        top->addSpacing(8);
        QLabel *total = text(fmt.huf(m.osszeg()), 12.5, QFont::ExtraBold, ink, cell,
                             Qt::AlignRight | Qt::AlignVCenter, 112);
        total->setObjectName(QStringLiteral("crewTotal"));
        top->addWidget(total);
    }
    col->addLayout(top);
    // The narrow layout has no rate, quantity and amount columns to hang the breakdown on, so it
    // leaves the lines out.
    if (!narrow) {
        const QColor amber = QColor(dark ? 0xE0B25C : 0xB07C1E);
        const QColor green = QColor(dark ? 0x7BC98F : 0x1F7A3D);
        for (const CrewBreakdownLine &b : bontas(m, fmt, hu)) {
            auto *row = new QWidget(cell);
            row->setObjectName(b.teny ? QStringLiteral("crewActual") : QStringLiteral("crewPlanned"));
            row->setFixedHeight(15);
            auto *rl = new QHBoxLayout(row);
            // The left margin of 26 starts the text where the name row's menu button ends.
            rl->setContentsMargins(26, 0, 0, 0);
            rl->setSpacing(8);
            const QColor c = b.teny ? green : amber;
            auto *label = new ElidedLine(row, 10);
            QFont lf = label->font();
            text_size::apply(lf, 10.5);
            label->setFont(lf);
            QPalette lp = label->palette();
            lp.setColor(QPalette::WindowText, c);
            label->setPalette(lp);
            label->setFull(b.label);
            rl->addWidget(label, 1);
            rl->addWidget(text(b.rate, 10.5, QFont::Normal, c, row, Qt::AlignRight | Qt::AlignVCenter, 96));
            rl->addWidget(text(b.quantity, 10.5, QFont::Normal, c, row, Qt::AlignRight | Qt::AlignVCenter, 44));
            QLabel *amount = text(b.amount, 10.5, QFont::Normal, c, row, Qt::AlignRight | Qt::AlignVCenter, 112);
            amount->setObjectName(QStringLiteral("crewLineAmount"));
            rl->addWidget(amount);
            col->addWidget(row);
        }
    }
    // Takes up spare height, so the content stays at the top of the cell.
    col->addStretch(1);
    return cell;
}

// Fields that are not displayed, such as sortOrder and invoiced, belong here too, because the cell
// hands its copy of the member to the hooks. Seventeen significant digits tell any two different
// doubles apart, and a missing value becomes "-" so that it differs from 0. A new TeamMember field
// that the cell shows or passes on has to be added.
QString fixedCellKey(const TeamMember &m) {
    const auto n = [](const std::optional<double> &v) { return v ? QString::number(*v, 'g', 17) : QStringLiteral("-"); };
    const QStringList parts{QString::number(m.id), m.nev, m.pozicio, n(m.napidij), n(m.otRate), n(m.fuelPerKm),
                            n(m.expectedOt), n(m.expectedKm), n(m.actualOt), n(m.actualKm), n(m.atalany),
                            m.userId.value_or(QStringLiteral("-")), QString::number(m.isActive),
                            QString::number(m.sortOrder), QString::number(m.invoiced)};
    return parts.join(QChar(0x1F));
}

// Appends one day=value part per planned day, so a change in the plan alone alters this key and
// leaves fixedCellKey as it was.
QString cellKey(const TeamMember &m) {
    QString key = fixedCellKey(m);
    for (const auto &[day, value] : m.napszamok)
        key += QChar(0x1F) + day + QLatin1Char('=') + QString::number(value, 'g', 17);
    return key;
}

// The stored key needs no renewal after a patch, since patching requires it to equal the new one.
// A null cell is refused like a mismatch.
bool updateNameCell(QWidget *cell, const TeamMember &m, const BudgetFmt &fmt, const QString &fixedKey) {
    if (!cell || cell->property(kFixedKeyProperty).toString() != fixedKey) return false;
    const auto set = [](QLabel *l, const QString &t) {
        // Setting the text only when it differs spares an unchanged label the relayout and
        // repaint.
        if (l && l->text() != t) l->setText(t);
    };
    QLabel *narrowDays = cell->findChild<QLabel *>(QStringLiteral("crewDaysNarrow"));
    QLabel *days = cell->findChild<QLabel *>(QStringLiteral("crewDays"));
    QLabel *total = cell->findChild<QLabel *>(QStringLiteral("crewTotal"));
    if (narrowDays) {
        set(narrowDays, QString::number(m.napok()) + "n");
        return true;
    }
    // Checked before either label is touched, so a refusal leaves the cell as it was.
    if (!days || !total) return false;
    set(days, QString::number(m.napok()));
    set(total, fmt.huf(m.osszeg()));
    return true;
}

}  // namespace crew_matrix

DayMatrixConfig crewMatrixConfig(const BudgetFmt &fmt, QList<DayCol> cols, int nameWidth, bool narrow,
                                 bool hu, bool dark, const QList<TeamMember> &crew,
                                 std::shared_ptr<const QHash<qint64, TeamMember>> byId,
                                 std::shared_ptr<const QHash<qint64, QHash<QString, double>>> days,
                                 CrewMatrixHooks hooks) {
    DayMatrixConfig c;
    c.days = std::move(cols);
    for (const TeamMember &m : crew) {
        const qint64 id = m.id;
        // The row holds the shared hash and not a value, so an edit to the hash is seen at the
        // next call. An unknown row or day reads as 0.
        c.rows.append({id, [days, id](const DayCol &d) { return days->value(id).value(d.key(), 0.0); }});
    }
    c.labelWidth = nameWidth;
    c.dayWidth = crew_matrix::kDayWidth;
    c.rowHeight = crew_matrix::kRowHeight;
    // A row whose id has left the hash falls back to the plain height.
    c.rowHeightOf = [byId](const DayMatrixRow &r) -> std::optional<int> {
        const auto it = byId->constFind(r.id);
        return it == byId->constEnd() ? crew_matrix::kRowHeight : crew_matrix::rowHeight(*it);
    };
    // A new header widget is made on each call and is handed over through the config.
    c.corner = crew_matrix::nameHeader(narrow, hu, nameWidth);
    // Copied because the callbacks below run after this function has returned, when the reference
    // may no longer be valid. The sample number in the key that follows has a sign, several digit
    // groups and a fraction, so a format that writes it differently yields a different key.
    const BudgetFmt f = fmt;
    // A name cell shows the row's columns only, in the layout, language, theme and number format
    // it was made in.
    const QString shape = QStringLiteral("%1|%2|%3|%4").arg(narrow).arg(hu).arg(dark).arg(f.huf(-1234567.5));
    c.labelBuilder = [byId, f, narrow, hu, dark, hooks, shape](const DayMatrixRow &r, QWidget *parent) -> QWidget * {
        const auto it = byId->constFind(r.id);
        if (it == byId->constEnd()) return nullptr;
        QWidget *cell = crew_matrix::nameCell(*it, f, narrow, hu, dark, hooks, parent);
        // The stamp has to be composed exactly as in labelUpdate below, or no cell would ever be
        // accepted for patching.
        cell->setProperty(crew_matrix::kFixedKeyProperty, shape + QLatin1Char('|') + crew_matrix::fixedCellKey(*it));
        return cell;
    };
    // A row whose days alone changed keeps its cell: the day count and the total change in it.
    c.labelUpdate = [byId, f, shape](QWidget *label, const DayMatrixRow &r) -> bool {
        const auto it = byId->constFind(r.id);
        if (it == byId->constEnd()) return false;
        return crew_matrix::updateNameCell(label, *it, f, shape + QLatin1Char('|') + crew_matrix::fixedCellKey(*it));
    };
    // Covers the day plan as well, unlike the stamp on the cell, so it also changes when just the
    // count and total need refreshing. A row missing from the hash gives an empty key.
    c.labelKey = [byId, shape](const DayMatrixRow &r) -> QString {
        const auto it = byId->constFind(r.id);
        if (it == byId->constEnd()) return {};
        return shape + QLatin1Char('|') + crew_matrix::cellKey(*it);
    };
    c.cellBuilder = [](QPainter &p, const DayMatrixRow &, const DayCol &d, double v, const QRect &r) {
        crew_matrix::paintDay(p, d, v, r);
    };
    // Turns the day's state around: a planned day yields 0 and an empty one 1. A day at 0.5 counts
    // as planned and so yields 0.
    c.paintValue = [days](const DayMatrixRow &r, const DayCol &d) -> std::optional<double> {
        return days->value(r.id).value(d.key(), 0.0) > 0 ? 0.0 : 1.0;
    };
    auto setRange = hooks.setRange;
    // The captures, the row reference and the iterator are used before the co_await only, and the
    // hook takes its member and days by value. Keep it that way: a resumed coroutine lambda
    // reaches its captures through the closure object, which may be gone by then.
    c.onPaint = [byId, setRange](const DayMatrixRow &r, QList<DayCol> run, double value) -> QCoro::Task<> {
        const auto it = byId->constFind(r.id);
        if (it == byId->constEnd() || !setRange) co_return;
        QCoro::Task<> t = setRange(*it, run, value);
        co_await std::move(t);
    };
    auto header = hooks.headerMenu;
    // Without a hook the callback stays unset, whereas onPaint is set in any case and tests its
    // hook when called. The same goes for the band drag below.
    if (header)
        c.onDayMenu = [header](const DayCol &d) -> QCoro::Task<> {
            QCoro::Task<> t = header(d);
            co_await std::move(t);
        };
    auto band = hooks.bandDrag;
    if (band)
        c.onBand = [band](int b, int step, DayMatrixBandDragMode mode) -> QCoro::Task<> {
            QCoro::Task<> t = band(b, step, mode);
            co_await std::move(t);
        };
    return c;
}
