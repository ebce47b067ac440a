/*
 * Applies the growth rule to the samples of one process's life: growthOf finds the peak resident
 * memory and peak descriptor count in the plateau window and in the tail window and derives the
 * two limits from the plateau peaks, and growthProblem turns a Growth whose tail peak passes a
 * limit into a message. Memory is checked first, so only one problem is reported even when both
 * grow.
 */
#include "growth_rule.h"

#include <algorithm>
#include <cstdio>

namespace soak {

namespace {

struct Peaks {
  double rssKib = 0;
  int descriptors = 0;
};

// Both bounds are inclusive; a window without samples gives peaks of zero.
Peaks peaksBetween(const std::vector<Sample>& life, double from, double to) {
  Peaks peaks;
  for (const Sample& sample : life) {
    if (sample.seconds < from || sample.seconds > to) continue;
    peaks.rssKib = std::max(peaks.rssKib, sample.rssKib);
    peaks.descriptors = std::max(peaks.descriptors, sample.descriptors);
  }
  return peaks;
}

}  // namespace

Growth growthOf(const std::vector<Sample>& life) {
  Growth growth;
  if (life.empty()) return growth;
  const double born = life.front().seconds;
  const double length = life.back().seconds - born;
  // A life under 10 s leaves judged false, and growthProblem then returns "".
  if (length < kMinimumLifeSeconds) return growth;
  // For a 30 s life the plateau is its first 15 s; for a 200 s life, its first 60 s.
  const Peaks plateau = peaksBetween(life, born, born + std::min(kPlateauSeconds, length / 2));
  // A life sampled from 100 s to 300 s has its tail from 250 s to 300 s.
  const Peaks tail = peaksBetween(life, born + length * 0.75, life.back().seconds);
  growth.judged = true;
  growth.plateauRssKib = plateau.rssKib;
  growth.tailRssKib = tail.rssKib;
  // A 10,000 KiB plateau gives max(4096, 2500) = 4096, a limit of 14,096 KiB; a 40,000 KiB plateau
  // gives a 10,000 KiB margin, a limit of 50,000 KiB.
  growth.rssLimitKib =
      plateau.rssKib + std::max(kMemoryMarginKib, plateau.rssKib * kMemoryMarginShare);
  growth.plateauDescriptors = plateau.descriptors;
  growth.tailDescriptors = tail.descriptors;
  growth.descriptorLimit = plateau.descriptors + kDescriptorMargin;
  return growth;
}

std::string growthProblem(const Growth& growth) {
  // Longer messages are cut to fit by snprintf.
  char text[200];
  if (growth.judged && growth.tailRssKib > growth.rssLimitKib) {
    std::snprintf(text, sizeof text,
                  "resident memory kept growing: %.0f KiB at its peak in the last quarter of "
                  "its life, over %.0f KiB (plateau peak %.0f KiB plus the margin)",
                  growth.tailRssKib, growth.rssLimitKib, growth.plateauRssKib);
    return text;
  }
  if (growth.judged && growth.tailDescriptors > growth.descriptorLimit) {
    std::snprintf(text, sizeof text,
                  "open descriptors kept growing: %d at their peak in the last quarter of its "
                  "life, over %d (plateau peak %d plus %d)",
                  growth.tailDescriptors, growth.descriptorLimit, growth.plateauDescriptors,
                  kDescriptorMargin);
    return text;
  }
  return "";
}

}  // namespace soak
