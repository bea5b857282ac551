/*
 * Reads and writes whole correction files through POSIX calls. A small descriptor owner closes
 * each file on every return path. Reads fill a scratch buffer so the caller's buffer changes only
 * on success; writes go to a temporary file in the same folder that is synced, closed and renamed
 * over the target.
 */
#include "calibration/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            (void)close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }
    // Closes now and reports whether the close succeeded (a failed close may mean lost data).
    [[nodiscard]] bool Close()
    {
        // The descriptor is dropped before closing, so the destructor never closes it again, even
        // when this close fails.
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }

private:
    int m_fd;
};

}  // namespace

bool ReadWholeFile(const std::string& path, uint8_t* out, std::size_t size)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file test below
    // then rejects it.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != size) {
        return false;
    }
    std::vector<uint8_t> contents(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(file.Get(), contents.data() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 before size bytes means the file shrank after fstat.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    std::memcpy(out, contents.data(), size);
    return true;
}

bool WriteFileAtomically(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::string temporary = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX in place, so temporary names the created file for the rename
    // and unlink.
    FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        return false;
    }
    // mkostemp creates the file readable by its owner only.
    bool written = fchmod(file.Get(), 0644) == 0;
    std::size_t done = 0;
    while (written && done < size) {
        const ssize_t n = write(file.Get(), data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 counts as failure, so the loop cannot spin.
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    written = written && fsync(file.Get()) == 0;
    // Close is evaluated first, so the descriptor is closed even after an earlier failure.
    written = file.Close() && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        (void)unlink(temporary.c_str());
        return false;
    }
    return true;
}
