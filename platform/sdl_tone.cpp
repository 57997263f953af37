// The tone: a sine wave queued on an audio device opened for it. It plays on
// the program's thread, which brings SDL's audio subsystem up and down
// around each tone.
#include "platform/sdl_window.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int toneSampleRate = 44100;
constexpr int16_t toneAmplitude = 9000;

std::vector<int16_t> makeTone(int frequencyHz, int durationMs)
{
    const auto count =
        static_cast<size_t>(static_cast<int64_t>(durationMs) * toneSampleRate / 1000);
    std::vector<int16_t> samples(count, 0);
    const double step = 2.0 * std::numbers::pi * frequencyHz / toneSampleRate;
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(
            std::lround(toneAmplitude * std::sin(step * static_cast<double>(i))));
    }
    return samples;
}

// Plays the tone on a device opened for it; false when there is none.
bool playOnDevice(int frequencyHz, int durationMs)
{
    {
        std::lock_guard lock(sdlSubsystemMutex());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
    }
    silenceAlsa();
    SDL_AudioSpec wanted{};
    wanted.freq = toneSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device != 0) {
        const std::vector<int16_t> samples = makeTone(frequencyHz, durationMs);
        SDL_QueueAudio(device, samples.data(),
                       static_cast<Uint32>(samples.size() * sizeof(int16_t)));
        // Unpaused only now: a paused device plays silence ahead of the tone.
        SDL_PauseAudioDevice(device, 0);
        while (SDL_GetQueuedAudioSize(device) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The last block taken from the queue is still in the device.
        const int latencyMs = obtained.freq > 0 ? obtained.samples * 1000 / obtained.freq + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
        SDL_CloseAudioDevice(device);
    }
    {
        std::lock_guard lock(sdlSubsystemMutex());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return device != 0;
}

} // namespace

void playTone(int frequencyHz, int durationMs)
{
    if (durationMs <= 0) {
        return;
    }
    // Without a device the same time passes in silence.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    if (frequencyHz > 0) {
        playOnDevice(frequencyHz, durationMs);
    }
    std::this_thread::sleep_until(end);
}
