#include "platform/core/Sound.h"

#include "platform/core/Debug.h"
#include "platform/core/Threads.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace px {
namespace {

constexpr unsigned Rate = 48000;
// A quarter of full scale: audible without startling anyone at the desk.
constexpr double Amplitude = 0.25 * 32767;
// Rising and falling edges keep the tone's start and end from clicking.
constexpr unsigned RampFrames = Rate * 3 / 1000;
constexpr unsigned ChunkFrames = Rate / 50;

// ALSA reports a missing card on stderr before the open fails; a desk
// without sound rings the bell instead and has nothing to be told.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

}  // namespace

bool PlayTone(Cardinal frequency, Cardinal duration) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(quietAlsaErrors); });
  const auto start = std::chrono::steady_clock::now();
  snd_pcm_t* raw = nullptr;
  if (snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
  if (snd_pcm_set_params(raw, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, Rate, 1, 100000) < 0)
    return false;

  const uint64_t frames = uint64_t{Rate} * duration / 1000;
  const bool audible = frequency > 0 && frequency < Rate / 2;
  const double step = 2 * std::numbers::pi * frequency / Rate;
  const uint64_t ramp = std::min<uint64_t>(RampFrames, frames / 2);
  std::vector<int16_t> chunk(ChunkFrames);
  // A whole number of periods fits in a second of frames, so the phase is
  // taken from the frame number within its second: the sine's argument
  // stays small however long the tone.
  bool failed = false;
  for (uint64_t done = 0; done < frames && !failed;) {
    const uint64_t n = std::min<uint64_t>(ChunkFrames, frames - done);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t f = done + i;
      double gain = 1;
      if (f < ramp) gain = double(f) / ramp;
      else if (frames - f <= ramp) gain = double(frames - f - 1) / ramp;
      chunk[i] = audible ? int16_t(std::lround(Amplitude * gain * std::sin(step * double(f % Rate)))) : 0;
    }
    for (uint64_t written = 0; written < n;) {
      snd_pcm_sframes_t r = snd_pcm_writei(raw, chunk.data() + written, n - written);
      if (r < 0) r = snd_pcm_recover(raw, int(r), 1);
      if (r < 0) {
        failed = true;
        break;
      }
      written += uint64_t(r);
    }
    done += n;
  }
  if (!failed) snd_pcm_drain(raw);
  pcm.reset();
  // A device that takes the samples without playing them in real time (a
  // file, the null device) still holds the caller for the tone's length.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(duration));
  return true;
}

namespace {

// The tones live here, beside the sound card, and not with the plain bell:
// programs that never play one (the page renderer) then link no sound
// library, whose loading cost their every start.
std::mutex& toneMutex() {
  static std::mutex m;
  return m;
}

TToneSink& toneSink() {
  static TToneSink sink;
  return sink;
}

}  // namespace

void Beep(Cardinal frequency, Cardinal duration) {
  TToneSink sink;
  {
    std::lock_guard lock(toneMutex());
    sink = toneSink();
  }
  if (sink) {
    sink(frequency, duration);
    return;
  }
  if (PlayTone(frequency, duration)) return;
  Beep();
  std::this_thread::sleep_for(std::chrono::milliseconds(duration));
}

TToneSink SetToneSink(TToneSink sink) {
  std::lock_guard lock(toneMutex());
  TToneSink old = std::move(toneSink());
  toneSink() = std::move(sink);
  return old;
}

namespace {

// Plays the tones handed to it one after the other; the program's end waits
// for the one playing and drops the rest.
class TTonePlayer {
 public:
  ~TTonePlayer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Add(Cardinal frequency, Cardinal duration) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      tones_.emplace_back(frequency, duration);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !tones_.empty(); });
      if (stop_) return;
      const auto [frequency, duration] = tones_.front();
      tones_.pop_front();
      lock.unlock();
      if (!PlayTone(frequency, duration)) TThread::Queue(nullptr, [] { Beep(); });
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<Cardinal, Cardinal>> tones_;
  std::thread thread_;
  bool stop_ = false;
};

}  // namespace

void BeepInBackground(Cardinal frequency, Cardinal duration) {
  TToneSink sink;
  {
    std::lock_guard lock(toneMutex());
    sink = toneSink();
  }
  if (sink) return sink(frequency, duration);
  static TTonePlayer player;
  player.Add(frequency, duration);
}

}  // namespace px
