// The panel's page in a real browser: headless Chromium opens the address
// qmhost prints, and the test drives it through the DevTools protocol over a
// WebSocket, clicking and typing as a user does, then checks the outcome in
// the page and in the frame channel the kernel writes. A failed test leaves
// a screenshot of the page in the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/qmvcam/channel_reader.h"
#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/app/panel_client.h"
#include "tests/common/test_home.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using nlohmann::json;
using qmtest::ApiClient;
using qmtest::kDeadlineMs;
using Clock = std::chrono::steady_clock;

// The browser: QM_CHROMIUM, else Debian's.
std::string ChromiumPath() {
    // An empty variable counts as unset. A path given here is returned as it is, while the default
    // paths below must be executable to be chosen.
    if (const char* path = std::getenv("QM_CHROMIUM"); path != nullptr && *path != '\0') {
        return path;
    }
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    // An empty path makes SetUp skip the test instead of failing it.
    return "";
}

// How far two frames' rows differ: the mean absolute difference per byte.
double RowsDiffer(const qmvcam::Frame& a, const qmvcam::Frame& b, int top, int bottom) {
    double sum = 0;
    size_t count = 0;
    for (int y = top; y < bottom; ++y) {
        // Rows are counted from the top of the picture, but the buffer holds the bottom row first:
        // with a height of 480, y = 0 reads the buffer's row 479. The step is the stride and the
        // inner loop covers width * 3 bytes, so padding at a row's end is not compared. Both
        // frames are read with the measures of `a`, so they must have the same size.
        const size_t at = size_t(a.height - 1 - y) * a.stride;
        for (int x = 0; x < a.width * 3; ++x) {
            sum += std::abs(int(a.pixels[at + x]) - int(b.pixels[at + x]));
        }
        count += size_t(a.width) * 3;
    }
    // An empty range of rows counts as no difference, which also avoids dividing by zero.
    return count == 0 ? 0 : sum / double(count);
}

// Another web server on the loopback (another user's, a development
// server): it answers every request with a small page that fetches a
// picture of its own, and keeps what each request said.
class OtherLocalServer {
  public:
    OtherLocalServer() {
        m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_nListener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(m_nListener, 16) == 0 &&
            getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_nPort = ntohs(address.sin_port);
        }
        m_oThread = std::thread([this] { Serve(); });
    }
    ~OtherLocalServer() {
        m_bStop = true;
        m_oThread.join();
        close(m_nListener);
    }
    OtherLocalServer(const OtherLocalServer&) = delete;
    OtherLocalServer& operator=(const OtherLocalServer&) = delete;

    int Port() const { return m_nPort; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vRequests;
    }

  private:
    void Serve() {
        while (!m_bStop) {
            pollfd ready{m_nListener, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const int fd = accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            timeval timeout{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                head.append(buffer, static_cast<size_t>(got));
            }
            {
                std::lock_guard<std::mutex> lock(m_oLock);
                m_vRequests.push_back(head);
            }
            const std::string body = "<!doctype html><title>other</title><img src=\"/pic.png\">";
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(fd);
        }
    }

    int m_nListener = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_oLock;
    std::vector<std::string> m_vRequests;  // guarded by m_oLock
    std::thread m_oThread;                 // accepts and answers until m_bStop
};

class PanelBrowserTest : public testing::Test {
  protected:
    PanelBrowserTest() : m_oHome(true) {}

    void SetUp() override {
        m_strChromium = ChromiumPath();
        if (m_strChromium.empty()) {
            GTEST_SKIP() << "no Chromium here (Debian's chromium package)";
        }
        // A synthetic camera for the camera's controls (none is started unasked).
        setenv("QMHOST_FAKE_CAMERAS", "Panel Test Camera@640x480,320x240", 1);
        // Uploads go into folders of the test's own.
        std::filesystem::create_directories(m_oHome.Root() + "home/config");
        std::ofstream(m_oHome.Root() + "home/config/settings.ini")
            << "[Panel]\nMediaUploadDir=" << m_oHome.Root()
            << "uploads/videos\nPictureUploadDir=" << m_oHome.Root() << "uploads/pictures\n";
        std::string error;
        m_strHostOut = m_oHome.Root() + "qmhost.out";
        ASSERT_TRUE(qmtest::StartPanelHost(m_oHost, {qmtest::Qmhost(), "--listen", "127.0.0.1:0"},
                                           m_strHostOut, m_nPort, m_strToken, error))
            << error;
        m_bHostStarted = true;
        ASSERT_NO_FATAL_FAILURE(StartBrowser());
    }

    void TearDown() override {
        // A test with two pages may leave the pointer on its own local client, which no longer
        // exists here.
        m_pPage = &m_oDevTools;
        // Has to come before the close request below, while the page can still answer.
        if (HasFailure() && m_bBrowserUp) {
            KeepScreenshot();
        }
        if (HasFailure() && m_bHostStarted) {
            const std::string out = qmtest::ReadFile(m_strHostOut);
            // Prints at most the last 6000 bytes: output of 10000 bytes starts at 4000. The
            // comparison keeps the unsigned subtraction from wrapping when there is less.
            std::cerr << "qmhost printed (the end):\n"
                      << out.substr(out.size() > 6000 ? out.size() - 6000 : 0) << "\n";
        }
        if (m_bBrowserUp) {
            // The answer is not waited for, since the browser may be gone before it sends one; the
            // end of the process is what counts.
            m_oDevTools.SendText(json{{"id", ++m_nCall}, {"method", "Browser.close"}}.dump());
        }
        // Asks for "started", not "up": a browser that ran but never got its DevTools connection
        // received no close request, so it is killed once the deadline has passed. The second wait
        // lets the killed process end before the teardown goes on.
        if (m_bBrowserStarted) {
            int status = 0;
            if (!m_oBrowser.Wait(kDeadlineMs, status)) {
                m_oBrowser.Signal(SIGKILL);
                m_oBrowser.Wait(kDeadlineMs, status);
            }
        }
        if (m_bHostStarted) {
            // The end of its input is the only request to stop that the host gets here.
            m_oHost.CloseStdin();
            int status = 0;
            m_oHost.Wait(kDeadlineMs, status);
        }
        // The environment belongs to the test process, so without this the next test's children
        // would inherit the camera.
        unsetenv("QMHOST_FAKE_CAMERAS");
        std::string prefix;
        // Comes after the wait for the host, which writes the channel. Without a prefix from the
        // environment nothing is unlinked, so a channel under the plain names is left alone.
        if (VCamNamePrefixFromEnv(prefix)) {
            platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
            platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
            platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
        }
    }

