/*
 * Opens addresses through one replaceable function held for the whole process; while it is empty,
 * calls go to QDesktopServices.
 */
#include "core/url_launcher.h"

#include <QDesktopServices>

namespace url_launcher {

namespace {
Launch &current() {
    static Launch launch;
    return launch;
}
}  // namespace

bool open(const QUrl &url) {
    if (current()) return current()(url);
    return QDesktopServices::openUrl(url);
}

void replace(Launch launch) {
    current() = std::move(launch);
}

}  // namespace url_launcher
