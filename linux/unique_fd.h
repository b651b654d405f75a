#pragma once
// A file descriptor that closes itself: the command's checks open pictures and sockets and
// return early from many places.

#include <unistd.h>

class unique_fd {
  public:
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};
