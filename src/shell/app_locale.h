// Qt's own texts in Chinese (standard buttons, file and colour dialogs, context menus of text
// fields) and file dialogs that start in the user's folders instead of the working folder.
#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QFileDialog;

namespace vexlo {

// Folders searched for Qt's translation catalogues, in order: "translations" beside the
// executable (a Windows installation), then Qt's own translations folder (the distribution's
// qttranslations5-l10n package on Linux).
QStringList qt_translation_dirs();
// Loads Qt's "qt_zh_CN" catalogue (falling back to "qtbase_zh_CN") into the application. Returns
// the file loaded, empty when none was found.
QString install_qt_translations(QApplication &app);

// The folder a file dialog starts in when its caller named none: the pictures folder for image
// filters, else the user's home folder.
QString default_dialog_folder(const QStringList &name_filters);
// Makes every file dialog the caller opened without a folder start in default_dialog_folder()
// rather than the working folder.
void install_file_dialog_start_folders(QApplication &app);
// What the filter does for one dialog (tests call it directly).
void apply_default_dialog_folder(QFileDialog *dialog);

} // namespace vexlo
