// The browser panel's control API end to end: a real qmhost with --listen in
// a private home, driven through a libsoup WebSocket client and plain HTTP
// requests written byte by byte, so the checks see exactly what a browser or
// a hostile page would send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/app/panel_client.h"
#include "tests/common/test_home.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using nlohmann::json;
using qmtest::ApiClient;
using qmtest::Exchange;
using qmtest::kDeadlineMs;
using qmtest::Qmhost;
using qmtest::StatusOf;
using Clock = std::chrono::steady_clock;

class PanelTest : public testing::Test {
  protected:
    PanelTest() : m_oHome(true) {}

    ~PanelTest() override {
        if (m_bStarted) {
            m_oHost.CloseStdin();
            int status = 0;
            m_oHost.Wait(kDeadlineMs, status);
        }
        std::string prefix;
        if (VCamNamePrefixFromEnv(prefix)) {
            platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
            platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
            platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
        }
    }

    // qmhost --listen on a free loopback port, commands on its standard
    // input; waits for the printed address.
    void StartHost() {
        m_strOut = m_oHome.Root() + "qmhost.out";
        ASSERT_TRUE(m_oHost.Start({Qmhost(), "--listen", "127.0.0.1:0"}, m_strOut));
        m_bStarted = true;
        ASSERT_TRUE(qmtest::WaitForFileText(m_strOut, "?token=", kDeadlineMs))
            << qmtest::ReadFile(m_strOut);
        const std::string out = qmtest::ReadFile(m_strOut);
        const size_t at = out.find("panel http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << out;
        m_nPort = std::atoi(out.c_str() + at + 23);
        const size_t token = out.find("?token=", at) + 7;
        m_strToken = out.substr(token, out.find_first_of(" \n", token) - token);
        ASSERT_EQ(m_strToken.size(), 32u) << out;
        // The frame channel has a picture once the kernel runs.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (StatusOf(Get("/frame.jpg?token=" + m_strToken)) != 200) {
            ASSERT_LT(Clock::now(), deadline) << "no picture in the channel";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string HostHeader() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    std::string ApiUrl() const { return "ws://" + HostHeader() + "/api?token=" + m_strToken; }
    std::string Get(const std::string& target, const std::string& extraHeaders = "") const {
        return Exchange(m_nPort, "GET " + target + " HTTP/1.1\r\nHost: " + HostHeader() + "\r\n" +
                                     extraHeaders + "\r\n");
    }

    void Connect(ApiClient& client) {
        guint status = 0;
        ASSERT_TRUE(client.Connect(ApiUrl(), "http://" + HostHeader(), status)) << status;
    }

    qmtest::TestHome m_oHome;
    qmtest::ChildProcess m_oHost;
    bool m_bStarted = false;
    std::string m_strOut;
    int m_nPort = 0;
    std::string m_strToken;
};

TEST_F(PanelTest, EachCommandFamilyAnswersThroughTheCommandTable) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    struct Row {
        const char* name;
        std::vector<std::string> words;
        bool ok;
        std::function<bool(const json& result)> check;
    };
    const Row rows[] = {
        {"TextSetsTheBand",
         {"text", "set", "Hello panel"},
         true,
         [](const json& r) { return r["data"] == "Hello panel"; }},
        {"TextShowIsAnObject",
         {"text", "show"},
         true,
         [](const json& r) { return r["data"]["text"] == "Hello panel" && r["data"]["size"] > 0; }},
        {"FilterSelects",
         {"filter", "select", "1"},
         true,
         [](const json& r) { return r["data"]["id"] == 1; }},
        {"FilterListsWithPictures",
         {"filter", "list"},
         true,
         [](const json& r) { return r["data"].size() == 7 && r["data"][1]["selected"] == true; }},
        {"BorderLists",
         {"border", "list"},
         true,
         [](const json& r) { return r["data"].is_array() && !r["data"].empty(); }},
        {"FaceThinRatio",
         {"facethin", "ratio", "30"},
         true,
         [](const json& r) { return r["data"] == 30; }},
        {"MediaMode",
         {"media", "mode", "loopone"},
         true,
         [](const json& r) { return r["data"] == 2; }},
        {"HelpListsTheTable",
         {"help", "facethin"},
         true,
         [](const json& r) { return r["data"].size() == 3; }},
        {"UnknownCommand",
         {"nosuch", "thing"},
         false,
         [](const json& r) {
             return r["error"].get<std::string>().find("unknown command \"nosuch\"") !=
                    std::string::npos;
         }},
        {"BadArgument",
         {"facethin", "ratio", "lots"},
         false,
         [](const json& r) {
             return r["error"].get<std::string>().find("\"lots\" is not a whole number") !=
                    std::string::npos;
         }},
        {"HostBuiltinsStayOnTheCommandLine",
         {"quit"},
         false,
         [](const json& r) { return r["error"] != ""; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json result = client.Run(row.words);
        ASSERT_FALSE(result.is_null()) << "no answer";
        EXPECT_EQ(result["ok"], row.ok) << result.dump();
        EXPECT_TRUE(row.check(result)) << result.dump();
    }

    client.SendText("not json");
    const json refused = client.WaitFor([](const json& m) { return m["type"] == "result"; });
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("a request is"), std::string::npos);
}

TEST_F(PanelTest, EventsReachEveryPageInOrderWithTypedArguments) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ApiClient first;
    ApiClient second;
    ASSERT_NO_FATAL_FAILURE(Connect(first));
    ASSERT_NO_FATAL_FAILURE(Connect(second));
    for (const char* id : {"1", "2", "3", "none"}) {
        ASSERT_EQ(first.Run({"filter", "select", id})["ok"], true);
    }
    // A command typed on the command line reaches the pages as well.
    ASSERT_TRUE(m_oHost.WriteStdin("filter select 4\n"));
    const std::string channel = "modVideoEffectPendant_ob";
    auto fourth = [&](const json& m) {
        return m["type"] == "event" && m["channel"] == channel && m["args"][0]["value"] == 4;
    };
    ASSERT_FALSE(first.WaitFor(fourth).is_null());
    ASSERT_FALSE(second.WaitFor(fourth).is_null());
    // After its events, every page hears that the command ran, wherever it
    // was typed, so it can read again what has no notification of its own.
    const json ran = second.WaitFor([](const json& m) {
        return m["type"] == "command" && m["command"] == json{"filter", "select", "4"};
    });
    ASSERT_FALSE(ran.is_null());
    EXPECT_EQ(ran["ok"], true);

    for (ApiClient* client : {&first, &second}) {
        const std::vector<json> events = client->TakeEvents(channel);
        std::vector<int> ids;
        for (const json& event : events) {
            EXPECT_EQ(event["code"], 0);
            ASSERT_EQ(event["args"].size(), 2u) << event.dump();
            EXPECT_EQ(event["args"][0]["type"], "int");
            EXPECT_EQ(event["args"][1]["type"], "string");
            ids.push_back(event["args"][0]["value"]);
        }
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, -1})) << "in the order selected";
    }
}

