#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/observable.h"
#include "core/theme_mode.h"

// The shared interface preferences. Each one is stored under its key in the preference store
// (AppPaths::settings()) and mirrored by an application-wide observable value that screens read
// and listen to. A writer sets the observable and then stores the key with saveUiPref, so the
// store and the value stay equal.


QString themeModeToText(ThemeMode mode);
// "light" and "dark" give their modes; any other text, a different case included, gives System.
ThemeMode themeModeFromText(const QString &text);

// X(type, observable, key, default): the preferences in their fixed order. "theme_mode"
// (themeModePref) stands between "pool_show_cim" and "pool_card_elso_set" in that order.
#define KESTROVA_UI_PREFS_HEAD(X)                      \
    X(double, uiTextScale, "ui_text_scale", 1.0)       \
    X(double, poolCardWidth, "pool_card_width", 300.0) \
    X(bool, poolShowKodnev, "pool_show_kodnev", true)  \
    X(bool, poolShowCim, "pool_show_cim", true)

#define KESTROVA_UI_PREFS_TAIL(X)                                                   \
    X(bool, poolCardElsoSet, "pool_card_elso_set", true)                            \
    X(bool, autoContractFolder, "auto_contract_folder", true)                       \
    X(bool, confirmDelete, "confirm_delete", true)                                  \
    X(bool, exportUploadDocs, "export_upload_docs", true)                           \
    X(int, imageCacheMb, "image_cache_mb", 512)                                     \
    X(bool, budgetRowLines, "budget_row_lines", true)                               \
    X(double, budgetRowLineWidth, "budget_row_line_w", 0.9)                         \
    X(bool, poEnabled, "po_enabled", false)                                         \
    X(double, budgetZoom, "budget_zoom", 1.0)                                       \
    X(double, timesheetZoom, "timesheet_zoom", 1.0)                                 \
    X(double, emailFontSize, "email_font_size", 13.5)                               \
    X(bool, emailQuoteReply, "email_quote_reply", true)                             \
    X(bool, emailSigAuto, "email_sig_auto", true)                                   \
    X(bool, emailBlockRemote, "email_block_remote", true)                           \
    X(int, emailCheckMin, "email_check_min", 5)                                     \
    X(int, emailUndoSendSec, "email_undo_send_sec", 10)                             \
    X(bool, emailDraftAutosave, "email_draft_autosave", true)                       \
    X(bool, emailNotifyNew, "email_notify_new", true)                               \
    X(bool, emailNotifySound, "email_notify_sound", true)                           \
    X(int, emailMarkReadSec, "email_mark_read_sec", 0)                              \
    X(double, emailListFontSize, "email_list_font", 13.0)                           \
    X(bool, emailQuoteColor, "email_quote_color", true)                             \
    X(QString, emailQuoteColors, "email_quote_colors", "1E88E5,2E7D32,C62828")      \
    X(int, emailPreviewLines, "email_preview_lines", 2)                             \
    X(bool, emailUnreadBold, "email_unread_bold", true)                             \
    X(bool, emailCompact, "email_compact", false)                                   \
    X(bool, emailThreading, "email_threading", true)                                \
    X(bool, emailNewestTop, "email_newest_top", true)                               \
    X(bool, emailCcSelf, "email_cc_self", false)                                    \
    X(bool, emailBccSelf, "email_bcc_self", false)                                  \
    X(bool, emailColumnLayout, "email_column_layout", false)                        \
    X(bool, emailBottomPreview, "email_bottom_preview", false)                      \
    X(QString, emailSortKey, "email_sort_key", "date")                              \
    X(bool, emailUnreadFirst, "email_unread_first", false)                          \
    X(bool, emailOnlyUnread, "email_only_unread", false)                            \
    X(bool, emailOnlyFlagged, "email_only_flagged", false)                          \
    X(bool, emailOnlyAttach, "email_only_attach", false)                            \
    X(bool, emailOnlyToMe, "email_only_tome", false)                                \
    X(bool, emailShowTime, "email_show_time", false)                                \
    X(bool, emailShowToCc, "email_show_tocc", false)                                \
    X(bool, emailShowAvatar, "email_show_avatar", true)                             \
    X(QString, emailColumns, "email_columns", "flag,attach,from,subject,date,size") \
    X(QString, emailColWidths, "email_col_widths", "")                              \
    X(bool, emailThreadsExpanded, "email_threads_expanded", false)                  \
    X(bool, emailShowMuted, "email_show_muted", false)

#define KESTROVA_DECLARE_UI_PREF(type, name, key, def) Observable<type> &name();
KESTROVA_UI_PREFS_HEAD(KESTROVA_DECLARE_UI_PREF)
Observable<ThemeMode> &themeModePref();
KESTROVA_UI_PREFS_TAIL(KESTROVA_DECLARE_UI_PREF)
#undef KESTROVA_DECLARE_UI_PREF

// The keys of the shared preferences, in their fixed order (50 keys).
const QStringList &uiPrefKeys();
// The seven keys that their own screens store and the snapshot carries: "todo_view",
// "todo_hide_done", "route_visit_min", "map_style", "start_tab_key", "pool_view", "pool_sort".
const QStringList &uiSnapshotExtraKeys();

// Reads every shared preference from the store into its observable (the default for a missing key
// or one that cannot be read as its type), then applies the image cache limit. Start-up calls it
// before any screen is built; from then on the snapshot functions also see the seven extra keys.
void loadUiPrefs();

// Stores one value under `key`, choosing by the value's type: a real as a real, a boolean as a
// boolean, an integer as an integer, a text as a text. Any other value, null included, is not
// stored and nothing is reported.
void saveUiPref(const QString &key, const QVariant &value);

// The settings snapshot that callers keep in the user's profile (the JSON column `app_settings` of
// `profiles`): the 50 shared preferences from their observables ("theme_mode" as its text), then,
// once loadUiPrefs has run, whichever of the seven extra keys the store holds with their type.
QJsonObject uiPrefsToMap();

// Applies a snapshot. Each shared preference takes the snapshot's entry when it has the right kind
// (a real takes any number; an integer takes any number, truncated; a boolean only a boolean; a
// text only a text; "theme_mode" only "light", "dark" or "system") and otherwise keeps its value;
// listeners hear of real changes only. Then the image cache limit is applied, the extra keys of
// the right kind are stored, and every entry of the fresh snapshot is saved, so the store holds
// what the observables show. Unknown keys are ignored.
void applyUiPrefsFromMap(const QJsonObject &snapshot);

// Sets the toolkit's in-memory image cache (QPixmapCache) to imageCacheMb megabytes.
void applyImageCacheSize();

// The quote level colours from emailQuoteColors: each comma-separated piece, trimmed and without
// "#", that is exactly six hexadecimal digits becomes an opaque colour, in order; with none left,
// the single colour 0xFF1E88E5.
QList<QColor> emailQuoteColorList();
