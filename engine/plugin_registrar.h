// What a plug-in receives when it is registered with the engine: its name, the messenger and the view.
#pragma once

#include "export.h"

#include <QString>

class QWidget;

namespace zorva::engine {

class Messenger;

class ZORVA_ENGINE_EXPORT PluginRegistrar
{
public:
    PluginRegistrar(QString name, Messenger *messenger, QWidget *view)
        : m_name(std::move(name)), m_messenger(messenger), m_view(view)
    {}

    const QString &name() const { return m_name; }
    Messenger *messenger() const { return m_messenger; }
    QWidget *view() const { return m_view; }

private:
    QString m_name;
    Messenger *m_messenger;
    QWidget *m_view;
};

} // namespace zorva::engine
