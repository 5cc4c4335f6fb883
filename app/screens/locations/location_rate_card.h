#pragma once

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class LocationService;
class QLineEdit;
class QLabel;

// The day fees of a location per shooting phase ("prep", "shoot", "hold", "wrap") as four fields
// in forints. A fee is written when its field is submitted (Enter), then the fees are read again.
// An empty field stores 0; text that is not a number stores nothing, marks the field and says so.
class LocationRateCard : public QWidget {
    Q_OBJECT
public:
    LocationRateCard(qint64 locationId, std::shared_ptr<LocationService> service,
                     QWidget *parent = nullptr);

    // The four phase keys in display order.
    static const QStringList &phases();
    // The shown text of a fee: Hungarian grouping with a no-break space ("12 500"), empty for
    // none or 0, rounded to whole forints.
    static QString feeText(std::optional<double> fee);

    // Reads the fees; a failure keeps what the fields show.
    QCoro::Task<> load();
    // Writes the field's fee of the phase, then reads the fees again.
    QCoro::Task<> submit(QString phase);

    const QMap<QString, double> &fees() const { return phaseFees_; }
    QLineEdit *field(const QString &phase) const { return fields_.value(phase); }
    bool isLoaded() const { return loaded_; }

signals:
    void reloaded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    qint64 locationId_;
    std::shared_ptr<LocationService> svc_;
    QMap<QString, double> phaseFees_;
    QHash<QString, QLineEdit *> fields_;
    QHash<QString, QString> fieldKeys_;  // "rc" + phase + shown fee: a changed fee resets the text
    bool loaded_ = false;
};
