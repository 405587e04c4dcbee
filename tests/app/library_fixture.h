// What the library screen's tests share: a signed-in library on a scripted server, request
// counting and the dialog on screen.
#pragma once

#include "app/library/library_screen.h"
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/routes.h"
#include "app/shell/toast_host.h"
#include "tests/support/await_task.h"
#include "tests/support/scripted_server.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

namespace zorva::testing {

// A "videos" reply of count ready videos v0.. owned by u1, optionally all in one folder.
inline QByteArray videosJson(int count, const QString &folder = {})
{
    QJsonArray videos;
    for (int i = 0; i < count; ++i) {
        QJsonObject v{{"id", QStringLiteral("v%1").arg(i)},
                      {"title", QStringLiteral("Video %1").arg(i)},
                      {"share_slug", QStringLiteral("s%1").arg(i)},
                      {"owner_id", "u1"},
                      {"status", "ready"},
                      {"visibility", "workspace"},
                      {"view_count", 3},
                      {"duration_ms", 75400}};
        if (!folder.isEmpty())
            v.insert("folder_id", folder);
        videos.append(v);
    }
    return QJsonDocument(QJsonObject{{"videos", videos}}).toJson(QJsonDocument::Compact);
}

inline int countRequests(const ScriptedServer &server, const QString &path, const QByteArray &method = "GET")
{
    int n = 0;
    for (const auto &r : server.requests())
        n += r.path == path && r.method == method;
    return n;
}

// The body of the last request to path (with that method, when one is given).
inline QByteArray lastBody(const ScriptedServer &server, const QString &path, const QByteArray &method = {})
{
    for (auto it = server.requests().crbegin(); it != server.requests().crend(); ++it) {
        if (it->path == path && (method.isEmpty() || it->method == method))
            return it->body;
    }
    return "<none>";
}

// The dialog now open, if any.
inline QDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// The app with a library screen in it, signed in on server.
class LibraryHarness
{
public:
    explicit LibraryHarness(ScriptedServer &server) : m_server(server) {}
    // The client goes while the application is still there: requests it still has open end now,
    // not after the application (and its network thread) is gone.
    ~LibraryHarness()
    {
        installApi(nullptr);
        QCoreApplication::processEvents(); // the waits it ended resume on the loop's next turn
    }

    // The replies every library test starts from: three videos, one folder, notifications.
    void scriptDefaults()
    {
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, videosJson(3)));
        m_server.on("GET", "/api/folders",
                    ScriptedReply::json(200, R"({"folders":[{"id":"f1","name":"Q1"}]})"));
        m_server.on("GET", "/api/me/notifications",
                    ScriptedReply::json(200, R"({"notifications":[{"kind":"view"}],"unread_count":4})"));
        m_server.on("GET", "/api/spaces", ScriptedReply::json(200, R"({"spaces":[]})"));
        for (int i = 0; i < 3; ++i)
            m_server.on("GET", QStringLiteral("/api/videos/v%1/thumbnail").arg(i),
                        ScriptedReply::json(404, "{}"));
    }

    // Signs in with role and name flag, then shows the library in a root of its own.
    LibraryScreen *open(const QString &role = "member", bool nameAuto = false)
    {
        m_server.on("POST", "/auth/sso-exchange",
                    ScriptedReply::json(200, QJsonDocument(QJsonObject{{"access_token", "tok"},
                                                                       {"user_id", "u1"},
                                                                       {"role", role},
                                                                       {"display_name", "ann.lee"},
                                                                       {"display_name_auto", nameAuto}})));
        auto client = std::make_unique<QuarnApi>(m_server.baseUrl());
        if (awaitTask(client->ssoExchange("ABCD2345")))
            return nullptr;
        installApi(std::move(client));
        m_app = std::make_unique<QuarnApp>();
        m_app->resize(1280, 720);
        auto *screen = new LibraryScreen;
        m_app->navigator()->replace(screen);
        m_app->show();
        return screen;
    }

    // The same, once the library's first load has ended (nullptr when it does not within 5 s).
    LibraryScreen *openLoaded()
    {
        LibraryScreen *screen = open();
        if (!screen)
            return nullptr;
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        return loaded.wait() ? screen : nullptr;
    }

    QuarnApp *app() const { return m_app.get(); }
    QString toast() const { return m_app->toastHost()->currentText(); }

    void close()
    {
        if (QDialog *d = openDialog())
            d->reject();
        // Waits that a closed dialog ended resume on the next turn of the loop: let them run now.
        QCoreApplication::processEvents();
        m_app.reset();
    }

private:
    ScriptedServer &m_server;
    std::unique_ptr<QuarnApp> m_app;
};

} // namespace zorva::testing
