/*
 * Registers the packaged resources once, through a helper that Q_INIT_RESOURCE needs outside any
 * namespace.
 */
#include "resources.h"

#include <QtGlobal>

static void init_vexlo_qrc()
{
    Q_INIT_RESOURCE(vexlo);
}

namespace vexlo {

void init_resources()
{
    static bool done = false;
    if (!done) {
        done = true;
        init_vexlo_qrc();
    }
}

} // namespace vexlo
