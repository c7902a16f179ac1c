// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Measures a program from the outside, under the X server in DISPLAY and the sound server in
// PULSE_SERVER; BENCH_X_PID and BENCH_SOUND_PID name those two servers' processes, the latter
// several, separated by blanks, where the server is more than one (PipeWire's graph, its
// session manager and its PulseAudio interface).
//   driver startup <program>       ms from exec to its first window mapped, and the CPU time
//                                  in ms its threads had used when that was seen; then the
//                                  same two when that window was first drawn
//   driver memory <program>        RSS, PSS and USS after 10 s idle, in KiB
//   driver rings <program> <n>     RSS, PSS and USS after the first ring and after n rings
//   driver idle <program> <seconds> [count|hidden|ring]
//                                  per second, over the same span: the program's CPU (% of a
//                                  core), wake-ups (voluntary context switches, all threads)
//                                  and preemptions, then the X server's and the sound server's
//                                  CPU and wake-ups, and where the sound server is several
//                                  processes, each one's CPU and wake-ups after them. "count"
//                                  runs a one-hour countdown, "hidden" the same with the window
//                                  unmapped, "ring" measures while the alarm rings.
//   driver late <program> <rounds> for countdowns of random length started by a key press
//                                  through XTEST: ms from the due moment (the press plus the
//                                  span) to the ring's first sample in the null sink's monitor,
//                                  the monitor's mapping set by clicks of known moments first
// The program may be given with arguments, separated by blanks. The alarm's windows are found
// by their titles and driven with xdotool; the countdown fields take C-locale numbers.

#include "Monitor.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <langinfo.h>
#include <locale.h>
#include <map>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

void sleepMs(double ms)
{
    std::this_thread::sleep_for(std::chrono::microseconds(long(ms * 1000)));
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

long field(const std::string &file, const std::string &name)
{
    std::ifstream in(file);
    std::string line;
    long sum = 0;
    bool found = false;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) {
            sum += std::strtol(line.c_str() + name.size(), nullptr, 10);
            found = true;
        }
    }
    return found ? sum : -1;
}

void printMemory(pid_t pid, const char *label)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string rollup = proc + "/smaps_rollup";
    std::printf("%s%ld %ld %ld\n", label, field(proc + "/status", "VmRSS:"), field(rollup, "Pss:"),
                field(rollup, "Private_Clean:") + field(rollup, "Private_Dirty:"));
}

// CPU time in nanoseconds and context switches.
struct Usage {
    double cpuNs = 0;
    long wakeups = 0;
    long preemptions = 0;
};

// Each thread's usage so far, by its id.
using Threads = std::map<std::string, Usage>;

Threads threads(pid_t pid)
{
    Threads all;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *dir = opendir(tasks.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = tasks + "/" + entry->d_name;
            Usage &u = all[entry->d_name];
            std::ifstream(task + "/schedstat") >> u.cpuNs;
            u.wakeups = field(task + "/status", "voluntary_ctxt_switches:");
            u.preemptions = field(task + "/status", "nonvoluntary_ctxt_switches:");
        }
        closedir(dir);
    }
    return all;
}

// What the threads did between two looks. A thread that ended in between is left out: what it
// did after the first look can no longer be read, and its sum so far would count against the
// others'.
Usage between(const Threads &before, const Threads &after)
{
    Usage sum;
    for (const auto &[id, now] : after) {
        const auto then = before.find(id);
        const Usage was = then == before.end() ? Usage{} : then->second;
        sum.cpuNs += now.cpuNs - was.cpuNs;
        sum.wakeups += now.wakeups - was.wakeups;
        sum.preemptions += now.preemptions - was.preemptions;
    }
    return sum;
}

// When the program's first window was mapped and when it was first drawn, in ms from exec,
// each with the CPU time in ms the program's threads had used when it was seen.
struct Started {
    pid_t pid = 0;
    double mappedMs = 0;
    double mappedCpuMs = 0;
    double drawnMs = 0;
    double drawnCpuMs = 0;
};

// Starts the program and returns once its first window is drawn: the first damage to the
// screen after that window was mapped. The root's damage takes in every window in it, however
// a program puts its pixels there; the whole screen reported when it is made comes before.
Started start(const char *program)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present)
        std::exit(1);
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_damage_create(c, xcb_generate_id(c), screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(c);
    std::istringstream words(program);
    std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    Started started;
    const double start = bootMs();
    if (posix_spawnp(&started.pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        std::exit(1);
    const auto cpuMs = [&started] { return between({}, threads(started.pid)).cpuNs / 1e6; };
    bool mapped = false;
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const int type = event->response_type & ~0x80;
        std::free(event);
        if (!mapped && type == XCB_MAP_NOTIFY) {
            started.mappedMs = bootMs() - start;
            started.mappedCpuMs = cpuMs();
            mapped = true;
        } else if (mapped && type == damage->first_event + XCB_DAMAGE_NOTIFY) {
            started.drawnMs = bootMs() - start;
            started.drawnCpuMs = cpuMs();
            break;
        }
    }
    xcb_disconnect(c);
    return started;
}

pid_t pidFrom(const char *variable)
{
    const char *value = std::getenv(variable);
    return value ? pid_t(std::atoi(value)) : 0;
}

std::vector<pid_t> pidsFrom(const char *variable)
{
    std::vector<pid_t> pids;
    std::istringstream words(std::getenv(variable) ? std::getenv(variable) : "");
    for (pid_t pid = 0; words >> pid;)
        pids.push_back(pid);
    return pids;
}

void shell(const std::string &command)
{
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
}

const char *const mainWindow = "'^Будильник$'";
const char *const alarmWindow = "'^Время пришло!$'";

// Types a span of seconds into the main window's third field and leaves the focus on «Поехали».
void typeSeconds(const std::string &seconds)
{
    shell(std::string("xdotool search --onlyvisible --name ") + mainWindow +
          " windowfocus --sync key --delay 20 Tab Tab Tab ctrl+a type --delay 20 " + seconds);
    shell("xdotool key --delay 20 shift+Tab shift+Tab shift+Tab");
}

void waitForAlarm()
{
    shell(std::string("xdotool search --sync --onlyvisible --name ") + alarmWindow + " >/dev/null");
}

// The alarm takes the focus when it opens.
void dismissAlarm()
{
    shell("xdotool key Return");
    sleepMs(500);
}

void ringOnce()
{
    typeSeconds("1");
    shell("xdotool key space");
    waitForAlarm();
    sleepMs(300);
    dismissAlarm();
}

// Presses and lets go of the space bar through XTEST; returns when the X server has both.
double pressSpace()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_setup_t *setup = xcb_get_setup(c);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, first, uint8_t(count)), nullptr);
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t space = 0;
    for (int i = 0; i < count * map->keysyms_per_keycode && !space; ++i) {
        if (syms[i] == 0x20)
            space = xcb_keycode_t(first + i / map->keysyms_per_keycode);
    }
    std::free(map);
    xcb_test_fake_input(c, XCB_KEY_PRESS, space, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, space, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip: the server has taken both events once it answers.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const double at = bootMs();
    xcb_disconnect(c);
    return at;
}

