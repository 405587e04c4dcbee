// The peer of the start-up benchmark: a bare Qt Widgets window of the app's size with one label,
// reporting its first frame on screen the way quarn_desktop does under QUARN_STARTUP_PROBE (once
// the window has handled its first expose, which paints and flushes the frame, and a round trip to
// the display server).
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <utility>

namespace {

class FirstExpose : public QObject
{
public:
    explicit FirstExpose(QElapsedTimer since) : m_since(since) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed() &&
            !std::exchange(m_seen, true))
            QTimer::singleShot(0, this, [this] {
                QGuiApplication::sync();
                std::printf("first-frame-ms: %lld\n", static_cast<long long>(m_since.elapsed()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        return false;
    }

private:
    QElapsedTimer m_since;
    bool m_seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QWidget window;
    (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("ZORVA"), &window));
    window.resize(1280, 720);
    window.show();
    FirstExpose probe(sinceStart);
    window.windowHandle()->installEventFilter(&probe);
    return app.exec();
}
