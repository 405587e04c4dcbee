// The self-update end to end: version N of the app (this build) against zorva_server serving a
// signed release N+1 (this build with the next version's embedding library, packed by the same
// make-run.sh as a release) behind https. The offer, the download, gpgv against the shipped key,
// the real installer into a private home, and N+1 running from there. Then the refusals: a
// tampered installer, a signature by another key, a link planted at the download place: nothing
// runs, the dialog says why, nothing outside the private download folder changes.
#include "runner/host_window.h"
#include "tests/support/live_server.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_front.h"
#include "tests/support/widget_driver.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace zorva;
using namespace zorva::testing;

namespace {

const QString kNext = QStringLiteral(ZORVA_NEXT_VERSION);

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<QByteArray> runProgram(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// Every file, folder and link under root (except skip) with what it is and holds.
QStringList snapshot(const QString &root, const QString &skip)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == skip || path.startsWith(skip + u'/'))
            continue;
        const QFileInfo info = it.fileInfo();
        // A folder's own time changes when the private folder is made in it: only its presence counts.
        if (info.isDir() && !info.isSymLink())
            out << path + " dir";
        else
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(path, info.isSymLink() ? "link:" + info.symLinkTarget() : QStringLiteral("file"))
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// Whether an installer started with the app's switches still runs (it is detached from the app).
bool installerRunning()
{
    const QStringList pids = QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("/FORCECLOSEAPPLICATIONS"))
            return true;
    }
    return false;
}

} // namespace

