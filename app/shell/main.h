// The entry point of the UI library.
#pragma once

#include <QStringList>

namespace zorva {

// Binds to the engine, prepares the video player, then runs the root view. The arguments are the
// program's, without its name.
int main(const QStringList &arguments);

} // namespace zorva

// The plain C name the engine resolves.
extern "C" __attribute__((visibility("default"))) int zorva_app_main(int argc, const char *const *argv);
