/*
 * Shows a contract's state from a JSON map in two ways: a status line with a pill and a three-step
 * progress line, and a row of pickers that change the stage of each step. The status line hands
 * its map to the pill and the progress line through build(). In the pickers a choice travels from
 * the menu through the chosen signal to ContractStageRows, which edits the caller's map at once,
 * redraws the pickers from it and then waits for the callback. If that fails and no later choice
 * of the step has come, the step goes back to its remembered values.
 */
#include "widgets/contract_status_line.h"

#include <QAction>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>
#include <algorithm>
#include <utility>

#include "l10n/i18n_runtime.h"
#include "services/frame/error_reporter.h"
#include "theme/kvo_ink.h"
#include "services/frame/run_reported.h"

namespace {

QColor withAlpha(QRgb rgb, qreal alpha) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(alpha));
    return c;
}

// The surface a node or an empty picker stands on.
QColor surface() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF073B3B : 0xFFFFFFFF);
}

// The main text colour where a picker has no accent.
QColor mainText() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFFE9F2F1 : 0xDE000000);
}

void drawGlyph(QPainter &p, KvoGlyph glyph, const QRectF &box, const QColor &color, qreal px) {
    QFont font(KvoIcons::family());
    // setPixelSize() needs a value above zero, hence the lower bound of 1. The save and restore
    // around the drawing leave the caller's font and pen as they were.
    font.setPixelSize(std::max(1, qRound(px)));
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString(QChar(char16_t(glyph))));
    p.restore();
}

// The text in at most `maxLines` lines of `width`, the last one cut with an ellipsis.
QStringList wrapLines(const QString &text, const QFont &font, qreal width, int maxLines) {
    QStringList out;
    if (width <= 0 || text.isEmpty()) return out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int start = 0;
    while (out.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last line allowed takes all the text that is left, not just the part that would wrap
        // here, so that elidedText() can see the overflow and mark it. Text that fits comes back
        // unchanged, and a text that ends sooner leaves the loop at the invalid line.
        if (out.size() == maxLines - 1) {
            out << QFontMetricsF(font).elidedText(text.mid(start), Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
        start = line.textStart() + line.textLength();
    }
    layout.endLayout();
    return out;
}

// boxHeight() and paintEvent() both build on these, so the fixed height and the painted lines
// change together.
constexpr qreal kPickerPad = 10;
constexpr qreal kFirstLine = 18;
constexpr qreal kLineGap = 4;
constexpr qreal kSecondSize = 11.5;
constexpr qreal kSecondLineHeight = 1.2;

QFont secondFont(bool bold) {
    return KvoFonts::font(KvoFonts::body(), kSecondSize, bold ? 700 : 400);
}

}  // namespace

KvoGlyph contractGlyph(ContractIkon ikon) {
    switch (ikon) {
    case ContractIkon::dokumentum:
        return KvoGlyph::document;
    case ContractIkon::nyugta:
        return KvoGlyph::receipt;
    case ContractIkon::bankjegyek:
        break;
    }
    return KvoGlyph::payments;
}

// --- the progress line ---

ContractLineGeometry ContractLineGeometry::of(qreal width, qreal r, qreal progress) {
    // With width 200, radius 9 and progress 0.5 the track starts at 9 and is 182 long, the fill is
    // 91 and the nodes start at 0, 91 and 182. The fill then ends at 100, the centre of the middle
    // node.
    ContractLineGeometry g;
    g.r = r;
    // A widget narrower than one node gets an empty track instead of a negative one.
    const qreal w = std::max<qreal>(0, width - 2 * r);
    const qreal p = std::clamp<qreal>(progress, 0, 1);
    g.trackX = r;
    g.trackWidth = w;
    g.trackTop = r - 1.5;
    g.fillWidth = w * p;
    g.nodeX = {0, width / 2 - r, w};
    return g;
}

ContractProgressLine::ContractProgressLine(qreal radius, QWidget *parent)
    : QWidget(parent), r_(radius) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(qCeil(2 * r_));
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(kAnimationMs);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        shown_ = v.toReal();
        update();
    });
}

