// The command walk and the callback slots of the library object, over a listener that records
// what reaches its tables.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/keyloom/share/src/keyloom.h"
#include "driver/keyloom/tests/fakes.h"

namespace driver::keyloom {
namespace commands_test {

using namespace testing;
using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One chunk, padded to a multiple of 4 (the packet's chunks start at 0, so this keeps them there).
Bytes Chunk(uint32_t id, const Bytes& payload, bool pad = true) {
  Bytes b;
  Put32(b, id);
  Put32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  while (pad && b.size() % 4) b.push_back(0);
  return b;
}
Bytes Chunk(uint32_t id, const UnivTriggerDesc& d) {
  Bytes payload(sizeof d);
  std::memcpy(payload.data(), &d, sizeof d);
  return Chunk(id, payload);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class FakeRecorder : public RecordingLibBase {
 public:
  int Initialize() override { return ++initializations, 0; }
  void SetInputCallback(Callback fn) override { installed.push_back(fn); }
  int initializations = 0;
  std::vector<Callback> installed;
};

const UnivTriggerDesc kA = Key(0x04, 1, 10);
const UnivTriggerDesc kB = Key(0x05, 1, 11);
const UnivTriggerDesc kCtrlB = Key(0x05, 1, 5, 0x01, 0, 1);

TEST(KeyloomCommands, PacketsAreWalkedChunkByChunk) {
  const Bytes addA = Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, kA);
  const Bytes shortDesc = Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, Bytes(12, 0));
  struct Case {
    const char* name;
    Bytes before;  // run first, with flag 0
    uint32_t flag;
    Bytes packet;
    int32_t result;
    uint32_t keyboard, shortcut;
  };
  const Case cases[] = {
      {"empty packet", {}, 0, {}, 0, 0, 0},
      {"one add", {}, 0, addA, 0, 1, 0},
      {"remove", addA, 0, Chunk(KEYLOOM_REMOVE_CONFIG_TRIGGER, kA), 0, 0, 0},
      {"clear keeps shortcuts", Cat({addA, Chunk(KEYLOOM_SET_SHORTCUT, kCtrlB)}), 0,
       Chunk(KEYLOOM_CLEAR_CONFIG_TRIGGERS, Bytes{}), 0, 0, 1},
      {"unknown id ends the walk", {}, 0, Cat({addA, Chunk(9, kB), Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, kB)}),
       KEYLOOM_BAD_COMMAND, 1, 0},
      {"padding after a 5-byte payload", {}, 0,
       Cat({Chunk(KEYLOOM_CLEAR_CONFIG_TRIGGERS, Bytes(5, 0xEE)), Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, kB)}), 0, 1, 0},
      {"last chunk without its padding", {}, 0, Chunk(KEYLOOM_CLEAR_CONFIG_TRIGGERS, Bytes(5, 0), false), 0, 0, 0},
      {"non-zero flag applies nothing", {}, 1, Cat({addA, Chunk(9, Bytes{})}), 0, 0, 0},
      {"invalid type is ignored", {}, 0, Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, Desc(1, 4, 1, 3)), 0, 0, 0},
      {"header cut short", {}, 0, Bytes{0, 0, 0, 0, 16, 0}, KEYLOOM_BAD_COMMAND, 0, 0},
      {"payload past the end", {}, 0, Bytes(addA.begin(), addA.end() - 6), KEYLOOM_BAD_COMMAND, 0, 0},
      {"a short description", {}, 0, shortDesc, KEYLOOM_BAD_COMMAND, 0, 0},
      {"a short shortcut", {}, 0, Chunk(KEYLOOM_SET_SHORTCUT, Bytes(15, 0)), KEYLOOM_BAD_COMMAND, 0, 0},
      {"earlier chunks stay before a cut", {}, 0, Cat({addA, Bytes{3, 0, 0}}), KEYLOOM_BAD_COMMAND, 1, 0},
      {"non-zero flag still reads nothing past the end", {}, 1, Bytes{0, 0, 0, 0, 200, 0, 0, 0},
       KEYLOOM_BAD_COMMAND, 0, 0},
  };
  for (const auto& c : cases) {
    FakeListener listener;
    FakeRecorder recorder;
    Keyloom k(&listener, &recorder);
    ASSERT_EQ(k.SendCommand(0, c.before.data(), static_cast<uint32_t>(c.before.size())), 0) << c.name;
    EXPECT_EQ(k.SendCommand(c.flag, c.packet.data(), static_cast<uint32_t>(c.packet.size())), c.result) << c.name;
    EXPECT_EQ(listener.keyboardTargetCount(), c.keyboard) << c.name;
    EXPECT_EQ(listener.shortcutTargetCount(), c.shortcut) << c.name;
  }
}

