// The visualiser's audio source: the spectrum analyser on synthetic frames, then the sampler and
// the output list against a private pulseaudio playing a half-scale 1 kHz tone (module-sine).
#include "glimSync/audiovisualizer/sampling/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "glimSync/audiovisualizer/audiovisualizer.h"
#include "glimSync/audiovisualizer/multimedia_devices/multimedia_devices.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/pulse_server.h"

namespace sampling_test {

namespace sm = glimSync::audiovisualizer::sampling;
namespace md = glimSync::audiovisualizer::multimedia_devices;
using platform::audio::testing::PulseServer;

// Gives interleaved stereo with the same value left and right, so the vector holds twice as many
// floats as `frames`. The phase starts at 0 on every call.
std::vector<float> Sine(double hz, float amplitude, int frames, int rate = 48000) {
  std::vector<float> out;
  for (int i = 0; i < frames; ++i) {
    const float v = amplitude * float(std::sin(2 * std::numbers::pi * hz * i / rate));
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

// The band whose frequency range holds `hz` for `width` bands from 50 Hz to 16 kHz.
size_t BandOf(double hz, int64_t width) {
  // The bands are equally wide on a logarithmic scale. For 1000 Hz, ln 20 / ln 320 is about 0.519,
  // which gives band 7 of 14, 9 of 18 and 11 of 22. `hz` must be at least 50 and below 16000,
  // since 16000 itself would give `width`, one past the last band.
  return size_t(std::floor(std::log(hz / 50) / std::log(16000.0 / 50) * double(width)));
}

size_t Loudest(const std::vector<float>& levels) {
  // Of equal maxima the first wins, so levels that are all the same give 0.
  return size_t(std::max_element(levels.begin(), levels.end()) - levels.begin());
}

TEST(GlimSyncAudioSpectrum, AToneLightsItsBandAtItsLevelForEveryWidth) {
  sm::spectrumAnalyser a(48000);
  const std::set<int64_t> widths{14, 18, 22};
  // At 48 frames per cycle a quarter cycle falls exactly on frame 12, so the samples really reach
  // 0.5 and the peak checks can be tight.
  a.Add(Sine(1000, 0.5f, 4800));
  const auto s = a.Take(widths, sm::GainOf("low"));
  EXPECT_NEAR(s.PeakMeter.Left, 0.5f, 0.01f);
  EXPECT_NEAR(s.PeakMeter.Right, 0.5f, 0.01f);
  for (int64_t w : widths) {
    ASSERT_EQ(s.Channels.at(w).size(), size_t(w));
    EXPECT_EQ(Loudest(s.Channels.at(w)), BandOf(1000, w)) << w;
    // Between two bins the window loses up to about 15 %.
    EXPECT_GT(s.Channels.at(w)[BandOf(1000, w)], 0.4f) << w;
    EXPECT_LE(s.Channels.at(w)[BandOf(1000, w)], 0.51f) << w;
  }
  // The peaks restart at each sample; the spectrum keeps the latest frames.
  const auto again = a.Take(widths, 1);
  // Nothing was added between the two calls, so the peak has no frames to report while the
  // spectrum still shows the tone.
  EXPECT_EQ(again.PeakMeter.Left, 0);
  EXPECT_EQ(Loudest(again.Channels.at(14)), BandOf(1000, 14));

  // A full-scale tone on a bin reaches 1 at gain 1; gains multiply and clamp.
  sm::spectrumAnalyser b(48000);
  // The frequency works out at 3000 Hz, which fits exactly 128 cycles into 2048 frames. With no
  // leakage between bins the level can be checked to within 0.01.
  b.Add(Sine(48000.0 / 2048 * 128, 1.0f, 2048));
  const auto full = b.Take({22}, 1);
  EXPECT_EQ(Loudest(full.Channels.at(22)), BandOf(3000, 22));
  EXPECT_NEAR(full.Channels.at(22)[BandOf(3000, 22)], 1.0f, 0.01f);
  b.Add(Sine(1000, 0.3f, 2048));
  // The gain for "high" is 4, so the 0.3 tone would read 1.2. The peak is therefore expected at
  // exactly 1, and no band may pass 1 either.
  const auto loud = b.Take({14}, sm::GainOf("high"));
  EXPECT_EQ(loud.PeakMeter.Left, 1.0f);
  for (float v : loud.Channels.at(14)) EXPECT_LE(v, 1.0f);

  // Silence is zero everywhere.
  sm::spectrumAnalyser c(48000);
  // These are 8192 interleaved floats, so 4096 stereo frames.
  c.Add(std::vector<float>(8192, 0.0f));
  const auto quiet = c.Take({18}, 4);
  EXPECT_EQ(quiet.PeakMeter.Left, 0);
  for (float v : quiet.Channels.at(18)) EXPECT_EQ(v, 0);
}

TEST(GlimSyncAudioSpectrum, EveryBandHasABinAndGainsFollowTheSetting) {
  sm::spectrumAnalyser a(48000);
  // With 64 bands each is only about 9 % wider in frequency than the one before. The lowest spans
  // roughly 50 to 55 Hz, less than the 23.4 Hz between bins of a 2048 frame window, yet it must
  // still get a bin.
  for (int64_t w : {1, 14, 18, 22, 64}) {
    const auto bands = a.Bands(w);
    ASSERT_EQ(bands.size(), size_t(w));
    // Both ends are inclusive, so `first == last` is a band of one bin.
    for (const auto& [first, last] : bands) {
      EXPECT_LE(first, last);
      EXPECT_GE(first, 2);  // 50 Hz is above the second bin
      EXPECT_LE(last, sm::spectrumAnalyser::kWindow / 2);
    }
  }
  // A setting that is not recognised, such as "loud", gets the same gain as "high".
  for (const auto& [setting, gain] : std::vector<std::pair<std::string, float>>{
           {"low", 1}, {"medium", 2}, {"high", 4}, {"", 4}, {"loud", 4}})
    EXPECT_EQ(sm::GainOf(setting), gain) << setting;
}

template <class F>
bool WaitFor(F done) {
  // Polls for about 5 seconds plus the time spent in `done`, then asks once more after the last
  // sleep. `done` may run hundreds of times, so it must bear repetition.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(GlimSyncAudioSampler, TheSamplerHearsTheDefaultOutputAndFollowsThePreferredOne) {
  auto server = PulseServer::Start({{"speakers", "Speakers"}, {"headset", "Headset", 0x2f1a, 0x1201}});
  if (!server) GTEST_SKIP() << server.error().Text();
  // The default is chosen before sampling starts, because no preferred output is set yet and the
  // first capture is expected on this sink.
  ASSERT_TRUE((*server)->SetDefaultSink("speakers"));
  ASSERT_TRUE((*server)->Control({"load-module", "module-sine", "sink=speakers", "frequency=1000"}));

  sm::platformAudioSampleService sampler(std::chrono::milliseconds(100), (*server)->Address());
  EXPECT_FALSE(sampler.GetAudioSample().second);  // not started
  // Both widths are registered before the start, and the sample checked below must hold a channel
  // list for each.
  sampler.AddActiveDeviceWidth(14);
  sampler.AddActiveDeviceWidth(22);
  sampler.UpdateAmplitude("low");
  ASSERT_TRUE(sampler.AudioSamplingStart());
  EXPECT_EQ(sampler.CapturedSink(), "speakers");
  // Lets some audio arrive and throws the first sample away, so that the start of the capture does
  // not count in the polls that follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)sampler.GetAudioSample();
  // A sample that fails counts as "not yet", as does one whose level is still well below the
  // tone's 0.5.
  ASSERT_TRUE(WaitFor([&] {
    auto [s, st] = sampler.GetAudioSample();
    return st && s.PeakMeter.Left > 0.45f;
  }));
  // The last poll took a sample of its own, so fresh audio has to gather before the strict check.
  // A 1 kHz tone peaks every millisecond, so a short stretch is enough.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto [s, st] = sampler.GetAudioSample();
  ASSERT_TRUE(st);
  EXPECT_NEAR(s.PeakMeter.Left, 0.5f, 0.02f);
  EXPECT_EQ(Loudest(s.Channels.at(14)), BandOf(1000, 14));
  EXPECT_EQ(s.Channels.at(22).size(), 22u);

  // The preferred output, then back to the default; a new default moves the capture.
  sampler.UpdatePreferredVADId("headset");
  EXPECT_TRUE(WaitFor([&] { return sampler.CapturedSink() == "headset"; }));
  sampler.UpdatePreferredVADId("");
  EXPECT_TRUE(WaitFor([&] { return sampler.CapturedSink() == "speakers"; }));
  // The capture is back on the default by now, so only the change of default can move it to the
  // headset.
  ASSERT_TRUE((*server)->SetDefaultSink("headset"));
  EXPECT_TRUE(WaitFor([&] { return sampler.CapturedSink() == "headset"; }));

  sampler.AudioSamplingStop();
  EXPECT_FALSE(sampler.GetAudioSample().second);
  // Asks the server itself whether the recording stream is gone. A failed command does not pass
  // for an empty list.
  EXPECT_TRUE(WaitFor([&] {
    auto out = (*server)->Control({"list", "short", "source-outputs"});
    return out && out->empty();
  }));
}

TEST(GlimSyncAudioSampler, TheOutputListNamesTheSinksAndIsNullWithoutAServer) {
  auto server = PulseServer::Start({{"speakers", "Speakers"}, {"headset", "Headset", 0x2f1a, 0x1201}});
  if (!server) GTEST_SKIP() << server.error().Text();
  ASSERT_TRUE((*server)->SetDefaultSink("headset"));
  platform::audio::Options options;
  options.server = (*server)->Address();
  auto connection = platform::audio::NewPulseConnection(options);
  // The service gets a plain pointer to the connection. Declared after it, the service is
  // destroyed first.
  md::platformMmDevicesService devices(connection.get());
  ASSERT_TRUE(WaitFor([&] { return devices.Initialized(); }));
  const auto listed = devices.GetMultimediaDevices();
  // `Err` tests true on success, in the same sense as the other status values here.
  ASSERT_TRUE(listed.Err);
  ASSERT_TRUE(listed.Devices);
  ASSERT_EQ(listed.Count, 2);
  // Keyed by id, so the checks don't depend on the order in which the sinks are listed.
  std::map<std::string, md::MultimediaDevice> byId;
  for (const auto& d : *listed.Devices) byId[d.Id] = d;
  EXPECT_EQ(byId["headset"].FriendlyName, "Headset");
  // The two numbers given to the headset at the start come back as four upper-case hex digits
  // each. The speakers were given none, so their hardware id is expected to be empty.
  EXPECT_EQ(byId["headset"].HardwareId, "USB\\VID_2F1A&PID_1201&MI_00");
  EXPECT_TRUE(byId["headset"].IsDefault);
  EXPECT_TRUE(byId["headset"].IsDefaultCommunication);
  EXPECT_FALSE(byId["speakers"].IsDefault);
  EXPECT_EQ(byId["speakers"].HardwareId, "");

  platform::audio::Options none;
  none.server = "unix:/nonexistent/kv-no-pulse";
  auto absent = platform::audio::NewPulseConnection(none);
  md::platformMmDevicesService nothing(absent.get());
  // Checked at once, without waiting: with no server there is nothing to become ready.
  EXPECT_FALSE(nothing.Initialized());
  EXPECT_FALSE(nothing.GetMultimediaDevices().Devices);
}

// The standard effect in use while its sound server ends and a new one starts at the same
// address: it stops painting, and hears the new server within a few seconds, unasked.
TEST(GlimSyncAudioVisualizerService, AnEffectInUseHearsTheSoundServerAgainAfterItRestarts) {
  auto server = PulseServer::Start({{"speakers", "Speakers"}});
  if (!server) GTEST_SKIP() << server.error().Text();
  // A loaded module ends with its server process, so the tone has to be loaded again after the
  // restart.
  auto tone = [&] { return (*server)->Control({"load-module", "module-sine", "sink=speakers", "frequency=1000"}); };
  ASSERT_TRUE(tone());
  auto layers = glimSync::layers::NewLayers();
  auto sampler = std::make_shared<sm::platformAudioSampleService>(std::chrono::milliseconds(50), (*server)->Address());
  glimSync::audiovisualizer::service effect(sampler, nullptr, layers, glimSync::effect_service::kModeStandard,
                                            std::chrono::milliseconds(10), std::chrono::milliseconds(50));
  effect.Initialize();
  glimSync::audiovisualizer::CacheGlimSyncZone mouse;
  mouse.UniqueID = "mouse";
  std::vector<glimSync::audiovisualizer::CacheGlimSyncZone> zones{mouse};
  effect.UpdateZones({}, zones, {{"mouse", {0}}}, {});
  effect.Start();
  // Looks at the colour layer rather than at the sampler, so it covers the whole way from sound to
  // painted zone.
  auto painted = [&] { return layers->GetLayer(glimSync::audiovisualizer::kBaseLayer).count("mouse") == 1; };
  ASSERT_TRUE(WaitFor(painted));

  (*server)->Kill();
  ASSERT_TRUE(WaitFor([&] { return !painted(); }));
  EXPECT_TRUE(effect.IsStarted());  // still in use
  ASSERT_TRUE((*server)->StartAgain());
  ASSERT_TRUE(tone());
  // The next try to start comes within a few seconds.
  bool back = false;
  // One wait lasts about 5 seconds, which the pause between two tries could outlast. Up to three
  // give about 15, ending at the first success.
  for (int i = 0; i < 3 && !back; ++i) back = WaitFor(painted);
  EXPECT_TRUE(back);
  EXPECT_EQ(sampler->CapturedSink(), "speakers");
  effect.Shutdown();
}

}  // namespace sampling_test
