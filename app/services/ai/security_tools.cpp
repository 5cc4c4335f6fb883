// The assistant's security tools: the guard rates, a place with its guard days added to the
// security schedule, and the schedule listed. They work on the current project only.
#include <QDate>

#include "models/day_key.h"
#include "models/sec_location.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "platform/backend/backend_client.h"
#include "services/ai/recce_tool_executor.h"
#include "services/ai/tool_answer.h"
#include "services/budget/security/security_service.h"

namespace {

// A guard count argument: read leniently, the default when it does not read.
qint64 countArg(const QJsonObject &input, const QString &key, qint64 fallback) {
    // The fallback is used only when asInt gives nothing. No range is checked here, so callers
    // must cope with whatever number asInt accepts.
    return RecceToolExecutor::asInt(input.value(key)).value_or(fallback);
}

}  // namespace

// A partial update: an argument that is left out keeps its stored value. The current parameters
// are read first, the given ones are laid over them, and the complete result is written back. With
// guard_fee 3000 and shift_hours 12 the answer gives a shift_rate of 36000.
QCoro::Task<QString> RecceToolExecutor::securitySetup(QJsonObject input) {
    if (!hasProject()) co_return noProject();
    // Every argument is read before anything is written.
    const std::optional<double> guardFee = numberArg(input, QStringLiteral("guard_fee"));
    const std::optional<double> shiftHours = numberArg(input, QStringLiteral("shift_hours"));
    const std::optional<double> adminWeekly = numberArg(input, QStringLiteral("admin_weekly"));
    const std::optional<double> permissionFee = numberArg(input, QStringLiteral("permission_fee"));
    SecurityService secu(backend::requireClient(client_));
    // This read has to come before the write, because the change below is filled for every
    // argument, not just for those given.
    const SecurityParams current = co_await secu.fetchParams();
    SecurityParamsChange change;
    change.guardFee = guardFee.value_or(current.guardFee);
    change.shiftHours = shiftHours.value_or(current.shiftHours);
    change.adminHeti = adminWeekly.value_or(current.adminHeti);
    change.permissionFee = permissionFee.value_or(current.permissionFee);
    // The tool has no argument for this value, so it is carried over as it stands.
    change.adminTotal = current.adminTotal;
    co_await secu.updateParams(change);
    // Without stored base hours a base shift counts as two ordinary ones, by the new shift length:
    // 12 hours give 24. Stored base hours win and cannot be changed through this tool.
    const double baseHours = current.baseShiftHours.value_or(2 * change.shiftHours);
    // The answer is worked out from the values just sent; nothing is read back.
    co_return ToolAnswer()
        .add(QStringLiteral("guard_fee"), change.guardFee)
        .add(QStringLiteral("shift_hours"), change.shiftHours)
        .add(QStringLiteral("shift_rate"), change.guardFee * change.shiftHours)
        .add(QStringLiteral("base_shift_hours"), baseHours)
        .add(QStringLiteral("base_rate"), change.guardFee * baseHours)
        .text();
}