TEST(KeyloomCommands, ANullBufferWithALengthReadsNothing) {
  FakeListener listener;
  FakeRecorder recorder;
  Keyloom k(&listener, &recorder);
  EXPECT_EQ(k.SendCommand(0, nullptr, 24), KEYLOOM_BAD_COMMAND);
  EXPECT_EQ(k.SendCommand(0, nullptr, 0), KEYLOOM_OK);
}

TEST(KeyloomCommands, AnExceptionEndsTheWalkAtTheGuardAndEarlierChunksStay) {
  FakeListener listener;
  listener.throwAtChange = 2;
  FakeRecorder recorder;
  Keyloom k(&listener, &recorder);
  const Bytes packet = Cat({Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, kA), Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, kB),
                            Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, Key(0x06, 1, 12))});
  EXPECT_EQ(Guard([&] { return k.SendCommand(0, packet.data(), static_cast<uint32_t>(packet.size())); }),
            static_cast<int32_t>(0xC99EC974u));
  EXPECT_EQ(listener.keyboardTargetCount(), 2u);  // A, and B whose change threw; not the third
}

TEST(KeyloomCommands, CallbacksGoToTheirSlots) {
  FakeListener listener;
  FakeRecorder recorder;
  Keyloom k(&listener, &recorder);
  EXPECT_EQ(k.Initialize(), 0);
  EXPECT_EQ(k.Initialize(), 0);
  EXPECT_EQ(recorder.initializations, 2);
  Fired::Get().Take();

  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_TRIGGER, &Fired::OnTrigger), 0);
  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_SHORTCUT, &Fired::OnShortcut), 0);
  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_GLIMSYNC_TRIGGER, &Fired::OnGlimSync), 0);
  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_GLIMSYNC_RESET_IDLE, &Fired::OnIdle), 0);
  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_INPUT, &Fired::OnIdle), 0);
  EXPECT_EQ(k.SetCallback(7, &Fired::OnTrigger), 0);
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"change", "change"}));  // types 3 and 4
  ASSERT_EQ(recorder.installed.size(), 1u);
  EXPECT_EQ(recorder.installed[0], &Fired::OnIdle);

  const Bytes packet = Cat({Chunk(KEYLOOM_ADD_CONFIG_TRIGGER, kA), Chunk(KEYLOOM_SET_SHORTCUT, Key(0x04, 1, 5, 0, 0, 1))});
  ASSERT_EQ(k.SendCommand(0, packet.data(), static_cast<uint32_t>(packet.size())), 0);
  listener.LaunchKeyboardTrigger(0, 0x04, 1);
  listener.GlimSyncResetIdleTimer();
  EXPECT_EQ(Fired::Get().Take(), (std::vector<std::string>{"glim 1/4", "trigger 10/0", "shortcut 5/1", "idle"}));

  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_INPUT, nullptr), 0);
  EXPECT_EQ(recorder.installed.back(), nullptr);
  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_GLIMSYNC_TRIGGER, nullptr), 0);
  EXPECT_EQ(k.SetCallback(KEYLOOM_CALLBACK_GLIMSYNC_RESET_IDLE, nullptr), 0);
  listener.LaunchKeyboardTrigger(0, 0x04, 1);
  listener.GlimSyncResetIdleTimer();
  EXPECT_EQ(Fired::Get().Take(), (std::vector<std::string>{"trigger 10/0", "shortcut 5/1"}));
  EXPECT_FALSE(listener.areGlimSyncEventsRequired());
}

}  // namespace commands_test
}  // namespace driver::keyloom
