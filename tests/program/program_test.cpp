// Whole-program tests: build/quillox run as a user runs it, against the small
// remote_bitbang test server (one TAP that answers IDCODE).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace quillox {

namespace fs = std::filesystem;

namespace {

const std::string kUsage =
    "Usage: quillox [options] command\n\nOptions:\n-a adapter JTAG adapter name\n-v         Verbose output\n"
    "-w file    Write the JTAG pins to file as a waveform (VCD)\n"
    "-b board   Board name or board file [quillox-sim]; -b list shows the known boards\n"
    "-D name=value Define $name for batch files (at most 32)\n"
    "-q         Quiet: no JTAG trace on standard output or in the trace log\n"
    "-l file    Write the trace log to file instead of log.txt\n"
    "-?         Show this text (status 1)\n"
    "--help     Show this text on standard output (status 0)\n"
    "--version  Show the version\n"
    "-H dir     Semihosting: the program's host files are in dir [working directory]\n"
    "-X         Semihosting: let the program run host commands (SYS_SYSTEM)\n\n"
    "Commands:\n"
    "BATCH file [label]       Run batch file [starting at label]\n"
    "CONTINUE [addr]          Continue target execution [at addr]\n"
    "DEVICE [id]              Read device identifier [and compare]\n"
    "FLASH base [offs [data]] Erase flash sector [and fill with data]\n"
    "HALT                     Stop target execution\n"
    "KIVOFLASH -t|-e|-r|-w file Test, erase, read back or write the on-chip flash\n"
    "LOAD addr [num [data]]   Read one [or num] words from addr [and compare to data]\n"
    "MODE [item[=value]]      Show all [or specified] items [or set to value]\n"
    "NOTE [words]             Write the words on the standard error stream\n"
    "RESET                    Target hardware reset\n"
    "SAVE addr [data]         Write default [or data] in target addr\n"
    "UPDATE file              Read an update file (no transfer is defined: fails)\n"
    "WAIT [ms]                Wait ms milliseconds [1000]\n"
    "GDB [port]               Serve GDB on 127.0.0.1:port [3333] until Ctrl-C\n"
    "In batch files only:\n"
    "JUMP [label]             Go on at label [skip the next line]\n"
    "ONERR [label]            After a failure: go on at label [skip the next line]\n"
    "QUIT [n]                 End the batch file [as failed when n is not 0]\n"
    "More commands, anywhere:\n"
    "PROGRAM file[@addr] [verify] [reset] Write an ELF, HEX or binary image into the board's flash and RAM\n"
    "RUN [addr] [-- words]    Run [from addr] serving semihosting until the program exits\n"
    "SCAN                     List the TAPs on the JTAG chain [and compare with the board's]\n"
    "SVF file [tap]           Play an SVF file against the chain [or one TAP of the board]\n"
    "XSVF file [tap]          Play an XSVF file against the chain [or one TAP of the board]\n";

}  // namespace

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("quillox-program-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    server_ =
        std::make_unique<BackgroundProcess>(std::vector<std::string>{build_directory() + "/quillox_test_rbb_server"});
    const std::string port = server_->read_line();
    ASSERT_FALSE(port.empty());
    adapter_ = "tcp:127.0.0.1:" + port;
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(directory_);
  }

  // Runs quillox in the test's directory with the given words (no adapter added).
  ProcessResult quillox(std::vector<std::string> words, ProcessOptions options = {}) {
    words.insert(words.begin(), build_directory() + "/quillox");
    options.working_directory = directory_.string();
    return run_process(words, options);
  }
  // The same, with the test server as the adapter.
  ProcessResult quillox_on_server(std::vector<std::string> words, ProcessOptions options = {}) {
    words.insert(words.begin(), {"-a", adapter_});
    return quillox(std::move(words), std::move(options));
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(directory_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(directory_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& name) { return fs::exists(directory_ / name); }

  fs::path directory_;
  std::unique_ptr<BackgroundProcess> server_;
  std::string adapter_;
};

TEST_F(Program, UsageAndOptionErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string standard_error;
  };
  const std::vector<Case> cases{
      {{}, kUsage},
      {{"-v"}, "QUILLOX 1.2.5\n" + kUsage},
      {{"-v", "-v"}, "QUILLOX 1.2.5\n" + kUsage},
      {{"-?"}, kUsage},
      {{"-x", "HALT"}, "Illegal option -x\n" + kUsage},
      {{"-a"}, "Missing argument with option -a\n" + kUsage},
      {{"-a", "HALT"}, kUsage},
      {{"-a", std::string(256, 'n'), "NOTE"}, "Adapter name longer than 255 characters\n"},
      {{"-w"}, "Missing argument with option -w\n" + kUsage},
      {{"-w", "pins.vcd"}, kUsage},
  };
  for (const Case& c : cases) {
    fs::remove(directory_ / "log.txt");
    ProcessResult result = quillox(c.words);
    EXPECT_EQ(result.exit_status, 1) << testing::PrintToString(c.words);
    EXPECT_EQ(result.standard_error, c.standard_error) << testing::PrintToString(c.words);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_TRUE(exists("log.txt"));
    EXPECT_EQ(read("log.txt"), "");
  }
}

