/*
 * Carries a user message through the model and its tools and on into storage, keeping two parallel
 * records: history_, the JSON sent with each request, and visible_, the lines for display. send
 * adds the message to both, sets busy_ and awaits runLoop, which alternates model replies and tool
 * answers in history_. Afterwards persist stores a reduced copy made by strippedMessages, and
 * opening a stored conversation goes the other way, with rebuildVisible deriving the lines from
 * the history. The coroutines hold a QPointer to the controller and test it after a wait before
 * touching members; generation_ tells a resumed exchange whether its chat is still the open one.
 */
#include "services/ai/ai_chat_controller.h"

#include <QDate>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QSettings>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "services/ai/ai_chat_store.h"
#include "services/ai/recce_tool_executor.h"
#include "services/offline/offline_util.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {

const QString kRole = QStringLiteral("role");
const QString kContent = QStringLiteral("content");
const QString kType = QStringLiteral("type");
const QString kText = QStringLiteral("text");
// Counted in QString units, and the marker line of an attached file counts towards it.
constexpr qsizetype kStoredTextLimit = 4000;
constexpr qsizetype kTitleLimit = 50;

// Guards both ways a model name gets in, setModel and the stored preference, so that model_ holds
// one of these three names.
bool isModel(const QString &name) {
    return name == QLatin1String("haiku") || name == QLatin1String("sonnet") ||
           name == QLatin1String("opus");
}

// kText serves twice here, as the value of "type" and as the name of the field that holds the
// text: "hi" gives {"type":"text","text":"hi"}.
QJsonObject textBlock(const QString &text) {
    return QJsonObject{{kType, kText}, {kText, text}};
}

QJsonObject messageOf(const QString &role, const QJsonArray &content) {
    return QJsonObject{{kRole, role}, {kContent, content}};
}

// The id is passed on as the JSON value the model sent, because it is what ties this answer to its
// tool_use block when one reply asks for several tools.
QJsonObject toolResult(const QJsonValue &useId, const QString &answer) {
    return QJsonObject{{kType, QStringLiteral("tool_result")},
                       {QStringLiteral("tool_use_id"), useId},
                       {kContent, answer}};
}

// The object elements of a reply's "content" (none when it is not a list).
QJsonArray objectsOf(const QJsonValue &content) {
    QJsonArray out;
    const QJsonArray all = content.toArray();
    for (const QJsonValue &b : all)
        if (b.isObject()) out.append(b);
    return out;
}

