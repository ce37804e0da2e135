// Shared by the libFuzzer targets: a Qt application object for the parsers that need one, and a trap
// that makes a broken property a crash the fuzzer records.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            __builtin_trap();                                                                                \
    } while (0)

inline QByteArray fuzz_bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

inline QString fuzz_text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
}

// The JSON object in the bytes, or an empty object.
inline QJsonObject fuzz_json_object(const uint8_t *data, size_t size)
{
    return QJsonDocument::fromJson(fuzz_bytes(data, size)).object();
}

// One QCoreApplication for the whole run (some Qt classes warn or misbehave without one).
inline void fuzz_init_app()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = nullptr;
    if (!app) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QCoreApplication(argc, argv);
    }
}
