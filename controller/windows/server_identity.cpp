/*
 * Supplies the Windows answers behind the verdict: the pipe handle yields its server's process id,
 * the service control manager the service's state and process id. VerifyPipeServer wraps the
 * handle in an adapter and leaves the decision to JudgeServer.
 */
#include "server_identity.h"

namespace quorvane::controller {
namespace {

constexpr wchar_t kServiceName[] = L"QuorvaneService";
// The shared header gives this number without including windows.h; the build stops here if the two
// differ.
static_assert(kServiceStopped == SERVICE_STOPPED);

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // A copy would close the same handle a second time.
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

class SystemFacts final : public ServerFacts {
 public:
  explicit SystemFacts(HANDLE pipe) : pipe_(pipe) {}

  uint32_t PipeServerProcessId(uint32_t& process_id) override {
    ULONG id = 0;
    if (!GetNamedPipeServerProcessId(pipe_, &id)) return GetLastError();
    process_id = id;
    return 0;
  }

  uint32_t ServiceProcess(uint32_t& state, uint32_t& process_id) override {
    // Connect and query-status rights are all an ordinary user needs (and is given).
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr) return GetLastError();
    const ServiceHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_STATUS));
    // The error is read before the destructors run, so closing the manager handle cannot replace
    // it.
    if (service.get() == nullptr) return GetLastError();
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof(status), &needed)) {
      return GetLastError();
    }
    state = status.dwCurrentState;
    process_id = status.dwProcessId;
    return 0;
  }

 private:
  // Borrowed from the caller, who still has to close it.
  HANDLE pipe_;
};

}  // namespace

ServerVerdict VerifyPipeServer(HANDLE pipe) {
  SystemFacts facts(pipe);
  return JudgeServer(facts);
}

}  // namespace quorvane::controller
