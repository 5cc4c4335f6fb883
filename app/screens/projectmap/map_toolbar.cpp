/*
 * Builds a row of tool buttons with the controls of a running draft, and paints it from a
 * MapViewState. Presses go straight to the owner's callbacks and change nothing here, so a newly
 * chosen tool shows as active after the owner's next sync. The tool buttons stand in the order of
 * kTools, and sync pairs button and table entry by index. setCompact and sync both finish by
 * fitting the texts, because the room a label may take depends on the width mode as well as on its
 * text.
 */
#include "screens/projectmap/map_toolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "screens/locations/picker_texts.h"
#include "services/projectmap/map_geometry.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"

using PickerTexts::pick;

namespace {

constexpr QRgb kAccent = 0xFF0E7C7B;

// glyph is a bare code point, cast to KvoGlyph when sync makes the icon.
struct ToolRow {
    MapTool tool;
    char16_t glyph;
    const char *hu;
    const char *en;
};

// The order here is the order on the bar. The constructor appends one button per entry and sync
// reads kTools[i] for tools_[i], so a new entry needs no further list to be kept in step.
const ToolRow kTools[] = {
    {MapTool::select, 0xF1B7, "Kijelölés", "Select"},  // cursor-pointer
    {MapTool::pin, 0xF651, "Pin", "Pin"},              // map-marker-plus
    {MapTool::line, 0xF561, "Vonal", "Line"},          // vector-polyline
    {MapTool::polygon, 0xF560, "Terület", "Area"},     // vector-polygon
    {MapTool::measure, 0xF46D, "Mérés", "Measure"},    // ruler
};

QString toolButtonStyle(bool active) {
    return active ? QStringLiteral("QToolButton { background: %1; border-radius: 10px; border: none; }")
                        .arg(QColor::fromRgba(kAccent).name())
                  : QStringLiteral("QToolButton { background: transparent; border-radius: 10px; "
                                   "border: none; } QToolButton:hover { background: rgba(128,128,"
                                   "128,40); }");
}

}  // namespace

// The callbacks are invoked without a test, and calling an empty std::function throws, so the
// owner has to set tool, done and cancel.
MapToolbar::MapToolbar(Actions actions, QWidget *parent)
    : GlassPanel(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("mapToolbar"));
    const bool hu = PickerTexts::hungarianAt(parent);
    hu_ = hu;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    for (const ToolRow &t : kTools) {
        auto *b = new QToolButton(this);
        // The name carries the enum value of the tool, not its place in the row, so reordering
        // kTools leaves the names as they are.
        b->setObjectName(QStringLiteral("tool_%1").arg(int(t.tool)));
        b->setToolTip(pick(hu, t.hu, t.en));
        b->setFixedSize(38, 38);
        b->setIconSize(QSize(22, 22));
        b->setCursor(Qt::PointingHandCursor);
        const MapTool tool = t.tool;
        connect(b, &QToolButton::clicked, this, [this, tool] { actions_.tool(tool); });
        row->addWidget(b);
        tools_.append(b);
    }
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("draftStatus"));
    status_->setContentsMargins(8, 0, 4, 0);
    row->addWidget(status_);
    done_ = new QToolButton(this);
    done_->setObjectName(QStringLiteral("finishDraft"));
    done_->setText(pick(hu, "Kész", "Done"));
    done_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    done_->setCursor(Qt::PointingHandCursor);
    connect(done_, &QToolButton::clicked, this, [this] { actions_.done(); });
    row->addWidget(done_);
    cancel_ = new QToolButton(this);
    cancel_->setObjectName(QStringLiteral("cancelDraft"));
    cancel_->setText(pick(hu, "Mégse", "Cancel"));
    cancel_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    cancel_->setCursor(Qt::PointingHandCursor);
    connect(cancel_, &QToolButton::clicked, this, [this] { actions_.cancel(); });
    row->addWidget(cancel_);
    moveHint_ = new QLabel(pick(hu, "Kattints az új helyre", "Click the new position"), this);
    moveHint_->setObjectName(QStringLiteral("moveHint"));
    moveHint_->setContentsMargins(8, 0, 6, 0);
    moveHint_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;")
                                 .arg(QColor::fromRgba(kAccent).name()));
    row->addWidget(moveHint_);
}