    void StartBrowser() {
        const std::string profile = m_oHome.Root() + "chromium";
        const std::string out = m_oHome.Root() + "chromium.out";
        std::vector<std::string> argv = {m_strChromium,
                                         "--headless=new",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-extensions",
                                         "--disable-background-networking",
                                         "--mute-audio",
                                         "--remote-debugging-port=0",
                                         "--window-size=1280,1800",
                                         "--user-data-dir=" + profile,
                                         "about:blank"};
        // Chromium's sandbox refuses to run as root; for anyone else it stays on.
        if (geteuid() == 0) {
            argv.insert(argv.begin() + 1, "--no-sandbox");
        }
        ASSERT_TRUE(m_oBrowser.Start(argv, out));
        m_bBrowserStarted = true;
        // Chromium writes the port it took into its profile.
        const std::string portFile = profile + "/DevToolsActivePort";
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        std::string lines;
        while ((lines = qmtest::ReadFile(portFile)).find('\n') == std::string::npos) {
            ASSERT_LT(Clock::now(), deadline) << qmtest::ReadFile(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_nDevToolsPort = std::atoi(lines.c_str());
        ASSERT_NO_FATAL_FAILURE(ConnectPage("", m_oDevTools));
        m_bBrowserUp = true;
    }

    // Connects `client` to the page target `targetId` (any page when empty).
    void ConnectPage(const std::string& targetId, ApiClient& client) {
        const std::string port = std::to_string(m_nDevToolsPort);
        const std::string targets = qmtest::Exchange(
            m_nDevToolsPort, "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
        // The JSON starts after the blank line that ends the HTTP header, four bytes past the
        // place found.
        const json list = json::parse(targets.substr(targets.find("\r\n\r\n") + 4), nullptr, false);
        std::string page;
        for (const json& target : list) {
            // The list can also hold targets that are not pages. The loop does not stop at a
            // match, so with an empty `targetId` the last page listed is used; at the start that
            // is the about:blank page the browser was launched with.
            if (target.value("type", "") == "page" &&
                (targetId.empty() || target.value("id", "") == targetId)) {
                page = target.value("webSocketDebuggerUrl", "");
            }
        }
        ASSERT_FALSE(page.empty()) << targets;
        guint status = 0;
        ASSERT_TRUE(client.Connect(page, "", status)) << status;
    }

    // One DevTools call; its "result", or null (with a failure) on an error.
    json Call(const std::string& method, const json& params = json::object()) {
        // One counter serves every page and request, so no two calls of a test share an id and a
        // late answer to one call is not taken for the answer to another.
        const int id = ++m_nCall;
        m_pPage->SendText(json{{"id", id}, {"method", method}, {"params", params}}.dump());
        // Events arrive on the same socket without an id. The check with `contains` must come
        // first, because reading a missing key of a const json object is undefined.
        const json answer =
            m_pPage->WaitFor([id](const json& m) { return m.contains("id") && m["id"] == id; });
        // The failure recorded here is not fatal, so a caller that cannot go on without the result
        // has to check for null itself.
        if (answer.is_null() || answer.contains("error")) {
            ADD_FAILURE() << method << ": " << (answer.is_null() ? "no answer" : answer.dump());
            return nullptr;
        }
        return answer["result"];
    }

    // The value of a script run in the page (awaited when it is a promise).
    json Eval(const std::string& script) {
        // `returnByValue` brings the value itself instead of a handle to an object in the page,
        // and `awaitPromise` lets a script be an async function.
        const json result =
            Call("Runtime.evaluate",
                 {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}});
        // A script that throws is still a successful DevTools call; the exception is reported
        // inside its result.
        if (result.is_null() || result.contains("exceptionDetails")) {
            ADD_FAILURE() << script << ": " << (result.is_null() ? "" : result.dump());
            return nullptr;
        }
        // This inner "result" describes the script's value. A script that yields undefined has no
        // "value" in it and gives null.
        return result["result"].value("value", json());
    }

    // Waits until the script's value is true.
    bool WaitUntil(const std::string& script, int timeoutMs = kDeadlineMs) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            // Sends the request itself instead of using Eval, which would record a test failure
            // when the script throws. Here an exception, for instance from reading an element the
            // page has not built yet, counts as "not yet" and the script is tried again.
            const int id = ++m_nCall;
            m_pPage->SendText(
                json{{"id", id},
                     {"method", "Runtime.evaluate"},
                     {"params",
                      {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}}}}
                    .dump());
            const json answer =
                m_pPage->WaitFor([id](const json& m) { return m.contains("id") && m["id"] == id; });
            // Compares with the JSON value true, so a number or a string does not pass. The
            // scripts therefore end in a comparison or turn an element into a boolean with !!.
            if (!answer.is_null() && answer["result"]["result"].value("value", json()) == true) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Opens the address qmhost printed and waits for the page to be connected.
    void OpenPanel() {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(m_nPort) + "/?token=" + m_strToken;
        // The navigation call can answer before the page has run its scripts, hence the waits that
        // follow.
        ASSERT_FALSE(Call("Page.navigate", {{"url", url}}).is_null());
        // The element is tested first because the document may not hold it yet. Every test passes
        // through here, so a changed text for the connected state, or a different number of filter
        // tiles in the next check, makes them all fail.
        ASSERT_TRUE(
            WaitUntil("document.getElementById('connection') && "
                      "document.getElementById('connection').textContent === 'connected'"))
            << "the page never connected";
        // The filters arrive from the first answers; a page with them is live.
        ASSERT_TRUE(WaitUntil("document.querySelectorAll('#filters .tile').length === 8"));
    }

    // Sets a field's value as typing and leaving it does.
    void Type(const std::string& id, const std::string& text) {
        // Dumping a string as JSON gives a quoted and escaped JavaScript literal, so quotes or
        // backslashes in the text cannot end it early. Setting `value` from a script fires no
        // events, so input and change are sent by hand; as they bubble, a handler on a parent
        // element gets them too.
        Eval("(() => { const el = document.getElementById(" + json(id).dump() +
             "); el.focus(); el.value = " + json(text).dump() +
             "; el.dispatchEvent(new Event('input', {bubbles: true})); el.blur(); "
             "el.dispatchEvent(new Event('change', {bubbles: true})); })()");
    }

    // The script's click reaches the element without scrolling or mouse coordinates. A selector
    // that matches nothing gives false and so a readable failure instead of a script exception.
    void Click(const std::string& selector) {
        ASSERT_EQ(Eval("(() => { const el = document.querySelector(" + json(selector).dump() +
                       "); if (!el) return false; el.click(); return true; })()"),
                  true)
            << "nothing to click at " << selector;
    }

    // The channel's frame now.
    qmvcam::Frame Frame() {
        std::string error;
        qmvcam::Frame frame;
        // The channel is opened at the first frame a test asks for and then stays open for the
        // rest of that test.
        if (!m_oReader.IsOpen()) {
            EXPECT_TRUE(m_oReader.Open(error)) << error;
        }
        // A function that returns a value cannot use the fatal ASSERT macros, so the frame is
        // returned even after a failure. Tests that need a picture check its pixels themselves.
        EXPECT_EQ(m_oReader.Next(2000, frame, error), qmvcam::ReadResult::kFrame) << error;
        return frame;
    }

    // Waits until the channel's picture differs from `before` in rows
    // [top, bottom) by more than a little (a JPEG-free comparison: the
    // channel's own bytes).
    // With `differ` false: until it is the same again.
    bool WaitForChange(const qmvcam::Frame& before, int top, int bottom, bool differ = true) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (Clock::now() < deadline) {
            // There is no sleep in this loop; reading the next frame sets the pace.
            const qmvcam::Frame now = Frame();
            // The sizes are compared first because RowsDiffer reads both buffers with the measures
            // of one. A mean difference of 5 ends the wait when a change is wanted; with `differ`
            // false the loop goes on until it is 4 or less.
            if (now.pixels.size() == before.pixels.size() &&
                (RowsDiffer(before, now, top, bottom) > 4) == differ) {
                return true;
            }
        }
        return false;
    }

