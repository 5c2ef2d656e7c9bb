// The frameless window and its title bar: construction, sizing to the content, drag and
// resize by mouse, the border hit test and its one timer, minimise/maximise, the close button.

// Mouse events go through the platform window, as a user's do, so presses on the title bar
// reach the window the way they would on screen.
#define QTEST_QPA_MOUSE_HANDLING

#include "ui/kit/button.h"
#include "ui/kit/label.h"
#include "ui/kit/titlebar.h"
#include "ui/kit/usrimg.h"
#include "ui/kit/window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A shown window at a known place with room to grow and shrink.
std::unique_ptr<CWindow> placedWindow()
{
    auto window = std::make_unique<CWindow>(nullptr, 0);
    window->setMinimumSize(200, 150);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setGeometry(100, 80, 400, 300);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// Rests the cursor on a point of the window and runs the hit test, as a move without a button would.
void hover(CWindow* window, QPoint local)
{
    QCursor::setPos(window->mapToGlobal(local));
    // Delivers the move that setPos queues before the next press.
    QCoreApplication::processEvents();
    window->onBorderMouseMove();
}

// Parks the cursor outside every window, so no move event reaches the window.
void parkCursor()
{
    QCursor::setPos(available().bottomRight() + QPoint(500, 500));
}

// A plain child without mouse tracking, like most of the content: it counts the presses it gets.
class PressCounter : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void construction();
    void titleBarParts();
    void setContentWidget_data();
    void setContentWidget();
    void setContentWidgetNull();

    void pressMoveRelease_data();
    void pressMoveRelease();
    void hitTestCursor_data();
    void hitTestCursor();
    void hitTestFrozenWhilePressed();
    void hitTestRunsFromOneTimer();
    void borderOverContent_data();
    void borderOverContent();

    void minimiseMaximise();
    void maximisedByOtherMeans();
    void closeButton_data();
    void closeButton();
    void closeEventReportsWindow();
    void bottomWidget();
};

void TestWindow::initTestCase()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TestWindow::cleanup()
{
    CTitleBar::setSystemTrayAvailableForTests(-1);
    parkCursor();
}

void TestWindow::construction()
{
    CWindow window;
    QCOMPARE(window.windowFlags(), Qt::WindowFlags(0x6801));
    QCOMPARE(window.frameShape(), QFrame::Panel);
    QVERIFY(window.hasMouseTracking());
    const QRect r = available();
    QCOMPARE(window.minimumSize(), QSize(qMin(r.width(), 1024), qMin(r.height(), 768)));
    QCOMPARE(window.maximumSize(), r.size());
    QCOMPARE(window.geometry(), QRect(QPoint(0, 0), window.minimumSize()));
    QVERIFY(window.titleBar());
    QCOMPARE(window.titleBar()->parentWidget(), &window);
    QVERIFY(!window.isMainWindow());
    window.setMainWindow(true);
    QVERIFY(window.isMainWindow());
    QCOMPARE(window.title(), QString());
    window.setTitle(QStringLiteral("Tessaro"));
    QCOMPARE(window.title(), QString("Tessaro"));
    QCOMPARE(window.titleBar()->captionLabel()->text(), QString("Tessaro"));
}

