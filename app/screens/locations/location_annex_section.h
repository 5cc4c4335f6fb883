#pragma once

#include <QCoroTask>
#include <QDate>
#include <QFrame>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "models/location_annex.h"
#include "theme/kvo_icons.h"

class ContractStageRows;
class ContractStatusLine;
class KvoLoader;
class LocationAnnexService;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// One row of the annex type table.
struct AnnexTipusSor {
    QString kulcs;
    QString cimke;  // shown as written, untranslated
    KvoGlyph ikon;
};

// The seven annex types in display order; the last, "custom", is the fallback.
const QList<AnnexTipusSor> &annexTipusok();
// The label of the type, "Egyéb" for any key not in the table (the empty one included).
QString annexTipusCimke(const QString &tipus);
// The icon of the type, with the same fallback.
KvoGlyph annexIkon(const QString &tipus);

// Runs one kind of write at a time. A write asked for while one runs is sent once after it, and
// the write function reads the values when it starts, so the last values asked for are the ones
// stored. Each request finishes when a write that started after it has ended, and throws that
// write's error; it finishes quietly when the owner is gone first. After a failed write, the
// next one starts only once the failed request has returned to its caller, so that what the
// caller puts back is not carried into the next write.
class LatestWrite {
public:
    using Write = std::function<QCoro::Task<>()>;
    LatestWrite(QObject *owner, Write write);

    QCoro::Task<> request();
    bool isRunning() const { return state_->running; }
    // Whether a request waits for the running write to end.
    bool hasWaiting() const { return state_->asked > state_->started; }

private:
    struct State {
        quint64 asked = 0;
        quint64 started = 0;  // the last request the latest write started for
        quint64 finished = 0;
        bool running = false;
        QMap<quint64, std::exception_ptr> rounds;  // last request of a write -> its error or null
    };
    QPointer<QObject> owner_;
    Write write_;
    std::shared_ptr<State> state_;
};

// One annex as an inline form that opens from its header and saves itself field by field. Its
// fields are taken from the annex once and live here afterwards.
class AnnexCard : public QFrame {
    Q_OBJECT
public:
    AnnexCard(const LocationAnnex &annex, std::shared_ptr<LocationAnnexService> service,
              bool initiallyOpen, std::function<void()> onDelete, QWidget *parent = nullptr);
    ~AnnexCard() override;

    qint64 annexId() const { return id_; }
    bool isOpen() const { return open_; }
    void setOpen(bool open);

    // Saves every field of the card (after the save under way, if any).
    QCoro::Task<> ment();
    // Opens the address picker; a chosen point and address are taken and saved.
    QCoro::Task<> cimKereso();
    // Opens the date picker; a chosen date is taken and saved.
    QCoro::Task<> pickDate();
    void clearDate();
    void stepDays(int delta);
    void chooseTipus(const QString &tipus);

    // "<year>.<month>.<day>" without leading zeros: 2025.3.7.
    static QString datStr(const QDate &date);
    // The day the date picker opens on: the date, or today, moved into the allowed range.
    static QDate pickerStart(const std::optional<QDate> &date, const QDate &today);
    static inline const QDate kFirstDay{2020, 1, 1};
    static inline const QDate kLastDay{2035, 1, 1};

    // The state, for the section and for tests.
    QString title() const;
    QString addressLine() const;
    const QString &tipus() const { return tipus_; }
    const std::optional<QDate> &shootStart() const { return shootStart_; }
    int days() const { return days_; }
    std::optional<double> lat() const { return lat_; }
    std::optional<double> lng() const { return lng_; }
    const QJsonObject &contractStatus() const { return cs_; }
    bool isSaving() const { return saves_.isRunning(); }
    // A contract write runs or waits to run.
    bool isWritingContract() const {
        return contractWrites_.isRunning() || contractWrites_.hasWaiting();
    }

