// The yardstick for the start-up benchmark: a bare Qt Widgets program that shows one window.
//   bare_window [--raster] [--style-sheet css-folder] [--size WxH]
// --raster skips OpenGL as Tessaro does; --style-sheet applies css-folder/dark.css the way
// Tessaro does (the "images" search path, the text up to the first NUL), so that what is left
// between the two is Tessaro's own work.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    QString cssDir;
    int width = 722, height = 614;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raster") == 0)
            QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
        else if (std::strcmp(argv[i], "--style-sheet") == 0 && i + 1 < argc)
            cssDir = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
    }
    QApplication app(argc, argv);
    if (!cssDir.isEmpty()) {
        QDir::addSearchPath(QStringLiteral("images"), QDir::cleanPath(cssDir + QLatin1String("/image/")));
        QFile file(QDir::cleanPath(cssDir + QLatin1String("/dark.css")));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bare_window: cannot read %s\n", qPrintable(file.fileName()));
            return 2;
        }
        const QByteArray bytes = file.readAll();
        const int nul = bytes.indexOf('\0');
        app.setStyleSheet(QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul)));
    }
    QWidget window;
    window.resize(width, height);
    window.show();
    return app.exec();
}
