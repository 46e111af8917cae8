// SPDX-License-Identifier: MIT
// Trains the table of the tone-dependent error diffusion and writes it as
// C++:
//   make_tone_dependent src/pixels/tone_dependent.cpp
//
// As Li and Allebach trained theirs for two levels: on flat patches, each
// place of a tone within its interval between two levels takes the weights
// and threshold modulation that lower the error the eye sees, the error that
// search lowers (pixels/quality.h: Näsänen's filter at 150 dpi from 12 inches,
// in linear light). A flat patch uses a single place, so each place is
// trained alone. The places are those of the panel's default greys in
// linear light, each interval's error taken relative to Floyd-Steinberg's on
// the same patch so that the three intervals count alike. Key places are
// trained by a greedy descent from Floyd-Steinberg's weights without
// modulation, moving a sixteenth of weight from one neighbour to another or
// the modulation by a tenth; the places between keys are interpolated.
// Whole numbers throughout, so the table is the same on every machine.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pixels/dither.h"
#include "pixels/quality.h"

namespace {

using namespace bmp2zqi;

constexpr std::int32_t kSide = 48;
constexpr std::int32_t kKeys[] = {0, 2, 4, 8, 12, 16, 24, 32, 48, 64, 80, 96, 112, 127};
constexpr std::int32_t kWeightUnits = 16;
constexpr std::int32_t kAmplitudeStep = 10, kMostAmplitude = 200;

struct Patch {
    std::vector<std::int16_t> tone;
    std::vector<double> light;
    double floyd = 0;  // Floyd-Steinberg's error on it
};

class Trainer {
  public:
    Trainer() : palette_(toneLevels(kDefaultLevels, true)), eye_(nasanenKernel()) {
        for (std::size_t k = 0; k < 4; ++k) levelLight_[k] = greyLight(kDefaultLevels[k]);
        std::array<std::int32_t, 4> sorted = palette_.value;
        std::sort(sorted.begin(), sorted.end());
        sorted_ = sorted;
    }

    // The patches of `place` and of its mirror 255 - place, in each interval.
    std::vector<Patch> patches(std::int32_t place) const {
        std::vector<Patch> out;
        for (std::size_t i = 0; i + 1 < 4; ++i) {
            const std::int32_t from = sorted_[i], size = sorted_[i + 1] - from;
            for (const std::int32_t p : {place, 255 - place}) {
                // The tone whose place (255 (t - from) + size / 2) / size is p.
                const std::int32_t t = from + (p * size + 127) / 255;
                Patch patch;
                patch.tone.assign(kSide * kSide, static_cast<std::int16_t>(t));
                patch.light.assign(kSide * kSide, static_cast<double>(t) / kToneWhite);
                std::vector<std::uint8_t> levels(patch.tone.size());
                floydSteinberg(patch.tone, levels, kSide, kSide, palette_);
                patch.floyd = error(patch, levels);
                out.push_back(std::move(patch));
            }
        }
        return out;
    }

    double error(const Patch& patch, const std::vector<std::uint8_t>& levels) const {
        std::vector<double> shown(levels.size());
        for (std::size_t i = 0; i < levels.size(); ++i) shown[i] = levelLight_[levels[i] & 3u];
        return filteredError(patch.light, shown, kSide, kSide, eye_);
    }

    // The patches' error relative to Floyd-Steinberg's with every place at `entry`.
    double cost(const std::vector<Patch>& patches, const TonePlace& entry) const {
        std::array<TonePlace, kTonePlaces> table;
        table.fill(entry);
        double sum = 0;
        std::vector<std::uint8_t> levels(kSide * kSide);
        for (const Patch& patch : patches) {
            toneDependent(patch.tone, levels, kSide, kSide, palette_, 100, table);
            sum += error(patch, levels) / std::max(patch.floyd, 1e-12);
        }
        return sum;
    }

    TonePlace train(std::int32_t place) const {
        const std::vector<Patch> set = patches(place);
        TonePlace best{7, 3, 6, 0};
        static_assert(7 + 3 + 6 == kWeightUnits);
        double lowest = cost(set, best);
        for (int round = 0; round < 40; ++round) {
            TonePlace chosen = best;
            double chosenCost = lowest;
            std::vector<TonePlace> trials;
            std::int32_t* weights[3] = {nullptr, nullptr, nullptr};
            for (int from = 0; from < 3; ++from) {
                for (int to = 0; to < 3; ++to) {
                    if (from == to) continue;
                    TonePlace trial = best;
                    weights[0] = &trial.next;
                    weights[1] = &trial.belowBehind;
                    weights[2] = &trial.below;
                    if (*weights[from] == 0) continue;
                    --*weights[from];
                    ++*weights[to];
                    trials.push_back(trial);
                }
            }
            for (const std::int32_t d : {-kAmplitudeStep, kAmplitudeStep}) {
                TonePlace trial = best;
                trial.amplitude = std::clamp(trial.amplitude + d, 0, kMostAmplitude);
                if (trial.amplitude != best.amplitude) trials.push_back(trial);
            }
            for (const TonePlace& trial : trials) {
                const double c = cost(set, trial);
                if (c < chosenCost) {
                    chosen = trial;
                    chosenCost = c;
                }
            }
            if (chosenCost >= lowest) break;
            best = chosen;
            lowest = chosenCost;
        }
        return best;
    }

  private:
    ToneLevels palette_;
    Kernel eye_;
    std::array<double, 4> levelLight_{};
    std::array<std::int32_t, 4> sorted_{};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tone_dependent OUTPUT.cpp\n");
        return 2;
    }
    const Trainer trainer;
    std::vector<TonePlace> keys;
    for (const std::int32_t place : kKeys) keys.push_back(trainer.train(place));
    // Between keys, weights (as shares of kWeightUnits) and modulation are
    // interpolated in 1/64 of a unit.
    std::array<TonePlace, kTonePlaces> table{};
    for (std::size_t k = 0; k + 1 < std::size(kKeys); ++k) {
        const TonePlace& a = keys[k];
        const TonePlace& b = keys[k + 1];
        const std::int32_t span = kKeys[k + 1] - kKeys[k];
        for (std::int32_t place = kKeys[k]; place <= kKeys[k + 1]; ++place) {
            const std::int32_t at = place - kKeys[k];
            const auto between = [&](std::int32_t from, std::int32_t to) {
                return (64 * (from * (span - at) + to * at) + span / 2) / span;
            };
            table[static_cast<std::size_t>(place)] = {
                between(a.next, b.next), between(a.belowBehind, b.belowBehind),
                between(a.below, b.below), (between(a.amplitude, b.amplitude) + 32) / 64};
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// SPDX-License-Identifier: MIT\n"
                 "// Made by tools/make_tone_dependent.cpp; remake it rather than edit it.\n"
                 "#include \"pixels/dither.h\"\n\n"
                 "namespace bmp2zqi {\n\n"
                 "// Each place's weights for the next pixel, the one below behind and the one\n"
                 "// below (in 1/%d of a sixteenth), and its modulation in percent.\n"
                 "// clang-format off\n"
                 "const TonePlace kToneDependent[kTonePlaces] = {\n",
                 64);
    for (std::size_t i = 0; i < kTonePlaces; ++i) {
        const TonePlace& t = table[i];
        std::fprintf(out, "    {%d, %d, %d, %d},\n", t.next, t.belowBehind, t.below, t.amplitude);
    }
    std::fprintf(out, "};\n// clang-format on\n\n}  // namespace bmp2zqi\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
