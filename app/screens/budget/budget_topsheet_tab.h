#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/budget_extra.h"

struct BudgetItem;
class BudgetExtraService;
class BudgetFlagsService;
class BudgetService;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace backend {
class BackendClient;
}

// The editor of one extra line of the top sheet: its name and amount (a number or a small sum
// such as 1200+300, in HUF) and a delete button. Finishing a field with Enter or leaving it
// saves; an amount that does not evaluate is not written and stays in the error look.
class ExtraRow : public QWidget {
    Q_OBJECT
public:
    ExtraRow(BudgetExtra extra, BudgetExtraService &service, std::function<void()> onReload,
             QWidget *parent = nullptr);

    QLineEdit *nev() const { return nev_; }
    QLineEdit *osszeg() const { return osszeg_; }
    QToolButton *closeButton() const { return close_; }
    const BudgetExtra &extra() const { return extra_; }

    QCoro::Task<> save();
    QCoro::Task<> remove();
    // Takes over what was typed into `old` (this line's editor before a redraw) and is not
    // saved yet; `old` then stays quiet, so its going saves nothing twice.
    void keepTyping(ExtraRow &old);

    // The amount's text as the field starts with it: empty for 0, the integer when whole.
    static QString amountText(double osszeg);

private:
    void retext();
    void showAmountState();

    BudgetExtra extra_;
    BudgetExtraService &service_;
    std::function<void()> onReload_;
    QLineEdit *nev_ = nullptr;
    QLineEdit *osszeg_ = nullptr;
    QLabel *suffix_ = nullptr;
    QToolButton *close_ = nullptr;
    QString savedNev_, savedOsszeg_;
};

// The "topsheet" module tab of the budget screen: the project's budget summed from the main
// draft of each module, the location budget per sheet and in total, the security and crew
// totals, the top sheet's own extra lines and the grand total, each in HUF and in the project
// currency. It reads the current project and the draft context itself and reloads when made.
class BudgetTopsheetTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client.
    explicit BudgetTopsheetTab(QWidget *parent = nullptr);
    BudgetTopsheetTab(backend::BackendClient &client, QWidget *parent = nullptr);
    ~BudgetTopsheetTab() override;

    // Reads everything again (the loader shows meanwhile; with `quiet` the figures shown stay
    // until the new ones are in, and the field being typed in keeps the keyboard).
    void load(bool quiet = false);

    // Whether the shown crew or security total came from the disk cache.
    bool figuresCached() const { return figuresCached_; }

    // State, for tests.
    bool isLoading() const { return loading_; }
    bool hasError() const { return error_.has_value(); }
    double locTotal() const { return locTotal_; }
    double secuTotal() const { return secuTotal_; }
    double teamTotal() const { return teamTotal_; }
    double grandTotal() const;
    const QList<BudgetExtra> &extras() const { return extras_; }
    const QList<QPair<QString, double>> &sheets() const { return sheets_; }
    QList<ExtraRow *> extraRows() const;
    // Which page shows: "loading", "error" or "content".
    QString view() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    BudgetTopsheetTab(backend::BackendClient *client, QWidget *parent);
    QCoro::Task<> runLoad(quint64 generation);
    QCoro::Task<> addExtra();
    void render();
    void retext();
    QWidget *line(const QString &label, double amount, QWidget *parent);
    QWidget *subLine(const QString &name, double amount, QWidget *parent);

    QPointer<backend::BackendClient> client_;
    std::unique_ptr<BudgetService> service_;
    std::unique_ptr<BudgetExtraService> extraService_;
    std::unique_ptr<BudgetFlagsService> flagsService_;
    double locTotal_ = 0, secuTotal_ = 0, teamTotal_ = 0;
    bool figuresCached_ = false;
    QList<BudgetExtra> extras_;
    QList<QPair<QString, double>> sheets_;
    bool loading_ = true;
    std::optional<QString> error_;
    quint64 generation_ = 0;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *retry_ = nullptr;
    QWidget *contentHolder_ = nullptr;
    QVBoxLayout *contentLayout_ = nullptr;
    QWidget *content_ = nullptr;
};
