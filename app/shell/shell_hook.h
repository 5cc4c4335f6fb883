#pragma once

#include <QLocale>
#include <functional>

#include "l10n/locale_callback.h"

class QWidget;

// How the gates open the main window of a signed-in user. The gates call createShell() when the
// user has no team, or once a project is chosen or skipped; the application shell plugs in here:
//     ShellHook::setFactory([](const QLocale &l, LocaleCallback cb, QWidget *parent) {
//         return new AppShell(l, std::move(cb), parent); });
// Until one is set, a placeholder page stands in for the shell.
namespace ShellHook {

using Factory = std::function<QWidget *(const QLocale &, LocaleCallback, QWidget *parent)>;

// Replaces the factory (an empty one restores the placeholder).
void setFactory(Factory factory);

// A new shell page under `parent`.
QWidget *createShell(const QLocale &locale, LocaleCallback onLocale, QWidget *parent);

// The object name of the placeholder page.
inline constexpr char kPlaceholderName[] = "shellPlaceholder";

}  // namespace ShellHook