    // Takes the first page even if the test was working on another. It sends the request itself
    // rather than through Call, so a browser that does not answer adds no second failure to the
    // one being documented.
    void KeepScreenshot() {
        const int id = ++m_nCall;
        m_oDevTools.SendText(
            json{{"id", id}, {"method", "Page.captureScreenshot"}, {"params", {{"format", "png"}}}}
                .dump());
        const json answer =
            m_oDevTools.WaitFor([id](const json& m) { return m.contains("id") && m["id"] == id; });
        if (answer.is_null() || !answer.contains("result")) {
            return;
        }
        const std::string data = answer["result"].value("data", "");
        gsize size = 0;
        // The picture comes as base64 text. GLib allocates the decoded bytes, which are released
        // with g_free once they are written.
        guchar* png = g_base64_decode(data.c_str(), &size);
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path dir =
            (std::filesystem::path(qmtest::BinDir()) / ".." / "test-artifacts").lexically_normal();
        // With the error code argument a folder that cannot be made does not throw out of
        // TearDown.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // Named after the suite and the test, so failures in one run do not overwrite each other,
        // while a later failure of the same test replaces its picture.
        const std::filesystem::path file =
            dir / (std::string(info->test_suite_name()) + "." + info->name() + ".png");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png), std::streamsize(size));
        g_free(png);
        std::cerr << "screenshot of the page: " << file.string() << "\n";
    }

    // Members are destroyed in reverse order. Declared first, the home outlasts the two child
    // processes, whose destructors kill a child still running with its files in that folder.
    qmtest::TestHome m_oHome;
    std::string m_strChromium;
    qmtest::ChildProcess m_oHost;
    qmtest::ChildProcess m_oBrowser;
    bool m_bHostStarted = false;
    bool m_bBrowserStarted = false;
    bool m_bBrowserUp = false;
    std::string m_strHostOut;
    int m_nPort = 0;
    std::string m_strToken;
    ApiClient m_oDevTools;              // the browser's first page
    ApiClient* m_pPage = &m_oDevTools;  // the page Call, Eval and WaitUntil act on
    int m_nDevToolsPort = 0;
    int m_nCall = 0;
    qmvcam::ChannelReader m_oReader;
};

