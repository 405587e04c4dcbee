// The service's HTML pages: the desktop sign-in page, the share page of a video and a published playlist.
// Plain HTML with inline styles; nothing is loaded from elsewhere. Every text from users is escaped.
#pragma once

#include "model.h"

#include <string>
#include <vector>

namespace zorva::pages {

std::string sign_in_form(const std::string &error = {}, const std::string &name = {},
                         const std::string &email = {});
std::string sign_in_code(const std::string &code, const std::string &display_name, int minutes_valid);

struct ShareView
{
    const Video *video = nullptr;
    const std::vector<Comment> *comments = nullptr;
    std::string stream_url;
    std::string poster_url; // empty: no poster picture
    std::string view_url;
    bool offer_email = false; // the e-mail gate is "ask" and this viewer gave none yet
};
std::string share(const ShareView &view);
// The form a protected link shows first: a password field, an e-mail field, or both.
std::string share_gate(const std::string &slug, bool need_password, bool need_email,
                       const std::string &error);
std::string message(const std::string &title, const std::string &text);
std::string playlist(const std::string &name, const std::vector<Video> &videos,
                     const std::string &public_url);

} // namespace zorva::pages
