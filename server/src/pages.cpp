/*
 * Builds the service's HTML pages as strings, without sending them or reading the store. Each page
 * function puts together a body fragment and hands it to layout, which adds the head, the styles
 * and the closing tags. layout escapes the title but inserts the body as it is, so page functions
 * pass the title raw and escape texts themselves as they place them in the body. The share page
 * also carries a script that reports how far the viewer watched.
 */
#include "pages.h"

#include "util.h"

namespace zorva::pages {

namespace {

// The body must be finished markup. The title must come in unescaped: one escaped beforehand would
// be escaped twice and show entity codes to the reader.
std::string layout(const std::string &title, const std::string &body)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           html_escape(title) +
           "</title><style>"
           "body{font-family:system-ui,sans-serif;background:#f4f4f8;color:#1d1d24;margin:0}"
           "main{max-width:760px;margin:40px auto;background:#fff;border-radius:14px;padding:28px;"
           "box-shadow:0 2px 12px rgba(0,0,0,.08)}"
           "h1{margin-top:0;font-size:24px}.brand{color:#625df5;font-weight:800;letter-spacing:.04em}"
           "label{display:block;margin:14px 0 4px;font-weight:600}"
           "input{width:100%;box-sizing:border-box;padding:10px;border:1px solid #ccc;border-radius:8px;"
           "font-size:16px}button{margin-top:18px;background:#625df5;color:#fff;border:0;border-radius:20px;"
           "padding:10px 22px;font-size:16px;cursor:pointer}"
           ".error{color:#e94e4e;font-weight:600}.muted{color:#6b6e76}"
           "code#code{display:block;font-size:40px;letter-spacing:.2em;text-align:center;padding:18px;"
           "background:#f0efff;border-radius:10px;margin:18px 0}"
           "video{width:100%;background:#101214;border-radius:10px}"
           "ul.comments{list-style:none;padding:0}ul.comments li{padding:10px 0;border-bottom:1px solid #eee}"
           "ul.comments li.reply{margin-left:36px}"
           "</style></head><body><main><div class=\"brand\">ZORVA</div>\n" +
           body + "\n</main></body></html>\n";
}

} // namespace

// After a refused post the caller passes the typed texts back, and they fill the value attributes
// so that the user can correct them instead of starting again. The maxlength of 100 is a limit in
// the browser only, so the handler of the post has to check the name itself.
std::string sign_in_form(const std::string &error, const std::string &name, const std::string &email)
{
    std::string body =
        "<h1>Sign in to ZORVA desktop</h1>"
        "<p class=\"muted\">Enter your name and e-mail address. This page then shows a one-time "
        "code to type into the app.</p>";
    if (!error.empty()) {
        body += "<p class=\"error\" id=\"error\">" + html_escape(error) + "</p>";
    }
    body += "<form method=\"post\" action=\"/desktop-auth\">"
            "<label for=\"name\">Name</label>"
            "<input id=\"name\" name=\"name\" autocomplete=\"name\" maxlength=\"100\" value=\"" +
            html_escape(name) +
            "\">"
            "<label for=\"email\">E-mail</label>"
            "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"email\" required value=\"" +
            html_escape(email) +
            "\">"
            "<button type=\"submit\">Sign in</button></form>";
    return layout("Sign in - ZORVA", body);
}

// The number of minutes is printed as given, so rounding a lifetime to minutes is the caller's
// task.
std::string sign_in_code(const std::string &code, const std::string &display_name, int minutes_valid)
{
    std::string body = "<h1>Your one-time code</h1><p>Signed in as <strong>" + html_escape(display_name) +
                       "</strong>. Type this code into ZORVA desktop:</p><code id=\"code\">" +
                       html_escape(code) + "</code><p class=\"muted\">It works once and expires in " +
                       std::to_string(minutes_valid) + " minutes.</p>";
    return layout("Your code - ZORVA", body);
}