TEST_F(PanelBrowserTest, ThePageLoadsWithItsTokenAndShowsThePreview) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    EXPECT_TRUE(WaitUntil("document.getElementById('preview').naturalWidth === 640"))
        << "the preview stream never showed a picture";
    EXPECT_TRUE(WaitUntil("document.querySelectorAll('#borders .tile').length >= 2"));
    // Every tile's preview picture loaded (fetched by id, with the cookie).
    EXPECT_TRUE(
        WaitUntil("[...document.querySelectorAll('#filters img, #borders img')]"
                  ".every((img) => img.complete && img.naturalWidth > 0)"));
    // The browser keeps no cookie for the panel: the token lives in the page.
    const json cookies = Call("Network.getAllCookies");
    ASSERT_FALSE(cookies.is_null());
    EXPECT_TRUE(cookies["cookies"].empty()) << cookies.dump();
}

// Cookies are scoped by host, not by port: the panel sets none, so another
// local server that the same browser visits after the panel was used (from
// the panel's own tab, or another) learns nothing of the token, neither in a
// cookie nor in a referrer.
TEST_F(PanelBrowserTest, NoOtherLocalServerSeesTheToken) {
    OtherLocalServer other;
    ASSERT_GT(other.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    ASSERT_NO_FATAL_FAILURE(Click("#filters .tile[data-id='2']"));
    EXPECT_TRUE(WaitUntil("document.getElementById('preview').naturalWidth === 640"));
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.Port()) + "/";
    // Left from the panel's page, as a click on a link would.
    Eval("location.href = " + json(elsewhere + "from-panel").dump());
    // And opened in a tab of its own.
    ASSERT_FALSE(Call("Target.createTarget", {{"url", elsewhere + "new-tab"}}).is_null());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    auto fetched = [&](const std::string& path) {
        for (const std::string& request : other.Requests()) {
            if (request.rfind("GET " + path + " ", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    while (!(fetched("/from-panel") && fetched("/new-tab") && fetched("/pic.png")) &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<std::string> requests = other.Requests();
    EXPECT_GE(requests.size(), 3u);
    for (const std::string& request : requests) {
        EXPECT_EQ(request.find(m_strToken), std::string::npos) << request;
        EXPECT_EQ(request.find("qmpanel"), std::string::npos) << request;
    }
}

TEST_F(PanelBrowserTest, AFilterTileChangesThePicture) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    const qmvcam::Frame before = Frame();
    // Stops here with a clear cause; with an empty frame the comparison below would never find
    // equal sizes and would run to its deadline.
    ASSERT_FALSE(before.pixels.empty());
    // 紫丁香 (4) lifts the blue and the red against the green: a change anyone sees.
    ASSERT_NO_FATAL_FAILURE(Click("#filters .tile[data-id='4']"));
    EXPECT_TRUE(WaitForChange(before, 0, before.height)) << "the picture did not change";
    EXPECT_TRUE(
        WaitUntil("document.querySelector(\"#filters .tile[data-id='4']\")"
                  ".classList.contains('selected')"));
    // The tile with id -1 stands for no filter. The picture is then compared with the one taken
    // before the first click, which works because the source shown does not change in between.
    ASSERT_NO_FATAL_FAILURE(Click("#filters .tile[data-id='-1']"));
    EXPECT_TRUE(WaitForChange(before, 0, before.height, false))
        << "the picture did not come back without a filter";
}

// A script giving the mean byte of the preview's bottom 30 rows, as the page
// shows them (the preview drawn on a canvas).
constexpr char kPreviewBottom[] =
    "(() => { const img = document.getElementById('preview');"
    " if (img.naturalWidth !== 640) return -1;"
    " const c = document.createElement('canvas'); c.width = 640; c.height = 480;"
    " const g = c.getContext('2d'); g.drawImage(img, 0, 0, 640, 480);"
    " const d = g.getImageData(0, 450, 640, 30).data; let s = 0;"
    " for (let i = 0; i < d.length; i += 4) s += d[i] + d[i + 1] + d[i + 2];"
    " return s / (d.length / 4 * 3); })()";

TEST_F(PanelBrowserTest, ABandTextTypedShowsInThePicture) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    // The script gives -1 as long as the preview is not 640 pixels wide, so this waits for a real
    // picture before the starting brightness is measured.
    ASSERT_TRUE(WaitUntil(std::string(kPreviewBottom) + " >= 0")) << "no preview";
    const double previewBefore = Eval(kPreviewBottom).get<double>();
    const qmvcam::Frame before = Frame();
    ASSERT_FALSE(before.pixels.empty());
    ASSERT_NO_FATAL_FAILURE(Type("text-text", "Hello from the panel"));
    ASSERT_NO_FATAL_FAILURE(Type("text-pos", "0"));
    // Switched on last, after `before` was taken and the text and height were set.
    ASSERT_NO_FATAL_FAILURE(Click("#text-enable"));
    // The band lies at the bottom (height 0): its rows change, the top ones do not.
    EXPECT_TRUE(WaitForChange(before, before.height - 30, before.height));
    const qmvcam::Frame after = Frame();
    // The limit is stricter than the 4 that counts as a change, so a faint effect on the upper
    // rows is noticed too.
    EXPECT_LT(RowsDiffer(before, after, 0, 100), 1.0) << "the top of the picture changed";
    // And the page's preview shows it.
    EXPECT_TRUE(WaitUntil("Math.abs(" + std::string(kPreviewBottom) + " - " +
                          std::to_string(previewBefore) + ") > 4"))
        << "the preview does not show the band";
    // The setting made through the page is what the host now holds.
    ApiClient api;
    guint status = 0;
    const std::string host = "127.0.0.1:" + std::to_string(m_nPort);
    // A connection apart from the page's, so the answer comes from the host and not from what the
    // page remembers.
    ASSERT_TRUE(api.Connect("ws://" + host + "/api?token=" + m_strToken, "http://" + host, status));
    const json shown = api.Run({"text", "show"});
    EXPECT_EQ(shown["data"]["text"], "Hello from the panel");
    EXPECT_EQ(shown["data"]["enable"], true);
}

TEST_F(PanelBrowserTest, AClipAddedToThePlayListShowsItsThumbnailAndDuration) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    const std::string clip = qmtest::FixturesDir() + "media/av.mp4";
    ASSERT_NO_FATAL_FAILURE(Type("media-path", clip));
    ASSERT_NO_FATAL_FAILURE(Click("#media-add button[type='submit']"));
    // `complete` is also true for an image that failed to load, so the natural width has to be
    // checked as well.
    EXPECT_TRUE(
        WaitUntil("(() => { const img = document.querySelector('#media-list img.thumb');"
                  " return !!img && img.complete && img.naturalWidth > 0; })()"))
        << "no thumbnail in the play list";
    // Matches minutes and two digits of seconds, such as 0:05. While the entry or its duration is
    // missing the script throws or gives false, and the wait goes on.
    EXPECT_TRUE(
        WaitUntil("/^\\d+:\\d\\d$/.test(document.querySelector('#media-list .detail')"
                  ".textContent)"))
        << "no duration";
    // The list shows the file's name without its folder and extension: media/av.mp4 becomes av.
    EXPECT_EQ(Eval("document.querySelector('#media-list .name').textContent"), "av");
}

// The fetched file is checked by its first two bytes, ff d8, with which a JPEG begins, so an
// answer with other content does not pass even if its status is good.
TEST_F(PanelBrowserTest, ASnapshotIsListedWithItsThumbnail) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    ASSERT_NO_FATAL_FAILURE(Click("#snapshot-take"));
    EXPECT_TRUE(
        WaitUntil("(() => { const img = document.querySelector('#records-image img.thumb');"
                  " return !!img && img.complete && img.naturalWidth > 0; })()"))
        << "the snapshot is not listed";
    // Its file comes by id, for the download link.
    EXPECT_TRUE(
        WaitUntil("(async () => { const a = document.querySelector('#records-image a');"
                  " const r = await fetch(a.href); const b = new Uint8Array(await "
                  "r.arrayBuffer()); return r.ok && b[0] === 0xff && b[1] === 0xd8; })()"));
}

TEST_F(PanelBrowserTest, RecordingsStartedAndStoppedAreListed) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    struct Row {
        const char* name;
        const char* button;
        const char* state;
        const char* list;
        const char* type;  // of the file the download link fetches
    };
    const Row rows[] = {
        {"Video", "#record-video", "recording video", "#records-video", "video/x-flv"},
        {"Sound", "#record-audio", "recording sound", "#records-audio", "audio/mpeg"},
    };
    for (const Row& row : rows) {
        // Adds the row's name to any failure in this round, since both rows run through the same
        // lines.
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Click(row.button));
        // Fatal, because stopping and listing mean nothing if the recording never started. The
        // page's message is printed to show the reason.
        ASSERT_TRUE(WaitUntil("document.getElementById('record-state').textContent === " +
                              json(row.state).dump()))
            << Eval("document.getElementById('message').textContent").dump();
        // The running time comes from the progress reports.
        EXPECT_TRUE(WaitUntil("document.getElementById('record-time').textContent !== '0:00'"))
            << "the running time never moved";
        ASSERT_NO_FATAL_FAILURE(Click("#record-stop"));
        // The next round starts another recording, so this one must be over first.
        EXPECT_TRUE(
            WaitUntil("document.getElementById('record-state').textContent === "
                      "'not recording'"));
        // Dumped as JSON, the selector can be put into the script as a quoted literal.
        const std::string list = json(std::string(row.list) + " li").dump();
        // Exactly one: each kind of record has a list of its own, so the sound recording does not
        // add to the video list.
        EXPECT_TRUE(WaitUntil("document.querySelectorAll(" + list + ").length === 1"))
            << "the record is not listed";
        EXPECT_TRUE(WaitUntil("(async () => { const a = document.querySelector(" +
                              json(std::string(row.list) + " a").dump() +
                              "); const r = await fetch(a.href); return r.ok && "
                              "r.headers.get('Content-Type') === " +
                              json(row.type).dump() + "; })()"))
            << "its file does not come by id";
    }
    // A video record shows its first frame as its thumbnail.
    EXPECT_TRUE(
        WaitUntil("(() => { const img = document.querySelector('#records-video img.thumb');"
                  " return !!img && img.complete && img.naturalWidth > 0; })()"));
}

