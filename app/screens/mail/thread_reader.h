#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/mail_message.h"
#include "theme/kvo_icons.h"

class MailService;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// Opens a file with the application the system registers for its type; tests record instead.
class MailFileLauncher {
public:
    virtual ~MailFileLauncher() = default;
    virtual bool open(const QString &path) = 0;
    // The program's launcher (QDesktopServices, the path handed over as one argument).
    static MailFileLauncher &system();
};

// A small icon button of the reader's headers: a 16-point icon in a rounded ink well under its
// tooltip.
class FejGomb : public QToolButton {
    Q_OBJECT
public:
    FejGomb(KvoGlyph icon, const QString &tooltip, std::function<void()> onTap, QWidget *parent = nullptr);
};

// The reading pane of one conversation: the header with the subject, the number of messages
// and the thread buttons; the messages oldest first, each an expanded card (header, body) or a
// collapsed row, runs of four or more collapsed messages folded into one bubble; and the reply
// bar. It fetches the full contents of every message it expands, one fetch at a time, and marks
// expanded unread messages read after "email_mark_read_sec" seconds. It changes no mail itself:
// replies, read marks, muting, the message menu and the separate window go through the
// callbacks it is given.
class SzalOlvaso : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QList<MailMessage> thread;  // oldest first; empty when nothing is selected
        std::optional<MailMessage> selected;
        std::function<MailService *(const MailMessage &)> svcOf;
        QHash<QString, QString> previews;  // by MailMessage::key
        std::function<void(MailMessage)> onReply, onReplyAll, onForward;
        std::function<void(MailMessage)> onMarkSeen;
        bool muted = false;
        std::function<void()> onToggleMute;
        std::function<void()> onOpenWindow;  // empty: already in a window of its own
        std::function<void(MailMessage, QPoint)> onMessageMenu;
    };

    explicit SzalOlvaso(Fields fields, QWidget *parent = nullptr);
    ~SzalOlvaso() override;

    // New inputs. Another thread (not the same messages at every index, by message key) or
    // another selected message forgets the expansion, the open header blocks and the remote
    // allowances and opens the default ones; fetched messages, fetches and timers stay.
    void setFields(Fields fields);
    const Fields &fields() const { return f_; }

    // Whether two threads hold the same messages in the same order (by message key).
    static bool ugyanaz(const QList<MailMessage> &a, const QList<MailMessage> &b);
    // The one-line excerpt of a collapsed row: the list's preview, else the plain text; quoted
    // lines and runs of white space become one blank; at most 90 characters, then "…".
    static QString kivonat(const QString &preview, const MailMessage &displayed);
    // Whether the message carries a readable body of its own (plain, else HTML, not blank).
    static bool vanTorzs(const MailMessage &message);
    // The displayed version: the fetched message when there is one, else the listed one.
    MailMessage uzenet(const MailMessage &listed) const;

    // What a user does.
    void valt(const MailMessage &message);
    void osszesKinyitasa();
    void osszesOsszecsukasa();
    void kinyitFutamot(const QList<MailMessage> &run);
    void setDetails(const MailMessage &message, bool open);
    void allowRemote(const MailMessage &message);
    // Fetches every message, waits for the queue, then prints the displayed versions.
    QCoro::Task<> nyomtat();

    // The state, for the layout and for tests.
    bool isExpanded(const MailMessage &m) const;
    bool isLoaded(const MailMessage &m) const;
    bool isFetching(const MailMessage &m) const;
    bool remoteAllowed(const MailMessage &m) const;
    bool detailsOpen(const MailMessage &m) const;
    bool hasMarkTimer(const MailMessage &m) const;
    // What the pane lists, top to bottom: "card:<key>", "row:<key>", "bubble:<count>:<label>".
    QStringList shownItems() const;
    QString subjectText() const;
    QWidget *cardOf(const MailMessage &m) const;

    // Attachments, numbered as the message's parsed attachments list them (from 0).
    // The decoded bytes for thumbnails, cached for the life of the reader (a failure too).
    std::optional<QByteArray> mellekletBytes(const MailMessage &listed, int index);
    // The attachment menu at a global position: open, save to Downloads, save as.
    void mellekletMenu(const MailMessage &listed, int index, QPoint global);
    // Writes the attachment into the private folder of opened attachments and opens it with the
    // system; a file that can run a program asks first.
    QCoro::Task<> megnyitMelleklet(MailMessage listed, int index);
    // Saves into the downloads folder under a free name and says where.
    void downloadAttachment(const MailMessage &listed, int index);
    // Saves where the save dialog says.
    QCoro::Task<> mentesMaskent(MailMessage listed, int index);
    // The user's private folder of opened attachments (created 0700; refused when it is a
    // symbolic link or not the user's own).
    static QString mellekletMappa();
    // Whether opening a file of this name and content could run a program.
    static bool futtathato(const QString &fileName, const QByteArray &bytes);
    MailFileLauncher *launcher = nullptr;  // null: the system's

    // Seams: how messages of one account are fetched together (MailService::loadContentsOf by
    // default; the answers in the order asked), how a thread is printed (the print dialog by
    // default), and how many milliseconds a second of the read delay lasts (1000).
    std::function<QCoro::Task<QList<MailMessage>>(MailService *, QList<MailMessage>)> betolto;
    std::function<QCoro::Task<>(QString, QList<MailMessage>)> nyomtato;
    int msecPerSecond = 1000;

