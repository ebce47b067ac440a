// When the resident memory or the descriptors of a process "keep growing"
// (the rule is stated in soak_main.cpp's header): the samples of one
// process's life are cut into its plateau, the first minute (or the first
// half of a shorter life), and its tail, the last quarter. They keep
// growing when the tail's maximum exceeds the plateau's maximum by more
// than a margin: for memory a quarter of the plateau's maximum, at least
// 4 MiB; for descriptors 16. Maxima, because the hostile user's attacks
// come and go and load both in bursts: a process that holds steady reaches
// the same peaks again, one that leaks climbs past them.
#pragma once

#include <string>
#include <vector>

#include "resource_sampler.h"

namespace soak {

constexpr double kPlateauSeconds = 60;
constexpr double kMinimumLifeSeconds = 10;  // shorter lives are not judged
constexpr double kMemoryMarginShare = 0.25;
constexpr double kMemoryMarginKib = 4096;
constexpr int kDescriptorMargin = 16;

struct Growth {
  bool judged = false;  // false: the life is too short to say
  double plateauRssKib = 0;
  double tailRssKib = 0;
  double rssLimitKib = 0;  // the plateau's peak and the margin
  int plateauDescriptors = 0;
  int tailDescriptors = 0;
  int descriptorLimit = 0;
};

// The figures of the rule for the samples of one life (see lastLife).
Growth growthOf(const std::vector<Sample>& life);
// Why they show memory or descriptors that keep growing; "" when they do
// not, or the life is too short to say.
std::string growthProblem(const Growth& growth);

}  // namespace soak