void idle(pid_t pid, double seconds, const std::string &mode)
{
    sleepMs(3000);
    if (mode == "count" || mode == "hidden") {
        typeSeconds("3600");
        shell("xdotool key space");
        sleepMs(2000);
        if (mode == "hidden") {
            shell(std::string("xdotool search --onlyvisible --name ") + mainWindow +
                  " windowunmap --sync");
            sleepMs(2000);
        }
    } else if (mode == "ring") {
        typeSeconds("1");
        shell("xdotool key space");
        waitForAlarm();
        sleepMs(1000);
    }
    const pid_t x = pidFrom("BENCH_X_PID");
    const std::vector<pid_t> sound = pidsFrom("BENCH_SOUND_PID");
    const Threads p0 = threads(pid), x0 = threads(x);
    std::vector<Threads> s0;
    for (pid_t server : sound)
        s0.push_back(threads(server));
    sleepMs(seconds * 1000);
    const Usage p = between(p0, threads(pid)), xs = between(x0, threads(x));
    std::vector<Usage> each;
    Usage s;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        each.push_back(between(s0[i], threads(sound[i])));
        s.cpuNs += each.back().cpuNs;
        s.wakeups += each.back().wakeups;
    }
    const auto cpu = [seconds](const Usage &u) { return u.cpuNs / 1e9 / seconds * 100; };
    const auto rate = [seconds](long n) { return double(n) / seconds; };
    std::printf("%.5f %.3f %.3f %.5f %.3f %.5f %.3f", cpu(p), rate(p.wakeups), rate(p.preemptions),
                cpu(xs), rate(xs.wakeups), cpu(s), rate(s.wakeups));
    if (each.size() > 1) {
        for (const Usage &u : each)
            std::printf(" %.5f %.3f", cpu(u), rate(u.wakeups));
    }
    std::printf("\n");
    if (mode == "ring")
        dismissAlarm();
}

void late(int rounds)
{
    Monitor monitor;
    sleepMs(1500);
    const std::vector<double> clicks = monitor.writeClicks(24);
    std::mt19937 random(7);
    std::vector<double> due;
    // The span is typed as its user would, with the decimal separator of their locale.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", nullptr);
    const char separator = user ? *nl_langinfo_l(RADIXCHAR, user) : '.';
    for (int r = 0; r < rounds; ++r) {
        // In whole milliseconds, so that the span typed is the one the alarm counts down.
        const int spanMs = std::uniform_int_distribution<int>(1000, 2000)(random);
        char text[32];
        std::snprintf(text, sizeof(text), "%.3f", spanMs / 1000.0);
        std::string typed(text);
        std::replace(typed.begin(), typed.end(), '.', separator);
        typeSeconds(typed);
        // A random phase of the second, so that the press falls anywhere in it.
        sleepMs(std::uniform_real_distribution<double>(0, 1000)(random));
        due.push_back(pressSpace() + spanMs);
        waitForAlarm();
        sleepMs(1200);
        dismissAlarm();
        sleepMs(300);
    }
    if (user)
        freelocale(user);
    const Monitor::Heard heard = monitor.heard(clicks);
    std::printf("offset %.3f\n", heard.offset);
    for (double d : due)
        std::printf("late %.3f\n", firstOnsetAfter(heard.onsets, d) - d);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string what = argv[1];
    const Started started = start(argv[2]);
    const pid_t pid = started.pid;
    if (what == "startup") {
        std::printf("%.2f %.2f %.2f %.2f\n", started.mappedMs, started.mappedCpuMs, started.drawnMs,
                    started.drawnCpuMs);
    } else if (what == "memory") {
        sleepMs(10000);
        printMemory(pid, "");
    } else if (what == "rings" && argc >= 4) {
        sleepMs(2000);
        const int n = std::atoi(argv[3]);
        for (int i = 0; i < n; ++i) {
            ringOnce();
            if (i == 0)
                printMemory(pid, "first ");
        }
        printMemory(pid, "after ");
    } else if (what == "idle" && argc >= 4) {
        idle(pid, std::atof(argv[3]), argc >= 5 ? argv[4] : "");
    } else if (what == "late" && argc >= 4) {
        late(std::atoi(argv[3]));
    }
    stop(pid);
    return 0;
}
