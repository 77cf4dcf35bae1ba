// The browser panel's control API end to end: a real qmhost with --listen in
// a private home, driven through a libsoup WebSocket client and plain HTTP
// requests written byte by byte, so the checks see exactly what a browser or
// a hostile page would send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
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

// The sanitizers keep freed memory in quarantine (AddressSanitizer's is a
// quarter of a gigabyte), so a process's resident memory there measures the
// instrumentation: the memory cases still run and print, the bounds hold in
// the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryHolds = false;
#else
constexpr bool kMemoryHolds = true;
#endif

// A process's resident memory, in kB.
long ResidentKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

int OpenDescriptors(int pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// Sockets of the loopback port `port` in CLOSE-WAIT (the panel's side of a
// connection whose client has closed).
int CloseWaitCount(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
            state == "08") {
            ++count;
        }
    }
    return count;
}

// A TCP connection to the panel, without a request yet.
int Dial(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One client frame (masked, as a client must), FIN set when `final`.
std::string ClientFrame(int opcode, bool final, const std::string& payload) {
    std::string frame;
    frame += static_cast<char>((final ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

class PanelTest : public testing::Test {
  protected:
    PanelTest() : m_oHome(true) {}

    // Runs while m_oHome and m_oHost still exist, so the child can finish its shutdown inside its
    // home. The shared names are unlinked only after the wait for the child.
    ~PanelTest() override {
        // False when the start failed or when a test has already waited for the child itself;
        // there is then nothing to stop.
        if (m_bStarted) {
            m_oHost.CloseStdin();
            int status = 0;
            m_oHost.Wait(kDeadlineMs, status);
        }
        std::string prefix;
        // Only names carrying a prefix from the environment are removed. Without one nothing is
        // unlinked, so the unprefixed names are left alone.
        if (VCamNamePrefixFromEnv(prefix)) {
            platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
            platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
            platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
        }
    }

    // qmhost --listen on a free loopback port, commands on its standard
    // input; waits for the printed address.
    // `wrapper`: words that run qmhost (a shell setting its limits).
    void StartHost(std::vector<std::string> wrapper = {}) {
        m_strOut = m_oHome.Root() + "qmhost.out";
        for (const char* word : {"--listen", "127.0.0.1:0"}) {
            wrapper.push_back(word);
        }
        wrapper.insert(wrapper.end() - 2, Qmhost());
        ASSERT_TRUE(m_oHost.Start(wrapper, m_strOut));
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
    // Any extra header must bring its own "\r\n", because the empty line that ends the headers
    // follows directly.
    std::string Get(const std::string& target, const std::string& extraHeaders = "") const {
        return Exchange(m_nPort, "GET " + target + " HTTP/1.1\r\nHost: " + HostHeader() + "\r\n" +
                                     extraHeaders + "\r\n");
    }

    // A WebSocket to the API by hand, its handshake answered: the socket, or -1.
    int RawSocket(int receiveBuffer = 0) {
        const int fd = Dial(m_nPort, receiveBuffer);
        if (fd < 0) {
            return -1;
        }
        const std::string request =
            "GET /api?token=" + m_strToken + " HTTP/1.1\r\nHost: " + HostHeader() +
            "\r\nOrigin: http://" + HostHeader() +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        std::string answer;
        char byte = 0;
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Byte by byte to the end of the headers: what follows is frames.
        if (SendAll(fd, request)) {
            while (answer.find("\r\n\r\n") == std::string::npos && recv(fd, &byte, 1, 0) == 1) {
                answer += byte;
            }
        }
        if (StatusOf(answer) != 101) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Sends the panel's own origin, since a foreign or null one is refused with 403. A failed
    // assertion returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE, as
    // they do StartHost.
    void Connect(ApiClient& client) {
        guint status = 0;
        ASSERT_TRUE(client.Connect(ApiUrl(), "http://" + HostHeader(), status)) << status;
    }

    // Declared before m_oHost and so destroyed after it: the home outlives the child's handle.
    qmtest::TestHome m_oHome;
    qmtest::ChildProcess m_oHost;
    // True while the destructor still has a child to stop and wait for.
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
        // Receives the whole result message, so a row can look at "data" on success or at "error"
        // on refusal.
        std::function<bool(const json& result)> check;
    };
    // The rows run in order against one host and build on each other: TextShowIsAnObject expects
    // the text set by the first row, and FilterListsWithPictures expects entry 1 to be selected
    // because FilterSelects chose it.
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
        // Run picks the answer by its id, so events that arrive in between stay queued in the
        // client. It returns null at the deadline or when the socket closes, and the checks below
        // would have no fields to read.
        const json result = client.Run(row.words);
        ASSERT_FALSE(result.is_null()) << "no answer";
        EXPECT_EQ(result["ok"], row.ok) << result.dump();
        EXPECT_TRUE(row.check(result)) << result.dump();
    }

    // Text that is not JSON carries no id, so Run cannot match its answer. Waiting for any result
    // works because each Run above has already removed its own.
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
    // Run waits for each result before the next selection goes out, which fixes the order checked
    // at the end. "none" is reported as id -1.
    for (const char* id : {"1", "2", "3", "none"}) {
        ASSERT_EQ(first.Run({"filter", "select", id})["ok"], true);
    }
    // A command typed on the command line reaches the pages as well.
    ASSERT_TRUE(m_oHost.WriteStdin("filter select 4\n"));
    const std::string channel = "modVideoEffectPendant_ob";
    // Filter 4 is selected last and serves as a marker: once a client has its event, the earlier
    // ones are already in that client's queue.
    auto fourth = [&](const json& m) {
        // The type is tested first because other messages may lack "channel" and "args", and
        // operator[] on a const json must not be given a missing key.
        return m["type"] == "event" && m["channel"] == channel && m["args"][0]["value"] == 4;
    };
    ASSERT_FALSE(first.WaitFor(fourth).is_null());
    ASSERT_FALSE(second.WaitFor(fourth).is_null());
    // After its events, every page hears that the command ran, wherever it
    // was typed, so it can read again what has no notification of its own.
    const json ran = second.WaitFor([](const json& m) {
        // Three strings in braces make a JSON array, so the typed line is expected back split into
        // its words.
        return m["type"] == "command" && m["command"] == json{"filter", "select", "4"};
    });
    ASSERT_FALSE(ran.is_null());
    EXPECT_EQ(ran["ok"], true);

    for (ApiClient* client : {&first, &second}) {
        // TakeEvents does not wait; it returns only what has arrived, so the waits above have to
        // come first.
        const std::vector<json> events = client->TakeEvents(channel);
        std::vector<int> ids;
        for (const json& event : events) {
            EXPECT_EQ(event["code"], 0);
            // Fatal, unlike the checks around it, because the next lines index into the arguments.
            ASSERT_EQ(event["args"].size(), 2u) << event.dump();
            EXPECT_EQ(event["args"][0]["type"], "int");
            EXPECT_EQ(event["args"][1]["type"], "string");
            ids.push_back(event["args"][0]["value"]);
        }
        // Five selections were made but four ids remain: WaitFor removed the event for filter 4
        // from each queue.
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, -1})) << "in the order selected";
    }
}

TEST_F(PanelTest, PicturesAndFilesComeByIdOnly) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    const std::string clip = qmtest::FixturesDir() + "media/av.mp4";
    ASSERT_EQ(client.Run({"media", "add", clip})["ok"], true);
    // The result of "media add" is only checked for success; the new id comes from this event.
    // WaitFor looks through the kept messages first, so the event is found even if it came before
    // the result.
    const json added = client.WaitFor([](const json& m) {
        return m["type"] == "event" && m["channel"] == "modMediaList_ob" && m["code"] == 0;
    });
    ASSERT_FALSE(added.is_null());
    ASSERT_EQ(added["args"].size(), 4u);
    EXPECT_EQ(added["args"][0]["type"], "int");
    EXPECT_EQ(added["args"][1]["value"], clip);
    EXPECT_EQ(added["args"][3]["type"], "bool");
    // The id given to the clip, used to build the thumbnail's address below.
    const int id = added["args"][0]["value"];
    const std::string auth = "?token=" + m_strToken;

    struct Row {
        const char* name;
        std::string target;
        int status;
        const char* type;  // Content-Type expected, or null
    };
    // Files are addressed as a kind and a numeric id. An unknown id, a file name in place of an id
    // and an unknown kind each give 404, even with a valid token.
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
            // The closing "\r\n" makes this an exact match: a type with further parameters after
            // it would fail.
            EXPECT_NE(response.find(std::string("Content-Type: ") + row.type + "\r\n"),
                      std::string::npos)
                << response.substr(0, 300);
        }
    }
    // A JPEG from the channel: its start-of-image mark.
    const std::string frame = Get("/frame.jpg" + auth);
    const size_t body = frame.find("\r\n\r\n") + 4;
    // Both bytes read below must exist, so the body has to be longer than two bytes.
    ASSERT_GT(frame.size(), body + 2);
    // char may be signed, in which case 0xFF would compare as -1 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(frame[body]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(frame[body + 1]), 0xD8);

    // The same address with fps=100 is refused above. Exchange returns once the headers are in, so
    // the endless body does not hold up the test.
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
        // Cookies go to every port of the host: the token never comes in one.
        {"TokenInACookie",
         "GET /panel.js HTTP/1.1\r\nHost: " + host + "\r\nCookie: other=1; qmpanel-" + port + "=" +
             token + "\r\n\r\n",
         401},
        {"PageFileWithToken",
         "GET /panel.js?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 200},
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
        // Uploads: a POST of a given length to /upload/KIND, a plain name.
        {"UploadWithoutToken",
         "POST /upload/media?name=a.mp4 HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: 1\r\n\r\nx",
         401},
        {"UploadByGet",
         "GET /upload/media?name=a.mp4&token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         405},
        {"UploadWithoutLength",
         "POST /upload/media?name=a.mp4&token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         411},
        {"UploadTooLarge",
         "POST /upload/media?name=a.mp4&token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: 5000000000\r\n\r\n",
         0},
        {"UploadNamedAsAPath",
         "POST /upload/media?name=..%2F..%2Fsettings.mp4&token=" + token +
             " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 1\r\n\r\nx",
         400},
        {"UploadOfAHiddenName",
         "POST /upload/media?name=.profile.mp4&token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: 1\r\n\r\nx",
         400},
        {"UploadOfAnotherType",
         "POST /upload/slide?name=clip.mp4&token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: 1\r\n\r\nx",
         400},
        {"UploadOfAnUnknownKind",
         "POST /upload/records?name=a.mp4&token=" + token + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Length: 1\r\n\r\nx",
         404},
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
    // The mask keeps the permission bits: only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(qmtest::ReadFile(file), m_strToken + "\n");
    // End of input is what ends qmhost normally, with status 0.
    m_oHost.CloseStdin();
    int status = -1;
    ASSERT_TRUE(m_oHost.Wait(kDeadlineMs, status));
    // The child has been waited for, so the destructor must not do it again. Had the assertion
    // above failed, the flag would still be set and the destructor would try once more.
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

// The preview stream lets go of every picture it has written: streamed for
// 600 pictures (30 s at 20 a second, each a new encode: streams of one
// frame period would share theirs), the process's resident memory at the
// 600th is what it was at the 100th.
TEST_F(PanelTest, ThePreviewStreamsMemoryStaysFlat) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    // A noisy picture, so each JPEG is as large as a camera's.
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    ASSERT_EQ(client.Run({"slide", "add", qmtest::FixturesDir() + "gfx/noisy.jpg"})["ok"], true);
    ASSERT_EQ(client.Run({"slide", "play"})["ok"], true);
    const Clock::time_point shown = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string frame;
    while ((frame = Get("/frame.jpg?token=" + m_strToken)).size() < 20000) {
        ASSERT_LT(Clock::now(), shown) << "the noisy picture is not shown";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::cout << "a picture of " << frame.size() << " bytes\n";
    const std::string request = "GET /stream.mjpg?fps=20&token=" + m_strToken +
                                " HTTP/1.1\r\nHost: " + HostHeader() + "\r\n\r\n";
    const int fd = Dial(m_nPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, request));
    std::vector<pollfd> streams = {{fd, POLLIN, 0}};
    const std::string mark = "--qmframe";
    std::vector<std::string> tails(streams.size());
    int pictures = 0;
    long at100 = 0;
    long at600 = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (at600 == 0 && Clock::now() < deadline) {
        ASSERT_GT(poll(streams.data(), streams.size(), 2000), 0) << "the streams stalled";
        for (size_t i = 0; i < streams.size(); ++i) {
            if ((streams[i].revents & POLLIN) == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = recv(streams[i].fd, buffer, sizeof buffer, 0);
            ASSERT_GT(got, 0) << "a stream ended";
            std::string text = tails[i] + std::string(buffer, static_cast<size_t>(got));
            for (size_t at = text.find(mark); at != std::string::npos;
                 at = text.find(mark, at + mark.size())) {
                ++pictures;
                if (pictures == 100) {
                    at100 = ResidentKb(m_oHost.Pid());
                } else if (pictures == 600) {
                    at600 = ResidentKb(m_oHost.Pid());
                }
            }
            tails[i] = text.substr(text.size() > mark.size() ? text.size() - mark.size() + 1 : 0);
        }
    }
    for (const pollfd& stream : streams) {
        close(stream.fd);
    }
    ASSERT_GT(at600, 0) << "only " << pictures << " pictures in a minute";
    std::cout << "resident memory at picture 100: " << at100 << " kB, at 600: " << at600 << " kB\n";
    if (kMemoryHolds) {
        EXPECT_LT(at600 - at100, 3 * 1024) << "the stream keeps what it sent";
    }
}

// Every keep-alive connection whose client closed after its answer is gone
// at once, whatever it fetched: none stays in CLOSE-WAIT.
TEST_F(PanelTest, ConnectionsClosedByTheirClientsAreNotKept) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    const int before = OpenDescriptors(m_oHost.Pid());
    for (const char* target : {"/frame.jpg", "/panel.css", "/file/filter/0"}) {
        SCOPED_TRACE(target);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(StatusOf(Get(std::string(target) + "?token=" + m_strToken)), 200);
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
        while (CloseWaitCount(m_nPort) > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::cout << target << ": " << CloseWaitCount(m_nPort)
                  << " sockets in CLOSE-WAIT after 50 answers\n";
        EXPECT_EQ(CloseWaitCount(m_nPort), 0);
    }
    EXPECT_LE(OpenDescriptors(m_oHost.Pid()), before + 2) << "descriptors were kept";
    EXPECT_EQ(client.Run({"filter", "list"})["ok"], true) << "the page's socket stays";
}

// At a limit of 1,024 descriptors (hard and soft, so raising the soft one
// cannot help), 1,019 connections that send nothing neither stop a record,
// a snapshot or a page, nor the panel once they close.
TEST_F(PanelTest, IdleConnectionsCannotUseThePanelUp) {
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < 1200) {
        GTEST_SKIP() << "this test needs 1,200 descriptors of its own";
    }
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_NO_FATAL_FAILURE(StartHost({"/bin/sh", "-c", "ulimit -n 1024 && exec \"$@\"", "sh"}));
    const std::string limits =
        qmtest::ReadFile("/proc/" + std::to_string(m_oHost.Pid()) + "/limits");
    ASSERT_NE(limits.find("Max open files            1024                 1024"), std::string::npos)
        << limits;

    const int before = OpenDescriptors(m_oHost.Pid());
    std::vector<int> idle;
    for (int i = 0; i < 1019; ++i) {
        const int fd = Dial(m_nPort);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // The panel has taken them all by now (the last is accepted, or evicted).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int during = OpenDescriptors(m_oHost.Pid());
    EXPECT_LT(during, 1024 - 256) << "no descriptors kept in reserve";

    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    const json started = client.Run({"record", "start", "video"});
    EXPECT_EQ(started["ok"], true) << started.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(client.Run({"record", "stop"})["ok"], true);
    const json snapshot = client.Run({"snapshot", "take"});
    EXPECT_EQ(snapshot["ok"], true) << snapshot.dump();
    const json saved = client.WaitFor([](const json& m) {
        return m["type"] == "event" && m["channel"] == "modRecordList_ob" && m["code"] == 0 &&
               m["args"][0]["value"] == 2;
    });
    EXPECT_FALSE(saved.is_null()) << "the snapshot was not saved";
    client.Run({"snapshot", "end"});
    const json videos = client.Run({"record", "list", "video"});
    EXPECT_EQ(videos["data"].size(), 1u) << videos.dump();
    EXPECT_EQ(StatusOf(Get("/?token=" + m_strToken)), 200) << "the page";

    for (int fd : idle) {
        close(fd);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    int status = 0;
    while ((status = StatusOf(Get("/frame.jpg?token=" + m_strToken))) != 200 &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200) << "the panel no longer answers";
    // And every descriptor of the closed connections is given back.
    while (OpenDescriptors(m_oHost.Pid()) > before + 8 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::cout << "descriptors: " << before << " before, " << during
              << " with 1,019 idle connections open, " << OpenDescriptors(m_oHost.Pid())
              << " after they closed\n";
    EXPECT_LE(OpenDescriptors(m_oHost.Pid()), before + 8);
}

// Out of descriptors after all (the limit lowered under the running panel
// to a few more than it holds), the listener rests and listens again: once
// the connections close, the panel answers.
TEST_F(PanelTest, TheListenerRecoversAfterRunningOutOfDescriptors) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const rlim_t tight = static_cast<rlim_t>(OpenDescriptors(m_oHost.Pid()) + 6);
    const rlimit limit{tight, tight};
    ASSERT_EQ(prlimit(m_oHost.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    std::vector<int> idle;
    for (int i = 0; i < 30; ++i) {
        const int fd = Dial(m_nPort);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_TRUE(qmtest::WaitForFileText(m_strOut, "cannot accept a connection", kDeadlineMs))
        << "the descriptors never ran out";
    for (int fd : idle) {
        close(fd);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    int status = 0;
    while ((status = StatusOf(Get("/panel.css?token=" + m_strToken))) != 200 &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200) << "the listener never recovered";
}

// "state show" reports what no module's read gives, and with "state return
// on" a stopped clip gives the picture back to the camera it replaced; the
// camera's own stop then ends at the default picture.
TEST_F(PanelTest, TheStateIsReportedAndAStopCanReturnToTheSourceBefore) {
    setenv("QMHOST_FAKE_CAMERAS", "Panel Test Camera@640x480", 1);
    ASSERT_NO_FATAL_FAILURE(StartHost());
    unsetenv("QMHOST_FAKE_CAMERAS");
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    auto source = [&](int type) {
        return !client
                    .WaitFor([type](const json& m) {
                        return m["type"] == "event" && m["channel"] == "modVideoMgr_ob" &&
                               m["args"][1]["value"] == type;
                    })
                    .is_null();
    };
    EXPECT_EQ(client.Run({"state", "return"})["data"], false) << "off unless asked";
    ASSERT_EQ(client.Run({"state", "return", "on"})["ok"], true);
    ASSERT_EQ(client.Run({"camera", "select", "0"})["ok"], true);
    ASSERT_EQ(client.Run({"camera", "start"})["ok"], true);
    ASSERT_TRUE(source(3));
    ASSERT_EQ(client.Run({"media", "add", qmtest::FixturesDir() + "media/av.mp4"})["ok"], true);
    ASSERT_EQ(client.Run({"media", "play", "0"})["ok"], true);
    ASSERT_TRUE(source(1));
    const json shown = client.Run({"state", "show"});
    EXPECT_EQ(shown["data"]["source"], 1) << shown.dump();
    EXPECT_EQ(shown["data"]["camera"], false) << shown.dump();
    ASSERT_EQ(client.Run({"media", "stop"})["ok"], true);
    EXPECT_TRUE(source(3)) << "the camera did not come back";
    EXPECT_EQ(client.Run({"state", "show"})["data"]["camera"], true);
    ASSERT_EQ(client.Run({"camera", "stop"})["ok"], true);
    EXPECT_TRUE(source(0));
    EXPECT_EQ(client.Run({"state", "show"})["data"]["source"], 0);
}

// A file the lists do not take is named with the reason, for a clip and a
// slide alike, and a file they take answers ok.
TEST_F(PanelTest, FilesTheListsDoNotTakeAreNamed) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    const std::string notes = m_oHome.Root() + "notes";
    std::ofstream(notes + ".mp4") << "not a video\n";
    std::ofstream(notes + ".png") << "not a picture\n";
    struct Row {
        const char* name;
        std::vector<std::string> words;
        bool ok;
        std::string error;  // "" when none
    };
    const Row rows[] = {
        {"TextAsAClip", {"media", "add", notes + ".mp4"}, false, notes + ".mp4: not added"},
        {"AClip", {"media", "add", qmtest::FixturesDir() + "media/av.mp4"}, true, ""},
        {"TheSameClipAgain",
         {"media", "add", qmtest::FixturesDir() + "media/av.mp4"},
         false,
         "av.mp4: not added: it is in the play list already"},
        {"TextAsAPicture", {"slide", "add", notes + ".png"}, false, notes + ".png: not added"},
        {"APicture", {"slide", "add", qmtest::FixturesDir() + "slide/red.png"}, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json result = client.Run(row.words);
        EXPECT_EQ(result["ok"], row.ok) << result.dump();
        if (!row.error.empty()) {
            EXPECT_NE(result["error"].get<std::string>().find(row.error), std::string::npos)
                << result.dump();
        }
    }
}

// A page that sends requests and never reads the answers is cut off once its
// unread answers pass a bound; the process does not grow with them.
TEST_F(PanelTest, APageThatNeverReadsIsCutOff) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const long before = ResidentKb(m_oHost.Pid());
    const int fd = RawSocket(4096);
    ASSERT_GE(fd, 0);
    const std::string request = ClientFrame(1, true, json{{"id", 1}, {"command", {"help"}}}.dump());
    long largest = before;
    bool cutOff = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!cutOff && Clock::now() < deadline) {
        cutOff = !SendAll(fd, request);
        largest = std::max(largest, ResidentKb(m_oHost.Pid()));
        if (!cutOff) {
            // The panel takes requests as fast as it can; this keeps the
            // client's own sends from filling its buffer first.
            pollfd out{fd, POLLOUT, 0};
            cutOff = poll(&out, 1, 1000) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
        }
    }
    close(fd);
    EXPECT_TRUE(cutOff) << "the page was never cut off";
    std::cout << "resident memory " << before << " kB before, at most " << largest << " kB\n";
    if (kMemoryHolds) {
        EXPECT_LT(largest - before, 64 * 1024);
    }
    // Another page is served, once the requests taken before the cut are done
    // (until then it may hear "busy").
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    const Clock::time_point served = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    json answer;
    while ((answer = client.Run({"filter", "list"}))["ok"] != true && Clock::now() < served) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer["ok"], true) << answer.dump();
}

// A message sent in fragments is bounded as a single frame is: one that
// passes 64 KiB closes the socket with 1009, one within it is answered.
TEST_F(PanelTest, AFragmentedMessageIsBoundedAsOneFrameIs) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    // Within the bound, in three fragments.
    const std::string small = json{{"id", 5}, {"command", {"filter", "list"}}}.dump();
    int fd = RawSocket();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, ClientFrame(1, false, small.substr(0, 5)) +
                                ClientFrame(0, false, small.substr(5, 10)) +
                                ClientFrame(0, true, small.substr(15))));
    std::string received;
    char buffer[65536];
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (received.find("\"id\":5") == std::string::npos && Clock::now() < deadline) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_NE(received.find("\"id\":5"), std::string::npos) << "a fragmented request unanswered";
    close(fd);

    // Past it: two fragments of 60 KiB, each frame within the bound. The
    // panel stops reading at the second's header, so no more is sent than
    // the system's buffers hold, and a send never waits long.
    fd = RawSocket();
    ASSERT_GE(fd, 0);
    timeval sendTimeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    const std::string piece(60 * 1024, 'x');
    SendAll(fd, ClientFrame(1, false, "{\"id\":1,\"command\":[\"text\",\"set\",\"" + piece));
    SendAll(fd, ClientFrame(0, false, piece));
    // The server's frames: a close frame (opcode 8) with its code.
    received.clear();
    int code = 0;
    while (code == 0 && Clock::now() < deadline + std::chrono::milliseconds(kDeadlineMs)) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(got));
        // Frames from the server are unmasked with short payloads here.
        for (size_t at = 0; at + 2 <= received.size();) {
            const size_t length = static_cast<unsigned char>(received[at + 1]) & 0x7f;
            if (length >= 126 || at + 2 + length > received.size()) {
                break;
            }
            if ((received[at] & 0x0f) == 8 && length >= 2) {
                code = (static_cast<unsigned char>(received[at + 2]) << 8) |
                       static_cast<unsigned char>(received[at + 3]);
            }
            at += 2 + length;
        }
    }
    close(fd);
    EXPECT_EQ(code, 1009) << "the socket was not closed as too big";
    ApiClient client;
    ASSERT_NO_FATAL_FAILURE(Connect(client));
    EXPECT_EQ(client.Run({"text", "show"})["data"]["text"].get<std::string>().find("xxx"),
              std::string::npos)
        << "the message was run";
}