// Checks scene and date first, then writes the place, then one guard line for each guard type with
// a positive count. The order matters: the lines need the id that the new place gets.
QCoro::Task<QString> RecceToolExecutor::securityAddLocation(QJsonObject input) {
    if (!hasProject()) co_return noProject();
    const QString scene = trimmedText(input, QStringLiteral("scene")).value_or(QString());
    // Text that is not an ISO date gives an invalid QDate, which the check below turns into an
    // error answer before anything is written.
    const QDate start =
        QDate::fromString(textForm(input.value(u"shoot_start")).trimmed(), Qt::ISODate);
    if (scene.isEmpty() || !start.isValid())
        co_return QStringLiteral("Error: scene and shoot_start (YYYY-MM-DD) are required.");
    // With no counts given the place gets one shoot day and one day guard, with no prep or wrap
    // days and no night or base guards.
    const int shootDays = int(countArg(input, QStringLiteral("shoot_days"), 1));
    const int prepDays = int(countArg(input, QStringLiteral("prep_days"), 0));
    const int wrapDays = int(countArg(input, QStringLiteral("wrap_days"), 0));
    const qint64 dayGuards = countArg(input, QStringLiteral("day_guards"), 1);
    const qint64 nightGuards = countArg(input, QStringLiteral("night_guards"), 0);
    const qint64 baseGuards = countArg(input, QStringLiteral("base_guards"), 0);
    std::optional<QString> baseName = trimmedText(input, QStringLiteral("base_name"));
    // A blank name counts as no name; otherwise it would mark the place as having a base.
    if (baseName && baseName->isEmpty()) baseName.reset();
    const QJsonValue baseGiven = input.value(u"base_guards");
    // A name alone is enough for a base. With base_name given and base_guards left out, the place
    // is stored with a base, but the loop below writes no guard line for it.
    const bool hasBase = baseName || (baseGiven.isDouble() && baseGiven.toDouble() > 0);
    const std::optional<qint64> locationId = co_await poolLocationNamed(
        optionalText(input, QStringLiteral("location_name")).value_or(QString()));

    SecurityService secu(backend::requireClient(client_));
    // locationId may be none; the place is then added without a link to a pool location.
    const qint64 id = co_await secu.addScheduleLocation(baseName, hasBase, scene, prepDays,
                                                         shootDays, start, wrapDays, locationId);
    const SecurityParams params = co_await secu.fetchParams();
    // The place is rebuilt here from the same arguments and its new id, which yields its days
    // without fetching the schedule again.
    const QList<SecDay> days = SecLocation(id, prepDays, shootDays, start, wrapDays).days();
    const double shiftRate = params.guardFee * params.shiftHours;
    const struct {
        const char *type;
        qint64 count;
        double rate;
    } guards[] = {{"day", dayGuards, shiftRate},
                  {"night", nightGuards, shiftRate},
                  {"base", baseGuards, params.baseRate()}};
    // Day and night guards share the shift rate, while base guards have their own. Each line is
    // handed its rate along with its counts.
    for (const auto &g : guards) {
        // A count of zero or less writes no line for that type.
        if (g.count <= 0) continue;
        SecurityService::DayCounts grid;
        // Every day starts with the same count: 2 guards over 5 days make 5 entries of 2, which
        // securityList later sums to 10 shifts.
        for (const SecDay &d : days) grid.append({d.key(), double(g.count)});
        co_await secu.addLine(QString::fromLatin1(g.type), id, g.rate, grid);
    }
    const double n = double(days.size());
    // The totals come from the arguments and the rates read above. For 5 days with 2 day guards, 1
    // night guard and no base guards at a shift rate of 36000, that is 15 shifts and 5 * 3 * 36000
    // = 540000.
    co_return ToolAnswer()
        .add(QStringLiteral("sec_location_id"), id)
        .add(QStringLiteral("scene"), scene)
        .add(QStringLiteral("days"), days.size())
        .add(QStringLiteral("shifts"), double(dayGuards + nightGuards + baseGuards) * n)
        .add(QStringLiteral("total_huf"), n * (double(dayGuards + nightGuards) * shiftRate +
                                               double(baseGuards) * params.baseRate()))
        .add(QStringLiteral("note"),
             QStringLiteral("Guard counts per day can be fine-tuned on the Security tab."))
        .text();
}

// Reads parameters, schedule and guard lines once each and matches lines to places in memory. A
// line whose place is not in the schedule is neither listed nor counted in the total.
QCoro::Task<QString> RecceToolExecutor::securityList() {
    if (!hasProject()) co_return noProject();
    SecurityService secu(backend::requireClient(client_));
    const SecurityParams params = co_await secu.fetchParams();
    const QList<SecLocation> schedule = co_await secu.fetchSchedule();
    const QList<SecurityLine> lines = co_await secu.fetchLines();
    QStringList places;
    double guardsTotal = 0;
    for (const SecLocation &place : schedule) {
        QStringList own;
        for (const SecurityLine &line : lines) {
            if (line.secLocationId != place.id) continue;
            double shifts = 0;
            // The counts are per day, so their sum is the number of shifts on the line.
            for (const auto &[key, count] : line.napszamok) shifts += count;
            // The line's own rate is used, not one derived from the parameters: 10 shifts at 36000
            // add 360000.
            guardsTotal += shifts * line.muszakdij;
            own.append(ToolAnswer()
                           .add(QStringLiteral("guard_type"), line.guardType)
                           .add(QStringLiteral("shifts"), shifts)
                           .add(QStringLiteral("rate"), line.muszakdij)
                           .add(QStringLiteral("total_huf"), shifts * line.muszakdij)
                           .text());
        }
        // A place without guard lines is still listed, with an empty "lines" list, and a missing
        // start day is written as null.
        places.append(ToolAnswer()
                          .add(QStringLiteral("sec_location_id"), place.id)
                          .add(QStringLiteral("scene"), place.displayName())
                          .add(QStringLiteral("shoot_start"),
                               place.shootStart ? QJsonValue(dayKey(*place.shootStart)) : QJsonValue())
                          .add(QStringLiteral("prep_days"), place.prepDays)
                          .add(QStringLiteral("shoot_days"), place.shootDays)
                          .add(QStringLiteral("wrap_days"), place.wrapDays)
                          .addRaw(QStringLiteral("lines"), ToolAnswer::list(own))
                          .text());
    }
    // The grand total covers guard lines only; the admin and permission fees appear among the
    // parameters but are not added to it.
    co_return ToolAnswer()
        .addRaw(QStringLiteral("params"),
                ToolAnswer()
                    .add(QStringLiteral("guard_fee"), params.guardFee)
                    .add(QStringLiteral("shift_hours"), params.shiftHours)
                    .add(QStringLiteral("admin_weekly"), params.adminHeti)
                    .add(QStringLiteral("permission_fee"), params.permissionFee)
                    .text())
        .addRaw(QStringLiteral("locations"), ToolAnswer::list(places))
        .add(QStringLiteral("guards_total_huf"), guardsTotal)
        .text();
}
