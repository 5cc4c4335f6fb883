#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace mail {

// One value of an IMAP response: an atom (also numbers and flags such as "\Seen"), a string
// (quoted or a literal, already unescaped), NIL, or a parenthesised list.
struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    QByteArray text;
    QList<ImapValue> items;

    bool isList() const { return kind == Kind::List; }
    bool isNil() const { return kind == Kind::Nil; }
    // The atom's or string's text; empty for NIL and lists.
    QByteArray asText() const { return kind == Kind::Atom || kind == Kind::String ? text : QByteArray(); }
    // An atom compared without regard to case.
    bool isAtom(const char *word) const;
};

// One whole response: its tag ("*" untagged, "+" a continuation, or a command's tag) and, after
// it, either a status (OK/NO/BAD/BYE/PREAUTH) with its response code and text, or data values.
struct ImapLine {
    QByteArray tag;
    QByteArray status;   // upper case, for status responses; empty for data
    QByteArray code;     // the response code between "[" and "]" without the brackets
    QByteArray text;     // the human-readable text of a status response
    QList<ImapValue> values;  // data responses: the values after the tag ("LIST", (...), ...)
};

// Parses one whole response as the stream splitter gives it (literals inline, CRLF at the end).
ImapLine parseImapLine(const QByteArray &raw);
// Parses a sequence of values ("(\HasNoChildren) \"/\" INBOX"); used for response codes too.
QList<ImapValue> parseImapValues(const QByteArray &raw);

// Cuts the byte stream from the server into whole responses: a line whose end announces a
// literal ("{12}") runs on through the literal's bytes to the next line end.
class ImapStreamSplitter {
public:
    void append(const QByteArray &bytes) { buffer_.append(bytes); }
    // The next whole response, or none while it has not fully arrived.
    std::optional<QByteArray> next();
    qsizetype buffered() const { return buffer_.size(); }

private:
    QByteArray buffer_;
    qsizetype scanFrom_ = 0;
};

}  // namespace mail
