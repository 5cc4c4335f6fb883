#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <optional>

#include "models/budget_item.h"
#include "models/petty_records.h"
#include "platform/office/xlsx_sheet.h"
#include "services/budget/budget_export_file.h"

namespace backend {
class BackendClient;
}

// The petty cash settlement as a workbook: the sheet "KP<sorszam>" with the advances, the
// carry-over, the closing balance and the receipts, and the sheet "EMBEREK" with the handovers
// and each person's balance. It reads the ledger anew: every receipt of the main location
// document and every handover of the project, whoever exports it.
class PettyExportService {
public:
    explicit PettyExportService(backend::BackendClient &client);

    // What the workbook is made of.
    struct Input {
        QString projectName;          // the working title, "projekt" without a project
        QList<BudgetItem> receipts;   // the petty lines, in the order read
        QList<PettyAdvance> advances;
        PettyHeader header;
        QList<PettyHandover> handovers;
    };

    // Reads the main location document's lines, the advances, the header and the handovers (one
    // after the other), writes the workbook into the exports folder (and the project's
    // "02_Budget" folder while uploads are on) and returns where it went. None when there are no
    // receipts, advances or handovers (nothing written). A failed read or write is raised.
    QCoro::Task<std::optional<BudgetExportFile::Saved>> exportWorkbook();

    // The two sheets, not yet framed.
    static QList<XlsxSheet> sheets(const Input &in);
    // "<PROJECT>_KP_ELSZAMOLAS_<sorszam>_<yyyy-mm-dd>.xlsx".
    static QString fileName(const QString &projectName, int sorszam, const QDate &today);

private:
    backend::BackendClient &client_;
};
