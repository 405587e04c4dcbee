// The peer of the start-up benchmark: a bare Qt Widgets window of the app's size with one label,
// reporting its first frame on screen the way quarn_desktop does under QUARN_STARTUP_PROBE (when
// the window is first exposed, after its own paint: painted again, flushed, synced).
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
    FirstExpose(QWidget *window, QElapsedTimer since) : m_window(window), m_since(since) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed() &&
            !std::exchange(m_seen, true))
            QTimer::singleShot(0, this, [this] {
                m_window->repaint();
                QGuiApplication::sync();
                std::printf("first-frame-ms: %lld\n", static_cast<long long>(m_since.elapsed()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        return false;
    }

private:
    QWidget *m_window;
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
    FirstExpose probe(&window, sinceStart);
    window.windowHandle()->installEventFilter(&probe);
    return app.exec();
}
