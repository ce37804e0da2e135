// A small streaming JSON writer: 2-space indentation, UTF-8 with non-ASCII characters as they are,
// "{}" and "[]" for empty containers, one trailing newline. It is the one place that decides the
// form of every JSON file the program writes, so text written from a QJsonValue tree and text
// written straight from records are the same bytes.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <QVarLengthArray>

namespace vexlo {

class JsonWriter
{
public:
    // Appends to `out`, which the caller may have reserved.
    explicit JsonWriter(QByteArray *out) : m_out(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The name of the next member of the current object; its value follows with one value() or
    // begin_*() call. Keys of one object must come in the order QJsonObject keeps them (sorted by
    // UTF-16 code units) for the text to match a tree written by value().
    void key(QLatin1String name);
    void key(const QString &name);

    void value(const QString &s);
    void value(QLatin1String s);
    void value(int n);
    void value(bool b);
    void value_null();
    void value(double d);
    // A whole tree (objects, arrays, scalars).
    void value(const QJsonValue &v);

    // Ends the document with its newline.
    void finish() { m_out->append('\n'); }

private:
    // Separator and indentation before a value (none after a key or at the top).
    void open_scalar();
    void open(char c);
    void close(char c);
    // Separator and indentation before an element of an array, or before a key.
    void next_element();
    void indent(int depth);
    void string(const QString &s);
    void ascii_string(const char *s, int size);

    QByteArray *m_out;
    // Per open container: whether it has an element yet. Depth is its size.
    QVarLengthArray<bool, 16> m_has_element;
    bool m_after_key = false;
};

} // namespace vexlo
