// A private RTMP server for the live stream's tests: Debian's nginx with its
// RTMP module on free loopback ports, configured in a folder of the test's
// own. It records every stream it receives (one file per publish), checks
// the stream key through `on_publish` against a location of its own HTTP
// server (403 for any key but the one given), and fronts the RTMP port with
// TLS through its stream module, with a self-signed certificate made by
// openssl, for rtmps://.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/common/test_home.h"

namespace qmtest {

// A loopback port nobody listens on now.
inline int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

inline bool PortAccepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

class NginxRtmp {
  public:
    static constexpr const char* kModules = "/usr/lib/nginx/modules/";

    // The server's folder (created), the one key it accepts.
    NginxRtmp(const std::string& dir, const std::string& goodKey)
        : m_strDir(dir), m_strKey(goodKey) {}
    ~NginxRtmp() { Stop(); }

    // Writes the configuration (and the certificate) once, starts nginx and
    // waits until its ports accept. False with `error`.
    bool Start(std::string& error) {
        namespace fs = std::filesystem;
        if (m_nRtmpPort < 0) {
            fs::create_directories(m_strDir + "rec");
            fs::create_directories(m_strDir + "tmp");
            fs::create_directories(m_strDir + "logs");
            m_nRtmpPort = FreeLoopbackPort();
            m_nHttpPort = FreeLoopbackPort();
            m_nTlsPort = FreeLoopbackPort();
            const RunResult cert = RunProgram(
                {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 m_strDir + "key.pem", "-out", m_strDir + "cert.pem", "-days", "1", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                m_strDir, 30000);
            if (cert.status != 0) {
                error = "openssl: " + cert.err;
                return false;
            }
            std::ofstream(m_strDir + "nginx.conf") << Config();
        }
        if (!m_oProcess.Start({"/usr/sbin/nginx", "-e", m_strDir + "logs/error.log", "-c",
                               m_strDir + "nginx.conf", "-p", m_strDir},
                              m_strDir + "nginx.out")) {
            error = "cannot start nginx";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!PortAccepts(m_nRtmpPort) || !PortAccepts(m_nHttpPort) || !PortAccepts(m_nTlsPort)) {
            int status = 0;
            if (m_oProcess.Wait(0, status) || std::chrono::steady_clock::now() > deadline) {
                error = "nginx did not come up: " + ReadFile(m_strDir + "nginx.out") +
                        ReadFile(m_strDir + "logs/error.log");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_bRunning = true;
        return true;
    }

    // Ends nginx at once (its connections drop, as a server that goes away).
    void Stop() {
        if (!m_bRunning) {
            return;
        }
        m_oProcess.Signal(SIGTERM);
        int status = 0;
        if (!m_oProcess.Wait(10000, status)) {
            m_oProcess.Signal(SIGKILL);
            m_oProcess.Wait(10000, status);
        }
        m_bRunning = false;
    }

    std::string RtmpUrl(const std::string& key) const {
        return "rtmp://127.0.0.1:" + std::to_string(m_nRtmpPort) + "/live/" + key;
    }
    std::string RtmpsUrl(const std::string& key) const {
        return "rtmps://127.0.0.1:" + std::to_string(m_nTlsPort) + "/live/" + key;
    }
    int RtmpPort() const { return m_nRtmpPort; }
    // The server's self-signed certificate, for the client to trust.
    std::string Certificate() const { return m_strDir + "cert.pem"; }
    // The files the server recorded, oldest first (each publish its own).
    std::vector<std::string> Recordings() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_strDir + "rec")) {
            files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    // How many publishes the server has seen.
    int Publishes() const {
        const std::string log = ReadFile(m_strDir + "logs/error.log");
        int count = 0;
        for (size_t at = log.find("publish: name="); at != std::string::npos;
             at = log.find("publish: name=", at + 1)) {
            ++count;
        }
        return count;
    }
    std::string ErrorLog() const { return ReadFile(m_strDir + "logs/error.log"); }

  private:
    std::string Config() const {
        const std::string rtmp = std::to_string(m_nRtmpPort);
        const std::string http = std::to_string(m_nHttpPort);
        const std::string tls = std::to_string(m_nTlsPort);
        const std::string& d = m_strDir;
        return "load_module " + std::string(kModules) + "ngx_rtmp_module.so;\n" + "load_module " +
               kModules + "ngx_stream_module.so;\n" + "daemon off;\nmaster_process off;\npid " + d +
               "nginx.pid;\n" + "error_log " + d + "logs/error.log info;\n" +
               "events { worker_connections 64; }\n"
               "rtmp {\n  server {\n    listen 127.0.0.1:" +
               rtmp + ";\n" + "    application live {\n      live on;\n      record all;\n" +
               "      record_path " + d + "rec;\n      record_unique on;\n" +
               "      on_publish http://127.0.0.1:" + http + "/auth;\n" +
               "      notify_method get;\n    }\n  }\n}\n" +
               "stream {\n  server {\n    listen 127.0.0.1:" + tls + " ssl;\n" +
               "    ssl_certificate " + d + "cert.pem;\n    ssl_certificate_key " + d +
               "key.pem;\n    proxy_pass 127.0.0.1:" + rtmp + ";\n  }\n}\n" +
               "http {\n  access_log off;\n" + "  client_body_temp_path " + d +
               "tmp;\n  proxy_temp_path " + d + "tmp;\n" + "  fastcgi_temp_path " + d +
               "tmp;\n  uwsgi_temp_path " + d + "tmp;\n" + "  scgi_temp_path " + d + "tmp;\n" +
               "  server {\n    listen 127.0.0.1:" + http + ";\n" +
               "    location /auth {\n      if ($arg_name = \"" + m_strKey +
               "\") { return 204; }\n      return 403;\n    }\n  }\n}\n";
    }

    std::string m_strDir;  // ends with '/'
    std::string m_strKey;
    int m_nRtmpPort = -1;
    int m_nHttpPort = -1;
    int m_nTlsPort = -1;
    ChildProcess m_oProcess;
    bool m_bRunning = false;
};

}  // namespace qmtest
