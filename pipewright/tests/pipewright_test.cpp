// pipewright against a real Unix socket served by a scripted stand-in for the service.
#include "pipewright.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "console.h"
#include "protocol/control_frame.h"
#include "socket_transport.h"

namespace quorvane::pipewright {
namespace {

namespace proto = quorvane::protocol;

// Accepts one connection, reads a request (header, then its declared payload), answers with
// scripted bytes and closes; a silent one instead holds the connection until the caller closes
// it. Returns the request bytes it read.
class ScriptedService {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once even if the serving thread has not reached accept yet. The path is unlinked first because
  // bind fails on an existing one, and tests with several cases reuse the same path. The thread
  // gets its own copy of the reply, since the parameter dies with the constructor.
  ScriptedService(const std::string& path, std::string reply, bool silent = false)
      : path_(path), silent_(silent) {
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy leaves out its last byte, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    request_ = std::async(std::launch::async, [this, reply] { return ServeOne(reply); });
  }
  ~ScriptedService() {
    close(fd_);
    unlink(path_.c_str());
  }

  // Blocks until the serving thread has closed its connection. The future is emptied by get(), so
  // call this once per service, and after the client has run.
  std::string Request() { return request_.get(); }

 private:
  std::string ServeOne(const std::string& reply) {
    const int connection = accept(fd_, nullptr, nullptr);
    std::string request;
    // `size` is the total the request should reach, not an amount to add. Each recv is capped at
    // what is still lacking, so nothing past it is consumed. False means the peer closed or the
    // read failed; bytes that had arrived stay in `request`.
    auto read_to = [&](std::size_t size) {
      char buffer[4096];
      while (request.size() < size) {
        const ssize_t got =
            recv(connection, buffer, std::min(sizeof buffer, size - request.size()), 0);
        if (got <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      return true;
    };
    // A client that leaves before a full header skips the decoding, so a connection closed without
    // a byte yields an empty request, which is how the tests prove that nothing was sent.
    if (read_to(proto::kRequestHeaderSize)) {
      std::array<uint8_t, proto::kRequestHeaderSize> header{};
      std::memcpy(header.data(), request.data(), header.size());
      // The result is ignored on purpose of the return value: a payload cut short still reaches
      // the test as far as it came.
      read_to(header.size() + proto::DecodeRequestHeader(header).payload_length);
    }
    if (silent_) {
      // The loop ends when the client closes its side, so the thread finishes once the tool has
      // given up.
      char byte;
      while (recv(connection, &byte, 1, 0) > 0) {
      }
    } else {
      // Several tests make the tool hang up without asking anything. Without MSG_NOSIGNAL,
      // answering such a closed connection would raise SIGPIPE and end the whole test program.
      send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    close(connection);
    return request;
  }

  std::string path_;
  bool silent_;
  int fd_;
  std::future<std::string> request_;
};

// Builds an answer whose header can be made to lie: `declared_length` replaces the body's real
// size, and `magic` the expected one. The default request_id differs from the one CapturingConsole
// hands out, so the successful cases also expect the tool to accept an answer with another id.
std::string Reply(uint32_t status, std::string_view body, uint32_t magic = proto::kMagic,
                  std::optional<uint32_t> declared_length = std::nullopt, uint64_t request_id = 1) {
  proto::ResponseHeader header{
      magic,      1,      0,
      request_id, status, declared_length.value_or(static_cast<uint32_t>(body.size()))};
  const auto bytes = proto::EncodeResponseHeader(header);
  return std::string(bytes.begin(), bytes.end()) + std::string(body);
}

// Keeps output, errors and standard input in memory, while configuration files go through the real
// StandardConsole, so file errors and size limits are tested against actual files.
class CapturingConsole final : public Console {
 public:
  std::optional<std::string> ReadConfigFile(const std::string& path,
                                            std::size_t max_bytes) override {
    return files_.ReadConfigFile(path, max_bytes);
  }
  std::optional<std::string> ReadStandardInput(std::size_t max_bytes) override {
    // A failed read is nullopt, distinct from an empty input, which is an empty string.
    if (stdin_fails) return std::nullopt;
    return stdin_text.substr(0, max_bytes);
  }
  void WriteOutput(std::string_view bytes) override { out.append(bytes); }
  void WriteError(std::string_view text) override { err.append(text); }
  // Eight different bytes, so a swapped or truncated id would show in the request header.
  uint64_t RequestId() override { return 0x0102030405060708; }

  std::string stdin_text;
  bool stdin_fails = false;
  std::string out;
  std::string err;

 private:
  StandardConsole files_;
};

// The real socket transport, with a server check that refuses whoever serves it.
class SquattedTransport final : public PipeTransport {
 public:
  explicit SquattedTransport(const std::string& path) : socket_(path) {}
  uint32_t Open() override { return socket_.Open(); }
  std::optional<std::string> ServerRefusal() override {
    return "the control pipe is served by process 4242, not by QuorvaneService (process 7); "
           "nothing was sent";
  }
  // Reads and writes still reach the real socket. A tool that ignored the refusal would therefore
  // deliver its request, and the test would see it.
  std::size_t Read(std::span<uint8_t> buffer, std::chrono::milliseconds wait) override {
    return socket_.Read(buffer, wait);
  }
  std::size_t Write(std::span<const uint8_t> data, std::chrono::milliseconds wait) override {
    return socket_.Write(data, wait);
  }
  void Close() override { socket_.Close(); }

 private:
  SocketTransport socket_;
};

// Gives each test a fresh directory for its socket and configuration files. No socket exists there
// until a test creates a ScriptedService, so a run without one meets a missing endpoint.
class PipewrightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/quorvane-pipewright-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    socket_path_ = directory_ + "/control";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string WriteFile(const std::string& name, std::size_t size) {
    const std::string path = directory_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Its content is a run of braces, not valid JSON.
    std::ofstream(path, std::ios::binary) << std::string(size, '{');
    return path;
  }

  int Run(const std::vector<std::string>& args) {
    SocketTransport transport(socket_path_);
    // The qualification is needed: inside the fixture, plain Run would find this member instead of
    // the tool's function.
    return pipewright::Run(args, transport, console_);
  }

  std::string directory_;
  std::string socket_path_;
  CapturingConsole console_;
};

// The request must hold at least a full header, because the copy does not check its size. Compare
// a possibly empty request as a string instead.
proto::RequestHeader HeaderOf(const std::string& request) {
  std::array<uint8_t, proto::kRequestHeaderSize> header{};
  std::memcpy(header.data(), request.data(), header.size());
  return proto::DecodeRequestHeader(header);
}

TEST_F(PipewrightTest, ArgumentErrorsNeedNoService) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // With nothing listening, error 2 from the pipe shows that the arguments passed the first
  // checks, while exit code 2 shows that they were turned down before any connection. Operation
  // names are case-sensitive.
  const Case cases[] = {
      {{}, 2, "usage: pipewright <status|stop|stats|start [config.json]>\n"},
      {{"start", "a.json", "extra"},
       2,
       "usage: pipewright <status|stop|stats|start [config.json]>\n"},
      {{"Status"}, 2, "unknown operation\n"},
      {{"Stats"}, 2, "unknown operation\n"},
      {{"status"}, 1, "open pipe failed: 2\n"},
      {{"start"}, 1, "open pipe failed: 2\n"},  // the pipe is opened before the file is asked for
  };
  for (const Case& c : cases) {
    console_ = {};
    EXPECT_EQ(Run(c.args), c.exit_code) << c.err;
    EXPECT_EQ(console_.err, c.err);
    EXPECT_EQ(console_.out, "");
  }
}

TEST_F(PipewrightTest, SendsEachOperationAndPrintsTheBody) {
  struct Case {
    std::vector<std::string> args;
    uint16_t op;
    std::string reply;
    int exit_code;
    std::string out;
  };
  const std::string idle(proto::body::kIdle);
  const std::string kStats =
      R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":148})";
  // An extra argument after stop is ignored, unlike one after start's file. The exit code follows
  // the status in the answer, not its body: an empty body still prints a line break, with exit
  // code 0 for status 0 and 1 for status 4.
  const Case cases[] = {
      {{"status"}, 1, Reply(0, idle), 0, idle + "\n"},
      {{"stop", "now"}, 3, Reply(0, idle), 0, idle + "\n"},
      {{"stats"}, 4, Reply(0, kStats), 0, kStats + "\n"},
      // A service without the operation: its answer is printed, and the exit code says so.
      {{"stats"},
       4,
       Reply(1, R"({"error":"unknown_operation"})"),
       1,
       R"({"error":"unknown_operation"})"
       "\n"},
      {{"status"}, 1, Reply(0, ""), 0, "\n"},
      {{"status"}, 1, Reply(4, "", proto::kMagic, std::nullopt, /*request_id=*/999), 1, "\n"},
      {{"start", "-"},
       2,
       Reply(4, R"({"error":"invalid_tunnel_config"})"),
       1,
       R"({"error":"invalid_tunnel_config"})"
       "\n"},
  };
  for (const Case& c : cases) {
    console_ = {};
    // Standard input is filled in every case, so the payload check below also proves that
    // operations other than start do not send it.
    console_.stdin_text = "{\"endpoint\":\"x\"}";
    ScriptedService service(socket_path_, c.reply);
    EXPECT_EQ(Run(c.args), c.exit_code) << c.args[0];
    EXPECT_EQ(console_.out, c.out);
    EXPECT_EQ(console_.err, "");
    const std::string request = service.Request();
    const proto::RequestHeader header = HeaderOf(request);
    EXPECT_EQ(header.magic, proto::kMagic);
    EXPECT_EQ(header.version, 1);
    EXPECT_EQ(header.op, c.op);
    EXPECT_EQ(header.request_id, 0x0102030405060708u);
    EXPECT_EQ(request.substr(proto::kRequestHeaderSize), c.op == 2 ? console_.stdin_text : "");
  }
}

TEST_F(PipewrightTest, StatsWithMeasurementsAddReadableLinesBesideTheAnswer) {
  // The first destination has both sides. The second has a tunnel side without an rtt and no
  // direct side, which covers "no answer" and "not measured yet" in one line.
  const std::string measured =
      R"({"state":"accelerating","handshake_age_ms":40,"rx_bytes":1,"tx_bytes":2,)"
      R"("probe":{"target":"10.77.0.1","sent":12,"answered":11,"rtt_ms":20.4,)"
      R"("rtt_p50_ms":20.1,"jitter_ms":1.2,"loss_10s":0.000,"loss_60s":0.083,)"
      R"("last_answer_age_ms":340},"game_paths":[{"destination":"203.0.113.10",)"
      R"("tunnel":{"rtt_ms":61.0,"loss":0.000,"samples":40},)"
      R"("direct":{"rtt_ms":148.2,"loss":0.050,"samples":40}},)"
      R"({"destination":"198.51.100.7","tunnel":{"loss":1.000,"samples":20}}]})";
  // Leaves out the rtt and the age of the last answer, so both phrases must vanish from the line.
  const std::string silent =
      R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":148,)"
      R"("probe":{"target":"10.77.0.1","sent":3,"answered":0,"loss_10s":1.000,"loss_60s":1.000}})";
  struct Case {
    std::string reply;
    std::string err;
  };
  const Case cases[] = {
      {measured,
       "tunnel probe 10.77.0.1: rtt 20.4 ms (median 20.1 ms over 10 s), jitter 1.2 ms, loss 0.0 % "
       "over 10 s, 8.3 % over 60 s, 11 of 12 answered, last answer 340 ms ago\n"
       "game destination 203.0.113.10: through the tunnel rtt 61.0 ms, loss 0.0 % (40 samples); "
       "direct rtt 148.2 ms, loss 5.0 % (40 samples)\n"
       "game destination 198.51.100.7: through the tunnel no answer, loss 100.0 % (20 samples); "
       "direct not measured yet\n"},
      {silent,
       "tunnel probe 10.77.0.1: never answered, loss 100.0 % over 10 s, 100.0 % over 60 s, 0 of 3 "
       "answered\n"},
  };
  for (const Case& c : cases) {
    console_ = {};
    ScriptedService service(socket_path_, Reply(0, c.reply));
    EXPECT_EQ(Run({"stats"}), 0);
    EXPECT_EQ(console_.out, c.reply + "\n");  // the answer exactly as it came
    EXPECT_EQ(console_.err, c.err);
    service.Request();
  }
}

TEST_F(PipewrightTest, ConfigurationSizeLimitIsExactly65536Bytes) {
  {
    // The largest accepted file: 65536 bytes of payload behind a 20-byte header.
    ScriptedService service(socket_path_, Reply(0, proto::body::kAccelerating));
    EXPECT_EQ(Run({"start", WriteFile("max.json", 65536)}), 0);
    const std::string request = service.Request();
    EXPECT_EQ(HeaderOf(request).payload_length, 65536u);
    EXPECT_EQ(request.size(), 20u + 65536u);
  }
  {
    console_ = {};
    ScriptedService service(socket_path_, "");
    EXPECT_EQ(Run({"start", WriteFile("big.json", 65537)}), 1);
    EXPECT_EQ(console_.err, "config is too large\n");
    EXPECT_EQ(service.Request(), "");  // nothing was sent
  }
  {
    console_ = {};
    // An empty file is not an error to the tool. It goes out with a payload length of 0, and the
    // service's answer decides the outcome.
    ScriptedService service(socket_path_, Reply(4, R"({"error":"invalid_tunnel_config"})"));
    EXPECT_EQ(Run({"start", WriteFile("empty.json", 0)}), 1);
    EXPECT_EQ(HeaderOf(service.Request()).payload_length, 0u);
    EXPECT_EQ(console_.out, R"({"error":"invalid_tunnel_config"})"
                            "\n");
  }
}

TEST_F(PipewrightTest, StartArgumentProblemsAreFoundAfterThePipeOpened) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // Start without a file gives exit code 2 here but 1 when no service listens, because the
  // connection is tried first.
  const Case cases[] = {
      {{"start"}, 2, "start requires config.json\n"},
      {{"start", "/nonexistent/config.json"}, 1, "open config failed\n"},
  };
  for (const Case& c : cases) {
    console_ = {};
    ScriptedService service(socket_path_, "");
    EXPECT_EQ(Run(c.args), c.exit_code);
    EXPECT_EQ(console_.err, c.err);
    EXPECT_EQ(service.Request(), "");
  }
}

TEST_F(PipewrightTest, MalformedResponsesAreRefused) {
  struct Case {
    const char* name;
    std::string reply;
    std::string err;
  };
  // The last two cases fail at different stages. A declared length of 65537 is refused from the
  // header alone; a declared length of 10 is acceptable, but the connection closes after 2 bytes,
  // so the payload read fails.
  const Case cases[] = {
      {"no answer", "", "invalid service response\n"},
      {"short header", Reply(0, "").substr(0, 23), "invalid service response\n"},
      {"wrong magic", Reply(0, "{}", 0x11223344), "invalid service response\n"},
      {"body over the limit", Reply(0, "{}", proto::kMagic, 65537), "invalid service response\n"},
      {"body cut short", Reply(0, "{}", proto::kMagic, 10), "read response payload failed\n"},
  };
  for (const Case& c : cases) {
    console_ = {};
    ScriptedService service(socket_path_, c.reply);
    EXPECT_EQ(Run({"status"}), 1) << c.name;
    EXPECT_EQ(console_.err, c.err) << c.name;
    // Even when part of a body arrived, none of it may reach standard output.
    EXPECT_EQ(console_.out, "") << c.name;
    service.Request();
  }
}

TEST_F(PipewrightTest, AServiceThatNeverAnswersDoesNotHoldTheTool) {
  // The service reads the request and then keeps the connection open, so Run returns only because
  // the tool's own wait runs out. The tool's closing then releases the service, which is why
  // Request() comes after Run.
  ScriptedService service(socket_path_, "", /*silent=*/true);
  EXPECT_EQ(Run({"status"}), 1);
  EXPECT_EQ(console_.err, "invalid service response\n");
  EXPECT_EQ(HeaderOf(service.Request()).op, static_cast<uint16_t>(proto::ControlOp::Status));
}

TEST(PipewrightProgram, RunsAsAConsoleTool) {
  // The variable applies to the first command alone; the second stops at its usage error. Errors
  // are redirected because popen captures just standard output, and each exit code is echoed
  // because pclose would report the shell's status rather than both of theirs.
  const std::string command = std::string("QUORVANE_CONTROL_SOCKET=/nonexistent/control ") +
                              PIPEWRIGHT_PATH + " status 2>&1; echo \"exit=$?\"; " +
                              PIPEWRIGHT_PATH + " 2>&1; echo \"exit=$?\"";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  EXPECT_EQ(out,
            "open pipe failed: 2\nexit=1\n"
            "usage: pipewright <status|stop|stats|start [config.json]>\nexit=2\n");
}

TEST_F(PipewrightTest, AServerThatIsNotTheServiceIsSentNothing) {
  // One operation with a payload and one without: neither may send even a header.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"start", "-"}, std::vector<std::string>{"status"}}) {
    console_ = {};
    console_.stdin_text = R"({"private_key":"secret"})";
    // This server would answer with success, so exit code 1 can come only from the refusal.
    ScriptedService squatter(socket_path_, Reply(0, proto::body::kAccelerating));
    SquattedTransport transport(socket_path_);
    EXPECT_EQ(pipewright::Run(args, transport, console_), 1);
    EXPECT_EQ(console_.err,
              "refused: the control pipe is served by process 4242, not by QuorvaneService "
              "(process 7); nothing was sent\n");
    EXPECT_EQ(console_.out, "");
    EXPECT_EQ(squatter.Request(), "") << args[0];  // the connection closed without a byte
  }
}

TEST_F(PipewrightTest, AFailedStandardInputIsNotSentAsAnEmptyStart) {
  console_.stdin_fails = true;
  // The service would accept the start, so a failed read passed on as an empty configuration would
  // show up as exit code 0 and a non-empty request.
  ScriptedService service(socket_path_, Reply(0, proto::body::kAccelerating));
  EXPECT_EQ(Run({"start", "-"}), 1);
  EXPECT_EQ(console_.err, "read standard input failed\n");
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(service.Request(), "");
}

}  // namespace
}  // namespace quorvane::pipewright
