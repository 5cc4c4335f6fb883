// The assistant's tool catalogue, kept as written so that every key keeps its order on the wire.
#include "services/ai/recce_tool_executor.h"

#include <QJsonDocument>

namespace {

// A raw string, so quotes and backslashes reach the JSON reader exactly as typed and the text ends
// only at the closing delimiter with its json tag. Each "name" must equal a name compared in
// RecceToolExecutor::execute, or the model is offered a tool that answers "unknown tool". Property
// names are bound in the same way: execute reads "query" and "folder" of search_locations by these
// very keys. The "required" lists inform the model; execute hands the input on without checking it
// against them, so a tool still has to cope with an absent argument.
const char kCatalogue[] = R"json([
{"name": "search_locations",
 "description": "Search the team's Location Pool for filming locations. Locations are organised into FOLDERS (Hungarian: \"mappa\"), and the user often refers to a group of locations by its folder name (e.g. \"Budapesti belső terek\"). Returns the matching locations with their id, name, style, area and folder. Use this to find which locations the user wants in a recce.",
 "input_schema": {"type": "object", "properties": {
   "query": {"type": "string", "description": "Free-text search over name, style, area AND folder name. Leave empty to list all."},
   "folder": {"type": "string", "description": "Optional: restrict to a folder by its name (case-insensitive, partial match). Use it whenever the user names a folder/mappa, e.g. {\"folder\": \"Budapesti belső terek\"}."}}}},
{"name": "list_folders",
 "description": "List the Location Pool folders (mappák) for the team, each with its name and how many locations it contains. Use this to discover folder names the user refers to.",
 "input_schema": {"type": "object", "properties": {}}},
{"name": "list_recces",
 "description": "List the existing recces (scouting plans) for the team, with id, name and date.",
 "input_schema": {"type": "object", "properties": {}}},
{"name": "create_recce",
 "description": "Create a new recce (scouting plan). The project and company are filled automatically from the current project. Returns the new recce id.",
 "input_schema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "Name of the recce."},
   "date": {"type": "string", "description": "Optional date, ISO format YYYY-MM-DD."}},
  "required": ["name"]}},
{"name": "add_stops",
 "description": "Add one or more stops to a recce. Each stop is either a Location Pool location (by location_id, from search_locations) or a free entry (by name, e.g. a coffee break). Order follows the list. A recce can span MULTIPLE DAYS: set \"day\" (1, 2, 3…) on a stop to put it on that day; leave it out for a single-day plan.",
 "input_schema": {"type": "object", "properties": {
   "recce_id": {"type": "integer"},
   "stops": {"type": "array", "items": {"type": "object", "properties": {
     "location_id": {"type": "integer", "description": "Location Pool id from search_locations (preferred)."},
     "name": {"type": "string", "description": "Free-entry name if no location_id."},
     "address": {"type": "string"},
     "scene": {"type": "string"},
     "time": {"type": "string", "description": "Optional time, e.g. \"09:00\"."},
     "day": {"type": "integer", "description": "Which day of the recce this stop is on (1-based). Default 1."}}}}},
  "required": ["recce_id", "stops"]}},
{"name": "security_setup",
 "description": "Set the SECURITY budget parameters: guard hourly fee (HUF/h), shift length (hours), weekly admin fee, one-off permission fee. Shift/base rates are computed automatically.",
 "input_schema": {"type": "object", "properties": {
   "guard_fee": {"type": "number"},
   "shift_hours": {"type": "number"},
   "admin_weekly": {"type": "number"},
   "permission_fee": {"type": "number"}}}},
{"name": "security_add_location",
 "description": "Add a location to the SECURITY schedule with its dates and create its guard lines with the day grid filled in, as a budget spreadsheet would. Guards are counted per day: day_guards (12h day shift), night_guards (12h night), base_guards (24h base). Prep days come BEFORE shoot_start, wrap days AFTER the shoot.",
 "input_schema": {"type": "object", "properties": {
   "scene": {"type": "string", "description": "Scene/location label, e.g. \"SC12 Gyár\"."},
   "location_name": {"type": "string", "description": "Optional Pool location to link."},
   "shoot_start": {"type": "string", "description": "YYYY-MM-DD"},
   "shoot_days": {"type": "integer"},
   "prep_days": {"type": "integer"},
   "wrap_days": {"type": "integer"},
   "day_guards": {"type": "integer", "description": "default 1"},
   "night_guards": {"type": "integer", "description": "default 0"},
   "base_guards": {"type": "integer", "description": "default 0"},
   "base_name": {"type": "string", "description": "Base location name if HAS BASE, e.g. \"Bázis Csepel\"."}},
  "required": ["scene", "shoot_start"]}},
{"name": "security_list",
 "description": "List the SECURITY schedule (locations with dates) and guard lines with shift counts and totals.",
 "input_schema": {"type": "object", "properties": {}}},
{"name": "budget_summary",
 "description": "Read the production budget: totals by category (rental, public domain, crew parking, additional), per-location subtotals, the security total, the team labour total, extras and the full total (HUF + USD at 330). Use for any budget question.",
 "input_schema": {"type": "object", "properties": {}}},
{"name": "list_budget_items",
 "description": "List budget line items (id, name, category, qty, unit, rate, total, location). Optional location_name filter.",
 "input_schema": {"type": "object", "properties": {
   "location_name": {"type": "string"}}}},
{"name": "add_budget_item",
 "description": "Add a line item to the location budget. category is one of: rental | public_domain | crew_parking | additional | other. total = qty × multiplier × rate (computed automatically).",
 "input_schema": {"type": "object", "properties": {
   "name": {"type": "string"},
   "category": {"type": "string"},
   "qty": {"type": "number"},
   "unit": {"type": "string", "description": "days | hours | pc | flat"},
   "multiplier": {"type": "number", "description": "sqm/pc, default 1"},
   "rate": {"type": "number", "description": "HUF unit rate"},
   "location_name": {"type": "string", "description": "Pool location name/codename to attach to."}},
  "required": ["name", "category", "qty", "rate"]}},
{"name": "update_budget_item",
 "description": "Update or delete a budget line item by id (from list_budget_items). Set delete=true to remove it.",
 "input_schema": {"type": "object", "properties": {
   "id": {"type": "integer"},
   "name": {"type": "string"},
   "qty": {"type": "number"},
   "unit": {"type": "string"},
   "multiplier": {"type": "number"},
   "rate": {"type": "number"},
   "delete": {"type": "boolean"}},
  "required": ["id"]}},
{"name": "optimize_day",
 "description": "Re-optimise the driving order of ONE day's stops: every stop stays on its day, only the order changes (pickup → optimal route → dropoff). Call it after adding or moving stops to a day, or when the user says the order within a day is inefficient or longer than needed. Times are recalculated automatically.",
 "input_schema": {"type": "object", "properties": {
   "recce_id": {"type": "integer"},
   "day": {"type": "integer", "description": "Which day (1, 2, …)."}},
  "required": ["recce_id", "day"]}},
{"name": "add_todos",
 "description": "Add tasks to the team's Todo list (Todo & Calendar tab). Use it when the user asks to create tasks or reminders, e.g. \"add a task to call the owner\" or \"írd fel hogy hívjam fel\". assignee_name is matched against team member names.",
 "input_schema": {"type": "object", "properties": {
   "items": {"type": "array", "items": {"type": "object", "properties": {
     "title": {"type": "string"},
     "date": {"type": "string", "description": "YYYY-MM-DD (optional)."},
     "time": {"type": "string", "description": "e.g. \"9:00\"."},
     "contact": {"type": "string", "description": "Phone/email if the task is a call."},
     "assignee_name": {"type": "string", "description": "Team member name to assign to."},
     "notes": {"type": "string"}},
    "required": ["title"]}}},
  "required": ["items"]}},
{"name": "reorder_stops",
 "description": "Set the EXACT visit order of a recce's stops. Give the COMPLETE list of stop_ids (from list_stops) in the desired order, day by day (day-major). Use it to reorder stops WITHIN a day or to move one earlier or later without re-optimising; combine it with set_stop_days when a stop also changes day. The app recalculates all times automatically afterwards.",
 "input_schema": {"type": "object", "properties": {
   "recce_id": {"type": "integer"},
   "stop_ids": {"type": "array", "items": {"type": "integer"}, "description": "ALL stop ids in the desired visit order (day-major)."}},
  "required": ["recce_id", "stop_ids"]}},
{"name": "set_pickup_dropoff",
 "description": "Set the recce's PICKUP point (start, with time) and DROPOFF point (arrival). These are recce FIELDS, not stops: the plan shows them automatically at the start and end of every day, plan_route routes from the pickup and computes the dropoff arrival. NEVER create stops for the hotel/base instead.",
 "input_schema": {"type": "object", "properties": {
   "recce_id": {"type": "integer"},
   "pickup": {"type": "string", "description": "Pickup address/place (e.g. the hotel)."},
   "pickup_time": {"type": "string", "description": "Pickup time \"HH:MM\", e.g. \"08:00\"."},
   "dropoff": {"type": "string", "description": "Dropoff address/place. Arrival time is computed automatically."}},
  "required": ["recce_id"]}},
{"name": "list_stops",
 "description": "List the current stops of a recce with their stop_id, name, day and order. Use this before rearranging days or stops.",
 "input_schema": {"type": "object", "properties": {
   "recce_id": {"type": "integer"}},
  "required": ["recce_id"]}},
{"name": "set_stop_days",
 "description": "Move stops between days without recreating them. Give a list of {stop_id, day} pairs (stop_id from list_stops). Use this to swap or rebalance which locations fall on which day.",
 "input_schema": {"type": "object", "properties": {
   "recce_id": {"type": "integer"},
   "assignments": {"type": "array", "items": {"type": "object", "properties": {
     "stop_id": {"type": "integer"},
     "day": {"type": "integer"}},
    "required": ["stop_id", "day"]}}},
  "required": ["recce_id", "assignments"]}},
{"name": "plan_route",
 "description": "Compute the optimal driving route for a recce's stops with TRAFFIC-aware driving times (Mapbox driving-traffic): reorder them, split them across days, AND fill each stop's time as \"arrival-departure\". The first stop starts at start_time (rounded UP to the next round 5 minutes); each following stop adds the visit time plus the traffic driving time. Returns total minutes, kilometres and days, and sets the recce end date.",
 "input_schema": {"type": "object", "properties": {
   "recce_id": {"type": "integer"},
   "start_time": {"type": "string", "description": "Start time of the first stop, \"HH:MM\". Rounded up to the next round 5 minutes. Default 08:00 if not given."},
   "days": {"type": "integer", "description": "Force EXACTLY this many days and balance the stops across them (use when the user asks for a specific number of days, e.g. \"plan it over 2 days\"). Omit to split automatically by driving time."},
   "hours_per_day": {"type": "number", "description": "Working hours per day for the automatic split (default 8). Ignored when \"days\" is given."},
   "minutes_per_location": {"type": "number", "description": "Minutes spent at each location (default 45)."}},
  "required": ["recce_id"]}}
])json";

