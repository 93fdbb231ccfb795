/*
 * Turns each HTTP request into one call on the back end and writes the returned Reply as the
 * response. Handlers only pick out the header, path captures, query parameters or body; nearly all
 * decisions, including the token check, are left to Backend. They keep a reference to it, so it
 * must outlive the server's use of these routes. Errors raised outside those calls, such as an
 * unknown path, get a body of the same shape from the two fallback handlers at the end.
 */
#include "http_routes.h"

#include <thread>

namespace devserver {
namespace {

using httplib::Request;
using httplib::Response;

// Request bodies of the contract are small JSON objects.
constexpr std::size_t kMaxRequestBody = 64 * 1024;

// A JSON body wins over raw bytes. A reply with neither sets just the status, as a 204 needs.
void Send(const Reply& reply, Response& res) {
  res.status = reply.status;
  if (reply.json) {
    res.set_content(reply.json->dump(), "application/json; charset=utf-8");
  } else if (!reply.content_type.empty()) {
    res.set_content(reply.bytes, reply.content_type.c_str());
  }
}

// A missing header yields an empty string, so the handlers need no case of their own for it.
std::string Authorization(const Request& req) {
  return req.get_header_value("Authorization");
}

}  // namespace

void BindRoutes(httplib::Server& server, Backend& backend,
                std::chrono::milliseconds session_answer_delay) {
  server.set_payload_max_length(kMaxRequestBody);

  server.Post("/api/v1/auth/login",
              [&](const Request& req, Response& res) { Send(backend.Login(req.body), res); });
  server.Get("/api/v1/me", [&](const Request& req, Response& res) {
    Send(backend.Profile(Authorization(req)), res);
  });
  server.Get("/api/v1/games", [&](const Request&, Response& res) { Send(backend.Games(), res); });
  // Path parameters arrive percent-decoded.
  server.Get(R"(/api/v1/games/([^/]+)/regions)", [&](const Request& req, Response& res) {
    Send(backend.Regions(Authorization(req), req.matches[1]), res);
  });
  server.Get(R"(/api/v1/games/([^/]+)/regions/([^/]+)/nodes)",
             [&](const Request& req, Response& res) {
               Send(backend.Nodes(Authorization(req), req.matches[1], req.matches[2]), res);
             });
  // The delay is captured by value because the parameter is gone once BindRoutes returns, long
  // before a request arrives.
  server.Post("/api/v1/acceleration/sessions",
              [&backend, session_answer_delay](const Request& req, Response& res) {
                const Reply reply = backend.CreateSession(Authorization(req), req.body);
                // CreateSession has released its lock by now, so other requests, including a
                // withdrawal of this one, are served during the wait.
                std::this_thread::sleep_for(session_answer_delay);
                Send(reply, res);
              });
  server.Get("/api/v1/acceleration/sessions", [&](const Request& req, Response& res) {
    Send(backend.ListSessions(Authorization(req)), res);
  });
  // Without a path segment this route withdraws by request id; the route below requires a
  // non-empty segment and deletes by session id, so the two never compete.
  server.Delete("/api/v1/acceleration/sessions", [&](const Request& req, Response& res) {
    if (!req.has_param("request_id")) return Send(Reply::Message(400, "缺少请求编号"), res);
    Send(backend.WithdrawSessionRequest(Authorization(req), req.get_param_value("request_id")),
         res);
  });
  server.Delete(R"(/api/v1/acceleration/sessions/([^/]+))", [&](const Request& req, Response& res) {
    Send(backend.DeleteSession(Authorization(req), req.matches[1]), res);
  });
  server.Post(R"(/api/v1/acceleration/sessions/([^/]+)/confirm)",
              [&](const Request& req, Response& res) {
                Send(backend.ConfirmSession(Authorization(req), req.matches[1]), res);
              });
  server.Get("/api/v1/client/releases/latest", [&](const Request& req, Response& res) {
    Send(backend.LatestRelease(req.get_param_value("channel"), req.get_param_value("platform")),
         res);
  });
  server.Get(kInstallerPath,
             [&](const Request&, Response& res) { Send(backend.Installer(), res); });

  // Unknown paths and refused requests still answer with the contract's failure body.
  const httplib::Server::HandlerWithResponse failure_body = [](const Request&, Response& res) {
    // The server also calls this for error replies the back end produced. Those already have a
    // body, so a 401 from Login keeps its own message.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* text = res.status == 404   ? "接口不存在"
                       : res.status == 413 ? "请求过大"
                                           : "请求无法处理";
    Send(Reply::Message(res.status, text), res);
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(failure_body);
  // The exception is dropped, so its text does not reach the client.
  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    Send(Reply::Message(500, "服务器内部错误"), res);
  });
}

}  // namespace devserver
