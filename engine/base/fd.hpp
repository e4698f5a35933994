#pragma once
// An owned file descriptor, closed when it goes out of scope on every way out, and the read
// that a signal does not cut short.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zort {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    /// Closes now and returns 0 or the errno of close(2), for callers that must report it.
    int close() {
        if (fd_ < 0) return 0;
        int r = ::close(std::exchange(fd_, -1));
        return r == 0 ? 0 : errno;
    }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

/// One read(2) of at most `n` bytes into `buf`, started again whenever a signal interrupts it
/// before a byte arrives (EINTR): the number of bytes read (0 at the end of the file), or -1
/// with errno set to the read's own error.
inline ssize_t readRetrying(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace zort
