#pragma once

#include <QListView>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

#include "models/mail_message.h"
#include "screens/mail/thread_list.h"

class KeskenyListaModel;

// One entry of the narrow list: a date header (`fejlec`) or a message.
struct KeskenyBejegyzes {
    std::optional<QString> fejlec;
    std::optional<MailMessage> msg;
};

class KeskenyLista;

// The one-line row of the narrow mail list, painted: the star, a 185-pixel sender block, the
// subject (with the plain-text preview after a dash), and at the right end the short date, or
// while the pointer is over the row the archive, delete and read-toggle buttons. Unread rows are
// bold on the plain ground; read and hovered rows are tinted. Date headers are painted as in the
// thread list.
class CompactMailRow : public QStyledItemDelegate {
public:
    enum class Hely { None, Star, Archive, Delete, Read };
    struct Geometry {
        QRect star, sender, line, date, archive, remove, read;
    };

    explicit CompactMailRow(KeskenyLista *list);
    static Geometry geometry(const QRect &rect);
    // The preview of the row: the plain-text part with runs of white space made one blank.
    static QString preview(const MailMessage &message);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The tooltips of the star, the replied mark and the hover buttons.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    QString tooltipAt(int row, const QPoint &point) const;

private:
    KeskenyLista *list_;
};

// The message list of the narrow window: the rows and date headers it is handed, in order, with
// no threads, no selection and no menu. A tap on a row opens it (`onTap`); the star and the hover
// buttons run their own callbacks.
class KeskenyLista : public SorLista {
    Q_OBJECT
public:
    struct Fields {
        QList<KeskenyBejegyzes> entries;
        std::function<void(MailMessage)> onTap;
        std::function<void(MailMessage)> onToggleStar;
        std::function<void(MailMessage)> onDelete;
        std::function<void(MailMessage)> onToggleRead;
        std::function<void(MailMessage)> onArchive;
        bool compact = false;      // "email_compact"
        bool showPreview = true;   // "email_preview_lines" above 0
    };

    explicit KeskenyLista(QWidget *parent = nullptr);
    void setFields(Fields fields);
    const Fields &fields() const { return f_; }
    const QList<KeskenyBejegyzes> &entries() const { return f_.entries; }
    CompactMailRow::Hely helyAt(int row, const QPoint &point) const;
    // A left click at `point` of the viewport, as the mouse gives it (also for tests).
    void tapAt(const QPoint &point);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Fields f_;
    KeskenyListaModel *model_ = nullptr;
};
