#pragma once

#include <QListView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "models/mail_message.h"
#include "services/mail/mail_threads.h"

class OszlopFejlec;
class OszlopSorModel;
class OszlopSorRajzolo;
class QMenu;

// The columns of the column list, in their fixed order: "flag", "attach", "from", "to",
// "subject", "date", "size".
const QStringList &oszlopSzokincs();
// A column's title (translated); any other key comes back as it is.
QString oszlopNev(const QString &key);
// A column's default width; 160 for any other key ("subject" takes the remaining width).
double oszlopAlap(const QString &key);
// Whether a header click sorts by the column: "from", "to", "subject", "date" and "size".
bool oszlopRendezheto(const QString &key);

// The table-style message list ("email_column_layout"): a header of the visible columns
// ("email_columns") that can be resized (its handles), sorted (a click on a sortable title) and
// chosen (its menu), over one painted row per thread. Widths come from "email_col_widths" when
// the list is made, are held between 28 and 520 pixels (a stored width too) and are written at
// every drag step. Clicks follow the thread list's rule over the threads' first messages.
class OszloposLista : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinWidth = 28;
    static constexpr double kMaxWidth = 520;
    static constexpr int kHandle = 5;
    static constexpr int kEnd = 25;  // the ellipsis button at the end of the header and rows

    struct Fields {
        SzalSor threads;
        std::optional<MailMessage> openMessage;
        std::function<void(MailMessage)> onOpen;
        std::function<void(MailMessage)> onToggleStar;
        std::function<void(MailMessage, QPoint)> onMenu;
        QSet<QString> muted;      // thread keys
        QString myAddress;
        QSet<QString> selection;  // by mail_text::uzenetKulcs
        std::function<void(MailMessage)> onToggleSelect;
        std::function<void(QList<MailMessage>)> onSelectMany;
    };

    explicit OszloposLista(QWidget *parent = nullptr);
    void setFields(Fields fields);
    const Fields &fields() const { return f_; }

    // "email_col_widths" read: "key:number" pieces separated by ","; a piece that is not two
    // parts or whose number does not read is left out, the last of a key counts, and each
    // width is held between the bounds. In the order the keys first came.
    static std::vector<std::pair<QString, double>> szelessegek(const QString &stored);
    // The visible columns: the known keys of "email_columns" in their stored order.
    static QStringList lathato();
    // A column's width: resized, else its default.
    double w(const QString &key) const;
    // Where each visible column stands in a row `width` wide (the subject takes what is left).
    QList<std::pair<QString, QRect>> helyek(int width, int height) const;

    // What the header does (also for tests).
    void rendez(const QString &key);
    void atmeretez(const QString &key, double delta);
    // The column chooser at a global position; `valaszt` is its choice.
    QMenu *oszlopMenu(const QPoint &global);
    void valaszt(const QString &key);
    // The click rule on row `row`, and the open and ticked marks of a row.
    void click(int row, Qt::KeyboardModifiers modifiers);
    bool rowOpen(int row) const;
    bool rowTicked(int row) const;
    std::optional<QString> anchor() const { return anchor_; }

    QWidget *header() const;
    QListView *view() const { return view_; }

private:
    friend class OszlopSorRajzolo;
    friend class OszlopFejlec;
    void redraw();

    Fields f_;
    std::vector<std::pair<QString, double>> widths_;
    std::optional<QString> anchor_;
    QString openKey_;  // the open message's key; empty when none is open
    OszlopFejlec *header_ = nullptr;
    QListView *view_ = nullptr;
    OszlopSorModel *model_ = nullptr;
    OszlopSorRajzolo *delegate_ = nullptr;
};