TEST_F(PanelBrowserTest, ASlideShowIsBuiltAndPlayedFromThePage) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    // One at a time: each add is a batch of its own, and two batches may
    // finish in either order.
    int count = 0;
    for (const char* picture : {"red.png", "blue.png"}) {
        ASSERT_NO_FATAL_FAILURE(Type("slide-path", qmtest::FixturesDir() + "slide/" + picture));
        ASSERT_NO_FATAL_FAILURE(Click("#slide-add button[type='submit']"));
        ++count;
        // Counts only thumbnails that have loaded, so reaching `count` also means that the batch
        // is finished before the next picture is added.
        EXPECT_TRUE(
            WaitUntil("[...document.querySelectorAll('#slide-list img.thumb')]"
                      ".filter((img) => img.complete && img.naturalWidth > 0).length === " +
                      std::to_string(count)))
            << picture << " is not listed with its thumbnail: "
            << Eval("document.getElementById('slide-list').innerHTML").dump();
    }
    // Added at the front: the last one added comes first.
    EXPECT_EQ(Eval("document.querySelector('#slide-list .name').textContent"), "blue");
    ASSERT_NO_FATAL_FAILURE(Click("#slide-play"));
    EXPECT_TRUE(WaitUntil("document.getElementById('slide-state').textContent === 'playing'"));
    // The slide's own state and the picture source are shown separately, so both are checked;
    // after the stop the source must fall back to the default picture.
    EXPECT_TRUE(
        WaitUntil("document.getElementById('source').textContent === 'source: slide show'"));
    ASSERT_NO_FATAL_FAILURE(Click("#slide-pause"));
    EXPECT_TRUE(WaitUntil("document.getElementById('slide-state').textContent === 'paused'"));
    ASSERT_NO_FATAL_FAILURE(Click("#slide-stop"));
    EXPECT_TRUE(WaitUntil("document.getElementById('slide-state').textContent === 'stopped'"));
    EXPECT_TRUE(
        WaitUntil("document.getElementById('source').textContent === 'source: default picture'"));
}

