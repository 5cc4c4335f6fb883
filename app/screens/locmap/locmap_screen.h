#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "models/locmap_doc.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "services/locmap/locmap_service.h"

class Autosave;
class LocmapEditor;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
namespace backend {
class BackendClient;
}

// The "locmap" tab, titled "Map Planner": the current project's locmap documents, newest first,
// to create, copy as the next version, delete (after a question) and open. An open document's
// editor stands in place of the list; closing it brings the list back, reloaded.
class LocmapScreen : public QWidget {
    Q_OBJECT
public:
    // The application's backend client and autosave.
    explicit LocmapScreen(QWidget *parent = nullptr);
    LocmapScreen(backend::BackendClient &client, Autosave *autosave, QWidget *parent = nullptr);
    // Without a client (none made yet) the screen shows its empty list and reads nothing.
    LocmapScreen(backend::BackendClient *client, Autosave *autosave, QWidget *parent);
    ~LocmapScreen() override;

    QCoro::Task<> load();
    QCoro::Task<> newDoc();
    QCoro::Task<> newVersion(QString docId);
    QCoro::Task<> deleteDoc(LocmapDoc doc);
    // Opens the document: its whole row is read first (the list holds it without its logo).
    QCoro::Task<> open(QString docId);
    void closeEditor();

    const QList<LocmapDoc> &docs() const { return docs_; }
    bool isLoading() const { return loading_; }
    LocmapEditor *editor() const { return editor_; }

private:
    void rebuildList();
    QWidget *docCard(const LocmapDoc &doc);

    backend::BackendClient *client_ = nullptr;
    Autosave *autosave_ = nullptr;
    std::optional<LocmapService> svc_;
    QList<LocmapDoc> docs_;
    bool loading_ = true;
    bool creating_ = false;
    QStackedWidget *stack_ = nullptr;
    QWidget *loader_ = nullptr;
    QWidget *listPage_ = nullptr;
    QVBoxLayout *list_ = nullptr;
    QPointer<LocmapEditor> editor_;
};
