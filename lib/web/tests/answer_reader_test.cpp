/*
 * Feeds canned HTTP answers to an AnswerReader and checks the state it reaches, the status, body
 * and keep-alive flag it parsed, and the bytes it left over. One table holds the framings and
 * failures, and one loop runs each row through a fresh reader in both feeding modes. End is called
 * only when the reader still wants more and the row says the connection is over.
 */
#include "lib/web/answer_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace web {
namespace answer_reader_test {

// Each answer fed whole, then one byte at a time: both must give the same.
TEST(AnswerReader, ReadsAnswersFramedEveryWay) {
  struct Case {
    std::string name;
    std::string bytes;
    bool ends;  // the connection ends after the bytes
    AnswerReader::State want;
    long status;
    std::string body;
    bool keepAlive;
    std::string left;  // bytes past the answer
  };
  // "cut short" and "still coming" hold the same bytes, 3 of a promised 9; only the end of the
  // connection turns kMore into kFailed.
  const std::vector<Case> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, AnswerReader::kDone, 200, "hello", true, ""},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, AnswerReader::kDone, 204, "", true, ""},
      {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", false,
       AnswerReader::kDone, 200, "abcde", true, ""},
      {"to the end", "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\nbroken", true, AnswerReader::kDone, 500, "broken",
       false, ""},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false,
       AnswerReader::kDone, 201, "ok", true, ""},
      {"close asked", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", false, AnswerReader::kDone,
       200, "x", false, ""},
      {"bytes after", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP", false, AnswerReader::kDone, 200, "x", true,
       "HTTP"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, AnswerReader::kFailed, 0, "", false, ""},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", true, AnswerReader::kFailed, 0, "", false, ""},
      {"still coming", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, AnswerReader::kMore, 0, "", false, ""},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, AnswerReader::kFailed, 0, "", false, ""},
  };
  for (const auto& c : cases) {
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(c.name + (byteByByte ? ", byte by byte" : ", whole"));
      AnswerReader reader;
      AnswerReader::State state = AnswerReader::kMore;
      if (byteByByte) {
        for (size_t i = 0; i < c.bytes.size() && state == AnswerReader::kMore; ++i) {
          state = reader.Feed(std::string_view(&c.bytes[i], 1));
          // The loop stops at the byte that completes the answer, so the remainder goes in with
          // one more Feed, or Left would miss it. In "bytes after" the x completes the body and
          // "HTTP" follows. After the last byte the remainder is an empty view, and Feed must
          // still report kDone.
          if (state == AnswerReader::kDone) state = reader.Feed(std::string_view(c.bytes).substr(i + 1));
        }
      } else {
        state = reader.Feed(c.bytes);
      }
      if (state == AnswerReader::kMore && c.ends) state = reader.End();
      ASSERT_EQ(state, c.want) << reader.Error();
      if (state == AnswerReader::kFailed) {
        EXPECT_FALSE(reader.Error().empty());
        continue;
      }
      // An answer still coming has nothing final to compare, so the remaining columns of such a
      // row are fillers.
      if (state != AnswerReader::kDone) continue;
      EXPECT_EQ(reader.Status(), c.status);
      EXPECT_EQ(reader.KeepAlive(), c.keepAlive);
      EXPECT_EQ(reader.TakeBody(), c.body);
      EXPECT_EQ(reader.Left(), c.left);
    }
  }
}

}  // namespace answer_reader_test
}  // namespace web
