#pragma once

#include <QList>
#include <QString>

#include "theme/kvo_icons.h"

// One of the program's module tabs. Labels are English in both interface languages.
struct ShellTab {
    QString kulcs;    // the tab key, also the name of the right that opens it
    QString felirat;  // the label
    KvoGlyph ikon;
};

// The ten module tabs in the order the shell shows them.
const QList<ShellTab> &moduleTabs();