void TestWindow::titleBarParts()
{
    CWindow window;
    CTitleBar* bar = window.titleBar();
    QCOMPARE(bar->classes(), QString("background-color header"));
    QCOMPARE(bar->titleHeight(), 34);
    QCOMPARE(bar->windowState(), 0);
    QCOMPARE(bar->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(bar->minButton()->classes(), QString("btn-title btn-title-min"));
    QCOMPARE(bar->maxButton()->classes(), QString("btn-title btn-title-max"));
    QCOMPARE(bar->closeButton()->classes(), QString("btn-title btn-title-close"));
    for (CButton* button : {bar->minButton(), bar->maxButton(), bar->closeButton()}) {
        QCOMPARE(button->minimumSize(), QSize(30, 24));
        QCOMPARE(button->maximumSize(), QSize(30, 24));
        QVERIFY(button->text().isEmpty());
    }
    QCOMPARE(bar->iconLabel()->classes(), QString("img-header-icon"));
    QCOMPARE(bar->iconLabel()->maximumSize(), QSize(30, 30));
    QCOMPARE(bar->captionLabel()->classes(), QString("lbl-title-caption"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The main view shows these two; by themselves they stay hidden.
    QVERIFY(!bar->minButton()->isVisible());
    QVERIFY(!bar->maxButton()->isVisible());
    QVERIFY(bar->closeButton()->isVisible());
}

void TestWindow::setContentWidget_data()
{
    QTest::addColumn<QSize>("content");

    QTest::newRow("content view size") << QSize(722, 580);
    QTest::newRow("small") << QSize(300, 200);
    QTest::newRow("odd sizes") << QSize(301, 201);
}

void TestWindow::setContentWidget()
{
    QFETCH(QSize, content);

    CWindow window;
    auto* widget = new QWidget;
    widget->resize(content);
    const int titleHeight = window.titleBar()->height();
    window.setContentWidget(widget);

    const QSize min(content.width() + 2, content.height() + titleHeight + 2);
    QCOMPARE(window.minimumSize(), min);
    const QRect avail = available();
    // Halves truncate toward zero; the desktop's own origin is not added.
    QCOMPARE(window.geometry(), QRect((avail.width() - min.width()) / 2, (avail.height() - min.height()) / 2,
                                      min.width(), min.height()));
    QCOMPARE(widget->parentWidget(), &window);
    QVERIFY(widget->autoFillBackground());
}

void TestWindow::setContentWidgetNull()
{
    CWindow window;
    const QRect before = window.geometry();
    const QSize min = window.minimumSize();
    window.setContentWidget(nullptr);
    QCOMPARE(window.geometry(), before);
    QCOMPARE(window.minimumSize(), min);
}

void TestWindow::pressMoveRelease_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected"); // from the window's start geometry 100,80 400x300
    QTest::addColumn<int>("sizeChanges");

    const QRect start(100, 80, 400, 300);
    QTest::newRow("drag title zone") << QPoint(10, 10) << int(Qt::LeftButton) << QPoint(30, 20)
                                     << start.translated(30, 20) << 0;
    QTest::newRow("drag title zone bottom line")
        << QPoint(200, 34) << int(Qt::LeftButton) << QPoint(-40, 5) << start.translated(-40, 5) << 0;
    QTest::newRow("right button does nothing")
        << QPoint(10, 10) << int(Qt::RightButton) << QPoint(30, 20) << start << 0;
    QTest::newRow("right button on border does nothing")
        << QPoint(397, 150) << int(Qt::RightButton) << QPoint(30, 0) << start << 0;
    QTest::newRow("left border") << QPoint(3, 150) << int(Qt::LeftButton) << QPoint(-20, 9)
                                 << QRect(80, 80, 420, 300) << 2;
    QTest::newRow("right border") << QPoint(397, 150) << int(Qt::LeftButton) << QPoint(25, 9)
                                  << QRect(100, 80, 425, 300) << 2;
    QTest::newRow("bottom border") << QPoint(150, 297) << int(Qt::LeftButton) << QPoint(9, 15)
                                   << QRect(100, 80, 400, 315) << 2;
    QTest::newRow("top border") << QPoint(150, 2) << int(Qt::LeftButton) << QPoint(9, -10)
                                << QRect(100, 70, 400, 310) << 2;
    QTest::newRow("bottom right corner")
        << QPoint(398, 298) << int(Qt::LeftButton) << QPoint(10, 12) << QRect(100, 80, 410, 312) << 2;
    QTest::newRow("top left corner") << QPoint(2, 2) << int(Qt::LeftButton) << QPoint(-10, -12)
                                     << QRect(90, 68, 410, 312) << 2;
    // The left edge stops at right - minimum width (inclusive edges), the right edge at the minimum.
    QTest::newRow("left edge stops") << QPoint(3, 150) << int(Qt::LeftButton) << QPoint(350, 0)
                                     << QRect(299, 80, 201, 300) << 2;
    QTest::newRow("right edge stops at minimum")
        << QPoint(397, 150) << int(Qt::LeftButton) << QPoint(-350, 0) << QRect(100, 80, 200, 300) << 2;
    // Below the title zone and off the borders: nothing changes, yet each move reports a size change.
    QTest::newRow("below title zone")
        << QPoint(10, 40) << int(Qt::LeftButton) << QPoint(30, 20) << start << 2;
    QTest::newRow("title zone near left border")
        << QPoint(5, 10) << int(Qt::LeftButton) << QPoint(30, 20) << QRect(130, 80, 370, 300) << 2;
}

void TestWindow::pressMoveRelease()
{
    QFETCH(QPoint, press);
    QFETCH(int, button);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    QFETCH(int, sizeChanges);

    auto window = placedWindow();
    QVERIFY(window);
    QCOMPARE(window->geometry(), QRect(100, 80, 400, 300));
    QSignalSpy sizes(window.get(), &CWindow::sizeChange);
    hover(window.get(), press);
    const auto mouseButton = Qt::MouseButton(button);
    QTest::mousePress(window->windowHandle(), mouseButton, {}, press);
    // Two steps, so the second one starts from the state the first one left.
    const QPoint half(delta.x() / 2, delta.y() / 2);
    QTest::mouseMove(window->windowHandle(), press + half);
    // The second step in window coordinates of wherever the first one left the window.
    const QPoint global = QPoint(100, 80) + press + delta;
    QTest::mouseMove(window->windowHandle(), global - window->pos());
    QTRY_COMPARE(window->geometry(), expected);
    QCOMPARE(sizes.count(), sizeChanges);
    QTest::mouseRelease(window->windowHandle(), mouseButton, {}, global - window->pos());
    QVERIFY(!window->isDragging());
    QCOMPARE(window->geometry(), expected);
}

void TestWindow::hitTestCursor_data()
{
    QTest::addColumn<QPoint>("where");
    QTest::addColumn<int>("shape");

    QTest::newRow("left") << QPoint(3, 150) << int(Qt::SizeHorCursor);
    QTest::newRow("right") << QPoint(396, 150) << int(Qt::SizeHorCursor);
    QTest::newRow("top") << QPoint(150, 5) << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << QPoint(150, 299) << int(Qt::SizeVerCursor);
    QTest::newRow("top left") << QPoint(1, 1) << int(Qt::SizeFDiagCursor);
    QTest::newRow("top right") << QPoint(398, 1) << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom left") << QPoint(1, 298) << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom right") << QPoint(398, 298) << int(Qt::SizeFDiagCursor);
    QTest::newRow("inside") << QPoint(150, 150) << int(Qt::ArrowCursor);
    QTest::newRow("just inside left") << QPoint(6, 150) << int(Qt::ArrowCursor);
    // Only the distance to the edge's line counts, not whether the cursor is beside the window.
    QTest::newRow("left of the window") << QPoint(-4, 150) << int(Qt::SizeHorCursor);
}

void TestWindow::hitTestCursor()
{
    QFETCH(QPoint, where);
    QFETCH(int, shape);

    auto window = placedWindow();
    QVERIFY(window);
    hover(window.get(), where);
    QCOMPARE(int(window->cursor().shape()), shape);
    QCOMPARE(window->isOnBorder(), shape != Qt::ArrowCursor);
}

void TestWindow::hitTestFrozenWhilePressed()
{
    auto window = placedWindow();
    QVERIFY(window);
    hover(window.get(), QPoint(150, 40));
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, QPoint(150, 40));
    hover(window.get(), QPoint(397, 150));
    QVERIFY(!window->isOnBorder());
    QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, QPoint(397, 150));
    // The release runs the hit test at once.
    QVERIFY(window->isOnBorder());
    QCOMPARE(window->cursor().shape(), Qt::SizeHorCursor);
    QCOMPARE(window->geometry(), QRect(100, 80, 400, 300));
}

