/*
 * Streams JSON into the caller's byte array, steered by a stack with one flag per open container
 * and by a flag for a key that awaits its value. Scalars and opening brackets pass through
 * open_scalar, which decides whether a separator is due; keys pass through next_element and then
 * raise the pending flag. The call order is not checked: begin and end calls have to balance, each
 * key needs exactly one value, and finish() comes once at the end.
 */
#include "json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

namespace vexlo {

namespace {

// The escape text of a byte below 0x20 or of '"' and '\\'; null when the byte stands for itself.
const char *escape_of(unsigned char u)
{
    switch (u) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

// Works on bytes, so UTF-8 sequences pass through untouched: their bytes are all 0x80 or above.
// For a"b the run a is copied, then the escaped quote, and the last append adds b.
void append_escaped(QByteArray &out, const char *s, int size)
{
    // Runs of bytes that need no escape are copied in one go.
    int start = 0;
    for (int i = 0; i < size; ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        out.append(s + start, i - start);
        if (const char *e = escape_of(u)) {
            out.append(e);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out.append(buf);
        }
        start = i + 1;
    }
    out.append(s + start, size - start);
}

} // namespace

void JsonWriter::open_scalar()
{
    // A value after a key stays on the key's line, and the pending flag is used up here. A
    // top-level value has an empty stack and gets no separator at all.
    if (m_after_key)
        m_after_key = false;
    else if (!m_has_element.isEmpty())
        next_element();
}

void JsonWriter::open(char c)
{
    // Runs before the push below, because the bracket itself is an element of the enclosing
    // container and has to be separated and indented at that depth.
    open_scalar();
    m_out->append(c);
    m_has_element.append(false);
}

void JsonWriter::close(char c)
{
    // The flag is read before the pop, while the indentation is taken after it, so the closing
    // bracket lines up with the line that opened the container. An empty container skips both and
    // stays {} or [].
    const bool had = m_has_element.back();
    m_has_element.removeLast();
    if (had) {
        m_out->append('\n');
        indent(m_has_element.size());
    }
    m_out->append(c);
}

void JsonWriter::next_element()
{
    // A reference into the stack, so setting it marks the container itself as non-empty. It needs
    // an open container; a key at the top level would have none.
    bool &has = m_has_element.back();
    if (has) {
        m_out->append(",\n", 2);
    } else {
        m_out->append('\n');
        has = true;
    }
    indent(m_has_element.size());
}

void JsonWriter::indent(int depth)
{
    if (depth > 0)
        m_out->append(2 * depth, ' ');
}

void JsonWriter::key(QLatin1String name)
{
    next_element();
    ascii_string(name.data(), name.size());
    m_out->append(": ", 2);
    m_after_key = true;
}

void JsonWriter::key(const QString &name)
{
    next_element();
    string(name);
    m_out->append(": ", 2);
    m_after_key = true;
}

void JsonWriter::ascii_string(const char *s, int size)
{
    m_out->append('"');
    append_escaped(*m_out, s, size);
    m_out->append('"');
}

void JsonWriter::string(const QString &s)
{
    const int n = s.size();
    const QChar *p = s.constData();
    bool ascii = true;
    for (int i = 0; i < n; ++i) {
        // One character from 0x80 up sends the whole string through UTF-8 conversion. Below that,
        // each UTF-16 unit equals its single UTF-8 byte, so the rest of the function can narrow
        // units directly.
        if (p[i].unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii) {
        // Qt's own conversion decides what an unpaired surrogate becomes.
        const QByteArray utf8 = s.toUtf8();
        ascii_string(utf8.constData(), utf8.size());
        return;
    }
    m_out->append('"');
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const ushort u = p[i].unicode();
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        // fromRawData wraps the run without copying it; the wrapper is used only while `s` is
        // alive.
        if (i > start)
            m_out->append(QString::fromRawData(p + start, i - start).toLatin1());
        char c = char(u);
        append_escaped(*m_out, &c, 1);
        start = i + 1;
    }
    // `start` is at least 1 once anything has been escaped, so 0 means that the loop wrote nothing
    // and the whole string is still to be copied, the empty one included.
    if (start == 0) {
        // The common case: nothing to escape.
        const int old = m_out->size();
        m_out->resize(old + n);
        char *dst = m_out->data() + old;
        for (int i = 0; i < n; ++i)
            dst[i] = char(p[i].unicode());
    } else if (start < n) {
        m_out->append(QString::fromRawData(p + start, n - start).toLatin1());
    }
    m_out->append('"');
}

void JsonWriter::value(const QString &s)
{
    open_scalar();
    string(s);
}

void JsonWriter::value(QLatin1String s)
{
    open_scalar();
    ascii_string(s.data(), s.size());
}

void JsonWriter::value(int n)
{
    open_scalar();
    m_out->append(QByteArray::number(n));
}

void JsonWriter::value(bool b)
{
    open_scalar();
    m_out->append(b ? "true" : "false");
}

void JsonWriter::value_null()
{
    open_scalar();
    m_out->append("null", 4);
}

void JsonWriter::value(double d)
{
    open_scalar();
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(d)) {
        m_out->append("null", 4);
        return;
    }
    // The bound is 2^53, below which a double holds each integer exactly. Whole numbers thus print
    // without exponent or fraction: 1000000.0 gives 1000000, where the 'g' format could give
    // 1e+06.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        m_out->append(QByteArray::number(static_cast<qint64>(d)));
        return;
    }
    // 17 significant digits identify any double, so this is the fallback for the search below. 0.1
    // already reads back at precision 1, while 1.0/3 needs 16 digits.
    QByteArray text = QByteArray::number(d, 'g', 17);
    // The shortest text that reads back to the same value.
    for (int prec = 1; prec <= 17; ++prec) {
        const QByteArray t = QByteArray::number(d, 'g', prec);
        if (t.toDouble() == d) {
            text = t;
            break;
        }
    }
    m_out->append(text);
}

// Recurses through the tree, so nesting depth is call depth. Undefined is written as null, which
// keeps a key followed by a value. Object members come out in QJsonObject's iteration order, the
// order that writers working straight from records have to reproduce.
void JsonWriter::value(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        value_null();
        break;
    case QJsonValue::Bool:
        value(v.toBool());
        break;
    case QJsonValue::Double:
        value(v.toDouble());
        break;
    case QJsonValue::String:
        value(v.toString());
        break;
    case QJsonValue::Array: {
        begin_array();
        const QJsonArray a = v.toArray();
        for (const QJsonValue &e : a)
            value(e);
        end_array();
        break;
    }
    case QJsonValue::Object: {
        begin_object();
        const QJsonObject o = v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            key(it.key());
            value(it.value());
        }
        end_object();
        break;
    }
    }
}

} // namespace vexlo
