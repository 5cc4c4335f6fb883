#pragma once

#include <QCoroTask>
#include <QWidget>
#include <optional>

class Autosave;
class QVBoxLayout;
class RecceEditor;
class RecceList;
class RecceePdfConfig;
class RecceService;

namespace backend {
class BackendClient;
}

// The "recce" module tab: the title row with the plan settings button, and below it either the
// team's recce list or the editor of the recce opened from it.
class RecceTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client and autosave.
    explicit RecceTab(QWidget *parent = nullptr);
    // Tests give their own client and autosave.
    RecceTab(backend::BackendClient &client, Autosave *autosave, QWidget *parent = nullptr);
    ~RecceTab() override;

    void onOpenRecce(qint64 id);
    void onBackToList();
    QCoro::Task<> openSettings();

    std::optional<qint64> openRecceId() const { return openRecceId_; }
    RecceList *list() const;
    RecceEditor *editor() const;

    // The plan settings page, opened full size over the tab and waited for.
    static QCoro::Task<> showSettingsPage(QWidget *context, RecceePdfConfig cfg);

protected:
    void changeEvent(QEvent *event) override;

private:
    RecceTab(backend::BackendClient *client, Autosave *autosave, QWidget *parent);
    void showBody();
    void rebuildForLanguage();

    backend::BackendClient *client_;  // none before the program's client exists
    Autosave *autosave_;
    std::optional<qint64> openRecceId_;
    QVBoxLayout *bodyLayout_ = nullptr;
    QWidget *body_ = nullptr;
    bool builtHu_ = true;  // the language the body was built in
};
