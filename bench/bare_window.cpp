// The yardstick for the start-up benchmark: a bare Qt Widgets program that shows one window.
// With --raster it skips OpenGL as Tessaro does, which tells what Tessaro's own work costs.
#include <QApplication>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--raster") == 0)
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(722, 614);
    window.show();
    return app.exec();
}
