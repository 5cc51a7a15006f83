#pragma once
// A sound card for tests: a private ALSA configuration (ALSA_CONFIG_PATH)
// whose default playback device is a file device over the null device,
// piping each opened stream into a file of its own, so that every tone the
// program plays can be measured afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace px::test {

// What a recorded tone measures: its frequency from the zero crossings of
// its samples, its length from its first to its last sample that is not
// silent. Silence measures 0 and 0.
struct MeasuredTone {
  double frequency = 0;  // Hz
  double duration = 0;   // ms
};

// Samples are signed 16-bit, little-endian, mono, at the given rate.
inline MeasuredTone MeasureTone(const std::string& raw, int rate = 48000) {
  std::vector<int> s(raw.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = int16_t(uint16_t(uint8_t(raw[2 * i])) | uint16_t(uint8_t(raw[2 * i + 1])) << 8);
  const auto first = std::find_if(s.begin(), s.end(), [](int v) { return v != 0; });
  if (first == s.end()) return {};
  const auto last = std::find_if(s.rbegin(), s.rend(), [](int v) { return v != 0; }).base();
  int crossings = 0, sign = 0;
  for (auto i = first; i != last; ++i) {
    const int now = *i > 0 ? 1 : *i < 0 ? -1 : 0;
    if (now && sign && now != sign) ++crossings;
    if (now) sign = now;
  }
  const double seconds = double(last - first) / rate;
  return {crossings / 2.0 / seconds, seconds * 1000};
}

class ToneRecorder {
 public:
  ToneRecorder() {
    std::filesystem::create_directories(dir_.Path() / "tones");
    const std::string record = dir_.File("record");
    WriteFileBytes(record, "#!/bin/sh\nn=$(ls '" + dir_.File("tones") + "' | wc -l)\nexec cat > '" +
                               dir_.File("tones") + "'/$(printf %04d $n).raw\n");
    chmod(record.c_str(), 0755);
    WriteFileBytes(dir_.File("asound.conf"), "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"|" +
                                                 record + "\"\n  format \"raw\"\n}\n");
  }
  // The configuration's path, for ALSA_CONFIG_PATH.
  std::string ConfigPath() const { return dir_.File("asound.conf"); }
  // The folder that holds one file per tone.
  std::string TonesFolder() const { return dir_.File("tones"); }
  // The tones recorded so far, in the order they were played.
  std::vector<MeasuredTone> Tones() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path() / "tones")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<MeasuredTone> tones;
    for (const auto& f : files) tones.push_back(MeasureTone(ReadFileBytes(f)));
    return tones;
  }

 private:
  TempDir dir_;
};

}  // namespace px::test