QString MapToolbar::statusText(bool hu, MapTool tool, const QList<LatLng> &draft) {
    // The prompt comes before the look at the tool, so a measurement without points shows no
    // length. With three points a line reads "3 pont", and a measurement adds " · " and the
    // length.
    if (draft.isEmpty())
        return pick(hu, "Kattints a térképre pontokért", "Click the map to add points");
    QString text = QString::number(draft.size()) + QLatin1Char(' ') + pick(hu, "pont", "points");
    if (tool == MapTool::measure)
        text += QStringLiteral(" · ") + map_geometry::fmtLen(map_geometry::lengthM(draft));
    return text;
}

void MapToolbar::setCompact(bool compact) {
    // The layout asks for the wide form on each pass before it decides, so a repeated request has
    // to cost nothing.
    if (compact == compact_) return;
    compact_ = compact;
    const int side = compact ? 32 : 38;
    for (QToolButton *b : tools_) {
        b->setFixedSize(side, side);
        b->setIconSize(compact ? QSize(20, 20) : QSize(22, 22));
    }
    const auto style = compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon;
    done_->setToolButtonStyle(style);
    cancel_->setToolButtonStyle(style);
    // Without their texts the two buttons need a tool tip to tell what they do; with the text
    // visible it is cleared again.
    done_->setToolTip(compact ? done_->text() : QString());
    cancel_->setToolTip(compact ? cancel_->text() : QString());
    fitTexts();
}

// Narrow, a text wider than 140 pixels wraps; a shorter one keeps its own width.
void MapToolbar::fitTexts() {
    for (QLabel *label : {status_, moveHint_}) {
        // The 8 pixels count as part of the width: a text of 130 pixels gives 138 and stays on one
        // line, one of 135 gives 143 and wraps when compact.
        const int natural = label->fontMetrics().horizontalAdvance(label->text()) + 8;
        const bool wrap = compact_ && natural > 140;
        label->setWordWrap(wrap);
        if (wrap) {
            label->setFixedWidth(140);
        } else {
            // setFixedWidth pins the minimum and the maximum, so both are released here; otherwise
            // a label wrapped once would stay 140 pixels wide.
            label->setMinimumWidth(0);
            label->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
}

void MapToolbar::sync(const MapViewState &s) {
    const QColor ink = map_markers::inkColor();
    for (int i = 0; i < tools_.size(); ++i) {
        const bool active = kTools[i].tool == s.tool;
        tools_[i]->setStyleSheet(toolButtonStyle(active));
        tools_[i]->setIcon(KvoIcons::icon(static_cast<KvoGlyph>(kTools[i].glyph),
                                          active ? QColor(Qt::white) : ink, 22));
    }
    const bool drawing =
        s.tool == MapTool::line || s.tool == MapTool::polygon || s.tool == MapTool::measure;
    status_->setVisible(drawing);
    status_->setText(statusText(hu_, s.tool, s.draft));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    done_->setVisible(drawing && s.tool != MapTool::measure);
    // An area needs three points and a line two. For the other tools the result has no effect, as
    // the button is hidden.
    done_->setEnabled(s.draft.size() >= (s.tool == MapTool::polygon ? 3 : 2));
    done_->setIcon(KvoIcons::icon(KvoGlyph::check, ink, 18));
    cancel_->setVisible(drawing);
    cancel_->setIcon(KvoIcons::icon(KvoGlyph::close, ink, 18));
    const QString buttonStyle = QStringLiteral("QToolButton { color: %1; padding: 4px 8px; }").arg(ink.name());
    done_->setStyleSheet(buttonStyle);
    cancel_->setStyleSheet(buttonStyle);
    // Either a pin waiting for its new place or a chosen corner of a drawing makes the next tap a
    // move.
    moveHint_->setVisible(s.movePin || s.vertexIdx.has_value());
    fitTexts();
    // Comes last: the shown widgets, their texts and the label widths above decide the size.
    adjustSize();
}
