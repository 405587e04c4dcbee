// The command line of zorva_server.
#pragma once

#include "service.h"

#include <string>

namespace zorva {

struct Options
{
    Config config;
    bool help = false;
    std::string error; // not empty when the command line is wrong
};

Options parse_options(int argc, const char *const *argv);
std::string usage();
// The default data folder: $XDG_DATA_HOME/zorva/server, else ~/.local/share/zorva/server.
std::string default_data_dir();

} // namespace zorva
