/*
 * Turns the bytes an IMAP server sends into structured responses. ImapStreamSplitter collects the
 * raw stream and hands out one whole response at a time, literals still inline; parseImapLine
 * splits off the tag, recognises a status response, and otherwise has the Tokenizer build a tree
 * of ImapValue. Only the splitter keeps state between calls. Malformed input is not reported: it
 * ends up as empty fields, plain atoms or lists cut short.
 */
#include "platform/mail/imap_parser.h"

namespace mail {

bool ImapValue::isAtom(const char *word) const {
    return kind == Kind::Atom && text.compare(QByteArray(word), Qt::CaseInsensitive) == 0;
}

namespace {

// Walks a byte array with one cursor, i_, which only moves forward. It holds a reference, so the
// array must outlive it.
class Tokenizer {
public:
    explicit Tokenizer(const QByteArray &data) : d_(data) {}

    // A line break between tokens ends the input too, so the CRLF that closes a response never
    // becomes a value.
    bool atEnd() {
        skipBlanks();
        return i_ >= d_.size() || d_[i_] == '\r' || d_[i_] == '\n';
    }
    qsizetype position() const { return i_; }

    // Values up to the end of the data or to a closing ")" (consumed) when `nested`.
    QList<ImapValue> values(bool nested, int depth = 0) {
        QList<ImapValue> out;
        while (!atEnd()) {
            const char c = d_[i_];
            if (c == ')') {
                ++i_;
                if (nested) return out;
                continue;  // a stray ")" at the top carries nothing
            }
            out.append(value(depth));
        }
        return out;
    }

private:
    void skipBlanks() {
        while (i_ < d_.size() && d_[i_] == ' ') ++i_;
    }

    ImapValue value(int depth) {
        ImapValue v;
        const char c = d_[i_];
        if (c == '(') {
            ++i_;
            v.kind = ImapValue::Kind::List;
            // Nesting deeper than any real response means a hostile or broken server.
            if (depth < 64) v.items = values(true, depth + 1);
            else skipToClose();
            return v;
        }
        if (c == '"') {
            v.kind = ImapValue::Kind::String;
            ++i_;
            while (i_ < d_.size() && d_[i_] != '"') {
                // The backslash is dropped and the byte after it taken as it is, so "a\"b" gives
                // a"b.
                if (d_[i_] == '\\' && i_ + 1 < d_.size()) ++i_;
                v.text.append(d_[i_++]);
            }
            ++i_;
            return v;
        }
        if (c == '{' || (c == '~' && i_ + 1 < d_.size() && d_[i_ + 1] == '{')) {
            const qsizetype open = d_.indexOf('{', i_);
            const qsizetype close = d_.indexOf('}', open);
            bool ok = false;
            const qint64 n = close > open ? d_.mid(open + 1, close - open - 1).replace('+', "").toLongLong(&ok) : -1;
            // The literal counts only if its n bytes are all present: for "{5}\r\nhello", close is
            // 2, the text starts at 5 and the cursor ends at 10. Otherwise the "{" starts an atom.
            if (ok && n >= 0 && close + 3 + n <= d_.size() + 0 && d_.mid(close + 1, 2) == "\r\n") {
                v.kind = ImapValue::Kind::String;
                v.text = d_.mid(close + 3, n);
                i_ = close + 3 + n;
                return v;
            }
        }
        // An atom, which may hold a bracketed section with blanks ("BODY[HEADER.FIELDS (A B)]").
        const qsizetype start = i_;
        int brackets = 0;
        while (i_ < d_.size()) {
            const char ch = d_[i_];
            if (ch == '[') ++brackets;
            else if (ch == ']' && brackets > 0) --brackets;
            else if (brackets == 0 && (ch == ' ' || ch == '(' || ch == ')' || ch == '\r' || ch == '\n'))
                break;
            ++i_;
        }
        // BODY[...]<0> and similar: the "(" of a section list is inside the brackets above.
        v.text = d_.mid(start, i_ - start);
        if (v.text.isEmpty()) {
            ++i_;  // a character no token starts with: skip it
            v.kind = ImapValue::Kind::Atom;
            return v;
        }
        v.kind = v.text.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapValue::Kind::Nil
                                                                  : ImapValue::Kind::Atom;
        if (v.kind == ImapValue::Kind::Nil) v.text.clear();
        return v;
    }

