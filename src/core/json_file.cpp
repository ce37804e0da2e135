#include "json_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace vexlo {

namespace {

void append_string(QByteArray &out, const QString &s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void append_number(QByteArray &out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        out += QByteArray::number(static_cast<qint64>(d));
        return;
    }
    QByteArray text = QByteArray::number(d, 'g', 17);
    // Prefer the shortest text that reads back to the same value.
    for (int prec = 1; prec <= 17; ++prec) {
        const QByteArray t = QByteArray::number(d, 'g', prec);
        if (t.toDouble() == d) {
            text = t;
            break;
        }
    }
    out += text;
}

void append_value(QByteArray &out, const QJsonValue &v, int depth)
{
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closing(2 * depth, ' ');
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        append_number(out, v.toDouble());
        break;
    case QJsonValue::String:
        append_string(out, v.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (int i = 0; i < a.size(); ++i) {
            out += indent;
            append_value(out, a.at(i), depth + 1);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += closing;
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.isEmpty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        int i = 0;
        for (auto it = o.begin(); it != o.end(); ++it, ++i) {
            out += indent;
            append_string(out, it.key());
            out += ": ";
            append_value(out, it.value(), depth + 1);
            out += i + 1 < o.size() ? ",\n" : "\n";
        }
        out += closing;
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray to_json_text(const QJsonValue &value)
{
    QByteArray out;
    append_value(out, value, 0);
    out += '\n';
    return out;
}

JsonReadResult read_json_file(const QString &path)
{
    JsonReadResult r;
    QFile f(path);
    if (!f.exists())
        return r;
    r.exists = true;
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return r;
    }
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError) {
        r.error = QStringLiteral("%1 (offset %2)").arg(pe.errorString()).arg(pe.offset);
        return r;
    }
    if (doc.isObject())
        r.value = doc.object();
    else if (doc.isArray())
        r.value = doc.array();
    r.ok = true;
    return r;
}

bool write_json_file(const QString &path, const QJsonValue &value, QString *error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QByteArray text = to_json_text(value);
    if (f.write(text) != text.size()) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QString set_aside_broken_file(const QString &path)
{
    if (!QFile::exists(path))
        return {};
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFile::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace vexlo
