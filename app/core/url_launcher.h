#pragma once

#include <QUrl>
#include <functional>

// The platform's URL and file launcher: a file URL opens in the application the system assigns
// to its type, a "webcal://" address in the system's calendar, a web address in the browser.
// Tests put a stand-in in its place.
namespace url_launcher {

using Launch = std::function<bool(const QUrl &)>;

// Hands the address to the launcher; false when the launch failed.
bool open(const QUrl &url);
// Replaces the launcher (an empty function restores the platform's).
void replace(Launch launch);

}  // namespace url_launcher
