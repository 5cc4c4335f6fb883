#pragma once

#include <QList>
#include <QWidget>
#include <functional>

#include "platform/mail/mail_mailbox.h"

class QLabel;
class QToolButton;

// The bar over the message list while messages are ticked: how many, then archive, delete,
// mark read, mark unread, a menu of the account's visible folders to move them to, and clearing
// the selection. It holds nothing of its own: every set() hands it what it shows and does.
class KijelolesSav : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        int count = 0;
        QList<mail::MailMailbox> folders;  // shown in this order
        std::function<void(QString kind)> onBulk;  // "archive", "delete", "read", "unread"
        std::function<void(mail::MailMailbox)> onBulkMove;
        std::function<void()> onClear;
    };
    explicit KijelolesSav(QWidget *parent = nullptr);
    void set(Fields fields);

    QString countText() const;
    QToolButton *button(const QString &name) const;  // "archive", "delete", "read", "unread", "move", "clear"

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();
    Fields f_;
    QLabel *count_ = nullptr;
    QList<QToolButton *> buttons_;
};