TEST_F(PanelBrowserTest, TheCameraIsChosenSizedAndStartedFromThePage) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    // The name is the part before the @ in the variable SetUp sets; the two sizes after it are
    // what the size list is expected to offer below.
    EXPECT_TRUE(
        WaitUntil("[...document.getElementById('camera-list').options]"
                  ".some((o) => o.text === 'Panel Test Camera')"));
    // Choosing an option from a script fires no change event, so it is sent by hand, as for the
    // sizes further down.
    Eval(
        "(() => { const s = document.getElementById('camera-list'); s.value = '0';"
        " s.dispatchEvent(new Event('change')); })()");
    EXPECT_TRUE(WaitUntil("document.getElementById('camera-sizes').options.length === 2"))
        << "the camera's sizes are not offered";
    Eval(
        "(() => { const s = document.getElementById('camera-sizes'); s.value = '320x240';"
        " s.dispatchEvent(new Event('change')); })()");
    // Taken before the camera starts, when the channel still shows the other source.
    const qmvcam::Frame before = Frame();
    ASSERT_NO_FATAL_FAILURE(Click("#camera-start"));
    EXPECT_TRUE(WaitUntil("document.getElementById('camera-state').textContent === 'capturing'"));
    EXPECT_TRUE(WaitUntil("document.getElementById('source').textContent === 'source: camera'"));
    // Succeeds only if the new frame is as large as the old one, so the channel keeps its frame
    // size even though the camera was set to 320x240.
    EXPECT_TRUE(WaitForChange(before, 0, before.height)) << "the camera's picture is not shown";
    EXPECT_EQ(Eval("document.getElementById('camera-sizes').value"), "320x240");
    ASSERT_NO_FATAL_FAILURE(Click("#camera-stop"));
    EXPECT_TRUE(WaitUntil("document.getElementById('camera-state').textContent === 'stopped'"));
}

TEST_F(PanelBrowserTest, TwoOpenPagesStayInStep) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    const json made = Call("Target.createTarget", {{"url", "about:blank"}});
    ASSERT_FALSE(made.is_null());
    ApiClient second;
    // Connects to the new tab by its id, because a search for any page could find the first one
    // again.
    ASSERT_NO_FATAL_FAILURE(ConnectPage(made.value("targetId", ""), second));
    ApiClient* const first = m_pPage;
    // From here on the helpers act on the page this pointer names; it is switched before each step
    // on the other page.
    m_pPage = &second;
    ASSERT_NO_FATAL_FAILURE(OpenPanel());

    // A tile clicked in the first page is selected in the second.
    m_pPage = first;
    ASSERT_NO_FATAL_FAILURE(Click("#filters .tile[data-id='3']"));
    m_pPage = &second;
    EXPECT_TRUE(
        WaitUntil("document.querySelector(\"#filters .tile[data-id='3']\")"
                  ".classList.contains('selected')"));
    // A band text and a switch set in the second show in the first.
    ASSERT_NO_FATAL_FAILURE(Type("text-text", "typed in the second page"));
    // One value typed and one switch, so both kinds of control are seen to travel from the second
    // page to the first.
    ASSERT_NO_FATAL_FAILURE(Click("#facethin-enable"));
    m_pPage = first;
    EXPECT_TRUE(
        WaitUntil("document.getElementById('text-text').value === 'typed in the second page'"));
    EXPECT_TRUE(WaitUntil("document.getElementById('facethin-enable').checked === true"));
}

TEST_F(PanelBrowserTest, ChangesMadeElsewhereReachThePage) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    ApiClient api;
    guint status = 0;
    const std::string host = "127.0.0.1:" + std::to_string(m_nPort);
    ASSERT_TRUE(api.Connect("ws://" + host + "/api?token=" + m_strToken, "http://" + host, status));
    // Each answer is checked at once, so a refused command is not mistaken for a page that failed
    // to update.
    ASSERT_EQ(api.Run({"border", "select", "1"})["ok"], true);
    ASSERT_EQ(api.Run({"text", "set", "typed elsewhere"})["ok"], true);
    ASSERT_EQ(api.Run({"facethin", "ratio", "42"})["ok"], true);
    // And one from the command line.
    ASSERT_TRUE(m_oHost.WriteStdin("filter select 2\n"));
    // The four changes are waited for one by one and stay in place once made, so the order in
    // which they reach the page does not matter.
    EXPECT_TRUE(
        WaitUntil("document.querySelector(\"#borders .tile[data-id='1']\")"
                  ".classList.contains('selected')"));
    EXPECT_TRUE(WaitUntil("document.getElementById('text-text').value === 'typed elsewhere'"));
    EXPECT_TRUE(WaitUntil("document.getElementById('facethin-ratio').value === '42'"));
    EXPECT_TRUE(
        WaitUntil("document.querySelector(\"#filters .tile[data-id='2']\")"
                  ".classList.contains('selected')"));
}

