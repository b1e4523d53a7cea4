#pragma once

#include "support/uFakeMixer.h"

#include <memory>

// A sound card as the mixer tests see it:
//   line 0 "Master" (speakers; volume 0, mute 1): "PCM" (wave out; 2, 3), "CD" (volume 4 only)
//   line 1 "Capture" (recording; volume 5, mute 6): "Line" (7, 8), "Mic" (9, 10), "Aux" (none)
// recording from "Line"; then a card whose name cannot be read.
inline std::unique_ptr<TFakeMixerSystem> MakeTestCard() {
    auto mixer = std::make_unique<TFakeMixerSystem>();
    TFakeMixerSystem::TDevice card;
    card.name = "Card A";
    card.playbackLine = 0;
    card.recordingLine = 1;
    card.lines = {
        {{"Master", kMixerDestSpeakers, 0, 1},
         {{"PCM", kMixerSrcWaveOut, 2, 3}, {"CD", kMixerSrcCompactDisc, 4, -1}}},
        {{"Capture", kMixerDestRecording, 5, 6},
         {{"Line", kMixerSrcLine, 7, 8},
          {"Mic", kMixerSrcMicrophone, 9, 10},
          {"Aux", kMixerSrcUndefined, -1, -1}}},
    };
    mixer->devices.push_back(card);
    TFakeMixerSystem::TDevice broken;
    broken.name = "Broken";
    broken.nameFails = true;
    mixer->devices.push_back(broken);
    for (int id : {0, 2, 4, 5, 7, 9}) {
        mixer->volumes[id] = 10 * (id + 1);
    }
    for (int id : {1, 3, 6, 8, 10}) {
        mixer->mutes[id] = id == 3 || id == 8;
    }
    mixer->sources[0] = 0;
    return mixer;
}
