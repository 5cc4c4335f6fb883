// Built only by the layering test, with the core library's flags: it must fail to compile,
// since the core does not see Qt Widgets.
#include <QWidget>

int coreWidgetProbe() { return sizeof(QWidget); }
