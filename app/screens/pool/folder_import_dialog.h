#pragma once

#include <QCoroTask>
#include <QDialog>

#include "services/pool/catalog_service.h"
#include "services/pool/folder_tree_import.h"

class QPushButton;
class QVBoxLayout;

// The preview of a local folder import: a 520 × 400 scrolling list of the walk's rows (headings,
// and each folder's photos with the location it goes to), "Mégse" and the filled
// "Import (<entries> helyszín · <matched> + <new> új)". Object name "folderImportDialog"; the
// rows are the widgets "previewRow" inside "previewRows", the buttons "previewCancel" and
// "previewImport".
class FolderImportDialog : public QDialog {
    Q_OBJECT
public:
    FolderImportDialog(const FolderImportPlan &plan, const CatalogEntries &catalog,
                       QWidget *parent = nullptr);

    // The second line of an image row and whether it shows green (a match or a catalogue hit).
    static QString detailText(const FolderPreviewRow &row, const CatalogEntries &catalog);
    static bool known(const FolderPreviewRow &row, const CatalogEntries &catalog);
    static QString importText(const FolderImportPlan &plan);

    // Shows it over `caller`'s window; true only for the import button.
    static QCoro::Task<bool> ask(QWidget *caller, FolderImportPlan plan, CatalogEntries catalog);
};
