#pragma once

#include <QDialog>
#include <QPixmap>

class AiChatController;
namespace backend {
class BackendClient;
}
class ChatPanel;

// The assistant in a large window: a modal layer over the program's window, dimmed, holding a
// chat panel of its own (at most 900 by 900 pixels, 24 from the window's edges) with a new,
// empty chat; earlier conversations are reached through its history. A click on the dimmed
// background or the panel's close button closes it, and the chat goes with it.
class BigAiChatDialog : public QDialog {
public:
    static constexpr int kMaxSide = 900;
    static constexpr int kEdge = 24;

    // Opens the window over `context`'s window (not waited for), its chat talking through
    // `client` (the application's when none); the window, or null without any client.
    static BigAiChatDialog *open(QWidget *context, backend::BackendClient *client = nullptr);

    ChatPanel *panel() const { return panel_; }
    AiChatController *controller() const { return controller_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    BigAiChatDialog(QWidget *window, backend::BackendClient &client);
    void place();

    AiChatController *controller_ = nullptr;
    ChatPanel *panel_ = nullptr;
    // The program's window as it was when the large window opened: drawn dimmed behind the
    // panel, so the layer needs no transparent window (a desktop without compositing shows
    // those black).
    QPixmap backdrop_;
};
