// qmhost's "stream" commands: live streaming to an RTMP server. The stream
// key is a secret: nothing here prints it, and the host masks it wherever a
// command line is shown again (MaskCommandWords).
#include <unistd.h>

#include <string>

#include "app/qmhost/command_line.h"
#include "app/qmhost/command_registry.h"
#include "kernel/i_data_stream.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// Finds the module that does the streaming. Commands test the result for null and return false
// without a message of their own; reporting is left to the lookup, which is handed ctx for it.
IDataStream* Stream(CommandContext& ctx) {
    return qmapp::Lookup<IDataStream>("modStream", ctx);
}

// The words serve both the printed line and the command's data, so changing one changes what
// scripts read. The default covers the stopped state and also a number with no case here.
const char* StateName(int state) {
    switch (state) {
        case StreamState_Connecting:
            return "connecting";
        case StreamState_Live:
            return "live";
        case StreamState_Reconnecting:
            return "reconnecting";
        default:
            return "stopped";
    }
}

// True means StartStream accepted the request, not that the picture is on air: the printed line
// says "connecting", and `stream status` later shows whether the state became live.
bool RunStart(const Args& args, CommandContext& ctx) {
    IDataStream* stream = Stream(ctx);
    if (stream == nullptr) {
        return false;
    }
    // The message gives the form of a URL rather than repeating the words received, since a URL
    // may carry the stream key.
    if (args.size() > 1) {
        ctx.err << "error: stream start takes one URL (rtmp://server/application/key)\n";
        return false;
    }
    std::string error;
    if (!stream->StartStream(args.empty() ? "" : args[0], error)) {
        ctx.err << "error: cannot start the stream: " << error << "\n";
        return false;
    }
    // Read back after the start, because the URL may have come from the stored settings and the
    // bit rate is not an argument of this command.
    const StreamStatus status = stream->GetStatus();
    ctx.out << "stream connecting to " << status.strUrl << " at " << status.nBitRateKbps
            << " kb/s\n";
    return true;
}

// Gives the same snapshot twice, as named values in ctx.data and as one line of text. The data has
// more: bytesSent and caFile are not in the line.
bool RunStatus(const Args& args, CommandContext& ctx) {
    IDataStream* stream = Stream(ctx);
    if (stream == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    // One copy feeds both forms, so they agree even if the stream's counters move on meanwhile.
    const StreamStatus s = stream->GetStatus();
    // The key itself is left out; keySet tells only whether there is one. The cast drops the
    // fraction of the seconds, so 59.9 is given as 59.
    ctx.data = {{"state", StateName(s.nState)},
                {"url", s.strUrl},
                {"keySet", s.bKeySet},
                {"secondsLive", static_cast<int>(s.dSecondsLive)},
                {"kbps", s.nKbps},
                {"bytesSent", s.nBytesSent},
                {"framesDropped", s.nFramesDropped},
                {"reconnects", s.nReconnects},
                {"bitrateKbps", s.nBitRateKbps},
                {"lastError", s.strLastError},
                {"caFile", s.strCaFile}};
    ctx.out << "stream " << StateName(s.nState) << " time " << static_cast<int>(s.dSecondsLive)
            << "s sent " << s.nKbps << " kb/s dropped " << s.nFramesDropped << " reconnects "
            << s.nReconnects << " bitrate " << s.nBitRateKbps << " kb/s url "
            << qmapp::QuoteWord(s.strUrl) << " key " << (s.bKeySet ? "set" : "none");
    // The error goes last and only when there is one, quoted because its text may contain spaces.
    if (!s.strLastError.empty()) {
        ctx.out << " error " << qmapp::QuoteWord(s.strLastError);
    }
    ctx.out << "\n";
    return true;
}

// `help` lists a module's commands in the order they are registered, so the order of entries here
// shows. ExecuteCommand runs the handlers under its command lock, one at a time.
const qmapp::CommandRegistrar kCommands{
    {"stream", "start", "[rtmp://server/application[/key]]",
     "go live: stream the channel's picture and the program sound (the stored URL and key "
     "when none is given)",
     RunStart},
    {"stream", "stop", "", "end the live stream",
     [](const Args& args, CommandContext& ctx) {
         IDataStream* stream = Stream(ctx);
         if (stream == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
             return false;
         }
         stream->StopStream();
         return true;
     }},
    {"stream", "status", "",
     "print the state, time live, bitrate sent, frames dropped and reconnects", RunStatus},
    {"stream", "key", "<key>", "store the stream key (kept secret; used when the URL has none)",
     [](const Args& args, CommandContext& ctx) {
         IDataStream* stream = Stream(ctx);
         if (stream == nullptr || !qmapp::ExpectArgs(args, 1, ctx)) {
             return false;
         }
         // The key is the last part of the URL's path, so a slash would split it and white space
         // would break it: "abc-123" passes, "live/abc" and an empty word do not. The error does
         // not repeat the word, which may be most of a real key.
         if (args[0].empty() || args[0].find_first_of(" \t\r\n/") != std::string::npos) {
             ctx.err << "error: a stream key is one word without a slash\n";
             return false;
         }
         stream->SetStreamKey(args[0]);
         ctx.out << "stream key stored (****)\n";
         return true;
     }},
    {"stream", "cafile", "[path|none]",
     "print (or set) the PEM file of authorities an rtmps:// server's certificate may come "
     "from (none: the system's)",
     [](const Args& args, CommandContext& ctx) {
         IDataStream* stream = Stream(ctx);
         if (stream == nullptr || args.size() > 1) {
             // With no module found, the argument count is not worth a second message.
             if (stream != nullptr) {
                 ctx.err << "error: stream cafile takes at most one path (or none)\n";
             }
             return false;
         }
         if (args.size() == 1) {
             // Checked now, so that a mistyped path is refused before it replaces the one in use.
             // "none" is taken as the keyword first; a file of that name has to be given as
             // "./none".
             if (args[0] != "none" && access(args[0].c_str(), R_OK) != 0) {
                 ctx.err << "error: cannot read " << qmapp::QuoteWord(args[0]) << "\n";
                 return false;
             }
             stream->SetCaFile(args[0] == "none" ? "" : args[0]);
         }
         // Asked of the stream instead of echoing the argument, so printing and setting share this
         // path and show what the stream holds.
         const std::string path = stream->GetStatus().strCaFile;
         ctx.data = path;
         ctx.out << (path.empty() ? "none (the system's authorities)" : path) << "\n";
         return true;
     }},
    {"stream", "bitrate", "[kb/s]", "print (or set, 100-20000) the video bitrate of the stream",
     [](const Args& args, CommandContext& ctx) {
         IDataStream* stream = Stream(ctx);
         if (stream == nullptr || args.size() > 1) {
             if (stream != nullptr) {
                 ctx.err << "error: stream bitrate takes at most one number (kb/s)\n";
             }
             return false;
         }
         int kbps = 0;
         // The order matters: without an argument neither call is made and the rate stays; with
         // one, SetBitRate sees just a number ParseInt accepted. 100 and 20000 are the limits the
         // help text names, so the two must change together.
         if (args.size() == 1 &&
             (!qmapp::ParseInt(args[0], 100, 20000, kbps, ctx) || !stream->SetBitRate(kbps))) {
             return false;
         }
         // Overwrites the parsed number with the rate the stream reports, which is also how the
         // plain query gets its answer.
         kbps = stream->GetStatus().nBitRateKbps;
         ctx.data = kbps;
         ctx.out << kbps << "\n";
         return true;
     }},
};

}  // namespace