void TestWindow::hitTestRunsFromOneTimer()
{
    auto window = placedWindow();
    QVERIFY(window);
    auto* timer = window->findChild<QTimer*>(QStringLiteral("borderTimer"));
    QVERIFY(timer);
    QSignalSpy rechecks(timer, &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    // A burst of moves near the right edge leaves one pending re-check, not one per move.
    for (int i = 0; i < 200; ++i)
        hover(window.get(), QPoint(396, 100 + i % 50));
    QVERIFY(timer->isActive());
    QTRY_VERIFY(rechecks.count() >= 3);
    // One 50 ms chain cannot fire more often than this.
    QVERIFY2(rechecks.count() <= clock.elapsed() / CWindow::BorderRecheckMs + 1,
             qPrintable(QString::number(rechecks.count())));
    QCOMPARE(window->cursor().shape(), Qt::SizeHorCursor);

    // With the cursor gone without a move reaching the window, the re-check notices and stops.
    parkCursor();
    QTRY_VERIFY(!window->isOnBorder());
    QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!timer->isActive());
}

void TestWindow::borderOverContent_data()
{
    QTest::addColumn<QPoint>("where");
    QTest::addColumn<int>("shape");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected"); // from the window's start geometry 100,80 400x300

    QTest::newRow("right, 3 px inside")
        << QPoint(396, 150) << int(Qt::SizeHorCursor) << QPoint(30, 7) << QRect(100, 80, 430, 300);
    QTest::newRow("left, 2 px inside")
        << QPoint(2, 150) << int(Qt::SizeHorCursor) << QPoint(-20, 7) << QRect(80, 80, 420, 300);
    QTest::newRow("bottom, 4 px inside")
        << QPoint(150, 295) << int(Qt::SizeVerCursor) << QPoint(7, 25) << QRect(100, 80, 400, 325);
    QTest::newRow("top, over the title zone")
        << QPoint(150, 3) << int(Qt::SizeVerCursor) << QPoint(7, -10) << QRect(100, 70, 400, 310);
    QTest::newRow("bottom right corner")
        << QPoint(396, 296) << int(Qt::SizeFDiagCursor) << QPoint(10, 12) << QRect(100, 80, 410, 312);
    QTest::newRow("bottom left corner")
        << QPoint(3, 296) << int(Qt::SizeBDiagCursor) << QPoint(-10, 12) << QRect(90, 80, 410, 312);
    QTest::newRow("inside") << QPoint(150, 150) << int(Qt::ArrowCursor) << QPoint(30, 7)
                            << QRect(100, 80, 400, 300);
}

