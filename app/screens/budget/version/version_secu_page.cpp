/*
 * Turns a closed version's snapshot into a read-only security budget page of unit rates, a guard
 * matrix by day, additional fees and a summary bar. The snapshot is read once, by plan(), into a
 * Plan that the constructor keeps in plan_; labels are filled from it at once, while the two
 * painted tables hold a reference to it and read it on each repaint. The left table and the day
 * grid are separate widgets that line up because both take their heights from the same constants
 * and from rowTops(). Kinds, labels, columns and counts meet through day keys, so these must all
 * have the same text form.
 */
#include "screens/budget/version/version_secu_page.h"

#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "l10n/i18n_runtime.h"
#include "models/day_key.h"
#include "screens/budget/version/version_cells.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"

namespace vc = version_cells;

namespace {

// Pixel sizes shared by the left table and the day grid. A height changed for one table alone
// would put its rows out of line with the other's.
constexpr int kHead = 26, kRow = 28, kFoot = 24, kSep = 2, kCol = 34, kLeft = 600;
// Column widths in the order of the heads; they must add up to kLeft (150 + 92 + 92 + 150 + 66 +
// 50 = 600), the widget's fixed width.
const int kLeftWidths[] = {150, 92, 92, 150, 66, 50};

// The theme is asked on each call, so a cell takes the current colours at its next repaint.
QColor plainCell() {
    return KvoInk::isDark() ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white);
}
QColor strongText() {
    return KvoInk::isDark() ? QColor::fromRgba(0xFFE8F1F0) : QColor::fromRgba(0xDE000000);
}

// Works on a copy, so the caller's font stays as it was. The weight counts only with bold set;
// without it the font keeps the weight it came with.
QFont sized(QFont f, qreal size, bool bold = false, QFont::Weight weight = QFont::Bold) {
    text_size::apply(f, size);
    if (bold) f.setWeight(weight);
    return f;
}

// Halves round away from zero, so 2.5 gives "3". The step through qint64 keeps large values in
// plain digits, where QString::number on a double would turn 1234567 into "1.23457e+06".
QString whole(double x) {
    return QString::number(qint64(std::round(x)));
}

// A base guard also carries the name of its base, when there is one that is not empty: "base guard
// (North)". Other types are just the type and the word, as in "night guard".
QString guardLabel(const VersionSecuPage::GuardRow &r) {
    if (r.line.guardType == QLatin1String("base"))
        return QStringLiteral("base guard") +
               (r.loc.baseNev && !r.loc.baseNev->isEmpty() ? QStringLiteral(" (") + *r.loc.baseNev + QLatin1Char(')')
                                                          : QString());
    return r.line.guardType + QStringLiteral(" guard");
}

// The rows' tops: a separator of 2 between the last line of one place and the first of the next.
std::vector<int> rowTops(const QList<VersionSecuPage::GuardRow> &rows) {
    // Tops are relative to the first row, below the heads. Three rows where the third starts a new
    // place give 0, 28, 58 and the end 86.
    std::vector<int> tops;
    tops.reserve(size_t(rows.size()) + 1);
    int y = 0;
    for (int i = 0; i < rows.size(); ++i) {
        // The first row also has its "first" mark set, but gets no separator above it.
        if (i > 0 && rows.at(i).first) y += kSep;
        tops.push_back(y);
        y += kRow;
    }
    // One entry more than there are rows: the end of the last row, where the footer starts. With
    // no rows it is 0, so back() is valid for an empty plan too.
    tops.push_back(y);
    return tops;
}

// A head cell: bold centred text on the near-black default, or on the given colour.
void sHCell(QPainter &p, const QRect &r, const QString &text, const QColor &bg, qreal size, const QFont &base) {
    p.fillRect(r, bg);
    // The text colour follows from an exact match of the background: white on the default head,
    // the theme's text on the page colour, dark on the label tints, which are the same in both
    // themes. A new background that is dark needs its own case here.
    p.setPen(bg == QColor::fromRgba(0xFF1F1F1F) ? QColor(Qt::white)
             : bg == vc::pageColour()           ? strongText()
                                                : QColor::fromRgba(0xFF1F2937));
    p.setFont(sized(base, size, true));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
    // The painter has no brush, so drawRect adds just the outline over the fill. The rectangle is
    // 0.4 smaller to keep the right and bottom edges inside the cell.
    p.setPen(QPen(KvoInk::line(), 0.4));
    p.drawRect(QRectF(r).adjusted(0, 0, -0.4, -0.4));
}

