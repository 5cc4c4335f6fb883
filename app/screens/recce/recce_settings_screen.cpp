/*
 * Edits a recce PDF configuration in place beside a live sample preview. The panel's controls
 * write straight into the shared config reference and call changed(), which re-syncs the widgets
 * through the refreshers_ list and restarts a debounce timer. When that timer fires, render()
 * builds the sample PDF, rasterizes it on a worker thread and hands PNG pages to showPages();
 * generation_ decides which of several overlapping renders may show its result. A click on the
 * preview goes the other way, through tapZone() and jumpTo(), to a section title in the panel. A
 * dialog wraps the screen and reports whether the settings were saved.
 */
#include "screens/recce/recce_settings_screen.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <QCoroFuture>
#include <cmath>

#include "l10n/app_localizations.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/run_reported.h"
#include "services/geo/sun_times.h"
#include "services/recce/recce_pdf.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/kvo_switch.h"
#include "widgets/snack_bar.h"

using PickerTexts::pick;

namespace {

// Drops the '#' and reads the rest as hex, with the alpha byte forced to opaque: "#2F6FED" becomes
// 0xFF2F6FED. Text that does not parse as hex yields 0 and so paints black.
QColor swatchColour(const QString &hex) {
    QString t = hex;
    t.remove(QLatin1Char('#'));
    return QColor(QRgb(0xFF000000u | t.toUInt(nullptr, 16)));
}

// One colour swatch: round or with rounded corners, framed 2.5 when it is the current value.
class Swatch : public QAbstractButton {
public:
    Swatch(QString hex, bool round, std::function<bool()> current, QWidget *parent)
        : QAbstractButton(parent), hex_(std::move(hex)), round_(round), current_(std::move(current)) {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("swatch_") + hex_.mid(1));
        // More than a hint: the refresher in buildPanel() reads the colour back from this tooltip
        // to set the "marked" property, so it has to stay the exact hex string.
        setToolTip(hex_);
    }
    bool marked() const { return current_(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The current value is asked for at paint time, so a swatch needs just an update() after
        // the config changes. The frame is inset by half its pen width to stay inside the widget:
        // at 2.5 the rectangle runs from 1.25 to 28.75 and the stroke covers 0 to 30.
        const double w = marked() ? 2.5 : 1;
        p.setPen(QPen(QColor(Kvo::t(this).text), w));
        p.setBrush(swatchColour(hex_));
        const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        if (round_) p.drawEllipse(r);
        else p.drawRoundedRect(r, 6, 6);
    }

private:
    QString hex_;
    bool round_;
    std::function<bool()> current_;
};

// The array order is the order in the grid. A config colour is matched as a case-sensitive string,
// so a value written in lower case or missing here leaves no swatch framed.
const char *const kAccents[] = {"#1F1F1F", "#2F6FED", "#3FA34D", "#B0413E", "#B8860B"};
const char *const kHeaders[] = {"#D9D9D9", "#EDEDED", "#FFFFFF", "#DCE6F5", "#CFE2F3", "#E1EFE0", "#D9EAD3",
                                "#DCEBEA", "#F6E7C9", "#FFF2CC", "#FCE5CD", "#F4CCCC", "#EAD1DC", "#D9D2E9"};



}  // namespace

// ---- Column ruler

ColumnRuler::ColumnRuler(RecceePdfConfig &c, std::function<void()> changed, bool hu, QWidget *parent)
    : QWidget(parent), c_(c), changed_(std::move(changed)), hu_(hu) {
    setObjectName(QStringLiteral("columnRuler"));
    setFixedHeight(52);
    // Without tracking, move events arrive just while a button is held, and the resize cursor
    // could not appear on hover.
    setMouseTracking(true);
}

// Lists the visible columns from left to right, each with a pointer to its weight inside the
// config, so writing through the pointer edits the config itself. Time and travel share one
// column, which shows up when either switch is on; the name column cannot be switched off. An
// index is valid just for the current switches, so the list is built anew for each use.
QList<ColumnRuler::Col> ColumnRuler::columns() const {
    QList<Col> cols;
    if (c_.showTime || c_.showTravel) cols << Col{pick(hu_, "Idő", "Time"), &c_.colTime};
    cols << Col{pick(hu_, "Név", "Name"), &c_.colName};
    if (c_.showScene) cols << Col{pick(hu_, "Jelenetek", "Scenes"), &c_.colScene};
    if (c_.showAddress) cols << Col{pick(hu_, "Cím", "Address"), &c_.colAddress};
    return cols;
}

// Gives the x positions of the inner borders, one fewer than there are columns. Weights are
// rounded to thousandths and held between 1 and 1e6, so a zero weight still takes some width and
// the sum cannot be zero. With weights 1, 2, 1 and a width of 400 they become 1000, 2000, 1000 and
// the borders fall at 100 and 300.
QList<double> ColumnRuler::edges() const {
    const QList<Col> cols = columns();
    double sum = 0;
    for (const Col &col : cols) sum += std::clamp(std::round(*col.weight * 1000), 1.0, 1e6);
    QList<double> xs;
    double x = 0;
    for (int i = 0; i + 1 < cols.size(); ++i) {
        x += width() * std::clamp(std::round(*cols[i].weight * 1000), 1.0, 1e6) / sum;
        xs << x;
    }
    return xs;
}

// Moves weight between the two columns beside a grip and leaves their total unchanged, so the
// borders of the other columns stay put. The pixel step is scaled by the weight sum: at width 400
// and sum 4, dragging 20 px right moves 0.2, turning weights 1 and 2 into 1.2 and 1.8. A step that
// would take either side below 0.3 changes nothing and does not call changed_().
void ColumnRuler::dragGrip(int left, double dx) {
    const QList<Col> cols = columns();
    if (left < 0 || left + 1 >= cols.size() || width() <= 0) return;
    double sum = 0;
    for (const Col &col : cols) sum += *col.weight;
    const double d = dx / width() * sum;
    const double a = *cols[left].weight + d, b = *cols[left + 1].weight - d;
    if (a < 0.3 || b < 0.3) return;  // the step is ignored whole
    *cols[left].weight = a;
    *cols[left + 1].weight = b;
    changed_();
}