// The content covers the border zone; its widgets neither track the mouse nor pass presses on.
void TestWindow::borderOverContent()
{
    QFETCH(QPoint, where);
    QFETCH(int, shape);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);

    auto window = placedWindow();
    QVERIFY(window);
    auto* cover = new PressCounter(window.get());
    cover->setGeometry(window->rect());
    cover->show();
    QVERIFY(!cover->hasMouseTracking());

    // A move without a button, as the cursor arriving there makes it.
    QCursor::setPos(window->mapToGlobal(where));
    QCoreApplication::processEvents();
    QCOMPARE(int(window->cursor().shape()), shape);
    QCOMPARE(window->isOnBorder(), shape != Qt::ArrowCursor);

    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, where);
    QCOMPARE(cover->presses, shape == Qt::ArrowCursor ? 1 : 0);
    QTest::mouseMove(window->windowHandle(), where + delta);
    QTRY_COMPARE(window->geometry(), expected);
    // Released where the pointer is, in the coordinates of wherever the window now is.
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {},
                        QPoint(100, 80) + where + delta - window->pos());
    QCOMPARE(window->geometry(), expected);
    // The next press over the content is the content's again.
    parkCursor();
    QCoreApplication::processEvents();
    const QPoint middle = window->rect().center();
    QCursor::setPos(window->mapToGlobal(middle));
    QCoreApplication::processEvents();
    const int before = cover->presses;
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, middle);
    QCOMPARE(cover->presses, before + 1);
    QCOMPARE(window->geometry(), expected);
}