// Tints by the texts plan() makes: "D1", "D2" and so on are matched by their first letter, and
// "OFF" falls through to the page colour.
QColor labelColour(const QString &label) {
    if (label == QLatin1String("HOLD")) return QColor::fromRgba(0xFFCFE0FF);
    if (label == QLatin1String("PREP") || label == QLatin1String("WRAP")) return QColor::fromRgba(0xFFFDF2CC);
    if (label.startsWith(QLatin1Char('D'))) return QColor::fromRgba(0xFFF6C9C5);
    return vc::pageColour();
}

// The fixed left table: the heads, one line per guard row, the footer.
class LeftTable : public QWidget {
public:
    // The row tops and the size are worked out once, here, so the plan must be complete before the
    // table is made and must outlive its painting.
    LeftTable(const VersionSecuPage::Plan &plan, QWidget *parent) : QWidget(parent), plan_(plan), tops_(rowTops(plan.rows)) {
        setFixedSize(kLeft, 2 * kHead + tops_.back() + kFoot);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        const QFont base = font();
        const char *heads[] = {"SCENE", "LOC", "TOTAL HUF", "GUARD TYPE", "RATE", "SHIFTS"};
        int x = 0;
        for (int i = 0; i < 6; ++i) {
            sHCell(p, QRect(x, 0, kLeftWidths[i], kHead), QString::fromLatin1(heads[i]), QColor::fromRgba(0xFF1F1F1F),
                   10.5, base);
            x += kLeftWidths[i];
        }
        // An empty second head row, as the grid has two: labels above dates. Without it the guard
        // rows would sit 26 pixels higher than their day cells.
        sHCell(p, QRect(0, kHead, kLeft, kHead), QString(), vc::pageColour(), 10.5, base);
        const QRect clip = event->rect();
        const QFont plain = sized(base, 10.5), bold = sized(base, 10.5, true);
        for (int i = 0; i < plan_.rows.size(); ++i) {
            const int top = 2 * kHead + tops_[size_t(i)];
            // Tops only grow, so the first row below the painted area ends the loop, while rows
            // above it are just skipped.
            if (top > clip.bottom()) break;
            if (top + kRow < clip.top()) continue;
            const VersionSecuPage::GuardRow &r = plan_.rows.at(i);
            // Fills the gap that rowTops() left above this row; the row's own cells start at top
            // and do not cover it.
            if (i > 0 && r.first) p.fillRect(0, top - kSep, kLeft, kSep, KvoInk::muted());
            const double rate = plan_.params.rateFor(r.line.guardType);
            // The place's names stand on its first row only. The total is shifts times the rate of
            // the guard type, so 10 shifts at 30000 come to 300000, the same product that plan()
            // adds to linesTotal.
            const QString cells[] = {r.first ? r.loc.displayName() : QString(), r.first ? r.locNev : QString(),
                                     vc::n(r.line.shifts() * rate), guardLabel(r), vc::n(rate),
                                     whole(r.line.shifts())};
            // Bold and right alignment by column, in the order of cells; the three arrays and
            // kLeftWidths must change together.
            const bool bolds[] = {true, false, true, false, false, true};
            const bool rights[] = {false, false, true, false, true, true};
            int cx = 0;
            for (int c = 0; c < 6; ++c) {
                const QRect cell(cx, top, kLeftWidths[c], kRow);
                p.fillRect(cell, plainCell());
                p.setPen(QPen(KvoInk::line(), 0.4));
                p.drawRect(QRectF(cell).adjusted(0, 0, -0.4, -0.4));
                p.setFont(bolds[c] ? bold : plain);
                p.setPen(strongText());
                const QRect inner = cell.adjusted(6, 0, -6, 0);
                // The text is cut with the metrics of the painter's font, so the font must be set
                // before this; bold text is wider and would otherwise be cut too late.
                p.drawText(inner, (rights[c] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                           QFontMetrics(p.font()).elidedText(cells[c], Qt::ElideRight, inner.width()));
                cx += kLeftWidths[c];
            }
        }
        const QRect foot(0, 2 * kHead + tops_.back(), kLeft, kFoot);
        p.setFont(sized(base, 9.5, true));
        p.setPen(KvoInk::muted());
        p.drawText(foot.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
                   kestrova::tr(QStringLiteral("ŐR ÖSSZESEN / NAP →")));
    }

private:
    // A reference to the page's plan, not a copy.
    const VersionSecuPage::Plan &plan_;
    std::vector<int> tops_;
};

// The day grid: the label and date heads, one line of cells per guard row, the day sums. Only
// the cells in the painted rectangle are drawn.
class DayGrid : public QWidget {
public:
    // Day keys and per-row counts are prepared here so that painting needs just a hash lookup for
    // each cell.
    DayGrid(const VersionSecuPage::Plan &plan, QWidget *parent) : QWidget(parent), plan_(plan), tops_(rowTops(plan.rows)) {
        keys_.reserve(plan.days.size());
        for (const QDate &d : plan.days) keys_ << VersionSecuPage::dk(d);
        values_.reserve(size_t(plan.rows.size()));
        for (const VersionSecuPage::GuardRow &r : plan.rows) {
            QHash<QString, double> v;
            // Counts are added, not assigned: a day listed twice with 1 and 2 shows 3, which
            // agrees with the day sums, where plan() adds them one by one too.
            for (const auto &[key, count] : r.line.napszamok) v[key] += count;
            values_.push_back(std::move(v));
        }
        // A fixed size makes the surrounding scroll area scroll instead of squeezing the columns:
        // 17 days are 578 pixels wide. Without days the width is 0.
        setFixedSize(int(plan.days.size()) * kCol, 2 * kHead + tops_.back() + kFoot);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        const QRect clip = event->rect();
        const QFont base = font();
        // Columns from the painted rectangle: x from 100 to 250 gives columns 2 to 7. With no days
        // lastCol is -1 and the column loops do not run.
        const int firstCol = std::max(0, clip.left() / kCol);
        const int lastCol = std::min(int(keys_.size()) - 1, clip.right() / kCol);
        for (int c = firstCol; c <= lastCol; ++c) {
            const QString &key = keys_.at(c);
            const QString label = plan_.labels.value(key, QStringLiteral("OFF"));
            sHCell(p, QRect(c * kCol, 0, kCol, kHead), label, labelColour(label), 9, base);
            const QDate d = plan_.days.at(c);
            sHCell(p, QRect(c * kCol, kHead, kCol, kHead), QStringLiteral("%1.%2").arg(d.month()).arg(d.day()),
                   vc::pageColour(), 9, base);
        }
        const QFont count = sized(base, 11, true, QFont::ExtraBold);
        for (int i = 0; i < plan_.rows.size(); ++i) {
            const int top = 2 * kHead + tops_[size_t(i)];
            if (top > clip.bottom()) break;
            if (top + kRow < clip.top()) continue;
            const VersionSecuPage::GuardRow &r = plan_.rows.at(i);
            if (i > 0 && r.first) p.fillRect(0, top - kSep, width(), kSep, KvoInk::muted());
            // The kinds belong to the place, so its guard rows share the same coloured days,
            // whatever counts they hold.
            const QHash<QString, QString> kinds = plan_.kinds.value(r.loc.id);
            const bool isBase = r.line.guardType == QLatin1String("base");
            for (int c = firstCol; c <= lastCol; ++c) {
                const QRect cell(c * kCol, top, kCol, kRow);
                // An empty kind means the place has nothing on that day, and the cell stays plain
                // even when a count is drawn in it.
                const QString kind = kinds.value(keys_.at(c));
                QColor bg = plainCell();
                if (!kind.isEmpty()) {
                    // A base guard's row is green on every day that has a kind. Other rows go by
                    // the kind: blue for hold, red for shoot, yellow for the rest.
                    bg = isBase                           ? QColor::fromRgba(0xFFCDEBD3)
                         : kind == QLatin1String("hold")  ? QColor::fromRgba(0xFFCFE0FF)
                         : kind == QLatin1String("shoot") ? QColor::fromRgba(0xFFF6C9C5)
                                                          : QColor::fromRgba(0xFFFDF2CC);
                }
                p.fillRect(cell, bg);
                p.setPen(QPen(KvoInk::line(), 0.4));
                p.drawRect(QRectF(cell).adjusted(0, 0, -0.4, -0.4));
                // Rounded before the test, so 0.5 is drawn as 1 while 0.4 leaves the cell blank.
                const double v = std::round(values_[size_t(i)].value(keys_.at(c)));
                if (v >= 1) {
                    p.setFont(count);
                    // The tints are light in both themes and need dark text; a plain cell follows
                    // the theme.
                    p.setPen(kind.isEmpty() ? strongText() : QColor::fromRgba(0xFF1F2937));
                    p.drawText(cell, Qt::AlignCenter, whole(v));
                }
            }
        }
        const int footTop = 2 * kHead + tops_.back();
        const QFont foot = sized(base, 10, true, QFont::ExtraBold);
        for (int c = firstCol; c <= lastCol; ++c) {
            const QRect cell(c * kCol, footTop, kCol, kFoot);
            p.setPen(QPen(KvoInk::line(), 0.4));
            p.drawRect(QRectF(cell).adjusted(0, 0, -0.4, -0.4));
            // The sum is rounded after adding, so it can show more than the cells above it: two
            // guards with 0.4 each leave blank cells but a sum of 1.
            const double sum = std::round(plan_.daySums.value(c));
            if (sum > 0) {
                p.setFont(foot);
                p.setPen(strongText());
                p.drawText(cell, Qt::AlignCenter, whole(sum));
            }
        }
    }

private:
    const VersionSecuPage::Plan &plan_;
    std::vector<int> tops_;
    // Keys of plan_.days in the same order; the index is the column.
    QStringList keys_;
    // One hash per guard row, in the order of plan_.rows, from day key to count.
    std::vector<QHash<QString, double>> values_;
};

QLabel *text(const QString &t, QWidget *parent, qreal size, bool bold = false, bool muted = false) {
    return vc::label(t, parent, size, bold, muted);
}

// The selector names the object because QLabel is itself a QFrame: a plain "QFrame" rule would
// draw the border round each label in the box too. The colours are written into the style sheet
// when the box is made.
QFrame *framedBox(const QString &name, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setObjectName(name);
    box->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 12px; background: %3; }")
                           .arg(name, KvoInk::line().name(), vc::pageColour().name()));
    return box;
}

}  // namespace