TEST_F(Program, DefinesAreLimitedToThirtyTwo) {
  std::vector<std::string> words;
  for (int i = 0; i < 32; ++i) words.insert(words.end(), {"-D", "N" + std::to_string(i) + "=" + std::to_string(i)});
  words.insert(words.end(), {"-a", adapter_, "NOTE", "ok"});
  EXPECT_EQ(quillox(words).exit_status, 0);
  words.insert(words.begin(), {"-D", "ONE=TOO_MANY"});
  ProcessResult result = quillox(words);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "Too many defines\n");
}

TEST_F(Program, AdapterFailures) {
  ProcessResult unknown = quillox({"-a", "lpt4", "NOTE", "x"});
  EXPECT_EQ(unknown.exit_status, 3);
  EXPECT_EQ(unknown.standard_error, "Unknown device lpt4 for direct access\nFailed to initialize lpt4\n");

  // Nothing listens on port 1: the reason, then the failure, for NOTE too.
  ProcessResult refused = quillox({"-a", "tcp:127.0.0.1:1", "NOTE", "x"});
  EXPECT_EQ(refused.exit_status, 3);
  EXPECT_EQ(refused.standard_error,
            "Cannot connect to 127.0.0.1:1: Connection refused\nFailed to initialize tcp:127.0.0.1:1\n");
}

TEST_F(Program, AdapterNamedByBase) {
  // A base that cannot be a port's is a malformed value: refused before
  // anything is opened, as a usage error.
  for (const char* base : {"0x0", "0x10000"}) {
    ProcessResult refused = quillox({"-a", base, "NOTE", "x"});
    EXPECT_EQ(refused.exit_status, 1) << base;
    EXPECT_EQ(refused.standard_error, std::string(base) + " cannot be a port base: give one from 0x1 to 0xFFFE\n");
  }
}

