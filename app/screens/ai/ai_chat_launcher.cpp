#include "screens/ai/ai_chat_launcher.h"

#include <QEvent>
#include <algorithm>

#include "platform/backend/backend_client.h"
#include "screens/ai/chat_panel.h"
#include "services/ai/ai_chat_controller.h"
#include "shell/shell_tabs.h"

namespace {
constexpr int kMargin = 16;
}

AiChatLauncher::AiChatLauncher(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("aiChatLauncher"));
    hide();
    if (backend::BackendClient::hasInstance()) controller_ = new AiChatController(this);
    if (parent) parent->installEventFilter(this);
    aiChatNyitasKeres().listen(this, [this] { toggle(); });
}

AiChatLauncher::~AiChatLauncher() = default;

void AiChatLauncher::toggle() {
    if (panel_) {
        panel_->deleteLater();
        panel_ = nullptr;
        hide();
        return;
    }
    if (!controller_) return;
    panel_ = new ChatPanel(controller_, [this] { toggle(); }, false, this);
    panel_->onResized = [this] { place(); };
    panel_->show();
    place();
    show();
    raise();
}

void AiChatLauncher::place() {
    QWidget *area = parentWidget();
    if (!panel_ || !area) return;
    const QSize s = panel_->panelSize();
    const int w = std::min(s.width(), std::max(0, area->width() - 2 * kMargin));
    const int h = std::min(s.height(), std::max(0, area->height() - 2 * kMargin));
    // Anchored at the bottom right corner: a drag of the top-left handle grows it up and left.
    setGeometry(area->width() - kMargin - w, area->height() - kMargin - h, w, h);
    panel_->setFixedSize(w, h);
    panel_->move(0, 0);
}

bool AiChatLauncher::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}