// A page opened (or reloaded) while the camera runs and a record is made
// shows all of it, not the defaults it would show until the next change.
TEST_F(PanelBrowserTest, AReloadedPageShowsTheWholeState) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    ApiClient api;
    guint status = 0;
    const std::string host = "127.0.0.1:" + std::to_string(m_nPort);
    ASSERT_TRUE(api.Connect("ws://" + host + "/api?token=" + m_strToken, "http://" + host, status));
    ASSERT_EQ(api.Run({"camera", "select", "0"})["ok"], true);
    ASSERT_EQ(api.Run({"camera", "start"})["ok"], true);
    ASSERT_FALSE(api.WaitFor([](const json& m) {
                        return m["type"] == "event" && m["channel"] == "modCamera_ob" &&
                               m["args"][0]["value"] == true;
                    })
                     .is_null());
    ASSERT_EQ(api.Run({"record", "start", "video"})["ok"], true);
    ASSERT_EQ(api.Run({"media", "volume", "40"})["ok"], true);
    ASSERT_EQ(api.Run({"slide", "stretch", "on"})["ok"], true);

    ASSERT_FALSE(Call("Page.reload").is_null());
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    struct Row {
        const char* name;
        std::string script;
    };
    const Row rows[] = {
        {"Source", "document.getElementById('source').textContent === 'source: camera'"},
        {"Camera", "document.getElementById('camera-state').textContent === 'capturing'"},
        {"Record", "document.getElementById('record-state').textContent === 'recording video'"},
        {"RecordButton",
         "document.getElementById('record-video').textContent === 'Stop video record'"},
        {"Volume", "document.getElementById('media-volume').value === '40'"},
        {"Stretch", "document.getElementById('slide-stretch').checked === true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(WaitUntil(row.script));
    }
    // "Record video" during the record stops it instead of starting another.
    ASSERT_NO_FATAL_FAILURE(Click("#record-video"));
    EXPECT_TRUE(
        WaitUntil("document.getElementById('record-state').textContent === 'not recording'"));
    EXPECT_EQ(api.Run({"record", "list", "video"})["data"].size(), 1u);
}

// Past the open pages qmhost serves, the page says why it has no connection.
TEST_F(PanelBrowserTest, ThePageOneTooManySaysSo) {
    const std::string host = "127.0.0.1:" + std::to_string(m_nPort);
    std::vector<std::unique_ptr<ApiClient>> pages;
    for (int i = 0; i < 16; ++i) {
        pages.push_back(std::make_unique<ApiClient>());
        guint status = 0;
        ASSERT_TRUE(pages.back()->Connect("ws://" + host + "/api?token=" + m_strToken,
                                          "http://" + host, status))
            << i;
    }
    const std::string url = "http://" + host + "/?token=" + m_strToken;
    ASSERT_FALSE(Call("Page.navigate", {{"url", url}}).is_null());
    EXPECT_TRUE(
        WaitUntil("document.getElementById('connection') && "
                  "document.getElementById('connection').textContent === "
                  "'disconnected: too many open pages'"))
        << Eval(
               "document.getElementById('connection') && "
               "document.getElementById('connection').textContent")
               .dump();
}

// The source switch shows the source and changes it, by click and by key.
TEST_F(PanelBrowserTest, TheSourceSwitchShowsAndChangesTheSource) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    Eval(
        "(() => { const s = document.getElementById('camera-list'); s.value = '0';"
        " s.dispatchEvent(new Event('change')); })()");
    EXPECT_TRUE(
        WaitUntil("document.querySelector(\"#source-switch "
                  "[data-source='0']\").classList.contains('selected')"));
    ASSERT_NO_FATAL_FAILURE(Click("#source-switch [data-source='3']"));
    EXPECT_TRUE(WaitUntil("document.getElementById('source').textContent === 'source: camera'"));
    EXPECT_TRUE(
        WaitUntil("document.querySelector(\"#source-switch "
                  "[data-source='3']\").classList.contains('selected')"));
    EXPECT_TRUE(WaitUntil("document.getElementById('camera-state').textContent === 'capturing'"));
    ASSERT_NO_FATAL_FAILURE(Click("#source-switch [data-source='0']"));
    EXPECT_TRUE(
        WaitUntil("document.getElementById('source').textContent === 'source: default picture'"));
    EXPECT_TRUE(WaitUntil("document.getElementById('camera-state').textContent === 'stopped'"));
    // The same by the keys the page lists.
    Eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: '1', bubbles: true}))");
    EXPECT_TRUE(WaitUntil("document.getElementById('source').textContent === 'source: camera'"));
    Eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: '0', bubbles: true}))");
    EXPECT_TRUE(
        WaitUntil("document.getElementById('source').textContent === 'source: default picture'"));
}

// A file that is no media is refused with a message that names it, and the
// field keeps what was typed.
TEST_F(PanelBrowserTest, AFileThatIsNoMediaIsRefusedWithItsReason) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    const std::string fake = m_oHome.Root() + "notes.mp4";
    std::ofstream(fake) << "these are notes, not a video\n";
    ASSERT_NO_FATAL_FAILURE(Type("media-path", fake));
    ASSERT_NO_FATAL_FAILURE(Click("#media-add button[type='submit']"));
    EXPECT_TRUE(
        WaitUntil("!document.getElementById('message').hidden && "
                  "document.getElementById('message-text').textContent.includes(" +
                  json(fake + ": not added").dump() + ")"))
        << Eval("document.getElementById('message-text').textContent").dump();
    EXPECT_EQ(Eval("document.getElementById('media-path').value"), fake);
    EXPECT_EQ(Eval("document.querySelectorAll('#media-list li').length"), 0);
    // The message stays until dismissed.
    ASSERT_NO_FATAL_FAILURE(Click("#message-close"));
    EXPECT_EQ(Eval("document.getElementById('message').hidden"), true);
}

