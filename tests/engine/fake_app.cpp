// A stand-in UI library: shows its arguments as the name of its root widget, fails on "fail".
#include "engine/binding.h"

#include <QStringList>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) int zorva_app_main(int argc, const char *const *argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    if (args.value(0) == QLatin1String("fail"))
        return 3;
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("args:") + args.join(u'|'));
    zorva::engine::Binding::ensureInitialized().setRootWidget(root);
    return 0;
}
