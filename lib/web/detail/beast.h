// Internal to lib/web: the Beast and Asio types shared by the transport files. Only the few
// .cpp files of the transport include this header; everything else sees lib/web's own headers.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lib/base/error.h"
#include "lib/web/websocket.h"

namespace web::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using error_code = boost::system::error_code;

// The one I/O context of the process, run by two threads of its own. It is never destroyed:
// connections whose requests outlive their server may still use it while the process ends.
asio::io_context& IoContext();

using TcpStream = beast::tcp_stream;
// The HTTP server's TLS connections (Beast's stream joins a write's buffers into one record).
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// Websockets over TLS, both sides. Asio's own stream, since only it can take over the TLS
// session of a server connection that is upgraded (see the server's Upgrade).
using WsTlsStream = asio::ssl::stream<beast::tcp_stream>;
using BeastRequest = http::request<http::string_body>;

// Runs `init(handler)` on `ex` (a strand) and waits on the calling task for the handler's
// (error, bytes). Every asynchronous operation of a stream on the shared I/O threads is started
// this way, so such a stream is touched only on its strand while tasks block on the outcome.
template <class Executor, class Init>
std::pair<error_code, std::size_t> RunOn(const Executor& ex, Init&& init) {
  auto done = std::make_shared<std::promise<std::pair<error_code, std::size_t>>>();
  auto result = done->get_future();
  asio::dispatch(ex, [done, init = std::forward<Init>(init)]() mutable {
    init([done](error_code ec, std::size_t n = 0) { done->set_value({ec, n}); });
  });
  return result.get();
}

// The server side of a websocket, after the HTTP server has read the upgrade request. The
// stream must be bound to a strand of IoContext.
base::Result<std::shared_ptr<WebSocketConn>> AcceptWebSocket(TcpStream&& stream, const BeastRequest& request,
                                                             const WebSocketAcceptOptions& options,
                                                             std::string remoteAddr);
base::Result<std::shared_ptr<WebSocketConn>> AcceptWebSocket(WsTlsStream&& stream, const BeastRequest& request,
                                                             const WebSocketAcceptOptions& options,
                                                             std::string remoteAddr);

// "error text" of a Boost error code, as transport errors are reported.
base::Error TransportError(const error_code& ec);

}  // namespace web::detail