// At 360 px wide nothing scrolls sideways and every control is on screen.
TEST_F(PanelBrowserTest, ThePageFitsA360PixelScreen) {
    ASSERT_FALSE(Call("Emulation.setDeviceMetricsOverride",
                      {{"width", 360}, {"height", 740}, {"deviceScaleFactor", 1}, {"mobile", true}})
                     .is_null());
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    EXPECT_TRUE(WaitUntil("document.querySelectorAll('#borders .tile').length >= 2"));
    EXPECT_EQ(Eval("document.documentElement.clientWidth"), 360);
    EXPECT_EQ(Eval("document.documentElement.scrollWidth <= 360"), true)
        << Eval("document.documentElement.scrollWidth").dump();
    const json beyond = Eval(
        "[...document.querySelectorAll('button, input, select, label, h2')]"
        ".filter((el) => el.offsetParent !== null)"
        ".filter((el) => { const r = el.getBoundingClientRect(); return r.left < 0 || r.right > "
        "360; })"
        ".map((el) => el.id || el.textContent.trim().slice(0, 30))");
    EXPECT_TRUE(beyond.is_array() && beyond.empty()) << beyond.dump();
}

// A still picture in the play list shows for its set time (5 s unless the
// settings say otherwise), its progress moving, and then the list moves on.
TEST_F(PanelBrowserTest, AStillPictureInThePlayListShowsForItsTime) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    ASSERT_NO_FATAL_FAILURE(Type("media-path", qmtest::FixturesDir() + "slide/red.png"));
    ASSERT_NO_FATAL_FAILURE(Click("#media-add button[type='submit']"));
    ASSERT_TRUE(WaitUntil("document.querySelectorAll('#media-list li').length === 1"));
    ASSERT_NO_FATAL_FAILURE(Click("#media-play"));
    ASSERT_TRUE(WaitUntil("document.getElementById('source').textContent === 'source: play list'"));
    const Clock::time_point started = Clock::now();
    EXPECT_TRUE(WaitUntil("/^0:0[2-5] /.test(document.getElementById('media-time').textContent)"))
        << "no progress: " << Eval("document.getElementById('media-time').textContent").dump();
    EXPECT_TRUE(
        WaitUntil("document.getElementById('source').textContent === 'source: default picture'"));
    const double shown = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "the still picture showed for " << shown << " s\n";
    // A lower bound only: a busy machine makes it longer, never shorter.
    EXPECT_GE(shown, 4.0);
}

// Files are added without typing a path: a clip by the file picker, a
// picture dropped on the slide show; both land in the user's media folders
// and in their lists. A file that is no media is refused with its reason and
// not kept.
TEST_F(PanelBrowserTest, UploadsByThePickerAndByDropAddToTheLists) {
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    auto pick = [&](const std::string& input, const std::string& path) {
        const json found =
            Call("Runtime.evaluate", {{"expression", "document.getElementById('" + input + "')"}});
        ASSERT_FALSE(found.is_null());
        ASSERT_FALSE(Call("DOM.setFileInputFiles",
                          {{"files", {path}}, {"objectId", found["result"]["objectId"]}})
                         .is_null());
    };
    ASSERT_NO_FATAL_FAILURE(pick("media-upload", qmtest::FixturesDir() + "media/av.mp4"));
    EXPECT_TRUE(
        WaitUntil("document.querySelector('#media-list .name') && "
                  "document.querySelector('#media-list .name').textContent === 'av'"))
        << Eval("document.getElementById('message-text').textContent").dump();
    EXPECT_TRUE(std::filesystem::is_regular_file(m_oHome.Root() + "uploads/videos/av.mp4"));

    // A picture dropped on the slide show (the file made in the page, as a
    // browser gives a dropped one).
    Eval(
        "(async () => { const r = await fetch(document.querySelector('#filters img').src);"
        " const dt = new DataTransfer();"
        " dt.items.add(new File([await r.blob()], 'dropped.jpg', {type: 'image/jpeg'}));"
        " document.getElementById('slide-section').dispatchEvent("
        "new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true})); })()");
    EXPECT_TRUE(
        WaitUntil("document.querySelector('#slide-list .name') && "
                  "document.querySelector('#slide-list .name').textContent === 'dropped'"))
        << Eval("document.getElementById('message-text').textContent").dump();
    EXPECT_TRUE(std::filesystem::is_regular_file(m_oHome.Root() + "uploads/pictures/dropped.jpg"));

    // Text named as a clip: uploaded, refused by the list with its reason,
    // and deleted again.
    const std::string fake = m_oHome.Root() + "notes.mp4";
    std::ofstream(fake) << "these are notes, not a video\n";
    ASSERT_NO_FATAL_FAILURE(pick("media-upload", fake));
    EXPECT_TRUE(
        WaitUntil("!document.getElementById('message').hidden && "
                  "document.getElementById('message-text').textContent.includes("
                  "'notes.mp4: not added')"))
        << Eval("document.getElementById('message-text').textContent").dump();
    EXPECT_FALSE(std::filesystem::exists(m_oHome.Root() + "uploads/videos/notes.mp4"));
    EXPECT_EQ(Eval("document.querySelectorAll('#media-list li').length"), 1);
}

}  // namespace
