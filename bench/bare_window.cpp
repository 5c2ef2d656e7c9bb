// The yardstick for the start-up benchmark: a bare Qt Widgets program that shows one window.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(722, 614);
    window.show();
    return app.exec();
}
