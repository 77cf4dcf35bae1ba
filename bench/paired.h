// Side-by-side timing: our work, a peer's doing the same work, and the
// physical floor where there is one, run alternately on every iteration so
// all see the same machine state. Each side's median per iteration is
// reported as "<name>_us"; a peer's ratio as "<peer>_over_ours" (above 1:
// ours is faster) and the floor's as "ours_over_floor" (1 would be the
// floor itself). Medians, so a stray preemption moves no figure.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qmbench {

struct Side {
    enum class Kind { kOurs, kPeer, kFloor };
    std::string name;  // "ours", "ffmpeg", "floor", ...
    Kind kind;
    std::function<bool()> run;  // false: the side failed (the run is skipped)
};

inline Side Ours(std::function<void()> run) {
    return {"ours", Side::Kind::kOurs, [run] {
                run();
                return true;
            }};
}
inline Side Peer(std::string name, std::function<bool()> run) {
    return {std::move(name), Side::Kind::kPeer, std::move(run)};
}
inline Side Floor(std::function<void()> run) {
    return {"floor", Side::Kind::kFloor, [run] {
                run();
                return true;
            }};
}

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + long(middle), values.end());
    return values[middle];
}

// Runs every side once per iteration; the first side must be ours.
inline void RunSides(benchmark::State& state, const std::vector<Side>& sides) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> samples(sides.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sides.size(); ++i) {
            const Clock::time_point start = Clock::now();
            const bool ok = sides[i].run();
            benchmark::ClobberMemory();
            const Clock::time_point end = Clock::now();
            if (!ok) {
                state.SkipWithError((sides[i].name + " failed").c_str());
                return;
            }
            samples[i].push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    if (sides.empty() || sides.front().kind != Side::Kind::kOurs) {
        return;
    }
    const double ours = Median(samples.front());
    state.counters["ours_us"] = ours;
    for (size_t i = 1; i < sides.size(); ++i) {
        const double theirs = Median(samples[i]);
        state.counters[sides[i].name + "_us"] = theirs;
        if (ours <= 0.0 || theirs <= 0.0) {
            continue;
        }
        if (sides[i].kind == Side::Kind::kFloor) {
            state.counters["ours_over_floor"] = ours / theirs;
        } else {
            state.counters[sides[i].name + "_over_ours"] = theirs / ours;
        }
    }
}

}  // namespace qmbench
