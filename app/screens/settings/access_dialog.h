#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/member_record.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class KvoSwitch;

namespace backend {
class BackendClient;
}

// The owner's dialog for the rights of the current team's members: per member, which modules
// they may open, which parts of the budget, and whether they see everyone's day rates, timesheet
// data and to-dos. Each switch and check box writes the member's rights list at once (shown
// before the write finishes; a failed write is reported and the list reloaded from the backend).
// Only the team's owner may change anything: for anyone else every control stays disabled.
class AccessDialog : public QDialog {
    Q_OBJECT
public:
    // The module keys, the budget parts and the view-all keys, each in the dialog's order.
    static const QStringList &modulKulcsok();
    static const QStringList &budgetAlKulcsok();
    static const QStringList &mindenkiKulcsok();  // "timesheet_all", "rates_all", "todo_all"
    // All 17 keys: the modules, the budget parts, then the view-all keys.
    static QStringList osszesKulcs();

    // Whether the rights list grants `key`: none grants everything; a budget part ("budget_...")
    // needs itself once the list holds any budget part, else "budget"; any other key needs itself.
    static bool has(const std::optional<QStringList> &jogok, const QString &key);
    // The list to edit: none becomes every key; "budget" without any part gains all six parts.
    static QStringList kibont(const std::optional<QStringList> &jogok);
    // The list after switching a module on or off ("budget" brings or takes all its parts).
    static QStringList modulKapcsolva(const std::optional<QStringList> &jogok, const QString &key,
                                      bool on);
    // The list after checking or unchecking a budget part or a view-all key (a budget part
    // brings "budget" along; the last part unchecked takes it away).
    static QStringList alValtva(const std::optional<QStringList> &jogok, const QString &key,
                                bool on);
    // A member row's subtitle: "minden jog", or the number of module keys and "modul
    // engedélyezve" (budget parts and view-all keys do not count; unknown keys do).
    static QString alcim(const std::optional<QStringList> &jogok);

    // Opens the dialog over `parent` (window-modal) and ends when it is closed; nothing when the
    // current team is not the user's own (role "owner") or there is no backend client.
    static QCoro::Task<> openModal(QWidget *parent);

    // Over the program's backend client, for the current team.
    explicit AccessDialog(QWidget *parent = nullptr);
    explicit AccessDialog(backend::BackendClient &client, QWidget *parent = nullptr);
    ~AccessDialog() override;

    bool isLoading() const { return loading_; }
    bool loadFailed() const { return failed_; }
    // Whether the user may change rights here: the current team's owner.
    bool isEditable() const;
    const QList<MemberRecord> &members() const { return members_; }

    // Loads the members of the current team (nothing without one); a failure is shown with a
    // way to retry.
    QCoro::Task<> load();
    // The operations behind the controls of a member's row.
    void modulKapcsol(const QString &userId, const QString &key, bool on);
    void alToggle(const QString &userId, const QString &key, bool on);
    void mindenJog(const QString &userId, bool on);
    // Shows the new list at once, then writes it; on failure a snack bar and a reload.
    QCoro::Task<> setJogok(QString userId, std::optional<QStringList> jogok);

private:
    // The rights writes, one at a time in the order they were asked (see setJogok).
    quint64 jogokAsked_ = 0;
    quint64 jogokDone_ = 0;

    struct MemberUi {
        QPushButton *header = nullptr;
        QLabel *subtitle = nullptr;
        QLabel *chevron = nullptr;
        QWidget *body = nullptr;
        KvoSwitch *minden = nullptr;
        QHash<QString, KvoSwitch *> modul;
        QHash<QString, QLabel *> modulLabel;
        QHash<QString, QCheckBox *> pipa;
    };

    void build();
    void showLoader();
    void showFailure(const QString &error);
    void buildList();
    QWidget *ownerRow(const MemberRecord &member, QWidget *parent);
    QWidget *memberRow(const MemberRecord &member, QWidget *parent);
    QWidget *moduleRow(const QString &userId, const QString &key, QWidget *parent, MemberUi &ui);
    QWidget *alPipa(const QString &userId, const QString &key, const QString &label, bool halkabb,
                    QWidget *parent, MemberUi &ui);
    void refreshMember(const QString &userId);
    void setExpanded(const QString &userId, bool expanded);
    const MemberRecord *member(const QString &userId) const;
    void showSnack(const QString &text);
    // Starts setJogok on behalf of the dialog.
    void startSetJogok(QString userId, std::optional<QStringList> jogok);

    QPointer<backend::BackendClient> client_;
    bool loading_ = true;
    bool failed_ = false;
    int loadGeneration_ = 0;
    QList<MemberRecord> members_;
    QSet<QString> expanded_;
    QHash<QString, MemberUi> ui_;

    QStackedWidget *pages_ = nullptr;
    QWidget *listPage_ = nullptr;
    QVBoxLayout *list_ = nullptr;
    QLabel *errorText_ = nullptr;
};
