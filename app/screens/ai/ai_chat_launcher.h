#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "screens/ai/chat_panel.h"

class AiChatController;
class LauncherButton;
namespace backend {
class BackendClient;
}

// The assistant's layer over the module tabs: one chat (its controller lives as long as the
// launcher) and the floating chat panel in the bottom right corner, which every increase of
// aiChatNyitasKeres opens or closes. Closing the panel keeps the chat; the panel's own state
// (input, history view) starts afresh at each opening. While the panel is closed, the round
// button (unless hidden) sits where the user dragged it, its place kept under "ai_btn_dx" and
// "ai_btn_dy"; with the button hidden a closed panel leaves nothing on screen.
class AiChatLauncher : public QWidget {
public:
    static constexpr int kButton = 56;
    static constexpr int kMargin = 20;

    // The chat talks through `client` (the application's when none).
    explicit AiChatLauncher(QWidget *parent, bool showButton = false,
                            backend::BackendClient *client = nullptr);
    ~AiChatLauncher() override;

    bool isOpen() const { return panel_ != nullptr; }
    ChatPanel *panel() const { return panel_; }
    AiChatController *controller() const { return controller_; }
    LauncherButton *button() const { return button_; }
    void toggle();

    // The button's shown top-left corner in an area of `area`: the stored place (the default
    // one, 20 from the right and bottom, when there is none), clamped 20 pixels inside.
    static QPoint buttonPlace(QSize area, std::optional<QPointF> stored);
    // A drag of the button by `delta` (unclamped while it lasts); `done` stores the shown place.
    void dragButton(QPointF delta, bool done);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    AiChatController *controller_ = nullptr;
    QPointer<ChatPanel> panel_;
    LauncherButton *button_ = nullptr;
    std::optional<QPointF> buttonPos_;
    QPointF dragStart_;
    bool dragging_ = false;
};

// The launcher's round button: dark, 56 pixels across, with the white assistant icon; a tap
// opens the panel, a drag moves the button.
class LauncherButton : public QWidget {
public:
    LauncherButton(AiChatLauncher *launcher, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    AiChatLauncher *launcher_;
    QPointF pressAt_;
    bool moved_ = false;
};