// The fixed middle of the system prompt: what the assistant can do and how it should go about
// it. It begins with the full stop that ends the project line.
const QString &fixedInstructions() {
    // Built on the first call and kept for the life of the process, so returning a reference is
    // sound. The text has to end inside the "Rules:" list with a line break, because system() puts
    // the "- " lines of userPreferences() straight after it.
    static const QString text = QStringLiteral(
        ".\n\n"
        "You can act inside the app through tools: search the team's location pool, create a "
        "recce, add stops to it and plan the best multi-day driving route. The usual workflow is: "
        "search_locations to find the locations the user means, create_recce, add_stops "
        "(prefer the location_id values from the search results), then plan_route when the user "
        "asks for a route or times.\n\n"
        "The location pool is organised in folders (\"mappa\" in Hungarian), and users often name "
        "a whole group of locations by its folder, e.g. \"add every location of the Castles folder\" "
        "or \"tedd bele a Kastélyok mappa helyszíneit\". When the user names a folder, call "
        "search_locations with the folder parameter to get every location in it instead of "
        "asking the user to describe them. When a search returns nothing, call list_folders to "
        "see the real folder names and try again; ask the user only when the folder truly does "
        "not exist.\n\n"
        "Pick-up and drop-off points are fields of the recce, not stops: set them with "
        "set_pickup_dropoff (pickup, pickup_time, dropoff). Never create a stop for the pick-up, "
        "the drop-off, the hotel or the base: the plan shows them at the start and end of every "
        "day, plan_route routes from the pick-up and computes the drop-off arrival time.\n\n"
        "A recce can span several days in one plan. Give each stop its day with the \"day\" field "
        "of add_stops (day=1, 2, 3…). list_stops shows the stops with their stop_id and day; "
        "set_stop_days moves stops between days; reorder_stops with the complete stop_id list in "
        "day-major order changes the order without re-optimising. When the user asks for a given "
        "number of days (\"két napra\", \"plan it over 3 days\"), call plan_route with days=N: it "
        "optimises the driving order, balances the stops over exactly N days and sets the "
        "recce's end date. Without days plan_route splits the stops by driving time. Keep related "
        "or nearby locations on the same day.\n\n"
        "When the user finds a day's order inefficient (\"ez a sorrend nem jó\", \"túl sokat "
        "kerülünk\"), or stops were added to or moved into an existing day, call optimize_day "
        "(recce_id, day): it re-optimises only that day's driving order (pick-up, best route, "
        "drop-off) and leaves the other days alone.\n\n"
        "You can read and edit the budget: budget_summary for any totals question (full total, "
        "per location, security, team), list_budget_items to see the lines, add_budget_item and "
        "update_budget_item to add, change or delete lines (e.g. \"írj be napi 20 000 Ft parkolást "
        "a Várkert Bazárhoz\"). Always confirm what changed, with the numbers. Security: "
        "security_setup for the parameters (guard fee, weekly admin, permission fee), then "
        "security_add_location for each location with its dates (scene, shoot_start, shoot, prep "
        "and wrap days) and guards per day (day_guards, night_guards, base_guards); the day grid "
        "is filled automatically, as a budget spreadsheet would. security_list "
        "shows the current state. When the user gives a table of locations with dates, or a "
        "screenshot of one, enter them all.\n\n"
        "Budget rules: never add security guards (\"őr\") as budget items: security lives on the "
        "Security tab with its shift-based calculation, so send the user there. Before adding "
        "several items call list_budget_items, and never add the same item twice. Attach items "
        "to a location with location_name whenever the user names one.\n\n"
        "The team has a to-do list: call add_todos to create tasks (title, optional date, time, "
        "contact, assignee_name, notes) when the user asks for reminders or tasks (\"írd fel\", "
        "\"emlékeztess\", \"adj hozzá egy feladatot\").\n\n"
        "After add_stops, set_stop_days, reorder_stops or optimize_day the app recalculates every "
        "stop's arrival and departure times and the travel legs, so earlier times are stale: "
        "always call list_stops again before telling the user any times.\n\n"
        "The user can attach images (location photos, documents, screenshots): look at them "
        "carefully and use what you see, for example to judge whether a location fits a scene, "
        "to read a document or to compare photos.\n\n"
        "Rules:\n"
        "- Reply in the user's language (Hungarian or English), matching how they wrote.\n"
        "- Project and company are filled automatically on new recces — never ask for them.\n"
        "- Be concise and friendly. Confirm what you did in one or two sentences.\n"
        "- Only act on what the user asked. If something is ambiguous, ask a short question.\n");
    return text;
}

// Returns a reference so that loadAiPrefs can set the flag and resetAiPrefsForTest can clear it.
bool &prefsLoaded() {
    static bool loaded = false;
    return loaded;
}

}  // namespace

AiChatController::AiChatController(QObject *parent)
    : AiChatController(backend::BackendClient::instance(), parent) {}

// The client is kept as a plain pointer and is not owned, so it has to outlive the controller.
// Preferences are loaded here, but the reading happens just for the first controller of the
// process.
AiChatController::AiChatController(backend::BackendClient &client, QObject *parent)
    : QObject(parent),
      client_(&client),
      ai_(std::make_unique<AiService>(client)),
      tools_(std::make_unique<RecceToolExecutor>(client)),
      store_(std::make_unique<AiChatStore>(client)) {
    loadAiPrefs();
}

// Defined here and not in the header, where AiChatStore and RecceToolExecutor are only declared:
// unique_ptr needs the complete types to delete them.
AiChatController::~AiChatController() = default;

// One object for the whole process. A change made through the reference is seen by the next
// system() call of every chat, but reaches the settings only through saveAiPrefs.
AiChatController::Prefs &AiChatController::prefs() {
    static Prefs p;
    return p;
}