    void skipToClose() {
        int level = 1;
        while (i_ < d_.size() && level > 0) {
            if (d_[i_] == '(') ++level;
            else if (d_[i_] == ')') --level;
            ++i_;
        }
    }

    const QByteArray &d_;
    qsizetype i_ = 0;
};

bool isStatusWord(const QByteArray &word) {
    return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

}  // namespace

QList<ImapValue> parseImapValues(const QByteArray &raw) {
    Tokenizer t(raw);
    return t.values(false);
}

ImapLine parseImapLine(const QByteArray &raw) {
    ImapLine line;
    // Trimmed for the tag, status and text only. Data is parsed from raw, since a literal that
    // itself ends in a line break just before the final CRLF would lose that break here.
    QByteArray body = raw;
    while (body.endsWith('\n') || body.endsWith('\r')) body.chop(1);
    const qsizetype blank = body.indexOf(' ');
    line.tag = blank < 0 ? body : body.left(blank);
    QByteArray rest = blank < 0 ? QByteArray() : body.mid(blank + 1);
    if (line.tag == "+") {
        line.text = rest;
        return line;
    }
    const qsizetype blank2 = rest.indexOf(' ');
    const QByteArray first = (blank2 < 0 ? rest : rest.left(blank2)).toUpper();
    // "* OK [UIDVALIDITY 42] ready" gives status "OK", code "UIDVALIDITY 42" and text "ready",
    // whereas "* 12 EXISTS" falls through to data.
    if (isStatusWord(first)) {
        line.status = first;
        QByteArray text = blank2 < 0 ? QByteArray() : rest.mid(blank2 + 1);
        if (text.startsWith('[')) {
            const qsizetype end = text.indexOf(']');
            if (end > 0) {
                line.code = text.mid(1, end - 1);
                text = text.mid(end + 1).trimmed();
            }
        }
        line.text = text;
        return line;
    }
    // Data: keep the literals of the original bytes (the trimmed copy above lost nothing inside).
    line.values = parseImapValues(raw.mid(blank + 1));
    return line;
}

// Literals are skipped by count, so a line break inside one ends nothing. For "* 1 FETCH (BODY[]
// {5}\r\nhello)\r\n" the first LF is at 22, from becomes 22 + 1 + 5 = 28, and the LF at 30
// completes 31 bytes. One append may complete several responses, so call until none comes back.
std::optional<QByteArray> ImapStreamSplitter::next() {
    qsizetype from = scanFrom_;
    while (true) {
        const qsizetype lf = buffer_.indexOf('\n', from);
        if (lf < 0) {
            // What lies before from is settled, so the next call resumes there instead of
            // searching earlier literals for line ends.
            scanFrom_ = from;
            return std::nullopt;
        }
        // Does the line end with a literal announcement "{n}" (or "{n+}")?
        qsizetype end = lf;
        if (end > 0 && buffer_[end - 1] == '\r') --end;
        qint64 literal = -1;
        if (end > 0 && buffer_[end - 1] == '}') {
            const qsizetype open = buffer_.lastIndexOf('{', end - 1);
            // A "{" before from belongs to an earlier line part or literal and announces nothing
            // here.
            if (open >= from) {
                QByteArray digits = buffer_.mid(open + 1, end - 1 - open - 1);
                if (digits.endsWith('+')) digits.chop(1);
                bool ok = false;
                const qint64 n = digits.toLongLong(&ok);
                if (ok && n >= 0) literal = n;
            }
        }
        if (literal < 0) {
            QByteArray out = buffer_.left(lf + 1);
            buffer_.remove(0, lf + 1);
            scanFrom_ = 0;
            return out;
        }
        if (buffer_.size() < lf + 1 + literal) {
            scanFrom_ = from;  // wait for the literal; rescan this line then
            return std::nullopt;
        }
        from = lf + 1 + literal;
    }
}

}  // namespace mail