void ContractProgressLine::setContractStatus(const QJsonObject &map) {
    const QList<ContractLepes> &lepesek = contractLepesek();
    // The circles change at once; only the fill is animated. The loop needs at least three steps
    // in contractLepesek(), as at() does not allow an index past the end.
    for (int i = 0; i < 3; ++i) done_[size_t(i)] = contractLepesKesz(map, lepesek.at(i).kulcs);
    const qreal p = std::clamp<qreal>(contractHaladas(map), 0, 1);
    if (first_) {
        // The first status is shown in place, without running up from zero.
        first_ = false;
        target_ = shown_ = p;
    } else if (p != target_) {
        target_ = p;
        anim_->stop();
        // Starting from the value on screen avoids a jump when a run is cut short: at 0.2 on the
        // way to 0.5, a new target of 1 runs from 0.2 to 1.
        anim_->setStartValue(shown_);
        anim_->setEndValue(p);
        anim_->start();
    }
    // A step's circle can change while the progress does not, so the repaint does not depend on
    // the animation.
    update();
}

void ContractProgressLine::kor(QPainter &p, const QPointF &topLeft, qreal r, bool done) {
    const QRectF box(topLeft, QSizeF(2 * r, 2 * r));
    const QRectF ring = box.adjusted(1, 1, -1, -1);  // the 2-pixel border inside the box
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (done) {
        const QColor green = QColor::fromRgba(ContractSzin::zold);
        p.setPen(QPen(green, 2));
        p.setBrush(green);
        p.drawEllipse(ring);
        drawGlyph(p, KvoGlyph::check, box, Qt::white, r + 1.5);
    } else {
        p.setPen(QPen(KvoInk::line(), 2));
        p.setBrush(surface());
        p.drawEllipse(ring);
    }
    p.restore();
}

void ContractProgressLine::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ContractLineGeometry g = ContractLineGeometry::of(width(), r_, shown_);
    p.setPen(Qt::NoPen);
    p.setBrush(KvoInk::line());
    p.drawRoundedRect(QRectF(g.trackX, g.trackTop, g.trackWidth, 3), 2, 2);
    if (g.fillWidth > 0) {
        // The gradient spans the filled part alone, so the full green sits at its head whatever
        // the progress.
        QLinearGradient grad(g.trackX, 0, g.trackX + g.fillWidth, 0);
        grad.setColorAt(0, withAlpha(ContractSzin::zold, 0.35));
        grad.setColorAt(1, QColor::fromRgba(ContractSzin::zold));
        p.setBrush(grad);
        p.drawRoundedRect(QRectF(g.trackX, g.trackTop, g.fillWidth, 3), 2, 2);
    }
    // The filled circles come last and cover the track's ends, which run to the centres of the
    // outer two.
    for (int i = 0; i < 3; ++i) kor(p, QPointF(g.nodeX[size_t(i)], 0), r_, done_[size_t(i)]);
}

QSize ContractProgressLine::sizeHint() const {
    return QSize(qCeil(12 * r_), qCeil(2 * r_));
}

QSize ContractProgressLine::minimumSizeHint() const {
    return QSize(0, qCeil(2 * r_));
}

// --- the status line ---

namespace {

// The rounded pill with the overall status: a dot and the label, in the status colour.
class ContractPill : public QWidget {
public:
    explicit ContractPill(QWidget *parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void set(const QString &text, const QColor &color) {
        text_ = text;
        color_ = color;
        // With a fixed size policy the pill gets a new width only when the layout is told to ask
        // sizeHint() again.
        updateGeometry();
        update();
    }
    const QString &text() const { return text_; }
    const QColor &color() const { return color_; }

    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        // Left margin 10, dot 8, gap 6, text, right margin 12. paintEvent() starts the text at 24,
        // the sum of the first three, and leaves 10 at the right, so the text has 2 pixels to
        // spare.
        return QSize(qCeil(10 + 8 + 6 + fm.horizontalAdvance(text_) + 12),
                     qCeil(std::max<qreal>(22, fm.height() + 8)));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards puts the 1-pixel border on whole pixels and keeps it within the
        // widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = color_, border = color_;
        fill.setAlphaF(0.12f);
        border.setAlphaF(0.5f);
        const qreal radius = std::min<qreal>(20, box.height() / 2);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, radius, radius);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(QRectF(10, height() / 2.0 - 4, 8, 8));
        p.setPen(color_);
        p.setFont(font());
        p.drawText(QRectF(24, 0, width() - 24 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text_);
    }

private:
    QString text_;
    QColor color_;
};

}  // namespace

