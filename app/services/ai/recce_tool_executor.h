#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The assistant's nineteen tools: the catalogue sent with every model request and the executor
// that runs the tool a model reply asks for. A tool's answer is always one text for the model:
// compact JSON, a short English sentence when there is nothing to list, or an English sentence
// beginning "Error: ". execute never fails. Tools read the current team and project at each
// call and keep nothing between calls.
class RecceToolExecutor {
public:
    RecceToolExecutor() = default;

    // The catalogue: nineteen definitions {"name", "description", "input_schema"}, the same on
    // every call. toolsJson is its compact JSON with every key in its written order (as sent);
    // tools the same parsed.
    static const QByteArray &toolsJson();
    static QJsonArray tools();

    // Runs the tool of that exact name on the input (the tool_use block's "input"; an object).
    // An unknown name answers "Error: unknown tool \"<name>\"."; every failure on the way
    // answers "Error: " with its text.
    QCoro::Task<QString> execute(QString name, QJsonObject input);

    // A value in its text form: a text as it is, true and false as words, a number as written,
    // a list or an object as compact JSON, null as "".
    static QString textForm(const QJsonValue &value);
    // The current team's id, none without a team.
    static std::optional<QString> teamId();
    // Lenient integer reading of an argument: a number truncated toward zero; any other value
    // in its text form, an optional sign and decimal digits (or "0x" and hexadecimal digits),
    // whitespace around it ignored; none for null or anything else. Never fails.
    static std::optional<qint64> asInt(const QJsonValue &value);
    // A number as it is; any other value in its text form as a floating-point number (sign,
    // digits with an optional point, optional exponent, or NaN and Infinity), whitespace around
    // it ignored; none for null. Any other text fails with std::invalid_argument (a decimal
    // comma, a unit, an empty text).
    static std::optional<double> asDouble(const QJsonValue &value);

private:
    QCoro::Task<QString> searchLocations(std::optional<QString> query,
                                         std::optional<QString> folder);
    QCoro::Task<QString> listFolders();
    QCoro::Task<QString> listRecces();
    QCoro::Task<QString> createRecce(QJsonObject input);
    QCoro::Task<QString> addStops(QJsonObject input);
    QCoro::Task<QString> securitySetup(QJsonObject input);
    QCoro::Task<QString> securityAddLocation(QJsonObject input);
    QCoro::Task<QString> securityList();
    QCoro::Task<QString> budgetSummary();
    QCoro::Task<QString> listBudgetItems(QJsonObject input);
    QCoro::Task<QString> addBudgetItem(QJsonObject input);
    QCoro::Task<QString> updateBudgetItem(QJsonObject input);
    QCoro::Task<QString> optimizeDay(QJsonObject input);
    QCoro::Task<QString> addTodos(QJsonObject input);
    QCoro::Task<QString> reorderStops(QJsonObject input);
    QCoro::Task<QString> setPickupDropoff(QJsonObject input);
    QCoro::Task<QString> listStops(QJsonObject input);
    QCoro::Task<QString> setStopDays(QJsonObject input);
    QCoro::Task<QString> planRoute(QJsonObject input);
};
