// Pinning the two threads of a blocking exchange to two fixed cores, so that
// a request and its floor are measured on the same pair of cores.
//
//   const lumora_bench::CorePair cores = lumora_bench::PickCores();
//   lumora_bench::PinnedThread requester(cores.requester);  // this thread
//   lumora_bench::PinThreadsNamed("mr-cpm", cores.answerer);  // a worker
//
// The cores are the last two the process may run on, or the two numbers of
// LUMORA_BENCH_CPUS ("3,5"). Where the machine refuses affinity (or has one
// core), nothing is pinned and the helpers report false: the figures are
// then those of unpinned threads.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumora_bench {

// -1: not pinned.
struct CorePair {
    int requester = -1;
    int answerer = -1;
    bool Pinned() const { return requester >= 0 && answerer >= 0; }
};

inline CorePair PickCores()
{
    CorePair pair;
    if (const char* chosen = std::getenv("LUMORA_BENCH_CPUS")) {
        int a = -1;
        int b = -1;
        if (std::sscanf(chosen, "%d,%d", &a, &b) == 2 && a >= 0 && b >= 0 && a != b &&
            a < CPU_SETSIZE && b < CPU_SETSIZE) {
            pair.requester = a;
            pair.answerer = b;
        }
        return pair;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return pair;
    }
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() >= 2) {
        pair.requester = cpus[cpus.size() - 2];
        pair.answerer = cpus[cpus.size() - 1];
    }
    return pair;
}

// Pins the thread `tid` (0: the calling thread) to `cpu`; false when refused.
inline bool PinThread(pid_t tid, int cpu)
{
    if (cpu < 0) {
        return false;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(tid, sizeof(one), &one) == 0;
}

// The threads of this process whose name is `name` (as set with
// pthread_setname_np).
inline std::vector<pid_t> ThreadsNamed(const char* name)
{
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0) {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        char comm[64] = {};
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            if (std::fgets(comm, sizeof(comm), f) == nullptr) {
                comm[0] = 0;
            }
            std::fclose(f);
        }
        comm[std::strcspn(comm, "\n")] = 0;
        if (std::strcmp(comm, name) == 0) {
            found.push_back(tid);
        }
    }
    closedir(tasks);
    return found;
}

// Pins every thread named `name`; false when none was found or one was
// refused.
inline bool PinThreadsNamed(const char* name, int cpu)
{
    const std::vector<pid_t> threads = ThreadsNamed(name);
    bool pinned = !threads.empty();
    for (const pid_t tid : threads) {
        pinned = PinThread(tid, cpu) && pinned;
    }
    return pinned;
}

// Pins the calling thread to `cpu` while it lives and gives it back the
// cores it had before.
class PinnedThread {
public:
    explicit PinnedThread(int cpu)
    {
        CPU_ZERO(&m_before);
        m_restore = sched_getaffinity(0, sizeof(m_before), &m_before) == 0;
        m_pinned = PinThread(0, cpu);
    }
    ~PinnedThread()
    {
        if (m_pinned && m_restore) {
            sched_setaffinity(0, sizeof(m_before), &m_before);
        }
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

    bool Pinned() const { return m_pinned; }

private:
    cpu_set_t m_before;
    bool m_restore = false;
    bool m_pinned = false;
};

}  // namespace lumora_bench
