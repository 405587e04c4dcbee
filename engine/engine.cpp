#include "engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <vector>

Q_LOGGING_CATEGORY(lcEngine, "zorva.engine", QtWarningMsg)

namespace zorva::engine {

std::unique_ptr<Engine> Engine::create(const Project &project, QString *error)
{
    const QString path =
        QFileInfo(project.appLibrary).isAbsolute()
            ? project.appLibrary
            : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(project.appLibrary);
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("cannot load the UI library: %1 does not exist").arg(path);
        return nullptr;
    }
    auto library = std::make_unique<QLibrary>(path);
    if (!library->load()) {
        *error = QStringLiteral("cannot load the UI library %1: %2").arg(path, library->errorString());
        return nullptr;
    }
    auto entry = reinterpret_cast<EntryPoint>(library->resolve(kEntryPointSymbol));
    if (!entry) {
        *error = QStringLiteral("the UI library %1 has no entry point %2")
                     .arg(path, QLatin1String(kEntryPointSymbol));
        return nullptr;
    }
    qCDebug(lcEngine) << "loaded" << path;
    return std::unique_ptr<Engine>(new Engine(project, std::move(library), entry));
}

Engine::Engine(const Project &project, std::unique_ptr<QLibrary> library, EntryPoint entry)
    : m_project(project), m_library(std::move(library)), m_entry(entry),
      m_messenger(std::make_unique<Messenger>()), m_view(new QWidget)
{
    m_view->setObjectName(QStringLiteral("engineView"));
    m_binding = std::make_unique<Binding>(m_messenger.get(), m_view);
}

Engine::~Engine()
{
    // The view holds widgets whose code lives in the UI library: destroy it before unloading.
    delete m_view;
    m_binding.reset();
    m_registrars.clear();
    m_messenger.reset();
    // The library stays mapped: Qt may still hold pointers into it (meta-objects, resources)
    // until the process ends, and the process is ending anyway.
}

bool Engine::run(QString *error)
{
    std::vector<QByteArray> utf8;
    utf8.reserve(m_project.entrypointArguments.size());
    for (const auto &arg : m_project.entrypointArguments)
        utf8.push_back(arg.toUtf8());
    std::vector<const char *> argv;
    for (const auto &arg : utf8)
        argv.push_back(arg.constData());
    argv.push_back(nullptr);

    const int rc = m_entry(int(utf8.size()), argv.data());
    if (rc != 0) {
        *error = QStringLiteral("the UI library's entry point failed with code %1").arg(rc);
        return false;
    }
    return true;
}

PluginRegistrar *Engine::registrarForPlugin(const QString &name)
{
    auto &slot = m_registrars[name];
    if (!slot)
        slot = std::make_unique<PluginRegistrar>(name, m_messenger.get(), m_view);
    return slot.get();
}

void Engine::onNextFrame(std::function<void()> callback)
{
    // The next turn of the event loop, once the entry point's work is done: style the whole tree
    // and run its pending layouts, then call back. Painting it off screen first would only be done
    // again when the window appears (it cost a sixth of the start); the window's first expose
    // paints the prepared tree.
    QPointer<QWidget> view(m_view);
    QMetaObject::invokeMethod(
        m_view,
        [view, cb = std::move(callback)] {
            if (!view)
                return;
            view->ensurePolished();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            cb();
        },
        Qt::QueuedConnection);
}

} // namespace zorva::engine