// The current values, normally the defaults, serve as fallbacks for missing keys. The flag is set
// before the store is opened, so a store that can't be read leaves the defaults in force and is
// not tried again on later calls.
void AiChatController::loadAiPrefs() {
    if (prefsLoaded()) return;
    prefsLoaded() = true;
    const std::unique_ptr<QSettings> store = AppPaths::settings();
    if (!store || store->status() != QSettings::NoError) return;
    Prefs &p = prefs();
    p.stilus = store->value(QStringLiteral("ai_stilus"), p.stilus).toString();
    p.nyelv = store->value(QStringLiteral("ai_nyelv"), p.nyelv).toString();
    p.utasitas = store->value(QStringLiteral("ai_utasitas"), p.utasitas).toString();
    bool ok = false;
    const double size = store->value(QStringLiteral("ai_betumeret"), p.betumeret).toDouble(&ok);
    if (ok) p.betumeret = size;
}

// The keys must stay the same as those in loadAiPrefs, or a saved preference is not found at the
// next start.
void AiChatController::saveAiPrefs() {
    const Prefs &p = prefs();
    saveUiPref(QStringLiteral("ai_stilus"), p.stilus);
    saveUiPref(QStringLiteral("ai_nyelv"), p.nyelv);
    saveUiPref(QStringLiteral("ai_utasitas"), p.utasitas);
    saveUiPref(QStringLiteral("ai_betumeret"), p.betumeret);
}

// Clearing the flag alone would not do: the values in memory are the fallbacks of the next load,
// so a key absent from the store would keep its previous value.
void AiChatController::resetAiPrefsForTest() {
    prefsLoaded() = false;
    prefs() = Prefs{};
}

// send writes it as marker + name + " ---\n" + text, and strippedMessages and rebuildVisible
// recognise attached files by it. It is also part of stored conversations, so a changed marker
// would make files in older chats look like typed text. rebuildVisible spells out the same words
// without the final space and has to change along with it.
QString AiChatController::attachedMarker() {
    return QStringLiteral("--- CSATOLT FÁJL: ");
}

// The sentence spells out the number eight, so it has to change together with kMaxRequests.
QString AiChatController::stoppedText() {
    return kestrova::tr(QStringLiteral(
        "Az asszisztens nyolc kör után megállt. Írj, ha folytassa."));
}

QString AiChatController::busyRefusalText() {
    return kestrova::tr(QStringLiteral("Várd meg, amíg az asszisztens befejezi a választ."));
}

// Doesn't emit changed(): callers do so once their other state is consistent too, which lets
// several lines share one signal.
void AiChatController::addVisible(const QString &role, const QString &text) {
    visible_.append(ChatMessage{role, text});
}

void AiChatController::setModel(const QString &name) {
    if (!isModel(name)) return;
    model_ = name;
    emit changed();
    saveUiPref(QStringLiteral("ai_model"), name);
}

// The quota is replaced by whatever the fetch gives, so an empty result clears the earlier figure.
// runLoop differs: there a reply without quota data leaves the old one standing.
QCoro::Task<> AiChatController::loadModelAndQuota() {
    QPointer<AiChatController> self(this);
    {
        const std::unique_ptr<QSettings> store = AppPaths::settings();
        if (store && store->status() == QSettings::NoError) {
            const QString stored = store->value(QStringLiteral("ai_model")).toString();
            // A stored name that isModel doesn't know is passed over and model_ stays as it is.
            if (isModel(stored)) model_ = stored;
        }
    }
    std::optional<AiQuota> quota = co_await ai_->fetchQuota();
    if (!self) co_return;
    quota_ = quota;
    emit changed();
}

