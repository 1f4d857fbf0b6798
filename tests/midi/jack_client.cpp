// The JACK end of the MIDI end-to-end test: connects to KivRT's virtual
// JACK ports ("KivRT in", "KivRT out"), sends notes on every channel into
// the first and checks that each comes back from the second as the patch
// (notein into noteout) sends it: the same note on, a note off as a note on
// with velocity 0. Prints "ok ..."
// with the round trip's percentiles and exits 0, or says what went wrong and
// exits 1. Every wait is bounded.
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Received {
    std::mutex lock;
    std::vector<std::vector<unsigned char>> messages;
    std::vector<Clock::time_point> times;
};

void on_message(double, std::vector<unsigned char>* m, void* user) {
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> g(r->lock);
    r->messages.push_back(*m);
    r->times.push_back(Clock::now());
}

// The index of the port whose name contains text, waiting up to 10 s.
template <class Port> int find_port(Port& p, const std::string& text) {
    auto start = Clock::now();
    while (ms_since(start) < 10000) {
        for (unsigned i = 0; i < p.getPortCount(); ++i)
            if (p.getPortName(i).find(text) != std::string::npos) return static_cast<int>(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    int notes = argc > 1 ? std::atoi(argv[1]) : 50;
    double period_ms = argc > 2 ? std::atof(argv[2]) : 0;
    try {
        RtMidiOut out(RtMidi::UNIX_JACK, "kivtest");
        RtMidiIn in(RtMidi::UNIX_JACK, "kivtest");
        int to = find_port(out, "KivRT in");
        int from = find_port(in, "KivRT out");
        if (to < 0 || from < 0) {
            std::printf("fail: KivRT's JACK ports not found (in %d, out %d)\n", to, from);
            return 1;
        }
        Received got;
        in.setCallback(on_message, &got);
        in.openPort(static_cast<unsigned>(from), "from kivrt");
        out.openPort(static_cast<unsigned>(to), "to kivrt");
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // connections settle
        // Each note is sent and its answer awaited (1 s). A JACK cycle that a
        // client misses (an xrun on a loaded machine) loses the events of
        // that cycle; such a note is sent again, up to eight times. Every
        // answer must be a note sent so far, unchanged.
        std::vector<std::vector<unsigned char>> sent;
        std::vector<double> lat;
        size_t seen = 0;
        int resent = 0;
        for (int i = 0; i < notes; ++i) {
            const int channel = (i / 2) % 16;
            std::vector<unsigned char> m{static_cast<unsigned char>((i % 2 ? 0x80 : 0x90) | channel),
                                         static_cast<unsigned char>(36 + i % 80),
                                         static_cast<unsigned char>(i % 2 ? 0 : 100)};
            const std::vector<unsigned char> want{static_cast<unsigned char>(0x90 | channel), m[1], m[2]};
            sent.push_back(want);
            bool answered = false;
            for (int attempt = 0; attempt < 8 && !answered; ++attempt) {
                if (attempt) ++resent;
                auto at = Clock::now();
                out.sendMessage(&m);
                while (!answered && ms_since(at) < 1000) {
                    {
                        std::lock_guard<std::mutex> g(got.lock);
                        for (; seen < got.messages.size(); ++seen) {
                            const auto& a = got.messages[seen];
                            if (a == want) {
                                answered = true;
                                if (attempt == 0)
                                    lat.push_back(
                                        std::chrono::duration<double, std::milli>(got.times[seen] - at).count());
                                ++seen;
                                break;
                            }
                            if (std::find(sent.begin(), sent.end(), a) == sent.end()) {
                                std::printf("fail: an answer that was never sent (%zu bytes, first %d)\n", a.size(),
                                            a.empty() ? -1 : a[0]);
                                return 1;
                            }
                        }
                    }
                    if (!answered) std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            if (!answered) {
                std::printf("fail: note %d did not come back (8 tries)\n", i);
                return 1;
            }
        }
        if (lat.empty()) {
            std::printf("fail: every note needed a second try\n");
            return 1;
        }
        std::sort(lat.begin(), lat.end());
        // The way through kivrt takes two JACK cycles at least (into its
        // input port, out of its output port): what is left over is what
        // kivrt adds.
        auto added = [&](double v) { return v - 2 * period_ms; };
        std::printf("ok %d notes (%d sent again after a lost JACK cycle); round trip p50 %.3f ms p99 %.3f ms "
                    "max %.3f ms; beyond two %.3f ms periods: p50 %.3f p99 %.3f max %.3f ms\n",
                    notes, resent, lat[lat.size() / 2], lat[static_cast<size_t>(0.99 * static_cast<double>(lat.size() - 1))],
                    lat.back(), period_ms, added(lat[lat.size() / 2]),
                    added(lat[static_cast<size_t>(0.99 * static_cast<double>(lat.size() - 1))]), added(lat.back()));
    } catch (const RtMidiError& e) {
        std::printf("fail: %s\n", e.getMessage().c_str());
        return 1;
    }
    return 0;
}
