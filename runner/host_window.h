// The main window: hosts the engine's view, registers the plug-ins and the recorder channel, and
// appears once the UI has drawn its first frame.
#pragma once

#include "engine/engine.h"

#include <QWidget>

#include <memory>

namespace zorva::runner {

class HostWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HostWindow(engine::Project project);
    ~HostWindow() override;

    // Creates the engine and the content at origin and size in logical pixels; the window stays
    // hidden until the first frame. On failure error holds one line saying why.
    bool createTopLevel(const QString &title, QPoint origin, QSize size, QString *error);

    engine::Engine *engine() const { return m_engine.get(); }

signals:
    void firstFrameShown();

private:
    bool createContent(QString *error);

    engine::Project m_project;
    std::unique_ptr<engine::Engine> m_engine;
};

} // namespace zorva::runner
