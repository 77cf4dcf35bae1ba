// The live stream's interface, registered as "modStream": the program (the
// channel's picture with every effect, and the program sound) sent to an
// RTMP server (rtmp:// or rtmps://) while it runs, beside any record.
//
// The host's threads call it; every operation may be called from any of them.
// The stream key is a secret: it is kept in the settings ("Stream", "Key";
// the settings file is 0600) and no operation here gives it back; URLs come
// back with it masked (MaskStreamUrl).
//
// Notifications on "modStream_ob" (all posted):
//   0 started: string URL (masked)
//   1 stopped: string reason
//   2 connection lost: string reason, int seconds until the next attempt
//   3 reconnected: int reconnects so far
//   4 progress, every second while it runs: int seconds live, int kb/s sent
//     over the last second, int frames dropped, int reconnects, int state
//     (a StreamState)
#pragma once

#include <cstdint>
#include <string>

#include "host/data_manager.h"

enum StreamState {
    StreamState_Stopped = 0,
    StreamState_Connecting = 1,    // the first connection is being made
    StreamState_Live = 2,          // connected and sending
    StreamState_Reconnecting = 3,  // the connection was lost; waiting or retrying
};

struct StreamStatus {
    int nState = StreamState_Stopped;
    std::string strUrl;       // masked; "" when none is set
    bool bKeySet = false;     // a key is stored
    double dSecondsLive = 0;  // since the start, connected or not
    int nKbps = 0;            // sent over the last second
    int64_t nBytesSent = 0;
    int nFramesDropped = 0;    // pictures never sent (backlog while disconnected, slow link)
    int nReconnects = 0;       // connections made again after a loss
    int nBitRateKbps = 1500;   // the video bitrate setting
    std::string strLastError;  // what ended the last connection, "" when none
    std::string strCaFile;     // the authorities trusted for rtmps://, "" for the system's
};

class IDataStream : public IData {
  public:
    // Starts streaming to `url` (rtmp:// or rtmps://, "" for the stored one).
    // Its last part is the stream key; a URL with only the application
    // ("rtmp://host/app") takes the stored key. The URL (without its key)
    // and the key are stored. False with `error` set (and nothing started)
    // for a URL that is no RTMP URL, a missing key or an encoder that cannot
    // open; a stream already running is stopped first.
    virtual bool StartStream(const std::string& url, std::string& error) = 0;
    // Stops streaming ("stopped by the user"); nothing when stopped.
    virtual void StopStream() = 0;
    virtual void SetStreamKey(const std::string& key) = 0;
    // Video bitrate in kb/s (100–20000), used from the next start.
    virtual bool SetBitRate(int kbps) = 0;
    virtual StreamStatus GetStatus() = 0;
    // A PEM file of the authorities an rtmps:// server's certificate may
    // come from, instead of the system's ("" for the system's); from the
    // next start.
    virtual void SetCaFile(const std::string& path) = 0;
};

// `url` with the secret parts masked: the stream key (the last part of the
// path), a query and a password, each as "****". Safe for any output.
inline std::string MaskStreamUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url.empty() ? url : "****";
    }
    const size_t hostStart = scheme + 3;
    size_t pathStart = url.find('/', hostStart);
    std::string host = url.substr(
        hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    const size_t at = host.rfind('@');
    if (at != std::string::npos) {
        const size_t colon = host.find(':');
        if (colon != std::string::npos && colon < at) {
            host = host.substr(0, colon) + ":****" + host.substr(at);
        }
    }
    std::string out = url.substr(0, hostStart) + host;
    if (pathStart == std::string::npos) {
        return out;
    }
    std::string path = url.substr(pathStart);
    const size_t query = path.find('?');
    const bool hasQuery = query != std::string::npos;
    if (hasQuery) {
        path.resize(query);
    }
    // The application is the first part; anything after it is the key.
    const size_t appEnd = path.find('/', 1);
    if (appEnd != std::string::npos && appEnd + 1 < path.size()) {
        path = path.substr(0, appEnd + 1) + "****";
    }
    return out + path + (hasQuery ? "?****" : "");
}