void ColumnRuler::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvoTokens &t = Kvo::t(this);
    const QList<Col> cols = columns();
    double sum = 0;
    for (const Col &col : cols) sum += *col.weight;
    const QList<double> xs = edges();
    double x0 = 0;
    for (int i = 0; i < cols.size(); ++i) {
        // edges() has no entry for the right side of the last column, so that cell runs to the
        // widget's width.
        const double x1 = i < xs.size() ? xs[i] : width();
        const QRectF cell(x0 + 0.5, 0.5, x1 - x0 - 1, height() - 1);
        p.setPen(QColor(t.border));
        p.setBrush(QColor(t.surface2));
        p.drawRect(cell);
        p.setPen(QColor(t.text));
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        const QFontMetrics fm(f);
        p.drawText(cell.adjusted(3, 6, -3, -cell.height() / 2), Qt::AlignCenter,
                   fm.elidedText(cols[i].label, Qt::ElideRight, int(cell.width() - 6)));
        f.setBold(false);
        p.setFont(f);
        p.setPen(QColor(t.muted));
        // Percentages come from the raw weights and are rounded one by one, so they need not add
        // up to 100: three equal columns show 33% each.
        p.drawText(cell.adjusted(3, cell.height() / 2, -3, -6), Qt::AlignCenter,
                   QStringLiteral("%1%").arg(sum > 0 ? qRound(*cols[i].weight / sum * 100) : 0));
        x0 = x1;
    }
    p.setPen(QPen(QColor(t.muted), 2));
    for (double x : xs) p.drawLine(QPointF(x, 16), QPointF(x, height() - 16));
}

// A grip can be caught within 6 px on either side of its border. If two borders are that close
// together, the left one wins. A press elsewhere starts no drag.
void ColumnRuler::mousePressEvent(QMouseEvent *e) {
    const QList<double> xs = edges();
    for (int i = 0; i < xs.size(); ++i)
        if (std::abs(e->position().x() - xs[i]) <= 6) {
            dragging_ = i;
            lastX_ = e->position().x();
            return;
        }
}

void ColumnRuler::mouseMoveEvent(QMouseEvent *e) {
    if (dragging_ >= 0) {
        // dragGrip() takes a relative step, so lastX_ has to follow the pointer after each move;
        // otherwise the distance already covered would be applied again.
        dragGrip(dragging_, e->position().x() - lastX_);
        lastX_ = e->position().x();
        update();
        return;
    }
    bool onGrip = false;
    for (double x : edges()) onGrip |= std::abs(e->position().x() - x) <= 6;
    setCursor(onGrip ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void ColumnRuler::mouseReleaseEvent(QMouseEvent *) { dragging_ = -1; }

// ---- Row ruler

RowRuler::RowRuler(RecceePdfConfig &c, std::function<void()> changed, bool hu, QWidget *parent)
    : QWidget(parent), c_(c), changed_(std::move(changed)), hu_(hu) {
    setObjectName(QStringLiteral("rowRuler"));
    setCursor(Qt::SizeVerCursor);
}

// Lists the bars from top to bottom with a pointer to the config value and the range it may take.
// Painting, hit testing and dragging share the index into this list, so its order decides which
// value a drag changes.
QList<RowRuler::Bar> RowRuler::bars() const {
    return {{pick(hu_, "Cím-blokk", "Title block"), &c_.titleBlockPadV, 1, 16},
            {pick(hu_, "Időjárás-sáv", "Weather band"), &c_.weatherPadV, 1, 16},
            {pick(hu_, "Nap-fejléc", "Day header"), &c_.dayHeaderPadV, 1, 16},
            {pick(hu_, "Megálló-sor magassága", "Stop row height"), &c_.photoHeight, 28, 200},
            {pick(hu_, "Szabad sorok", "Free rows"), &c_.freeRowPadV, 1, 16},
            {pick(hu_, "Kontakt-sorok", "Contact rows"), &c_.contactsPadV, 1, 16}};
}

// Maps a value's place in its own range to 22 to 68 px, so bars with different units look
// comparable: a padding of 8.5 in 1 to 16 and a photo height of 114 in 28 to 200 are both halfway
// and give 45 px. A value outside its range is drawn at the nearest limit and is not changed.
int RowRuler::barHeight(const Bar &b) {
    const double f = std::clamp((*b.value - b.min) / (b.max - b.min), 0.0, 1.0);
    return int(std::round(22 + 46 * f));
}

// The threshold sits between the two kinds of range in bars(): paddings end at 16 and get one
// decimal, while the stop row height starts at 28 and is shown whole.
QString RowRuler::valueText(double value) {
    return value < 28 ? QString::number(value, 'f', 1) : QString::number(qRound(value));
}

// Stacks the heights of the bars above with an 8 px gap after each. The index must be valid, as it
// is used without a check.
QRect RowRuler::barRect(int i) const {
    const QList<Bar> bs = bars();
    int y = 0;
    for (int k = 0; k < i; ++k) y += barHeight(bs[k]) + 8;
    return QRect(0, y, width(), barHeight(bs[i]));
}

// Adds up the same heights and gaps as barRect(), less the gap after the last bar. With the six
// bars at their minimum that is 6 * 22 + 5 * 8 = 172 px.
QSize RowRuler::sizeHint() const {
    int h = 0;
    for (const Bar &b : bars()) h += barHeight(b) + 8;
    return {340, h - 8};
}

// The inverse of barHeight(): 46 px of travel cover the whole range, so the bar's lower edge keeps
// up with the pointer. A 10 px drag adds about 3.3 to a padding but about 37 to the stop row
// height. The result is clamped, so unlike a column step, a drag past the limit still reaches it.
void RowRuler::dragBar(int i, double dy) {
    const QList<Bar> bs = bars();
    if (i < 0 || i >= bs.size()) return;
    const Bar &b = bs[i];
    *b.value = std::clamp(*b.value + dy * (b.max - b.min) / 46, b.min, b.max);
    changed_();
}

void RowRuler::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvoTokens &t = Kvo::t(this);
    const QList<Bar> bs = bars();
    for (int i = 0; i < bs.size(); ++i) {
        const QRectF r = QRectF(barRect(i)).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QColor(t.border));
        p.setBrush(QColor(t.surface2));
        p.drawRoundedRect(r, 6, 6);
        p.setPen(QColor(t.text));
        // The 40 px cut off on the right hold the three grip lines. The label is elided 50 px
        // earlier still, to leave room for the value drawn right-aligned in the same rectangle.
        const QRectF text = r.adjusted(10, 0, -40, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(bs[i].label, Qt::ElideRight, int(text.width() - 50)));
        p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, valueText(*bs[i].value));
        p.setPen(QPen(QColor(t.muted), 1.5));
        const double cx = r.right() - 20, cy = r.center().y();
        for (int k = -1; k <= 1; ++k) p.drawLine(QPointF(cx - 7, cy + k * 4), QPointF(cx + 7, cy + k * 4));
    }
}