// Values of the forms beyond the port names that cannot be right: one message
// naming the fault, status 1, and nothing opened for them (no waveform file,
// an empty log, no connection tried).
TEST_F(Program, MalformedAdapterValuesAreUsageErrors) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"0x", "0x cannot be a port base: give one from 0x1 to 0xFFFE"},
      {"0X3BG", "0X3BG cannot be a port base: give one from 0x1 to 0xFFFE"},
      {"0xFFFF", "0xFFFF cannot be a port base: give one from 0x1 to 0xFFFE"},
      {"tcp:", "Bad adapter tcp:: give the remote_bitbang server as tcp:HOST:PORT"},
      {"tcp:127.0.0.1", "Bad adapter tcp:127.0.0.1: give the remote_bitbang server as tcp:HOST:PORT"},
      {"tcp:127.0.0.1:", "Bad adapter tcp:127.0.0.1:: give the remote_bitbang server as tcp:HOST:PORT"},
      {"tcp::3335", "Bad adapter tcp::3335: the host is missing (tcp:HOST:PORT)"},
      {"tcp:[]:3335", "Bad adapter tcp:[]:3335: the host is missing (tcp:HOST:PORT)"},
      {"tcp:127.0.0.1:0", "Bad adapter tcp:127.0.0.1:0: the port must be a number from 1 to 65535"},
      {"tcp:127.0.0.1:65536", "Bad adapter tcp:127.0.0.1:65536: the port must be a number from 1 to 65535"},
      {"tcp:127.0.0.1:33x", "Bad adapter tcp:127.0.0.1:33x: the port must be a number from 1 to 65535"},
      {"tcp:127.0.0.1:-1", "Bad adapter tcp:127.0.0.1:-1: the port must be a number from 1 to 65535"},
      {"tcp:127.0.0.1:0000000000000",
       "Bad adapter tcp:127.0.0.1:0000000000000: the port must be a number from 1 to 65535"},
      {"tcp:127.0.0.1:99999999999999999999",
       "Bad adapter tcp:127.0.0.1:99999999999999999999: the port must be a number from 1 to 65535"},
      {"unix:", "Bad adapter unix:: give the socket's path as unix:PATH"},
      {"unix:" + std::string(108, 's'),
       "Bad adapter unix:" + std::string(108, 's') + ": a socket's path has at most 107 characters"},
  };
  for (const auto& [value, message] : cases) {
    fs::remove(directory_ / "log.txt");
    ProcessResult result = quillox({"-w", "pins.vcd", "-a", value, "-v", "DEVICE"});
    EXPECT_EQ(result.exit_status, 1) << value;
    EXPECT_EQ(result.standard_error, "QUILLOX 1.2.5\n" + message + "\n") << value;
    EXPECT_EQ(result.standard_output, "") << value;
    EXPECT_FALSE(exists("pins.vcd")) << value;
    EXPECT_EQ(read("log.txt"), "") << value;
  }
  // The well-formed ones still reach their server: a port number with a
  // leading zero, the IPv6 form.
  const std::string port = adapter_.substr(adapter_.rfind(':') + 1);
  EXPECT_EQ(quillox({"-a", "tcp:127.0.0.1:0" + port, "DEVICE", "0x3F0F0F0F"}).exit_status, 0);
  ProcessResult v6 = quillox({"-a", "tcp:[::1]:" + port, "NOTE", "x"});
  EXPECT_EQ(v6.exit_status, 3);  // the test server listens on IPv4 only: tried, and failed as the adapter
  EXPECT_NE(v6.standard_error.find("::1:" + port + ": "), std::string::npos) << v6.standard_error;
}

TEST_F(Program, WaveformFile) {
  ProcessResult recorded = quillox_on_server({"-w", "pins.vcd", "DEVICE"});
  EXPECT_EQ(recorded.exit_status, 0);
  EXPECT_EQ(recorded.standard_error, "");
  const std::string wave = read("pins.vcd");
  EXPECT_EQ(wave.rfind("$timescale 1ns $end\n", 0), 0u);
  EXPECT_NE(wave.find("$var wire 1 % nRESET $end\n"), std::string::npos);
  EXPECT_EQ(wave.back(), '\n');

  // A file that cannot be created is reported; the run goes on without it.
  ProcessResult without = quillox_on_server({"-w", "no/such/folder/pins.vcd", "DEVICE"});
  EXPECT_EQ(without.exit_status, 0);
  EXPECT_EQ(without.standard_error,
            "Cannot create no/such/folder/pins.vcd (No such file or directory); running without a waveform\n");
  EXPECT_EQ(without.standard_output, recorded.standard_output);
  EXPECT_EQ(read("log.txt"), recorded.standard_output);

  // The adapter failing after the file was made: still a complete file.
  ProcessResult failed = quillox({"-w", "failed.vcd", "-a", "tcp:127.0.0.1:1", "DEVICE"});
  EXPECT_EQ(failed.exit_status, 3);
  EXPECT_NE(read("failed.vcd").find("$enddefinitions $end\n"), std::string::npos);
}

