// The start-up bench's reference: a bare main window of Vexlo's size with one Chinese label, shown
// and left to go idle. With VEXLO_EXIT_WHEN_IDLE set it ends at that moment, exactly as the program
// does (same definition of "painted and idle", src/app/first_paint.h).
#include "app/first_paint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QElapsedTimer since_start;
    since_start.start();
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1358, 838);
    auto *label = new QLabel(QStringLiteral("欢迎使用：工具、网站与收藏，一处打开"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    vexlo::exit_when_idle_if_asked(&window, since_start);
    window.show();
    return QApplication::exec();
}