// The compact form has the progress line alone, so build(), pillText() and pillColor() test for
// the parts it lacks before using them.
ContractStatusLine::ContractStatusLine(QJsonObject contractStatus, bool compact, QWidget *parent)
    : QWidget(parent), map_(std::move(contractStatus)), compact_(compact) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!compact_) {
        auto *pill = new ContractPill(this);
        pill->setObjectName(QStringLiteral("contractPill"));
        pill->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 700));
        pill_ = pill;
        layout->addWidget(pill_, 0, Qt::AlignLeft);
        layout->addSpacing(10);
    }
    line_ = new ContractProgressLine(compact_ ? 7 : 9, this);
    line_->setObjectName(QStringLiteral("contractProgress"));
    layout->addWidget(line_);
    if (!compact_) {
        layout->addSpacing(4);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const Qt::Alignment aligns[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
        for (int i = 0; i < 3; ++i) {
            auto *caption = new QLabel(this);
            caption->setObjectName(QStringLiteral("caption_") + contractLepesek().at(i).kulcs);
            caption->setAlignment(aligns[i] | Qt::AlignTop);
            // Ignored width with equal stretch gives each caption a third of the row however long
            // its text, so the left, centre and right alignments stay under the three nodes.
            caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            cimkeStilus().applyTo(caption);
            captions_[size_t(i)] = caption;
            row->addWidget(caption, 1);
        }
        layout->addLayout(row);
    }
    // This is the progress line's first status, so it appears without animation; later ones from
    // setContractStatus() can animate.
    build();
}

void ContractStatusLine::setContractStatus(const QJsonObject &map) {
    map_ = map;
    build();
}

void ContractStatusLine::build() {
    if (pill_) static_cast<ContractPill *>(pill_)->set(contractCimke(map_), contractSzin(map_));
    line_->setContractStatus(map_);
    for (int i = 0; i < 3; ++i) {
        if (captions_[size_t(i)])
            captions_[size_t(i)]->setText(kestrova::tr(contractLepesek().at(i).cimke));
    }
}

QString ContractStatusLine::pillText() const {
    return pill_ ? static_cast<ContractPill *>(pill_)->text() : QString();
}

QColor ContractStatusLine::pillColor() const {
    return pill_ ? static_cast<ContractPill *>(pill_)->color() : QColor();
}

KvoTextStyle ContractStatusLine::cimkeStilus() {
    KvoTextStyle style;
    style.color = KvoInk::muted();
    style.sizePx = 9.5;
    style.font = KvoFonts::font(KvoFonts::body(), 9.5, 600);
    return style;
}

// --- the stage pickers ---

ContractStagePicker::ContractStagePicker(QString step, QString label, QWidget *parent)
    : QAbstractButton(parent), step_(std::move(step)), label_(std::move(label)) {
    // The argument has been moved into step_, so the name is built from the member.
    setObjectName(QStringLiteral("picker_") + step_);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(boxHeight());
    connect(this, &QAbstractButton::clicked, this, &ContractStagePicker::openMenu);
}

int ContractStagePicker::boxHeight() {
    // Two lines in the bold font are reserved whatever the stage text, so the box keeps its height
    // when the stage changes. The rest takes 20 + 18 + 4 = 42 pixels.
    const qreal second = QFontMetricsF(secondFont(true)).height() * kSecondLineHeight;
    return qCeil(2 * kPickerPad + kFirstLine + kLineGap + 2 * second);
}

// Done wins over the stage text: a finished step is green even with no stage, and then shows
// "Nincs még" in normal weight. The position is kept for makeMenu(), the look, accent and second
// line for paintEvent().
void ContractStagePicker::read(const QJsonObject &map) {
    const bool done = contractLepesKesz(map, step_);
    const std::optional<QString> stage = contractAllapotCimke(map, step_);
    position_ = contractAllapotPozicio(map, step_);
    if (done) {
        look_ = Look::done;
        accent_ = QColor::fromRgba(ContractSzin::zold);
        second_ = stage ? *stage : kestrova::tr(QStringLiteral("Nincs még"));
        bold_ = stage.has_value();
    } else if (stage) {
        look_ = Look::inProgress;
        accent_ = QColor::fromRgba(ContractSzin::borostyan);
        second_ = *stage;
        bold_ = true;
    } else {
        look_ = Look::empty;
        // An invalid colour stands for no accent; paintEvent() tests it with isValid() and falls
        // back to the neutral inks.
        accent_ = QColor();
        second_ = kestrova::tr(QStringLiteral("Nincs még"));
        bold_ = false;
    }
    setToolTip(kestrova::tr(label_));
    setText(kestrova::tr(label_));
    update();
}

