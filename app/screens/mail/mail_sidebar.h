#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/email_account.h"
#include "platform/mail/mail_mailbox.h"
#include "theme/kvo_icons.h"

class QMenu;
class QVBoxLayout;

// One row of the mailbox sidebar: an optional open/close arrow, an icon, the label and the
// unread count (none or 0: no number, a medium-weight label).
class BoxTile : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QString label;
        KvoGlyph icon = KvoGlyph::folder;
        bool selected = false;
        std::optional<int> count;
        std::function<void()> onTap;
        int indent = 0;
        std::optional<bool> expanded;
        std::function<void()> onToggle;
        int iconSize = 15;
        std::function<void(QPoint)> onMenu;
    };
    explicit BoxTile(Fields fields, QWidget *parent = nullptr);
    const Fields &fields() const { return f_; }
    QRect arrowRect() const;
    // Whether the label is drawn bold.
    bool boldLabel() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Fields f_;
};

// The folder column of the wide mail window: the favourites (the three unified groups and the
// flagged view), one block a account with its visible folders and unread counts (the category
// rows under the current account's inbox while the tabs are on) and "Fiók hozzáadása". Which of
// the unified groups are open is the sidebar's own preference, "mail_sidebar_open".
class Oldalsav : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        std::optional<EmailAccount> account;
        QList<EmailAccount> accounts;
        QHash<QString, QList<mail::MailMailbox>> accountBoxes;
        QList<mail::MailMailbox> boxes;
        std::optional<mail::MailMailbox> box;
        std::optional<QString> unified;
        std::function<void(QString kind, bool keep)> onOpenUnified;
        std::function<void(EmailAccount, mail::MailMailbox)> onOpenBoxOf;
        bool flaggedOnly = false;
        std::function<void(bool)> onFlaggedOnly;
        bool tabs = true;
        QString category = QStringLiteral("primary");
        std::function<void(QString)> onCategory;
        std::function<void()> onAddAccount;
        std::function<void(QString command, EmailAccount, mail::MailMailbox)> onFolderAction;
        // The commands onFolderAction carries out (empty: every command).
        QStringList folderCommands;
    };

    explicit Oldalsav(QWidget *parent = nullptr);
    void setFields(Fields fields);
    const Fields &fields() const { return f_; }

    // The open groups from "mail_sidebar_open" (never written: "inbox" alone).
    void betolt();
    bool nyitottE(const QString &key) const;
    void valt(const QString &key);
    QList<mail::MailMailbox> boxaiOf(const EmailAccount &account) const;
    // The folder menu of `folder` of `account`: eight commands, and the junk or trash eraser for
    // such a folder. Its entries work once folder commands exist.
    QMenu *mappaMenu(const EmailAccount &account, const mail::MailMailbox &folder, QWidget *parent);

    QList<BoxTile *> tiles() const;
    BoxTile *tileNamed(const QString &label) const;

private:
    void rebuild();
    void addHeading(const QString &text, bool upper);
    BoxTile *addTile(BoxTile::Fields fields);
    void osszesito(const QString &label, KvoGlyph icon, const std::function<bool(const mail::MailMailbox &)> &test,
                   const QString &key);
    bool isCurrent(const EmailAccount &account) const;

    Fields f_;
    std::optional<QStringList> openGroups_;
    QWidget *column_ = nullptr;
    QVBoxLayout *rows_ = nullptr;
};