// The text without the whitespace between tokens (strings are kept as they are).
QByteArray compacted(const char *text) {
    // The text is filtered byte by byte instead of being parsed and written again, because
    // QJsonObject keeps its keys sorted: a round trip would put "description" and "input_schema"
    // before "name". Working on bytes does no harm to accented letters or arrows, since all bytes
    // of a multi-byte UTF-8 character are 0x80 or above and cannot be taken for a quote, a
    // backslash or a blank.
    QByteArray out;
    // True from an opening quote up to its closing quote. It decides whether a blank is layout or
    // content: `"name": "add_stops"` loses the blank after the colon, while the blanks in "List
    // the existing recces" stay.
    bool inString = false;
    // True just for the one byte that follows a backslash inside a string, which is then copied
    // without being read as a quote or as a new escape.
    bool escaped = false;
    // The loop ends at the literal's terminating zero, so the text must not hold a zero byte of
    // its own; whatever followed it would be dropped.
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        if (inString) {
            // Copied before the state is updated, so the backslash of an escape and the closing
            // quote both reach the output.
            out += c;
            // The pending escape has to be tested first. In `\"mappa\"` the backslash sets
            // escaped, and the quote after it merely clears the flag, so the string stays open. In
            // a pair of backslashes the second one clears the flag instead of setting it, so a
            // quote after the pair does close the string. With another order the inside and
            // outside of strings would swap from that point on, and descriptions would lose their
            // blanks.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            // Needed because the closing quote has just set inString to false: falling through to
            // the code below would take the same quote for an opening one and write it twice.
            continue;
        }
        // These four are the whole set of whitespace characters JSON allows between tokens.
        // Dropping them cannot fuse two tokens of valid JSON, because numbers and words such as
        // true are always separated by a comma, colon or bracket as well.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        // An opening quote switches the state and is then appended by the line below, so it is
        // written once, here outside the string branch.
        if (c == '"') inString = true;
        out += c;
    }
    // Nothing is validated on the way: a missing comma or an unclosed string in the catalogue
    // passes through unchanged and shows up only when the result is parsed.
    return out;
}

}  // namespace

// Both public forms of the catalogue start from this text, so an edit to kCatalogue reaches the
// bytes sent and the parsed array alike.
const QByteArray &RecceToolExecutor::toolsJson() {
    // Compacted on the first call and kept until the program ends, so the returned reference may
    // be held. C++ guarantees that a local static is initialised once even when several threads
    // arrive together.
    static const QByteArray json = compacted(kCatalogue);
    return json;
}

// Parses the text again on each call and returns an array of its own, so a caller may alter the
// result without touching the stored bytes. Code that needs it repeatedly should keep the array.
QJsonArray RecceToolExecutor::tools() {
    // The objects in this array have their keys in sorted order, so writing them out again does
    // not reproduce toolsJson; use that one where the written order counts. If the catalogue is
    // not valid JSON, fromJson gives a null document and array() an empty list, with no error
    // raised, while toolsJson still returns the faulty text. An empty result here is therefore the
    // sign of a syntax slip in kCatalogue.
    return QJsonDocument::fromJson(toolsJson()).array();
}