QMenu *ContractStagePicker::makeMenu(QWidget *parent) const {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("stageMenu_") + step_);
    QAction *none = menu->addAction(KvoIcons::icon(KvoGlyph::minus, KvoInk::muted(), 18),
                                    kestrova::tr(QStringLiteral("Nincs még")));
    // The empty key marks the entry that clears the stage; openMenu() turns it into no value.
    none->setData(QString());
    menu->addSeparator();
    const QList<ContractAllapot> &stages = contractAllapotok(step_);
    const QIcon reachedIcon =
        KvoIcons::icon(KvoGlyph::checkCircle, QColor::fromRgba(ContractSzin::zold), 18);
    const QIcon laterIcon = KvoIcons::icon(KvoGlyph::radioBlank, KvoInk::faint(), 18);
    for (int i = 0; i < stages.size(); ++i) {
        // With position 2 the first three entries carry the green tick and the third is extra
        // bold; a negative position marks none.
        const bool reached = position_ >= 0 && i <= position_;
        QAction *a =
            menu->addAction(reached ? reachedIcon : laterIcon, kestrova::tr(stages.at(i).cimke));
        a->setData(stages.at(i).kulcs);
        a->setProperty("reached", reached);
        QFont f = menu->font();
        f.setWeight(i == position_ ? QFont::ExtraBold : QFont::Normal);
        a->setFont(f);
    }
    return menu;
}

void ContractStagePicker::openMenu() {
    QMenu *menu = makeMenu(this);
    // popup() returns at once, so the menu cannot live on the stack and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ContractStagePicker> self(this);
    connect(menu, &QMenu::triggered, this, [self](QAction *a) {
        if (!self) return;
        const QString key = a->data().toString();
        emit self->chosen(self->step_, key.isEmpty() ? std::nullopt : std::optional<QString>(key));
    });
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void ContractStagePicker::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = KvoInk::isDark();
    QColor border, background, iconColor;
    switch (look_) {
    case Look::done:
        border = accent_;
        background = QColor::fromRgba(dark ? 0xFF11402B : 0xFFE7F5EC);
        iconColor = accent_;
        break;
    case Look::inProgress:
        border = accent_;
        background = withAlpha(ContractSzin::borostyan, 0.09);
        iconColor = accent_;
        break;
    case Look::empty:
        border = KvoInk::line();
        background = surface();
        iconColor = KvoInk::faint();
        break;
    }
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(background);
    p.drawRoundedRect(box, 9, 9);

    // First line: the icon and the step's label.
    const qreal x = kPickerPad;
    const qreal inner = width() - 2 * kPickerPad;
    const KvoGlyph glyph = look_ == Look::done ? KvoGlyph::checkCircle
                                                : contractGlyph(contractIkon(step_));
    drawGlyph(p, glyph, QRectF(x, kPickerPad + 1, 16, 16), iconColor, 16);
    QFont labelFont = KvoFonts::font(KvoFonts::body(), 12.5, look_ == Look::done ? 700 : 600);
    p.setFont(labelFont);
    p.setPen(accent_.isValid() ? accent_ : mainText());
    const QRectF labelBox(x + 22, kPickerPad, std::max<qreal>(0, inner - 22), kFirstLine);
    p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(labelFont).elidedText(text(), Qt::ElideRight, labelBox.width()));

    // Second line: the stage text in at most two lines, then the down arrow.
    const QFont f = secondFont(bold_);
    QColor secondColor = accent_.isValid() ? accent_ : KvoInk::muted();
    const qreal lineH = QFontMetricsF(f).height() * kSecondLineHeight;
    const qreal arrow = 16;
    const QStringList lines = wrapLines(second_, f, std::max<qreal>(0, inner - arrow - 2), 2);
    p.setFont(f);
    p.setPen(secondColor);
    qreal y = kPickerPad + kFirstLine + kLineGap;
    for (const QString &line : lines) {
        p.drawText(QRectF(x, y, inner - arrow - 2, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   line);
        y += lineH;
    }
    // The arrow is centred on the first stage line, also when the text takes two.
    drawGlyph(p, KvoGlyph::menuDown,
              QRectF(width() - kPickerPad - arrow, kPickerPad + kFirstLine + kLineGap, arrow, lineH),
              KvoInk::faint(), arrow);
}

