#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include "services/mail/mail_quotes.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

// One quoted earlier message in a card: the attribution above, the quoted text below, the left
// border in the colour of its depth (the quote colours cycling, or the theme's primary colour
// while "email_quote_color" is off).
class IdezetKartya : public QFrame {
    Q_OBJECT
public:
    IdezetKartya(IdezettUzenet quote, double fontSize, int level, QWidget *parent = nullptr);
    // The colour of a quote level: the level's quote colour (or the primary colour), mixed half
    // and half with white in the dark theme.
    static QColor levelColor(int level, bool dark);
    QString quotedText() const;

private:
    QLabel *text_ = nullptr;
};

// The plain-text body of a message: the writer's own text, selectable, and behind a small toggle
// the signature (muted) and the quoted history as one card per earlier message. The history
// starts closed on every new view.
class MailBodyView : public QWidget {
    Q_OBJECT
public:
    MailBodyView(QString text, double fontSize, QWidget *parent = nullptr);

    const QString &text() const { return text_; }
    bool showHistory() const { return showHistory_; }
    void setShowHistory(bool show);
    // The toggle's text ("1 korábbi üzenet", "3 korábbi üzenet"; empty when it shows its icon
    // alone), or none without a history.
    std::optional<QString> toggleText() const;
    QToolButton *toggle() const { return toggle_; }
    const LevelTorzs &parts() const { return parts_; }

private:
    void build();

    QString text_;
    double fontSize_;
    LevelTorzs parts_;
    bool showHistory_ = false;
    QVBoxLayout *layout_ = nullptr;
    QToolButton *toggle_ = nullptr;
    QWidget *history_ = nullptr;
};
