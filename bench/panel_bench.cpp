// What the browser panel's preview costs qmhost: two qmhost processes run at
// once on the product's pictures, one with --listen and a client reading
// its motion-JPEG preview at 10 frames per second (as one open page does),
// the other without the panel. Each process's CPU time (user + system, from
// /proc) over the same window gives its share of one core; the difference is
// the preview's cost. Budget: the difference at most 5 % of one core.
//
// Reported: panel_cpu_pct, plain_cpu_pct, preview_cost_pct (their
// difference), frames_per_s (what the client received) and panel_over_plain.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_home.h"
#include "platform/shared_memory.h"
#include "vcam/v_cam_frame_packet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFps = 10;          // the page's default preview rate
constexpr double kWindowS = 3.0;  // long enough for 30 pictures and a stable share
constexpr double kSettleS = 1.0;  // start-up (fonts, first encode) is not the steady cost
const std::string kAssets = QM_BENCH_ASSETS_DIR;

// qmhost with its standard input on a pipe (it runs until the pipe closes)
// and its standard output in a file.
class Host {
  public:
    bool Start(const std::vector<std::string>& argv, const std::string& outPath) {
        int in[2];
        if (pipe(in) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        const int failed = posix_spawn(&m_nPid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        m_nStdin = in[1];
        return failed == 0;
    }
    ~Host() {
        if (m_nStdin >= 0) {
            close(m_nStdin);
        }
        if (m_nPid > 0) {
            int status = 0;
            waitpid(m_nPid, &status, 0);
        }
    }
    pid_t Pid() const { return m_nPid; }

  private:
    pid_t m_nPid = -1;
    int m_nStdin = -1;
};

// User + system CPU seconds a process has used so far.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::atof(field.c_str());
        } else if (i == 15) {
            stime = std::atof(field.c_str());
        }
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the preview stream until `stop`, counting the pictures' boundaries.
void ReadStream(int port, const std::string& token, std::atomic<bool>& stop,
                std::atomic<int>& pictures) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return;
    }
    const std::string request = "GET /stream.mjpg?fps=" + std::to_string(kFps) + "&token=" + token +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string tail;
    char buffer[65536];
    while (!stop) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            continue;
        }
        tail.append(buffer, size_t(got));
        for (size_t at = 0; (at = tail.find("--qmframe", at)) != std::string::npos; at += 9) {
            ++pictures;
        }
        tail = tail.substr(tail.size() > 16 ? tail.size() - 16 : 0);
    }
    close(fd);
}

void UnlinkChannel(const std::string& prefix) {
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}

void BM_PreviewStreamCost(benchmark::State& state) {
    qmbench::BenchHome home(kAssets);
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string tag = "qmbench" + std::to_string(getpid());
    double panelCpu = 0;
    double plainCpu = 0;
    double frames = 0;
    int runs = 0;
    for (auto _ : state) {
        // Each process its own channel, so neither reads the other's frames.
        const std::string panelPrefix = tag + "_panel_";
        const std::string plainPrefix = tag + "_plain_";
        const std::string panelOut = dir + "/" + tag + "-panel.out";
        Host panel;
        Host plain;
        setenv(kVCamNamePrefixEnv, panelPrefix.c_str(), 1);
        const bool panelUp = panel.Start({QM_BENCH_QMHOST, "--listen", "127.0.0.1:0"}, panelOut);
        setenv(kVCamNamePrefixEnv, plainPrefix.c_str(), 1);
        const bool plainUp = plain.Start({QM_BENCH_QMHOST}, "/dev/null");
        if (!panelUp || !plainUp) {
            state.SkipWithError("qmhost did not start");
            return;
        }
        std::string out;
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
        while ((out = ReadAll(panelOut)).find("?token=") == std::string::npos) {
            if (Clock::now() > limit) {
                state.SkipWithError("the panel printed no address");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const size_t at = out.find("panel http://127.0.0.1:");
        const int port = std::atoi(out.c_str() + at + 23);
        const size_t start = out.find("?token=", at) + 7;
        const std::string token = out.substr(start, 32);

        std::atomic<bool> stop{false};
        std::atomic<int> pictures{0};
        std::thread reader(ReadStream, port, token, std::ref(stop), std::ref(pictures));
        std::this_thread::sleep_for(std::chrono::duration<double>(kSettleS));
        const double panel0 = CpuSeconds(panel.Pid());
        const double plain0 = CpuSeconds(plain.Pid());
        const int pictures0 = pictures;
        const Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kWindowS));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        panelCpu += (CpuSeconds(panel.Pid()) - panel0) / seconds;
        plainCpu += (CpuSeconds(plain.Pid()) - plain0) / seconds;
        frames += (pictures - pictures0) / seconds;
        ++runs;
        stop = true;
        reader.join();
        unlink(panelOut.c_str());
        UnlinkChannel(panelPrefix);
        UnlinkChannel(plainPrefix);
    }
    unsetenv(kVCamNamePrefixEnv);
    if (runs == 0) {
        return;
    }
    state.counters["panel_cpu_pct"] = 100 * panelCpu / runs;
    state.counters["plain_cpu_pct"] = 100 * plainCpu / runs;
    state.counters["preview_cost_pct"] = 100 * (panelCpu - plainCpu) / runs;
    state.counters["frames_per_s"] = frames / runs;
    state.counters["panel_over_plain"] = plainCpu > 0 ? panelCpu / plainCpu : 0;
}
BENCHMARK(BM_PreviewStreamCost)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
