// Chinese Qt texts and file dialog start folders.
#include "app_locale.h"

#include "core/paths.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

namespace vexlo {

QStringList qt_translation_dirs()
{
    QStringList dirs;
    const QString exe = QFileInfo(executable_path()).absolutePath();
    // With no known executable path there is no folder beside it to name, and only Qt's own folder
    // is listed.
    if (!executable_path().isEmpty())
        dirs << exe + QStringLiteral("/translations");
    dirs << QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    return dirs;
}

QString install_qt_translations(QApplication &app)
{
    for (const QString &dir : qt_translation_dirs()) {
        // The folder counts before the name: a "qtbase_zh_CN" in the first folder wins over a
        // "qt_zh_CN" in the second.
        for (const QString &name : {QStringLiteral("qt_zh_CN"), QStringLiteral("qtbase_zh_CN")}) {
            // installTranslator() does not take ownership, so the application is made the parent
            // and keeps the catalogue alive.
            auto *translator = new QTranslator(&app);
            if (translator->load(name, dir)) {
                QApplication::installTranslator(translator);
                return dir + QLatin1Char('/') + name + QStringLiteral(".qm");
            }
            delete translator;
        }
    }
    return {};
}

QString default_dialog_folder(const QStringList &name_filters)
{
    static const QStringList image_patterns{
        QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.ico"),
        QStringLiteral("*.bmp"), QStringLiteral("*.gif"), QStringLiteral("*.webp")};
    bool images = false;
    // A substring test in any case: "Images (*.PNG)" counts, and one image pattern among other
    // filters is enough.
    for (const QString &f : name_filters)
        for (const QString &p : image_patterns)
            images = images || f.contains(p, Qt::CaseInsensitive);
    const QString home = QDir::homePath();
    if (images) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
            return pictures;
    }
    return home;
}

void apply_default_dialog_folder(QFileDialog *dialog)
{
    // A dialog is handled at its first show only, so one shown again keeps the folder the user
    // went to.
    if (!dialog || dialog->property("vexlo_start_folder_set").toBool())
        return;
    dialog->setProperty("vexlo_start_folder_set", true);
    // A dialog given no folder starts in the working folder; one given a folder keeps it.
    if (QDir(dialog->directory()).absolutePath() != QDir::currentPath())
        return;
    // Read before the folder changes. The paths are absolute, so only the bare file name is
    // proposed again below.
    const QStringList selected = dialog->selectedFiles();
    dialog->setDirectory(default_dialog_folder(dialog->nameFilters()));
    // A proposed file name (a save dialog's "note.txt") stays proposed in the new folder.
    if (dialog->acceptMode() == QFileDialog::AcceptSave && !selected.isEmpty() &&
        !QFileInfo(selected.first()).isDir())
        dialog->selectFile(QFileInfo(selected.first()).fileName());
}

namespace {

class FileDialogFolders : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QFileDialog *>(watched))
                apply_default_dialog_folder(dialog);
        // The event is only observed here; the base class returns false and the dialog still
        // receives it.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void install_file_dialog_start_folders(QApplication &app)
{
    // A filter on the application sees the events of its widgets, so dialogs need no registration
    // of their own.
    app.installEventFilter(new FileDialogFolders(&app));
}

} // namespace vexlo
