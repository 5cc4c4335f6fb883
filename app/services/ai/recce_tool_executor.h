#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QPointer>
#include <functional>
#include <optional>

#include "models/recce.h"
#include "models/recce_stop.h"

struct Location;
struct RouteResult;
namespace backend {
class BackendClient;
}

// The assistant's nineteen tools: the catalogue sent with every model request and the executor
// that runs the tool a model reply asks for. A tool's answer is always one text for the model:
// compact JSON, a short English sentence when there is nothing to list, or an English sentence
// beginning "Error: ". execute never fails. Tools read the current team and project at each
// call and keep nothing between calls. A tool that takes a recce id works only on a recce of the
// current team (and project) and on that recce's own stops; a tool that changed a recce bumps
// recceChanged once.
class RecceToolExecutor {
public:
    RecceToolExecutor();  // the application's backend client
    explicit RecceToolExecutor(backend::BackendClient &client);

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
    // An optional text argument: absent or null is none; a value of another kind fails the tool.
    static std::optional<QString> optionalText(const QJsonObject &input, const QString &key);
    // The same trimmed.
    static std::optional<QString> trimmedText(const QJsonObject &input, const QString &key);
    // A number argument: absent or null is none; a value of another kind than a JSON number
    // fails the tool.
    static std::optional<double> numberArg(const QJsonObject &input, const QString &key);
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

    // Route planning's clock. The start of a day from a time text ("9:07"): hours before the
    // first ":" (8 when they do not read), minutes after it (0 when they do not read); 480 for a
    // text without ":"; rounded up to a multiple of 5.
    static int startMinutes(const QString &text);
    // Minutes after midnight as "HH:MM", the hours taken modulo 24 (1450 gives "00:10").
    static QString clockText(qint64 minutes);
    // The day of each stop of a route, by the cost of each (its leg and its visit): without a
    // number of days (none or below 1) a new day starts before a stop that would take the day
    // beyond hoursPerDay × 60; with one, the stops are spread over exactly that many days, each
    // growing to at most 1.05 × the average day.
    static QList<int> daysOf(const QList<double> &costs, double hoursPerDay,
                             std::optional<qint64> days);

    // The answer of search_locations over the locations and folder rows read: the first 60
    // matches, or the folder hint, or "No matching locations.".
    static QString searchAnswer(const QList<Location> &locations, const QJsonArray &folders,
                                const QString &query, const QString &folder);
    // The answer of list_folders: every folder with the number of locations filed directly in it.
    static QString foldersAnswer(const QJsonArray &folders, const QList<Location> &locations);

private:
    // The recce of that id among the current team's (and project's) recces; none when it is not
    // there. A failed read fails the tool.
    QCoro::Task<std::optional<Recce>> findRecce(qint64 id);
    static QString notFound(qint64 recceId);
    // The budget and security tools work only on a current project.
    static bool hasProject();
    static QString noProject();
    // The id of the first of the team's locations whose display name or name holds the text
    // (any case); none for an empty text, no match or a failed read.
    QCoro::Task<std::optional<qint64>> poolLocationNamed(QString name);
    // The recce id and the list argument (`listKey`) of a tool that changes one recce's stops,
    // once both read and the recce found; else the error answer.
    struct StopsCall {
        qint64 recceId = 0;
        QJsonArray list;
        QString error;
    };
    QCoro::Task<StopsCall> stopsCall(QJsonObject input, QString listKey);
    // The route through the candidate stops from the recce's pick-up to its drop-off.
    QCoro::Task<std::optional<RouteResult>> routeThrough(QList<RecceStop> candidates, Recce recce);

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

    QPointer<backend::BackendClient> client_;
};
