/*
 * Picks the widget that serves as the shell: the stored factory builds it if one is set, otherwise
 * a placeholder label that rewrites itself when the current team or project notifies it.
 */
#include "shell/shell_hook.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {

// Constructed on first call, so a factory can be stored even during static initialisation of
// another source file.
ShellHook::Factory &factory() {
    static ShellHook::Factory f;
    return f;
}

// Shows the chosen team and project until the real shell is plugged in.
class ShellPlaceholder : public QWidget {
public:
    explicit ShellPlaceholder(QWidget *parent) : QWidget(parent) {
        setObjectName(QString::fromLatin1(ShellHook::kPlaceholderName));
        auto *layout = new QVBoxLayout(this);
        label_ = new QLabel(this);
        label_->setAlignment(Qt::AlignCenter);
        layout->addWidget(label_);
        currentTeam().listen(this, [this] { refresh(); });
        currentProject().listen(this, [this] { refresh(); });
        refresh();
    }

private:
    void refresh() {
        const auto &team = currentTeam().value();
        const auto &project = currentProject().value();
        // The two-argument arg() substitutes in one pass, so a team name containing "%2" stays
        // literal.
        label_->setText(QStringLiteral("Kestrova\n%1\n%2")
                            .arg(team ? team->nev : QStringLiteral("—"),
                                 project ? project->nev : QStringLiteral("—")));
    }
    QLabel *label_;
};

}  // namespace

namespace ShellHook {

// Affects later createShell() calls only; an empty function brings the placeholder back.
void setFactory(Factory f) {
    factory() = std::move(f);
}

QWidget *createShell(const QLocale &locale, LocaleCallback onLocale, QWidget *parent) {
    if (factory()) return factory()(locale, std::move(onLocale), parent);
    return new ShellPlaceholder(parent);
}

}  // namespace ShellHook