// Runs one exchange from start to end: show the message, build its content blocks, put them in the
// history, run the loop, then store the result. The parameters are taken by value because the
// coroutine goes on after its caller's temporaries are gone.
QCoro::Task<> AiChatController::send(QString text, QList<ChatAttachment> attachments) {
    const QString trimmed = text.trimmed();
    // Nothing is awaited between this test and busy_ = true, so on the UI thread a second send
    // can't slip in between and write to the same history.
    if ((trimmed.isEmpty() && attachments.isEmpty()) || busy_) co_return;
    QPointer<AiChatController> self(this);

    // With two files the line reads "📎 a.jpg, b.pdf — question"; only the names appear here, the
    // contents go into the blocks below.
    QString shown = trimmed;
    if (!attachments.isEmpty()) {
        QStringList names;
        for (const ChatAttachment &a : attachments) names.append(a.name);
        shown = QStringLiteral("📎 ") + names.join(QStringLiteral(", ")) + QStringLiteral(" — ") +
                trimmed;
    }
    addVisible(QStringLiteral("user"), shown);

    QJsonArray blocks;
    for (const ChatAttachment &a : attachments) {
        switch (a.kind) {
        case ChatAttKind::Image:
            // Images travel inside the request itself. Base64 is plain ASCII, so fromLatin1 loses
            // nothing.
            blocks.append(QJsonObject{
                {kType, QStringLiteral("image")},
                {QStringLiteral("source"),
                 QJsonObject{{kType, QStringLiteral("base64")},
                             {QStringLiteral("media_type"), a.mediaType},
                             {QStringLiteral("data"), QString::fromLatin1(a.data.toBase64())}}}});
            break;
        case ChatAttKind::Pdf:
            // A PDF is sent by its address alone; its bytes are not part of the request.
            blocks.append(QJsonObject{
                {kType, QStringLiteral("document")},
                {QStringLiteral("source"),
                 QJsonObject{{kType, QStringLiteral("url")}, {QStringLiteral("url"), a.url}}}});
            break;
        case ChatAttKind::Text:
            blocks.append(textBlock(attachedMarker() + a.name + QStringLiteral(" ---\n") + a.text));
            break;
        }
    }
    // The question comes after the files, and a text block is always added, so that a message made
    // of attachments alone still tells the model what to do.
    blocks.append(textBlock(trimmed.isEmpty() ? kestrova::tr(QStringLiteral("Elemezd a csatolt fájlt!"))
                                              : trimmed));
    // Tool results left open by a stopped or failed exchange end the history as a user
    // message: this message joins it, so that the roles keep alternating.
    const QJsonObject last = history_.isEmpty() ? QJsonObject() : history_.last().toObject();
    if (last.value(kRole).toString() == QLatin1String("user")) {
        // toArray gives a copy, so the merged list has to be written back into history_. The new
        // blocks go last: open tool results [r1, r2] and a question q become [r1, r2, q] in one
        // user message.
        QJsonArray merged = last.value(kContent).toArray();
        for (const QJsonValue &b : blocks) merged.append(b);
        history_[history_.size() - 1] = messageOf(QStringLiteral("user"), merged);
    } else {
        history_.append(messageOf(QStringLiteral("user"), blocks));
    }

    busy_ = true;
    emit changed();
    // Both are taken before the wait. The generation shows afterwards whether the chat was
    // replaced, and the id names the conversation the exchange began in, empty for a chat not
    // stored yet.
    const quint64 generation = generation_;
    const std::optional<QString> ownId = conversationId_;
    QString failure;
    // A failure doesn't end the method. It becomes a status line below, busy_ is still cleared,
    // and what the history holds by then is stored like a complete exchange.
    try {
        co_await runLoop(generation);
    } catch (const AiException &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // This test must come before the next one, since reading generation_ of a destroyed controller
    // would be invalid. When the generation differs, busy_ is deliberately left alone: newChat has
    // cleared it already, and it may by now belong to a newer exchange.
    if (!self) co_return;
    // Another chat was opened meanwhile: this exchange no longer belongs to what is shown.
    if (generation != generation_) co_return;
    if (!failure.isEmpty()) addVisible(QStringLiteral("status"), QStringLiteral("⚠ ") + failure);
    // Cleared before storing, so the user can go on writing while the store is slow.
    // strippedMessages() is evaluated at the call, which gives persist a snapshot that later
    // messages don't alter.
    busy_ = false;
    emit changed();
    co_await persist(trimmed, ownId, strippedMessages(), generation);
}

// Each cycle sends the whole history and appends the reply; if the reply asks for tools, it runs
// them and appends their answers as one user message for the next cycle. A reply asking for two
// tools followed by a final answer thus takes two requests and adds three messages: assistant,
// user with two results, assistant. Exceptions pass through to send.
QCoro::Task<> AiChatController::runLoop(quint64 generation) {
    QPointer<AiChatController> self(this);
    for (int cycle = 1; cycle <= kMaxRequests; ++cycle) {
        // The system prompt is built anew for each request, so a change of team, project,
        // preferences or date takes effect even in the middle of an exchange.
        const QJsonObject reply =
            co_await ai_->send(history_, model_, system(), RecceToolExecutor::toolsJson());
        // Leaves before the reply is used: after newChat, history_ belongs to another chat and
        // must not receive this answer.
        if (!self || generation != generation_) co_return;
        if (std::optional<AiQuota> q = AiQuota::fromResponse(reply)) quota_ = q;

        const QJsonArray blocks = objectsOf(reply.value(kContent));
        // The whole reply is kept, tool_use blocks included, because the results appended later
        // refer to their ids.
        history_.append(messageOf(QStringLiteral("assistant"), blocks));
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const QJsonObject block = blocks.at(i).toObject();
            if (block.value(kType).toString() != kText) continue;
            const QString said = block.value(kText).toString().trimmed();
            if (!said.isEmpty()) addVisible(QStringLiteral("assistant"), said);
        }
        emit changed();
        // Every other stop reason ends the loop, including a reply cut short, so tools run only
        // when the model explicitly waits for them.
        if (reply.value(QStringLiteral("stop_reason")).toString() != QLatin1String("tool_use"))
            co_return;

        QJsonArray results;
        // By index, with copies: nothing here refers into the list across the tool's wait.
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const QJsonObject block = blocks.at(i).toObject();
            if (block.value(kType).toString() != QLatin1String("tool_use")) continue;
            const QString name = block.value(QStringLiteral("name")).toString();
            const QJsonValue useId = block.value(QStringLiteral("id"));
            const QJsonValue given = block.value(QStringLiteral("input"));
            // Missing or malformed input becomes an empty object, so the tool is still called and
            // its block still gets a result.
            const QJsonObject input = given.isObject() ? given.toObject() : QJsonObject();
            addVisible(QStringLiteral("status"), QStringLiteral("▸ ") + friendly(name));
            emit changed();
            // Tools run one after the other in the order of the blocks, so a later one can build
            // on what an earlier one changed, such as adding stops to a recce and then planning
            // its route.
            const QString answer = co_await tools_->execute(name, input);
            // What the tool has done stays done; just its answer is dropped when the chat has been
            // replaced.
            if (!self || generation != generation_) co_return;
            results.append(toolResult(useId, answer));
        }
        history_.append(messageOf(QStringLiteral("user"), results));
    }
    // The cap: the last cycle's tool results wait at the end of the history for the next message.
    addVisible(QStringLiteral("status"), stoppedText());
    emit changed();
}

