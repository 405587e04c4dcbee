// Hosts the UI library: loads data/app.so beside the program, gives it a binding (messenger and
// view) and runs its entry point. The runner registers plug-ins through the engine's registrars.
#pragma once

#include "binding.h"
#include "export.h"
#include "messenger.h"
#include "plugin_registrar.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QWidget;

namespace zorva::engine {

// Where the UI library lives, relative to the program's folder, and what its entry point gets.
struct Project
{
    QString dataPath = QStringLiteral("data");
    QString appLibrary = QStringLiteral("data/app.so");
    QStringList entrypointArguments;
};

// The UI library's entry point, exported under this plain C name.
inline constexpr const char *kEntryPointSymbol = "zorva_app_main";
using EntryPoint = int (*)(int argc, const char *const *argv);

class ZORVA_ENGINE_EXPORT Engine
{
public:
    // Loads the UI library. On failure returns nullptr and sets error to one line saying why.
    static std::unique_ptr<Engine> create(const Project &project, QString *error);
    ~Engine();

    // Runs the UI library's entry point, which builds its root into view(). False with error set
    // when the entry point reports a failure.
    bool run(QString *error);

    Messenger *messenger() const { return m_messenger.get(); }
    // The UI library the engine runs, as loaded (its folder holds the program's other modules).
    QString appLibraryPath() const { return m_library->fileName(); }
    QWidget *view() const { return m_view; }
    PluginRegistrar *registrarForPlugin(const QString &name);

    // Runs callback once the view's next frame is ready to draw: styled and laid out, also while the
    // window is still hidden. The frame itself is painted when the window is first exposed.
    void onNextFrame(std::function<void()> callback);

private:
    Engine(const Project &project, std::unique_ptr<QLibrary> library, EntryPoint entry);

    Project m_project;
    std::unique_ptr<QLibrary> m_library;
    EntryPoint m_entry;
    std::unique_ptr<Messenger> m_messenger;
    QWidget *m_view;
    std::unique_ptr<Binding> m_binding;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
};

} // namespace zorva::engine
