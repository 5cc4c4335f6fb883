/*
 * Keeps a child widget over its parent area, sized to what it shows at the moment: the round
 * button or the chat panel. toggle() creates or drops the panel, and place() then sets the
 * geometry for whichever is there; resizes of the parent reach place() through the event filter.
 * The button turns mouse events into distances from the press point and hands them to
 * dragButton(), which stores a place when the drag ends. A press that stays under the drag
 * distance goes to toggle() instead.
 */
#include "screens/ai/ai_chat_launcher.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <algorithm>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/backend/backend_client.h"
#include "screens/ai/chat_panel.h"
#include "services/ai/ai_chat_controller.h"
#include "shell/shell_tabs.h"
#include "theme/kvo_icons.h"

namespace {
// The floating panel's distance from the area's edges.
constexpr int kPanelMargin = 16;

// The button place stored by an earlier drag: both keys, or none.
std::optional<QPointF> storedButtonPlace() {
    const std::unique_ptr<QSettings> store = AppPaths::settings();
    if (!store) return std::nullopt;
    bool okX = false, okY = false;
    const double x = store->value(QStringLiteral("ai_btn_dx")).toDouble(&okX);
    const double y = store->value(QStringLiteral("ai_btn_dy")).toDouble(&okY);
    if (!okX || !okY) return std::nullopt;
    return QPointF(x, y);
}
}  // namespace

AiChatLauncher::AiChatLauncher(QWidget *parent, bool showButton, backend::BackendClient *client)
    : QWidget(parent) {
    setObjectName(QStringLiteral("aiChatLauncher"));
    hide();
    // With neither a given client nor an application instance, controller_ stays null and toggle()
    // opens nothing.
    if (!client && backend::BackendClient::hasInstance()) client = &backend::BackendClient::instance();
    if (client) controller_ = new AiChatController(*client, this);
    // A child gets no event when its parent is resized, so the parent's own events are watched.
    if (parent) parent->installEventFilter(this);
    aiChatNyitasKeres().listen(this, [this] { toggle(); });
    if (showButton) {
        button_ = new LauncherButton(this, this);
        buttonPos_ = storedButtonPlace();
        place();
        show();
        raise();
    }
}

AiChatLauncher::~AiChatLauncher() = default;

void AiChatLauncher::toggle() {
    if (panel_) {
        // The panel's close button reaches this through its callback, so the panel must outlive
        // the running click. panel_ is cleared by hand because place() below takes the button's
        // branch when it is null.
        panel_->deleteLater();
        panel_ = nullptr;
        if (button_) {
            button_->show();
            place();
        } else {
            hide();
        }
        return;
    }
    if (!controller_) return;
    if (button_) button_->hide();
    panel_ = new ChatPanel(controller_, [this] { toggle(); }, false, this);
    panel_->onResized = [this] { place(); };
    panel_->show();
    // Placed before it is shown, so the layer does not appear first with the button's geometry.
    place();
    show();
    raise();
}

QPoint AiChatLauncher::buttonPlace(QSize area, std::optional<QPointF> stored) {
    const QPointF p = stored.value_or(QPointF(area.width() - kButton - kMargin,
                                              area.height() - kButton - kMargin));
    // std::clamp needs its upper bound not below the lower one, which a tiny area would break: at
    // width 60 the sum is 60 - 56 - 20 = -16, raised here to 20. In an area 1000 wide the bound is
    // 924, so a stored 2000 is shown at 924.
    const int maxX = std::max(kMargin, area.width() - kButton - kMargin);
    const int maxY = std::max(kMargin, area.height() - kButton - kMargin);
    return QPoint(std::clamp(int(std::lround(p.x())), kMargin, maxX),
                  std::clamp(int(std::lround(p.y())), kMargin, maxY));
}

void AiChatLauncher::dragButton(QPointF delta, bool done) {
    QWidget *area = parentWidget();
    if (!area) return;
    // The start is fixed at the first report of a drag, since each delta is measured from the
    // press point: from 924, deltas of -10 and then -30 end at 894, not 884.
    if (!dragging_) {
        dragging_ = true;
        dragStart_ = buttonPos_.value_or(QPointF(buttonPlace(area->size(), std::nullopt)));
    }
    buttonPos_ = dragStart_ + delta;
    if (done) {
        // Cleared before place() below, so a button dropped outside the area snaps back inside it.
        dragging_ = false;
        const QPoint shown = buttonPlace(area->size(), buttonPos_);
        saveUiPref(QStringLiteral("ai_btn_dx"), double(shown.x()));
        saveUiPref(QStringLiteral("ai_btn_dy"), double(shown.y()));
    }
    place();
    if (button_) button_->update();
}

void AiChatLauncher::place() {
    QWidget *area = parentWidget();
    if (!area) return;
    if (!panel_) {
        if (!button_) return;
        // While dragged the button follows the pointer unclamped; otherwise it is kept inside.
        const QPoint at = dragging_ && buttonPos_ ? buttonPos_->toPoint()
                                                  : buttonPlace(area->size(), buttonPos_);
        setGeometry(at.x(), at.y(), kButton, kButton);
        button_->setGeometry(0, 0, kButton, kButton);
        return;
    }
    const QSize s = panel_->panelSize();
    // Cut to the area less both margins: a width of 400 leaves at most 368, and a very narrow area
    // gives 0 rather than a negative size.
    const int w = std::min(s.width(), std::max(0, area->width() - 2 * kPanelMargin));
    const int h = std::min(s.height(), std::max(0, area->height() - 2 * kPanelMargin));
    // Anchored at the bottom right corner: a drag of the top-left handle grows it up and left.
    setGeometry(area->width() - kPanelMargin - w, area->height() - kPanelMargin - h, w, h);
    panel_->setFixedSize(w, h);
    panel_->move(0, 0);
}

bool AiChatLauncher::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

// ---- LauncherButton

LauncherButton::LauncherButton(AiChatLauncher *launcher, QWidget *parent)
    : QWidget(parent), launcher_(launcher) {
    setObjectName(QStringLiteral("aiLauncherButton"));
    setFixedSize(AiChatLauncher::kButton, AiChatLauncher::kButton);
    setCursor(Qt::PointingHandCursor);
}

void LauncherButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn at 60 % while dragged.
    p.setOpacity(moved_ ? 0.6 : 1.0);
    // The uneven inset makes a 52 pixel circle and leaves 3 pixels below it, so the shadow, drawn
    // 2 lower, still fits in the widget.
    const QRectF disc = QRectF(rect()).adjusted(2, 1, -2, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(disc.translated(0, 2));
    p.setBrush(QColor::fromRgba(0xFF1F1F1F));
    p.drawEllipse(disc);
    const QPixmap icon = KvoIcons::pixmap(KvoGlyph::robot, Qt::white, 26);
    p.drawPixmap(QPointF(disc.center().x() - 13, disc.center().y() - 13), icon);
}

void LauncherButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    // Global coordinates, because the widget moves along with the drag and local ones would shift
    // under the pointer.
    pressAt_ = event->globalPosition();
    moved_ = false;
}

void LauncherButton::mouseMoveEvent(QMouseEvent *event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF delta = event->globalPosition() - pressAt_;
    // The distance is tested just until the drag has begun; after that small deltas count too, so
    // the button can be brought back to its start.
    if (!moved_ && delta.manhattanLength() < QApplication::startDragDistance()) return;
    moved_ = true;
    launcher_->dragButton(delta, false);
}

void LauncherButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    if (moved_) {
        launcher_->dragButton(event->globalPosition() - pressAt_, true);
        moved_ = false;
        update();
        return;
    }
    launcher_->toggle();
}