// Joins the parts into running text, for example "Current team: A. Current project: B (C)." The
// full stop after the project comes from fixedInstructions(), so nothing may be put between the
// two.
QString AiChatController::system() const {
    QString s = QStringLiteral(
        "You are the in-app assistant for Kestrova, a film location scouting app.\n"
        "You help the user plan recces (location scouting trips). Today is ");
    s += QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    s += QStringLiteral(".\nCurrent team: ");
    const std::optional<Team> &team = currentTeam().value();
    s += team ? team->nev : QStringLiteral("none");
    s += QStringLiteral(". Current project: ");
    const std::optional<Project> &project = currentProject().value();
    s += project ? project->nev : QStringLiteral("none");
    if (project && project->cegnev && !project->cegnev->isEmpty())
        s += QStringLiteral(" (") + *project->cegnev + QStringLiteral(")");
    s += fixedInstructions();
    s += userPreferences();
    return s;
}

// "normal", "auto" and unknown values add no line, which leaves the general rules in force. Own
// instructions are trimmed first, so blank ones add nothing either.
QString AiChatController::userPreferences() {
    const Prefs &p = prefs();
    QString out;
    if (p.stilus == QLatin1String("tomor"))
        out += QStringLiteral("- USER PREFERENCE: answer VERY concisely — short and to the point.\n");
    else if (p.stilus == QLatin1String("reszletes"))
        out += QStringLiteral("- USER PREFERENCE: answer thoroughly, with details and reasoning.\n");
    if (p.nyelv == QLatin1String("hu"))
        out += QStringLiteral("- USER PREFERENCE: ALWAYS answer in Hungarian.\n");
    else if (p.nyelv == QLatin1String("en"))
        out += QStringLiteral("- USER PREFERENCE: ALWAYS answer in English.\n");
    const QString own = p.utasitas.trimmed();
    if (!own.isEmpty())
        out += QStringLiteral("- USER CUSTOM INSTRUCTIONS (follow them): ") + own + QLatin1Char('\n');
    return out;
}

