/*
 * Shows a chat panel in a frameless modal dialog that covers the program's window and paints a
 * dimmed picture of it. open() finds a client and creates the dialog; the constructor makes the
 * controller and panel as its children, and place() centres the panel again at each resize.
 */
#include "screens/ai/big_ai_chat_dialog.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/backend/backend_client.h"
#include "screens/ai/chat_panel.h"
#include "services/ai/ai_chat_controller.h"
#include "theme/theme.h"

BigAiChatDialog *BigAiChatDialog::open(QWidget *context, backend::BackendClient *client) {
    if (!client && backend::BackendClient::hasInstance()) client = &backend::BackendClient::instance();
    if (!client) return nullptr;
    QWidget *window = context ? context->window() : nullptr;
    auto *dialog = new BigAiChatDialog(window, *client);
    // The qualified name is needed because the static open() of this class hides the one of
    // QDialog. It returns at once, without waiting for the dialog to close.
    dialog->QDialog::open();
    return dialog;
}

BigAiChatDialog::BigAiChatDialog(QWidget *window, backend::BackendClient &client) : QDialog(window) {
    setObjectName(QStringLiteral("aiBigChat"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    controller_ = new AiChatController(client, this);
    panel_ = new ChatPanel(controller_, [this] { close(); }, true, this);
    if (window) {
        backdrop_ = window->grab();
        setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    }
    else resize(1000, 800);
    place();
}

void BigAiChatDialog::place() {
    // At the fallback size of 1000 by 800 the panel gets min(900, 952) = 900 by min(900, 752) =
    // 752, placed at 50, 24.
    const int w = std::min(kMaxSide, std::max(0, width() - 2 * kEdge));
    const int h = std::min(kMaxSide, std::max(0, height() - 2 * kEdge));
    panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void BigAiChatDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    place();
}

void BigAiChatDialog::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (!backdrop_.isNull()) p.drawPixmap(rect(), backdrop_);
    else p.fillRect(rect(), QColor::fromRgba(Kvo::t(this).bg));
    // The theme's muted colour in the dark theme, black at 45 % in the light one.
    QColor dim(0, 0, 0);
    dim.setAlphaF(0.45);
    if (Kvo::isDarkAt(this)) dim = QColor::fromRgba(Kvo::t(this).muted);
    p.fillRect(rect(), dim);
}

void BigAiChatDialog::mousePressEvent(QMouseEvent *event) {
    // A click on the dimmed background closes the window.
    if (!panel_->geometry().contains(event->position().toPoint())) close();
    else QDialog::mousePressEvent(event);
}
