#pragma once

#include <QDateTime>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "services/ai/ai_chat_controller.h"

class QPropertyAnimation;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// One line of the chat: a status line, the user's box on the right, or the assistant's
// selectable text beside its icon.
class Bubble : public QWidget {
public:
    Bubble(const ChatMessage &message, double fontPt, QWidget *parent = nullptr);
    const ChatMessage &message() const { return message_; }

private:
    ChatMessage message_;
};

// The stored conversations of a chat: title (or "Új beszélgetés"), date and a delete button per
// entry; a tap opens the conversation.
class HistoryList : public QWidget {
public:
    HistoryList(std::function<void(const AiConversation &)> open,
                std::function<void(const QString &id)> remove, QWidget *parent = nullptr);
    void build(const QList<AiConversation> &conversations);
    // "2026.03.05. 09:07" in local time; "" without a time.
    static QString date(const std::optional<QDateTime> &updatedAt);

private:
    std::function<void(const AiConversation &)> open_;
    std::function<void(const QString &)> remove_;
    QVBoxLayout *rows_ = nullptr;
};

// The assistant's chat panel over one AiChatController: header with the chat actions, the model
// chips and the team's quota, the messages (or the stored conversations), and the input row.
// In the floating panel the user sizes it by the handle at its top left (it is anchored at its
// bottom right): 340 × 420 up to 1100 × 1000, kept under "ai_panel_w" and "ai_panel_h". In the
// large window (`large`) it fills what it is given.
class ChatPanel : public QFrame {
public:
    ChatPanel(AiChatController *controller, std::function<void()> onClose, bool large,
              QWidget *parent = nullptr);
    ~ChatPanel() override;

    static constexpr QSize kMinSize{340, 420};
    static constexpr QSize kMaxSize{1100, 1000};

    // The short form of a token count: "2,5M", "999", "12E".
    static QString fmtK(qint64 n);
    // The quota bar's colour for a used share: red above 90 %, else the accent.
    static QColor quotaColor(double usedRatio);

    // The floating panel's size (the stored one once read).
    QSize panelSize() const { return size_; }
    // A drag of the resize handle by `delta` from where it started at `start`.
    void dragResize(QSize start, QPoint delta);
    // Stores the size under "ai_panel_w" and "ai_panel_h".
    void mentMeret();
    // The settings dialog of the assistant.
    void aiBeallitasok();
    // Sends the input and the waiting attachments (nothing when both are empty).
    void send();
    // A file for the next message.
    void addAttachment(const ChatAttachment &attachment);
    const QList<ChatAttachment> &attachments() const { return attachments_; }
    // The attach button: the file dialog for several files, each then added in order.
    QCoro::Task<> attachFile();
    // Files of the desktop (dialog or drop), read and added one after another.
    QCoro::Task<> addPaths(QStringList paths);
    // Checks and prepares one file; an attached file is also offered for the documents.
    QCoro::Task<> addFile(QString name, QByteArray bytes);
    // The files offered for saving into the project's documents, in the order added.
    const QList<QPair<QString, QByteArray>> &offered() const { return offered_; }
    // The dialog that saves the offered files into a standard folder of the documents.
    QCoro::Task<> saveToDocs();
    // Shows a text as a snack bar of the window.
    void hiba(const QString &text);
    bool historyShown() const { return historyShown_; }

    // Runs when the panel's size changes (the launcher keeps it anchored).
    std::function<void()> onResized;

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *root);
    void buildModelBar(QVBoxLayout *root);
    void buildInput(QVBoxLayout *root);
    void buildOffer(QVBoxLayout *root);
    void rebuildAttachments();
    void onChange();
    void rebuild();
    void rebuildMessages();
    void scrollToEnd();
    void retranslate();
    void toggleHistory();
    QString hu(const char *hu, const char *en) const;

    QPointer<AiChatController> controller_;
    std::function<void()> onClose_;
    bool large_ = false;
    QSize size_{400, 560};
    bool historyShown_ = false;
    bool restylePending_ = false;
    QList<ChatAttachment> attachments_;
    QList<QPair<QString, QByteArray>> offered_;
    bool dropHover_ = false;
    // The offer bar: save the attached files into the documents, or dismiss the offer.
    struct Offer {
        QWidget *bar = nullptr;
        QLabel *text = nullptr;
        QPushButton *save = nullptr;
        QToolButton *close = nullptr;
    } offer_;

    // The header row: the resize handle (floating panel only), the title and the chat actions.
    struct Header {
        QWidget *handle = nullptr;
        QLabel *title = nullptr;
        QToolButton *newChat = nullptr, *history = nullptr, *settings = nullptr,
                    *openLarge = nullptr, *close = nullptr;
    } header_;
    QList<QPushButton *> chips_;
    QWidget *quotaBar_ = nullptr;
    QLabel *quotaText_ = nullptr;
    QStackedWidget *body_ = nullptr;
    HistoryList *historyList_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    // Set by a change of the chat, cleared when the user scrolls: while set, the list follows
    // its end also when a new bubble's height settles only after the change.
    bool followEnd_ = false;
    QPointer<QPropertyAnimation> scrolling_;
    QWidget *messages_ = nullptr;
    QVBoxLayout *messageRows_ = nullptr;
    QList<Bubble *> bubbles_;
    double bubbleFont_ = 0;
    QLabel *greeting_ = nullptr;
    QProgressBar *progress_ = nullptr;
    // The input row and the strip of waiting attachments above it.
    struct Input {
        QWidget *row = nullptr;
        QToolButton *attach = nullptr, *send = nullptr;
        QPlainTextEdit *field = nullptr;
        QWidget *attachStrip = nullptr;
    } input_;
};
