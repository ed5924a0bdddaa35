#pragma once

#include <vector>

// The fixed delay of the limiter and of the true-peak guard, for the one or two channels that share it: a stretch
// of samples goes in, and the samples `delay` older come out, each times its gain. Working a stretch at a time
// keeps the delay line out of the stages' sample-by-sample gain loops.
class GainedDelay
{
public:
    // Stretches of up to maximumStretch samples (at least 1).
    void prepare (int delaySamples, int maximumStretch);
    void reset();
    bool isPrepared() const { return ! lines[0].empty(); }
    int getMaximumStretch() const { return maximumStretch; }

    // In place: count samples (at most the maximum stretch) of the first numChannels channels, at most two, are
    // replaced by the samples `delay` older times gains[0 ... count - 1].
    void process (float* const (&channels)[2], int numChannels, const float* gains, int count);

private:
    // Room for the delay and a whole stretch, so that a stretch written in never covers a sample still to come out.
    std::vector<float> lines[2];
    int delay = 0;
    int maximumStretch = 1;
    int writePos = 0;
};
