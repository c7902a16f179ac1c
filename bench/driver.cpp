// Measures a program from the outside, under the X server in DISPLAY:
//   driver startup <program>              ms from exec to its first window mapped
//   driver memory <program>               peak and steady RSS and PSS after 10 s, in KiB
//   driver idle <program> <seconds> [count]
//                                         CPU % of a core, wake-ups (voluntary context
//                                         switches: a thread that slept is woken) and
//                                         preemptions (involuntary ones) per second, all
//                                         threads; with "count" a one-hour countdown runs
//                                         meanwhile, typed and started by xdotool
// The program may be given with arguments, separated by blanks. Each prints one line of numbers.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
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

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

// Starts the program and returns once its first window is mapped; the time it took in ms.
pid_t startMapped(const char *program, double *tookMs)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    pid_t pid = 0;
    std::istringstream words(program);
    std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const double start = nowMs();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        std::exit(1);
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped)
            break;
    }
    *tookMs = nowMs() - start;
    xcb_disconnect(c);
    return pid;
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
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0)
            return std::strtol(line.c_str() + name.size(), nullptr, 10);
    }
    return -1;
}

// CPU time in nanoseconds and context switches, summed over all threads.
void usage(pid_t pid, double *cpuNs, long *wakeups, long *preemptions)
{
    *cpuNs = 0;
    *wakeups = 0;
    *preemptions = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *dir = opendir(tasks.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = tasks + "/" + entry->d_name;
            std::ifstream schedstat(task + "/schedstat");
            double ns = 0;
            schedstat >> ns;
            *cpuNs += ns;
            *wakeups += field(task + "/status", "voluntary_ctxt_switches:");
            *preemptions += field(task + "/status", "nonvoluntary_ctxt_switches:");
        }
        closedir(dir);
    }
}

void sleepMs(double ms)
{
    std::this_thread::sleep_for(std::chrono::microseconds(long(ms * 1000)));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string what = argv[1];
    double took = 0;
    const pid_t pid = startMapped(argv[2], &took);
    if (what == "startup") {
        std::printf("%.1f\n", took);
    } else if (what == "memory") {
        sleepMs(10000);
        const std::string proc = "/proc/" + std::to_string(pid);
        std::printf("%ld %ld %ld\n", field(proc + "/status", "VmHWM:"),
                    field(proc + "/status", "VmRSS:"), field(proc + "/smaps_rollup", "Pss:"));
    } else if (what == "idle" && argc >= 4) {
        sleepMs(3000);
        if (argc >= 5 && std::string(argv[4]) == "count") {
            // The window takes the keys (there is no window manager to give it the focus):
            // Tab from «Поехали» to the hours, type 1, back to the button, press it.
            std::system("xdotool search --onlyvisible --name '^Будильник$' windowfocus --sync "
                        "key --delay 30 Tab ctrl+a 1 shift+Tab space");
            sleepMs(2000);
        }
        double cpu0 = 0, cpu1 = 0;
        long wakeups0 = 0, wakeups1 = 0, preemptions0 = 0, preemptions1 = 0;
        usage(pid, &cpu0, &wakeups0, &preemptions0);
        const double seconds = std::atof(argv[3]);
        sleepMs(seconds * 1000);
        usage(pid, &cpu1, &wakeups1, &preemptions1);
        const double cpu = (cpu1 - cpu0) / 1e9 / seconds * 100;
        std::printf("%.4f %.2f %.2f\n", cpu, double(wakeups1 - wakeups0) / seconds,
                    double(preemptions1 - preemptions0) / seconds);
    }
    stop(pid);
    return 0;
}
