// libFuzzer entry for add-on install scripts: parsing, and every path a step names must either be
// refused or stay inside the folder it was checked against.
#include "fuzz_common.h"
#include "workbench/install_script.h"

#include <QDir>

namespace {

// Parses the input as a script, then passes the source and target of its first 64 steps through
// confine_path once for each use. An accepted path must lie within the root reported with it,
// while a refused one is skipped. The slash added to the root keeps /fuzz/gamedata from counting
// as inside /fuzz/game.
bool inside(const QString &path, const QString &root)
{
    const QString p = QDir::cleanPath(path);
    const QString r = QDir::cleanPath(root);
    return p == r || p.startsWith(r + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const vexlo::workbench::ParsedScript script = vexlo::workbench::parse_install_script(fuzz_text(data, size));
    vexlo::workbench::InstallRoots roots;
    roots.game = QStringLiteral("/fuzz/game");
    roots.appdata = QStringLiteral("/fuzz/appdata");
    roots.localappdata = QStringLiteral("/fuzz/local");
    roots.documents = QStringLiteral("/fuzz/docs");
    roots.package = QStringLiteral("/fuzz/package");
    roots.disk_root = [](qint64) { return QStringLiteral("/fuzz/disk"); };
    int checked = 0;
    for (const vexlo::workbench::InstallStep &step : script.steps) {
        if (++checked > 64)
            break;
        for (const QString &text : {step.source, step.target}) {
            if (text.isEmpty())
                continue;
            for (vexlo::workbench::PathUse use :
                 {vexlo::workbench::PathUse::Write, vexlo::workbench::PathUse::Read, vexlo::workbench::PathUse::Program}) {
                const vexlo::workbench::ConfinedPath c = vexlo::workbench::confine_path(text, roots, use);
                // inside() cleans the path before comparing, which would hide a leftover "..", so
                // the raw path is searched for one as well.
                if (c.ok)
                    FUZZ_CHECK(inside(c.path, c.root) && !c.path.contains(QLatin1String("/../")));
            }
            // The results are dropped; these calls only have to survive the text.
            vexlo::workbench::resolve_variables(text, roots);
            vexlo::workbench::last_component(text);
        }
    }
    return 0;
}
