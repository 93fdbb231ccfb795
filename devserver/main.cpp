// devserver: serves the client's REST contract from sample data on 127.0.0.1. The first line on
// standard output is "listening on 127.0.0.1:PORT"; SIGINT or SIGTERM stop it.
#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "backend.h"
#include "crypto.h"
#include "http_routes.h"
#include "node_provisioner.h"
#include "options.h"
#include "protocol/release_signature.h"
#include "release_signing.h"
#include "sample_data.h"
#include "wireguard_node.h"

namespace {

using namespace devserver;

constexpr const char* kHost = "127.0.0.1";
constexpr int kPasswordIterations = 100000;
// How long a served release document stays valid, and how long ago an expired one ran out.
constexpr std::chrono::hours kReleaseValidity{24 * 30};
constexpr std::chrono::hours kReleaseExpiredAgo{24};
// How often sessions are checked for a confirmation that did not come in time.
constexpr std::chrono::milliseconds kExpiryTick{250};

// Returns the exit code so that callers can write return Fail(...). Messages go to standard error,
// which keeps standard output for results and the listening line.
int Fail(const std::string& message) {
  std::cerr << "devserver: " << message << '\n';
  return 1;
}

// A recognisable, deterministic stand-in for the Windows installer, large enough to be reported
// in several progress steps.
std::string DevelopmentInstaller() {
  // reserve does not change the size, so the loop starts at 39, the length of the text line, and
  // fills up to 262144 bytes. The first filler byte is (39 * 31 + 7) % 251 = 212. The content is
  // the same on each run, and so is its digest.
  std::string bytes = "Velmorante development installer image\n";
  bytes.reserve(256 * 1024);
  for (std::size_t i = bytes.size(); i < 256 * 1024; ++i)
    bytes += static_cast<char>((i * 31 + 7) % 251);
  return bytes;
}

// Binary mode keeps the bytes exact, which the announced size and digest depend on. An empty file
// succeeds with empty content; a file that cannot be opened, or a read error, gives false.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Hashes one line without its newline and refuses an empty one.
int HashPasswordFromStdin() {
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) return Fail("no password on stdin");
  const PasswordHash hash = HashPassword(password, kPasswordIterations);
  std::cout << nlohmann::json{{"salt", hash.salt_hex},
                              {"iterations", hash.iterations},
                              {"pbkdf2_sha256", hash.digest_hex}}
                   .dump()
            << '\n';
  return 0;
}

// The signing tool: the release document on stdin, signed with the key file, on stdout.
int SignReleaseFromStdin(const std::string& key_path) {
  std::string error;
  const std::optional<SigningKey> key = SigningKey::FromFile(key_path, error);
  if (!key) return Fail(error);
  // Parsing without exceptions lets malformed input end in a plain message and exit code 1.
  nlohmann::json document = nlohmann::json::parse(std::cin, nullptr, false);
  if (document.is_discarded()) return Fail("stdin does not hold a JSON document");
  if (!SignReleaseDocument(document, *key, error)) return Fail(error);
  std::cout << document.dump(2) << '\n';
  return 0;
}

