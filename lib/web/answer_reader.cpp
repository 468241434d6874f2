/*
 * Feeds connection bytes to a Beast parser until one final HTTP answer is complete. Feed collects
 * input in pending_ and erases what the parser took, so the rest is offered again together with
 * the next bytes. End settles an answer whose body runs until the connection closes. A non-empty
 * error_ marks the failed state, which no later call clears.
 */
#include "lib/web/answer_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace web {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using error_code = boost::system::error_code;

struct AnswerReader::Parser {
  http::response_parser<http::string_body> p;
  Parser() {
    // Without eager, a put would stop after the header and leave body bytes for another call.
    p.eager(true);
    p.body_limit(boost::none);  // as the peer frames it, like the rest of the client
  }
};

AnswerReader::AnswerReader() : parser_(std::make_unique<Parser>()) {}
AnswerReader::~AnswerReader() = default;

AnswerReader::State AnswerReader::Failed(const std::string& what) {
  error_ = what;
  return kFailed;
}

AnswerReader::State AnswerReader::Feed(std::string_view bytes) {
  if (!error_.empty()) return kFailed;
  pending_.append(bytes);
  size_t taken = 0;
  State state = kMore;
  while (taken < pending_.size()) {
    if (parser_->p.is_done()) {
      state = kDone;
      break;
    }
    error_code ec;
    const size_t used = parser_->p.put(asio::const_buffer(pending_.data() + taken, pending_.size() - taken), ec);
    taken += used;
    if (ec == http::error::need_more) break;
    if (ec) {
      pending_.clear();
      return Failed("malformed answer: " + ec.message());
    }
    if (parser_->p.is_done()) {
      const unsigned status = parser_->p.get().result_int();
      // An interim answer: the final one follows on the same connection.
      if (status >= 100 && status < 200 && status != 101) {
        // A parser reads one message only, so the answer after a 100 or 103 needs a new one.
        parser_ = std::make_unique<Parser>();
        continue;
      }
      state = kDone;
      break;
    }
    if (used == 0) break;
  }
  pending_.erase(0, taken);
  // Covers a call that found pending_ empty, where the loop never ran.
  if (parser_->p.is_done()) state = kDone;
  return state;
}

AnswerReader::State AnswerReader::End() {
  if (!error_.empty()) return kFailed;
  if (parser_->p.is_done()) return kDone;
  // A body with a declared length of 100 that stopped at 60 bytes does not need the end of the
  // stream, so it fails below.
  if (parser_->p.is_header_done() && parser_->p.need_eof()) {
    error_code ec;
    parser_->p.put_eof(ec);
    if (!ec) return kDone;
  }
  return Failed("the connection ended before the whole answer came");
}

long AnswerReader::Status() const { return long(parser_->p.get().result_int()); }

bool AnswerReader::KeepAlive() const { return parser_->p.get().keep_alive(); }

std::string AnswerReader::TakeBody() { return std::move(parser_->p.get().body()); }

}  // namespace web