    QWidget *header() const { return header_; }
    QWidget *body() const { return body_; }
    QLineEdit *nevField() const { return nev_; }
    QLineEdit *cimField() const { return cim_; }
    QLineEdit *kontaktNevField() const { return kNev_; }
    QLineEdit *kontaktTelField() const { return kTel_; }
    QPlainTextEdit *notesField() const { return notes_; }
    QComboBox *tipusBox() const { return tipusBox_; }
    QPushButton *searchButton() const { return search_; }
    QPushButton *dateButton() const { return date_; }
    QToolButton *clearDateButton() const { return clearDate_; }
    QToolButton *minusButton() const { return minus_; }
    QToolButton *plusButton() const { return plus_; }
    QToolButton *deleteButton() const { return bin_; }
    QLabel *daysLabel() const { return daysLabel_; }
    ContractStatusLine *statusLine() const { return statusLine_; }
    ContractStageRows *stageRows() const { return stageRows_; }
    // The colours of the header's step icons, in step order.
    QList<QColor> stepIconColors() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader();
    void buildBody();
    QLineEdit *mezo(const QString &label, KvoGlyph icon);
    // A field of `sorok` visible lines of multi-line text.
    QPlainTextEdit *mezoSorok(const QString &label, int sorok);
    void refreshHeader();
    void refreshDate();
    void askSave();
    QCoro::Task<> sendSave();
    QCoro::Task<> sendContract();
    void failed(const QString &what, std::exception_ptr error);

    std::shared_ptr<LocationAnnexService> service_;
    std::function<void()> onDelete_;
    qint64 id_;
    bool open_;
    QString tipus_;
    std::optional<double> lat_, lng_;
    std::optional<QDate> shootStart_;
    int days_;
    QJsonObject cs_;
    QString savedNev_;
    LatestWrite saves_;
    LatestWrite contractWrites_;

    QWidget *header_ = nullptr;
    QLabel *typeIcon_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *address_ = nullptr;
    QList<QLabel *> stepIcons_;
    QToolButton *bin_ = nullptr;
    QLabel *arrow_ = nullptr;
    QWidget *body_ = nullptr;
    QLineEdit *nev_ = nullptr;
    QComboBox *tipusBox_ = nullptr;
    QLineEdit *cim_ = nullptr;
    QPushButton *search_ = nullptr;
    QLineEdit *kNev_ = nullptr;
    QLineEdit *kTel_ = nullptr;
    QPushButton *date_ = nullptr;
    QToolButton *clearDate_ = nullptr;
    QToolButton *minus_ = nullptr;
    QToolButton *plus_ = nullptr;
    QLabel *daysLabel_ = nullptr;
    ContractStatusLine *statusLine_ = nullptr;
    ContractStageRows *stageRows_ = nullptr;
    QPlainTextEdit *notes_ = nullptr;
};

// The annexes of one location as cards, with an add button whose menu offers the seven types.
// It loads once, when it is made, and then edits its list in place. A failed add, delete, save
// or contract write is shown in a snack bar; the list and the cards keep what they show.
class LocationAnnexSection : public QWidget {
    Q_OBJECT
public:
    // Through the program's backend client.
    explicit LocationAnnexSection(qint64 locationId, QWidget *parent = nullptr);
    LocationAnnexSection(qint64 locationId, std::shared_ptr<LocationAnnexService> service,
                         QWidget *parent = nullptr);
    ~LocationAnnexSection() override;

    qint64 locationId() const { return locationId_; }
    bool isLoading() const { return loading_; }
    const QList<LocationAnnex> &annexek() const { return annexek_; }
    std::optional<qint64> ujId() const { return ujId_; }

    // Inserts an annex of the type ("custom" unnamed, any other named by its label) at the end.
    QCoro::Task<> add(QString tipus, QString cimke);
    // Asks, then deletes the annex and drops its card.
    QCoro::Task<> deleteAnnex(LocationAnnex annex);

    AnnexCard *card(qint64 annexId) const { return cards_.value(annexId); }
    QList<AnnexCard *> cardsInOrder() const;
    QLabel *hint() const { return hint_; }
    KvoLoader *spinner() const { return spinner_; }
    QPushButton *addButton() const { return addButton_; }
    // A new menu of the seven types (entries carry the type key as data); the caller owns it.
    QMenu *makeAddMenu(QWidget *parent);

signals:
    // The first load has ended, whatever it found.
    void loaded();

private:
    QCoro::Task<> load();
    void sync();
    void openAddMenu();

    qint64 locationId_;
    std::shared_ptr<LocationAnnexService> svc_;
    QList<LocationAnnex> annexek_;
    bool loading_ = true;
    std::optional<qint64> ujId_;
    QHash<qint64, AnnexCard *> cards_;

    KvoLoader *spinner_ = nullptr;
    QLabel *hint_ = nullptr;
    QVBoxLayout *cardBox_ = nullptr;
    QPushButton *addButton_ = nullptr;
};
