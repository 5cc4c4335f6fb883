#pragma once

#include <QCoroTask>
#include <QDialog>

#include "services/pool/cloud_folder_import.h"

// The preview of a shared folder import: a 480 × 380 list with one line per subfolder (its
// image count and the location it goes to, or the amber note that it is left out), "Mégse" and
// the filled "Import (<matched> helyszín)", disabled when nothing matched. Object name
// "cloudImportDialog"; the lines are "cloudRow" widgets, the buttons "previewCancel" and
// "previewImport".
class CloudImportDialog : public QDialog {
    Q_OBJECT
public:
    CloudImportDialog(const CloudFolderGroups &groups, const CloudFolderMatches &matches,
                      QWidget *parent = nullptr);

    // Shows it over `caller`'s window; true only for the import button.
    static QCoro::Task<bool> ask(QWidget *caller, CloudFolderGroups groups,
                                 CloudFolderMatches matches);
};
