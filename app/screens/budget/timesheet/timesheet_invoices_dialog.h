#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "models/invoice_summary.h"
#include "models/team_member.h"
#include "models/timesheet_invoice.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class TimesheetInvoiceService;

namespace backend {
class BackendClient;
}

// What the invoice form gives back.
struct SzamlaAdat {
    QString datum;  // day key
    double osszeg = 0;
    QString szamlaszam;
    QString allapot = QStringLiteral("beadva");
    QString megjegyzes;
};

// One crew member's invoices against what the timesheet entitles them to: the summary band,
// the list, and (with the right to edit the row) adding, changing and deleting invoices. Only
// the team's owner sets a status other than submitted; anybody else changes and deletes only
// invoices still submitted, as the backend enforces.
class TimesheetInvoicesDialog : public QDialog {
    Q_OBJECT
public:
    TimesheetInvoicesDialog(TeamMember member, double entitlement, bool canEdit,
                            backend::BackendClient &client, QWidget *parent = nullptr);
    ~TimesheetInvoicesDialog() override;

    // Opens the dialog and waits: true when it was closed with "Bezár" after a change.
    static QCoro::Task<bool> ask(QWidget *parent, TeamMember member, double entitlement,
                                 bool canEdit, backend::BackendClient &client);

    QCoro::Task<> load();
    QCoro::Task<> uj();
    QCoro::Task<> szerkeszt(TimesheetInvoice invoice);
    QCoro::Task<> torol(TimesheetInvoice invoice);
    // The form; none unless saved.
    QCoro::Task<std::optional<SzamlaAdat>> urlap(std::optional<TimesheetInvoice> invoice);

    // "2027.04.12." for a text that reads as a date, else the text.
    static QString datumCimke(const QString &datum);
    // The form's amount as stored: whole without decimals, else the shortest text; empty for 0.
    static QString amountText(double osszeg);

    bool isOwner() const { return owner_; }
    bool canEdit() const { return canEdit_; }
    bool changed() const { return changed_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString> &error() const { return error_; }
    const QList<TimesheetInvoice> &invoices() const { return invoices_; }
    InvoiceSummary summary() const;
    // The open form and the open delete question, else none.
    QDialog *form() const { return form_; }
    QDialog *confirmation() const { return confirm_; }
    // "loading", "error", "empty" or "list".
    QString view() const;

private:
    void redraw();
    void osszesitoSav();
    QWidget *sor(const TimesheetInvoice &invoice);
    void hibaJelzes(std::exception_ptr error);
    // May the user change or delete this invoice here.
    bool mayChange(const TimesheetInvoice &invoice) const;

    TeamMember member_;
    double entitlement_ = 0;
    bool canEdit_ = false;
    bool owner_ = false;
    std::shared_ptr<TimesheetInvoiceService> service_;
    QList<TimesheetInvoice> invoices_;
    bool loading_ = true;
    std::optional<QString> error_;
    bool changed_ = false;

    QWidget *band_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QWidget *list_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QPointer<QDialog> form_;
    QPointer<QDialog> confirm_;
};
