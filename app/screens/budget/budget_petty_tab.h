#pragma once

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "screens/budget/petty_ledger.h"
#include "screens/budget/petty_row.h"

class BudgetService;
class DatumGomb;
class MentosSor;
class MentosSzam;
class MentosText;
class PettyService;
class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace backend {
class BackendClient;
}

// One line of the advances card: its source, date and amount, each saved on its own, and a
// delete button.
class PettyAdvanceLine : public QWidget {
    Q_OBJECT
public:
    PettyAdvanceLine(const PettyAdvance &advance, QWidget *parent);
    void setAdvance(const PettyAdvance &advance);
    MentosText *honnan() const { return honnan_; }
    DatumGomb *mikor() const { return mikor_; }
    MentosSzam *osszeg() const { return osszeg_; }
    QPushButton *remove() const { return remove_; }
    qint64 id() const { return id_; }

private:
    friend class BudgetPettyTab;
    qint64 id_;
    MentosText *honnan_ = nullptr;
    DatumGomb *mikor_ = nullptr;
    MentosSzam *osszeg_ = nullptr;
    QPushButton *remove_ = nullptr;
};

// The "petty" module tab of the budget screen: one project's petty cash ledger. The full view
// (owners, admins, members with the whole budget) shows and edits the settlement header, the
// advances, every money movement, everyone's cash balance and every receipt; a restricted member
// sees only their own movements, balance and receipts, by their crew name. Receipts are the
// location budget lines marked for petty cash.
class BudgetPettyTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client.
    explicit BudgetPettyTab(QWidget *parent = nullptr);
    BudgetPettyTab(backend::BackendClient &client, QWidget *parent = nullptr);
    ~BudgetPettyTab() override;

    // Reads the ledger again in the background; the content stays until the answer replaces it.
    // Only the latest of overlapping loads is applied.
    void load();
    // Whether the cards stand side by side at this width of the content column.
    static bool sideBySide(int width) { return width >= 900; }

    // State, for tests.
    const PettyState &state() const { return state_; }
    PettyState &state() { return state_; }
    PettyLedger ledger() { return PettyLedger(state_); }
    // "loading", "error", "notice" or "content".
    QString view() const;
    // Sets the receipt filter and redraws.
    void setFilter(const QString &filter);
    // Draws the tab from the state, without loading.
    void redraw();
    // The width the cards share.
    int cardsWidth() const;
    PettyService *pettyService() const { return petty_.get(); }
    // Loads started and not yet ended.
    int loadsRunning() const { return loadsRunning_; }
    // Cells whose receipt writes have not all ended.
    int writesRunning() const { return writesRunning_; }
    // The new receipt and the transfer dialogs; a save is awaited, then the tab loads again (a
    // failed save shows in the snack bar and loads nothing).
    void ujTetel();
    void penzMozgatas();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BudgetPettyTab(backend::BackendClient *client, QWidget *parent);
    QCoro::Task<> runLoad(quint64 sequence);
    void buildContent();
    void refreshContent();
    void placeCards();
    QWidget *fejlecKartya();
    QWidget *elolegKartya();
    QWidget *mozgasKartya();
    QWidget *egyenlegKartya();
    QWidget *koltsegFejlec(QWidget *parent);
    void refreshHeader();
    void refreshAdvances();
    void refreshMoves();
    void refreshBalances();
    void refreshChips();
    void refreshItems();
    void refreshTotal();
    // Runs a card's write; afterwards the ledger loads again. A failure shows in the snack bar.
    void cardWrite(std::function<QCoro::Task<>()> write);
    QCoro::Task<> awaitCardWrite(std::function<QCoro::Task<>()> write);
    void pickAndSave(std::optional<QDate> date,
                     std::function<QCoro::Task<>(QDate)> save);
    PettyAdvanceLine *advanceLine(const PettyAdvance &advance);
    void slide(QWidget *row, QPoint to);
    PettyRow::Hooks rowHooks();
    void rowWrite(qint64 id, const QString &field, const QString &label,
                  std::function<QCoro::Task<>(PettyService &)> write);
    struct WriteChain {
        struct Step {
            QString label;
            std::function<QCoro::Task<>(PettyService &)> write;
        };
        QList<Step> queue;
        bool running = false;
    };
    static QCoro::Task<> drainWrites(QPointer<BudgetPettyTab> tab,
                                     std::shared_ptr<WriteChain> chain, PettyService service);
    QCoro::Task<> runUjTetel();
    QCoro::Task<> runPenzMozgatas();
    QCoro::Task<> saveThenLoad(std::function<QCoro::Task<>(PettyService &)> save);

    QPointer<backend::BackendClient> client_;
    std::unique_ptr<BudgetService> budget_;
    std::unique_ptr<PettyService> petty_;
    PettyState state_;
    quint64 loadSequence_ = 0;
    int loadsRunning_ = 0;
    int writesRunning_ = 0;
    QHash<QString, std::shared_ptr<WriteChain>> writeChains_;
    QHash<qint64, PettyRow *> rowById_;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *retry_ = nullptr;
    QLabel *notice_ = nullptr;
    QWidget *scroll_ = nullptr;
    QWidget *content_ = nullptr;  // rebuilt on a change of language or theme

    // Parts of the content, owned by content_.
    QPushButton *moveButton_ = nullptr;
    QPushButton *newButton_ = nullptr;
    QLabel *badge_ = nullptr;
    QWidget *topCards_ = nullptr;
    QBoxLayout *topLayout_ = nullptr;
    QBoxLayout *bottomLayout_ = nullptr;
    QWidget *headerCard_ = nullptr, *advancesCard_ = nullptr, *movesCard_ = nullptr,
            *balancesCard_ = nullptr;
    MentosSzam *sorszam_ = nullptr;
    MentosSor *nev_ = nullptr;
    DatumGomb *datum_ = nullptr;
    MentosSor *jovahagyo_ = nullptr;
    QVBoxLayout *advanceLines_ = nullptr;
    QHash<qint64, PettyAdvanceLine *> advanceById_;
    QLabel *felvett_ = nullptr, *koltsegek_ = nullptr, *varhato_ = nullptr;
    QWidget *varhatoRow_ = nullptr;
    MentosSzam *athozat_ = nullptr;
    QFrame *zaroBox_ = nullptr;
    QLabel *zaro_ = nullptr, *zaroLabel_ = nullptr;
    QVBoxLayout *moveLines_ = nullptr;
    QLabel *moveEmpty_ = nullptr;
    QPushButton *moveCardButton_ = nullptr;
    QLabel *moveSumLabel_ = nullptr, *moveSum_ = nullptr;
    QVBoxLayout *balanceLines_ = nullptr;
    QLabel *balanceHint_ = nullptr, *balanceFoot_ = nullptr;
    QWidget *chips_ = nullptr;
    QWidget *itemsScroll_ = nullptr;  // the heading and the rows, scrolling sideways
    QWidget *heading_ = nullptr;
    QList<int> itemColumns_;     // the least width of each receipt column
    QList<int> balanceColumns_;  // and of each balance column
    QWidget *rows_ = nullptr;
    QLabel *empty_ = nullptr;
    QLabel *totalLabel_ = nullptr, *expected_ = nullptr, *spent_ = nullptr;
};