// The one way the page turns a column's date into a key; the result is compared with SecDay::key()
// and with the keys of napszamok.
QString VersionSecuPage::dk(const QDate &date) {
    return dayKey(date);
}

// Reads the snapshot in an order that matters: places are sorted before their rows are added, the
// day range is known before columns and labels are made, and the columns exist before the day sums
// are filled.
VersionSecuPage::Plan VersionSecuPage::plan(const QJsonObject &snapshot) {
    Plan p;
    const QList<QJsonObject> params = vc::rows(snapshot, QStringLiteral("security_params"));
    // Only the first row of rates counts; without one the defaults of SecurityParams stay.
    if (!params.isEmpty()) p.params = SecurityParams::fromMap(params.first());

    // Places: dated before undated, by date, then by creation when both times read, else by id.
    struct Place {
        // The raw row stays beside the parsed place, since the creation time, the numeric id and
        // the joined location name are read from it later.
        QJsonObject raw;
        SecLocation loc;
    };
    std::vector<Place> places;
    for (const QJsonObject &raw : vc::rows(snapshot, QStringLiteral("security_locations"))) {
        try {
            places.push_back({raw, SecLocation::fromMap(raw)});
        } catch (...) {
            // A row that is no place (no id) is left out.
        }
    }
    // The tie-break for places with equal dates or none. If either time cannot be read, both are
    // compared by id as a number, so 9 comes before 10.
    const auto cmpMasodlagos = [](const Place &a, const Place &b) {
        const QDateTime ca = QDateTime::fromString(vc::text(a.raw.value(QStringLiteral("created_at"))), Qt::ISODateWithMs);
        const QDateTime cb = QDateTime::fromString(vc::text(b.raw.value(QStringLiteral("created_at"))), Qt::ISODateWithMs);
        if (ca.isValid() && cb.isValid()) return ca < cb;
        return vc::d(a.raw.value(QStringLiteral("id"))) < vc::d(b.raw.value(QStringLiteral("id")));
    };
    // Stable, so places that tie on everything keep the snapshot's order.
    std::stable_sort(places.begin(), places.end(), [&](const Place &a, const Place &b) {
        const bool da = a.loc.shootStart.has_value(), db = b.loc.shootStart.has_value();
        if (da != db) return da;
        if (da && *a.loc.shootStart != *b.loc.shootStart) return *a.loc.shootStart < *b.loc.shootStart;
        return cmpMasodlagos(a, b);
    });

    QList<SecurityLine> lines;
    for (const QJsonObject &raw : vc::rows(snapshot, QStringLiteral("security_lines"))) {
        // A row that cannot be read as a line is dropped here and so counts neither in the matrix
        // nor in the totals.
        try {
            lines << SecurityLine::fromMap(raw);
        } catch (...) {
        }
    }
    // Order of guards within a place: base, day, then everything else, night included.
    const auto rank = [](const QString &type) {
        return type == QLatin1String("base") ? 0 : type == QLatin1String("day") ? 1 : 2;
    };
    // Day keys by kind over all places together; they decide the labels in the head, while p.kinds
    // keeps the days of each place apart for the cells.
    QSet<QString> shoot, prep, hold, wrap;
    std::optional<QDate> first, last;
    for (const Place &pl : places) {
        p.locations << pl.loc;
        QList<SecurityLine> mine;
        for (const SecurityLine &l : lines)
            if (l.secLocationId == pl.loc.id) mine << l;
        // Lines of the same rank keep the snapshot's order.
        std::stable_sort(mine.begin(), mine.end(),
                         [&](const SecurityLine &a, const SecurityLine &b) { return rank(a.guardType) < rank(b.guardType); });
        const QJsonValue joined = pl.raw.value(QStringLiteral("locations"));
        const QString locNev = joined.isObject() ? vc::text(joined.toObject().value(QStringLiteral("nev"))) : QString();
        // A place without lines adds no row here, but its days below still widen the range and
        // take part in the labels.
        for (int i = 0; i < mine.size(); ++i) p.rows << GuardRow{i == 0, mine.at(i), pl.loc, locNev};
        QHash<QString, QString> &kinds = p.kinds[pl.loc.id];
        for (const SecDay &day : pl.loc.days()) {
            const QString key = day.key();
            kinds.insert(key, day.kind);
            // A kind other than shoot, hold or prep is treated as wrap.
            if (day.kind == QLatin1String("shoot")) shoot.insert(key);
            else if (day.kind == QLatin1String("hold")) hold.insert(key);
            else if (day.kind == QLatin1String("prep")) prep.insert(key);
            else wrap.insert(key);
            if (!first || day.date < *first) first = day.date;
            if (!last || day.date > *last) last = day.date;
        }
    }
    // A week is added on both sides: days from 10 to 12 March give columns from 3 to 19 March, 17
    // in all. With no dated day the list stays empty.
    if (first && last)
        for (QDate d = first->addDays(-7); d <= last->addDays(7); d = d.addDays(1)) p.days << d;
    // Shoot days are numbered through the whole version, not per place; a day on which two places
    // shoot is in the set once and gets one number. The keys are sorted as text, so this gives
    // date order only while their form sorts that way.
    QStringList shootKeys(shoot.begin(), shoot.end());
    shootKeys.sort();
    for (int i = 0; i < shootKeys.size(); ++i) p.labels.insert(shootKeys.at(i), QStringLiteral("D%1").arg(i + 1));
    QHash<QString, int> column;
    for (int c = 0; c < p.days.size(); ++c) {
        const QString key = dk(p.days.at(c));
        column.insert(key, c);
        // A shoot label wins over the other kinds. Among the rest hold comes before prep and prep
        // before wrap, so a day that is prep at one place and wrap at another reads PREP.
        if (p.labels.contains(key)) continue;
        p.labels.insert(key, hold.contains(key)   ? QStringLiteral("HOLD")
                             : prep.contains(key) ? QStringLiteral("PREP")
                             : wrap.contains(key) ? QStringLiteral("WRAP")
                                                  : QStringLiteral("OFF"));
    }

    // Totals over every line, also those of a place missing from the snapshot.
    p.daySums = QList<double>(p.days.size(), 0.0);
    for (const SecurityLine &l : lines) {
        const double s = l.shifts();
        p.shifts += s;
        // Another guard type still counts in shifts and in the money, but in none of the three
        // parts.
        if (l.guardType == QLatin1String("day")) p.dayShifts += s;
        else if (l.guardType == QLatin1String("night")) p.nightShifts += s;
        else if (l.guardType == QLatin1String("base")) p.baseShifts += s;
        p.linesTotal += s * p.params.rateFor(l.guardType);
        for (const auto &[key, count] : l.napszamok) {
            // A count on a day outside the columns has no sum to go to and is passed over.
            const auto it = column.constFind(key);
            if (it != column.constEnd()) p.daySums[*it] += count;
        }
    }
    // Fees: quantity × rate read from their text forms ("1,5" reads as 0), by "sorrend".
    p.fees = vc::rows(snapshot, QStringLiteral("security_fees"));
    std::stable_sort(p.fees.begin(), p.fees.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return vc::d(a.value(QStringLiteral("sorrend"))) < vc::d(b.value(QStringLiteral("sorrend")));
    });
    // The products are added unrounded, while the fee table rounds each one: 1.5 × 33 is rounded
    // to 50 there and adds 49.5 here.
    for (const QJsonObject &f : p.fees)
        p.feesTotal += vc::d(f.value(QStringLiteral("qty"))) * vc::d(f.value(QStringLiteral("rate")));
    return p;
}

