/*
 * Turns what came back from the service into something the client can act on and show. A response
 * body is parsed into a state, an error code or neither; a failed exchange becomes a translated
 * sentence, usually with advice, paired with a code. ServiceReply::failure() is where the two
 * sorts of failure meet: a transport fault goes through a switch, a code sent by the service
 * through a table searched from top to bottom. Both build their sentence in failureText(). The
 * functions keep no state between calls, and the Chinese literals serve as translation keys, so a
 * changed literal needs its translations changed too.
 */
#include "service_answer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <string_view>

#include "protocol/error_codes.h"

namespace code = quorvane::protocol::error_code;

namespace {

// What the user can do about a failure; shown after its text.
enum class NextStep {
  // Leaves the failure's text standing alone, with no advice after it.
  None,
  Reinstall,
  RestartService,
  CheckNetwork,
  ChangeNode,
  CloseOther,
  UpdateClient,
  UpdateService,
  Retry,
};

// Returns the untranslated advice, which failureText() translates when it is used;
// QT_TRANSLATE_NOOP only marks the literal for extraction. Null means there is nothing to add.
const char* nextStepText(NextStep step) {
  switch (step) {
    case NextStep::Reinstall:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请重新安装客户端");
    case NextStep::RestartService:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请以管理员身份重新安装或重启加速服务");
    case NextStep::CheckNetwork:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请检查网络后重试");
    case NextStep::ChangeNode:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请更换节点后重试");
    case NextStep::CloseOther:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请先关闭其他加速程序");
    case NextStep::UpdateClient:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请更新客户端");
    case NextStep::UpdateService:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请更新加速服务");
    case NextStep::Retry:
      return QT_TRANSLATE_NOOP("ServiceAnswer", "请稍后重试");
    // Listed by name instead of under a default, so that a compiler's switch warnings can point
    // out a step added to the enum without a text here.
    case NextStep::None:
      break;
  }
  return nullptr;
}

// "<what happened>，<what to do>" in the reader's language.
QString failureText(const char* text, NextStep step) {
  // The context must be the same "ServiceAnswer" the literals were marked with, or the lookup
  // finds no translation and returns the Chinese source text.
  const QString said = QCoreApplication::translate("ServiceAnswer", text);
  const char* next = nextStepText(step);
  if (next == nullptr) return said;
  // The joining pattern is translated as well, so another language can use its own punctuation or
  // order. Both parts go into one arg() call, which fills the markers in a single pass: a "%2"
  // inside the first text would stay as it is. For kServiceStopping the result reads
  // "加速服务正在停止，请稍后重试".
  return QCoreApplication::translate("ServiceAnswer", "%1，%2")
      .arg(said, QCoreApplication::translate("ServiceAnswer", next));
}

// One row of the table. The text is kept as its source literal because the table is constexpr and
// the language is known only at run time. A row that names no step, as for kAccessDenied, gets no
// advice.
struct ErrorText {
  std::string_view code;
  const char* text;
  NextStep step = NextStep::None;
};

// Codes that end in "_" carry a Windows error number after them.
constexpr std::array kErrorTexts{
    ErrorText{code::kTunnelAlreadyRunning,
              QT_TRANSLATE_NOOP("ServiceAnswer", "已有其他程序的加速隧道在运行"),
              NextStep::CloseOther},
    ErrorText{code::kInvalidTunnelConfig,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速会话的隧道配置无效"), NextStep::ChangeNode},
    ErrorText{code::kResolveServicePathFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务无法定位安装目录"), NextStep::Reinstall},
    ErrorText{code::kEmbeddedTunnelComponentMissing,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务缺少隧道组件"), NextStep::Reinstall},
    ErrorText{code::kEmbeddedTunnelApiInvalid,
              QT_TRANSLATE_NOOP("ServiceAnswer", "隧道组件版本不匹配"), NextStep::Reinstall},
    ErrorText{code::kCreateAdapterFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "无法创建加速虚拟网卡"), NextStep::RestartService},
    ErrorText{code::kInvalidAllowedIp, QT_TRANSLATE_NOOP("ServiceAnswer", "加速线路的路由配置无效"),
              NextStep::ChangeNode},
    ErrorText{code::kInvalidPrivateKey, QT_TRANSLATE_NOOP("ServiceAnswer", "隧道密钥无效"),
              NextStep::Retry},
    ErrorText{code::kInvalidServerPublicKey,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速节点的公钥无效"), NextStep::ChangeNode},
    ErrorText{code::kInvalidEndpoint, QT_TRANSLATE_NOOP("ServiceAnswer", "加速节点地址无效"),
              NextStep::ChangeNode},
    ErrorText{code::kInvalidTunnelProbeIp,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速节点的隧道测速地址无效"),
              NextStep::ChangeNode},
    ErrorText{code::kSetTunnelConfigFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "无法配置加速虚拟网卡"), NextStep::RestartService},
    ErrorText{code::kResolveEndpointRouteFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "找不到通往加速节点的网络路由"),
              NextStep::CheckNetwork},
    ErrorText{code::kCreateEndpointRouteFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "无法设置通往加速节点的路由"),
              NextStep::RestartService},
    ErrorText{code::kInvalidAssignedAddress,
              QT_TRANSLATE_NOOP("ServiceAnswer", "分配的隧道地址无效"), NextStep::ChangeNode},
    ErrorText{code::kConfigureAddressFailed, QT_TRANSLATE_NOOP("ServiceAnswer", "无法设置隧道地址"),
              NextStep::RestartService},
    ErrorText{code::kConfigureRouteFailed, QT_TRANSLATE_NOOP("ServiceAnswer", "无法设置加速路由"),
              NextStep::RestartService},
    ErrorText{code::kStartAdapterFailed, QT_TRANSLATE_NOOP("ServiceAnswer", "无法启用加速虚拟网卡"),
              NextStep::RestartService},
    ErrorText{code::kSmartSplitDriverUnavailable,
              QT_TRANSLATE_NOOP("ServiceAnswer", "智能分流驱动不可用"), NextStep::RestartService},
    ErrorText{code::kSmartSplitProcessRulesEmpty,
              QT_TRANSLATE_NOOP("ServiceAnswer", "智能分流缺少游戏进程规则"),
              NextStep::UpdateClient},
    ErrorText{code::kSmartSplitWatchFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "智能分流无法监视游戏进程"),
              NextStep::RestartService},
    ErrorText{code::kWfpEngineOpenFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "无法打开系统网络过滤引擎"),
              NextStep::RestartService},
    ErrorText{code::kWfpTransactionFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "系统网络过滤设置失败"), NextStep::RestartService},
    ErrorText{code::kWfpProviderFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "无法注册网络过滤提供方"),
              NextStep::RestartService},
    ErrorText{code::kWfpSublayerFailed, QT_TRANSLATE_NOOP("ServiceAnswer", "无法添加网络过滤子层"),
              NextStep::RestartService},
    ErrorText{code::kWfpCalloutFailed, QT_TRANSLATE_NOOP("ServiceAnswer", "无法注册网络过滤标注"),
              NextStep::RestartService},
    ErrorText{code::kWfpFilterFailed, QT_TRANSLATE_NOOP("ServiceAnswer", "无法添加网络过滤规则"),
              NextStep::RestartService},
    ErrorText{code::kWfpCommitFailed, QT_TRANSLATE_NOOP("ServiceAnswer", "无法提交网络过滤设置"),
              NextStep::RestartService},
    ErrorText{code::kResolveEndpointTimeout,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速节点域名解析超时"), NextStep::CheckNetwork},
    ErrorText{code::kServiceStopping, QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务正在停止"),
              NextStep::Retry},
    ErrorText{code::kReadTunnelStatsFailed,
              QT_TRANSLATE_NOOP("ServiceAnswer", "无法读取加速隧道的状态"), NextStep::Retry},
    ErrorText{code::kTunnelComponentLost,
              QT_TRANSLATE_NOOP("ServiceAnswer", "隧道组件意外退出且未能重启"),
              NextStep::RestartService},
    ErrorText{code::kOutOfMemory, QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务内存不足"),
              NextStep::RestartService},
    ErrorText{code::kAccessDenied,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务拒绝了当前用户的请求")},
    ErrorText{code::kInvalidFrame,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务无法识别客户端的请求"),
              NextStep::UpdateClient},
    ErrorText{code::kUnsupportedVersion,
              QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务与客户端版本不匹配"),
              NextStep::UpdateClient},
    ErrorText{code::kUnknownOperation, QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务不支持该操作"),
              NextStep::UpdateService},
};

// Nothing may be left out: every code the protocol knows has a text of its own.
static_assert(kErrorTexts.size() == code::kAll.size());

// Compares a table code with a received one, case-sensitively. A known code without a final
// underscore must match in full. With one, at least one decimal digit and nothing else must
// follow: a known "abc_" accepts "abc_5" and "abc_1450", but not "abc_", "abc_-5" or "abc_5x".
bool matches(std::string_view known, const QString& received) {
  // Held in a named variable because the view below points into it; a view of the temporary would
  // dangle.
  const QByteArray bytes = received.toLatin1();
  const std::string_view got(bytes.constData(), std::size_t(bytes.size()));
  if (!known.ends_with('_')) return got == known;
  // The size test refuses the bare prefix, which the loop would otherwise accept, having no
  // character to check.
  if (!got.starts_with(known) || got.size() == known.size()) return false;
  // The digits are checked but never converted, so a number of any length matches without
  // overflow.
  for (const char c : got.substr(known.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

ServiceAnswer parseServiceAnswer(const QByteArray& body) {
  ServiceAnswer answer;
  // Input that is not JSON, or whose top level is not an object, gives an empty object here. Both
  // lookups then yield undefined values, neither test below holds, and the kind stays Other.
  const QJsonObject object = QJsonDocument::fromJson(body).object();
  const QJsonValue error = object.value(QLatin1String("error"));
  const QJsonValue state = object.value(QLatin1String("state"));
  // Tested before the state, so a body with both strings counts as an error. An "error" of another
  // type does not count: {"error":5,"state":"idle"} is read as the state "idle".
  if (error.isString()) {
    answer.kind = ServiceAnswer::Kind::Error;
    answer.errorCode = error.toString();
  } else if (state.isString()) {
    answer.kind = ServiceAnswer::Kind::State;
    answer.state = state.toString();
  }
  return answer;
}

QString ServiceFailure::display() const {
  // Both values go in through one arg() call because the code can be raw text from the service; a
  // "%1" or "%2" in it is not taken for a marker.
  return QCoreApplication::translate("ServiceAnswer", "%1（%2）").arg(text, code);
}

QString ServiceFailure::report() const {
  return QStringLiteral("%1\n%2").arg(text, code);
}

// The first matching row decides, so an entry placed above another that matches the same code
// hides it. The received code is handed back unchanged, its error number included.
ServiceFailure describeServiceError(const QString& received) {
  for (const ErrorText& entry : kErrorTexts) {
    if (matches(entry.code, received)) return {failureText(entry.text, entry.step), received};
  }
  // Reached for a code no row matches, and for an answer that carried none, such as a refusal
  // whose body is not JSON. The latter gets "no_code", so the code shown is never blank.
  return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "服务拒绝了请求"), NextStep::Retry),
          received.isEmpty() ? QStringLiteral("no_code") : received};
}

// The codes returned here are the client's own names for transport failures; they do not come from
// the service and are not looked up in the table.
ServiceFailure describeServiceFault(ServiceFault fault) {
  switch (fault) {
    case ServiceFault::NotRunning:
      return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "后台加速服务未运行"),
                          NextStep::RestartService),
              QStringLiteral("service_not_running")};
    case ServiceFault::ServerNotTrusted:
      return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "控制通道不属于加速服务"),
                          NextStep::RestartService),
              QStringLiteral("service_not_trusted")};
    // ServiceChannel reports this for any failure while writing, whether the time ran out or the
    // connection closed.
    case ServiceFault::SendFailed:
      return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "发送服务请求失败"),
                          NextStep::RestartService),
              QStringLiteral("send_failed")};
    case ServiceFault::MalformedResponse:
      return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "服务响应格式不正确"),
                          NextStep::UpdateClient),
              QStringLiteral("malformed_response")};
    // Means the header was read but the connection went before the whole body came; a body that
    // merely stalls ends as Timeout.
    case ServiceFault::BodyUnread:
      return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "读取服务响应失败"), NextStep::Retry),
              QStringLiteral("response_unread")};
    case ServiceFault::Timeout:
      return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "等待加速服务响应超时"),
                          NextStep::RestartService),
              QStringLiteral("service_timeout")};
    // Here the close came before a complete response header.
    case ServiceFault::ConnectionClosed:
      return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "加速服务中途关闭了连接"),
                          NextStep::Retry),
              QStringLiteral("service_connection_closed")};
    // Not a failure in itself; failure() never passes it on, and a direct call with it gets the
    // general refusal below.
    case ServiceFault::None:
      break;
  }
  return {failureText(QT_TRANSLATE_NOOP("ServiceAnswer", "服务拒绝了请求"), NextStep::Retry),
          QStringLiteral("no_code")};
}

// Meant for a reply that is not ok; a successful one has no error code and would be described as a
// general refusal.
ServiceFailure ServiceReply::failure() const {
  // The fault goes first because a reply that failed in transport has no parsed answer: its
  // errorCode is empty, and a timeout would read as "no_code" instead of "service_timeout".
  if (fault != ServiceFault::None) return describeServiceFault(fault);
  return describeServiceError(answer.errorCode);
}
