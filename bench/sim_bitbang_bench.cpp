// Simulated JTAG bits per second through quillox-sim's remote_bitbang socket (TCP on
// 127.0.0.1), as a client that batches its requests the way OpenOCD does sees it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "bitbang_protocol.h"
#include "server.h"
#include "tap_chain.h"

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

// The same characters through a --chain of four TAPs: the chain's slower per-character path.
void BM_BoardClockOnlyChain(benchmark::State& state) {
    qsim::Board board;
    qsim::ChainLayout layout;
    std::string error;
    qsim::parse_chain_spec("bypass:3,bscan:8:0x0A5B3093:40,chip,bypass:5", layout, error);
    board.set_chain(std::make_unique<qsim::TapChain>(layout));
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
BENCHMARK(BM_BoardClockOnlyChain);

// The characters a host sends to drive the core in debug state: TCK low, then TCK high,
// with 'R' where TDO is wanted either between the two (as OpenOCD's bitbang layer does)
// or after them (as quillox does; TDO then still holds what the falling edge put out).
struct HostStream {
    std::string out;
    int chain = -1;
    bool read_after_rising_edge = false;

    void clock(int tms, int tdi, bool read = false) {
        out.push_back(static_cast<char>('0' + (tms << 1) + tdi));
        if (read && !read_after_rising_edge) out.push_back('R');
        out.push_back(static_cast<char>('4' + (tms << 1) + tdi));
        if (read && read_after_rising_edge) out.push_back('R');
    }
    void reset() {
        for (int i = 0; i < 5; ++i) clock(1, 0);
        clock(0, 0);
    }
    void scan_ir(unsigned instruction) {  // from Run-Test/Idle back to it
        clock(1, 0); clock(1, 0); clock(0, 0); clock(0, 0);
        for (int i = 0; i < 4; ++i) clock(i == 3, static_cast<int>((instruction >> i) & 1), true);
        clock(1, 0); clock(0, 0);
    }
    void scan_dr(std::uint64_t value, int bits) {  // value bit 0 shifted first, every bit read
        clock(1, 0); clock(0, 0); clock(0, 0);
        for (int i = 0; i < bits; ++i) clock(i + 1 == bits, static_cast<int>((value >> i) & 1), true);
        clock(1, 0); clock(0, 0);  // Update-DR, then one clock in Run-Test/Idle
    }
    void select_chain(int n) {
        if (n == chain) return;
        scan_ir(0x2);
        scan_dr(static_cast<std::uint64_t>(n), 4);
        scan_ir(0xC);
        chain = n;
    }
    void ice_write(unsigned reg, std::uint32_t value) {
        select_chain(2);
        scan_dr(value | static_cast<std::uint64_t>(reg) << 32 | std::uint64_t{1} << 37, 38);
    }
    void ice_read(unsigned reg) {
        select_chain(2);
        scan_dr(static_cast<std::uint64_t>(reg) << 32, 38);
        scan_dr(0, 38);
    }
    void exec(std::uint32_t word) {  // BREAKPT clear, the word from bit 31 down
        select_chain(1);
        std::uint64_t frame = 0;
        for (int i = 0; i < 32; ++i) frame |= static_cast<std::uint64_t>((word >> (31 - i)) & 1) << (1 + i);
        scan_dr(frame, 33);
    }
};

// A debug-state transfer through scan chain 1 as a memory or register read does it:
// store-multiple blocks read out word by word, with a status poll on chain 2 between them.
void BM_DebugTransferStream(benchmark::State& state) {
    constexpr std::uint32_t kNop = 0xE1A00000, kStoreAll = 0xE880FFFF;  // STMIA R0, {R0-R15}
    qsim::Board board{still_core()};
    HostStream setup;
    setup.reset();
    setup.ice_write(0x00, 0x2);  // debug request
    setup.ice_write(0x00, 0x0);
    std::string replies;
    qsim::apply_bitbang(board, setup.out.data(), setup.out.size(), replies);
    if (!board.core().in_debug()) { state.SkipWithError("the core did not halt"); return; }

    HostStream block;
    block.chain = 2;
    block.read_after_rising_edge = state.range(0) != 0;
    for (int round = 0; round < 8; ++round) {
        for (std::uint32_t word : {kStoreAll, kNop, kNop}) block.exec(word);
        for (int i = 0; i < 16; ++i) block.exec(kNop);
        block.ice_read(0x01);
    }
    for (auto _ : state) {
        replies.clear();
        qsim::apply_bitbang(board, block.out.data(), block.out.size(), replies);
        benchmark::DoNotOptimize(replies.data());
    }
    if (!board.core().in_debug()) state.SkipWithError("the core left debug state");
    state.SetItemsProcessed(static_cast<std::int64_t>(block.out.size()) * state.iterations());
    state.counters["seconds_per_character"] = benchmark::Counter(
        static_cast<double>(block.out.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DebugTransferStream)->Arg(0)->Arg(1);  // 0: OpenOCD's order, 1: quillox's

}  // namespace

BENCHMARK_MAIN();