void RowRuler::mousePressEvent(QMouseEvent *e) {
    // The whole bar takes the press, not just its lower edge. The 8 px gaps belong to no bar, so a
    // press there starts no drag.
    for (int i = 0; i < bars().size(); ++i)
        if (barRect(i).contains(e->position().toPoint())) {
            dragging_ = i;
            lastY_ = e->position().y();
        }
}

void RowRuler::mouseMoveEvent(QMouseEvent *e) {
    if (dragging_ < 0) return;
    // changed_() leads back to the refresher that gives this widget its new height and repaints
    // it, so nothing is updated here. The bars above the dragged one keep their height, so its top
    // edge stays in place during the drag.
    dragBar(dragging_, e->position().y() - lastY_);
    lastY_ = e->position().y();
}

void RowRuler::mouseReleaseEvent(QMouseEvent *) { dragging_ = -1; }

// ---- The screen

RecceSettingsScreenState::RecceSettingsScreenState(RecceePdfConfig &c, ReccePdfConfigStore store,
                                                   QWidget *parent)
    : QWidget(parent), c_(c), store_(std::move(store)), hu_(PickerTexts::hungarianAt(parent)) {
    setObjectName(QStringLiteral("recceSettingsScreen"));
    // render() gets its PDF through this function object. The passed config is ignored because
    // preview() reads c_ itself, which holds the same values at the time of the call.
    builder_ = [this](RecceePdfConfig cfg) -> QCoro::Task<QByteArray> {
        Q_UNUSED(cfg);
        return preview();
    };
    renderTimer_.setSingleShot(true);
    renderTimer_.setInterval(kDebounceMs);
    // Edits start this timer instead of rendering directly, so a burst of keystrokes or drag steps
    // ends in one render once they pause for kDebounceMs.
    connect(&renderTimer_, &QTimer::timeout, this, [this] { runReported(render(), QStringLiteral("recce settings preview")); });
    highlightTimer_.setSingleShot(true);
    highlightTimer_.setInterval(kHighlightMs);
    connect(&highlightTimer_, &QTimer::timeout, this, [this] {
        highlighted_.reset();
        refresh();
    });

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildPanel());
    root->addWidget(buildPreview(), 1);
    // Has to come after both build calls: refresh() runs the callbacks gathered by buildPanel()
    // and uses the zoom and spinner widgets made by buildPreview().
    refresh();
    // The first render right after the first frame.
    QTimer::singleShot(0, this, [this] { runReported(render(), QStringLiteral("recce settings preview")); });
}

RecceSettingsScreenState::~RecceSettingsScreenState() {
    renderTimer_.stop();
    highlightTimer_.stop();
}

// Makes a bold heading a tenth larger than the normal font. A non-empty sectionId also registers
// it in titles_ as a target for jumpTo() and adds a refresher that tints it while highlighted_
// holds that id. The id is the key, not the text: "sizes" belongs to the column widths heading.
QLabel *RecceSettingsScreenState::secTitle(const QString &text, const QString &sectionId) {
    auto *label = new QLabel(text);
    QFont f = label->font();
    f.setBold(true);
    // A QFont sized in points reports -1 as its pixel size, so the unit in use has to be scaled.
    if (f.pixelSize() > 0) f.setPixelSize(qRound(f.pixelSize() * 1.1));
    else f.setPointSizeF(f.pointSizeF() * 1.1);
    label->setFont(f);
    label->setContentsMargins(6, 4, 6, 4);
    if (!sectionId.isEmpty()) {
        label->setObjectName(QStringLiteral("section_") + sectionId);
        titles_.insert(sectionId, label);
        refreshers_ << [this, label, sectionId] {
            const bool on = highlighted_ == sectionId;
            label->setAutoFillBackground(on);
            QPalette pal = label->palette();
            pal.setColor(QPalette::Window, QColor(Kvo::accent).lighter(130));
            label->setPalette(pal);
            label->setProperty("highlighted", on);
        };
    }
    return label;
}

// Builds a labelled switch. The position is set once from value and no refresher is registered for
// it, so code that changes such a field elsewhere has to update the switch too. On a click the
// setter runs before changed(), because changed() redraws the panel from the config.
QWidget *RecceSettingsScreenState::toggle(const QString &label, bool value, std::function<void(bool)> setter) {
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(6, 2, 6, 2);
    auto *text = new QLabel(label, row);
    text->setWordWrap(true);
    h->addWidget(text, 1);
    auto *sw = new KvoSwitch(row);
    sw->setChecked(value);
    sw->setAccessibleName(label);
    h->addWidget(sw);
    connect(sw, &KvoSwitch::clicked, this, [this, setter](bool on) {
        setter(on);
        changed();
    });
    return row;
}

// Builds a slider row over min to max, where max must be greater than min because the refresher
// divides by their difference. The value parameter is not used: the refresher reads the row's
// "value" property, which the caller has to keep current. buildPanel() does that with a callback
// placed ahead of this one in refreshers_.
QWidget *RecceSettingsScreenState::slider(const QString &label, std::function<void(double)> setter,
                                          double value, double min, double max) {
    Q_UNUSED(value);
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(6, 2, 6, 2);
    auto *name = new QLabel(label, row);
    name->setFixedWidth(110);
    h->addWidget(name);
    auto *s = new QSlider(Qt::Horizontal, row);
    // Two steps per unit give a resolution of 0.5: 14 to 32 has 36 steps and 0 to 2.5 has 5. At
    // least one step remains, so the division by steps below is valid; ranges wider than 50 get
    // coarser steps.
    const int steps = std::clamp(int(std::round((max - min) * 2)), 1, 100);
    s->setRange(0, steps);
    s->setAccessibleName(label);
    h->addWidget(s, 1);
    auto *text = new QLabel(row);
    text->setFixedWidth(30);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(text);
    connect(s, &QSlider::valueChanged, this, [this, s, setter, min, max, steps](int pos) {
        // valueChanged also fires when the refresher moves the handle. Just moves flagged as the
        // user's reach the config; position 5 of 14 on a range of 7 to 14 stores 9.5.
        if (!s->property("userMove").toBool()) return;
        setter(min + pos * (max - min) / steps);
        changed();
    });
    // QAbstractSlider emits actionTriggered before it applies the new value, so the flag is up by
    // the time valueChanged runs. It has to be raised for each step, since changed() runs the
    // refresher, which clears it again.
    connect(s, &QSlider::actionTriggered, s, [s] { s->setProperty("userMove", true); });
    connect(s, &QSlider::sliderPressed, s, [s] { s->setProperty("userMove", true); });
    row->setProperty("min", min);
    row->setProperty("max", max);
    refreshers_ << [s, text, min, max, steps, row] {
        const double v = row->property("value").toDouble();
        // Clearing the flag first keeps setValue() from writing a rounded value back. A stored 9.3
        // on 7 to 14 puts the handle at step 5, which stands for 9.5; the config keeps 9.3 and the
        // text shows 9.3.
        s->setProperty("userMove", false);
        s->setValue(int(std::round((std::clamp(v, min, max) - min) / (max - min) * steps)));
        text->setText(QString::number(v, 'f', 1));
        s->setToolTip(QString::number(v, 'f', 1));
    };
    return row;
}

