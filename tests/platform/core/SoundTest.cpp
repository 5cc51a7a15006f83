// Tones on a sound card that writes what it plays into files (see
// support/ToneRecorder.h), and the bell where no sound device opens.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/Debug.h"
#include "platform/core/Sound.h"
#include "platform/core/Threads.h"
#include "support/TempDir.h"
#include "support/ToneRecorder.h"

namespace px::test {
namespace {

// Points ALSA at another configuration for the test's length.
class AlsaConfig {
 public:
  explicit AlsaConfig(const std::string& path) {
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) old_ = old;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
  ~AlsaConfig() {
    if (old_) setenv("ALSA_CONFIG_PATH", old_->c_str(), 1);
    else unsetenv("ALSA_CONFIG_PATH");
  }

 private:
  std::optional<std::string> old_;
};

double MillisecondsOf(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(Sound, BeepPlaysItsPitchForItsLengthAndHoldsTheCallerMeanwhile) {
  ToneRecorder card;
  AlsaConfig config(card.ConfigPath());
  // The program's own tones, a long low one and a short high one.
  const std::pair<Cardinal, Cardinal> tones[] = {{1000, 100}, {1100, 100}, {1200, 100}, {440, 400}, {3500, 25}};
  for (const auto& [frequency, duration] : tones) {
    SCOPED_TRACE(std::to_string(frequency) + " Hz " + std::to_string(duration) + " ms");
    EXPECT_GE(MillisecondsOf([&] { Beep(frequency, duration); }), duration);
  }
  const std::vector<MeasuredTone> heard = card.Tones();
  ASSERT_EQ(heard.size(), std::size(tones));
  for (size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(heard[i].frequency, tones[i].first, tones[i].first * 0.02);
    EXPECT_NEAR(heard[i].duration, tones[i].second, 10);
  }
  // A frequency the device's rate cannot carry, or none, is silence of
  // that length: it still holds the caller.
  EXPECT_GE(MillisecondsOf([] { Beep(0, 40); }), 40);
  EXPECT_GE(MillisecondsOf([] { Beep(30000, 40); }), 40);
  ASSERT_EQ(card.Tones().size(), std::size(tones) + 2);
  EXPECT_EQ(card.Tones().back().duration, 0);
}

TEST(Sound, WithoutASoundDeviceTheBellRingsForTheTone) {
  TempDir dir;
  WriteFileBytes(dir.File("asound.conf"), "pcm.!default { type hw card 99 }\n");
  AlsaConfig config(dir.File("asound.conf"));
  int rings = 0;
  SetBeepHandler([&] { ++rings; });
  EXPECT_FALSE(PlayTone(1000, 100));
  EXPECT_EQ(rings, 0);
  EXPECT_GE(MillisecondsOf([] { Beep(1000, 80); }), 80);
  SetBeepHandler(nullptr);
  EXPECT_EQ(rings, 1);
}

// Waits until ready() holds, taking the calls queued for this thread
// meanwhile; false after ten seconds.
template <class Ready>
bool waitFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    CheckSynchronize(20);
  }
  return true;
}

TEST(Sound, ABackgroundToneLeavesTheCallerFreeAndPlaysInTurn) {
  ToneRecorder card;
  AlsaConfig config(card.ConfigPath());
  // A long tone does not hold the caller; the next one waits for it.
  EXPECT_LT(MillisecondsOf([] { BeepInBackground(1000, 1500); }), 1500);
  BeepInBackground(1200, 100);
  ASSERT_TRUE(waitFor([&] {
    const std::vector<MeasuredTone> heard = card.Tones();
    return heard.size() == 2 && heard[1].duration >= 90;
  }));
  const std::vector<MeasuredTone> heard = card.Tones();
  EXPECT_NEAR(heard[0].frequency, 1000, 20);
  EXPECT_NEAR(heard[0].duration, 1500, 10);
  EXPECT_NEAR(heard[1].frequency, 1200, 24);
}

TEST(Sound, ABackgroundToneWithoutADeviceRingsTheBellOnTheMainThread) {
  TempDir dir;
  WriteFileBytes(dir.File("asound.conf"), "pcm.!default { type hw card 99 }\n");
  AlsaConfig config(dir.File("asound.conf"));
  int rings = 0;
  SetBeepHandler([&] { ++rings; });
  BeepInBackground(1000, 80);
  EXPECT_TRUE(waitFor([&] { return rings == 1; }));
  SetBeepHandler(nullptr);
}

TEST(Sound, ABackgroundToneGoesToTheSinkAtOnce) {
  std::vector<std::pair<Cardinal, Cardinal>> played;
  TToneSink old = SetToneSink([&](Cardinal f, Cardinal d) { played.emplace_back(f, d); });
  BeepInBackground(1200, 100);
  SetToneSink(std::move(old));
  EXPECT_EQ(played, (std::vector<std::pair<Cardinal, Cardinal>>{{1200, 100}}));
}

}  // namespace
}  // namespace px::test
