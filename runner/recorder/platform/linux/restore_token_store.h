// The portal's restore token, kept between recordings so the desktop's screen picker is not shown at
// every start: the one thing the recorder stores. A small file in the user's config folder, readable
// by the user alone, replaced whole (never half-written).
#pragma once

#include "runner/recorder/hresult.h"

#include <string>

namespace zorva::recorder::linux_backend {

// $XDG_CONFIG_HOME/zorva/screencast-restore-token, or ~/.config/... when XDG_CONFIG_HOME is not set
// (an absolute path only); "" when neither gives a folder.
std::string DefaultRestoreTokenPath();

class RestoreTokenStore
{
public:
    explicit RestoreTokenStore(std::string path) : m_path(std::move(path)) {}

    const std::string &path() const { return m_path; }
    // The token, or "" when there is none (or the file cannot be read).
    std::string load() const;
    // Writes a new file beside the old one (mode 0600) and renames it over it; makes the folder.
    Hresult save(const std::string &token) const;
    // Removes the file (a token the portal used up without giving a new one).
    void forget() const;

private:
    std::string m_path;
};

} // namespace zorva::recorder::linux_backend
