/*
 * Turns a version snapshot into a read-only crew plan and lays it out as widgets. plan() does the
 * reading: it sorts the rows into phases, day-rate and lump-sum members, finds the date span,
 * builds the day columns and flattens the dated values into one array per day-rate member. The
 * constructor then works from that stored plan: phase chips, the day grid or an empty text,
 * lump-sum chips and the total bar. The grid's callbacks find a value by its distance from the
 * first day, so plan_.first, plan_.days and plan_.cells have to stay in step.
 */
#include "screens/budget/version/version_team_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "screens/budget/version/version_cells.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/day_matrix.h"

namespace vc = version_cells;

namespace {

// Widths of the three figures in the label column. The painted cells and the heads in the grid's
// corner both add 24 to the rate and 16 to the cost, so those extras have to be changed in both
// places or the heads drift off their figures.
constexpr int kRateWidth = 64, kDaysWidth = 34, kCostWidth = 84;

QLabel *text(const QString &t, QWidget *parent, qreal size, bool bold = false, bool muted = false) {
    return vc::label(t, parent, size, bold, muted);
}

QLabel *chip(const QString &t, QWidget *parent, const QString &name) {
    auto *l = text(t, parent, 10.5, true);
    l->setObjectName(name);
    l->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 9px; padding: 2px 9px; }")
                         .arg(KvoInk::line().name()));
    return l;
}

