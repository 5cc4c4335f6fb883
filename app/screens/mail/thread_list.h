#pragma once

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "models/mail_message.h"
#include "services/mail/mail_threads.h"

class QPainter;

// The formatters of the message lists (the thread list, the narrow rows and the column list).
namespace mail_list {

// "Ma", "Tegnap", "Ezen a héten" (from this week's Monday up to yesterday) or "Korábban" (also
// for no date and for dates after today), by calendar days in local time; translated. `today`
// is the current date unless given.
QString datumCsoport(const std::optional<QDateTime> &date, std::optional<QDate> today = {});
// Today's dates as "09:05", other days as "2024.03.07."; "" for none.
QString shortDate(const std::optional<QDateTime> &date, std::optional<QDate> today = {});
// The long date under "email_show_time", else shortDate.
QString listaDatum(const std::optional<QDateTime> &date);
// "" for none, 0 or less; "N B" below 1024; "N KB" rounded below 1,048,576; else "N.N MB".
QString meretSzoveg(std::optional<qint64> size);
// "To" when `myAddress` is among the To addresses, else "Cc" when among the Cc addresses, else
// none (also for an empty own address); compared lower-cased.
std::optional<QString> toCcJel(const MailMessage &message, const QString &myAddress);
// One of eight colours, by a 31-bit hash of the text's UTF-16 code units.
QColor avatarColor(const QString &text);
// The avatar's letter: the sender text's first character in upper case, "?" for none.
QString avatarBetu(const QString &sender);
// The sender text of a row: the first From address's name, trimmed, else its address, else "".
QString feladoSzoveg(const MailMessage &message);
// A date group header (DatumFejlec): the label in upper case, small, bold and letter-spaced, on a
// full-width tinted band. `widget` gives the theme and the base font.
// The click rule of the message lists on `message`, with `listed` the messages in display order:
// Ctrl (or Meta) sets the anchor and toggles the message's selection; Shift with an anchor that
// is listed selects from it to the message (the anchor stays); anything else sets the anchor and
// opens the message. The anchor is a message key.
void kattintas(const QList<MailMessage> &listed, const MailMessage &message, Qt::KeyboardModifiers modifiers,
               std::optional<QString> &anchor, const std::function<void(MailMessage)> &onToggleSelect,
               const std::function<void(QList<MailMessage>)> &onSelectMany, const std::function<void(MailMessage)> &onOpen);
// Whether the anchor's message is among the threads; a refresh that replaced the list drops it.
bool horgonyListazva(const std::optional<QString> &anchor, const SzalSor &threads);
void datumFejlec(QPainter *painter, const QRect &rect, const QString &label, const QWidget *widget);

}  // namespace mail_list

// One entry of the thread list: a date header (`fejlec`), a thread's head row (`db` its number of
// messages, `kulcs` its open key) or a further message of an open thread.
struct SzalBejegyzes {
    int db = 0;
    std::optional<QString> fejlec;
    std::optional<QString> kulcs;
    std::optional<MailMessage> msg;
    bool nemitva = false;
    bool nyitva = false;
};

class SzalListaModel;
class SzalSorRajzolo;

// The model of a painted message list: one row an entry of `List::entries()` (a date header's
// `fejlec` or a `msg`), whose text is the label or the message's subject.
template <typename List>
class BejegyzesModel : public QAbstractListModel {
public:
    explicit BejegyzesModel(List *list) : QAbstractListModel(list), list_(list) {}
    int rowCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : int(list_->entries().size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        const auto &e = list_->entries()[index.row()];
        if (e.fejlec) return *e.fejlec;
        return e.msg ? e.msg->decodedSubject().value_or(QString()) : QString();
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    List *list_;
};

// A painted message list: it keeps the row under the pointer for the hover look and takes
// clicks on release only, leaving the view's own selection unused.
class SorLista : public QListView {
public:
    explicit SorLista(QWidget *parent = nullptr);
    int hoverRow() const { return hoverRow_; }

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    int hoverRow_ = -1;
};

// The conversations of a message list: date headers (under the date sort key), one row a thread,
// the further messages of an opened thread indented below it. The rows are painted by a delegate,
// so a list of tens of thousands of messages scrolls as one widget; the hover buttons (archive,
// delete, read toggle), the flag and the thread badge are painted and hit-tested by it. Clicks:
// Ctrl (or Meta) toggles a message's selection and sets the anchor; Shift selects from the
// anchor (kept by message key, dropped when no longer listed) to the row; any other click opens
// the message and sets the anchor.
class SzalLista : public SorLista {
    Q_OBJECT
public:
    struct Fields {
        SzalSor threads;
        std::optional<MailMessage> openMessage;
        std::function<void(MailMessage)> onOpen;
        std::function<void(MailMessage)> onToggleStar;
        std::function<void(MailMessage, QPoint)> onMenu;
        QHash<QString, QString> previews;  // by MailMessage::key
        QSet<QString> muted;               // thread keys
        QString myAddress;
        QSet<QString> selection;           // by mail_text::uzenetKulcs
        std::function<void(MailMessage)> onToggleSelect;
        std::function<void(QList<MailMessage>)> onSelectMany;
        std::function<void(MailMessage)> onArchive;
        std::function<void(MailMessage)> onDeleteWithUndo;
        std::function<void(MailMessage)> onToggleRead;
    };

    explicit SzalLista(QWidget *parent = nullptr);
    void setFields(Fields fields);
    const Fields &fields() const { return f_; }
    const QList<SzalBejegyzes> &entries() const { return entries_; }
    // The open key of a thread: its first message's normalised subject, "#", its UID (or
    // sequence number).
    static QString nyitoKulcs(const SzalSor::Szal &thread);
    void toggleThread(const QString &key);
    // The click rule on entry `row` with the modifiers held.
    void click(int row, Qt::KeyboardModifiers modifiers);
    std::optional<QString> anchor() const { return anchor_; }
    // The hover buttons' and the badge's places in a row's rectangle (for painting and clicks).
    enum class Hely { None, Archive, Delete, Read, Flag, Badge };
    Hely helyAt(int row, const QPoint &point) const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    friend class SzalSorRajzolo;
    void rebuildEntries();

    Fields f_;
    QList<SzalBejegyzes> entries_;
    QSet<QString> openThreads_;
    std::optional<QString> anchor_;  // by mail_text::uzenetKulcs
    SzalListaModel *model_ = nullptr;
    SzalSorRajzolo *delegate_ = nullptr;
};