// qmhost loads the panel's library for --listen only: a run without it maps
// no libsoup, and a qmhost whose folder lacks the library still runs and
// says why --listen cannot.
TEST(PanelLibraryTest, OnlyListenLoadsThePanelAndItsAbsenceIsNamed) {
    qmtest::TestHome home(true);
    qmtest::ChildProcess host;
    const std::string out = home.Root() + "plain.out";
    ASSERT_TRUE(host.Start({Qmhost()}, out));
    // The echoed word shows that qmhost has started and is executing commands, so its memory map
    // is read at a settled point.
    ASSERT_TRUE(host.WriteStdin("echo started\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "started", kDeadlineMs)) << qmtest::ReadFile(out);
    // Has to be read while the child is alive, hence before its input is closed.
    const std::string maps = qmtest::ReadFile("/proc/" + std::to_string(host.Pid()) + "/maps");
    // This library must be present, which also proves that the map was really read; on an empty
    // text the two absence checks below would pass for nothing.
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
        // The error_code overload reports a failed copy through the assertion's message instead of
        // throwing.
        ASSERT_TRUE(std::filesystem::copy_file(qmtest::BinDir() + name, bin + name, ec))
            << name << ": " << ec.message();
    }
    // Shows that the copied program starts without the libraries left behind, so the failure below
    // comes from --listen alone.
    const qmtest::RunResult help = qmtest::RunProgram({bin + "qmhost", "--help"}, home.Root());
    EXPECT_EQ(help.status, 0) << help.err;
    const qmtest::RunResult listen =
        qmtest::RunProgram({bin + "qmhost", "--listen", "0"}, home.Root(), kDeadlineMs);
    EXPECT_TRUE(listen.exited);
    // Status 1, not the 2 given for a bad address: "0" is accepted as a port, and the run fails at
    // loading the library.
    EXPECT_EQ(listen.status, 1);
    // The full path shows that the library was looked for beside the copied program, not in the
    // folder it was copied from.
    EXPECT_NE(listen.err.find("--listen: cannot load the panel's library " + bin + "libqmpanel.so"),
              std::string::npos)
        << listen.err;
}

}  // namespace
