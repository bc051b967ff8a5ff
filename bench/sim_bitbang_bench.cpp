// Simulated JTAG bits per second through quillox-sim's remote_bitbang socket (TCP on
// 127.0.0.1), as a client that batches its requests the way OpenOCD does sees it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "bitbang_protocol.h"
#include "server.h"

namespace {

qsim::BoardOptions still_core() {
    qsim::BoardOptions options;
    options.still = true;  // the bits alone are measured, not a running core beside them
    return options;
}

struct ServedBoard {
    qsim::Board board{still_core()};
    volatile int stop = 0;
    int listener = -1;
    int port = 0;
    std::thread thread;
    ServedBoard() {
        qsim::ListenAddress address;
        listener = qsim::open_listener(address, port);
        thread = std::thread([this] { qsim::serve_clients(board, listener, true, stop); });
    }
    ~ServedBoard() {
        stop = 1;
        thread.join();
        ::close(listener);
    }
};

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) { ::close(fd); return -1; }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One block: `scans` 38-bit chain-2 style data scans from Run-Test/Idle, each bit written
// with TCK low, read, and written with TCK high; returns the number of TCK cycles.
std::size_t build_block(std::string& out, int scans) {
    std::size_t cycles = 0;
    auto tck = [&](int tms, int tdi, bool read) {
        out.push_back(static_cast<char>('0' + (tms << 1) + tdi));
        if (read) out.push_back('R');
        out.push_back(static_cast<char>('4' + (tms << 1) + tdi));
        ++cycles;
    };
    for (int s = 0; s < scans; ++s) {
        tck(1, 0, false); tck(0, 0, false); tck(0, 0, false);        // to Shift-DR
        for (int bit = 0; bit < 38; ++bit) tck(bit == 37, bit & 1, true);
        tck(1, 0, false); tck(0, 0, false);                          // Update-DR, Run-Test/Idle
    }
    return cycles;
}

void BM_RemoteBitbangThroughput(benchmark::State& state) {
    ServedBoard served;
    int fd = connect_to(served.port);
    if (fd < 0) { state.SkipWithError("cannot connect"); return; }
    std::string block;
    // Reset the TAP, select chain 2 would need more; a bypass-free IDCODE register suffices.
    std::size_t cycles = build_block(block, static_cast<int>(state.range(0)));
    std::size_t reads = 0;
    for (char c : block) reads += c == 'R';
    std::vector<char> answers(reads);
    std::size_t total_cycles = 0;
    for (auto _ : state) {
        if (::send(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) {
            state.SkipWithError("send failed");
            break;
        }
        std::size_t got = 0;
        while (got < reads) {
            ssize_t n = ::recv(fd, answers.data() + got, reads - got, 0);
            if (n <= 0) { state.SkipWithError("recv failed"); break; }
            got += static_cast<std::size_t>(n);
        }
        total_cycles += cycles;
    }
    ::send(fd, "Q", 1, 0);
    ::close(fd);
    state.counters["tck_cycles_per_second"] = benchmark::Counter(static_cast<double>(total_cycles), benchmark::Counter::kIsRate);
    state.counters["bytes_per_block"] = static_cast<double>(block.size());
}
BENCHMARK(BM_RemoteBitbangThroughput)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

// The board alone, without the socket: the cost of one simulated TCK cycle.
void BM_BoardClockOnly(benchmark::State& state) {
    qsim::Board board;
    std::string block;
    std::size_t cycles = build_block(block, 256);
    std::string replies;
    for (auto _ : state) {
        replies.clear();
        qsim::apply_bitbang(board, block.data(), block.size(), replies);
        benchmark::DoNotOptimize(replies.data());
    }
    state.counters["tck_cycles_per_second"] =
        benchmark::Counter(static_cast<double>(cycles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoardClockOnly);

}  // namespace

BENCHMARK_MAIN();
