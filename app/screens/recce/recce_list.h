#pragma once

class QPushButton;

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/recce.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class RecceService;

namespace backend {
class BackendClient;
}

// The dialog of a new recce: its name and its days (today until the date picker changes them).
class NewRecceDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewRecceDialog(QWidget *parent = nullptr);
    QString name() const;
    const QList<QDate> &days() const { return days_; }
    void setDays(QList<QDate> days);
    QString summaryText() const;

private:
    QCoro::Task<> pickDays();

    QList<QDate> days_;
    QLineEdit *name_ = nullptr;
    QLabel *summary_ = nullptr;
};

// The current team's recces as cards, latest first, with the actions of each card (rename,
// duplicate, delete) and the "new recce" dialog. Every read replaces the one before it: only the
// newest read's answer is shown.
class RecceList : public QWidget {
    Q_OBJECT
public:
    using OpenFn = std::function<void(qint64)>;

    RecceList(backend::BackendClient &client, OpenFn onOpenRecce, QWidget *parent = nullptr);
    ~RecceList() override;

    // Reads the list again (the waiting view shows until the read finishes).
    void load();
    // "ren", "dup" or "del" on one recce; anything else does nothing.
    QCoro::Task<> recceAkcio(Recce recce, QString value);
    // The new recce dialog; creates the recce and opens it.
    QCoro::Task<> newRecce();

    // "2024.5.3  ·  <project>", the parts that exist.
    static QString subtitle(const Recce &recce);
    // "Dátum" for no day, else "<n> nap: 5.3, 5.4, …".
    static QString daySummary(const QList<QDate> &days, bool hu);
    // "Törlöd: <name>?" ("recce" for no name).
    static QString deleteTitle(const Recce &recce);

    // The view shown: "loading", "error", "empty" or "list".
    QString view() const;
    // The recces of the shown list, in card order.
    const QList<Recce> &recces() const { return recces_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    // The texts of the list in the language of its place in the window.
    void retext();
    QCoro::Task<> runLoad(quint64 generation, std::optional<QString> teamId);
    void showError(const QString &text);
    void showRecces(const QList<Recce> &recces);
    QWidget *card(const Recce &recce);
    void start(QCoro::Task<> task, const QString &where);

    backend::BackendClient &client_;
    std::unique_ptr<RecceService> service_;
    OpenFn onOpenRecce_;
    quint64 generation_ = 0;
    QList<Recce> recces_;
    QStackedWidget *views_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *addButton_ = nullptr;
    QLabel *errorMessage_ = nullptr;
    QPushButton *retryButton_ = nullptr;
    QLabel *emptyText_ = nullptr;
    QWidget *cardsHolder_ = nullptr;
    QVBoxLayout *cards_ = nullptr;
};
