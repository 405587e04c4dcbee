#include "host_window.h"

#include "plugins/plugins.h"
#include "recorder/platform_backends.h"
#include "recorder/recorder_channel.h"
#include "title_bar_theme.h"

#include <QFileInfo>
#include <QVBoxLayout>

namespace zorva::runner {

HostWindow::HostWindow(engine::Project project) : m_project(std::move(project))
{
    setObjectName(QStringLiteral("hostWindow"));
}

HostWindow::~HostWindow()
{
    // The engine owns the view, which lives in this window's layout: release it first.
    if (m_engine && m_engine->view())
        m_engine->view()->setParent(nullptr);
    m_engine.reset();
}

bool HostWindow::createTopLevel(const QString &title, QPoint origin, QSize size, QString *error)
{
    setWindowTitle(title);
    // Logical pixels: Qt scales them by the device pixel ratio of the screen the window is on,
    // so the window keeps its size on screens of any density.
    setGeometry(QRect(origin, size));
    return createContent(error);
}

bool HostWindow::createContent(QString *error)
{
    m_engine = engine::Engine::create(m_project, error);
    if (!m_engine)
        return false;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_engine->view());

    if (!m_engine->run(error))
        return false;

    registerVideoPlayerPlugin(m_engine->registrarForPlugin(QStringLiteral("VideoPlayerPlugin")));
    registerUrlLauncherPlugin(m_engine->registrarForPlugin(QStringLiteral("UrlLauncherPlugin")));
    registerVolumeControllerPlugin(m_engine->registrarForPlugin(QStringLiteral("VolumeControllerPlugin")));
    // The recorder's backends are a module beside the UI library, loaded when it first records.
    recorder::SetBackendsModuleFolder(QFileInfo(m_engine->appLibraryPath()).absolutePath().toStdString());
    recorder::RegisterRecorderChannel(m_engine->messenger());
    new TitleBarTheme(this); // the frame follows the desktop's light or dark preference

    m_engine->onNextFrame([this] {
        show();
        emit firstFrameShown();
    });
    return true;
}

} // namespace zorva::runner