TEST_F(Program, VerboseShowsBannerAndPortLine) {
  ProcessResult result = quillox_on_server({"-v", "NOTE", "hello"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "QUILLOX 1.2.5\nWiggler at " + adapter_ + "\nhello \n");
  EXPECT_EQ(read("log.txt"), "");
}

TEST_F(Program, CommandResultsBecomeTheExitStatus) {
  ProcessResult unknown = quillox_on_server({"halted"});
  EXPECT_EQ(unknown.exit_status, 255);
  EXPECT_EQ(unknown.standard_error, "Unknown command HALTED\n");

  // Batch-only commands and macros do not exist on the command line.
  for (const char* word : {"QUIT", "JUMP", "o"}) EXPECT_EQ(quillox_on_server({word}).exit_status, 255) << word;
  EXPECT_EQ(quillox_on_server({"NOTE", "$HOME"}).standard_error, "$HOME \n");
  EXPECT_EQ(quillox_on_server({"--", "-v"}).standard_error, "Unknown command -V\n");
  EXPECT_EQ(quillox_on_server({"MODE", "x=1"}).exit_status, 0);
  EXPECT_EQ(quillox_on_server({"UPDATE"}).standard_error, "Syntax error\n");
}

TEST_F(Program, BatchFilesWithMacrosFromDefinesAndEnvironment) {
  write("inner.txt", "NOTE inner $WHO\r\nQUIT 3\r\nNOTE never\r\n");
  write("main.txt",
        "; a comment line\n"
        "NOTE start $WHO $FROM_ENV\n"
        "BATCH inner.txt\n"
        "ONERR failed\n"
        "NOTE not-run\n"
        "failed: NOTE branch taken\n"
        "JUMP end\n"
        "NOTE not-run-either\n"
        "end: QUIT\n");
  ProcessOptions options;
  options.environment = {"FROM_ENV=env-value", "WHO=env-loses"};
  ProcessResult result = quillox_on_server({"-D", "WHO=define", "BATCH", "main.txt"}, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "start define env-value \ninner define \nbranch taken \n");
}

TEST_F(Program, BatchStatuses) {
  write("noeol.txt", "NOTE a\nNOTE b");
  ProcessResult noeol = quillox_on_server({"BATCH", "noeol.txt"});
  EXPECT_EQ(noeol.exit_status, 255);
  EXPECT_EQ(noeol.standard_error, "a \n\nLine too long or EOL missing\n");

  write("fails.txt", "BOGUS\nNOTE never\n");
  EXPECT_EQ(quillox_on_server({"BATCH", "fails.txt"}).exit_status, 2);
  ProcessResult missing = quillox_on_server({"b", "nothere.txt"});
  EXPECT_EQ(missing.exit_status, 255);
  EXPECT_EQ(missing.standard_error, "Can't find nothere.txt\n");
}

TEST_F(Program, VerboseBatchEchoesEachLine) {
  write("v.txt", "NOTE one\nNOTE two\n");
  ProcessResult result = quillox_on_server({"-v", "BATCH", "v.txt"});
  EXPECT_EQ(result.standard_error,
            "QUILLOX 1.2.5\nWiggler at " + adapter_ + "\nv.txt(1): NOTE one\none \nv.txt(2): NOTE two\ntwo \n");
}

TEST_F(Program, TraceGoesToStandardOutputAndLogAlike) {
  ProcessResult result = quillox_on_server({"DEVICE"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.standard_output,
            "scan in instruction:  0111\n"
            "scan in data:\n00000000 00000000 00000000 00000000 \n");
  EXPECT_EQ(read("log.txt"), result.standard_output);

  ProcessResult verbose = quillox_on_server({"-v", "DEVICE", "0x3F0F0F0F"});
  EXPECT_EQ(verbose.standard_error, "QUILLOX 1.2.5\nWiggler at " + adapter_ + "\nTarget ID = 3F0F0F0F\n");
  EXPECT_EQ(read("log.txt"), verbose.standard_output);  // emptied on every run: one run's trace
}

TEST_F(Program, RunsWithoutALogThatCannotBeCreated) {
  fs::create_directory(directory_ / "log.txt");  // a directory where the log should go
  ProcessResult result = quillox_on_server({"DEVICE"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "Cannot create log.txt (Is a directory); running without a trace log\n");
  EXPECT_NE(result.standard_output.find("scan in instruction:  0111\n"), std::string::npos);
}

TEST_F(Program, UnixSocketAdapterReachesTheSimulator) {
  const fs::path socket = directory_ / "board.sock";
  BackgroundProcess sim({build_directory() + "/quillox-sim", "--unix", socket.string(), "--idcode", "0x1234567F"});
  ASSERT_TRUE(sim.started());
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(socket));

  ProcessResult result = quillox({"-a", "unix:" + socket.string(), "-v", "DEVICE", "0x1234567F"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "QUILLOX 1.2.5\nWiggler at unix:" + socket.string() + "\nTarget ID = 1234567F\n");
  EXPECT_EQ(sim.stop(), 0);
}

// What a script sees: 2 when a command returned 0 with check_failed set and
// nothing handled it; every other status as before.
TEST_F(Program, ExitStatusTellsAScriptWhatHappened) {
  write("fails.txt", "BOGUS\nNOTE never\n");
  write("handled.txt", "BATCH fails.txt\nONERR done\nNOTE skipped\ndone: NOTE handled\n");
  write("quit5.txt", "QUIT 5\n");
  write("quit0.txt", "QUIT 0\nNOTE never\n");
  write("mismatch.txt", "DEVICE 0x12345678\nNOTE after\n");
  write("inner-quit.txt", "BATCH quit5.txt\nNOTE outer goes on\n");
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  const std::vector<Case> cases{
      {{"DEVICE", "0x3F0F0F0F"}, 0},   {{"DEVICE", "0x12345678"}, 2},
      {{"BATCH", "fails.txt"}, 2},     {{"BATCH", "handled.txt"}, 0},
      {{"BATCH", "quit5.txt"}, 2},     {{"BATCH", "quit0.txt"}, 0},
      {{"BATCH", "mismatch.txt"}, 2},  {{"BATCH", "inner-quit.txt"}, 2},
      {{"BATCH", "nothere.txt"}, 255}, {{"BOGUS"}, 255},
      {{"NOTE", "fine"}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quillox_on_server(c.words).exit_status, c.status) << testing::PrintToString(c.words);
  EXPECT_EQ(quillox({"-x"}).exit_status, 1);
  EXPECT_EQ(quillox({"-a", "tcp:127.0.0.1:1", "DEVICE", "0x12345678"}).exit_status, 3);

  ProcessResult inner = quillox_on_server({"BATCH", "inner-quit.txt"});
  EXPECT_EQ(inner.standard_error, "outer goes on \n");
}

TEST_F(Program, BatchFilesNestAtMostThirtyTwoDeep) {
  write("self.txt", "NOTE in\nBATCH self.txt\n");
  ProcessResult result = quillox_on_server({"BATCH", "self.txt"});
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "in \n";
  expected += "Batch file self.txt not run: batch files nested more than 32 deep\n";
  expected += "self.txt(2): BATCH failed; the rest of the batch file was not run\n";  // said once, innermost
  EXPECT_EQ(result.standard_error, expected);
  EXPECT_EQ(result.exit_status, 2);
}

TEST_F(Program, MacroThatLeadsBackToItselfIsAFailedCommand) {
  write("loop.txt", "NOTE before\nNOTE $A\nNOTE never\n");
  ProcessResult result = quillox_on_server({"-D", "A=$B", "-D", "B=$A", "BATCH", "loop.txt"});
  EXPECT_EQ(result.standard_error,
            "before \nMacro $A does not settle after 33 passes\nloop.txt(2): NOTE failed; the rest of the batch file "
            "was not run\n");
  EXPECT_EQ(result.exit_status, 2);
}

namespace {

// One Intel HEX record with its checksum.
std::string hex_record(int type, unsigned offset, const std::vector<int>& data) {
  char text[16];
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + static_cast<unsigned>(type);
  std::string line = ":";
  std::snprintf(text, sizeof text, "%02X%04X%02X", static_cast<unsigned>(data.size()), offset,
                static_cast<unsigned>(type));
  line += text;
  for (int byte : data) {
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    line += text;
    sum += static_cast<unsigned>(byte);
  }
  std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

}  // namespace

TEST_F(Program, HexDataPastTheAddressSpaceIsRefusedWhole) {
  // Base 0xFFFF0000, 16 bytes from 0xFFFFFFF8: the last eight would land at 0.
  write("wrap.hex",
        hex_record(4, 0, {0xFF, 0xFF}) + hex_record(0, 0xFFF8, std::vector<int>(16, 0xAA)) + hex_record(1, 0, {}));
  ProcessResult result = quillox_on_server({"SAVE", "0", "./wrap.hex"});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.standard_error, "./wrap.hex(2): HEX data runs past address 0xFFFFFFFF, nothing written\n");
  EXPECT_EQ(result.standard_output, "");  // nothing scanned
}

TEST_F(Program, FlashImageLargerThanTheFlashIsRefusedUnread) {
  write("big.bin", std::string(300000, '\x5A'));
  ProcessResult big = quillox_on_server({"KIVOFLASH", "-w", "big.bin"});
  EXPECT_EQ(big.exit_status, 255);
  EXPECT_EQ(big.standard_error, "Image big.bin is larger than the flash (262144 bytes); nothing written\n");
  EXPECT_EQ(big.standard_output, "");
  EXPECT_EQ(read("log.txt"), "");

  // A file without a size is no image: refused before it is read.
  ProcessResult endless = quillox_on_server({"KIVOFLASH", "-w", "/dev/zero"});
  EXPECT_EQ(endless.exit_status, 255);
  EXPECT_EQ(endless.standard_error, "/dev/zero is not a regular file; only files are read as data\n");
  EXPECT_EQ(endless.standard_output, "");
}

// The reader of the standard output goes away (| head -c 100): the trace stops
// going there, one message says so, and the work goes on to the end with the
// whole trace in log.txt.
TEST_F(Program, ClosedStandardOutputDoesNotStopTheWork) {
  std::string batch;
  for (int i = 0; i < 3000; ++i) batch += "DEVICE 0x3F0F0F0F\n";
  batch += "NOTE done\n";
  write("many.txt", batch);
  const std::string script =
      "\"$0\" -a \"$1\" BATCH many.txt 2>err.txt | head -c 100 >head.txt; "
      "echo \"${PIPESTATUS[0]}\" >status.txt";
  ProcessResult shell = run_process({"/bin/bash", "-c", script, build_directory() + "/quillox", adapter_},
                                    ProcessOptions{directory_.string(), {}, "", 120});
  ASSERT_EQ(shell.exit_status, 0);
  EXPECT_EQ(read("status.txt"), "0\n");
  EXPECT_EQ(read("err.txt"), "Cannot write to the standard output (Broken pipe); the work goes on without it\ndone \n");
  EXPECT_EQ(read("head.txt").size(), 100u);
  const std::string log = read("log.txt");

  // The trace of one DEVICE run, 3000 times: the log holds every one.
  ProcessResult single = quillox_on_server({"DEVICE", "0x3F0F0F0F"});
  ASSERT_FALSE(single.standard_output.empty());
  std::string whole;
  for (int i = 0; i < 3000; ++i) whole += single.standard_output;
  EXPECT_EQ(log.size(), whole.size());
  EXPECT_TRUE(log == whole);
}

TEST_F(Program, HelpAndVersionGoToStandardOutput) {
  ProcessResult help = quillox({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.standard_output, kUsage);
  EXPECT_EQ(help.standard_error, "");
  ProcessResult version = quillox({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.standard_output, "quillox 1.2.5\n");
  EXPECT_FALSE(exists("log.txt"));  // asking how to use it runs nothing
  // After other options too; after the command word it is the command's.
  EXPECT_EQ(quillox({"-v", "--help"}).standard_output, kUsage);
  EXPECT_EQ(quillox_on_server({"NOTE", "--help"}).standard_error, "--help \n");
#ifndef _WIN32
  // A help text that cannot be written is no success.
  ProcessResult full = run_process({"/bin/sh", "-c", "\"$0\" --help >/dev/full", build_directory() + "/quillox"});
  EXPECT_EQ(full.exit_status, 2);
  EXPECT_EQ(full.standard_error, "Cannot write to the standard output (No space left on device)\n");
#endif
}

TEST_F(Program, QuietRunsWithoutTraceAndLeavesTheLogAlone) {
  write("log.txt", "an earlier run's trace\n");
  ProcessResult quiet = quillox_on_server({"-q", "DEVICE", "0x3F0F0F0F"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.standard_output, "");
  EXPECT_EQ(quiet.standard_error, "");
  EXPECT_EQ(read("log.txt"), "an earlier run's trace\n");

  // -l sends the trace log elsewhere: log.txt is not touched either.
  ProcessResult elsewhere = quillox_on_server({"-l", "trace.txt", "DEVICE"});
  EXPECT_EQ(elsewhere.exit_status, 0);
  EXPECT_FALSE(elsewhere.standard_output.empty());
  EXPECT_EQ(read("trace.txt"), elsewhere.standard_output);
  EXPECT_EQ(read("log.txt"), "an earlier run's trace\n");
}

#ifndef _WIN32
TEST_F(Program, AFullDiskUnderTheLogOrTheWaveformIsSaidOnceAndIsNoSuccess) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  for (const Case& c : {
           Case{{"-l", "/dev/full"},
                "Cannot write to the trace log /dev/full (No space left on device); the work goes on without it\n"},
           Case{{"-w", "/dev/full"},
                "Cannot write to the waveform file (No space left on device); the work goes on without it\n"},
       }) {
    std::vector<std::string> words = c.options;
    words.insert(words.end(), {"DEVICE", "0x3F0F0F0F"});
    ProcessResult result = quillox_on_server(words);
    EXPECT_EQ(result.exit_status, 2) << c.options[0];
    EXPECT_EQ(result.standard_error, c.message);
    EXPECT_FALSE(result.standard_output.empty());  // the work went on
  }
}
#endif

TEST_F(Program, ALabelThatIsNotThereNeverPassesAFailedCheck) {
  write("check.qlx",
        "DEVICE 0xDEADBEEF\n"
        "ONERR faild\n"
        "NOTE verified OK\n"
        "failed: NOTE failed\n");
  ProcessResult typo = quillox_on_server({"BATCH", "check.qlx"});
  EXPECT_EQ(typo.exit_status, 2);
  EXPECT_EQ(typo.standard_error, "Label faild not found\n");
  ProcessResult start = quillox_on_server({"BATCH", "check.qlx", "nolabel"});
  EXPECT_EQ(start.exit_status, 255);
  EXPECT_EQ(start.standard_error, "Label nolabel not found\n");
  EXPECT_EQ(start.standard_output, "");  // nothing ran
}

// Words that are not what they claim are refused before anything is sent to
// the target or written to disk.
TEST_F(Program, BadOperandsAndFilesAreRefusedBeforeAnythingHappens) {
  write("damaged.hex", ":10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n");
  write("empty.bin", "");
  write("raw.bin", "0123456789AB");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((directory_ / "fifo").c_str(), 0600), 0);
#endif
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"LOAD", "0x4000000G"}, "Bad number 0x4000000G: 'G' is not a hexadecimal digit\n"},
      {{"LOAD", "0x40000000", "12abc"}, "Bad number 12abc: 'a' is not a decimal digit\n"},
      {{"SAVE", "0x100000000", "1"}, "Number 0x100000000 does not fit in 32 bits\n"},
      {{"SAVE", "0x40000000", "0x1FFFFFFFF"}, "Number 0x1FFFFFFFF does not fit in 32 bits\n"},
      {{"CONTINUE", "0x4000000G"}, "Bad number 0x4000000G: 'G' is not a hexadecimal digit\n"},
      {{"DEVICE", "0x3F0F0F0FF"}, "Number 0x3F0F0F0FF does not fit in 32 bits\n"},
      {{"FLASH", "0x80000000", "0x1x"}, "Bad number 0x1x: 'x' is not a hexadecimal digit\n"},
      {{"LOAD", "0xFFFFFFFC", "16"}, "Range 0xFFFFFFFC-0x10000000B runs past address 0xFFFFFFFF\n"},
      {{"LOAD", "0x40000000", "0xFFFFFFFF", "./dump.bin"},
       "Range 0x40000000-0x13FFFFFFF runs past address 0xFFFFFFFF\n"},
      {{"SAVE", "0xFFFFFFFC", "1", "2"}, "Range 0xFFFFFFFC-0x100000003 runs past address 0xFFFFFFFF\n"},
      {{"SAVE", "0xFFFFFFF8", "./raw.bin"},
       "./raw.bin from 0xFFFFFFF8 runs past address 0xFFFFFFFF, nothing written\n"},
      {{"FLASH", "0xFFFFFFF0", "8", "1", "2", "3"}, "Range 0xFFFFFFF8-0x100000003 runs past address 0xFFFFFFFF\n"},
      {{"LOAD", "0x40000000", "16", "mem.bin"},
       "Unknown register mem.bin (a file in the current directory is written ./mem.bin)\n"},
      {{"SAVE", "0", "./damaged.hex"},
       "./damaged.hex(1): damaged HEX record (checksum 0x00, the record's bytes give 0x78), nothing written\n"},
      {{"SAVE", "0x40000000", "./empty.bin"}, "./empty.bin is empty; nothing to write\n"},
      {{"FLASH", "0x80000000", "0", "./damaged.hex"},
       "./damaged.hex(1): damaged HEX record (checksum 0x00, the record's bytes give 0x78), nothing written\n"},
      {{"KIVOFLASH", "-w", "./damaged.hex"},
       "./damaged.hex(1): damaged HEX record (checksum 0x00, the record's bytes give 0x78), nothing written\n"},
#ifndef _WIN32
      {{"SAVE", "0x40000000", "/dev/zero"}, "/dev/zero is not a regular file; only files are read as data\n"},
      {{"SAVE", "0x40000000", "./fifo"}, "./fifo is not a regular file; only files are read as data\n"},
      {{"FLASH", "0x80000000", "0", "./fifo"}, "./fifo is not a regular file; only files are read as data\n"},
      {{"LOAD", "0x40000000", "4", "./out.bin", "./fifo"},
       "./fifo is not a regular file; only files are read as data\n"},
      {{"UPDATE", "fifo"}, "fifo is not a regular file; only files are read as data\n"},
#endif
  };
  for (const Case& c : cases) {
    ProcessResult result = quillox_on_server(c.words);
    EXPECT_EQ(result.exit_status, 255) << testing::PrintToString(c.words);
    EXPECT_EQ(result.standard_error, c.message) << testing::PrintToString(c.words);
    EXPECT_EQ(result.standard_output, "") << testing::PrintToString(c.words);  // no scan at all
    EXPECT_FALSE(exists("dump.bin"));
    EXPECT_FALSE(exists("out.bin"));
  }
  // Nothing but the inputs (and the empty log) is left in the directory.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
#ifndef _WIN32
  EXPECT_EQ(names, (std::vector<std::string>{"damaged.hex", "empty.bin", "fifo", "log.txt", "raw.bin"}));
#endif
}

}  // namespace quillox