// The grid's label cell of a day-rate member: the name (else the position) with the position
// under it, the day rate, the plan days and the cost. Painted, not made of labels: a crew plan
// holds hundreds of rows, and a handful of widgets for each would cost more than the whole grid.
// Its texts are also its properties "name", "position" (only when shown), "rate", "days", "cost".
class CrewLabelCell : public QWidget {
public:
    // The shown texts are worked out once here, so painting does no formatting. A member with a
    // blank name shows its position as the name; position_ then stays empty and paintEvent()
    // centres one line instead of two.
    CrewLabelCell(const TeamMember &m, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("crewLabel_%1").arg(m.id));
        const bool named = !m.nev.trimmed().isEmpty();
        name_ = named ? m.nev : m.pozicio;
        if (named && !m.pozicio.trimmed().isEmpty()) position_ = m.pozicio;
        rate_ = m.napidij && *m.napidij != 0 ? vc::huf(*m.napidij) : QStringLiteral("—");
        days_ = QString::number(m.napok());
        cost_ = vc::huf(m.osszeg());
        setProperty("name", name_);
        if (!position_.isEmpty()) setProperty("position", position_);
        setProperty("rate", rate_);
        setProperty("days", days_);
        setProperty("cost", cost_);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QColor ink = palette().color(QPalette::WindowText), muted = KvoInk::muted();
        const int h = height();
        // The figures from the right: cost, days, rate, each right-aligned in its width.
        int right = width() - 8;
        // Draws one figure and moves the right edge left by its width, so the order of the calls
        // sets the columns from right to left. In a cell 440 wide the edge starts at 432 and goes
        // to 332, 298 and 210, which leaves 200 pixels for the name.
        const auto figure = [&](const QString &t, int w, bool bold) {
            QFont f = text_size::sized(font(), 11);
            f.setBold(bold);
            p.setFont(f);
            p.setPen(ink);
            p.drawText(QRect(right - w, 0, w, h), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, t);
            right -= w;
        };
        figure(cost_, kCostWidth + 16, true);
        figure(days_, kDaysWidth, false);
        figure(rate_, kRateWidth + 24, false);
        const int left = 10, room = std::max(0, right - left);
        QFont nameFont = text_size::sized(font(), 12);
        nameFont.setBold(true);
        const QFontMetrics nm(nameFont);
        if (position_.isEmpty()) {
            p.setFont(nameFont);
            p.setPen(ink);
            p.drawText(QRect(left, 0, room, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       nm.elidedText(name_, Qt::ElideRight, room));
            return;
        }
        const QFont posFont = text_size::sized(font(), 10);
        const QFontMetrics pm(posFont);
        // Centres name and position as one block: lines of 16 and 13 pixels in a 36-pixel cell
        // start at (36 - 29) / 2 = 3.
        const int top = (h - nm.height() - pm.height()) / 2;
        p.setFont(nameFont);
        p.setPen(ink);
        p.drawText(QRect(left, top, room, nm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   nm.elidedText(name_, Qt::ElideRight, room));
        p.setFont(posFont);
        p.setPen(muted);
        p.drawText(QRect(left, top + nm.height(), room, pm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   pm.elidedText(position_, Qt::ElideRight, room));
    }

private:
    QString name_, position_, rate_, days_, cost_;
};

}  // namespace

// Read by hand: a crew plan holds tens of thousands of keys, and a format-driven parse of each
// is slow.
std::optional<QDate> VersionTeamPage::keyDate(const QString &key) {
    // Checked first so that the fixed positions read below lie inside the text; "2024-3-5", with 8
    // characters, is refused here.
    if (key.size() != 10 || key.at(4) != QLatin1Char('-') || key.at(7) != QLatin1Char('-')) return std::nullopt;
    int parts[3] = {0, 0, 0};
    const int starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (int i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            const QChar c = key.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
            parts[p] = parts[p] * 10 + (c.unicode() - '0');
        }
    // Digits alone do not make a date: "2024-02-30" gets through the loop, but QDate finds it
    // invalid and the key is refused.
    const QDate d(parts[0], parts[1], parts[2]);
    if (!d.isValid()) return std::nullopt;
    return d;
}

QString VersionTeamPage::phaseChip(const BudgetPhase &phase) {
    const QString name = phase.nev.isEmpty() ? phase.tipus.toUpper() : phase.nev;
    return name + QStringLiteral(" · ") + QString::number(phase.days) + QLatin1Char('d');
}

// The steps depend on their order: phases and day-rate members come first because both widen the
// date span, the span then sets the columns, and the cells need the number of columns. A snapshot
// without any usable date leaves first and last unset, days empty and a cell array of length 0 for
// each day-rate member.
VersionTeamPage::Plan VersionTeamPage::plan(const QJsonObject &snapshot) {
    Plan p;
    for (const QJsonObject &row : vc::rows(snapshot, QStringLiteral("budget_phases"))) {
        try {
            p.phases << BudgetPhase::fromMap(row);
        } catch (...) {
            // A row without an id is no phase.
        }
    }
    for (const QJsonObject &row : vc::rows(snapshot, QStringLiteral("budget_team"))) {
        TeamMember m;
        try {
            m = TeamMember::fromMap(row);
        } catch (...) {
            // A row that cannot be read as a member is skipped whole: it appears in neither list
            // and adds nothing to the total.
            continue;
        }
        // A lump sum above 0 decides the list, whatever the day rate. With a lump sum of 0 or none
        // the member belongs to the grid, and is kept there only when active.
        const bool lump = m.atalany && *m.atalany > 0;
        if (lump) p.lumpSum << m;
        else if (m.isActive) p.dayRate << m;
        // Both kinds of member count, but only active ones: an inactive lump-sum member still gets
        // its chip and adds nothing here.
        if (m.isActive) p.totalLabour += m.osszeg();
    }
    const auto tagit = [&p](const QDate &from, const QDate &to) {
        if (!p.first || from < *p.first) p.first = from;
        if (!p.last || to > *p.last) p.last = to;
    };
    // The start day is itself the first day, hence the minus one: 5 days from 1 March end on 5
    // March.
    for (const BudgetPhase &ph : p.phases)
        // Calendar days: a day of 23 or 25 hours at a clock change is still one day.
        if (ph.startDate && ph.startDate->isValid()) tagit(*ph.startDate, ph.startDate->addDays(ph.days - 1));
    // Each day key is read once: the dated values (as Julian days) of every day-rate member.
    QList<QList<QPair<qint64, double>>> dated;
    dated.reserve(p.dayRate.size());
    for (const TeamMember &m : p.dayRate) {
        QList<QPair<qint64, double>> mine;
        mine.reserve(m.napszamok.size());
        for (const auto &[key, value] : m.napszamok) {
            const std::optional<QDate> day = keyDate(key);
            if (!day) continue;
            mine.append({day->toJulianDay(), value});
            // A value of 0 or less is kept but does not widen the span, so a zero far outside the
            // phases adds no empty columns.
            if (value > 0) tagit(*day, *day);
        }
        dated << mine;
    }
    if (p.first && p.last) p.days = buildDayCols(*p.first, *p.last, p.phases);
    // Without a span count is 0, so the bounds test below turns every value away and this 0 never
    // acts as a date.
    const qint64 firstDay = p.first ? p.first->toJulianDay() : 0;
    const qint64 count = p.days.size();
    p.cells.reserve(dated.size());
    for (const QList<QPair<qint64, double>> &mine : dated) {
        std::vector<double> row(size_t(count), 0.0);
        for (const auto &[day, value] : mine) {
            // The column index is a difference of Julian days: with 1 March as the first column, 4
            // March lands at 3. This relies on the columns being consecutive days. Values outside
            // the span, which can only be 0 or less, are dropped.
            const qint64 at = day - firstDay;
            if (at >= 0 && at < count) row[size_t(at)] = value;
        }
        p.cells << std::move(row);
    }
    return p;
}

VersionTeamPage::VersionTeamPage(const QJsonObject &snapshot, double fxRate, QString fxCurrency, QWidget *parent)
    : QWidget(parent), plan_(plan(snapshot)), fxRate_(fxRate), fxCurrency_(std::move(fxCurrency)) {
    setObjectName(QStringLiteral("versionTeamPage"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(16, 10, 16, 16);
    l->setSpacing(10);

    auto *phases = new QHBoxLayout;
    phases->setSpacing(6);
    for (int i = 0; i < plan_.phases.size(); ++i)
        phases->addWidget(chip(phaseChip(plan_.phases.at(i)), this, QStringLiteral("phaseChip_%1").arg(i)));
    phases->addStretch(1);
    l->addLayout(phases);

    if (plan_.days.isEmpty()) {
        empty_ = text(kestrova::tr(QStringLiteral("Ez a verzió üres.")), this, 13, false, true);
        empty_->setObjectName(QStringLiteral("versionEmpty"));
        empty_->setAlignment(Qt::AlignCenter);
        l->addWidget(empty_, 1);
    } else {
        DayMatrixConfig config;
        config.days = plan_.days;
        // A row's value of a day is read from its column array by the day's distance from the
        // first column.
        const qint64 firstDay = plan_.first->toJulianDay();
        QHash<qint64, int> rowOf;
        for (int i = 0; i < plan_.dayRate.size(); ++i) {
            const TeamMember &m = plan_.dayRate.at(i);
            rowOf.insert(m.id, i);
            // The row's callback holds its own array through a shared pointer, so copying the
            // callback does not copy the values, and painting does not reach into plan_.
            auto values = std::make_shared<const std::vector<double>>(plan_.cells.at(i));
            config.rows << DayMatrixRow{m.id, [values, firstDay](const DayCol &c) {
                                            const qint64 at = c.day().toJulianDay() - firstDay;
                                            return at >= 0 && at < qint64(values->size()) ? (*values)[size_t(at)] : 0.0;
                                        }};
        }
        config.labelWidth = 440;
        config.dayWidth = 26;
        config.rowHeight = 36;
        // rowOf is copied into the callback but the members are read through this, so the page has
        // to live as long as labels are built. An id that is not in rowOf gives no label.
        config.labelBuilder = [this, rowOf](const DayMatrixRow &row, QWidget *parent) -> QWidget * {
            const int at = rowOf.value(row.id, -1);
            return at < 0 ? nullptr : new CrewLabelCell(plan_.dayRate.at(at), parent);
        };
        // Paints the whole cell: tick or background first, then the right and bottom grid lines
        // over it, and on the first of a month a heavier line at the left edge.
        config.cellBuilder = [](QPainter &p, const DayMatrixRow &, const DayCol &c, double value, const QRect &r) {
            if (value > 0) {
                p.fillRect(r, QColor::fromRgba(0xFF0E7C7B));
                QPen pen(Qt::white, 1.8);
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                p.setRenderHint(QPainter::Antialiasing);
                const QPointF c0 = r.center();
                p.drawPolyline(QPolygonF{QPointF(c0.x() - 5, c0.y()), QPointF(c0.x() - 1.5, c0.y() + 3.5),
                                         QPointF(c0.x() + 5, c0.y() - 4)});
            } else {
                p.fillRect(r, c.weekend ? QColor::fromRgba(0xFFE4EAE9) : QColor(Qt::white));
            }
            // The tick turned antialiasing on; the one-pixel grid lines need it off to stay sharp.
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(QColor::fromRgba(0xFFD4DCDB), 1));
            p.drawLine(r.topRight(), r.bottomRight());
            p.drawLine(r.bottomLeft(), r.bottomRight());
            if (c.day().day() == 1) {
                p.setPen(QPen(KvoInk::muted(), 1.4));
                p.drawLine(r.topLeft(), r.bottomLeft());
            }
        };
        // Over the label column: the heads of the three figures, right-aligned.
        auto *corner = new QWidget;
        corner->setFixedWidth(440);
        auto *cl = new QHBoxLayout(corner);
        cl->setContentsMargins(10, 0, 8, 4);
        cl->setSpacing(0);
        // The name's share: the label column less the three figures and the margins, so the
        // heads stand over their figures (the matrix sizes the corner by its hint).
        cl->addSpacing(440 - 18 - (kRateWidth + 24) - kDaysWidth - (kCostWidth + 16));
        const auto head = [&](const QString &t, int width) {
            auto *h = text(t, corner, 9.5, true, true);
            h->setFixedWidth(width);
            h->setAlignment(Qt::AlignRight | Qt::AlignBottom);
            cl->addWidget(h);
        };
        head(kestrova::tr(QStringLiteral("NAPIDÍJ")), kRateWidth + 24);
        head(kestrova::tr(QStringLiteral("NAP")), kDaysWidth);
        head(QStringLiteral("TOTAL"), kCostWidth + 16);
        config.corner = corner;
        matrix_ = new DayMatrix(std::move(config), this);
        matrix_->setObjectName(QStringLiteral("versionCrewMatrix"));
        l->addWidget(matrix_, 1);
    }

    if (!plan_.lumpSum.isEmpty()) {
        l->addWidget(text(kestrova::tr(QStringLiteral("EXTRA TÉTELEK")), this, 10, true, true));
        auto *chips = new QHBoxLayout;
        chips->setSpacing(6);
        for (int i = 0; i < plan_.lumpSum.size(); ++i) {
            const TeamMember &m = plan_.lumpSum.at(i);
            chips->addWidget(chip(m.pozicio + QStringLiteral(" · ") + vc::huf(m.atalany.value_or(0)), this,
                                  QStringLiteral("lumpChip_%1").arg(i)));
        }
        chips->addStretch(1);
        l->addLayout(chips);
    }

    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("versionTotalLabour"));
    // Both rules are tied to the object name, so the dark background and the white text reach this
    // box and its labels but not the rest of the page.
    box->setStyleSheet(QStringLiteral("QFrame#versionTotalLabour { background: #1F1F1F; border-radius: 10px; }"
                                      "QFrame#versionTotalLabour QLabel { color: white; }"));
    auto *bl = new QHBoxLayout(box);
    bl->setContentsMargins(18, 12, 18, 12);
    bl->addWidget(text(QStringLiteral("TOTAL LABOUR"), box, 13, true), 1);
    auto *sum = text(vc::huf(plan_.totalLabour), box, 16, true);
    sum->setObjectName(QStringLiteral("totalLabourHuf"));
    bl->addWidget(sum);
    auto *second = text(vc::fx(plan_.totalLabour, fxRate_, fxCurrency_), box, 11);
    second->setObjectName(QStringLiteral("totalLabourFx"));
    bl->addWidget(second);
    l->addWidget(box);
}
