// Helpers of the fuzz targets: the input as a file that libxml2 opens by
// path (an anonymous memory file), and a check that an input leaves no
// framework handle behind.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wqcore/wqtesting.h"

namespace lumora_fuzz {

// The input bytes behind a path of their own, for the life of the object.
class InputFile {
public:
    InputFile(const uint8_t* data, size_t size)
    {
        m_fd = memfd_create("lumora-fuzz", MFD_CLOEXEC);
        if (m_fd < 0) {
            std::abort();
        }
        size_t written = 0;
        while (written < size) {
            const ssize_t n = write(m_fd, data + written, size - written);
            if (n <= 0) {
                std::abort();
            }
            written += static_cast<size_t>(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~InputFile() { close(m_fd); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Path() const { return m_path; }
    std::wstring WidePath() const { return std::wstring(m_path.begin(), m_path.end()); }

private:
    int m_fd = -1;
    std::string m_path;
};

// Aborts when an input changed the number of live framework handles.
class HandleCheck {
public:
    HandleCheck() { WqTestGetLiveCounts(&m_before); }
    ~HandleCheck()
    {
        WqLiveCounts after{};
        WqTestGetLiveCounts(&after);
        if (after.strings != m_before.strings || after.arrays != m_before.arrays ||
            after.refs != m_before.refs) {
            std::fprintf(stderr, "live framework handles changed: strings %lld -> %lld\n",
                         static_cast<long long>(m_before.strings),
                         static_cast<long long>(after.strings));
            std::abort();
        }
    }
    HandleCheck(const HandleCheck&) = delete;
    HandleCheck& operator=(const HandleCheck&) = delete;

private:
    WqLiveCounts m_before{};
};

}  // namespace lumora_fuzz
