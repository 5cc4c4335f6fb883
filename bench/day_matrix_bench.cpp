// Scrolling the day matrix sideways: one step of 26 px and the frame it paints, for 60 crew rows
// over 365 and 3,650 days, beside a plain QTableView of the same cells (the floor).
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include "widgets/day_matrix.h"

namespace {

// Times one sideways scroll step and the painting of the viewport into an image, for DayMatrix and
// for a QTableView fed by Cells. Both have the same rows, window size and 26 px step, and fill
// about a third of their cells. phasesOver() and cell() supply the matrix's data and drawing. Each
// view is shown and its events processed before the frame image is made, because the image takes
// its size from the laid-out viewport.
constexpr int kRows = 60;
constexpr QSize kView(1400, 800);

// A 30-day phase starts every 40 days, leaving 10 days between them. For 365 days that makes 10
// phases; the last starts at day 360 and runs past the end of the range.
QList<BudgetPhase> phasesOver(int days) {
    QList<BudgetPhase> phases;
    const QDate first(2027, 1, 1);
    const QStringList types = {"prep", "shoot", "wrap"};
    for (int d = 0, i = 0; d < days; d += 40, ++i) {
        BudgetPhase p;
        p.tipus = types[i % 3];
        p.nev = QStringLiteral("Phase %1").arg(i);
        p.startDate = first.addDays(d);
        p.days = 30;
        phases.append(p);
    }
    return phases;
}

// Draws just the right and bottom edges, as the neighbouring cells supply the other two, and adds
// a dot of radius 4 for a value above zero.
void cell(QPainter &p, const DayMatrixRow &, const DayCol &, double v, const QRect &r) {
    p.setPen(QColor(0xE4E0D2));
    p.drawLine(r.topRight(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    if (v > 0) {
        p.setBrush(QColor(0x1FA84F));
        // The pen still holds the grid colour from the lines above and would outline the dot.
        p.setPen(Qt::NoPen);
        p.drawEllipse(r.center(), 4, 4);
    }
}

void BM_DayMatrixScrollStep(benchmark::State &state) {
    const int days = int(state.range(0));
    DayMatrixConfig c;
    c.days = buildDayCols(QDate(2027, 1, 1), QDate(2027, 1, 1).addDays(days - 1), phasesOver(days));
    // Each row computes its values on demand: id 2 on the 1st gives (1 + 2) % 3 = 0 and so 1.0.
    // The id is captured by copy because the function outlives the loop variable.
    for (qint64 id = 0; id < kRows; ++id)
        c.rows.append({id, [id](const DayCol &d) { return (d.day().day() + id) % 3 == 0 ? 1.0 : 0.0; }});
    c.labelWidth = 220;
    c.cellBuilder = cell;
    DayMatrix m(std::move(c));
    m.resize(kView);
    m.show();
    QApplication::processEvents();
    // Found by object name, so renaming the scroll area inside the widget breaks this lookup.
    QWidget *viewport = m.findChild<QScrollArea *>(QStringLiteral("dayMatrixScroll"))->viewport();
    QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = m.horizontalBar();
    int at = 0;
    for (auto _ : state) {
        at = at + 26 > 26 * 300 ? 0 : at + 26;  // the same 300 steps whatever the range
        bar->setValue(at);
        viewport->render(&frame);
    }
}
BENCHMARK(BM_DayMatrixScrollStep)->Arg(365)->Arg(3650)->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(1.0));

class Cells : public QAbstractTableModel {
public:
    explicit Cells(int days) : days_(days) {}
    int rowCount(const QModelIndex & = {}) const override { return kRows; }
    int columnCount(const QModelIndex & = {}) const override { return days_; }
    // Answers the display role only; for other roles an invalid value lets the view use its
    // defaults.
    QVariant data(const QModelIndex &i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return (i.column() + i.row()) % 3 == 0 ? QStringLiteral("•") : QString();
    }

private:
    int days_;
};

void BM_TableViewScrollStep(benchmark::State &state) {
    Cells model(int(state.range(0)));
    QTableView view;
    view.setModel(&model);
    view.horizontalHeader()->setDefaultSectionSize(26);
    view.verticalHeader()->setDefaultSectionSize(36);
    // By default the scroll bar can count whole columns, and a step of 26 would then jump 26 days
    // instead of 26 pixels.
    view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(kView);
    view.show();
    QApplication::processEvents();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = view.horizontalScrollBar();
    int at = 0;
    for (auto _ : state) {
        // The highest position is 7,800 px. The table is 365 × 26 = 9,490 px wide in a view of
        // 1,400, so it can scroll that far without being clamped.
        at = at + 26 > 26 * 300 ? 0 : at + 26;
        bar->setValue(at);
        view.viewport()->render(&frame);
    }
}
BENCHMARK(BM_TableViewScrollStep)->Arg(365)->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(1.0));

}  // namespace
