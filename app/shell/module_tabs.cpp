/*
 * Holds the fixed table of module tabs, built on the first call and returned by reference, so it
 * lives as long as the program. The shell matches tabs by these key strings, for instance
 * "profile" and its list of tabs hidden when narrow, so a renamed key must change there too.
 */
#include "shell/module_tabs.h"

const QList<ShellTab> &moduleTabs() {
    static const QList<ShellTab> tabs{
        {QStringLiteral("pool"), QStringLiteral("Location Pool"), KvoGlyph::photoLibrary},
        {QStringLiteral("map"), QStringLiteral("Map"), KvoGlyph::map},
        {QStringLiteral("recce"), QStringLiteral("Recce Planner"), KvoGlyph::noteCalendar},
        {QStringLiteral("locmap"), QStringLiteral("Map Planner"), KvoGlyph::layers},
        {QStringLiteral("email"), QStringLiteral("Email"), KvoGlyph::envelope},
        {QStringLiteral("budget"), QStringLiteral("Budget"), KvoGlyph::wallet},
        {QStringLiteral("timesheet"), QStringLiteral("Timesheet"), KvoGlyph::clock},
        {QStringLiteral("docs"), QStringLiteral("Docs"), KvoGlyph::folder},
        {QStringLiteral("todo"), QStringLiteral("Todo & Calendar"), KvoGlyph::checklist},
        {QStringLiteral("profile"), QStringLiteral("Profile"), KvoGlyph::person},
    };
    return tabs;
}
