#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// What the command line asks of a start.
struct ViewerWindowArgs {
    QString windowId;  // the second argument, empty when missing
    QJsonObject args;  // the decoded third argument; empty when missing or not a JSON object
    QString lang;      // the text form of args["lang"], "hu" when it is missing or null
};

// The budget viewer window's arguments when the first argument (after the program's path,
// which `arguments` does not hold) is "multi_window"; nothing for a normal start.
std::optional<ViewerWindowArgs> viewerWindowArgs(const QStringList &arguments);

// The interface language of the main window: the stored preference "app_lang", else "en".
QString storedAppLang();