class TestUpdateE2e : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_work;
    TestKeys m_keys;
    LiveServer m_server;
    TlsFront m_front;
    QString m_home, m_releases, m_appData;

    QString data() const { return m_home + "/data"; }
    QString downloadFolder() const { return m_home + "/runtime/zorva-update"; }
    QString marker() const { return m_home + "/installer-ran"; }

    // Publishes an installer file as the release of version, signed by signer, in the manifest.
    bool publish(const QString &version, const QString &installer, const QString &signer)
    {
        const QString name = "zorva-setup-" + version + ".run";
        const QString target = m_releases + "/" + name;
        QFile::remove(target);
        QFile::remove(target + ".sig");
        return QFile::copy(installer, target) && m_keys.sign(signer, target, target + ".sig") &&
               writeFile(m_releases + "/versions.json",
                         "{\"zorva\":{\"version\":\"" + version.toUtf8() + "\",\"installer\":\"" +
                             m_front.baseUrl().toUtf8() + "/downloads/" + name.toUtf8() + "\"}}");
    }

    // Version N as quarn_desktop runs it, in this process; its data folder holds the publisher's key.
    std::unique_ptr<runner::HostWindow> openApp()
    {
        engine::Project project;
        project.appLibrary = m_appData + "/app.so";
        project.entrypointArguments = {"--base-url",
                                       "http://127.0.0.1:9",
                                       "--manifest-url",
                                       m_front.baseUrl() + "/downloads/versions.json",
                                       "--installer-publisher",
                                       m_keys.publisher()};
        auto window = std::make_unique<runner::HostWindow>(project);
        QString error;
        if (!window->createTopLevel("quarn_desktop", {10, 10}, {1280, 720}, &error))
            qWarning() << error;
        return window;
    }

    // Waits for the offer and presses "Update now"; the offer's dialog.
    QWidget *acceptOffer(QWidget *window)
    {
        QWidget *content = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (content = window->findChild<QWidget *>("updateDialog")) != nullptr; }, 20000))
            return nullptr;
        QWidget *dialog = content->window();
        return click(dialog, "updateNowBtn") ? dialog : nullptr;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keys.create(&error), qPrintable(error));
        // A private home: the installer puts everything under it, and the app downloads into its
        // runtime folder. No display: the installer then does not start the new version.
        m_home = m_work.filePath("home");
        for (const char *sub : {"", "/data", "/runtime", "/cache"})
            QVERIFY(QDir().mkpath(m_home + sub));
        QVERIFY(QFile::setPermissions(m_home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner));
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home + "/runtime"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home + "/cache"));
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");

        // Version N's data folder: this build's UI library and the publisher's key.
        m_appData = m_work.filePath("app-n/data");
        QVERIFY(QDir().mkpath(m_appData));
        QVERIFY(QFile::copy(ZORVA_BIN_DIR "/data/app.so", m_appData + "/app.so"));
        QVERIFY(m_keys.exportPublic(m_keys.publisher(), m_appData + "/zorva-release-keyring.gpg"));

        // Release N+1: this build installed into a stage, with the next version's embedding
        // library and the same key, packed by make-run.sh.
        const QString stage = m_work.filePath("stage");
        QVERIFY(runProgram("cmake", {"--install", ZORVA_BUILD_DIR, "--prefix", stage}));
        const QString engine = stage + "/lib/zorva/lib/libzorva_engine.so";
        QVERIFY(QFile::remove(engine) && QFile::copy(ZORVA_NEXT_ENGINE, engine));
        QVERIFY(m_keys.exportPublic(m_keys.publisher(), stage + "/lib/zorva/data/zorva-release-keyring.gpg"));
        QVERIFY(runProgram("sh", {ZORVA_SOURCE_DIR "/packaging/make-run.sh", stage, kNext,
                                  m_work.filePath("zorva-setup-" + kNext + ".run")}));

        m_releases = m_work.filePath("releases");
        QVERIFY(QDir().mkpath(m_releases));
        QVERIFY(m_server.start({"--downloads", m_releases}));
        QVERIFY2(m_front.start(QUrl(m_server.baseUrl()).port(), &error), qPrintable(error));
        m_front.trustInThisProcess();
    }

    void theNextVersionIsInstalled()
    {
        QVERIFY(publish(kNext, m_work.filePath("zorva-setup-" + kNext + ".run"), m_keys.publisher()));
        auto window = openApp();
        QWidget *dialog = acceptOffer(window.get());
        QVERIFY(dialog);
        QCOMPARE(byKey<QLabel>(dialog, "updateOffer")->text(),
                 QStringLiteral("ZORVA %1 is available. You are on %2.").arg(kNext, ZORVA_VERSION));
        // The installer runs on its own; N+1 is in place when the link says so.
        const QString program = data() + "/zorva/current/quarn_desktop";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(program), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!installerRunning(), 60000);
        const auto version = runProgram(program, {"--version"});
        QVERIFY(version);
        QCOMPARE(version->trimmed(), ("quarn_desktop " + kNext).toUtf8());
        // The user's launcher and desktop entry lead to it.
        QCOMPARE(QFileInfo(m_home + "/.local/bin/quarn_desktop").symLinkTarget(),
                 QFileInfo(program).absoluteFilePath());
        QFile entry(data() + "/applications/com.zorva.Desktop.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("Exec=\"" + program.toUtf8() + "\""));
        QVERIFY(QFileInfo::exists(data() + "/icons/hicolor/256x256/apps/com.zorva.Desktop.png"));
        // Downloaded into the private folder, and nowhere else.
        QCOMPARE(QFileInfo(downloadFolder()).permissions() &
                     (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QVERIFY(QFileInfo::exists(downloadFolder() + "/zorva-setup-" + kNext + ".run"));
    }

    // With N+1 installed: an older installer changes nothing (exit 3), a damaged one fails (exit 1),
    // and either way N+1 still runs; an unknown switch is refused (exit 2).
    void theInstallerKeepsWhatWorks_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("exitCode");
        const QStringList silent{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/FORCECLOSEAPPLICATIONS"};
        QTest::newRow("older version") << "older" << silent << 3;
        QTest::newRow("damaged payload") << "damaged" << silent << 1;
        QTest::newRow("unknown switch") << "next" << QStringList{"/DIR=/usr"} << 2;
    }
    void theInstallerKeepsWhatWorks()
    {
        QFETCH(QString, installer);
        QFETCH(QStringList, switches);
        QFETCH(int, exitCode);
        const QString program = data() + "/zorva/current/quarn_desktop";
        QVERIFY2(QFileInfo::exists(program), "needs theNextVersionIsInstalled");
        const QString next = m_work.filePath("zorva-setup-" + kNext + ".run");
        QString file = next;
        if (installer == "older") {
            file = m_work.filePath("zorva-setup-older.run");
            QVERIFY(runProgram("sh", {ZORVA_SOURCE_DIR "/packaging/make-run.sh", m_work.filePath("stage"),
                                      ZORVA_VERSION, file}));
        } else if (installer == "damaged") {
            file = m_work.filePath("zorva-setup-damaged.run");
            QFile::remove(file);
            QVERIFY(QFile::copy(next, file));
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(f.size() - 100));
            f.write("broken");
        }
        const QStringList before = snapshot(data() + "/zorva", QString("-"));
        QProcess setup;
        setup.start("sh", QStringList{file} + switches);
        QVERIFY(setup.waitForFinished(120000));
        QCOMPARE(setup.exitCode(), exitCode);
        QCOMPARE(snapshot(data() + "/zorva", QString("-")), before);
        const auto version = runProgram(program, {"--version"});
        QVERIFY(version);
        QCOMPARE(version->trimmed(), ("quarn_desktop " + kNext).toUtf8());
    }

    void nothingRunsThatCannotBeTrusted_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("says");
        QTest::newRow("tampered installer") << "tamper"
                                            << "The installer could not be verified, so it was not started.";
        QTest::newRow("signed by another key")
            << "impostor"
            << "The installer could not be verified, so it was not started.";
        QTest::newRow("link planted at the download place")
            << "link"
            << "The installer could not be saved safely, so it was not started: ";
    }
    void nothingRunsThatCannotBeTrusted()
    {
        QFETCH(QString, attack);
        QFETCH(QString, says);
        // A stand-in installer that leaves a mark if it ever runs.
        const QString version = QStringLiteral(ZORVA_NEXT_VERSION ".7");
        const QString fake = m_work.filePath("fake.run");
        QVERIFY(writeFile(fake, "#!/bin/sh\necho ran >'" + QFile::encodeName(marker()) + "'\n"));
        QVERIFY(publish(version, fake, attack == "impostor" ? m_keys.impostor() : m_keys.publisher()));
        const QString published = m_releases + "/zorva-setup-" + version + ".run";
        if (attack == "tamper") {
            QFile f(published);
            QVERIFY(f.open(QIODevice::Append));
            f.write("echo more >>'" + QFile::encodeName(marker()) + "'\n");
        }
        const QString elsewhere = m_work.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(writeFile(elsewhere + "/keep", "untouched"));
        QVERIFY(QDir(downloadFolder()).removeRecursively() || !QFileInfo::exists(downloadFolder()));
        if (attack == "link")
            QVERIFY(QFile::link(elsewhere, downloadFolder()));
        const QStringList before = snapshot(m_work.path(), downloadFolder());

        auto window = openApp();
        QWidget *dialog = acceptOffer(window.get());
        QVERIFY(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(byKey<QPushButton>(dialog, "updateNowBtn")->text(),
                                  QStringLiteral("Try again"), 60000);
        const QString note = byKey<QLabel>(dialog, "updateNote")->text();
        QVERIFY2(note.startsWith(says), qPrintable(note));
        if (attack == "link")
            QVERIFY2(note.contains(downloadFolder()), qPrintable(note));
        QTest::qWait(500); // anything started would have written its mark by now
        QVERIFY(!QFileInfo::exists(marker()));
        QCOMPARE(snapshot(m_work.path(), downloadFolder()), before);
        window.reset();
        if (attack == "link")
            QVERIFY(QFile::remove(downloadFolder()));
    }
};

QTEST_MAIN(TestUpdateE2e)
#include "test_update_e2e.moc"
