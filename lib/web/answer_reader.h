// One HTTP/1.1 answer read from the bytes of a connection as they arrive, for clients that write
// their requests themselves. Interim answers (1xx) are skipped; the body is framed by its length,
// by chunks or by the end of the connection, as the answer says.
//
//   web::AnswerReader reader;
//   while (reader.Feed(ReadSome()) == web::AnswerReader::kMore) {}
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace web {

class AnswerReader {
 public:
  enum State { kMore, kDone, kFailed };

  AnswerReader();
  ~AnswerReader();
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // Takes the next bytes of the connection; what the answer cannot use yet is kept for the next
  // call. Bytes past the end of the answer are kept too (Left).
  State Feed(std::string_view bytes);
  // The connection ended: the answer is done if its body runs to the end of the connection.
  State End();

  // Of a done answer.
  long Status() const;
  // The bytes fed past its end.
  std::string_view Left() const { return pending_; }
  bool KeepAlive() const;
  std::string TakeBody();
  // Of a failed one.
  const std::string& Error() const { return error_; }

 private:
  struct Parser;
  State Failed(const std::string& what);
  std::unique_ptr<Parser> parser_;
  std::string pending_;  // fed, not yet taken by the parser
  std::string error_;
};

}  // namespace web
