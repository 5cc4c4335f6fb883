#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

#include "models/public_domain_rate.h"

class KvoLoader;
class PublicDomainService;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The editor of the yearly public-space fee tables: pick a year, type the full-day fees of each
// area class and purpose and the two permit-request fees, save, or start a new year from the one
// shown. Opened from the location budget and from the settings; takes no arguments.
class PublicDomainDialog : public QDialog {
    Q_OBJECT
public:
    explicit PublicDomainDialog(QWidget *parent = nullptr);
    ~PublicDomainDialog() override;

    QCoro::Task<> init();
    QCoro::Task<> loadYear();
    QCoro::Task<> ment();
    QCoro::Task<> ujEv();
    // Selects a year of the list and loads it (not waited for).
    void chooseYear(int year);

    // State, for tests.
    const QList<int> &years() const { return years_; }
    std::optional<int> selectedYear() const { return year_; }
    const QList<PublicDomainRate> &shownRates() const { return rates_; }
    bool isLoading() const { return loading_; }
    bool isBusy() const { return loading_ || busy_; }
    QLineEdit *input(int besorolas, const QString &cel) const;
    QLineEdit *normalInput() const { return normal_; }
    QLineEdit *urgentInput() const { return urgent_; }
    QString errorText() const;

    // A typed fee: spaces removed, a decimal with a point; none when it does not read.
    static std::optional<double> readFee(const QString &text);
    // A stored fee as the editor shows it: rounded, halves away from zero, plain digits.
    static QString feeText(double fee);

private:
    void buildGrid();
    void setLoading(bool loading);
    void showError(const QString &text);
    void markBad(QLineEdit *field, bool bad);

    std::shared_ptr<PublicDomainService> svc_;
    QList<int> years_;
    std::optional<int> year_;
    QList<PublicDomainRate> rates_;
    QMap<QString, QLineEdit *> inputs_;
    bool loading_ = true;
    bool busy_ = false;
    quint64 loadGen_ = 0;

    QComboBox *yearBox_ = nullptr;
    QPushButton *newYear_ = nullptr;
    QLineEdit *normal_ = nullptr;
    QLineEdit *urgent_ = nullptr;
    QStackedWidget *gridPages_ = nullptr;
    QWidget *gridHolder_ = nullptr;
    QGridLayout *grid_ = nullptr;
    QLabel *error_ = nullptr;
    QPushButton *save_ = nullptr;
};
