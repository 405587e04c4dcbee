// Sign-in: the web page that issues one-time codes, the code exchange and the user's own record.
#include "auth.h"
#include "http_common.h"
#include "pages.h"

namespace zorva::http {

namespace {

// The user's id goes out under two keys, "id" and "user_id", which must stay equal.
Json me_json(const User &u)
{
    Json j = Json::object();
    j.set("id", u.id).set("user_id", u.id).set("email", u.email).set("role", u.role);
    j.set("display_name", u.display_name).set("display_name_auto", u.display_name_auto);
    return j;
}

} // namespace

// The handlers keep a reference to ctx, so it must outlive the server they are installed on.
void install_auth_routes(httplib::Server &svr, Context &ctx)
{
    svr.Get("/desktop-auth", [](const httplib::Request &, httplib::Response &res) {
        send_html(res, 200, pages::sign_in_form());
    });

    svr.Post("/desktop-auth", [&ctx](const httplib::Request &req, httplib::Response &res) {
        // The texts are kept as typed, because the form shows them again when one is refused.
        std::string typed_name = req.get_param_value("name");
        std::string typed_email = req.get_param_value("email");
        auto email = auth::normalize_email(typed_email);
        if (!email) {
            send_html(res, 400,
                      pages::sign_in_form("Enter a valid e-mail address.", typed_name, typed_email));
            return;
        }
        std::optional<std::string> name;
        // A blank name is no error: name stays empty and sign_in is called without one. Only a
        // name that was typed can be refused.
        if (!trim(typed_name).empty()) {
            name = auth::normalize_display_name(typed_name);
            if (!name) {
                send_html(res, 400,
                          pages::sign_in_form("Names are at most 100 characters.", typed_name, typed_email));
                return;
            }
        }
        User user = ctx.store.sign_in(*email, name);
        std::string code = ctx.store.issue_code(user.id, ctx.config.code_ttl_ms);
        // Rounds down, but never to 0: 600000 ms shows 10 minutes, 90000 ms shows 1, and 30000 ms
        // also shows 1.
        int minutes = static_cast<int>(std::max<int64_t>(1, ctx.config.code_ttl_ms / 60000));
        send_html(res, 200, pages::sign_in_code(code, user.display_name, minutes));
    });

    svr.Post("/auth/sso-exchange", [&ctx](const httplib::Request &req, httplib::Response &res) {
        auto body = object_body(req, res);
        if (!body) {
            return;
        }
        auto typed = body->get_string("code");
        if (!typed) {
            send_error(res, 400, "bad_request", "\"code\" must be a text.");
            return;
        }
        // Every code is checked against one budget: the target is the whole set of open codes.
        const std::string client = client_of(req);
        // The wait is checked before the code is looked at, so a client that is held back never
        // reaches exchange_code. The key "codes" must be the same here and in the call of failed
        // below.
        if (int64_t wait = ctx.sign_in_attempts.wait_s(client, "codes")) {
            send_too_many_attempts(res, wait);
            return;
        }
        std::string code = auth::normalize_code(*typed);
        std::optional<SignedIn> signed_in;
        // Text that does not have the form of a code skips the store, yet it counts as a failed
        // attempt below, just like a wrong code.
        if (auth::is_sign_in_code(code)) {
            signed_in = ctx.store.exchange_code(code);
        }
        if (!signed_in) {
            ctx.sign_in_attempts.failed(client, "codes");
            // One answer covers all the causes, so the client cannot tell an expired code from an
            // unknown one.
            send_error(res, 401, "invalid_code", "The code is unknown, used or expired.");
            return;
        }
        const User &u = signed_in->user;
        Json reply = Json::object();
        reply.set("access_token", signed_in->access_token).set("token_type", "Bearer");
        reply.set("user_id", u.id).set("role", u.role).set("display_name", u.display_name);
        reply.set("display_name_auto", u.display_name_auto).set("email", u.email);
        send_json(res, 200, reply);
    });

    svr.Get("/auth/me", signed_in(ctx, [](const httplib::Request &, httplib::Response &res,
                                          const User &user) { send_json(res, 200, me_json(user)); }));

    svr.Patch("/auth/me",
              signed_in(ctx, [&ctx](const httplib::Request &req, httplib::Response &res, const User &user) {
                  auto body = object_body(req, res);
                  if (!body) {
                      return;
                  }
                  auto typed = body->get_string("display_name");
                  // A missing name and one that cannot be normalized both end as an empty optional
                  // and share one error reply.
                  auto name = typed ? auth::normalize_display_name(*typed) : std::nullopt;
                  if (!name) {
                      send_error(res, 400, "bad_request",
                                 "\"display_name\" must be a text of 1 to 100 characters.");
                      return;
                  }
                  // The reply is made from the record that set_display_name returns, since user
                  // was loaded before the change and still holds the old name.
                  send_json(res, 200, me_json(ctx.store.set_display_name(user.id, *name)));
              }));
}

} // namespace zorva::http
