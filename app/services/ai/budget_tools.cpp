// The assistant's budget tools: the summary of the current project's budget, and the lines of
// the location budget listed, added, changed and removed. Every one works on the current project
// only and refuses without one.
#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "models/budget_extra.h"
#include "models/budget_item.h"
#include "models/location.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "models/team_member.h"
#include "platform/backend/backend_client.h"
#include "services/ai/recce_tool_executor.h"
#include "services/ai/tool_answer.h"
#include "services/budget/budget_extra_service.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_service.h"
#include "services/budget/crew/team_service.h"
#include "services/budget/security/security_service.h"
#include "services/locations/location_service.h"
#include "services/session/project_context.h"

namespace {

const QString kNoProject = QStringLiteral("Error: no current project.");
const QString kOther = QStringLiteral("other");
const QString kHuf = QStringLiteral("HUF");

// A line without a category counts as "other". Comparisons and sums go through here so that such
// lines are treated alike in every tool.
QString categoryOf(const BudgetItem &item) {
    return item.kategoria.value_or(kOther);
}

// Security guards by name, as whole words in either language: "Győr", "bőr" or "őrző" are
// other words.
bool namesAGuard(const QString &name) {
    // The name is lowered before the lookup, so the entries must be in lower case.
    static const QSet<QString> words{QStringLiteral("őr"), QStringLiteral("őrök"),
                                     QStringLiteral("guard"), QStringLiteral("guards"),
                                     QStringLiteral("security")};
    // Splits at everything that is not a Unicode letter, digits and hyphens included: "2
    // Guard-service" gives "guard" and "service", and the first one matches.
    static const QRegularExpression notLetters(QStringLiteral("[^\\p{L}]+"));
    for (const QString &word : name.toLower().split(notLetters, Qt::SkipEmptyParts))
        if (words.contains(word)) return true;
    return false;
}

// The line's total as the budget screen computes it: quantity × multiplier × unit price, in
// HUF at the project's rate when the line is in another currency.
double lineTotal(double qty, double multiplier, double rate, const QString &deviza) {
    // Two units, multiplier 1 and price 100 give 200 for a HUF line, and 78000 for another
    // currency at a project rate of 390.
    const double total = qty * multiplier * rate;
    return deviza == kHuf ? total : total * projektFxRate();
}

// The rate in its shortest form, with ".0" when it is whole ("330.0").
QString rateText(double rate) {
    // 330 prints as "330" and gets ".0", while 392.5 stays as it is. A number in exponent form is
    // left alone, since a suffix after the exponent would spoil it.
    QString text = QString::number(rate, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

}  // namespace

// The budget tools ask this before they read arguments or reach the backend, and answer with the
// refusal text instead of throwing.
bool RecceToolExecutor::hasProject() {
    return currentProjectId().has_value();
}

QString RecceToolExecutor::noProject() {
    return kNoProject;
}

// Finds a location of the team whose display name or own name contains the given text, ignoring
// case. The first match in the order of fetchAll wins, so a short text can pick one of several. A
// failed read gives none, just like no match, and the caller carries on without a link.
QCoro::Task<std::optional<qint64>> RecceToolExecutor::poolLocationNamed(QString name) {
    const QString q = name.toLower();
    // Every string contains the empty one, so without this return a missing name would link the
    // line to the first location.
    if (q.isEmpty()) co_return std::nullopt;
    try {
        LocationService locations(backend::requireClient(client_));
        const QList<Location> all = co_await locations.fetchAll(teamId().value_or(QString()));
        for (const Location &l : all)
            if (l.displayNev().toLower().contains(q) || l.nev.value_or(QString()).toLower().contains(q))
                co_return l.id;
    } catch (const std::exception &) {
        // Unlinked, as when nothing matches.
    }
    co_return std::nullopt;
}

// Builds the totals in four independent parts: budget lines, crew, security and extras. Only the
// first read is required and passes its failure on; each of the others counts as 0 when it fails,
// so the summary still comes back. The parts are added up once all four are settled.
QCoro::Task<QString> RecceToolExecutor::budgetSummary() {
    if (!hasProject()) co_return kNoProject;
    backend::BackendClient &client = backend::requireClient(client_);
    BudgetService budget(client);
    const QList<BudgetItem> lines = co_await budget.fetchAll();

    double locationTotal = 0, petty = 0;
    QHash<QString, double> byCategory;
    // QHash has no dependable order, so the names are listed apart, in the order in which the
    // lines first mention them.
    QStringList locationOrder;
    QHash<QString, double> byLocation;
    for (const BudgetItem &item : lines) {
        // The stored total is summed and not worked out again from quantity and price; a line
        // without one adds 0.
        const double total = item.osszeg.value_or(0);
        locationTotal += total;
        byCategory[categoryOf(item)] += total;
        // Lines without a location are gathered under this name, as are those of a location that
        // is really called "General".
        const QString where = item.locationNev.value_or(QStringLiteral("General"));
        if (!byLocation.contains(where)) locationOrder.append(where);
        byLocation[where] += total;
        if (item.petty) petty += total;
    }

    double crew = 0;
    try {
        TeamService team(client);
        for (const TeamMember &m : co_await team.fetchAll()) crew += m.osszeg();
    } catch (const std::exception &) {
        crew = 0;
    }

    double security = 0;
    try {
        SecurityService secu(client);
        const SecurityParams params = co_await secu.fetchParams();
        const QList<SecurityLine> guardLines = co_await secu.fetchLines();
        // One set for all the guard lines, so a week with guards at several locations is charged
        // its weekly fee once.
        QSet<QDate> mondays;
        double shifts = 0;
        for (const SecurityLine &line : guardLines) {
            double count = 0;
            for (const auto &[key, n] : line.napszamok) {
                // Each count goes into the shifts, even when its key is no valid date; only the
                // week below needs the date.
                count += n;
                const QDate day = QDate::fromString(key, Qt::ISODate);
                // Moves the day back to its Monday, which stands for the week: a Wednesday is day
                // 3 and moves by -2, a Sunday is day 7 and moves by -6. Days with no guards mark
                // no week.
                if (n > 0 && day.isValid()) mondays.insert(day.addDays(1 - day.dayOfWeek()));
            }
            shifts += count * line.muszakdij;
        }
        // A weekly fee takes precedence over the fixed one: 10000 a week with guards in 3
        // different weeks gives 30000. With a weekly fee but no guarded week the sum is 0, and
        // adminTotal is not used.
        const double admin = params.adminHeti > 0 ? params.adminHeti * double(mondays.size())
                                                  : params.adminTotal;
        // Assigned only when both reads and the loop are done, so no partial sum gets out.
        security = admin + params.permissionFee + shifts;
    } catch (const std::exception &) {
        security = 0;
    }

    QStringList extras;
    double extrasTotal = 0;
    try {
        BudgetExtraService extraService(client);
        for (const BudgetExtra &e : co_await extraService.fetchAll()) {
            extras.append(ToolAnswer()
                              .add(QStringLiteral("name"), e.megnevezes)
                              .add(QStringLiteral("huf"), e.osszeg)
                              .text());
            extrasTotal += e.osszeg;
        }
    } catch (const std::exception &) {
        // The list and its sum are cleared together, so the answer never shows extras that the
        // total leaves out.
        extras.clear();
        extrasTotal = 0;
    }

    ToolAnswer places;
    for (const QString &where : locationOrder) places.add(where, byLocation.value(where));
    // Petty cash is not added here because those lines are already part of locationTotal.
    const double full = locationTotal + security + crew + extrasTotal;
    const double rate = projektFxRate();
    const QString currency = projektFxCurrency();
    // Both values are filled into the note in one step, with the currency used twice: "HUF; EUR at
    // 390.0 HUF/EUR". Uncategorised lines are reported under "additional"; a category outside the
    // listed ones shows only in the totals. The nested parts are finished JSON texts, hence
    // addRaw.
    co_return ToolAnswer()
        .add(QStringLiteral("petty_cash_total_huf"), petty)
        .add(QStringLiteral("currency_note"),
             QStringLiteral("HUF; %1 at %2 HUF/%1").arg(currency, rateText(rate)))
        .addRaw(QStringLiteral("location_budget"),
                ToolAnswer()
                    .add(QStringLiteral("rental"), byCategory.value(QStringLiteral("rental")))
                    .add(QStringLiteral("public_domain"), byCategory.value(QStringLiteral("public_domain")))
                    .add(QStringLiteral("crew_parking"), byCategory.value(QStringLiteral("crew_parking")))
                    .add(QStringLiteral("additional"),
                         byCategory.value(QStringLiteral("additional")) + byCategory.value(kOther))
                    .add(QStringLiteral("total_huf"), locationTotal)
                    .addRaw(QStringLiteral("by_location"), places.text())
                    .text())
        .add(QStringLiteral("security_total_huf"), security)
        .add(QStringLiteral("team_total_huf"), crew)
        .addRaw(QStringLiteral("extras"), ToolAnswer::list(extras))
        .add(QStringLiteral("full_total_huf"), full)
        .add(QStringLiteral("full_total_usd"), std::round(full / rate))
        .text();
}

QCoro::Task<QString> RecceToolExecutor::listBudgetItems(QJsonObject input) {
    if (!hasProject()) co_return kNoProject;
    // Lowered once here and compared with lowered names below. Without a filter every line is
    // listed.
    const QString filter = optionalText(input, QStringLiteral("location_name")).value_or(QString()).toLower();
    BudgetService budget(backend::requireClient(client_));
    const QList<BudgetItem> lines = co_await budget.fetchAll();
    QStringList items;
    for (const BudgetItem &item : lines) {
        // A line without a location has an empty name here and fails any filter, so "general" does
        // not find the lines that budgetSummary groups as "General".
        if (!filter.isEmpty() && !item.locationNev.value_or(QString()).toLower().contains(filter))
            continue;
        // Missing numbers are shown as neutral values, 1 for the multiplier and 0 for the others,
        // while a missing location is null and not an empty text.
        items.append(ToolAnswer()
                         .add(QStringLiteral("id"), item.id)
                         .add(QStringLiteral("name"), item.megnevezes)
                         .add(QStringLiteral("category"), categoryOf(item))
                         .add(QStringLiteral("qty"), item.mennyiseg.value_or(0))
                         .add(QStringLiteral("unit"), item.egyseg.value_or(QString()))
                         .add(QStringLiteral("multiplier"), item.szorzo.value_or(1))
                         .add(QStringLiteral("rate"), item.egysegar.value_or(0))
                         .add(QStringLiteral("total_huf"), item.osszeg.value_or(0))
                         .add(QStringLiteral("location"),
                              item.locationNev ? QJsonValue(*item.locationNev) : QJsonValue())
                         .text());
    }
    co_return ToolAnswer()
        .addRaw(QStringLiteral("items"), ToolAnswer::list(items))
        .add(QStringLiteral("count"), items.size())
        .text();
}

// Adds one line after three checks: a name is given, it names no guard, and no equal line exists.
// Each refusal is an answer text that tells the model what to do instead; a backend failure is not
// caught here.
QCoro::Task<QString> RecceToolExecutor::addBudgetItem(QJsonObject input) {
    if (!hasProject()) co_return kNoProject;
    const QString name = trimmedText(input, QStringLiteral("name")).value_or(QString());
    if (name.isEmpty()) co_return QStringLiteral("Error: name is required.");
    if (namesAGuard(name))
        co_return QStringLiteral(
            "Error: security guards are NOT budget line items. Use the SECURITY tools instead: "
            "security_setup (parameters), security_add_location (dates + guard counts per day), "
            "security_list (overview).");
    // Taken as given, with no check against the known categories.
    const QString category = optionalText(input, QStringLiteral("category")).value_or(kOther);
    // Every argument is read before anything is written.
    const double qty = numberArg(input, QStringLiteral("qty")).value_or(1);
    const double multiplier = numberArg(input, QStringLiteral("multiplier")).value_or(1);
    const double rate = numberArg(input, QStringLiteral("rate")).value_or(0);
    const QString unit = optionalText(input, QStringLiteral("unit")).value_or(QStringLiteral("days"));
    // A name that matches no location does not stop the call: the line is added unlinked, and the
    // null location_id in the answer shows it.
    const std::optional<qint64> locationId =
        co_await poolLocationNamed(optionalText(input, QStringLiteral("location_name")).value_or(QString()));

    BudgetService budget(backend::requireClient(client_));
    const QList<BudgetItem> lines = co_await budget.fetchAll();
    for (const BudgetItem &item : lines) {
        // Equal means the same name in any case, the same category and the same location; quantity
        // and price do not count. Two empty optionals compare equal, so two unlinked lines are at
        // the same place.
        if (item.megnevezes.toLower() != name.toLower() || categoryOf(item) != category ||
            item.locationId != locationId)
            continue;
        // The id is filled in first, then name and total together in one call, so a "%3" within
        // the name stays plain text and is not replaced by the total.
        co_return QStringLiteral("Error: an identical item already exists (id %1, \"%2\", total %3 "
                                 "HUF). Use update_budget_item to change it instead of adding a "
                                 "duplicate.")
            .arg(item.id)
            .arg(item.megnevezes, textForm(item.osszeg.value_or(0)));
    }
    co_await budget.addItem(name, category, qty, unit, multiplier, rate, locationId);
    co_return ToolAnswer()
        .add(QStringLiteral("added"), name)
        .add(QStringLiteral("total_huf"), qty * multiplier * rate)
        .add(QStringLiteral("location_id"), locationId ? QJsonValue(*locationId) : QJsonValue())
        .text();
}

// Changes or deletes one line. Arguments that are left out keep the line's own values, so the row
// is read first and then written back whole.
QCoro::Task<QString> RecceToolExecutor::updateBudgetItem(QJsonObject input) {
    if (!hasProject()) co_return kNoProject;
    const std::optional<qint64> id = asInt(input.value(u"id"));
    if (!id) co_return QStringLiteral("Error: id is required.");
    // Only the JSON value true deletes; the text "true" or the number 1 does not, and the call is
    // then an ordinary update.
    const bool remove = input.value(u"delete").isBool() && input.value(u"delete").toBool();
    const std::optional<double> qtyGiven = numberArg(input, QStringLiteral("qty"));
    const std::optional<double> multiplierGiven = numberArg(input, QStringLiteral("multiplier"));
    const std::optional<double> rateGiven = numberArg(input, QStringLiteral("rate"));
    const std::optional<QString> nameGiven = trimmedText(input, QStringLiteral("name"));
    const std::optional<QString> unitGiven = optionalText(input, QStringLiteral("unit"));

    // Only a line of the current project's budget is changed or removed.
    BudgetService budget(backend::requireClient(client_));
    // The id is looked up in the project's own list and not sent on directly, so the id of another
    // project's line ends as not found.
    const QList<BudgetItem> lines = co_await budget.fetchAll();
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const BudgetItem &item) { return item.id == *id; });
    if (found == lines.end()) co_return QStringLiteral("Error: budget item %1 not found.").arg(*id);
    const BudgetItem line = *found;
    // Deleting comes first, and any new values in the same call are ignored.
    if (remove) {
        co_await budget.deleteRow(line.id);
        co_return ToolAnswer().add(QStringLiteral("deleted"), line.id).text();
    }
    // The order is the given value, then the stored one, then a default. A line of 2 × 1 at 5000
    // that is sent only a rate of 6000 becomes 2 × 1 × 6000 = 12000.
    const double qty = qtyGiven.value_or(line.mennyiseg.value_or(1));
    const double multiplier = multiplierGiven.value_or(line.szorzo.value_or(1));
    const double rate = rateGiven.value_or(line.egysegar.value_or(0));
    const QString name = nameGiven.value_or(line.megnevezes);
    const QString unit = unitGiven.value_or(line.egyseg.value_or(QStringLiteral("days")));
    // The line keeps its currency; its HUF total is the budget screen's.
    BudgetRowOptions options;
    options.deviza = line.deviza;
    // A HUF line must have the factor 1, or its total would be multiplied by the project's rate.
    options.fxSzorzo = line.deviza == kHuf ? 1.0 : projektFxRate();
    co_await budget.updateRow(line.id, name, qty, unit, multiplier, rate, options);
    // The total is worked out from the values just written, by the same currency rule as the
    // factor above, without reading the row again.
    co_return ToolAnswer()
        .add(QStringLiteral("updated"), line.id)
        .add(QStringLiteral("total_huf"), lineTotal(qty, multiplier, rate, line.deviza))
        .text();
}