QSize ContractStagePicker::sizeHint() const {
    return QSize(150, boxHeight());
}

QSize ContractStagePicker::minimumSizeHint() const {
    return QSize(60, boxHeight());
}

// The map belongs to the caller, is edited in place and must outlive this control. stored_ is a
// separate copy taken before any choice, which valaszt() goes back to when a write fails.
ContractStageRows::ContractStageRows(QJsonObject *contractStatus, ContractChanged onChanged,
                                     QWidget *parent)
    : QWidget(parent),
      map_(contractStatus),
      onChanged_(std::move(onChanged)),
      stored_(contractStatus ? *contractStatus : QJsonObject()) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const ContractLepes &l : contractLepesek()) row->addWidget(sor(l.kulcs, l.cimke), 1);
    build();
}

ContractStagePicker *ContractStageRows::sor(const QString &step, const QString &label) {
    auto *picker = new ContractStagePicker(step, label, this);
    connect(picker, &ContractStagePicker::chosen, this,
            [this](const QString &s, const std::optional<QString> &key) {
                runReported(valaszt(s, key), QStringLiteral("contract stage choice"));
            });
    pickers_.insert(step, picker);
    return picker;
}

void ContractStageRows::build() {
    if (!map_) return;
    for (ContractStagePicker *picker : std::as_const(pickers_)) picker->read(*map_);
}

// The choice shows at once and is undone if the write fails. The parameters are taken by value
// because the slot's references may be gone by the time the coroutine resumes.
QCoro::Task<> ContractStageRows::valaszt(QString step, std::optional<QString> key) {
    if (!map_) co_return;
    if (key && key->isEmpty()) key.reset();
    // A cleared stage or a key not in the step's list counts as not done.
    bool done = false;
    if (key) {
        for (const ContractAllapot &a : contractAllapotok(step)) {
            if (a.kulcs == *key) {
                done = a.kesz;
                break;
            }
        }
    }
    QJsonObject *map = map_;
    const QString mezo = contractAllapotMezo(step);
    // Clearing writes an explicit null, so the field stays in the map.
    map->insert(mezo, key ? QJsonValue(*key) : QJsonValue(QJsonValue::Null));
    map->insert(step, done);
    // Each choice of a step gets the next number. If choice 1 fails while choice 2 is waiting, the
    // counter reads 2 and choice 1 leaves the newer value alone; other steps have their own
    // counters.
    const quint64 mine = ++generation_[step];
    build();

    QPointer<ContractStageRows> self(this);
    const ContractChanged onChanged = onChanged_;  // this control may go while the write runs
    if (!onChanged) co_return;
    std::exception_ptr failure;
    try {
        co_await onChanged(map);
    } catch (...) {
        // The exception is held so that the rollback can run first and the task can still pass it
        // on.
        failure = std::current_exception();
    }
    // self must be tested first, since generation_ and stored_ are gone with the control.
    const bool latest = self && generation_.value(step) == mine;
    if (!failure) {
        // Stored: unless a later choice of this step came since, this is its stored value.
        if (latest) {
            stored_.insert(mezo, map->value(mezo));
            stored_.insert(step, map->value(step));
        }
        co_return;
    }
    // Not stored: show what was last stored, unless a later choice of this step replaced it.
    if (latest) {
        // A key that is absent from stored_ is removed again, not set to null.
        auto restore = [map, this](const QString &k) {
            if (stored_.contains(k))
                map->insert(k, stored_.value(k));
            else
                map->remove(k);
        };
        restore(mezo);
        restore(step);
        build();
    }
    // The failure goes on to whoever awaits the task, also when the control is gone or a newer
    // choice stands.
    std::rethrow_exception(failure);
}
