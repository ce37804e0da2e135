// A fresh, empty box directory for one test: VEXLO_BOX_DIR points at it for its lifetime, and the
// process-wide configuration store is dropped so that the next use loads from it.
#pragma once

#include "core/config_manager.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

class TestBox
{
public:
    TestBox() : m_previous(qgetenv("VEXLO_BOX_DIR"))
    {
        qputenv("VEXLO_BOX_DIR", m_dir.path().toUtf8());
        vexlo::ConfigManager::reset_instance();
    }
    ~TestBox()
    {
        vexlo::ConfigManager::reset_instance();
        if (m_previous.isEmpty())
            qunsetenv("VEXLO_BOX_DIR");
        else
            qputenv("VEXLO_BOX_DIR", m_previous);
    }
    QString path() const { return m_dir.path(); }
    QString file(const QString &rel) const { return m_dir.path() + QLatin1Char('/') + rel; }

private:
    QByteArray m_previous;
    QTemporaryDir m_dir;
};