void TestWindow::minimiseMaximise()
{
    CWindow window;
    window.setMinimumSize(200, 150);
    window.setGeometry(50, 50, 300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CTitleBar* bar = window.titleBar();
    QSignalSpy minimised(&window, &CWindow::minimizeChange);

    bar->minButton()->click();
    QCOMPARE(bar->windowState(), 1);
    QTRY_VERIFY(window.windowState() & Qt::WindowMinimized);
    QCOMPARE(minimised.count(), 1);

    window.showNormal(); // restored from the task bar
    QTRY_VERIFY(!(window.windowState() & Qt::WindowMinimized));
    auto restoreGlyph = [bar] { return bar->maxButton()->property("btn-title-restore").toBool(); };
    QVERIFY(!restoreGlyph());
    bar->maxButton()->click();
    QCOMPARE(bar->windowState(), 2);
    QTRY_VERIFY(window.windowState() & Qt::WindowMaximized);
    QVERIFY(restoreGlyph());
    // Maximised, its edges do not resize.
    hover(&window, QPoint(window.width() - 2, window.height() / 2));
    QVERIFY(!window.isOnBorder());
    QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
    bar->maxButton()->click();
    QCOMPARE(bar->windowState(), 0);
    QTRY_VERIFY(!(window.windowState() & Qt::WindowMaximized));
    QVERIFY(!restoreGlyph());
    // Maximised by other means (the window manager), the glyph follows as well.
    window.showMaximized();
    QTRY_VERIFY(restoreGlyph());
    window.showNormal();
    QTRY_VERIFY(!restoreGlyph());
}

void TestWindow::maximisedByOtherMeans()
{
    CWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CTitleBar* bar = window.titleBar();
    window.showMaximized();
    QTRY_VERIFY(window.windowState() & Qt::WindowMaximized);
    // The title bar still believes the window is normal: the first press only catches up.
    bar->maxButton()->click();
    QCOMPARE(bar->windowState(), 2);
    QVERIFY(window.windowState() & Qt::WindowMaximized);
    bar->maxButton()->click();
    QCOMPARE(bar->windowState(), 0);
    QTRY_VERIFY(!(window.windowState() & Qt::WindowMaximized));
}

void TestWindow::closeButton_data()
{
    QTest::addColumn<int>("tray");
    QTest::addColumn<bool>("hidden");

    QTest::newRow("with tray: hides") << 1 << true;
    QTest::newRow("without tray: minimises") << 0 << false;
}

void TestWindow::closeButton()
{
    QFETCH(int, tray);
    QFETCH(bool, hidden);

    CTitleBar::setSystemTrayAvailableForTests(tray);
    CWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy hides(&window, &CWindow::windowHidden);
    QSignalSpy closes(&window, &CWindow::windowClosed);
    window.titleBar()->closeButton()->click();
    QCOMPARE(hides.count(), hidden ? 1 : 0);
    QCOMPARE(window.isHidden(), hidden);
    QCOMPARE(closes.count(), 0);
    if (!hidden) {
        QTRY_VERIFY(window.windowState() & Qt::WindowMinimized);
        QCOMPARE(window.titleBar()->windowState(), 1);
    }
}

void TestWindow::closeEventReportsWindow()
{
    CWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy closes(&window, &CWindow::windowClosed);
    QVERIFY(window.close());
    QCOMPARE(closes.count(), 1);
    QCOMPARE(closes.at(0).at(0).value<QObject*>(), &window);
}

void TestWindow::bottomWidget()
{
    CWindow window;
    CTitleBar* bar = window.titleBar();
    auto* extra = new QWidget;
    extra->resize(100, 20);
    bar->setBottomWidget(extra);
    QCOMPARE(bar->minimumHeight(), 64);
    QCOMPARE(bar->maximumHeight(), 64);
    QCOMPARE(extra->parentWidget(), bar);
    bar->setBottomWidget(nullptr);
    QCOMPARE(bar->minimumHeight(), 34);
    QCOMPARE(bar->maximumHeight(), 34);
    QCOMPARE(bar->layout()->count(), 1);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
