/*
 * Keeps one process-wide binding in g_current, which the constructor sets and the destructor
 * clears, and fills that binding's view with the UI's root.
 */
#include "binding.h"
#include "messenger.h"

#include <QVBoxLayout>
#include <QWidget>

namespace zorva::engine {

namespace {
Binding *g_current = nullptr;
} // namespace

Binding &Binding::ensureInitialized()
{
    if (!g_current) {
        // Standalone: the binding, its messenger and its view live until the process ends.
        auto *messenger = new Messenger;
        auto *view = new QWidget;
        view->setObjectName(QStringLiteral("engineView"));
        // The constructor stores the new object in g_current, so the return below has a binding to
        // dereference.
        new Binding(messenger, view);
    }
    return *g_current;
}

Binding *Binding::instance()
{
    return g_current;
}

Binding::Binding(Messenger *messenger, QWidget *view) : m_messenger(messenger), m_view(view)
{
    g_current = this;
}

Binding::~Binding()
{
    // A newer binding may have replaced this one; its pointer must survive.
    if (g_current == this)
        g_current = nullptr;
}

void Binding::setRootWidget(QWidget *root)
{
    auto *layout = qobject_cast<QVBoxLayout *>(m_view->layout());
    if (!layout) {
        layout = new QVBoxLayout(m_view);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // takeAt() hands over just the layout item, so the previous root widget needs its own delete.
    while (auto *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(root);
}

} // namespace zorva::engine
