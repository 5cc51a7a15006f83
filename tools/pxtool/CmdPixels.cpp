#include <cstdlib>
#include <cstring>
#include <ostream>

#include "PxTool.h"
#include "ui/pixels/PX32_Blend.h"
#include "ui/pixels/PX32_System.h"
#include "ui/pixels/PX32_Transforms.h"

namespace px::pxtool {
namespace {

// The processor features the pixel toolkit found and the forms its start-up
// chose: "yes"/"no" per feature, then the form of the blending routines and
// of the down-scaling routines.
int runPixels(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) return usageError(err);
  CPUFeatures = DetectCPUFeatures();
  InitializePX32Blend();
  InitializePX32Transforms();
  for (int32_t i = 0; i < CPUFeatureCount; ++i) {
    const auto feature = static_cast<TCPUFeature>(i);
    out << CPUFeatureName(feature) << "\t" << (HasCPUFeature(feature) ? "yes" : "no") << "\n";
  }
  const char* plainSetting = std::getenv("PX_PIXELS_PLAIN");
  const bool forced = plainSetting != nullptr && std::strcmp(plainSetting, "1") == 0;
  auto form = [&](bool vector) {
    return vector ? "vector (SSE2)" : forced ? "plain (PX_PIXELS_PLAIN=1)" : "plain";
  };
  out << "blend\t" << form(BlendVectorFormChosen()) << "\n";
  out << "transforms\t" << form(TransformVectorFormChosen()) << "\n";
  FinalizePX32Transforms();
  FinalizePX32Blend();
  return 0;
}

const PxCommand pixelsCommand("pixels", "pixels", runPixels);

}  // namespace
}  // namespace px::pxtool
