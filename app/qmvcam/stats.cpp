/*
 * Measures the channel for a fixed time and reports the frame rate, the spread of intervals, the
 * last header and whether a writer is publishing. The reader delivers checked packets, and the
 * idle watch, fed with each good one, decides whether it counts as an arrival. The same watch is
 * used again for the closing look at the region, so its verdict builds on the whole run. A missing
 * channel is a failure, but a silent one, or one with refused packets, still gives a report and
 * status 0.
 */
#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <vector>

#include "app/qmvcam/channel_reader.h"
#include "app/qmvcam/commands.h"

namespace qmvcam {

int Stats(double seconds, std::ostream& out, std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    ChannelReader reader;
    std::string error;
    if (!reader.Open(error)) {
        err << "qmvcam: " << error << "\n";
        return 1;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<Clock::time_point> arrivals;
    Frame frame;
    IdleWatch watch;
    bool haveHeader = false;
    VCamFramePacket last;
    long refused = 0;
    std::string lastRefusal;
    for (;;) {
        // Each wait gets all the time that is left, so a silent channel costs one long wait and
        // not many short ones. A remainder under 1 ms truncates to 0 and ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        const ReadResult result = reader.Next(static_cast<unsigned>(left), frame, error);
        if (result == ReadResult::kFrame) {
            watch.Saw(frame, Clock::now(), static_cast<uint32_t>(std::time(nullptr)));
            // The signal a writer that has ended left behind is no frame.
            if (watch.Idle(Clock::now())) {
                continue;
            }
            arrivals.push_back(Clock::now());
            last = frame.header;
            haveHeader = true;
        } else if (result == ReadResult::kBadPacket) {
            ++refused;
            lastRefusal = error;
        }
    }

    std::vector<double> intervals;
    // Starting at 1 keeps i - 1 valid, and none or one arrival leaves the list empty.
    for (size_t i = 1; i < arrivals.size(); ++i) {
        intervals.push_back(
            std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    std::sort(intervals.begin(), intervals.end());
    out << std::fixed << std::setprecision(1);
    // The rate divides by the time asked for, not by the span between first and last arrival: 100
    // frames in 5 s print as 20.0.
    out << "frames " << arrivals.size() << " in " << seconds
        << " s: " << (seconds > 0 ? arrivals.size() / seconds : 0.0) << " frames per second\n";
    if (intervals.empty()) {
        out << "interval ms: none (fewer than two frames)\n";
    } else {
        // An even count takes the upper of the two middle values: 49, 50, 52, 60 has index 4 / 2 =
        // 2 and prints 52.0.
        out << "interval ms: min " << intervals.front() << " median "
            << intervals[intervals.size() / 2] << " max " << intervals.back() << "\n";
    }
    if (haveHeader) {
        out << "header: reserved " << int(last.nReserved) << " mark1 " << int(last.nMark1)
            << " mark2 " << int(last.nMark2) << " scale " << int(last.nScale) << " time "
            << last.nTime << " datalen " << last.nDataLen << "\n";
    } else {
        out << "header: none (no frame arrived)\n";
    }
    // Without a signal the region may still hold a packet: its age tells.
    if (reader.Current(frame, error) == ReadResult::kFrame) {
        watch.Saw(frame, Clock::now(), static_cast<uint32_t>(std::time(nullptr)));
    }
    // Idle is also true when no packet was ever seen, so that case reports no writer as well.
    if (watch.Idle(Clock::now())) {
        out << "writer: none (the packet has not changed for "
            << IdleWatch::kIdleAfter.count() / 1000 << " s)\n";
    } else {
        out << "writer: publishing\n";
    }
    out << "refused " << refused;
    if (refused > 0) {
        out << " (last: " << lastRefusal << ")";
    }
    out << "\n";
    return 0;
}

}  // namespace qmvcam