// Both pointers in the view are read without a test, so the caller must set video and comments,
// with an empty vector for no comments. They need to live only until the call returns, since the
// page is a string of its own.
std::string share(const ShareView &view)
{
    const Video &v = *view.video;
    std::string body = "<h1 id=\"title\">" + html_escape(v.title) + "</h1><p class=\"muted\">By " +
                       html_escape(v.owner_name) + " &middot; " + std::to_string(v.view_count) + " views</p>";
    // The player needs both the status and a media file. Its script keeps the largest playback
    // position, so seeking back does not lower the figure: a furthest point of 30.5 s in a 61 s
    // video is reported as watched_ms 30500 and percent 50. An unknown duration gives percent 0,
    // and a pause at position 0 does not use up the report.
    if (v.status == "ready" && v.media_file) {
        std::string poster;
        if (!view.poster_url.empty()) {
            poster = " poster=\"" + html_escape(view.poster_url) + "\"";
        }
        body += "<video id=\"player\" controls preload=\"metadata\"" + poster + " src=\"" +
                html_escape(view.stream_url) + "\"></video>";
        // One view report per page: the furthest point reached, sent when playback pauses, ends or the
        // page is left.
        body += "<script>(function(){var v=document.getElementById('player'),sent=false,max=0;"
                "v.addEventListener('timeupdate',function(){if(v.currentTime>max)max=v.currentTime;});"
                "function report(){if(sent||max<=0)return;sent=true;var d=v.duration||0;"
                "var body=JSON.stringify({watched_ms:Math.round(max*1000),"
                "percent:d>0?Math.min(100,Math.round(max*100/d)):0});"
                "fetch('" +
                html_escape(view.view_url) +
                "',{method:'POST',headers:{'Content-Type':'application/json'},body:body,keepalive:true});}"
                "v.addEventListener('pause',report);v.addEventListener('ended',report);"
                "window.addEventListener('pagehide',report);})();</script>";
    } else {
        body += "<p class=\"muted\" id=\"pending\">This video is still being uploaded. Come back in a "
                "moment.</p>";
    }
    // The form has no action, so the browser posts it to the address of the page it stands on.
    if (view.offer_email) {
        body += "<form method=\"post\"><label for=\"email\">Let the owner know who watched (optional)</label>"
                "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"email\">"
                "<button type=\"submit\">Share my e-mail</button></form>";
    }
    if (!v.description.empty()) {
        body += "<p>" + html_escape(v.description) + "</p>";
    }
    body += "<h2>Comments</h2><ul class=\"comments\" id=\"comments\">";
    if (view.comments->empty()) {
        body += "<li class=\"muted\">No comments yet.</li>";
    }
    for (const auto &c : *view.comments) {
        // A reply gets the same single indent whatever it answers, and an empty parent id counts
        // as none. The list is printed in the order given, so replies must already follow their
        // comment.
        bool reply = c.parent_id && !c.parent_id->empty();
        body += std::string("<li") + (reply ? " class=\"reply\"" : "") + "><strong>" +
                html_escape(c.author_name) + "</strong><br>" + html_escape(c.body) + "</li>";
    }
    body += "</ul>";
    return layout(v.title + " - ZORVA", body);
}

// The password decides the heading. When both are needed, the page speaks of the password but
// shows both fields in one form, so that a single post carries both answers.
std::string share_gate(const std::string &slug, bool need_password, bool need_email, const std::string &error)
{
    std::string body = need_password
                           ? "<h1>This video is protected</h1><p>Enter the password you were given.</p>"
                           : "<h1>Who is watching?</h1><p>The owner asks for your e-mail address "
                             "before you watch.</p>";
    if (!error.empty()) {
        body += "<p class=\"error\" id=\"error\">" + html_escape(error) + "</p>";
    }
    body += "<form method=\"post\" action=\"/s/" + html_escape(slug) + "\">";
    if (need_password) {
        body += "<label for=\"password\">Password</label>"
                "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"off\" required>";
    }
    if (need_email) {
        body += "<label for=\"email\">E-mail</label>"
                "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"email\" required>";
    }
    body += "<button type=\"submit\">Watch</button></form>";
    return layout("Protected video - ZORVA", body);
}

std::string message(const std::string &title, const std::string &text)
{
    // The title is escaped here for the heading only; layout escapes its own copy.
    return layout(title + " - ZORVA", "<h1>" + html_escape(title) + "</h1><p>" + html_escape(text) + "</p>");
}

std::string playlist(const std::string &name, const std::vector<Video> &videos, const std::string &public_url)
{
    std::string body = "<h1>" + html_escape(name) + "</h1><ol>";
    for (const auto &v : videos) {
        // The public URL must come without a trailing slash, because the path added here starts
        // with one.
        body += "<li><a href=\"" + html_escape(public_url + "/s/" + v.share_slug) + "\">" +
                html_escape(v.title) + "</a></li>";
    }
    if (videos.empty()) {
        body += "<li class=\"muted\">This playlist is empty.</li>";
    }
    body += "</ol>";
    return layout(name + " - ZORVA", body);
}

} // namespace zorva::pages