QWidget *RecceSettingsScreenState::buildPanel() {
    panel_ = new QScrollArea(this);
    panel_->setObjectName(QStringLiteral("controlPanel"));
    panel_->setFixedWidth(380);
    panel_->setWidgetResizable(true);
    panel_->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(14, 12, 14, 24);
    v->setSpacing(6);

    // Header
    v->addWidget(secTitle(pick(hu_, "Fejléc", "Header"), QStringLiteral("header")));
    auto *company = new QPlainTextEdit(c_.companyName, body);
    company->setObjectName(QStringLiteral("companyField"));
    company->setPlaceholderText(pick(hu_, "Cég", "Company"));
    company->setToolTip(pick(hu_, "Cég", "Company"));
    company->setFixedHeight(company->fontMetrics().lineSpacing() * 4 + 14);
    connect(company, &QPlainTextEdit::textChanged, this, [this, company] {
        QStringList lines = company->toPlainText().split(QLatin1Char('\n'));
        if (lines.size() > 4) {  // at most four lines
            // setPlainText() would emit textChanged and enter this handler again, so signals are
            // blocked while the text is cut. It also puts the cursor at the start, hence the move
            // to the end. Pasting six lines keeps the first four, in both the field and the
            // config.
            const QSignalBlocker block(company);
            lines = lines.mid(0, 4);
            company->setPlainText(lines.join(QLatin1Char('\n')));
            company->moveCursor(QTextCursor::End);
        }
        c_.companyName = lines.join(QLatin1Char('\n'));
        changed();
    });
    v->addWidget(new QLabel(pick(hu_, "Cég", "Company"), body));
    v->addWidget(company);
    // Adds a caption and a one-line field bound to a config string through a member pointer.
    // textEdited is emitted for typing but not for setText(), so filling the field from code does
    // not start a render.
    auto line = [&](const char *huText, const char *enText, const QString &name, const QString &value,
                    QString RecceePdfConfig::*field) {
        v->addWidget(new QLabel(pick(hu_, huText, enText), body));
        auto *edit = new QLineEdit(value, body);
        edit->setObjectName(name);
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &t) {
            c_.*field = t;
            changed();
        });
        v->addWidget(edit);
    };
    line("Projekt", "Project", QStringLiteral("projectField"), c_.projectName, &RecceePdfConfig::projectName);
    line("Készítette", "Prepared by", QStringLiteral("preparedByField"), c_.preparedBy, &RecceePdfConfig::preparedBy);

    auto *logoRow = new QWidget(body);
    auto *lh = new QHBoxLayout(logoRow);
    lh->setContentsMargins(0, 4, 0, 4);
    auto *logo = new QLabel(logoRow);
    logo->setObjectName(QStringLiteral("logoSquare"));
    logo->setFixedSize(44, 44);
    logo->setAlignment(Qt::AlignCenter);
    lh->addWidget(logo);
    auto *upload = new QPushButton(pick(hu_, "Logó feltöltése", "Upload logo"), logoRow);
    upload->setObjectName(QStringLiteral("uploadLogoButton"));
    upload->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(upload, &QPushButton::clicked, this, [this] { runReported(pickLogo(), QStringLiteral("recce logo")); });
    lh->addWidget(upload);
    auto *remove = new QPushButton(pick(hu_, "Eltávolítás", "Remove"), logoRow);
    remove->setObjectName(QStringLiteral("removeLogoButton"));
    remove->setProperty(kvoButtonProperty, KvoButton::text);
    connect(remove, &QPushButton::clicked, this, [this] {
        c_.logo.reset();
        changed();
    });
    lh->addWidget(remove);
    lh->addStretch(1);
    refreshers_ << [this, logo, remove] {
        const QImage img = c_.logo ? QImage::fromData(*c_.logo) : QImage();
        if (img.isNull()) {
            logo->setPixmap(KvoIcons::icon(KvoGlyph::image, KvoInk::muted(), 26).pixmap(26, 26));
        } else {
            logo->setPixmap(QPixmap::fromImage(img.scaled(44, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
        // Depends on stored bytes, not on whether they decode: a logo that cannot be read shows
        // the placeholder icon and can still be removed.
        remove->setVisible(c_.logo.has_value());
    };
    v->addWidget(logoRow);

    // Columns & sections
    v->addSpacing(8);
    v->addWidget(secTitle(pick(hu_, "Oszlopok és szekciók", "Columns & sections"), QStringLiteral("columns")));
    struct Switch {
        const char *hu;
        const char *en;
        bool RecceePdfConfig::*field;
    };
    for (const Switch &s : {Switch{"Idő", "Time", &RecceePdfConfig::showTime},
                            Switch{"Leszervezés-pötty a PDF-en", "Status dot on the PDF", &RecceePdfConfig::showStatus},
                            Switch{"Átérési idő", "Travel time", &RecceePdfConfig::showTravel},
                            Switch{"Jelenetek", "Scenes", &RecceePdfConfig::showScene},
                            Switch{"Cím", "Address", &RecceePdfConfig::showAddress},
                            Switch{"Helyszín-képek", "Location images", &RecceePdfConfig::includeImages},
                            Switch{"Napkelte/nyugta és időjárás", "Sunrise/sunset & weather", &RecceePdfConfig::includeSunWeather},
                            Switch{"Kontaktok", "Contacts", &RecceePdfConfig::includeContacts},
                            Switch{"Írható jegyzet-sor", "Writable notes row", &RecceePdfConfig::notesRow}}) {
        // Copied out of the loop variable because the setter outlives the loop. The member pointer
        // lets one table drive both the initial state and the write.
        const auto field = s.field;
        v->addWidget(toggle(pick(hu_, s.hu, s.en), c_.*field, [this, field](bool on) { c_.*field = on; }));
    }

    // Style
    v->addSpacing(8);
    v->addWidget(secTitle(pick(hu_, "Stílus", "Style")));
    auto *fontRow = new QWidget(body);
    auto *fh = new QHBoxLayout(fontRow);
    fh->setContentsMargins(6, 0, 6, 0);
    fh->addWidget(new QLabel(pick(hu_, "Betűtípus", "Font") + QLatin1Char(':'), fontRow));
    auto *fonts = new QComboBox(fontRow);
    fonts->setObjectName(QStringLiteral("fontChoice"));
    const char *const fontKeys[][2] = {{"noto", "Noto Sans"}, {"roboto", "Roboto"}, {"lato", "Lato"},
                                       {"opensans", "Open Sans"}, {"merriweather", "Merriweather"}};
    // The visible name and the stored key differ: the config holds the item data, such as
    // "opensans", while the list shows "Open Sans".
    for (const auto &k : fontKeys) fonts->addItem(QString::fromLatin1(k[1]), QString::fromLatin1(k[0]));
    fonts->setCurrentIndex(fonts->findData(c_.fontFamily));  // none of the five: no choice shown
    // activated is emitted for a user's choice and not for setCurrentIndex(), so setting the
    // initial font does not count as a change.
    connect(fonts, &QComboBox::activated, this, [this, fonts](int i) {
        if (i < 0) return;
        c_.fontFamily = fonts->itemData(i).toString();
        changed();
    });
    fh->addWidget(fonts, 1);
    v->addWidget(fontRow);
    // Adds a caption and a grid of swatches bound to one colour field, eight to a row: index 9
    // lands in the second row, second column. The stretch on column 8 takes the spare width and
    // keeps the swatches together on the left.
    auto swatches = [&](const char *huText, const char *enText, const QStringList &hexes, bool round,
                        QString RecceePdfConfig::*field) {
        v->addWidget(new QLabel(pick(hu_, huText, enText), body));
        auto *grid = new QWidget(body);
        auto *g = new QGridLayout(grid);
        g->setContentsMargins(6, 0, 6, 4);
        g->setSpacing(10);
        for (int i = 0; i < hexes.size(); ++i) {
            const QString hex = hexes[i];
            auto *sw = new Swatch(hex, round, [this, hex, field] { return c_.*field == hex; }, grid);
            connect(sw, &QAbstractButton::clicked, this, [this, hex, field] {
                c_.*field = hex;
                changed();
            });
            g->addWidget(sw, i / 8, i % 8);
        }
        g->setColumnStretch(8, 1);
        // One click can change two swatches, the old and the new choice, so the whole grid is
        // marked and repainted from the config.
        refreshers_ << [this, grid, field] {
            for (QAbstractButton *w : grid->findChildren<QAbstractButton *>()) {
                w->setProperty("marked", c_.*field == w->toolTip());
                w->update();
            }
        };
        v->addWidget(grid);
    };
    QStringList accents, headers;
    for (const char *h : kAccents) accents << QString::fromLatin1(h);
    for (const char *h : kHeaders) headers << QString::fromLatin1(h);
    swatches("Akcent szín", "Accent color", accents, true, &RecceePdfConfig::accentHex);
    swatches("Címsorok színe", "Header row color", headers, false, &RecceePdfConfig::headerBgHex);

    // Column widths
    v->addSpacing(8);
    v->addWidget(secTitle(pick(hu_, "Oszlop-szélességek", "Column widths"), QStringLiteral("sizes")));
    auto *colHint = new QLabel(pick(hu_, "Húzd az oszlopok közti vonalat a szélesség állításához (mint Excelben).",
                                    "Drag the line between columns to resize (like in Excel)."), body);
    colHint->setWordWrap(true);
    v->addWidget(colHint);
    auto *cols = new ColumnRuler(c_, [this] { changed(); }, hu_, body);
    // The switches above add and remove columns, so the ruler has to be repainted after changes it
    // did not make itself.
    refreshers_ << [cols] { cols->update(); };
    v->addWidget(cols);

    // Row heights
    v->addSpacing(8);
    v->addWidget(secTitle(pick(hu_, "Sor-magasságok", "Row heights")));
    auto *rowHint = new QLabel(pick(hu_, "Fogd meg egy sor-sáv alját és húzd fel/le a magasság állításához.",
                                    "Grab the bottom of a row bar and drag up/down to resize."), body);
    rowHint->setWordWrap(true);
    v->addWidget(rowHint);
    auto *rows = new RowRuler(c_, [this] { changed(); }, hu_, body);
    refreshers_ << [rows] {
        // Bar heights depend on the values, so the widget is resized along with them; with a fixed
        // height a growing bar would push the last ones out of view.
        rows->setFixedHeight(rows->sizeHint().height());
        rows->update();
    };
    v->addWidget(rows);

    // Sizes
    v->addSpacing(8);
    v->addWidget(secTitle(pick(hu_, "Méretek", "Sizes")));
    struct Size {
        const char *hu;
        const char *en;
        double RecceePdfConfig::*field;
        double min, max;
        const char *name;
    };
    for (const Size &s : {Size{"Cím mérete", "Title size", &RecceePdfConfig::titleSize, 14, 32, "titleSizeSlider"},
                          Size{"Szöveg mérete", "Text size", &RecceePdfConfig::bodySize, 7, 14, "bodySizeSlider"},
                          Size{"Bejegyzés-szegély", "Entry border", &RecceePdfConfig::borderWidth, 0, 2.5, "borderSlider"},
                          Size{"Címsor-szegély", "Header border", &RecceePdfConfig::headerBorderWidth, 0, 2.5,
                               "headerBorderSlider"}}) {
        const auto field = s.field;
        QWidget *row = slider(pick(hu_, s.hu, s.en), [this, field](double x) { c_.*field = x; }, c_.*field, s.min, s.max);
        row->setObjectName(QString::fromLatin1(s.name));
        // Before the row's own refresher: the value it shows.
        refreshers_.insert(refreshers_.size() - 1, [this, row, field] { row->setProperty("value", c_.*field); });
        v->addWidget(row);
    }
    v->addStretch(1);
    panel_->setWidget(body);
    return panel_;
}

// Builds the right side: a strip with hint, spinner and zoom buttons above a stack of two pages.
// Index 0 is the large loader shown at first and index 1 the scrolling pages; showPages() switches
// to index 1 once there is something to show.
QWidget *RecceSettingsScreenState::buildPreview() {
    auto *side = new QWidget(this);
    side->setObjectName(QStringLiteral("previewSide"));
    auto *v = new QVBoxLayout(side);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *strip = new QWidget(side);
    strip->setObjectName(QStringLiteral("previewStrip"));
    auto *h = new QHBoxLayout(strip);
    h->setContentsMargins(14, 6, 14, 6);
    auto *touch = new QLabel(strip);
    touch->setPixmap(KvoIcons::icon(KvoGlyph::pencil, KvoInk::muted(), 18).pixmap(18, 18));
    h->addWidget(touch);
    auto *hint = new QLabel(strip);
    hint->setObjectName(QStringLiteral("previewHint"));
    const QString hintText = pick(hu_, "Kattints az előnézet egy részére a beállításához", "Tap a part of the preview to adjust it");
    hint->setToolTip(hintText);
    hint->setMinimumWidth(40);
    // The ignored width lets the hint shrink to 40 px on a narrow window instead of forcing the
    // strip wider; the tooltip still holds the full sentence.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint->setText(hintText);
    h->addWidget(hint, 1);
    spinner_ = new KvoLoader(strip, 18);
    spinner_->setObjectName(QStringLiteral("previewSpinner"));
    h->addWidget(spinner_);
    zoomOut_ = new QToolButton(strip);
    zoomOut_->setObjectName(QStringLiteral("zoomOutButton"));
    zoomOut_->setText(QStringLiteral("−"));
    zoomOut_->setToolTip(tr("Kicsinyítés"));
    zoomOut_->setAutoRaise(true);
    connect(zoomOut_, &QToolButton::clicked, this, [this] { zoomBy(-0.25); });
    h->addWidget(zoomOut_);
    zoomText_ = new QLabel(strip);
    zoomText_->setObjectName(QStringLiteral("zoomText"));
    zoomText_->setMinimumWidth(42);
    zoomText_->setAlignment(Qt::AlignCenter);
    h->addWidget(zoomText_);
    zoomIn_ = new QToolButton(strip);
    zoomIn_->setObjectName(QStringLiteral("zoomInButton"));
    zoomIn_->setText(QStringLiteral("+"));
    zoomIn_->setToolTip(tr("Nagyítás"));
    zoomIn_->setAutoRaise(true);
    connect(zoomIn_, &QToolButton::clicked, this, [this] { zoomBy(0.25); });
    h->addWidget(zoomIn_);
    v->addWidget(strip);

    pane_ = new QStackedWidget(side);
    pane_->setObjectName(QStringLiteral("previewPane"));
    auto *loaderBox = new QWidget(pane_);
    auto *lv = new QVBoxLayout(loaderBox);
    lv->addWidget(new KvoLoader(loaderBox, 82), 0, Qt::AlignCenter);
    pane_->addWidget(loaderBox);
    pageScroll_ = new QScrollArea(pane_);
    pageScroll_->setObjectName(QStringLiteral("previewPages"));
    pageScroll_->setWidgetResizable(true);
    pageScroll_->setFrameShape(QFrame::NoFrame);
    pageScroll_->setAlignment(Qt::AlignHCenter);
    auto *column = new QWidget;
    pageColumn_ = new QVBoxLayout(column);
    pageColumn_->setContentsMargins(16, 16, 16, 16);
    pageColumn_->setSpacing(14);
    // The stretch stays the last layout item. showPages() inserts its labels in front of it, which
    // keeps a short document at the top.
    pageColumn_->addStretch(1);
    pageScroll_->setWidget(column);
    // The page labels do not handle mouse events, so a release on one travels up to the viewport,
    // where the filter sees it in viewport coordinates.
    pageScroll_->viewport()->installEventFilter(this);
    pane_->addWidget(pageScroll_);
    v->addWidget(pane_, 1);
    return side;
}

// Splits a height into three bands and names the section for each. With h = 600, y = 100 gives
// "header", y = 300 "sizes" and y = 500 "columns"; a y exactly on a limit belongs to the lower
// band. The caller passes the visible viewport height, so the bands stay in place while the pages
// scroll.
QString RecceSettingsScreenState::tapZone(double y, double h) {
    if (h <= 0) return QStringLiteral("header");
    const double f = y / h;
    if (f < 24.0 / 100) return QStringLiteral("header");
    if (f < 76.0 / 100) return QStringLiteral("sizes");
    return QStringLiteral("columns");
}

bool RecceSettingsScreenState::eventFilter(QObject *watched, QEvent *event) {
    // The tap bands: a press on the pages jumps to its section and still reaches the pages.
    if (watched == pageScroll_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton) jumpTo(tapZone(e->position().y(), pageScroll_->viewport()->height()));
    }
    return QWidget::eventFilter(watched, event);
}

// Scrolls the panel to a registered title and highlights it. An id without a title causes no
// scrolling and tints nothing. The highlight ends when highlightTimer_ fires; a further jump
// restarts that timer, so the new title gets its full time.
void RecceSettingsScreenState::jumpTo(const QString &sectionId) {
    if (QLabel *title = titles_.value(sectionId)) {
        if (QWidget *body = panel_->widget()) {
            const int target = title->mapTo(body, QPoint(0, 0)).y() - int(panel_->viewport()->height() * 0.02);
            QScrollBar *bar = panel_->verticalScrollBar();
            auto *anim = new QPropertyAnimation(bar, "value", this);
            anim->setObjectName(QStringLiteral("jumpAnimation"));
            anim->setDuration(300);
            anim->setStartValue(bar->value());
            // Titles near the end of the panel cannot reach the top, so the target is held within
            // the range the scroll bar can take. The 2% taken off above leaves a small margin over
            // the title.
            anim->setEndValue(std::clamp(target, bar->minimum(), bar->maximum()));
            anim->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    highlighted_ = sectionId;
    refresh();
    highlightTimer_.start();
}

// Rescales the PNG pages already in pages_, so zooming needs no new PDF. Before the first render
// has finished, showPages() returns early and the loader stays.
void RecceSettingsScreenState::zoomBy(double step) {
    zoom_ = std::clamp(zoom_ + step, 0.5, 3.0);
    refresh();
    showPages();
}

// Brings the widgets in line with the config, zoom_ and busy_. The callbacks run in the order they
// were added, which the slider rows rely on. They must not call changed(), since that would lead
// straight back here.
void RecceSettingsScreenState::refresh() {
    for (const auto &r : refreshers_) r();
    zoomText_->setText(QStringLiteral("%1%").arg(qRound(zoom_ * 100)));
    // The small tolerance makes a zoom that has reached its limit count as reached even if the sum
    // carries a rounding error.
    zoomOut_->setEnabled(zoom_ > 0.5 + 1e-9);
    zoomIn_->setEnabled(zoom_ < 3.0 - 1e-9);
    spinner_->setVisible(busy_);
}

// To be called after the config field has been written: the panel is redrawn at once from the new
// values, the preview later. A render already under way is not stopped here; it finds out from
// generation_ that it has been replaced.
void RecceSettingsScreenState::changed() {
    refresh();
    renderTimer_.start();  // a pending render is replaced
}

QCoro::Task<QByteArray> RecceSettingsScreenState::preview() const { return samplePlan(c_, hu_); }

// Builds the preview PDF from fixed stops and the given settings. The config is taken by value, so
// the coroutine keeps its own copy and edits made while it is suspended do not mix into a
// half-built document.
QCoro::Task<QByteArray> RecceSettingsScreenState::samplePlan(RecceePdfConfig c, bool hu) {
    const QDate date(2026, 4, 17);
    QList<RecceStop> stops;
    auto add = [&](qint64 id, const char *ido, const char *name, std::optional<qint64> loc, const char *scene,
                   const char *cim, std::optional<double> perc) {
        RecceStop s(id, 0, QString::fromUtf8(name));
        s.ido = QString::fromUtf8(ido);
        s.locationId = loc;
        // A null scene leaves the field unset rather than storing an empty text, as for the
        // pick-up and the coffee break below. Those two also carry no location id and no travel
        // time.
        if (scene) s.jelenet = QString::fromUtf8(scene);
        s.cim = QString::fromUtf8(cim);
        s.travelPerc = perc;
        stops << s;
    };
    add(-1, "9:00", "Pick up @ OFFICE", std::nullopt, nullptr, "Budapest, Andrássy út 12.", std::nullopt);
    add(-2, "10:00-10:30", "Dohány utcai zsinagóga", 1, "Synagogue", "Budapest, Dohány u. 2.", 18);
    add(-3, "11:00-11:30", "Mátyás-templom", 2, "Church", "Budapest, Szentháromság tér 2.", 12);
    add(-4, "12:20", "COFFEE BREAK", std::nullopt, nullptr, "TBD", std::nullopt);
    const AppLocalizations &l10n = AppLocalizations::forLanguage(hu ? QLocale::Hungarian : QLocale::English);
    QList<RecceContact> contacts;
    contacts << RecceContact{QStringLiteral("Location Manager"), QStringLiteral("Kovács Anna"), QStringLiteral("+36 30 ...")};
    QByteArray bytes = co_await buildReccePdf(c, contacts, date, QStringLiteral("Sunny day. High: 21°C Low: 10°C"),
                                              QStringLiteral("Sample"), stops, SunTimes::forDate(date), l10n);
    co_return bytes;
}

// One mutex for the whole process, so several screens share it. A function-local static is
// initialised once even when two worker threads arrive together.
QMutex &RecceSettingsScreenState::pdfRenderLock() {
    static QMutex mutex;
    return mutex;
}

// Turns a PDF into one PNG per page and returns an empty list if the document does not load, which
// render() treats as a failure. It runs on a worker thread and touches nothing of the screen.
QList<QByteArray> RecceSettingsScreenState::rasterize(const QByteArray &pdf, int dpi) {
    // Renders may overlap; the PDF renderer's library is driven by one of them at a time.
    QMutexLocker lock(&pdfRenderLock());
    QByteArray copy = pdf;
    // The document reads from this buffer while rendering. Declared first, the bytes and the
    // buffer are destroyed after doc, so the source outlives its reader.
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    QList<QByteArray> out;
    if (doc.status() != QPdfDocument::Status::Ready) return out;
    for (int i = 0; i < doc.pageCount(); ++i) {
        const QSizeF pt = doc.pagePointSize(i);
        // Page sizes are in points, 72 to the inch: at 144 dpi a page of 595 x 842 points becomes
        // 1190 x 1684 pixels.
        const QImage drawn = doc.render(i, (pt * dpi / 72.0).toSize());
        QImage paper(drawn.size(), QImage::Format_RGB32);
        paper.fill(Qt::white);
        // A rendered page can have a transparent background, so it is laid over white. The painter
        // is a temporary and ends with this statement, before the image is saved.
        QPainter(&paper).drawImage(0, 0, drawn);
        QByteArray png;
        QBuffer pb(&png);
        pb.open(QIODevice::WriteOnly);
        paper.save(&pb, "PNG");
        out << png;
    }
    return out;
}

// Runs one preview pass, from PDF to pages on screen. The screen can be closed, or a newer pass
// started, during either co_await. If pass 1 finishes after pass 2 has begun, it finds generation_
// at 2, not 1, and leaves without touching the pages or the spinner.
QCoro::Task<> RecceSettingsScreenState::render() {
    QPointer<RecceSettingsScreenState> self(this);
    const int mine = ++generation_;
    busy_ = true;
    refresh();
    try {
        const QByteArray pdf = co_await builder_(c_);
        if (!self) co_return;
        // Drawn and encoded on a worker thread. The future is made in a statement of its own: a
        // temporary inside the co_await expression is destroyed twice by this compiler.
        QFuture<QList<QByteArray>> work = QtConcurrent::run(&RecceSettingsScreenState::rasterize, pdf, int(kDpi));
        QList<QByteArray> pngs = co_await work;
        // self is tested first because generation_ is a member: once the screen is gone, reading
        // it would touch freed memory.
        if (!self || generation_ != mine) co_return;
        // Sends an empty result down the same path as a failed build, so the previous pages stay
        // and the spinner stops.
        if (pngs.isEmpty()) throw std::runtime_error("the preview has no pages");
        pages_ = std::move(pngs);
        busy_ = false;
        refresh();
        showPages();
    } catch (...) {
        // A failed render keeps the pages shown before; only the newest render ends the spinner.
        if (!self || generation_ != mine) co_return;
        busy_ = false;
        refresh();
    }
}

// Matches the labels to pages_ and fills them at the current zoom. Existing labels are reused, and
// surplus ones are deleted from the end, so after a change from three pages to two the first two
// keep their widgets.
void RecceSettingsScreenState::showPages() {
    if (pages_.isEmpty()) return;
    while (pageLabels_.size() > pages_.size()) delete pageLabels_.takeLast();
    while (pageLabels_.size() < pages_.size()) {
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("previewPage"));
        label->setStyleSheet(QStringLiteral("background: white; border: 1px solid rgba(0,0,0,40);"));
        // The current label count is the index right behind the last page and in front of the
        // trailing stretch.
        pageColumn_->insertWidget(pageLabels_.size(), label, 0, Qt::AlignHCenter);
        pageLabels_ << label;
    }
    // A page is 500 px wide at 100%, so a zoom of 1.25 gives 625; the height follows from the
    // picture's proportions.
    const int w = qRound(500 * zoom_);
    for (int i = 0; i < pages_.size(); ++i) {
        QImage img = QImage::fromData(pages_[i], "PNG");
        // The new picture takes the old one's place directly: no blank frame in between.
        pageLabels_[i]->setPixmap(QPixmap::fromImage(img.scaledToWidth(w, Qt::SmoothTransformation)));
        pageLabels_[i]->setFixedSize(pageLabels_[i]->pixmap().size());
    }
    pane_->setCurrentIndex(1);
}

// Opens the file dialog without blocking and goes on when it has finished. Cancelling, or closing
// the screen meanwhile, leaves the logo as it was.
QCoro::Task<> RecceSettingsScreenState::pickLogo() {
    QPointer<RecceSettingsScreenState> self(this);
    auto *dialog = new QFileDialog(this, pick(hu_, "Logó feltöltése", "Upload logo"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("logoFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("images (*.png *.jpg *.jpeg *.gif *.webp)"));
    QString path;
    // The lambda writes into a local of this coroutine, which stays alive while suspended. The
    // dialog reports the chosen file before it finishes, so path is filled when the await returns.
    connect(dialog, &QFileDialog::fileSelected, this, [&path](const QString &file) { path = file; });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted || path.isEmpty()) co_return;
    co_await self->setLogoFromFile(path);
}

// Reads a picture, shrinks it if needed and stores it in the config as PNG, whatever format it
// came in. A file that cannot be opened ends in the same message as one that is no picture, and
// the old logo stays. The result is true when the logo was set and the screen still exists after
// saving, even if the save failed.
QCoro::Task<bool> RecceSettingsScreenState::setLogoFromFile(QString path) {
    QPointer<RecceSettingsScreenState> self(this);
    QFile file(path);
    QImage img;
    if (file.open(QIODevice::ReadOnly)) img = QImage::fromData(file.readAll());
    if (img.isNull()) {
        showSnackBar(window(), pick(hu_, "Ez a fájl nem kép, nem lehet logó: %1", "This file is not a picture and cannot be a logo: %1")
                                   .arg(QFileInfo(path).fileName()));
        co_return false;
    }
    // It prints in a 52-point box: 600 px on the longer side is plenty.
    if (std::max(img.width(), img.height()) > kLogoSide)
        img = img.scaled(kLogoSide, kLogoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    c_.logo = png;
    changed();
    // Stored at once with every change made so far; a failure leaves the logo in the edit.
    try {
        co_await store_.save(c_);
    } catch (...) {
    }
    // Does not use a member, since the screen may have been closed during the save.
    co_return bool(self);
}

// Writes the config and emits saved(), which closes the dialog as accepted. BackendFailed still
// counts as saved, with a message, because the local copy was written. An exception skips the
// signal, which is what keeps the dialog open.
QCoro::Task<> RecceSettingsScreenState::save() {
    QPointer<RecceSettingsScreenState> self(this);
    // A failure to write the local copy is thrown: the screen stays open and the reporter hears.
    const ReccePdfConfigStore::SaveResult result = co_await store_.save(c_);
    if (!self) co_return;
    if (result == ReccePdfConfigStore::SaveResult::BackendFailed) {
        // This page is about to close, so the message goes to the window behind it: two parents
        // up, past the dialog. Without such a parent it falls back to the screen's own window.
        QWidget *back = parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget()->window() : window();
        showSnackBar(back, pick(hu_, "A beállítások ezen a gépen megmaradtak; a csapathoz a következő betöltéskor kerülnek fel.",
                                "The settings were kept on this computer; they reach the team at the next load."));
    }
    emit saved();
}

RecceSettingsScreen::RecceSettingsScreen(RecceePdfConfig &c, ReccePdfConfigStore store, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("recceSettingsPage"));
    const bool hu = PickerTexts::hungarianAt(parent);
    setWindowTitle(pick(hu, "Recce PDF beállítások", "Recce PDF settings"));
    // Takes the size of the parent's window, so the page covers it like a further screen of the
    // same application.
    if (QWidget *w = parent ? parent->window() : nullptr) resize(w->size());
    else resize(1200, 800);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("titleBar"));
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(14, 8, 14, 8);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(KvoIcons::icon(KvoGlyph::arrowLeft, KvoInk::muted(), 20));
    back->setAutoRaise(true);
    // Leaves without calling save(). The controls have already written into the caller's config,
    // and rejecting does not undo that.
    connect(back, &QToolButton::clicked, this, &QDialog::reject);
    h->addWidget(back);
    auto *title = new QLabel(pick(hu, "Recce PDF beállítások", "Recce PDF settings"), bar);
    QFont f = title->font();
    f.setBold(true);
    if (f.pixelSize() > 0) f.setPixelSize(qRound(f.pixelSize() * 1.25));
    else f.setPointSizeF(f.pointSizeF() * 1.25);
    title->setFont(f);
    h->addWidget(title, 1);
    auto *saveButton = new QPushButton(KvoIcons::icon(KvoGlyph::check, QColor(Qt::white), 18), pick(hu, "Mentés", "Save"), bar);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setProperty(kvoButtonProperty, KvoButton::filled);
    h->addWidget(saveButton);
    root->addWidget(bar);
    // The dialog has to be the direct parent of the state widget, as save() climbs two parents to
    // find the window behind.
    state_ = new RecceSettingsScreenState(c, std::move(store), this);
    root->addWidget(state_, 1);
    connect(saveButton, &QPushButton::clicked, this, [this] { runReported(state_->save(), QStringLiteral("recce settings save")); });
    connect(state_, &RecceSettingsScreenState::saved, this, &QDialog::accept);
}

// Shows the page and returns true if it was closed by a successful save, false if it was left by
// the back button. The config is edited in place and held by reference, so it has to outlive the
// page. The page deletes itself on closing and is not touched after the await.
QCoro::Task<bool> RecceSettingsScreen::showPage(QWidget *context, RecceePdfConfig &c, ReccePdfConfigStore store) {
    auto *page = new RecceSettingsScreen(c, std::move(store), context);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->open();
    const int code = co_await DialogFinished(page);
    co_return code == QDialog::Accepted;
}
