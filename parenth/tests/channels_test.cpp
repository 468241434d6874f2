// Channels through the evaluator: rendezvous, buffered, closed and the try operations, with
// real tasks on both ends (also run in the ThreadSanitizer build).
#include <gtest/gtest.h>

#include <string>

#include "parenth/tests/test_util.h"

namespace parenth {
namespace channels_test {

using testing::EvalCase;
using testing::RunEvalCases;
using testing::Value;

// A try-read result lists whether the operation completed, the value, and whether the channel is
// still open. A plain read gives only the last two.
TEST(Channels, RendezvousNeedsAWaitingReader) {
  auto env = testing::NewTestEnvironment("rendezvous");
  Value("(define c (make-channel))", env.get());
  // Both try operations run before any task is forked, so no partner can be waiting and the
  // results do not depend on timing.
  EXPECT_EQ(Value("(channel-try-write c 1)", env.get()), "#f");
  EXPECT_EQ(Value("(channel-try-read c)", env.get()), "(#f () #t)");
  // A writer task blocks until this task reads; the order of values is kept.
  Value("(define (writer p ch n) (if (> n 0) (begin (channel-write ch n) (writer p ch (- n 1))) 'sent))", env.get());
  // The fork call supplies only ch and n; the leading parameter p is filled in by fork itself. The
  // task sends 3, 2, 1 and then returns sent.
  Value("(define w (fork writer c 3))", env.get());
  EXPECT_EQ(Value("(channel-read c)", env.get()), "(3 #t)");
  EXPECT_EQ(Value("(channel-read c)", env.get()), "(2 #t)");
  EXPECT_EQ(Value("(channel-read c)", env.get()), "(1 #t)");
  // The join has to follow all three reads, because the writer stays blocked until each value is
  // taken.
  EXPECT_EQ(Value("(join w)", env.get()), "sent");
  // A reader task waits for this task's write; try-write succeeds only while it waits.
  Value("(define (reader p ch) (car (channel-read ch)))", env.get());
  Value("(define r (fork reader c))", env.get());
  // A blocking write is used because the reader may not have reached its read yet; a try-write
  // here could return #f depending on scheduling.
  Value("(channel-write c 'hello)", env.get());
  EXPECT_EQ(Value("(join r)", env.get()), "hello");
  // An explicit size of 0 behaves like the default.
  EXPECT_EQ(Value("(channel-try-write (make-channel 0) 1)", env.get()), "#f");
}

// With room for two values, the third try-write returns #f and its value is dropped, as the later
// reads find a, b and then nothing. The shortcut forms carry the channel's name in the operator,
// so they take no channel argument.
TEST(Channels, BufferedAndShortcuts) {
  auto env = testing::NewTestEnvironment("buffered");
  Value("(define c (make-channel 2))", env.get());
  RunEvalCases(
      {
          {"(channel-try-write c 'a)", "#t"},
          {"(c<- 'b)", "()"},
          {"(channel-try-write c 'c)", "#f"},
          {"(<-c)", "(a #t)"},
          {"(channel-try-read c)", "(#t b #t)"},
          {"(channel-try-read c)", "(#f () #t)"},
      },
      env.get());
}

TEST(Channels, ClosedChannelsDrainThenReportClosed) {
  auto env = testing::NewTestEnvironment("closed");
  // Two values in a buffer of three leave a free slot, so the write errors after closing come from
  // the closed state and not from a full buffer. Once drained, try-read reports (#t () #f), unlike
  // (#f () #t) for a channel that is empty but open.
  Value("(define c (make-channel 3))", env.get());
  Value("(channel-write c 1)", env.get());
  Value("(channel-write c 2)", env.get());
  RunEvalCases(
      {
          {"(close-channel c)", "()"},
          {"(channel-read c)", "(1 #t)"},
          {"(channel-try-read c)", "(#t 2 #t)"},
          {"(channel-read c)", "(() #f)"},
          {"(channel-read c)", "(() #f)"},
          {"(channel-try-read c)", "(#t () #f)"},
          {"(channel-write c 3)", "channel<- tried to write to a closed channel.", EvalCase::kErrorContains},
          {"(channel-try-write c 3)", "channel-try-write tried to write to a closed channel.", EvalCase::kErrorContains},
          {"(close-channel c)", "channel-close tried to close a channel twice.", EvalCase::kErrorContains},
      },
      env.get());
}

// Closing wakes a reader that is parked on an empty channel.
TEST(Channels, CloseWakesAParkedReader) {
  auto env = testing::NewTestEnvironment("close-wake");
  Value("(define c (make-channel))", env.get());
  Value("(define (reader p ch) (channel-read ch))", env.get());
  Value("(define r (fork reader c))", env.get());
  // The close may run before or after the reader parks. Both orders must give (() #f), so the test
  // needs no delay; a reader that was never woken would hang the join.
  Value("(close-channel c)", env.get());
  EXPECT_EQ(Value("(join r)", env.get()), "(() #f)");
}

TEST(Channels, ArgumentChecks) {
  // Reading, try-reading and closing share one message prefix for a wrong channel argument, while
  // the two write operations each have their own.
  RunEvalCases({
      {"(make-channel -1)", "channel size needs to be positive; got -1.", EvalCase::kErrorContains},
      {"(make-channel 2.5)", "make-channel expects an Integer as its second argument but received Float.", EvalCase::kErrorContains},
      {"(channel-write 1 2)", "channel<- expects an Channel object but received .", EvalCase::kErrorContains},
      {"(channel-read (atomic))", "<-channel expects an Channel object but received Atomic.", EvalCase::kErrorContains},
      {"(channel-try-read 1)", "<-channel expects an Channel object but received .", EvalCase::kErrorContains},
      {"(close-channel 1)", "<-channel expects an Channel object but received .", EvalCase::kErrorContains},
      {"(channel-try-write 1 1)", "channel-try-write expects an Channel object but received .", EvalCase::kErrorContains},
  });
}

// Several producers and one consumer over a rendezvous channel: every value arrives once.
TEST(Channels, ProducersAndConsumer) {
  auto env = testing::NewTestEnvironment("producers");
  Value("(define c (make-channel))", env.get());
  // Each value sent is 1, so the consumer's sum counts deliveries. The channel c is found through
  // the environment instead of being passed in.
  Value("(define (produce p n) (if (> n 0) (begin (channel-write c 1) (produce p (- n 1))) 'ok))", env.get());
  Value("(define (consume p n acc) (if (> n 0) (consume p (- n 1) (+ acc (car (channel-read c)))) acc))", env.get());
  // The list only sets the number of producers; the lambda ignores i. Four producers sending 50
  // values each match the 200 reads of the consumer, and a mismatch would leave one side blocked
  // forever.
  Value("(define ps (map (lambda (i) (fork produce 50)) '(1 2 3 4)))", env.get());
  Value("(define q (fork consume 200 0))", env.get());
  EXPECT_EQ(Value("(join q)", env.get()), "200");
  // After the consumer has taken 200 values no producer can still be waiting on a write, so these
  // joins finish.
  EXPECT_EQ(Value("(map join ps)", env.get()), "(ok ok ok ok)");
}

}  // namespace channels_test
}  // namespace parenth