TEST_F(PanelTest, PicturesAndFilesComeByIdOnly) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    const std::string clip = qmtest::FixturesDir() + "media/av.mp4";
    ASSERT_EQ(client.Run({"media", "add", clip})["ok"], true);
    const json added = client.WaitFor([](const json& m) {
        return m["type"] == "event" && m["channel"] == "modMediaList_ob" && m["code"] == 0;
    });
    ASSERT_FALSE(added.is_null());
    ASSERT_EQ(added["args"].size(), 4u);
    EXPECT_EQ(added["args"][0]["type"], "int");
    EXPECT_EQ(added["args"][1]["value"], clip);
    EXPECT_EQ(added["args"][3]["type"], "bool");
    const int id = added["args"][0]["value"];
    const std::string auth = "?token=" + m_strToken;

    struct Row {
        const char* name;
        std::string target;
        int status;
        const char* type;  // Content-Type expected, or null
    };
    const Row rows[] = {
        {"MediaThumbnail", "/file/media/" + std::to_string(id) + auth, 200, "image/bmp"},
        {"FilterPreview", "/file/filter/0" + auth, 200, "image/jpeg"},
        {"BorderPreview", "/file/border/0" + auth, 200, "image/jpeg"},
        {"UnknownId", "/file/media/9999" + auth, 404, nullptr},
        {"NotAnId", "/file/media/settings.ini" + auth, 404, nullptr},
        // libsoup itself refuses a path that climbs out, before any handler.
        {"AClimbingPath", "/file/media/..%2f..%2fsettings.ini" + auth, 400, nullptr},
        {"UnknownKind", "/file/etc/1" + auth, 404, nullptr},
        {"AFileBesideThePage", "/panel_test.cpp" + auth, 404, nullptr},
        {"ThePage", "/" + auth, 200, "text/html; charset=utf-8"},
        {"TheCurrentFrame", "/frame.jpg" + auth, 200, "image/jpeg"},
        {"AStreamTooFast", "/stream.mjpg?fps=100&token=" + m_strToken, 400, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string response = Get(row.target);
        EXPECT_EQ(StatusOf(response), row.status) << response.substr(0, 300);
        if (row.type != nullptr) {
            EXPECT_NE(response.find(std::string("Content-Type: ") + row.type + "\r\n"),
                      std::string::npos)
                << response.substr(0, 300);
        }
    }
    // A JPEG from the channel: its start-of-image mark.
    const std::string frame = Get("/frame.jpg" + auth);
    const size_t body = frame.find("\r\n\r\n") + 4;
    ASSERT_GT(frame.size(), body + 2);
    EXPECT_EQ(static_cast<unsigned char>(frame[body]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(frame[body + 1]), 0xD8);

    const std::string stream = Get("/stream.mjpg?fps=5&token=" + m_strToken);
    EXPECT_EQ(StatusOf(stream), 200);
    EXPECT_NE(stream.find("multipart/x-mixed-replace; boundary="), std::string::npos);
}

TEST_F(PanelTest, RequestsFromElsewhereAreRefused) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::string host = HostHeader();
    const std::string port = std::to_string(m_nPort);
    const std::string token = m_strToken;
    const std::string upgrade =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Row {
        const char* name;
        std::string request;
        int status;  // 0: the connection is closed without an answer
    };
    const Row rows[] = {
        {"PageWithToken", "GET /?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 200},
        {"PageWithoutToken", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 401},
        {"WrongToken",
         "GET /?token=" + std::string(32, '0') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 401},
        {"TokenInTheCookie",
         "GET /panel.js HTTP/1.1\r\nHost: " + host + "\r\nCookie: other=1; qmpanel-" + port + "=" +
             token + "\r\n\r\n",
         200},
        {"CookieOfAnotherPort",
         "GET /panel.js HTTP/1.1\r\nHost: " + host + "\r\nCookie: qmpanel-1=" + token + "\r\n\r\n",
         401},
        {"LocalhostByName",
         "GET /?token=" + token + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200},
        {"RebindingName",
         "GET /?token=" + token + " HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403},
        {"HostOfAnotherPort", "GET /?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
         403},
        {"NoHost", "GET /?token=" + token + " HTTP/1.0\r\n\r\n", 403},
        {"ForeignOrigin",
         "GET /frame.jpg?token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nOrigin: http://evil.example\r\n\r\n",
         403},
        {"OwnOrigin",
         "GET /frame.jpg?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
             host + "\r\n\r\n",
         200},
        {"SocketWithToken",
         "GET /api?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
             "\r\n" + upgrade + "\r\n",
         101},
        {"SocketWithoutToken",
         "GET /api HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\n" + upgrade +
             "\r\n",
         401},
        {"SocketFromAnotherSite",
         "GET /api?token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nOrigin: http://evil.example\r\n" + upgrade + "\r\n",
         403},
        {"SocketOfANullOrigin",
         "GET /api?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: null\r\n" +
             upgrade + "\r\n",
         403},
        {"Post",
         "POST /api?token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: 2\r\n\r\n{}",
         405},
        {"SmallBody",
         "GET /?token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         413},
        {"HugeBodyIsNotRead",
         "GET /?token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: 1000000000\r\n\r\n",
         0},
        {"OverlongAddress",
         "GET /?token=" + token + "&x=" + std::string(5000, 'a') + " HTTP/1.1\r\nHost: " + host +
             "\r\n\r\n",
         414},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string response = Exchange(m_nPort, row.request);
        EXPECT_EQ(StatusOf(response), row.status) << response.substr(0, 300);
    }

    // The API refuses a message larger than its bound by closing the socket.
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    client.SendText(json{{"id", 1}, {"command", {"text", "set", std::string(100000, 'x')}}}.dump());
    EXPECT_TRUE(client.WaitFor([](const json&) { return true; }).is_null());
    EXPECT_TRUE(client.Closed());
}

TEST_F(PanelTest, TheTokenFileIsPrivateAndGoesWithTheRun) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::string file = m_oHome.Root() + "home/state/panel-token";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(qmtest::ReadFile(file), m_strToken + "\n");
    m_oHost.CloseStdin();
    int status = -1;
    ASSERT_TRUE(m_oHost.Wait(kDeadlineMs, status));
    m_bStarted = false;
    EXPECT_EQ(status, 0) << qmtest::ReadFile(m_strOut);
    EXPECT_NE(stat(file.c_str(), &info), 0) << "a token no run holds is not left behind";
}

TEST_F(PanelTest, AListenAddressItCannotUseEndsQmhostWithAReason) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    struct Row {
        const char* name;
        std::string address;
        int status;
        const char* message;
    };
    const Row rows[] = {
        {"NotAPort", "http", 2, "\"http\" is not a port"},
        {"PortTooLarge", "70000", 2, "is not a port"},
        {"AHostName", "example.org:8080", 2, "is not an IP address"},
        {"PortTaken", "127.0.0.1:" + std::to_string(m_nPort), 1, "cannot start the panel"},
    };
    // The second qmhost has a home and a channel of its own: on the first
    // one's it would be refused before it looks at the address.
    const std::string ownHome = std::getenv("QMHOST_HOME");
    const std::string ownPrefix = std::getenv(kVCamNamePrefixEnv);
    setenv("QMHOST_HOME", (m_oHome.Root() + "second").c_str(), 1);
    setenv(kVCamNamePrefixEnv, (ownPrefix + "second_").c_str(), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A home of its own: on the running host's home the second qmhost
        // would hand over to it before trying the port.
        const qmtest::RunResult result = qmtest::RunProgram(
            {"/usr/bin/env", "QMHOST_HOME=" + m_oHome.Root() + "second/", Qmhost(), "--listen",
             row.address},
            m_oHome.Root(), kDeadlineMs);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, row.status);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
    setenv("QMHOST_HOME", ownHome.c_str(), 1);
    setenv(kVCamNamePrefixEnv, ownPrefix.c_str(), 1);
    platform::SharedMemory::Unlink(ownPrefix + "second_" + kVCamWriterLockName);
}

// qmhost loads the panel's library for --listen only: a run without it maps
// no libsoup, and a qmhost whose folder lacks the library still runs and
// says why --listen cannot.
TEST(PanelLibraryTest, OnlyListenLoadsThePanelAndItsAbsenceIsNamed) {
    qmtest::TestHome home(true);
    qmtest::ChildProcess host;
    const std::string out = home.Root() + "plain.out";
    ASSERT_TRUE(host.Start({Qmhost()}, out));
    ASSERT_TRUE(host.WriteStdin("echo started\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "started", kDeadlineMs)) << qmtest::ReadFile(out);
    const std::string maps = qmtest::ReadFile("/proc/" + std::to_string(host.Pid()) + "/maps");
    EXPECT_NE(maps.find("libDeDOvuzud.so"), std::string::npos);
    EXPECT_EQ(maps.find("libsoup"), std::string::npos);
    EXPECT_EQ(maps.find("libqmpanel"), std::string::npos);
    host.CloseStdin();
    int status = -1;
    EXPECT_TRUE(host.Wait(kDeadlineMs, status));
    EXPECT_EQ(status, 0);

    // The program and the host library copied, the module and the panel
    // left behind.
    const std::string bin = home.Root() + "bin/";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    for (const char* name : {"qmhost", "libqmhost.so"}) {
        std::error_code ec;
        ASSERT_TRUE(std::filesystem::copy_file(qmtest::BinDir() + name, bin + name, ec))
            << name << ": " << ec.message();
    }
    const qmtest::RunResult help = qmtest::RunProgram({bin + "qmhost", "--help"}, home.Root());
    EXPECT_EQ(help.status, 0) << help.err;
    const qmtest::RunResult listen =
        qmtest::RunProgram({bin + "qmhost", "--listen", "0"}, home.Root(), kDeadlineMs);
    EXPECT_TRUE(listen.exited);
    EXPECT_EQ(listen.status, 1);
    EXPECT_NE(listen.err.find("--listen: cannot load the panel's library " + bin + "libqmpanel.so"),
              std::string::npos)
        << listen.err;
}

}  // namespace