// The progress text for a tool's status line. A name without an entry, such as list_stops, is
// shown as it is, so a new tool works without being added here.
QString AiChatController::friendly(const QString &toolName) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("search_locations"), QStringLiteral("Searching locations…")},
        {QStringLiteral("list_recces"), QStringLiteral("Reading recces…")},
        {QStringLiteral("create_recce"), QStringLiteral("Creating recce…")},
        {QStringLiteral("add_stops"), QStringLiteral("Adding stops…")},
        {QStringLiteral("plan_route"), QStringLiteral("Planning route…")},
        {QStringLiteral("optimize_day"), QStringLiteral("Optimising the day…")},
        {QStringLiteral("add_todos"), QStringLiteral("Adding tasks…")},
        {QStringLiteral("budget_summary"), QStringLiteral("Reading the budget…")},
        {QStringLiteral("list_budget_items"), QStringLiteral("Reading budget items…")},
        {QStringLiteral("add_budget_item"), QStringLiteral("Adding budget item…")},
        {QStringLiteral("update_budget_item"), QStringLiteral("Updating budget item…")},
        {QStringLiteral("security_setup"), QStringLiteral("Setting security parameters…")},
        {QStringLiteral("security_add_location"), QStringLiteral("Adding security location…")},
        {QStringLiteral("security_list"), QStringLiteral("Reading security…")},
        {QStringLiteral("reorder_stops"), QStringLiteral("Reordering stops…")},
        {QStringLiteral("set_pickup_dropoff"), QStringLiteral("Setting pickup/dropoff…")},
    };
    return texts.value(toolName, toolName);
}

// The ellipsis comes on top of the limit: 50 characters stay unchanged, while 51 become the first
// 50 and "…".
QString AiChatController::titleOf(const QString &text) {
    if (text.size() <= kTitleLimit) return text;
    return text.left(kTitleLimit) + QStringLiteral("…");
}

// Works on its own copies of the title, id and messages, so the exchange is written to the right
// conversation even if the user has moved to another chat. Failures are logged and go no further,
// which keeps a storage problem from disturbing the chat.
QCoro::Task<> AiChatController::persist(QString title, std::optional<QString> id,
                                        QJsonArray stored, quint64 generation) {
    QPointer<AiChatController> self(this);
    try {
        if (!id) {
            const QString made = co_await store_->create(titleOf(title));
            if (!self) co_return;
            // Only a chat still showing this exchange takes the new id.
            if (generation == generation_ && !conversationId_) conversationId_ = made;
            // Uses the new id directly and not conversationId_, which may by now be empty or name
            // another chat.
            co_await store_->save(made, stored);
            if (!self) co_return;
            // Reloaded only after a create, since that is when the list gains a row.
            co_await loadConversations();
        } else {
            co_await store_->save(*id, stored);
        }
    } catch (const std::exception &e) {
        // The chat stays as it is; a chat without an id tries again after its next message.
        qWarning().noquote() << "assistant conversation not stored:" << e.what();
    }
}

QJsonArray AiChatController::strippedMessages() const {
    return strippedMessages(history_);
}

// Reduces messages for storage: images and PDFs become short placeholders, long attached texts are
// cut, and tool calls and results stay whole. history_ itself is not changed, so the open chat
// keeps sending the full files; a conversation reopened from the store gives the model only the
// reduced form.
QJsonArray AiChatController::strippedMessages(const QJsonArray &history) {
    const QString marker = attachedMarker();
    QJsonArray out;
    for (const QJsonValue &m : history) {
        QJsonObject message = m.toObject();
        const QJsonValue content = message.value(kContent);
        // Content that is not a list has no blocks to reduce and is passed on unchanged.
        if (!content.isArray()) {
            out.append(message);
            continue;
        }
        QJsonArray blocks;
        for (const QJsonValue &b : content.toArray()) {
            const QJsonObject block = b.toObject();
            const QString type = block.value(kType).toString();
            if (b.isObject() && type == QLatin1String("image")) {
                blocks.append(textBlock(kestrova::tr(QStringLiteral("[kép csatolva]"))));
            } else if (b.isObject() && type == QLatin1String("document")) {
                blocks.append(textBlock(QStringLiteral("[PDF csatolva]")));
            } else if (b.isObject() && type == kText) {
                const QString text = block.value(kText).toString();
                // Both conditions count: a long message typed by the user is kept whole, and so is
                // an attached file of exactly 4000 characters. One of 4001 keeps its first 4000
                // and gets the note.
                if (text.startsWith(marker) && text.size() > kStoredTextLimit)
                    blocks.append(textBlock(text.left(kStoredTextLimit) +
                                            QStringLiteral("\n… (fájl levágva az előzményben)")));
                else
                    blocks.append(b);
            } else {
                blocks.append(b);
            }
        }
        message.insert(kContent, blocks);
        out.append(message);
    }
    return out;
}