signals:
    // The fetch queue ran empty.
    void sorUres();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void alapNyitas();
    void nyit(const MailMessage &m);
    void toltsd(const MailMessage &m);
    QCoro::Task<> fetchPump();
    void olvasottJeloles(const MailMessage &m);
    void jelol(const QString &key);
    void cancelTimer(const QString &key);
    const MailMessage *listed(const QString &key) const;

    void build();
    void buildHeader();
    QWidget *kartya(const MailMessage &m);
    QWidget *torzs(const MailMessage &m, const MailMessage &shown, QWidget *parent);
    QWidget *csukottSor(const MailMessage &m);
    QWidget *buborek(const QList<MailMessage> &run);
    QWidget *also();
    void szalMenu(QWidget *anchor);
    QString cardSignature(const MailMessage &m) const;
    QString bodySignature(const MailMessage &m) const;
    // The card of an expanded message: the one shown when nothing of it changed, the same card
    // with a new body when only its body did, else a new card (`isNew`).
    QWidget *kartyaFor(const MailMessage &m, bool *isNew);
    // Walks the thread in order: a run of up to three collapsed messages gives a row each, a
    // longer run one bubble, an expanded message a card.
    void bejaras(const std::function<void(const MailMessage &)> &onRow,
                 const std::function<void(const QList<MailMessage> &)> &onBubble,
                 const std::function<void(const MailMessage &)> &onCard) const;

    Fields f_;
    QHash<QString, MailMessage> loaded_;  // by message key
    QSet<QString> fetching_;
    QStringList expanded_;  // in the order they were opened
    QSet<QString> details_;
    QSet<QString> remoteAllowed_;
    QHash<QString, QPointer<QTimer>> markTimers_;
    QSet<QString> frameMarks_;  // marked once the next frame has been drawn
    QStringList fetchChain_;    // the queued fetches, in the order asked for
    bool pumping_ = false;
    QHash<QString, std::optional<QByteArray>> attachmentBytes_;

    QWidget *header_ = nullptr;
    QLabel *subject_ = nullptr;
    QLabel *empty_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QVBoxLayout *list_ = nullptr;
    QHash<QString, QPointer<QWidget>> cards_;
    QHash<QString, QString> cardSigs_, bodySigs_;
    QStringList shown_;
    QStringList itemIds_;
    QTimer *buildTimer_ = nullptr;
    QString restSig_;
    QString headerSig_;
};
