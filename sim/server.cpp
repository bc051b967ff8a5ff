#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bitbang_protocol.h"
#include "sim_log.h"

namespace qsim {

namespace {

// Owns one file descriptor.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value = -1) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { if (fd >= 0) ::close(fd); }
};

constexpr std::size_t kReceiveBlock = 64 * 1024;

}  // namespace

int open_listener(const ListenAddress& address, int& bound_port) {
    bound_port = 0;
    if (address.unix_socket) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (address.path.size() >= sizeof(sa.sun_path)) { ::close(fd); errno = ENAMETOOLONG; return -1; }
        std::memcpy(sa.sun_path, address.path.c_str(), address.path.size() + 1);
        ::unlink(address.path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, 1) < 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(address.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, 1) < 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    bound_port = ntohs(sa.sin_port);
    return fd;
}

namespace {

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Wait until fd is readable; false when a stop was requested.
bool wait_readable(int fd, volatile const int& stop_requested) {
    while (!stop_requested) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 200);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
    return false;
}

void serve_connection(Board& board, int fd, volatile const int& stop_requested) {
    std::vector<char> block(kReceiveBlock);
    std::string replies;
    while (wait_readable(fd, stop_requested)) {
        ssize_t n = ::recv(fd, block.data(), block.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        replies.clear();
        BitbangResult result = apply_bitbang(board, block.data(), static_cast<std::size_t>(n), replies);
        if (!replies.empty() && !send_all(fd, replies)) return;
        if (result.quit) return;
    }
}

}  // namespace

void serve_clients(Board& board, int listener, bool tcp, volatile const int& stop_requested) {
    while (wait_readable(listener, stop_requested)) {
        FileDescriptor client(::accept(listener, nullptr, nullptr));
        if (client.fd < 0) continue;
        if (tcp) {
            int one = 1;
            ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        log_event("client connected");
        serve_connection(board, client.fd, stop_requested);
        log_event("client disconnected");
    }
}

int serve_board(Board& board, const ListenAddress& address, volatile const int& stop_requested) {
    int bound_port = 0;
    FileDescriptor listener(open_listener(address, bound_port));
    if (listener.fd < 0) {
        std::fprintf(stderr, "quillox-sim: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    if (!address.unix_socket && address.port == 0) {
        std::printf("%d\n", bound_port);
        std::fflush(stdout);
    }
    serve_clients(board, listener.fd, !address.unix_socket, stop_requested);
    if (address.unix_socket) ::unlink(address.path.c_str());
    return 0;
}

}  // namespace qsim