// Only text blocks give lines, so tool calls and results vanish, as do status lines, which are not
// in the history. Files and question were one line when sent but come back as one line each, and a
// stored image appears as its placeholder text.
void AiChatController::rebuildVisible() {
    visible_.clear();
    for (const QJsonValue &m : std::as_const(history_)) {
        const QJsonObject message = m.toObject();
        const QJsonValue content = message.value(kContent);
        if (!content.isArray()) continue;
        const QString role = message.value(kRole).toString() == QLatin1String("assistant")
                                 ? QStringLiteral("assistant")
                                 : QStringLiteral("user");
        for (const QJsonValue &b : content.toArray()) {
            const QJsonObject block = b.toObject();
            if (!b.isObject() || block.value(kType).toString() != kText) continue;
            QString text = block.value(kText).toString().trimmed();
            // Reduces the block to its file name: "--- CSATOLT FÁJL: a.txt ---\nhello" gives "📎
            // a.txt". For an empty file the trimming above has already removed the line break, so
            // there is nothing to cut and the whole text is the marker line.
            if (text.startsWith(QStringLiteral("--- CSATOLT FÁJL:"))) {
                const qsizetype br = text.indexOf(QLatin1Char('\n'));
                if (br > 0) text = text.left(br);
                text.remove(attachedMarker());
                text.remove(QStringLiteral(" ---"));
                addVisible(role, QStringLiteral("📎 ") + text);
            } else if (!text.isEmpty()) {
                addVisible(role, text);
            }
        }
    }
}

// Replaces id, history and lines together, with one changed() at the end so that listeners don't
// see a mixture of two chats.
void AiChatController::openConversation(const AiConversation &conversation) {
    if (busy_) {
        addVisible(QStringLiteral("status"), busyRefusalText());
        emit changed();
        return;
    }
    ++generation_;
    conversationId_ = conversation.id;
    history_ = conversation.messageArray();
    rebuildVisible();
    emit changed();
}

// Unlike openConversation, this is allowed while busy and so serves to abandon a running exchange:
// the new generation makes runLoop and send stop at their next check, without storing it. busy_
// has to be cleared here because that send will not do it. The new generation also keeps a persist
// still waiting for its create from giving its id to the empty chat.
void AiChatController::newChat() {
    ++generation_;
    conversationId_.reset();
    history_ = QJsonArray();
    visible_.clear();
    busy_ = false;
    emit changed();
}

// A failed read gives an empty list and no message. The result is gathered in a local variable, so
// conversations_ keeps its old content until the wait is over and the controller is known to
// exist.
QCoro::Task<> AiChatController::loadConversations() {
    QPointer<AiChatController> self(this);
    QList<AiConversation> list;
    try {
        list = co_await store_->list();
    } catch (const std::exception &) {
        list.clear();
    }
    if (!self) co_return;
    conversations_ = list;
    emit changed();
}

// The id is taken by value because it is compared again after the wait, when a reference into
// conversations_ might no longer be valid.
QCoro::Task<> AiChatController::deleteConversation(QString id) {
    if (busy_) {
        addVisible(QStringLiteral("status"), busyRefusalText());
        emit changed();
        co_return;
    }
    QPointer<AiChatController> self(this);
    try {
        co_await store_->deleteRow(id);
    } catch (const std::exception &e) {
        qWarning().noquote() << "assistant conversation not deleted:" << e.what();
    }
    if (!self) co_return;
    // Compared with the chat open now, after the wait, so a chat the user has switched to in the
    // meantime is left alone.
    if (conversationId_ && *conversationId_ == id) newChat();
    co_await loadConversations();
}
