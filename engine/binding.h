// The UI library's handle on the engine that hosts it: the messenger and the view it draws into.
//
// Inside quarn_desktop the engine installs the binding before it calls the UI library's entry
// point. Anywhere else (tests, tools) ensureInitialized() makes a standalone one with its own
// messenger and a top-level view, so the UI runs the same way without a runner.
#pragma once

#include "export.h"

class QWidget;

namespace zorva::engine {

class Messenger;

class ZORVA_ENGINE_EXPORT Binding
{
public:
    // The current binding; creates a standalone one when no engine installed any.
    static Binding &ensureInitialized();
    // The current binding or nullptr.
    static Binding *instance();

    Binding(Messenger *messenger, QWidget *view);
    ~Binding();
    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;

    Messenger *messenger() const { return m_messenger; }
    QWidget *view() const { return m_view; }

    // Puts the UI's root widget into the view, filling it. The view takes ownership.
    void setRootWidget(QWidget *root);

private:
    Messenger *m_messenger;
    QWidget *m_view;
};

} // namespace zorva::engine
