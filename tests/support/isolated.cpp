// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Runs one test in a session of its own, so that tests can run side by side:
//   isolated <bus configuration> <command> [argument...]
// The test gets a folder of its own for its temporary files and its runtime folder, a session
// bus of its own with that configuration, no system bus and no display. Whatever the test
// leaves running when it ends, however it ends, is ended here: every process it starts, even
// one started detached, becomes this program's child once its parent has gone, and an unreaped
// child of ours is surely ours to signal. The test itself and the bus die with this program.
// Exits as the test did.

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

pid_t testPid = 0;

void forward(int signal)
{
    if (testPid > 0)
        kill(testPid, signal);
}

// Forks a child that dies with this program, and runs the command in it.
pid_t spawn(const std::vector<std::string> &command, int output = -1)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        std::signal(signal, SIG_DFL);
    if (output >= 0)
        dup2(output, STDOUT_FILENO);
    std::vector<char *> arguments;
    for (const std::string &argument : command)
        arguments.push_back(const_cast<char *>(argument.c_str()));
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    std::fprintf(stderr, "isolated: %s: %s\n", arguments[0], std::strerror(errno));
    _exit(127);
}

// This program's children, by the kernel's list of them for each of its threads.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (pid_t pid = 0; list >> pid;)
        found.push_back(pid);
    return found;
}

// Reaps what has ended; the test's own status when it is among them.
void reap(int *testStatus, bool block)
{
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, block ? 0 : WNOHANG);
        if (pid <= 0)
            return;
        if (pid == testPid) {
            *testStatus = status;
            testPid = -1;
            if (block)
                return;
        }
    }
}

// Ends every process still running below this one, asked first and killed after half a
// second; the orphans of those that end come to this program in turn. Returns those ended.
std::set<pid_t> endTheRest(int *testStatus)
{
    std::set<pid_t> ended;
    for (int round = 0;; ++round) {
        reap(testStatus, false);
        const std::vector<pid_t> left = children();
        if (left.empty())
            return ended;
        for (pid_t pid : left)
            kill(pid, round < 20 ? SIGTERM : SIGKILL);
        ended.insert(left.begin(), left.end());
        usleep(round < 20 ? 25'000 : 5'000);
    }
}

bool mountedBelow(const std::string &folder)
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point.rfind(folder + '/', 0) == 0)
            return true;
    }
    return false;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: isolated <bus configuration> <command> [argument...]\n");
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Whoever ran the test is gone: the test ends as if asked to.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/budilnik-test.XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::perror("isolated: a folder of the test's own");
        return 1;
    }
    const std::string runtime = folder + "/runtime";
    const std::string temporary = folder + "/tmp";
    mkdir(runtime.c_str(), 0700);
    mkdir(temporary.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TMPDIR", temporary.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder + "/no-system-bus").c_str(), 1);
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "XAUTHORITY",
                             "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
        unsetenv(name);

    int status = 1 << 8;
    int address[2];
    if (pipe2(address, O_CLOEXEC) != 0) {
        std::perror("isolated: pipe");
        return 1;
    }
    const pid_t bus = spawn({"dbus-daemon", std::string("--config-file=") + argv[1], "--nofork",
                             "--nopidfile", "--print-address=1"},
                            address[1]);
    close(address[1]);
    std::string line;
    char c = 0;
    while (read(address[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(address[0]);
    if (bus > 0 && !line.empty()) {
        setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            std::signal(signal, forward);
        testPid = spawn(std::vector<std::string>(argv + 2, argv + argc));
        while (testPid > 0)
            reap(&status, true);
    } else {
        std::fprintf(stderr, "isolated: the session bus did not start\n");
    }

    std::set<pid_t> left = endTheRest(&status);
    left.erase(bus);
    if (!left.empty())
        std::fprintf(stderr, "isolated: ended %zu processes the test left running\n", left.size());
    if (mountedBelow(folder))
        std::fprintf(stderr, "isolated: %s is left, as a file system is still mounted there\n",
                     folder.c_str());
    else
        nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);

    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
