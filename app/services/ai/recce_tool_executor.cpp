/*
 * Turns a tool name and its JSON input into one answer text. execute matches the name, awaits the
 * tool's method and converts whatever is thrown on the way into an "Error: " answer, which is why
 * the argument readers are free to throw. Those readers come in two kinds: optionalText,
 * trimmedText and numberArg insist on the JSON type, while asInt and asDouble also accept other
 * values through textForm. The backend client is the only state an executor holds.
 */
#include "services/ai/recce_tool_executor.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "services/offline/offline_util.h"
#include "services/session/team_context.h"

// The instance is looked up once, here: an executor built before the backend exists keeps a null
// client. The QPointer does not own the client and turns null when it is destroyed.
RecceToolExecutor::RecceToolExecutor()
    : client_(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                     : nullptr) {}

RecceToolExecutor::RecceToolExecutor(backend::BackendClient &client) : client_(&client) {}

namespace {

// An argument of one JSON kind: absent or null is none; a value of another kind fails the tool.
std::optional<QJsonValue> argOfKind(const QJsonObject &input, const QString &key,
                                    QJsonValue::Type type, const char *kind) {
    const QJsonValue v = input.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    // The type is not converted: a "qty" given as the text "5" fails with "qty must be a number,
    // not 5". All three parts go into one arg call, so a "%1" inside the value is not replaced in
    // turn.
    if (v.type() != type)
        throw std::invalid_argument(QStringLiteral("%1 must be %2, not %3")
                                        .arg(key, QLatin1String(kind), RecceToolExecutor::textForm(v))
                                        .toStdString());
    return v;
}

}  // namespace

std::optional<QString> RecceToolExecutor::optionalText(const QJsonObject &input,
                                                       const QString &key) {
    const std::optional<QJsonValue> v = argOfKind(input, key, QJsonValue::String, "a text");
    // An empty text is still a value here and differs from none.
    return v ? std::optional<QString>(v->toString()) : std::nullopt;
}

std::optional<double> RecceToolExecutor::numberArg(const QJsonObject &input, const QString &key) {
    // Qt reports whole numbers as Double too, so 3 and 3.5 both pass.
    const std::optional<QJsonValue> v = argOfKind(input, key, QJsonValue::Double, "a number");
    return v ? std::optional<double>(v->toDouble()) : std::nullopt;
}

std::optional<QString> RecceToolExecutor::trimmedText(const QJsonObject &input,
                                                      const QString &key) {
    std::optional<QString> text = optionalText(input, key);
    if (text) *text = text->trimmed();
    return text;
}

QString RecceToolExecutor::textForm(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Seventeen significant digits are enough to read the same double back; a whole number
        // such as 5 stays "5".
        return QString::number(v.toDouble(), 'g', 17);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

std::optional<QString> RecceToolExecutor::teamId() {
    return currentTeamId();
}

std::optional<qint64> RecceToolExecutor::asInt(const QJsonValue &value) {
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (value.isDouble()) {
        // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double d = std::trunc(value.toDouble());
        // Converting a double outside the range of qint64 is undefined behaviour, so the bound
        // sits just below 2^63, about 9.22e18.
        if (!std::isfinite(d) || std::abs(d) > 9.2e18) return std::nullopt;
        return qint64(d);
    }
    // The sign is captured apart from the digits so that "0x" can be cut off by position: "-0x1F"
    // gives the digits "0x1F", the magnitude 31 and the result -31. A boolean arrives as "true" or
    // "false", does not match and gives none.
    static const QRegularExpression form(QStringLiteral("^([+-]?)(0[xX][0-9a-fA-F]+|[0-9]+)$"));
    const QRegularExpressionMatch m = form.match(textForm(value).trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QString digits = m.captured(2);
    bool ok = false;
    const qint64 magnitude = digits.size() > 2 && (digits.at(1) == QLatin1Char('x') ||
                                                   digits.at(1) == QLatin1Char('X'))
                                 ? digits.mid(2).toLongLong(&ok, 16)
                                 : digits.toLongLong(&ok, 10);
    // Digits too large for qint64 end here as none.
    if (!ok) return std::nullopt;
    return m.captured(1) == QLatin1String("-") ? -magnitude : magnitude;
}

std::optional<double> RecceToolExecutor::asDouble(const QJsonValue &value) {
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (value.isDouble()) return value.toDouble();
    const QString text = textForm(value).trimmed();
    static const QRegularExpression form(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (form.match(text).hasMatch()) return text.toDouble();
    static const QRegularExpression word(QStringLiteral("^([+-]?)(NaN|Infinity)$"));
    const QRegularExpressionMatch m = word.match(text);
    if (m.hasMatch()) {
        if (m.captured(2) == QLatin1String("NaN")) return std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        return m.captured(1) == QLatin1String("-") ? -inf : inf;
    }
    // Unlike asInt, an unreadable value is an error here and not none, so it cannot pass for an
    // omitted argument.
    throw std::invalid_argument(
        QStringLiteral("FormatException: Invalid double \"%1\"").arg(text).toStdString());
}

QCoro::Task<QString> RecceToolExecutor::execute(QString name, QJsonObject input) {
    // Each tool is awaited inside this try, so exceptions thrown after a suspension are caught as
    // well; handing back an unawaited task would let them escape.
    try {
        if (name == QLatin1String("search_locations"))
            co_return co_await searchLocations(optionalText(input, QStringLiteral("query")),
                                               optionalText(input, QStringLiteral("folder")));
        if (name == QLatin1String("list_folders")) co_return co_await listFolders();
        if (name == QLatin1String("list_recces")) co_return co_await listRecces();
        if (name == QLatin1String("create_recce")) co_return co_await createRecce(input);
        if (name == QLatin1String("add_stops")) co_return co_await addStops(input);
        if (name == QLatin1String("security_setup")) co_return co_await securitySetup(input);
        if (name == QLatin1String("security_add_location"))
            co_return co_await securityAddLocation(input);
        if (name == QLatin1String("security_list")) co_return co_await securityList();
        if (name == QLatin1String("budget_summary")) co_return co_await budgetSummary();
        if (name == QLatin1String("list_budget_items")) co_return co_await listBudgetItems(input);
        if (name == QLatin1String("add_budget_item")) co_return co_await addBudgetItem(input);
        if (name == QLatin1String("update_budget_item"))
            co_return co_await updateBudgetItem(input);
        if (name == QLatin1String("optimize_day")) co_return co_await optimizeDay(input);
        if (name == QLatin1String("add_todos")) co_return co_await addTodos(input);
        if (name == QLatin1String("reorder_stops")) co_return co_await reorderStops(input);
        if (name == QLatin1String("set_pickup_dropoff"))
            co_return co_await setPickupDropoff(input);
        if (name == QLatin1String("list_stops")) co_return co_await listStops(input);
        if (name == QLatin1String("set_stop_days")) co_return co_await setStopDays(input);
        if (name == QLatin1String("plan_route")) co_return co_await planRoute(input);
    } catch (const std::exception &e) {
        co_return QStringLiteral("Error: ") + errorText(e);
    } catch (...) {
        co_return QStringLiteral("Error: unknown failure");
    }
    // Reached when no comparison matched; names are compared with their case.
    co_return QStringLiteral("Error: unknown tool \"%1\".").arg(name);
}
