#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/team_member.h"
#include "models/timesheet_entry.h"
#include "models/timesheet_invoice.h"
#include "platform/office/xlsx_sheet.h"

// The timesheets of a list of crew members as a workbook of plain values: "timesheet" with every
// member's worked days and entitlement, and "számlák" with the invoices against it when any
// member has one. Saved in the exports folder; nothing is uploaded.
class TimesheetExportService {
public:
    // The saved file's path; none when no given member has a worked day.
    static QCoro::Task<std::optional<QString>> exportDays(QList<TeamMember> crew, Timesheet entries,
                                                          InvoiceMap invoices);
    // The sheets in order; empty when no given member has a worked day.
    static QList<XlsxSheet> sheets(const QList<TeamMember> &crew, const Timesheet &entries,
                                   const InvoiceMap &invoices, const QString &projectText,
                                   const QString &dateText);
    // Worked days × day rate + their overtime × the overtime rate + their km × fuel money.
    static double jarandosag(const TeamMember &member, const QMap<QString, TimesheetEntry> &days);
    // None when no given member has an invoice.
    static std::optional<XlsxSheet> szamlakLap(const QString &title, const QList<TeamMember> &crew,
                                               const Timesheet &entries, const InvoiceMap &invoices);
    // "TIMESHEET_<PROJECT>_<yyyy-mm-dd>.xlsx".
    static QString fileName(const QString &projectText, const QString &dateText);
};
