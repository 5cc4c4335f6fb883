/*
 * Keeps purchase-order numbering in the local preference store, with a separate set of keys for
 * each project. load() and save() build their keys through the same helper, which looks up the
 * current project on every call.
 */
#include "services/budget/po_settings.h"

#include <QSettings>
#include <memory>

#include "core/app_paths.h"
#include "services/session/project_context.h"

QString PoSettings::_pid() {
    return currentProjectId().value_or(QStringLiteral("np"));
}

QString PoSettings::_k(const QString &name) {
    return QStringLiteral("po_") + name + QLatin1Char('_') + _pid();
}

PoConfig PoSettings::load() {
    PoConfig c;
    const std::unique_ptr<QSettings> s = AppPaths::settings();
    const QVariant prefix = s->value(_k(QStringLiteral("prefix")));
    if (prefix.isValid()) c.prefix = prefix.toString();
    // A missing or non-numeric value leaves ok false, and the default from PoConfig stands.
    bool ok = false;
    const int start = s->value(_k(QStringLiteral("start"))).toInt(&ok);
    if (ok) c.start = start;
    const int digits = s->value(_k(QStringLiteral("digits"))).toInt(&ok);
    if (ok) c.digits = digits;
    const QVariant approval = s->value(_k(QStringLiteral("approval")));
    if (approval.isValid()) c.approval = approval.toBool();
    return c;
}

bool PoSettings::save(const PoConfig &config) {
    bool ok = AppPaths::saveSetting(_k(QStringLiteral("prefix")), config.prefix.trimmed());
    // The write comes before `&& ok`, so one failed setting does not stop the later ones from
    // being stored.
    ok = AppPaths::saveSetting(_k(QStringLiteral("start")), config.start) && ok;
    ok = AppPaths::saveSetting(_k(QStringLiteral("digits")), config.digits) && ok;
    ok = AppPaths::saveSetting(_k(QStringLiteral("approval")), config.approval) && ok;
    return ok;
}

QString PoSettings::example(const PoConfig &config) {
    // The width is a minimum: with 3 digits, 12 becomes "PO-012" and 1234 stays "PO-1234".
    return config.prefix + QLatin1Char('-') +
           QStringLiteral("%1").arg(config.start, qMax(1, config.digits), 10, QLatin1Char('0'));
}