// Builds all widgets once, top to bottom. plan_ has to be a member, because the painted tables
// refer to it for as long as they are shown.
VersionSecuPage::VersionSecuPage(const QJsonObject &snapshot, double fxRate, QString fxCurrency, QWidget *parent)
    : QWidget(parent), plan_(plan(snapshot)), fxRate_(fxRate), fxCurrency_(std::move(fxCurrency)) {
    setObjectName(QStringLiteral("versionSecuPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport and the page never scrolls sideways; wide day
    // ranges are left to the grid's own scroll area.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(16, 10, 16, 24);
    l->setSpacing(12);
    scroll->setWidget(content);
    const SecurityParams &pr = plan_.params;

    // The unit rates.
    QFrame *rates = framedBox(QStringLiteral("secuRates"), content);
    auto *rl = new QVBoxLayout(rates);
    rl->setContentsMargins(14, 10, 14, 12);
    rl->addWidget(text(QStringLiteral("SECU DETAILS — UNIT RATES"), rates, 10, true, true));
    auto *boxes = new QHBoxLayout;
    boxes->setSpacing(12);
    // Adds one captioned value box to the row. It captures locals by reference and is called just
    // within this constructor. The stretch of 1 makes the boxes share the width equally.
    const auto paramDoboz = [&](const QString &label, double value, const QString &name) {
        auto *col = new QVBoxLayout;
        col->setSpacing(3);
        auto *head = text(label.toUpper(), rates, 9.5, true, true);
        QFont hf = head->font();
        hf.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
        head->setFont(hf);
        col->addWidget(head);
        auto *box = text(vc::n(value), rates, 13);
        box->setObjectName(name);
        box->setFixedHeight(34);
        box->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; padding: 0 10px; }")
                               .arg(KvoInk::line().name()));
        col->addWidget(box);
        boxes->addLayout(col, 1);
    };
    paramDoboz(QStringLiteral("Guard fee (HUF/h)"), pr.guardFee, QStringLiteral("paramGuardFee"));
    paramDoboz(QStringLiteral("Shift length (h)"), pr.shiftHours, QStringLiteral("paramShift"));
    paramDoboz(QStringLiteral("Admin fee / week"), pr.adminHeti, QStringLiteral("paramAdmin"));
    paramDoboz(QStringLiteral("Permission fee"), pr.permissionFee, QStringLiteral("paramPermission"));
    rl->addLayout(boxes);
    auto *rateLine = text(QStringLiteral("Shift rate (12h): ") + vc::huf(pr.rateFor(QStringLiteral("day"))) +
                              QStringLiteral("    Base rate (24h): ") + vc::huf(pr.baseRate()),
                          rates, 11);
    rateLine->setObjectName(QStringLiteral("secuRateLine"));
    rl->addWidget(rateLine);
    l->addWidget(rates);

    // The guard matrix, or the empty text.
    if (plan_.rows.isEmpty()) {
        empty_ = text(kestrova::tr(QStringLiteral("Ez a verzió üres.")), content, 13, false, true);
        empty_->setObjectName(QStringLiteral("versionEmpty"));
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setMinimumHeight(80);
        l->addWidget(empty_);
    } else {
        matrix_ = new QWidget(content);
        matrix_->setObjectName(QStringLiteral("secuMatrix"));
        auto *ml = new QHBoxLayout(matrix_);
        ml->setContentsMargins(0, 0, 0, 0);
        ml->setSpacing(0);
        auto *left = new LeftTable(plan_, matrix_);
        left->setObjectName(QStringLiteral("secuLeftTable"));
        ml->addWidget(left, 0, Qt::AlignTop);
        // The grid scrolls sideways on its own; its height is the rows', so the page's one
        // vertical scroll keeps it level with the left table.
        gridScroll_ = new QScrollArea(matrix_);
        gridScroll_->setObjectName(QStringLiteral("secuGrid"));
        gridScroll_->setFrameShape(QFrame::NoFrame);
        gridScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        gridScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto *grid = new DayGrid(plan_, gridScroll_);
        // The scroll area takes ownership of the grid and, not being resizable, leaves it at its
        // fixed size.
        gridScroll_->setWidget(grid);
        // The extra 14 pixels leave room for the horizontal scroll bar under the day sums. One
        // guard row gives 52 + 28 + 24 = 104, so the area is 118 high.
        gridScroll_->setFixedHeight(left->height() + 14);
        ml->addWidget(gridScroll_, 1, Qt::AlignTop);
        l->addWidget(matrix_);
    }

    // The additional fees.
    if (!plan_.fees.isEmpty()) {
        QFrame *fees = framedBox(QStringLiteral("secuFees"), content);
        fees_ = fees;
        auto *fl = new QGridLayout(fees);
        fl->setContentsMargins(14, 10, 14, 12);
        fl->setHorizontalSpacing(10);
        fl->addWidget(text(QStringLiteral("ADDITIONAL FEES"), fees, 10, true, true), 0, 0, 1, 5);
        const char *heads[] = {"ITEM", "UNIT", "QTY", "RATE (HUF)", "TOTAL"};
        // Stretch shares of the columns: ITEM gets 4 parts of 14.
        const int shares[] = {4, 2, 2, 3, 3};
        for (int c = 0; c < 5; ++c) {
            auto *h = text(QString::fromLatin1(heads[c]), fees, 9.5, true, true);
            if (c >= 2) h->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            fl->addWidget(h, 1, c);
            fl->setColumnStretch(c, shares[c]);
        }
        // Grid rows 0 and 1 hold the title and the heads. The object names take off the 2 again,
        // so the first fee's cells are fee_0_0 to fee_0_4.
        int row = 2;
        for (const QJsonObject &f : plan_.fees) {
            const double qty = vc::d(f.value(QStringLiteral("qty"))), rate = vc::d(f.value(QStringLiteral("rate")));
            const QString cells[] = {vc::text(f.value(QStringLiteral("nev"))), vc::text(f.value(QStringLiteral("unit"))),
                                     vc::n(qty), vc::n(rate), vc::n(std::round(qty * rate)) + QStringLiteral(" HUF")};
            for (int c = 0; c < 5; ++c) {
                auto *cell = text(cells[c], fees, 11.5, c == 0 || c == 4);
                cell->setObjectName(QStringLiteral("fee_%1_%2").arg(row - 2).arg(c));
                if (c >= 2) cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                fl->addWidget(cell, row, c);
            }
            ++row;
        }
        auto *sub = text(QStringLiteral("FEES SUBTOTAL  ") + vc::huf(plan_.feesTotal), fees, 12, true);
        sub->setObjectName(QStringLiteral("feesSubtotal"));
        sub->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // After the loop, row is the first free one, and the subtotal spans all five columns
        // there.
        fl->addWidget(sub, row, 0, 1, 5);
        l->addWidget(fees);
    }

    // The summary bar.
    auto *bar = new QFrame(content);
    bar->setObjectName(QStringLiteral("secuSummary"));
    // The bar is dark in both themes, so its labels get white from the style sheet instead of the
    // theme's text colour.
    bar->setStyleSheet(QStringLiteral("QFrame#secuSummary { background: #1F1F1F; border-radius: 8px; }"
                                      "QFrame#secuSummary QLabel { color: white; }"));
    auto *bl = new QHBoxLayout(bar);
    bl->setContentsMargins(16, 10, 16, 10);
    bl->setSpacing(18);
    // Each figure is rounded on its own, so the parts need not add up to the total: 1.5 day and
    // 1.5 night shifts read as 3 with 2 and 2.
    auto *shifts = text(kestrova::tr(QStringLiteral("Összes műszak")) + QStringLiteral(": ") + whole(plan_.shifts) +
                            QStringLiteral("  (") + kestrova::tr(QStringLiteral("nappal")) + QLatin1Char(' ') +
                            whole(plan_.dayShifts) + QStringLiteral(" · ") + kestrova::tr(QStringLiteral("éjjel")) +
                            QLatin1Char(' ') + whole(plan_.nightShifts) + QStringLiteral(" · ") +
                            kestrova::tr(QStringLiteral("bázis")) + QLatin1Char(' ') + whole(plan_.baseShifts) +
                            QLatin1Char(')'),
                        bar, 11.5);
    shifts->setObjectName(QStringLiteral("secuShifts"));
    bl->addWidget(shifts);
    auto *admin = text(QStringLiteral("Administration: ") + vc::huf(plan_.feesTotal), bar, 11.5);
    admin->setObjectName(QStringLiteral("secuAdmin"));
    bl->addWidget(admin);
    // Pushes the grand total and its converted amount to the right edge.
    bl->addStretch(1);
    auto *grand = new QLabel(vc::huf(plan_.grandTotal()), bar);
    grand->setObjectName(QStringLiteral("secuGrand"));
    grand->setFont(sized(grand->font(), 15, true, QFont::ExtraBold));
    bl->addWidget(grand);
    auto *second = text(vc::fx(plan_.grandTotal(), fxRate_, fxCurrency_), bar, 11);
    second->setObjectName(QStringLiteral("secuGrandFx"));
    bl->addWidget(second);
    l->addWidget(bar);
    // Takes up the spare height, so a short page stays at the top instead of spreading its boxes
    // apart.
    l->addStretch(1);
}