int PrintPublicKey(const std::string& key_path) {
  std::string error;
  const std::optional<SigningKey> key = SigningKey::FromFile(key_path, error);
  if (!key) return Fail(error);
  std::cout << key->PublicKeyBase64() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<Options> parsed =
      ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!parsed) {
    std::cerr << "devserver: " << error << '\n' << kUsage;
    return 2;
  }
  const Options& options = *parsed;
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  if (options.hash_password) return HashPasswordFromStdin();
  if (!options.sign_release_key.empty()) return SignReleaseFromStdin(options.sign_release_key);
  if (!options.public_key_of.empty()) return PrintPublicKey(options.public_key_of);

  const std::string data_path =
      options.data_path.empty() ? QUORVANE_DEVSERVER_DEFAULT_DATA : options.data_path;
  std::optional<SampleData> data = LoadSampleData(data_path, Clock::now(), error);
  if (!data) return Fail(error);
  for (Node& node : data->nodes) {
    if (!options.node_endpoint.empty()) {
      node.endpoint = options.node_endpoint;
      PointProbeAtEndpoint(node);
    }
    if (!options.node_public_key.empty()) node.server_public_key = options.node_public_key;
  }
  std::optional<AddressPool> pool = AddressPool::Parse(data->address_pool);
  if (!pool) return Fail("address_pool is not an IPv4 prefix of length 8 to 29");
  // Every node is reached at the node side's address of the pool unless told otherwise.
  using TunnelIp = Announced<std::string>;
  const std::string tunnel_ip =
      options.node_tunnel_ip.mode == TunnelIp::Mode::Given     ? options.node_tunnel_ip.value
      : options.node_tunnel_ip.mode == TunnelIp::Mode::Omitted ? std::string()
                                                               : pool->NodeAddress();
  for (Node& node : data->nodes) node.tunnel_ip = tunnel_ip;

  ReleaseOffer offer;
  offer.release = data->release;
  if (options.release_version) offer.release.version = *options.release_version;
  if (options.release_notes) offer.release.release_notes = *options.release_notes;
  if (options.release_mandatory) offer.release.mandatory = *options.release_mandatory;
  if (options.installer_file.empty()) {
    offer.installer = DevelopmentInstaller();
  } else if (!ReadFile(options.installer_file, offer.installer)) {
    return Fail("cannot read " + options.installer_file);
  }
  offer.size = options.announce_size;
  offer.sha256 = options.announce_sha256;
  const Clock::time_point expiry =
      options.release_expired ? Clock::now() - kReleaseExpiredAgo : Clock::now() + kReleaseValidity;
  offer.expires_at = quorvane::protocol::FormatUtcTime(
      std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count());
  offer.signature = options.release_signature;
  offer.signing_key = SigningKey::FromFile(
      options.release_key_path.empty() ? QUORVANE_DEVSERVER_RELEASE_KEY : options.release_key_path,
      error);
  if (!offer.signing_key) return Fail(error);

  std::unique_ptr<NodeProvisioner> provisioner;
  if (options.node_wireguard_socket.empty()) {
    provisioner = std::make_unique<InMemoryNodeProvisioner>();
  } else {
    provisioner = std::make_unique<WireGuardNodeProvisioner>(options.node_wireguard_socket);
  }
  Backend backend(std::move(*data), std::move(*pool), std::move(offer), *provisioner);
  backend.SetConfirmWithin(std::chrono::seconds(options.confirm_within_s));

  const bool tls = !options.cert_path.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    server =
        std::make_unique<httplib::SSLServer>(options.cert_path.c_str(), options.key_path.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) return Fail("cannot load the certificate or its key");
  BindRoutes(*server, backend, std::chrono::milliseconds(options.session_answer_delay_ms));
  std::ofstream record;
  std::mutex record_mutex;  // requests are answered on several threads
  if (!options.record_requests.empty()) {
    record.open(options.record_requests, std::ios::app);
    if (!record) return Fail("cannot write " + options.record_requests);
    // Method, path and status only: no header or body (they carry passwords and tokens).
    server->set_logger([&](const httplib::Request& request, const httplib::Response& response) {
      const std::lock_guard lock(record_mutex);
      record << request.method << ' ' << request.path << ' ' << response.status << std::endl;
    });
  }

  // Signals go to one waiting thread, which stops the server from outside a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const int port = options.port == 0
                       ? server->bind_to_any_port(kHost)
                       : (server->bind_to_port(kHost, options.port) ? options.port : -1);
  if (port <= 0)
    return Fail("cannot listen on " + std::string(kHost) + ":" + std::to_string(options.port));

  std::ostringstream origin;
  origin << (tls ? "https" : "http") << "://" << kHost << ':' << port;
  backend.SetDownloadUrl(options.download_url.empty() ? origin.str() + kInstallerPath
                                                      : options.download_url);

  // Unconfirmed sessions are looked at a few times a second, so one ends soon after its bound.
  std::mutex reaper_mutex;
  std::condition_variable reaper_wake;
  bool stopping = false;
  std::thread reaper([&] {
    std::unique_lock lock(reaper_mutex);
    while (!reaper_wake.wait_for(lock, kExpiryTick, [&] { return stopping; }))
      backend.ExpireUnconfirmed();
  });
  std::thread stopper([&server, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server->stop();
  });

  std::cout << "listening on " << kHost << ':' << port << std::endl;
  const bool served = server->listen_after_bind();
  // A listener that ended by itself still has the stopper waiting: wake it.
  kill(getpid(), SIGTERM);
  stopper.join();
  {
    const std::lock_guard lock(reaper_mutex);
    stopping = true;
  }
  reaper_wake.notify_one();
  reaper.join();
  return served ? 0 : 1;
}
