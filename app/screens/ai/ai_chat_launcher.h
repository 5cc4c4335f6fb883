#pragma once

#include <QPointer>
#include <QWidget>

#include "screens/ai/chat_panel.h"

class AiChatController;

// The assistant's layer over the module tabs: one chat (its controller lives as long as the
// launcher) and the floating chat panel in the bottom right corner, which every increase of
// aiChatNyitasKeres opens or closes. Closing the panel keeps the chat; the panel's own state
// (input, history view) starts afresh at each opening.
class AiChatLauncher : public QWidget {
public:
    explicit AiChatLauncher(QWidget *parent);
    ~AiChatLauncher() override;

    bool isOpen() const { return panel_ != nullptr; }
    ChatPanel *panel() const { return panel_; }
    AiChatController *controller() const { return controller_; }
    void toggle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    AiChatController *controller_ = nullptr;
    QPointer<ChatPanel> panel_;
};
